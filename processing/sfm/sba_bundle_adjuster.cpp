#include "processing/sfm/sba_bundle_adjuster.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "foundation/elapsed.h"
#include "numerics/ordered_reduction.h"
#include "numerics/sparse_matrix.h"

namespace SBA {

using SFM::BlockVector;
using SFM::DenseMatrix;
using SFM::DenseVector;
using SFM::EliminationScratch;

namespace {

constexpr double kArmijo = 0.001;
constexpr double kSmallestAlpha = 1e-10;
// B blocks and observations are handed out in chunks of this many: a loop no longer than one
// chunk would run on one thread anyway.
constexpr std::int64_t kChunk = 100;
// Below these sizes a parallel region costs more than its loop (a term's elimination or error is
// some hundred operations per observation, a block's vector update a few), and a small adjustment
// runs many of them: serially it never waits for a thread that a busy machine has descheduled.
// The slabs stay as they are, so the result is the same either way.
constexpr std::int64_t kParallelTerms = 2000;
constexpr std::int64_t kParallelBlocks = 20000;

}  // namespace

void BlockTableMatrix::setPattern(const std::vector<std::uint64_t>& rows,
                                  const std::vector<std::uint64_t>& cols, const std::uint8_t* mask) {
    rowSizes = rows;
    colSizes = cols;
    offsets.assign(rows.size() * cols.size(), -1);
    std::uint64_t total = 0;
    for (std::uint64_t r = 0; r < rows.size(); ++r) {
        for (std::uint64_t c = 0; c < cols.size(); ++c) {
            const std::uint64_t k = r * cols.size() + c;
            if (mask[k] == 0)
                continue;
            offsets[k] = static_cast<std::int64_t>(total);
            total += rows[r] * cols[c];
        }
    }
    values.assign(total, 0.0);
}

DenseMatrix BlockTableMatrix::blockIn(std::vector<double>& in, std::uint64_t r, std::uint64_t c) const {
    const std::int64_t offset = offsets[r * colSizes.size() + c];
    const bool present = offset >= 0 && static_cast<std::uint64_t>(offset) < in.size();
    return DenseMatrix(rowSizes[r], colSizes[c], present ? in.data() + offset : nullptr);
}

void BlockTableMatrix::setZero() {
    std::fill(values.begin(), values.end(), 0.0);
}

// Lists the block lists of the given observations into the scratch.
void BundleAdjuster::listTerms(const std::vector<std::uint64_t>& observations, EliminationScratch& sc) {
    sc.clearTerms();
    for (std::uint64_t o : observations) {
        const std::uint64_t count = problem->observationBlockCount(o);
        for (std::uint64_t i = 0; i < count; ++i)
            sc.blocks.push_back(problem->observationBlock(o, i));
        sc.endTerm();
    }
}

// Evaluates the n-th listed observation o into the scratch's r and J.
void BundleAdjuster::evaluateTerm(std::uint64_t o, std::size_t n, EliminationScratch& sc) {
    sc.prepareTerm(n, problem->residualSize(o), blockSizes);
    problem->evaluate(o, nullptr, sc.r.data, sc.J.data());
}

bool BundleAdjuster::groupObservations() {
    aOnlyObservations.clear();
    observationsOfB.assign(bBlockCount, {});
    for (std::uint64_t o = 0; o < observationCount; ++o) {
        const std::uint64_t count = problem->observationBlockCount(o);
        std::uint64_t bBlock = blockCount;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t b = problem->observationBlock(o, i);
            if (!isB(b))
                continue;
            if (bBlock != blockCount) {
                std::cout << "observations for multiple B groups are not supported" << std::endl;
                return false;
            }
            bBlock = b;
        }
        if (bBlock == blockCount)
            aOnlyObservations.push_back(o);
        else
            observationsOfB[bBlock - aBlockCount].push_back(o);
    }
    return true;
}

// Two A blocks are coupled when they share an observation or a B block. Marking the distinct
// blocks of each group gives the same mask as marking every listed pair.
std::vector<std::uint8_t> BundleAdjuster::couplingMask() const {
    std::vector<std::uint8_t> mask(aBlockCount * aBlockCount, 0);
    std::vector<std::uint64_t> group;
    auto markGroup = [&]() {
        std::sort(group.begin(), group.end());
        group.erase(std::unique(group.begin(), group.end()), group.end());
        for (std::uint64_t p : group)
            for (std::uint64_t q : group)
                mask[p * aBlockCount + q] = 1;
    };
    auto appendA = [&](std::uint64_t o) {
        const std::uint64_t count = problem->observationBlockCount(o);
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t b = problem->observationBlock(o, i);
            if (isA(b))
                group.push_back(b);
        }
    };
    for (std::uint64_t o : aOnlyObservations) {
        group.clear();
        appendA(o);
        markGroup();
    }
    for (const std::vector<std::uint64_t>& observations : observationsOfB) {
        group.clear();
        for (std::uint64_t o : observations)
            appendA(o);
        markGroup();
    }
    return mask;
}

bool BundleAdjuster::setUp() {
    blockSizes.resize(blockCount);
    for (std::uint64_t k = 0; k < blockCount; ++k)
        blockSizes[k] = problem->blockSize(k);
    aBlockSizes.assign(blockSizes.begin(), blockSizes.begin() + aBlockCount);
    aParameters = 0;
    bParameters = 0;
    for (std::uint64_t k = 0; k < blockCount; ++k)
        (isA(k) ? aParameters : bParameters) += blockSizes[k];
    if (!groupObservations())
        return false;
    const std::vector<std::uint8_t> mask = couplingMask();
    S.setPattern(aBlockSizes, aBlockSizes, mask.data());
    rhs.setBlocks(aBlockSizes);
    gradient.setBlocks(blockSizes);
    step.setBlocks(blockSizes);
    return true;
}

bool BundleAdjuster::eliminateB(std::uint64_t j, double lambda, bool upper, std::vector<double>& Sp,
                                BlockVector& rhsp, BlockVector& gA, EliminationScratch& sc) {
    const std::uint64_t own = aBlockCount + j;
    const DenseVector gb = gradient.segment(own);
    const std::vector<std::uint64_t>& observations = observationsOfB[j];
    listTerms(observations, sc);
    sc.beginBlock(sizeOf(own), blockSizes);
    const auto addReduced = [&](std::uint64_t a, std::uint64_t b, const DenseMatrix& Ju,
                                const DenseMatrix& Jv) {
        if (upper && b < a)
            return;
        const DenseMatrix target = S.blockIn(Sp, a, b);
        if (target.data != nullptr)
            SFM::matrix_add_ABt(Ju, Jv, target);
    };
    const auto reducedGradient = [&](std::uint64_t a) { return gA.segment(a); };
    for (std::size_t n = 0; n < observations.size(); ++n) {
        evaluateTerm(observations[n], n, sc);
        SFM::accumulateTerm(sc, n, own, aBlockCount, gb, addReduced, reducedGradient);
    }

    SFM::scaleDiagonal(sc.V, 1.0 + lambda);
    // A B block that cannot be inverted is held fixed: without a Schur term its observations'
    // A-block terms stay in S as those of constants.
    const bool invertible = SFM::matrix_invert(sc.V);
    if (invertible)
        SFM::foldSchurComplement(
            sc, gb, upper, [&](std::uint64_t a, std::uint64_t b) { return S.blockIn(Sp, a, b); },
            [&](std::uint64_t a) { return rhsp.segment(a); });
    sc.endBlock();
    return invertible;
}

void BundleAdjuster::addAOnlyObservation(std::uint64_t o, bool upper, std::vector<double>& Sp,
                                         BlockVector& gA, EliminationScratch& sc) {
    sc.listed.assign(1, o);
    listTerms(sc.listed, sc);
    evaluateTerm(o, 0, sc);
    const std::uint64_t count = sc.blocks.size();
    for (std::uint64_t m = 0; m < count; ++m) {
        const std::uint64_t c = sc.blocks[m];
        if (!isA(c))
            continue;
        const DenseMatrix Jm = sc.J.block(m);
        for (std::uint64_t u = 0; u < count; ++u) {
            const std::uint64_t a = sc.blocks[u];
            if (!isA(a) || (upper && c < a))
                continue;
            const DenseMatrix target = S.blockIn(Sp, a, c);
            if (target.data != nullptr)
                SFM::matrix_add_ABt(sc.J.block(u), Jm, target);
        }
        SFM::vector_add_Ab(Jm, sc.r, gA.segment(c));
    }
}

void BundleAdjuster::buildReducedSystem(double lambda, bool upper) {
    S.setZero();
    rhs.setZero();
    gradient.setZero();
    const std::int64_t bBlocks = static_cast<std::int64_t>(bBlockCount);
    const std::int64_t aOnly = static_cast<std::int64_t>(aOnlyObservations.size());
    std::uint64_t singular = 0;
    // Slabs of B blocks and A-only observations fixed by the problem alone, each summed into
    // zeroed accumulators and added to the shared ones in slab order: S is the same at any thread
    // count.
    const std::int64_t slabs = SFM::reducedSystemSlabs(std::max(bBlocks, aOnly), kChunk);
#pragma omp parallel reduction(+ : singular) if (slabs > 1 && std::max(bBlocks, aOnly) > kParallelTerms)
    {
        // Private accumulators over the shared layout: no locks inside the loops.
        std::vector<double> Sp(S.values.size(), 0.0);
        BlockVector rhsp = rhs;
        BlockVector gA;
        gA.setBlocks(aBlockSizes);
        EliminationScratch sc(aBlockCount);
        // Every thread has copied the still-zero shared accumulators before the first slab merges.
#pragma omp barrier
#pragma omp for ordered schedule(static, 1)
        for (std::int64_t s = 0; s < slabs; ++s) {
            const auto bRange = slabRange(bBlocks, slabs, s);
            for (std::int64_t j = bRange.first; j < bRange.second; ++j) {
                if (!eliminateB(static_cast<std::uint64_t>(j), lambda, upper, Sp, rhsp, gA, sc))
                    ++singular;
            }
            const auto aRange = slabRange(aOnly, slabs, s);
            for (std::int64_t k = aRange.first; k < aRange.second; ++k)
                addAOnlyObservation(aOnlyObservations[k], upper, Sp, gA, sc);
#pragma omp ordered
            SFM::mergeSlab(gA, rhsp, Sp, gradient, rhs, S.values);
        }
    }
    singularBBlocks = singular;
}

bool BundleAdjuster::compute_dpa(bool upper) {
    // Every A block fixed: nothing to solve.
    if (aParameters == 0)
        return true;
    SparseMatrix A(aParameters, aParameters);
    std::vector<SparseEntry> row;
    const std::vector<std::uint64_t>& start = rhs.offsets;
    for (std::uint64_t d = 0; d < aBlockCount; ++d) {
        for (std::uint64_t e = 0; e < aBlockSizes[d]; ++e) {
            row.clear();
            for (std::uint64_t j = 0; j < aBlockCount; ++j) {
                const bool mirror = upper && j < d;
                const DenseMatrix block = mirror ? S.block(j, d) : S.block(d, j);
                if (block.data == nullptr)
                    continue;
                for (std::uint64_t k = 0; k < aBlockSizes[j]; ++k)
                    row.push_back(
                        {mirror ? block(k, e) : block(e, k), static_cast<std::int64_t>(start[j] + k)});
            }
            A.setRow(start[d] + e, row.data(), row.size());
        }
    }
    if (!A.solve(step.storage, rhs.storage, false)) {
        std::cout << "compute_dpa: singular matrix" << std::endl;
        return false;
    }
    return true;
}

void BundleAdjuster::solveB(std::uint64_t j, double lambda, EliminationScratch& sc) {
    const std::uint64_t own = aBlockCount + j;
    const std::uint64_t mb = sizeOf(own);
    const DenseVector segment = step.segment(own);
    segment.setZero();
    sc.beginBackSubstitution(mb);
    const std::vector<std::uint64_t>& observations = observationsOfB[j];
    listTerms(observations, sc);
    for (std::size_t n = 0; n < observations.size(); ++n) {
        evaluateTerm(observations[n], n, sc);
        SFM::backSubstituteTerm(sc, n, own, aBlockCount, [&](std::uint64_t a) { return step.segment(a); });
    }
    sc.solveBackSubstitution(1.0 + lambda, segment);
}

bool BundleAdjuster::compute_dpb(double lambda) {
    const std::int64_t bBlocks = static_cast<std::int64_t>(bBlockCount);
#pragma omp parallel if (bBlocks > kParallelTerms)
    {
        EliminationScratch sc(0);
#pragma omp for schedule(dynamic, kChunk)
        for (std::int64_t j = 0; j < bBlocks; ++j)
            solveB(static_cast<std::uint64_t>(j), lambda, sc);
    }
    return true;
}

void BundleAdjuster::stepStatistics(double& dot, double& grad) {
    const std::int64_t blocks = static_cast<std::int64_t>(blockCount);
    const auto sums = orderedSums<2>(blocks, kParallelBlocks, [&](std::int64_t b, double* sum) {
        const DenseVector g = gradient.segment(b);
        sum[0] += SFM::vector_dot(step.segment(b), g);
        sum[1] += SFM::vector_norm2(g);
    });
    dot = sums[0];
    grad = sums[1];
}

// Applies the step to every block; true when that left every block as it was.
bool BundleAdjuster::applyStep() {
    const std::int64_t blocks = static_cast<std::int64_t>(blockCount);
    bool unchanged = true;
#pragma omp parallel for schedule(static) reduction(&& : unchanged) if (blocks > kParallelBlocks)
    for (std::int64_t b = 0; b < blocks; ++b) {
        problem->applyUpdate(b, step.segment(b).data);
        unchanged = problem->unchangedByUpdate(b) && unchanged;
    }
    return unchanged;
}

void BundleAdjuster::revertAndHalveStep() {
    const std::int64_t blocks = static_cast<std::int64_t>(blockCount);
#pragma omp parallel for schedule(static) if (blocks > kParallelBlocks)
    for (std::int64_t b = 0; b < blocks; ++b) {
        problem->revertUpdate(b);
        const DenseVector s = step.segment(b);
        SFM::vector_scale(s, 0.5, s);
    }
}

double BundleAdjuster::totalCost() {
    const std::int64_t observations = static_cast<std::int64_t>(observationCount);
    return orderedSums<1>(observations, kParallelTerms, [&](std::int64_t o, double* sum) {
        double cost = 0.0;
        problem->evaluate(o, &cost, nullptr, nullptr);
        sum[0] += cost;
    })[0];
}

// Backtracking along the step. A trial is accepted, and stays applied, only when it lowers the
// cost and passes the Armijo test; any other trial is taken back. A trial that leaves every
// block as it was (a zero step, or one below the resolution of the stored values) would only
// repeat f0, and so would every shorter one: it counts as the last, refused, trial and is not
// costed.
bool BundleAdjuster::lineSearch(double f0, double dot, double& f, double& alpha) {
    alpha = 1.0;
    f = f0;
    bool zeroStep = true;
    for (double v : step.storage)
        zeroStep = zeroStep && v == 0.0;
    if (zeroStep)
        return false;
    for (;;) {
        if (applyStep()) {
            revertAndHalveStep();
            f = f0;
            return false;
        }
        f = totalCost();
        if (f < f0 && f <= f0 - alpha * kArmijo * dot)
            return true;
        revertAndHalveStep();
        alpha *= 0.5;
        if (!(alpha > kSmallestAlpha))
            return false;
    }
}

bool BundleAdjuster::iterate(const SFM::AdjustmentReport& report, double& f0) {
    using SFM::AdjustmentReport;
    const Clock::time_point t0 = Clock::now();
    AdjustmentReport::PhaseTimes times;
    buildReducedSystem(0.0, true);
    times.S = secondsSince(t0);

    Clock::time_point phase = Clock::now();
    if (!compute_dpa(true)) {
        report.singular();
        return false;
    }
    times.dpa = secondsSince(phase);

    phase = Clock::now();
    compute_dpb(0.0);
    times.dpb = secondsSince(phase);

    phase = Clock::now();
    double dot = 0.0, grad = 0.0;
    stepStatistics(dot, grad);
    double f = f0, alpha = 1.0;
    const bool accepted = lineSearch(f0, dot, f, alpha);
    double sumA = 0.0, sumB = 0.0;
    for (std::uint64_t b = 0; b < blockCount; ++b)
        (isA(b) ? sumA : sumB) += SFM::vector_norm2(step.segment(b));
    const double da = std::sqrt(sumA / static_cast<double>(aParameters));
    const double db = std::sqrt(sumB / static_cast<double>(bParameters));
    times.line = secondsSince(phase);

    if (!accepted) {
        report.skip(f, f0);
        return false;
    }
    report.update(f, f0, da, db, alpha, dot, grad);
    f0 = f;
    const bool converged = tolerance > da && tolerance > db;
    report.times(t0, times);
    return !converged;
}

bool BundleAdjuster::bundle_adjust() {
    observationCount = problem->observationCount();
    blockCount = problem->blockCount();
    aBlockCount = std::min(problem->aBlockCount(), blockCount);
    bBlockCount = blockCount - aBlockCount;
    if (blockCount == 0 || observationCount == 0) {
        std::cout << "not enough data for optimization" << std::endl;
        return false;
    }
    if (!setUp())
        return false;

    double f0 = totalCost();
    const double fInit = f0;
    const SFM::AdjustmentReport report(verbosity, observationCount);
    report.start(f0, "bundle_adjust: ");
    for (int i = 0; i < maxIterations; ++i) {
        if (!iterate(report, f0))
            break;
    }
    report.end(fInit, f0);
    return true;
}

}  // namespace SBA
