#include "processing/sfm/bundle_adjuster.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>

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

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void printMark(char c) {
    std::cout << c << std::flush;
}

void scaleDiagonal(const DenseMatrix& V, double d) {
    for (std::uint64_t i = 0; i < V.rows; ++i)
        V(i, i) *= d;
}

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

// Per-thread buffers reused from point to point; they only grow.
struct BundleAdjuster::Scratch {
    explicit Scratch(std::uint64_t reduced) : localIndex(reduced, -1) {}

    std::vector<std::uint64_t> observations;
    std::vector<std::uint64_t> blocks;      // block lists of a point's observations, one after another
    std::vector<std::uint64_t> blockStart;  // where each observation's list starts, one entry more
    std::vector<std::int64_t> localIndex;   // reduced block -> its W block, -1 when the point misses it
    std::vector<std::uint64_t> localIds;
    std::vector<std::uint64_t> localSizes;
    std::vector<std::uint64_t> termSizes;
    std::vector<std::uint64_t> termBlocks;
    DenseMatrix V;
    DenseMatrix T;
    DenseVector h;
    DenseVector r;
    BlockRowMatrix W;
    BlockRowMatrix J;

    // Sizes J (k residual rows over the listed blocks) and r to a zeroed term.
    void prepareTerm(std::uint64_t k, const std::uint64_t* list, std::uint64_t count,
                     const BundleAdjuster& ba) {
        termSizes.clear();
        for (std::uint64_t u = 0; u < count; ++u)
            termSizes.push_back(ba.sizeOf(list[u]));
        J.setBlocks(k, termSizes);
        J.setZero();
        r.resize(k);
        r.setZero();
    }

    // Lists the observations of point p with their blocks.
    void listPointTerms(Problem& problem, std::uint64_t p) {
        problem.listObservations(p, observations);
        blocks.clear();
        blockStart.assign(1, 0);
        for (std::uint64_t id : observations) {
            problem.observationBlocks(p, id, termBlocks);
            blocks.insert(blocks.end(), termBlocks.begin(), termBlocks.end());
            blockStart.push_back(blocks.size());
        }
    }
};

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
                                    BlockVector& gA, Scratch& sc) {
    const std::uint64_t R = reducedCount;
    const std::uint64_t own = R + p;
    const std::uint64_t m = sizeOf(own);
    sc.V.resize(m, m);
    sc.V.setZero();
    const DenseVector gp = gradient.segment(own);

    sc.listPointTerms(*problem, p);
    sc.localIds.clear();
    sc.localSizes.clear();
    for (std::uint64_t b : sc.blocks) {
        if (b < R && sc.localIndex[b] < 0) {
            sc.localIndex[b] = static_cast<std::int64_t>(sc.localIds.size());
            sc.localIds.push_back(b);
            sc.localSizes.push_back(blockSizes[b]);
        }
    }
    sc.W.setBlocks(m, sc.localSizes);
    sc.W.setZero();

    for (std::size_t o = 0; o < sc.observations.size(); ++o) {
        const std::uint64_t* list = sc.blocks.data() + sc.blockStart[o];
        const std::uint64_t count = sc.blockStart[o + 1] - sc.blockStart[o];
        sc.prepareTerm(problem->observationSize(p, sc.observations[o]), list, count, *this);
        problem->evaluateObservation(p, sc.observations[o], nullptr, sc.r.data, sc.J.data());
        for (std::uint64_t u = 0; u < count; ++u) {
            const std::uint64_t a = list[u];
            const DenseMatrix Ju = sc.J.block(u);
            for (std::uint64_t v = 0; v < count; ++v) {
                const std::uint64_t b = list[v];
                if (a < R && b < R) {
                    if (b >= a)
                        addToReduced(Sp, a, b, Ju, sc.J.block(v), d);
                } else if (a < R && b == own) {
                    matrix_add_ABt(Ju, sc.J.block(v), sc.W.block(sc.localIndex[a]));
                } else if (a == own && b == own) {
                    matrix_add_ABt(Ju, sc.J.block(v), sc.V);
                }
            }
            if (a < R)
                vector_add_Ab(Ju, sc.r, gA.segment(a));
            else if (a == own)
                vector_add_Ab(Ju, sc.r, gp);
        }
    }

    scaleDiagonal(sc.V, d);
    // A singular point is held fixed (V⁻¹ taken as 0): inverting nothing, it adds no Schur term.
    const bool invertible = matrix_invert(sc.V);
    for (std::size_t h = 0; invertible && h < sc.localIds.size(); ++h) {
        const std::uint64_t idH = sc.localIds[h];
        sc.T.resize(sc.localSizes[h], m);
        matrix_mul_ABt(sc.W.block(h), sc.V, sc.T);
        for (std::size_t j = 0; j < sc.localIds.size(); ++j) {
            const std::uint64_t idJ = sc.localIds[j];
            if (idJ < idH)
                continue;
            const DenseMatrix target = Sp.block(idH, idJ);
            if (target.data != nullptr)
                matrix_sub_ABt(sc.T, sc.W.block(j), target);
        }
        vector_sub_Ab(sc.T, gp, rhsp.segment(idH));
    }
    for (std::uint64_t b : sc.localIds)
        sc.localIndex[b] = -1;
    return invertible;
}

void BundleAdjuster::addConstraint(std::uint64_t id, double d, SparseBlockMatrix& Sp, BlockVector& gA,
                                   Scratch& sc) {
    std::vector<std::uint64_t>& list = sc.blocks;
    problem->constraintBlocks(id, list);
    sc.prepareTerm(problem->constraintSize(id), list.data(), list.size(), *this);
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
#pragma omp parallel reduction(+ : singular) if (points > kChunk || constraintCount > kChunk)
    {
        // Private accumulators of the shape of the shared ones: no locks inside the loops.
        SparseBlockMatrix Sp = S;
        BlockVector rhsp = rhs;
        BlockVector gA;
        gA.setBlocks(reducedSizes);
        Scratch sc(reducedCount);
#pragma omp for schedule(dynamic, kChunk)
        for (std::int64_t p = 0; p < points; ++p) {
            if (!eliminatePoint(static_cast<std::uint64_t>(p), d, Sp, rhsp, gA, sc))
                ++singular;
        }
#pragma omp for schedule(dynamic, kChunk)
        for (std::int64_t c = 0; c < constraintCount; ++c)
            addConstraint(constraints[c], d, Sp, gA, sc);
#pragma omp critical
        {
            for (std::uint64_t i = 0; i < gA.count; ++i) {
                gradient.storage[i] += gA.storage[i];
                rhs.storage[i] += rhsp.storage[i] + gA.storage[i];
            }
            for (std::size_t i = 0; i < S.values.size(); ++i)
                S.values[i] += Sp.values[i];
        }
    }
    singularPoints = singular;
}

bool BundleAdjuster::solveReduced() {
    return solveSparseCholesky(S, rhs.storage, step.storage, true);
}

void BundleAdjuster::backSubstitutePoint(std::uint64_t p, double d, Scratch& sc) {
    const std::uint64_t R = reducedCount;
    const std::uint64_t own = R + p;
    const std::uint64_t m = sizeOf(own);
    const DenseVector segment = step.segment(own);
    segment.setZero();
    sc.V.resize(m, m);
    sc.V.setZero();
    sc.h.resize(m);
    sc.h.setZero();
    sc.listPointTerms(*problem, p);
    for (std::size_t o = 0; o < sc.observations.size(); ++o) {
        const std::uint64_t* list = sc.blocks.data() + sc.blockStart[o];
        const std::uint64_t count = sc.blockStart[o + 1] - sc.blockStart[o];
        sc.prepareTerm(problem->observationSize(p, sc.observations[o]), list, count, *this);
        problem->evaluateObservation(p, sc.observations[o], nullptr, sc.r.data, sc.J.data());
        // The residual left once the reduced blocks have moved by their step.
        for (std::uint64_t u = 0; u < count; ++u) {
            if (list[u] < R)
                vector_sub_Atb(sc.J.block(u), step.segment(list[u]), sc.r);
        }
        for (std::uint64_t u = 0; u < count; ++u) {
            if (list[u] != own)
                continue;
            const DenseMatrix Jp = sc.J.block(u);
            vector_add_Ab(Jp, sc.r, sc.h);
            matrix_add_ABt(Jp, Jp, sc.V);
            break;
        }
    }
    scaleDiagonal(sc.V, d);
    if (matrix_invert(sc.V))
        vector_mul_Ab(sc.V, sc.h, segment);
}

void BundleAdjuster::backSubstitutePoints(double d) {
    const std::int64_t points = static_cast<std::int64_t>(pointCount);
#pragma omp parallel if (points > kChunk)
    {
        Scratch sc(0);
#pragma omp for schedule(dynamic, kChunk)
        for (std::int64_t p = 0; p < points; ++p)
            backSubstitutePoint(static_cast<std::uint64_t>(p), d, sc);
    }
}

void BundleAdjuster::stepStatistics(double& dot, double& grad, double& stepNorm2) {
    double sumDot = 0.0, sumGrad = 0.0, sumStep = 0.0;
    const std::int64_t blocks = static_cast<std::int64_t>(blockCount);
#pragma omp parallel for schedule(static) reduction(+ : sumDot, sumGrad, sumStep) if (blocks > kChunk)
    for (std::int64_t b = 0; b < blocks; ++b) {
        const DenseVector s = step.segment(b);
        const DenseVector g = gradient.segment(b);
        sumDot += vector_dot(s, g);
        sumGrad += vector_norm2(g);
        sumStep += vector_norm2(s);
    }
    dot = sumDot;
    grad = sumGrad;
    stepNorm2 = sumStep;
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

void BundleAdjuster::printTimes(Clock::time_point t0, const PhaseTimes& t) const {
    if (verbosity >= 3)
        std::cout << "time: " << secondsSince(t0) << " sec (S: " << t.S << " dpa: " << t.dpa
                  << " dpb: " << t.dpb << " line: " << t.line << ")" << std::endl;
}

bool BundleAdjuster::iterate(double& f0, double& lambda, bool& solvedAny) {
    const Clock::time_point t0 = Clock::now();
    PhaseTimes times;
    const double d = 1.0 + lambda;
    buildReducedSystem(d);
    times.S = secondsSince(t0);

    Clock::time_point phase = Clock::now();
    if (!solveReduced()) {
        if (verbosity >= 2)
            std::cout << "LM singular S" << std::endl;
        if (verbosity == 1)
            printMark('!');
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
    const double terms = static_cast<double>(termCount);
    const double F = std::sqrt(f / terms);
    const double df = std::sqrt(f0 / terms) - F;
    times.line = secondsSince(phase);

    if (!accepted) {
        if (verbosity >= 2)
            std::cout << "LM skip, f=" << F << ", df=" << df << std::endl;
        if (verbosity == 1)
            printMark('-');
        return false;
    }
    f0 = f;
    if (verbosity >= 2)
        std::cout << "LM update, f=" << F << ", df=" << df << ", da=" << da << ", db=" << db
                  << ", alpha=" << alpha << ", dot=" << dot << ", grad=" << grad << std::endl;
    if (verbosity == 1)
        printMark('x');
    if (lambda > 0.0)
        lambda = std::max(lambda / 10.0, kLambdaMin);
    const bool converged = da < tolerance && db < tolerance;
    printTimes(t0, times);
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
    const double terms = static_cast<double>(termCount);
    if (verbosity >= 2)
        std::cout << "LM start, error " << std::sqrt(f0 / terms) << " per point" << std::endl;
    if (verbosity == 1)
        std::cout << "adjusting: " << std::flush;

    double lambda = 0.0;
    bool solvedAny = false;
    for (int i = 0; i < maxIterations; ++i) {
        if (progress != nullptr)
            progress->progress(i * 100.0 / maxIterations);
        if (!iterate(f0, lambda, solvedAny))
            break;
    }

    if (verbosity >= 2)
        std::cout << "LM end, error " << std::sqrt(f0 / terms) << " per point" << std::endl;
    if (verbosity == 1)
        std::cout << " " << std::sqrt(2.0 * errInit / terms) << " -> " << std::sqrt(2.0 * f0 / terms)
                  << std::endl;
    if (verbosity >= 2)
        std::cout << "bundle_adjust: " << std::sqrt(errInit / terms) << " -> " << std::sqrt(f0 / terms)
                  << std::endl;
    if (progress != nullptr)
        progress->progress(100);
    // A run whose every reduced system was singular has changed nothing.
    return maxIterations <= 0 || solvedAny;
}

}  // namespace SFM
