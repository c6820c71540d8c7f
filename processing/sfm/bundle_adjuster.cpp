#include "processing/sfm/bundle_adjuster.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "foundation/elapsed.h"
#include "numerics/ordered_reduction.h"
#include "processing/sfm/sparse_cholesky.h"

namespace SFM {

namespace {

// Damping stays finite and non-zero once raised. Below the floor 1 + λ is 1 anyway; above the
// ceiling the damped step is negligible, and a singular system there ends the run.
constexpr double kLambdaMin = 1e-32;
constexpr double kLambdaMax = 1e32;
constexpr double kArmijo = 0.001;
constexpr double kSmallestAlpha = 1e-10;
// Points and constraints are handed out in chunks of this many: a loop no longer than one
// chunk would run on one thread anyway, so it skips the parallel region and its barriers. The
// light loops over blocks use the same threshold.
constexpr std::int64_t kChunk = 100;

// Adds J_u·J_vᵀ to block (a, b) of Sp, the diagonal terms times d on a diagonal block. A block
// outside the pattern (the problem's lists changed since the set-up) is left out.
void addToReduced(SparseBlockMatrix& Sp, std::uint64_t a, std::uint64_t b, const DenseMatrix& Ju,
                  const DenseMatrix& Jv, double d) {
    const DenseMatrix target = Sp.block(a, b);
    if (target.data == nullptr)
        return;
    if (a == b)
        matrix_add_ABt(Ju, Jv, target, d);
    else
        matrix_add_ABt(Ju, Jv, target);
}

}  // namespace

// Lists the observations of point p, with their blocks, into the scratch.
void BundleAdjuster::listPointTerms(std::uint64_t p, std::vector<std::uint64_t>& observations,
                                    EliminationScratch& sc) {
    problem->listObservations(p, observations);
    sc.clearTerms();
    for (std::uint64_t id : observations) {
        problem->observationBlocks(p, id, sc.listed);
        sc.blocks.insert(sc.blocks.end(), sc.listed.begin(), sc.listed.end());
        sc.endTerm();
    }
}

void BundleAdjuster::setUp() {
    blockSizes.resize(blockCount);
    for (std::uint64_t k = 0; k < blockCount; ++k)
        blockSizes[k] = problem->blockSize(k);
    reducedSizes.assign(blockSizes.begin(), blockSizes.begin() + reducedCount);
    reducedParameters = 0;
    pointParameters = 0;
    for (std::uint64_t k = 0; k < blockCount; ++k)
        (k < reducedCount ? reducedParameters : pointParameters) += blockSizes[k];

    // Two reduced blocks are coupled in S when they share a constraint or a point.
    std::vector<std::uint8_t> mask(reducedCount * reducedCount, 0);
    std::vector<std::uint64_t> ids;
    std::vector<std::uint64_t> blocks;
    problem->listConstraints(ids);
    termCount = ids.size();
    for (std::uint64_t id : ids) {
        problem->constraintBlocks(id, blocks);
        blocks.erase(
            std::remove_if(blocks.begin(), blocks.end(), [&](std::uint64_t b) { return b >= reducedCount; }),
            blocks.end());
        for (std::uint64_t a : blocks) {
            for (std::uint64_t b : blocks) {
                if (b >= a)
                    mask[a * reducedCount + b] = 1;
            }
        }
    }
    markPointCouplings(mask);

    S.setPattern(reducedSizes, reducedSizes, mask.data());
    rhs.setBlocks(reducedSizes);
    gradient.setBlocks(blockSizes);
    step.setBlocks(blockSizes);
    problem->listConstraints(constraints);
}

void BundleAdjuster::markPointCouplings(std::vector<std::uint8_t>& mask) {
    std::vector<std::uint64_t> ids;
    std::vector<std::uint64_t> blocks;
    std::vector<std::uint64_t> seen;
    for (std::uint64_t p = 0; p < pointCount; ++p) {
        problem->listObservations(p, ids);
        termCount += ids.size();
        seen.clear();
        for (std::uint64_t id : ids) {
            problem->observationBlocks(p, id, blocks);
            for (std::uint64_t b : blocks) {
                if (b < reducedCount)
                    seen.push_back(b);
            }
        }
        // Marking distinct blocks gives the same mask as marking every listed pair.
        std::sort(seen.begin(), seen.end());
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        for (std::size_t i = 0; i < seen.size(); ++i) {
            for (std::size_t j = i; j < seen.size(); ++j)
                mask[seen[i] * reducedCount + seen[j]] = 1;
        }
    }
}

bool BundleAdjuster::eliminatePoint(std::uint64_t p, double d, SparseBlockMatrix& Sp, BlockVector& rhsp,
                                    BlockVector& gA, EliminationScratch& sc,
                                    std::vector<std::uint64_t>& observations) {
    const std::uint64_t R = reducedCount;
    const std::uint64_t own = R + p;
    const DenseVector gp = gradient.segment(own);
    listPointTerms(p, observations, sc);
    sc.beginBlock(sizeOf(own), blockSizes);
    const auto addReduced = [&](std::uint64_t a, std::uint64_t b, const DenseMatrix& Ju,
                                const DenseMatrix& Jv) {
        if (b >= a)
            addToReduced(Sp, a, b, Ju, Jv, d);
    };
    const auto reducedGradient = [&](std::uint64_t a) { return gA.segment(a); };
    for (std::size_t o = 0; o < observations.size(); ++o) {
        sc.prepareTerm(o, problem->observationSize(p, observations[o]), blockSizes);
        problem->evaluateObservation(p, observations[o], nullptr, sc.r.data, sc.J.data());
        accumulateTerm(sc, o, own, R, gp, addReduced, reducedGradient);
    }

    scaleDiagonal(sc.V, d);
    // A singular point is held fixed (V⁻¹ taken as 0): inverting nothing, it adds no Schur term.
    const bool invertible = matrix_invert(sc.V);
    if (invertible)
        foldSchurComplement(
            sc, gp, true, [&](std::uint64_t a, std::uint64_t b) { return Sp.block(a, b); },
            [&](std::uint64_t a) { return rhsp.segment(a); });
    sc.endBlock();
    return invertible;
}

void BundleAdjuster::addConstraint(std::uint64_t id, double d, SparseBlockMatrix& Sp, BlockVector& gA,
                                   EliminationScratch& sc) {
    std::vector<std::uint64_t>& list = sc.blocks;
    problem->constraintBlocks(id, list);
    sc.blockStart.assign({0, list.size()});
    sc.prepareTerm(0, problem->constraintSize(id), blockSizes);
    problem->evaluateConstraint(id, nullptr, sc.r.data, sc.J.data());
    for (std::size_t u = 0; u < list.size(); ++u) {
        const std::uint64_t a = list[u];
        if (a >= reducedCount)
            continue;
        for (std::size_t v = 0; v < list.size(); ++v) {
            const std::uint64_t b = list[v];
            if (b < reducedCount && a <= b)
                addToReduced(Sp, a, b, sc.J.block(u), sc.J.block(v), d);
        }
        vector_add_Ab(sc.J.block(u), sc.r, gA.segment(a));
    }
}

void BundleAdjuster::buildReducedSystem(double d) {
    S.setZero();
    rhs.setZero();
    gradient.setZero();
    const std::int64_t points = static_cast<std::int64_t>(pointCount);
    const std::int64_t constraintCount = static_cast<std::int64_t>(constraints.size());
    std::uint64_t singular = 0;
    // Slabs of points and constraints fixed by the problem alone, each summed into zeroed
    // accumulators and added to the shared ones in slab order: S is the same at any thread count.
    const std::int64_t slabs = reducedSystemSlabs(std::max(points, constraintCount), kChunk);
#pragma omp parallel reduction(+ : singular) if (slabs > 1)
    {
        // Private accumulators of the shape of the shared ones: no locks inside the loops.
        SparseBlockMatrix Sp = S;
        BlockVector rhsp = rhs;
        BlockVector gA;
        gA.setBlocks(reducedSizes);
        EliminationScratch sc(reducedCount);
        std::vector<std::uint64_t> observations;
        // Every thread has copied the still-zero shared accumulators before the first slab merges.
#pragma omp barrier
#pragma omp for ordered schedule(static, 1)
        for (std::int64_t s = 0; s < slabs; ++s) {
            const auto pointRange = slabRange(points, slabs, s);
            for (std::int64_t p = pointRange.first; p < pointRange.second; ++p) {
                if (!eliminatePoint(static_cast<std::uint64_t>(p), d, Sp, rhsp, gA, sc, observations))
                    ++singular;
            }
            const auto constraintRange = slabRange(constraintCount, slabs, s);
            for (std::int64_t c = constraintRange.first; c < constraintRange.second; ++c)
                addConstraint(constraints[c], d, Sp, gA, sc);
#pragma omp ordered
            mergeSlab(gA, rhsp, Sp.values, gradient, rhs, S.values);
        }
    }
    singularPoints = singular;
}

bool BundleAdjuster::solveReduced() {
    return solveSparseCholesky(S, rhs.storage, step.storage, true);
}

void BundleAdjuster::backSubstitutePoint(std::uint64_t p, double d, EliminationScratch& sc,
                                         std::vector<std::uint64_t>& observations) {
    const std::uint64_t own = reducedCount + p;
    const std::uint64_t m = sizeOf(own);
    const DenseVector segment = step.segment(own);
    segment.setZero();
    sc.beginBackSubstitution(m);
    listPointTerms(p, observations, sc);
    for (std::size_t o = 0; o < observations.size(); ++o) {
        sc.prepareTerm(o, problem->observationSize(p, observations[o]), blockSizes);
        problem->evaluateObservation(p, observations[o], nullptr, sc.r.data, sc.J.data());
        backSubstituteTerm(sc, o, own, reducedCount, [&](std::uint64_t a) { return step.segment(a); });
    }
    sc.solveBackSubstitution(d, segment);
}

void BundleAdjuster::backSubstitutePoints(double d) {
    const std::int64_t points = static_cast<std::int64_t>(pointCount);
#pragma omp parallel if (points > kChunk)
    {
        EliminationScratch sc(0);
        std::vector<std::uint64_t> observations;
#pragma omp for schedule(dynamic, kChunk)
        for (std::int64_t p = 0; p < points; ++p)
            backSubstitutePoint(static_cast<std::uint64_t>(p), d, sc, observations);
    }
}

void BundleAdjuster::stepStatistics(double& dot, double& grad, double& stepNorm2) {
    const std::int64_t blocks = static_cast<std::int64_t>(blockCount);
    const auto sums = orderedSums<3>(blocks, kChunk, [&](std::int64_t b, double* sum) {
        const DenseVector s = step.segment(b);
        const DenseVector g = gradient.segment(b);
        sum[0] += vector_dot(s, g);
        sum[1] += vector_norm2(g);
        sum[2] += vector_norm2(s);
    });
    dot = sums[0];
    grad = sums[1];
    stepNorm2 = sums[2];
}

void BundleAdjuster::halveStep() {
    const std::int64_t blocks = static_cast<std::int64_t>(blockCount);
#pragma omp parallel for schedule(static) if (blocks > kChunk)
    for (std::int64_t b = 0; b < blocks; ++b) {
        const DenseVector s = step.segment(b);
        vector_scale(s, 0.5, s);
    }
}

// Backtracking along the step. Accepts, and applies, only a trial that lowers the error and
// passes the Armijo test; a zero step cannot change anything and is not tried at all.
bool BundleAdjuster::lineSearch(double f0, double dot, double stepNorm2, double& f, double& alpha) {
    alpha = 1.0;
    f = f0;
    if (stepNorm2 == 0.0)
        return false;
    for (;;) {
        f = problem->totalError(step.data());
        if (f < f0 && f <= f0 - alpha * kArmijo * dot) {
            problem->applyStep(step.data());
            return true;
        }
        halveStep();
        alpha *= 0.5;
        if (!(alpha > kSmallestAlpha))
            return false;
    }
}

void BundleAdjuster::stepSizes(double& da, double& db) {
    double reduced = 0.0, points = 0.0;
    for (std::uint64_t b = 0; b < blockCount; ++b)
        (b < reducedCount ? reduced : points) += vector_norm2(step.segment(b));
    da = std::sqrt(reduced / static_cast<double>(reducedParameters));
    db = std::sqrt(points / static_cast<double>(pointParameters));
}

bool BundleAdjuster::iterate(const AdjustmentReport& report, double& f0, double& lambda, bool& solvedAny) {
    const Clock::time_point t0 = Clock::now();
    AdjustmentReport::PhaseTimes times;
    const double d = 1.0 + lambda;
    buildReducedSystem(d);
    times.S = secondsSince(t0);

    Clock::time_point phase = Clock::now();
    if (!solveReduced()) {
        report.singular();
        const double raised = lambda == 0.0 ? 0.001 : std::min(lambda * 10.0, kLambdaMax);
        // At the ceiling the next reduced system would be the same one.
        const bool more = raised != lambda;
        lambda = raised;
        return more;
    }
    solvedAny = true;
    times.dpa = secondsSince(phase);

    phase = Clock::now();
    backSubstitutePoints(d);
    times.dpb = secondsSince(phase);

    phase = Clock::now();
    double dot = 0.0, grad = 0.0, stepNorm2 = 0.0;
    stepStatistics(dot, grad, stepNorm2);
    double f = f0, alpha = 1.0;
    const bool accepted = lineSearch(f0, dot, stepNorm2, f, alpha);
    double da = 0.0, db = 0.0;
    stepSizes(da, db);
    times.line = secondsSince(phase);

    if (!accepted) {
        report.skip(f, f0);
        return false;
    }
    report.update(f, f0, da, db, alpha, dot, grad);
    f0 = f;
    if (lambda > 0.0)
        lambda = std::max(lambda / 10.0, kLambdaMin);
    const bool converged = da < tolerance && db < tolerance;
    report.times(t0, times);
    return !converged;
}

bool BundleAdjuster::bundle_adjust(Progress* progress) {
    reducedCount = problem->reducedBlockCount();
    pointCount = problem->pointBlockCount();
    blockCount = reducedCount + pointCount;
    if (blockCount == 0)
        return false;
    setUp();
    double f0 = problem->totalError(nullptr);
    const double errInit = f0;
    const AdjustmentReport report(verbosity, termCount);
    report.start(f0, "adjusting: ");

    double lambda = 0.0;
    bool solvedAny = false;
    for (int i = 0; i < maxIterations; ++i) {
        if (progress != nullptr)
            progress->progress(i * 100.0 / maxIterations);
        if (!iterate(report, f0, lambda, solvedAny))
            break;
    }

    report.end(errInit, f0);
    if (progress != nullptr)
        progress->progress(100);
    // A run whose every reduced system was singular has changed nothing.
    return maxIterations <= 0 || solvedAny;
}

}  // namespace SFM
