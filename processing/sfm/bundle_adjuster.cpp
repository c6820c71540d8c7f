#include "processing/sfm/bundle_adjuster.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <omp.h>

#include "foundation/elapsed.h"
#include "foundation/parallel_loop.h"
#include "numerics/lm_steps.h"
#include "numerics/ordered_reduction.h"
#include "processing/sfm/sparse_cholesky.h"

namespace SFM {

namespace {

constexpr double kArmijo = 0.001;
constexpr double kSmallestAlpha = 1e-10;
// The damping the trust region starts from, and the least gain ratio a trial is taken at.
constexpr double kFirstDamping = 0.001;
constexpr double kLeastGain = 0.001;
// A step whose linear model saves less than this share of the error is as good as none: the
// run has converged, and a refused step of that size ends it, since more damping only saves
// less.
constexpr double kNegligibleSaving = 1e-10;
// Points and constraints are handed out in chunks of this many: a loop no longer than one
// chunk would run on one thread anyway, so it skips the parallel region and its barriers.
constexpr std::int64_t kChunk = 100;
// The reduced system is accumulated over at most this many slabs of terms (each at least
// kChunk long), a number that does not depend on the threads.
constexpr std::int64_t kMaxSlabs = 256;
// Below these sizes a parallel region costs more than its loop (a term's elimination or error is
// some hundred operations per observation, a block's vector update a few), and a small adjustment
// runs many of them: serially it never waits for a thread that a busy machine has descheduled.
// The slabs stay as they are, so the result is the same either way.
constexpr std::int64_t kParallelTerms = 2000;
constexpr std::int64_t kParallelBlocks = 20000;

double raisedDamping(double lambda) {
    return lambda == 0.0 ? kFirstDamping : lmRaiseDamping(lambda);
}

// The damping after a trust-region trial, moved by its gain ratio as Nielsen proposes (H. B.
// Nielsen, "Damping parameter in Marquardt's method", IMM-REP-1999-05): an accepted trial
// multiplies it by max(1/3, 1 − (2·gain − 1)³), at most a third off after a trial the model
// predicted well and up to twice as much after a poor one; a refused one by raise, which
// doubles with every refusal in a row. Within the bounds of lm_steps.h.
double dampingAfterTrial(double lambda, bool accepted, double gain, double& raise) {
    double next;
    if (accepted) {
        const double t = 2.0 * gain - 1.0;
        next = lambda * std::max(1.0 / 3.0, 1.0 - t * t * t);
        raise = 2.0;
    } else {
        next = lambda * raise;
        raise *= 2.0;
    }
    return std::min(std::max(next, kLmMinDamping), kLmMaxDamping);
}

}  // namespace

// A thread's accumulators of the reduced system for one slab of terms: S's values in its
// pattern, the reduced blocks' rhs and gradient shares and U's diagonal. Only the blocks of S a
// slab touched are merged into the shared system and cleared for the next slab.
struct BundleAdjuster::SlabAccumulator {
    SlabAccumulator(const SparseBlockMatrix& pattern, const std::vector<std::uint64_t>& reducedSizes,
                    std::uint64_t reducedCount)
        : pattern(pattern),
          values(pattern.values.size(), 0.0),
          touched(pattern.valueOffsets.size(), 0),
          sc(reducedCount) {
        rhs.setBlocks(reducedSizes);
        gA.setBlocks(reducedSizes);
        diagonal.setBlocks(reducedSizes);
    }

    // The view of block (a, b) of S; null (and not recorded) when the pattern lacks it.
    DenseMatrix block(std::uint64_t a, std::uint64_t b) {
        const auto first = pattern.columnIndices.begin() + pattern.rowPtr[a];
        const auto last = pattern.columnIndices.begin() + pattern.rowPtr[a + 1];
        const auto it = std::lower_bound(first, last, b);
        double* p = nullptr;
        if (it != last && *it == b) {
            const std::uint64_t k = static_cast<std::uint64_t>(it - pattern.columnIndices.begin());
            if (pattern.valueOffsets[k] < values.size()) {
                p = values.data() + pattern.valueOffsets[k];
                if (!touched[k]) {
                    touched[k] = 1;
                    touchedBlocks.push_back(k);
                }
            }
        }
        return DenseMatrix(pattern.rowSizes[a], pattern.colSizes[b], p);
    }

    // Adds the slab into the shared system and clears it.
    void mergeInto(SparseBlockMatrix& S, BlockVector& sharedRhs, BlockVector& gradient,
                   BlockVector& sharedDiagonal) {
        for (std::uint64_t k : touchedBlocks) {
            const std::uint64_t begin = pattern.valueOffsets[k];
            const std::uint64_t end =
                k + 1 < pattern.valueOffsets.size() ? pattern.valueOffsets[k + 1] : values.size();
            for (std::uint64_t i = begin; i < end && i < values.size(); ++i) {
                S.values[i] += values[i];
                values[i] = 0.0;
            }
            touched[k] = 0;
        }
        touchedBlocks.clear();
        mergeReducedGradient(gA, rhs, gradient, sharedRhs);
        for (std::uint64_t i = 0; i < diagonal.count; ++i)
            sharedDiagonal.storage[i] += diagonal.storage[i];
        rhs.setZero();
        gA.setZero();
        diagonal.setZero();
    }

    const SparseBlockMatrix& pattern;
    std::vector<double> values;
    std::vector<std::uint8_t> touched;  // per stored block
    std::vector<std::uint64_t> touchedBlocks;
    BlockVector rhs;
    BlockVector gA;
    BlockVector diagonal;
    EliminationScratch sc;
    std::vector<std::uint64_t> observations;
};

namespace {

// Adds J_u·J_vᵀ to block (a, b) of the slab, the diagonal terms times d on a diagonal block,
// whose undamped diagonal also goes to diag. A block outside the pattern (the problem's lists
// changed since the set-up) is left out.
template <class Acc>
void addToReduced(Acc& acc, std::uint64_t a, std::uint64_t b, const DenseMatrix& Ju, const DenseMatrix& Jv,
                  double d) {
    const DenseMatrix target = acc.block(a, b);
    if (target.data == nullptr)
        return;
    if (a != b) {
        matrix_add_ABt(Ju, Jv, target);
        return;
    }
    matrix_add_ABt(Ju, Jv, target, d);
    const DenseVector diag = acc.diagonal.segment(a);
    for (std::uint64_t i = 0; i < Ju.rows && i < diag.count && Ju.cols == Jv.cols; ++i) {
        double sum = 0.0;
        for (std::uint64_t k = 0; k < Ju.cols; ++k)
            sum += Ju(i, k) * Jv(i, k);
        diag[i] += sum;
    }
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
    diagonal.setBlocks(reducedSizes);
    gradient.setBlocks(blockSizes);
    step.setBlocks(blockSizes);
    pointDamped.assign(pointCount, 0.0);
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

bool BundleAdjuster::eliminatePoint(std::uint64_t p, double d, SlabAccumulator& acc) {
    const std::uint64_t R = reducedCount;
    const std::uint64_t own = R + p;
    const DenseVector gp = gradient.segment(own);
    EliminationScratch& sc = acc.sc;
    listPointTerms(p, acc.observations, sc);
    sc.beginBlock(sizeOf(own), blockSizes);
    const auto addReduced = [&](std::uint64_t a, std::uint64_t b, const DenseMatrix& Ju,
                                const DenseMatrix& Jv) {
        if (b >= a)
            addToReduced(acc, a, b, Ju, Jv, d);
    };
    const auto reducedGradient = [&](std::uint64_t a) { return acc.gA.segment(a); };
    for (std::size_t o = 0; o < acc.observations.size(); ++o) {
        const std::uint64_t id = acc.observations[o];
        sc.prepareTerm(o, problem->observationSize(p, id), blockSizes);
        problem->evaluateObservation(p, id, nullptr, sc.r.data, sc.J.data());
        accumulateTerm(sc, o, own, R, gp, addReduced, reducedGradient);
    }

    scaleDiagonal(sc.V, d);
    // A singular point is held fixed (V⁻¹ taken as 0): inverting nothing, it adds no Schur term.
    const bool invertible = matrix_invert(sc.V);
    if (invertible)
        foldSchurComplement(
            sc, gp, true, [&](std::uint64_t a, std::uint64_t b) { return acc.block(a, b); },
            [&](std::uint64_t a) { return acc.rhs.segment(a); });
    sc.endBlock();
    return invertible;
}

void BundleAdjuster::addConstraint(std::uint64_t id, double d, SlabAccumulator& acc) {
    EliminationScratch& sc = acc.sc;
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
                addToReduced(acc, a, b, sc.J.block(u), sc.J.block(v), d);
        }
        vector_add_Ab(sc.J.block(u), sc.r, acc.gA.segment(a));
    }
}

namespace {

// Finished slabs of the reduced system waiting for their merge, which must follow slab order. A
// thread that finishes a slab ahead of a slower one parks its accumulator here and starts its next
// slab with a spare one, instead of waiting for the slow thread at an ordered section (on a busy
// machine that thread may be descheduled for a whole time slice). Up to `limit` accumulators
// exist (two more than threads: each is as large as the reduced system); the thread holding the
// first unmerged slab always gets one, so the merges always go on.
template <class Accumulator>
class SlabMergeQueue {
public:
    SlabMergeQueue(std::int64_t slabs, std::size_t limit)
        : parked_(static_cast<std::size_t>(slabs)),
          done_(static_cast<std::size_t>(slabs), 0),
          limit_(limit) {}

    // An accumulator for slab k: a spare one, a new one while fewer than the limit exist (or when k
    // is the next to merge), else the first one a merge frees.
    template <class Make>
    std::unique_ptr<Accumulator> take(std::int64_t k, Make make) {
        std::unique_lock<std::mutex> lock(mutex_);
        freed_.wait(lock, [&] { return !spare_.empty() || made_ < limit_ || k == next_; });
        if (!spare_.empty()) {
            std::unique_ptr<Accumulator> a = std::move(spare_.back());
            spare_.pop_back();
            return a;
        }
        ++made_;
        lock.unlock();
        return make();
    }

    // Parks slab k's accumulator, then merges every parked slab that is next in order. A slab
    // that failed parks none (its error goes to the caller): the later ones still merge, so no
    // thread waits for it.
    template <class Merge>
    void finish(std::int64_t k, std::unique_ptr<Accumulator> a, Merge merge) {
        std::lock_guard<std::mutex> lock(mutex_);
        parked_[static_cast<std::size_t>(k)] = std::move(a);
        done_[static_cast<std::size_t>(k)] = 1;
        bool merged = false;
        while (next_ < static_cast<std::int64_t>(parked_.size()) && done_[static_cast<std::size_t>(next_)]) {
            std::unique_ptr<Accumulator>& ready = parked_[static_cast<std::size_t>(next_)];
            if (ready) {
                merge(*ready);
                spare_.push_back(std::move(ready));
            }
            ++next_;
            merged = true;
        }
        if (merged)
            freed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<Accumulator>> parked_;
    std::vector<std::uint8_t> done_;
    std::vector<std::unique_ptr<Accumulator>> spare_;
    std::int64_t next_ = 0;
    std::size_t made_ = 0;
    std::size_t limit_;
};

}  // namespace

// The points, then the constraints, cut into slabs whose length depends on the problem alone;
// each slab is summed on one thread in term order and the slabs are merged in slab order.
void BundleAdjuster::buildReducedSystem(double d) {
    S.setZero();
    rhs.setZero();
    diagonal.setZero();
    gradient.setZero();
    const std::int64_t points = static_cast<std::int64_t>(pointCount);
    const std::int64_t items = points + static_cast<std::int64_t>(constraints.size());
    const std::int64_t slabLength = std::max(kChunk, (items + kMaxSlabs - 1) / kMaxSlabs);
    const std::int64_t slabs = (items + slabLength - 1) / slabLength;
    const bool parallel = slabs > 1 && items > kParallelTerms;
    const int threads = parallel ? omp_get_max_threads() : 1;
    SlabMergeQueue<SlabAccumulator> queue(slabs, static_cast<std::size_t>(threads) + 2);
    // The slabs go to the crew, one a piece and in slab order: the build ends with its last slab,
    // never waiting for a helper the machine has not run yet, and the threads work on neighbouring
    // slabs, which merge soon (pieces of consecutive slabs would park far ones until the
    // accumulators run out).
    std::vector<std::uint64_t> singular(static_cast<std::size_t>(slabs), 0);
    const auto merge = [&](SlabAccumulator& a) { a.mergeInto(S, rhs, gradient, diagonal); };
    parallel::LoopPieces pieces(threads, 0, slabs, 1);
    pieces.size = 1;
    pieces.count = slabs;
    parallel::runPieces(pieces, [&](std::int64_t k, int) {
        std::unique_ptr<SlabAccumulator> acc;
        try {
            acc = queue.take(
                k, [&] { return std::make_unique<SlabAccumulator>(S, reducedSizes, reducedCount); });
            const std::int64_t end = std::min(items, (k + 1) * slabLength);
            for (std::int64_t i = k * slabLength; i < end; ++i) {
                if (i < points) {
                    if (!eliminatePoint(static_cast<std::uint64_t>(i), d, *acc))
                        ++singular[static_cast<std::size_t>(k)];
                } else {
                    addConstraint(constraints[static_cast<std::size_t>(i - points)], d, *acc);
                }
            }
        } catch (...) {
            queue.finish(k, nullptr, merge);
            throw;
        }
        queue.finish(k, std::move(acc), merge);
    });
    singularPoints = 0;
    for (const std::uint64_t n : singular)
        singularPoints += n;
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
    // The undamped diagonal, before the solve damps and inverts V in place.
    double diag[4] = {0, 0, 0, 0};
    for (std::uint64_t i = 0; i < m && i < 4; ++i)
        diag[i] = sc.V(i, i);
    sc.solveBackSubstitution(d, segment);
    double damped = 0.0;
    for (std::uint64_t i = 0; i < m && i < 4; ++i)
        damped += diag[i] * segment[i] * segment[i];
    pointDamped[p] = damped;
}

// The points' share of the step, and with it the error at the whole step where the problem can
// cost it point by point: a parallel loop fewer per iteration, each of which waits on a busy
// machine for its slowest thread.
void BundleAdjuster::backSubstitutePoints(double d) {
    const std::int64_t points = static_cast<std::int64_t>(pointCount);
    const int threads = points > kParallelTerms ? omp_get_max_threads() : 1;
    stepErrorKnown = problem->beginTrial(step.data());
    trialErrors.resize(stepErrorKnown ? pointCount : 0);
    struct Scratch {
        EliminationScratch sc{0};
        std::vector<std::uint64_t> observations;
    };
    std::vector<Scratch> scratch(static_cast<std::size_t>(std::max(threads, 1)));
    parallel::parallelFor(
        threads, 0, points,
        [&](std::int64_t p, int thread) {
            Scratch& own = scratch[static_cast<std::size_t>(thread)];
            backSubstitutePoint(static_cast<std::uint64_t>(p), d, own.sc, own.observations);
            if (stepErrorKnown)
                trialErrors[static_cast<std::size_t>(p)] =
                    problem->trialPointError(static_cast<std::uint64_t>(p), step.data());
        },
        kChunk);
    if (stepErrorKnown)
        stepError = problem->trialError(trialErrors.data());
}

double BundleAdjuster::errorAtStep(double alpha) {
    return alpha == 1.0 && stepErrorKnown ? stepError : problem->totalError(step.data());
}

BundleAdjuster::StepStatistics BundleAdjuster::stepStatistics() {
    const std::array<double, 4> sums = orderedSums<4>(
        static_cast<std::int64_t>(blockCount), kParallelBlocks, [&](std::int64_t i, double* s) {
            const std::uint64_t b = static_cast<std::uint64_t>(i);
            const DenseVector x = step.segment(b);
            const DenseVector g = gradient.segment(b);
            s[0] += vector_dot(x, g);
            s[1] += vector_norm2(g);
            s[2] += vector_norm2(x);
            if (b >= reducedCount) {
                s[3] += pointDamped[b - reducedCount];
                return;
            }
            const DenseVector diag = diagonal.segment(b);
            for (std::uint64_t k = 0; k < x.count && k < diag.count; ++k)
                s[3] += diag[k] * x[k] * x[k];
        });
    StepStatistics st;
    st.dot = sums[0];
    st.grad = sums[1];
    st.stepNorm2 = sums[2];
    st.damped = sums[3];
    return st;
}

void BundleAdjuster::halveStep() {
    const std::int64_t blocks = static_cast<std::int64_t>(blockCount);
    const int threads = blocks > kParallelBlocks ? omp_get_max_threads() : 1;
    parallel::parallelFor(
        threads, 0, blocks,
        [&](std::int64_t b, int) {
            const DenseVector s = step.segment(static_cast<std::uint64_t>(b));
            vector_scale(s, 0.5, s);
        },
        kChunk);
}

// Backtracking along the step. Accepts, and applies, only a trial that lowers the error and
// passes the Armijo test; a zero step cannot change anything and is not tried at all.
bool BundleAdjuster::lineSearch(double f0, double dot, double stepNorm2, double& f, double& alpha) {
    alpha = 1.0;
    f = f0;
    if (stepNorm2 == 0.0)
        return false;
    for (;;) {
        f = errorAtStep(alpha);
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
        const double raised = raisedDamping(lambda);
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
    const StepStatistics st = stepStatistics();
    // A step that moves nothing cannot lower the error, and a shorter one would not either.
    if (st.stepNorm2 == 0.0 || problem->stepChangesNothing(step.data(), step.count)) {
        report.skip(f0, f0);
        return false;
    }
    // A step cut short at a bound does not go where the linear model says, and a line search
    // along it can carry values up to the bound, where they stay: from here on damped steps.
    if (!trustRegion && problem->stepHitsBound(step.data())) {
        trustRegion = true;
        lambda = std::max(raisedDamping(lambda), kFirstDamping);
        report.refused(f0, f0, lambda);
        report.times(t0, times);
        return true;
    }
    return trustRegion ? tryTrustRegionStep(report, st, t0, times, f0, lambda)
                       : searchLine(report, st, t0, times, f0, lambda);
}

bool BundleAdjuster::searchLine(const AdjustmentReport& report, const StepStatistics& st,
                                Clock::time_point t0, AdjustmentReport::PhaseTimes& times, double& f0,
                                double& lambda) {
    const Clock::time_point phase = Clock::now();
    double f = f0, alpha = 1.0;
    const bool accepted = lineSearch(f0, st.dot, st.stepNorm2, f, alpha);
    double da = 0.0, db = 0.0;
    stepSizes(da, db);
    times.line = secondsSince(phase);
    if (!accepted && 0.5 * st.dot <= kNegligibleSaving * f0) {
        report.skip(f, f0);
        return false;
    }
    if (!accepted) {
        // No trial along the step lowers the error enough although the model promises to:
        // from here on a damped step is tried whole and the damping follows its gain.
        trustRegion = true;
        lambda = std::max(raisedDamping(lambda), kFirstDamping);
        report.refused(f, f0, lambda);
        report.times(t0, times);
        return true;
    }
    report.update(f, f0, da, db, alpha, st.dot, st.grad);
    f0 = f;
    if (lambda > 0.0)
        lambda = lmLowerDamping(lambda);
    const bool converged = da < tolerance && db < tolerance;
    report.times(t0, times);
    return !converged;
}

// One trial of the whole damped step. Its gain ratio compares the error it saves with the
// saving the linear model predicts, ½·stepᵀ(g + λ·diag(JᵀJ)·step) for the step solving
// (JᵀJ + λ·diag(JᵀJ))·step = g.
bool BundleAdjuster::tryTrustRegionStep(const AdjustmentReport& report, const StepStatistics& st,
                                        Clock::time_point t0, AdjustmentReport::PhaseTimes& times, double& f0,
                                        double& lambda) {
    const Clock::time_point phase = Clock::now();
    // A step past a bound is halved until it stays within; the model of the step α·h saves
    // α·hᵀg − ½α²·hᵀJᵀJh, with hᵀJᵀJh = hᵀg − λ·hᵀ·diag(JᵀJ)·h.
    double alpha = 1.0;
    while (problem->stepHitsBound(step.data()) && alpha > kSmallestAlpha) {
        halveStep();
        alpha *= 0.5;
    }
    const double f = errorAtStep(alpha);
    const double predicted = alpha * st.dot - 0.5 * alpha * alpha * (st.dot - lambda * st.damped);
    const double saved = f0 - f;
    const double gain = predicted > 0.0 ? saved / predicted : (saved > 0.0 ? 1.0 : 0.0);
    if (!(saved > 0.0 && gain > kLeastGain)) {
        times.line = secondsSince(phase);
        // A refusal at the ceiling would be repeated by every later iteration, and one that
        // promised next to nothing would be followed by ones that promise less.
        const bool more = lambda < kLmMaxDamping && predicted > kNegligibleSaving * f0;
        lambda = dampingAfterTrial(lambda, false, gain, raise);
        report.refused(f, f0, lambda);
        report.times(t0, times);
        return more;
    }
    problem->applyStep(step.data());
    double da = 0.0, db = 0.0;
    stepSizes(da, db);
    times.line = secondsSince(phase);
    report.update(f, f0, da, db, alpha, st.dot, st.grad);
    f0 = f;
    lambda = dampingAfterTrial(lambda, true, gain, raise);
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
    const AdjustmentReport report(verbosity, termCount);
    // Without a term nothing constrains the parameters, and the error per term would be 0 / 0.
    if (termCount == 0) {
        report.noTerms("adjusting: ");
        return false;
    }
    double f0 = problem->totalError(nullptr);
    const double errInit = f0;
    report.start(f0, "adjusting: ");

    double lambda = 0.0;
    bool solvedAny = false;
    trustRegion = false;
    raise = 2.0;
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
