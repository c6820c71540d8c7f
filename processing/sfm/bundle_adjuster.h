#pragma once

// Levenberg-Marquardt minimisation of an SFM::Problem: every iteration eliminates the point
// blocks one by one (Schur complement), solves the reduced system of the reduced blocks by
// sparse Cholesky, recovers the point steps by back-substitution and searches along the step
// by halving it: a trial is accepted, and applied, only when it lowers the error and passes the
// Armijo test with factor 0.001; after 34 refused trials the iteration is a skip.
//
// One object serves one run: construct it around the problem, set the three settings, call
// bundle_adjust, read the adjusted values from the problem. The structure of the reduced
// system is taken from the problem's block and term lists at the start of the run; they must
// not change during it. The result has the same bits at any thread count: the reduced system and
// every sum are formed in an order fixed by the problem (schur_elimination.h, ordered_reduction.h).
//
// Damping λ starts at 0 (plain Gauss-Newton). A reduced system that is not positive definite
// raises it to 0.001, then tenfold each time, never above 1e32; an accepted step lowers it
// tenfold, never below 1e-32 once it has been raised. The run ends after maxIterations, after
// an accepted step whose RMS reduced and point steps are both below tolerance, at the first
// iteration that cannot lower the error (a skip), or when the reduced system stays singular
// with λ at its ceiling, since no later iteration could then change anything.
//
// Output on standard output by verbosity: 0 nothing; 1 "adjusting: " and one character per
// iteration ("x" update, "-" skip, "!" singular) on one line; 2 one line per iteration between
// "LM start, error " and "LM end, error " / "bundle_adjust: "; 3 also a "time: " line per
// update, split into building S, solving for the reduced step (dpa), back-substituting the
// point steps (dpb) and the line search, measured with std::chrono::steady_clock.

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
    // problem has no blocks; false, after the end lines, when iterations ran and none of them
    // had a solvable reduced system (the problem is then unchanged); true otherwise. Every
    // accepted step has been applied to the problem through applyStep.
    bool bundle_adjust(Progress* progress);

    // Point blocks whose damped normal matrix was singular (or larger than 4 x 4) in the last
    // reduced system; such a point is held fixed for that iteration: it adds its observations'
    // reduced-block terms to S and rhs as if it were a constant, and its step is 0.
    std::uint64_t singularPointCount() const { return singularPoints; }

private:
    using Clock = AdjustmentReport::Clock;

    void setUp();
    void markPointCouplings(std::vector<std::uint8_t>& mask);
    void listPointTerms(std::uint64_t p, std::vector<std::uint64_t>& observations, EliminationScratch& sc);
    void buildReducedSystem(double d);
    bool eliminatePoint(std::uint64_t p, double d, SparseBlockMatrix& Sp, BlockVector& rhsp, BlockVector& gA,
                        EliminationScratch& sc, std::vector<std::uint64_t>& observations);
    void addConstraint(std::uint64_t id, double d, SparseBlockMatrix& Sp, BlockVector& gA,
                       EliminationScratch& sc);
    bool solveReduced();
    void backSubstitutePoints(double d);
    void backSubstitutePoint(std::uint64_t p, double d, EliminationScratch& sc,
                             std::vector<std::uint64_t>& observations);
    void stepStatistics(double& dot, double& grad, double& stepNorm2);
    void halveStep();
    bool lineSearch(double f0, double dot, double stepNorm2, double& f, double& alpha);
    void stepSizes(double& da, double& db);
    // One iteration; false when the run ends with it.
    bool iterate(const AdjustmentReport& report, double& f0, double& lambda, bool& solvedAny);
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
};

}  // namespace SFM
