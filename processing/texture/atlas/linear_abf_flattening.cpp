/*
 * Computes corrected corner angles for a chart by one sparse linear solve and hands them to the
 * angle-based layout. The constructor fixes the target angles, assemble() builds the system around
 * them, solve() finds the multipliers and correct() turns these into angles, so the phases must
 * run in that order. All of them share the corner numbering 3·t + k, which is also the column
 * index of the matrix.
 */
#include "processing/texture/atlas/linear_abf_flattening.h"

#include <cmath>
#include <cstddef>

namespace geom {

namespace {

const double kPi = 3.141592653589793;
const double kTwoPi = 6.283185307179586;
const double kMinAngle = 0.03490658503988659;  // 2°
const double kMaxAngle = 3.106686068549907;    // 178°

double cotangent(double angle) {
    return std::cos(angle) / std::sin(angle);
}

}  // namespace

LinearAbfSolver::LinearAbfSolver(const Chart& chart)
    : triangleCount_(chart.triangles.size()), corners_(chart) {
    targets_ = chartCornerAngles(chart, corners_, false);
    for (std::uint32_t v : corners_.interior) {
        double sum = 0.0;
        for (std::uint32_t k = corners_.offset[v]; k < corners_.offset[v + 1]; ++k) {
            sum += targets_[corners_.triples[k].own];
        }
        for (std::uint32_t k = corners_.offset[v]; k < corners_.offset[v + 1]; ++k) {
            double& angle = targets_[corners_.triples[k].own];
            // Angles summing to 1.5π are multiplied by 4/3. Clamping comes afterwards and can move
            // the sum off 2π again; the vertex rows take up that remainder.
            angle = sum > 0.0 ? angle * (kTwoPi / sum) : kTwoPi / corners_.valence(v);
            angle = angle < kMinAngle ? kMinAngle : angle;
            angle = angle > kMaxAngle ? kMaxAngle : angle;
        }
    }
    angles_ = targets_;
}

void LinearAbfSolver::assemble() {
    const std::uint64_t T = triangleCount_, F = corners_.interior.size();
    const std::vector<double>& beta = targets_;
    // The F vertex rows come first, then T triangle rows, then F wheel rows, with one column per
    // corner; b_ uses the same order.
    a_.resize(T + 2 * F, 3 * T);
    b_.assign(T + 2 * F, 0.0);
    std::vector<SparseEntry> row;
    // Each coefficient is scaled by its column's target: the unknown is the relative correction.
    auto setRow = [&](std::uint64_t r) {
        for (SparseEntry& e : row) {
            e.value *= beta[e.column];
        }
        a_.setRow(r, row.data(), row.size());
    };
    for (std::uint64_t i = 0; i < F; ++i) {
        const std::uint32_t v = corners_.interior[i];
        double sum = 0.0;
        row.clear();
        for (std::uint32_t k = corners_.offset[v]; k < corners_.offset[v + 1]; ++k) {
            const std::uint32_t own = corners_.triples[k].own;
            row.push_back(SparseEntry{1.0, own});
            sum += beta[own];
        }
        b_[i] = kTwoPi - sum;
        setRow(i);
    }
    for (std::uint64_t t = 0; t < T; ++t) {
        row.assign({{1.0, static_cast<std::int64_t>(3 * t)},
                    {1.0, static_cast<std::int64_t>(3 * t + 1)},
                    {1.0, static_cast<std::int64_t>(3 * t + 2)}});
        b_[F + t] = kPi - (beta[3 * t] + beta[3 * t + 1] + beta[3 * t + 2]);
        setRow(F + t);
    }
    for (std::uint64_t i = 0; i < F; ++i) {
        const std::uint32_t v = corners_.interior[i];
        double sum = 0.0;
        row.clear();
        for (std::uint32_t k = corners_.offset[v]; k < corners_.offset[v + 1]; ++k) {
            const std::uint32_t next = corners_.triples[k].next, previous = corners_.triples[k].previous;
            row.push_back(SparseEntry{cotangent(beta[next]), next});
            row.push_back(SparseEntry{-cotangent(beta[previous]), previous});
            // To first order, log sin(β(1 + x)) is log sin β + β·cot β·x. Asking that the sums
            // over next and previous corners agree gives the cotangent coefficients above, and
            // this difference as the right side.
            sum += std::log(std::sin(beta[previous])) - std::log(std::sin(beta[next]));
        }
        b_[F + T + i] = sum;
        setRow(F + T + i);
    }
    a_.sortRows();
    a_.transpose(aTransposed_);
    a_.multiply(aTransposed_, normal_);
}

bool LinearAbfSolver::solve() {
    y_.assign(b_.size(), 0.0);
    return normal_.solve(y_, b_, false);
}

bool LinearAbfSolver::correct() {
    std::vector<double> x;
    if (!aTransposed_.multiplyVector(y_, x)) {
        return false;
    }
    // All of x is checked before angles_ is written, so a failure leaves the targets in place.
    for (double value : x) {
        if (!std::isfinite(value)) {
            return false;
        }
    }
    angles_ = targets_;
    for (std::size_t c = 0; c < x.size(); ++c) {
        angles_[c] = targets_[c] * (x[c] + 1.0);
    }
    return true;
}

bool Chart::flattenLinearAbf(std::int32_t pinA, std::int32_t pinB) {
    // The solver's constructor uses the corner indices as subscripts, so this check must come
    // first.
    if (!hasValidCorners(*this)) {
        return false;
    }
    LinearAbfSolver solver(*this);
    return solver.run() && layoutFromAngles(pinA, pinB, solver.angles());
}

}  // namespace geom
