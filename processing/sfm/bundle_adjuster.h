#pragma once

// Levenberg-Marquardt minimisation of an SFM::Problem: every iteration eliminates the point
// blocks one by one (Schur complement), solves the reduced system of the reduced blocks by
// sparse Cholesky and recovers the point steps by back-substitution.
//
// One object serves one run: construct it around the problem, set the three settings, call
// bundle_adjust, read the adjusted values from the problem. The structure of the reduced
// system is taken from the problem's block and term lists at the start of the run; they must
// not change during it.
//
// The run starts with damped Gauss-Newton steps and a line search: the step is halved until a
// trial lowers the error and passes the Armijo test with factor 0.001, and is then applied.
// Damping λ starts at 0 (plain Gauss-Newton); a reduced system that is not positive definite
// raises it to 0.001, then tenfold, and an accepted step lowers it tenfold, within the bounds
// of numerics/lm_steps.h. When a line search finds no acceptable trial in 34 halvings although
// the model promises to save more than 1e-10 of the error, or when a step would carry a value
// past a bound of its parameterisation (Problem::stepHitsBound), the run goes on as a trust
// region instead: from then on every iteration makes one trial of the damped step (λ at least
// 0.001; halved first while it passes a bound), applies it when its gain ratio, the error it
// saves over the error the linear model predicts it saves, is above 0.001, and moves λ by the
// gain ratio: an accepted trial multiplies it by max(1/3, 1 − (2·gain − 1)³), a refused one by
// 2, 4, 8 … with every refusal in a row (Nielsen's rule). (A run that stopped at the first
// failed line search could stop far above the error a damped step goes on to reach, and one
// whose line searches carry far points to their bound stalls there.)
//
// The run ends after maxIterations; after an accepted step whose RMS reduced and point steps
// are both below tolerance; at a step that would change no value of the problem, or a failed
// line search whose model promised next to nothing (a skip); when a trust-region trial is
// refused with λ at its ceiling or with a promised saving below 1e-10 of the error; or when
// the reduced system is singular with λ at its ceiling, since no later iteration could then
// change anything.
//
// Every sum of the run is formed in an order that does not depend on the number of threads,
// so that a run gives the same bits at any thread count: the reduced system is accumulated
// over fixed slabs of points and constraints merged in slab order, and the error and step
// statistics over fixed slabs of items (ordered_reduction.h).
//
// Output on standard output by verbosity: 0 nothing; 1 "adjusting: " and one character per
// iteration ("x" update, "-" skip or refused trial, "!" singular) on one line; 2 one line per
// iteration between "LM start, error " and "LM end, error " / "bundle_adjust: "; 3 also a
// "time: " line per iteration that made a step, split into building S, solving for the reduced
// step (dpa), back-substituting the point steps (dpb) and the line search or trial, measured
// with std::chrono::steady_clock.

#include <cstdint>
#include <vector>

#include "processing/sfm/adjustment_report.h"
#include "processing/sfm/dense_blocks.h"
#include "processing/sfm/problem.h"
#include "processing/sfm/progress.h"
#include "processing/sfm/schur_elimination.h"

namespace SFM {

class BundleAdjuster {
public:
    explicit BundleAdjuster(Problem& problem) : problem(&problem) {}

    int verbosity = 1;
    int maxIterations = 10;
    double tolerance = 0.0;

    // Runs the optimisation; progress (may be null) receives i·100/maxIterations at the start
    // of iteration i and 100 at the end. False, with no output and no progress call, when the
    // problem has no blocks; false, with the "no observations" line and no progress call, when it
    // has blocks but no terms; false, after the end lines, when iterations ran and none of them
    // had a solvable reduced system (the problem is then unchanged); true otherwise. Every
    // accepted step has been applied to the problem through applyStep.
    bool bundle_adjust(Progress* progress);

    // Point blocks whose damped normal matrix was singular (or larger than 4 x 4) in the last
    // reduced system; such a point is held fixed for that iteration: it adds its observations'
    // reduced-block terms to S and rhs as if it were a constant, and its step is 0.
    std::uint64_t singularPointCount() const { return singularPoints; }

private:
    using Clock = AdjustmentReport::Clock;
    struct SlabAccumulator;
    // What the step of an iteration comes to.
    struct StepStatistics {
        double dot = 0.0;        // stepᵀ·gradient
        double grad = 0.0;       // |gradient|²
        double stepNorm2 = 0.0;  // |step|²
        double damped = 0.0;     // Σ diag(JᵀJ)ᵢ·stepᵢ², which λ times is the damping's share
    };

    void setUp();
    void markPointCouplings(std::vector<std::uint8_t>& mask);
    void listPointTerms(std::uint64_t p, std::vector<std::uint64_t>& observations, EliminationScratch& sc);
    void buildReducedSystem(double d);
    bool eliminatePoint(std::uint64_t p, double d, SlabAccumulator& acc);
    void addConstraint(std::uint64_t id, double d, SlabAccumulator& acc);
    bool solveReduced();
    void backSubstitutePoints(double d);
    // totalError at the step, the one found with it while the step is whole.
    double errorAtStep(double alpha);
    void backSubstitutePoint(std::uint64_t p, double d, EliminationScratch& sc,
                             std::vector<std::uint64_t>& observations);
    StepStatistics stepStatistics();
    void halveStep();
    bool lineSearch(double f0, double dot, double stepNorm2, double& f, double& alpha);
    void stepSizes(double& da, double& db);
    // One iteration; false when the run ends with it.
    bool iterate(const AdjustmentReport& report, double& f0, double& lambda, bool& solvedAny);
    // The line search of a damped Gauss-Newton step, or the one trial of a trust-region step.
    bool searchLine(const AdjustmentReport& report, const StepStatistics& st, Clock::time_point t0,
                    AdjustmentReport::PhaseTimes& times, double& f0, double& lambda);
    bool tryTrustRegionStep(const AdjustmentReport& report, const StepStatistics& st, Clock::time_point t0,
                            AdjustmentReport::PhaseTimes& times, double& f0, double& lambda);
    std::uint64_t sizeOf(std::uint64_t block) const { return block < blockCount ? blockSizes[block] : 0; }

    Problem* problem;  // not owned
    std::uint64_t blockCount = 0;
    std::uint64_t reducedCount = 0;
    std::uint64_t pointCount = 0;
    std::vector<std::uint64_t> blockSizes;
    std::vector<std::uint64_t> reducedSizes;
    BlockVector rhs;
    SparseBlockMatrix S;
    BlockVector gradient;
    BlockVector step;
    std::vector<std::uint64_t> constraints;
    std::uint64_t termCount = 0;
    std::uint64_t reducedParameters = 0;  // nR
    std::uint64_t pointParameters = 0;    // nP
    std::uint64_t singularPoints = 0;
    // The undamped diagonal of the reduced blocks' normal matrix U, and each point's share of
    // StepStatistics::damped, for the gain ratio of a trust-region step.
    BlockVector diagonal;
    std::vector<double> pointDamped;
    // The error at the whole step, found with it point by point when the problem can
    // (Problem::beginTrial): the first trial then costs no pass of its own.
    std::vector<double> trialErrors;
    bool stepErrorKnown = false;
    double stepError = 0.0;
    bool trustRegion = false;  // a line search has failed in this run
    double raise = 2.0;        // the factor of the trust region's next refusal
};

}  // namespace SFM
