/*
 * Flattens a chart by adjusting its triangles' corner angles until they fit in a plane, then lays
 * the vertices out from them. Angles stay close to weighted targets while Lagrange multipliers
 * enforce three conditions: each triangle sums to π, the corners around each interior vertex sum
 * to 2π, and the two sine products around it agree. Each pass linearises these, eliminates angles
 * and triangle multipliers, solves for two unknowns per interior vertex and substitutes back. The
 * stages communicate through member buffers, so assemble, solveReduced and update must run in that
 * order. Corner c belongs to triangle c / 3 throughout.
 */
#include "processing/texture/atlas/abf_flattening.h"

#include <cmath>
#include <cstddef>

#include "processing/texture/atlas/chart_work_point.h"

namespace geom {

namespace {

const double kPi = 3.141592653589793;
const double kTwoPi = 6.283185307179586;
const double kMinTarget = 0.05235987755982988;  // 3°
const double kMaxTarget = 3.0543261909900763;   // 175°
// Lower limit for angles during the iteration, in radians. It lies far below the 3° clamp on the
// targets, so the first step starts with room to shrink.
const double kAngleMargin = 1e-4;
const int kMaxSteps = 10;

// Builds one sparse row at a time as SparseMatrix::add would: entries in order of first
// appearance, repeated columns summed in order, exact zeros skipped; without add's per-entry
// reallocation.
class RowAccumulator {
public:
    // slot_ maps a column to its position in entries_, −1 while the column is absent from the
    // current row.
    explicit RowAccumulator(std::uint64_t columns) : slot_(columns, -1) {}

    void add(std::int64_t column, double value) {
        if (value == 0.0) {
            return;
        }
        std::int64_t& s = slot_[column];
        if (s < 0) {
            s = static_cast<std::int64_t>(entries_.size());
            entries_.push_back(SparseEntry{value, column});
        } else {
            entries_[s].value += value;
        }
    }

    // Resets only the slots this row touched, so a flush costs its entry count, not the column
    // count. Skipping the reset would make the next row add into stale positions.
    void flush(SparseMatrix& m, std::uint64_t row) {
        m.setRow(row, entries_.data(), entries_.size());
        for (const SparseEntry& e : entries_) {
            slot_[e.column] = -1;
        }
        entries_.clear();
    }

private:
    std::vector<std::int64_t> slot_;
    std::vector<SparseEntry> entries_;
};

// The finiteness test is needed because NaN > limit is false and would pass as good.
bool isBad(double value, double limit) {
    return !std::isfinite(value) || value > limit;
}

}  // namespace

// Returns the common factor for the whole step and raises by 1.2 the weight of each corner that
// the full step would push out of range. The new weights hold that corner nearer its target from
// the next assembly on; the current step was already computed with the old ones.
double abfStepLength(const std::vector<double>& angles, const std::vector<double>& step,
                     std::vector<double>& weights) {
    double s = 1.0;
    for (std::size_t c = 0; c < angles.size(); ++c) {
        const double next = angles[c] + step[c];
        if (next < kAngleMargin) {
            // Goes half the way to the margin for the worst corner: angle 0.1001 with step −0.2
            // gives 0.5 · 0.1 / 0.2 = 0.25, landing at 0.0501. An angle that starts above the
            // margin therefore stays above it.
            s = std::fmin(s, -0.5 * (angles[c] - kAngleMargin) / step[c]);
            weights[c] *= 1.2;
        } else if (next > kPi - kAngleMargin) {
            weights[c] *= 1.2;
        }
    }
    return s;
}

// Members initialise in declaration order, so corners_ must be declared before interiorCount_, and
// both counts before the matrices sized from them.
AbfSolver::AbfSolver(const Chart& chart)
    : triangleCount_(chart.triangles.size()),
      corners_(chart),
      interiorCount_(corners_.interior.size()),
      j2_(2 * interiorCount_, 3 * triangleCount_),
      jStar_(2 * interiorCount_, triangleCount_),
      reduced_(2 * interiorCount_, 2 * interiorCount_) {
    setUpTargets(chart);
    angles_ = targets_;
    weights_.resize(targets_.size());
    for (std::size_t c = 0; c < targets_.size(); ++c) {
        // Makes the energy measure relative deviation: a 3° target weighs about 365, a 175° one
        // about 0.107. The target clamp keeps this finite.
        weights_[c] = 1.0 / (targets_[c] * targets_[c]);
    }
    // Layout shared with b2_: T triangle sums, then F vertex sums, then F wheel conditions. J2 has
    // only the last 2F as rows, hence the T + r offsets elsewhere.
    multipliers_.assign(triangleCount_ + 2 * interiorCount_, 0.0);
}

void AbfSolver::setUpTargets(const Chart& chart) {
    targets_ = chartCornerAngles(chart, corners_, true);
    for (std::uint32_t v = 0; v < chart.vertices.size(); ++v) {
        double factor = 1.0;
        if (corners_.boundary[v] == 0) {
            double sum = 0.0;
            for (std::uint32_t i = corners_.offset[v]; i < corners_.offset[v + 1]; ++i) {
                sum += targets_[corners_.triples[i].own];
            }
            // Spreads the excess or deficit proportionally: six corners of 1.0 sum to 6.0 and each
            // becomes 1.0472. Boundary vertices keep factor 1, as their sum is free.
            factor = kTwoPi / sum;
        }
        for (std::uint32_t i = corners_.offset[v]; i < corners_.offset[v + 1]; ++i) {
            double& angle = targets_[corners_.triples[i].own];
            angle *= factor;
            // Clamping follows the scaling, so a clamped vertex may miss 2π again; the targets
            // only guide the solver, which enforces the sum itself.
            angle = angle < kMinTarget ? kMinTarget : angle;
            angle = angle > kMaxTarget ? kMaxTarget : angle;
        }
    }
}

// Energy, triangle, vertex and wheel parts of the residual, and the Jacobian rows of the vertex and
// wheel conditions.
void AbfSolver::assembleResiduals() {
    const std::uint64_t T = triangleCount_, F = interiorCount_;
    j2_.clearRows();
    b1_.resize(3 * T);
    b2_.resize(T + 2 * F);
    for (std::size_t c = 0; c < b1_.size(); ++c) {
        // b1_ is the negated gradient of the Lagrangian by angle: the energy part here, then each
        // condition's multiplier times its derivative subtracted below.
        b1_[c] = -2.0 * weights_[c] * (angles_[c] - targets_[c]);
    }
    for (std::uint64_t t = 0; t < T; ++t) {
        for (int k = 0; k < 3; ++k) {
            b1_[3 * t + k] -= multipliers_[t];
        }
        b2_[t] = kPi - (angles_[3 * t] + angles_[3 * t + 1] + angles_[3 * t + 2]);
    }
    std::vector<SparseEntry> row;
    for (std::uint64_t i = 0; i < F; ++i) {
        chartWorkPointAt(i);
        const std::uint32_t v = corners_.interior[i];
        double sum = 0.0;
        row.clear();
        for (std::uint32_t k = corners_.offset[v]; k < corners_.offset[v + 1]; ++k) {
            const std::uint32_t own = corners_.triples[k].own;
            sum += angles_[own];
            b1_[own] -= multipliers_[T + i];
            row.push_back(SparseEntry{1.0, own});
        }
        b2_[T + i] = kTwoPi - sum;
        j2_.setRow(i, row.data(), row.size());
    }
    for (std::uint64_t i = 0; i < F; ++i) {
        chartWorkPointAt(i);
        const std::uint32_t v = corners_.interior[i];
        double q = 1.0, p = 1.0;
        // Both products must be complete before the derivatives are formed, hence two passes over
        // the corners.
        for (std::uint32_t k = corners_.offset[v]; k < corners_.offset[v + 1]; ++k) {
            q *= std::sin(angles_[corners_.triples[k].next]);
            p *= std::sin(angles_[corners_.triples[k].previous]);
        }
        b2_[T + F + i] = -(q - p);
        const double lambda = multipliers_[T + F + i];
        row.clear();
        for (std::uint32_t k = corners_.offset[v]; k < corners_.offset[v + 1]; ++k) {
            const std::uint32_t next = corners_.triples[k].next, previous = corners_.triples[k].previous;
            // Dividing the product by this corner's sine and multiplying by its cosine gives the
            // partial derivative. With six equilateral triangles q = 0.75³ ≈ 0.4219, so dq ≈
            // 0.4219 · 0.5774 ≈ 0.2436.
            const double dq = q * (std::cos(angles_[next]) / std::sin(angles_[next]));
            const double dp = p * (std::cos(angles_[previous]) / std::sin(angles_[previous]));
            b1_[next] -= lambda * dq;
            b1_[previous] += lambda * dp;
            row.push_back(SparseEntry{dq, next});
            row.push_back(SparseEntry{-dp, previous});
        }
        j2_.setRow(F + i, row.data(), row.size());
    }
}

// The system left after eliminating the angle and triangle multipliers:
// M = J*·Δ⁻¹·J*ᵀ − J2·Λ⁻¹·J2ᵀ with J* = J2·Λ⁻¹·(corner → triangle), and its right-hand side.
void AbfSolver::assembleReducedSystem() {
    const std::uint64_t T = triangleCount_, F = interiorCount_, R = 2 * F;
    inverseLambda_.resize(3 * T);
    inverseDelta_.resize(T);
    for (std::size_t c = 0; c < inverseLambda_.size(); ++c) {
        inverseLambda_[c] = 1.0 / (2.0 * weights_[c]);
    }
    for (std::uint64_t t = 0; t < T; ++t) {
        // Δ is diagonal because each corner lies in one triangle, so eliminating the triangle
        // multipliers needs only this reciprocal.
        inverseDelta_[t] =
            1.0 / (inverseLambda_[3 * t] + inverseLambda_[3 * t + 1] + inverseLambda_[3 * t + 2]);
    }

    RowAccumulator triangleRow(T);
    b2Star_.resize(R);
    for (std::uint64_t r = 0; r < R; ++r) {
        chartWorkPointAt(r);
        const SparseRow& row = j2_.row(r);
        double sum = 0.0;
        for (std::uint64_t e = 0; e < row.count; ++e) {
            const std::int64_t c = row.entries[e].column;
            // Corners of the same triangle merge into one entry: corners 6, 7 and 8 all add to
            // column 2.
            triangleRow.add(c / 3, inverseLambda_[c] * row.entries[e].value);
            sum += row.entries[e].value * inverseLambda_[c] * b1_[c];
        }
        triangleRow.flush(jStar_, r);
        b2Star_[r] = sum - b2_[T + r];
    }
    b1Star_.resize(T);
    for (std::uint64_t t = 0; t < T; ++t) {
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) {
            sum += inverseLambda_[3 * t + k] * b1_[3 * t + k];
        }
        b1Star_[t] = sum - b2_[t];
    }

    // Sorting precedes the transposes and the products, since it fixes the order in which
    // floating-point terms are summed.
    jStar_.sortRows();
    j2_.sortRows();
    jStar_.transpose(jStarTransposed_);
    j2_.transpose(j2Transposed_);

    // Row r1 of M sums, over the triangles and then the corners in row r1 of J* and J2 (sorted),
    // the products with their columns: the same terms in the same order as adding pair by pair.
    RowAccumulator reducedRow(R);
    for (std::uint64_t r1 = 0; r1 < R; ++r1) {
        chartWorkPointAt(r1);
        const SparseRow& starRow = jStar_.row(r1);
        for (std::uint64_t e = 0; e < starRow.count; ++e) {
            const std::int64_t t = starRow.entries[e].column;
            const double x1 = starRow.entries[e].value;
            // The transposed row lists just the conditions that touch triangle t, so only pairs
            // sharing a triangle are visited and M stays sparse.
            const SparseRow& column = jStarTransposed_.row(t);
            for (std::uint64_t f = 0; f < column.count; ++f) {
                reducedRow.add(column.entries[f].column, x1 * column.entries[f].value * inverseDelta_[t]);
            }
        }
        const SparseRow& angleRow = j2_.row(r1);
        for (std::uint64_t e = 0; e < angleRow.count; ++e) {
            const std::int64_t c = angleRow.entries[e].column;
            const double y1 = angleRow.entries[e].value;
            const SparseRow& column = j2Transposed_.row(c);
            for (std::uint64_t f = 0; f < column.count; ++f) {
                reducedRow.add(column.entries[f].column, -y1 * column.entries[f].value * inverseLambda_[c]);
            }
        }
        reducedRow.flush(reduced_, r1);
    }

    reducedRhs_.resize(R);
    for (std::uint64_t k = 0; k < R; ++k) {
        const SparseRow& row = jStar_.row(k);
        double sum = 0.0;
        for (std::uint64_t e = 0; e < row.count; ++e) {
            const std::int64_t t = row.entries[e].column;
            sum += row.entries[e].value * inverseDelta_[t] * b1Star_[t];
        }
        reducedRhs_[k] = sum - b2Star_[k];
    }
    // flush leaves columns in order of first appearance; they are put in order before the solve.
    reduced_.sortRows();
}

// Judges the sum of absolute residuals, not their maximum. On Converged or Failed the reduced
// system is not rebuilt, so the caller must not go on to solve.
AbfSolver::Status AbfSolver::assemble() {
    assembleResiduals();
    double gradient = 0.0;
    for (double b : b1_) {
        gradient += std::abs(b);
    }
    for (double b : b2_) {
        gradient += std::abs(b);
    }
    if (isBad(gradient, 1e18)) {
        return Status::Failed;
    }
    if (gradient <= 1.0) {
        return Status::Converged;
    }
    assembleReducedSystem();
    return Status::Continue;
}

bool AbfSolver::solveReduced() {
    // Sized even when empty: update then finds no second-group multipliers and its sums over them
    // are zero.
    deltaLambda2_.assign(2 * interiorCount_, 0.0);
    // Without interior vertices the steps come from the triangle conditions alone.
    return interiorCount_ == 0 || reduced_.solve(deltaLambda2_, reducedRhs_, false);
}

// Substitutes back in reverse order of elimination: triangle multipliers from deltaLambda2_, then
// angles from both.
AbfSolver::Status AbfSolver::update() {
    const std::uint64_t T = triangleCount_;
    std::vector<double> deltaLambda1(T);
    for (std::uint64_t t = 0; t < T; ++t) {
        const SparseRow& column = jStarTransposed_.row(t);
        double sum = 0.0;
        for (std::uint64_t e = 0; e < column.count; ++e) {
            sum += column.entries[e].value * deltaLambda2_[column.entries[e].column];
        }
        deltaLambda1[t] = inverseDelta_[t] * (b1Star_[t] - sum);
    }
    std::vector<double> deltaAngle(3 * T);
    for (std::uint64_t c = 0; c < 3 * T; ++c) {
        const SparseRow& column = j2Transposed_.row(c);
        double sum = 0.0;
        for (std::uint64_t e = 0; e < column.count; ++e) {
            sum += column.entries[e].value * deltaLambda2_[column.entries[e].column];
        }
        deltaAngle[c] = inverseLambda_[c] * (b1_[c] - deltaLambda1[c / 3] - sum);
    }

    // One factor scales angles and multipliers alike, so the iterate moves along the solved
    // direction.
    const double s = abfStepLength(angles_, deltaAngle, weights_);
    double moved = 0.0;
    for (std::uint64_t c = 0; c < 3 * T; ++c) {
        angles_[c] += s * deltaAngle[c];
        moved += std::abs(s * deltaAngle[c]);
    }
    for (std::uint64_t t = 0; t < T; ++t) {
        multipliers_[t] += s * deltaLambda1[t];
        moved += std::abs(s * deltaLambda1[t]);
    }
    for (std::size_t r = 0; r < deltaLambda2_.size(); ++r) {
        multipliers_[T + r] += s * deltaLambda2_[r];
        moved += std::abs(s * deltaLambda2_[r]);
    }

    // Tested after the members have changed, so angles_ is not usable once this returns Failed. A
    // NaN step leaves abfStepLength at 1 and is caught here.
    if (isBad(moved, 1e15)) {
        return Status::Failed;
    }
    ++steps_;
    if (moved <= 1.0) {
        return Status::Converged;
    }
    ++counted_;
    // Running out of steps counts as success: the tenth step that still moves by more than 1.0 in
    // total ends the run with the angles reached so far.
    return counted_ >= kMaxSteps ? Status::Converged : Status::Continue;
}

bool AbfSolver::run() {
    while (true) {
        // Each iteration factors a system of the chart's size: a large chart's take seconds.
        chartWorkPoint();
        const Status assembled = assemble();
        if (assembled != Status::Continue) {
            return assembled == Status::Converged;
        }
        if (!solveReduced()) {
            return false;
        }
        // The factorisation cannot be left midway: a stop asked during it is heard as it ends.
        chartWorkPoint();
        const Status stepped = update();
        if (stepped != Status::Continue) {
            return stepped == Status::Converged;
        }
    }
}

// Corners are checked before the solver is built, because its constructor already computes angles
// from them. The layout runs only if the solver succeeds, and its own failure also returns false.
bool Chart::flattenAbf(std::int32_t pinA, std::int32_t pinB) {
    if (!hasValidCorners(*this)) {
        return false;
    }
    AbfSolver solver(*this);
    return solver.run() && layoutFromAngles(pinA, pinB, solver.angles());
}

}  // namespace geom
