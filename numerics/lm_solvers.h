#pragma once

// The two small Levenberg-Marquardt solvers that live inside the least-squares problem classes
// of camera alignment. A problem class derives from DenseLMSolver<Self> (a handful of
// parameters) or SparseLMSolver<Self> (a few global parameters and many independent blocks of
// three, eliminated by the Schur complement so the work grows linearly with the blocks) and
// supplies, as members the solver calls directly:
//
//   double cost(const double* p) const                       dense
//   void linearize(const double* p)
//   double cost(const double* globals, const double* blocks) const   sparse
//   void linearize(const double* globals, const double* blocks)
//
// cost returns the sum of the squared weighted residuals (no factor of one half). linearize
// zeroes the normal-equation arrays, then accumulates JᵀJ into A (dense) or into U, V and W
// (sparse), and -Jᵀr into g (and h), r being the weighted residuals and J their Jacobian. A
// and U need only be filled on and above the diagonal; each V block must be filled whole.
//
// Each attempt damps the diagonal of the stored normal equations multiplicatively by
// (1 + λ), solves, and costs the trial; the error must fall strictly. λ starts at 0.001 and
// moves tenfold: up after a singular or refused attempt, down after an accepted one, within
// [1e-32, 1e32]. A refused attempt reuses the last linearisation. The iteration limit counts
// attempts, whatever their outcome. A run ends at that limit; after an accepted attempt whose
// relative parameter change is below the change threshold; at an attempt whose trial equals
// the parameters bit for bit (counted, reported as refused without costing it, since no
// further attempt could change anything); or at a singular or refused attempt at the largest
// damping, which the next attempt would only repeat.
//
// solve() starts from the stored parameters, leaves the last accepted ones there and returns
// true. Report lines on standard output by verbosity: 0 none; 1 "LM sparse: ", one character
// per attempt ("x" accepted, "-" refused, "!" singular) and the errors before and after, on
// one line; 2 one line per event. Both solvers print "LM sparse: ".

#include <cmath>
#include <cstddef>
#include <vector>

#include "numerics/lm_steps.h"

// What one attempt came to.
struct LMAttempt {
    enum Kind { kSingular, kUnchanged, kTrial };
    Kind kind = kSingular;
    double error = 0.0;   // of the trial
    double change = 0.0;  // relative change of the trial against the parameters

    static LMAttempt singular() { return {kSingular, 0.0, 0.0}; }
    static LMAttempt unchanged() { return {kUnchanged, 0.0, 0.0}; }
    static LMAttempt trial(double error, double change) { return {kTrial, error, change}; }
};

// Counting, damping and reporting shared by the two solvers.
class LMRun {
public:
    LMRun(int verbosity, int iterationLimit, double changeThreshold);

    double damping() const { return lambda; }
    double error() const { return e; }
    bool finished() const { return done; }

    void start(double startError);
    // Runs attempts until the run ends: linearize() first and after every accepted attempt;
    // attempt(λ) makes one damped step and costs its trial, giving an LMAttempt; accept() takes
    // the trial as the parameters.
    template <class Linearize, class Attempt, class Accept>
    void iterate(Linearize linearize, Attempt attempt, Accept accept) {
        bool linearized = false;
        while (!done) {
            if (!linearized)
                linearize();
            linearized = true;
            const LMAttempt a = attempt(lambda);
            if (a.kind == LMAttempt::kSingular) {
                singular();
            } else if (a.kind == LMAttempt::kUnchanged) {
                unchanged();
            } else if (offer(a.error, a.change)) {
                accept();
                linearized = false;
            }
        }
    }
    // Prints the end lines.
    void end() const;

private:
    // An attempt whose damped system could not be solved.
    void singular();
    // An attempt whose trial equals the parameters: the run ends.
    void unchanged();
    // An attempt costed at trialError; true when it is accepted.
    bool offer(double trialError, double change);
    void refused();

    int verbosity;
    int limit;
    double threshold;
    double lambda = 0.001;
    int attempts = 0;
    double e0 = 0.0;
    double e = 0.0;
    bool done = false;
};

// Adds Σ (trial - current)² and Σ current² over count values, for the relative change
// sqrt(Σ (trial - current)² / Σ current²) of an accepted trial.
void accumulateChange(const double* trial, const double* current, std::size_t count, double& difference,
                      double& norm);

// Solves (M damped by 1 + λ on its diagonal, upper triangle mirrored) x = rhs with a Cholesky
// factorisation of copies; M and rhs are left as they were. False when the damped matrix is
// not positive definite. n x n row-major; n = 0 has the empty solution.
bool solveDampedSystem(const std::vector<double>& M, const std::vector<double>& rhs, double lambda,
                       std::size_t n, std::vector<double>& x);

// Dense problem: parameters p, normal matrix A (n x n) and right-hand side g.
template <class Problem>
class DenseLMSolver {
public:
    int verbosity = 0;
    std::size_t parameterCount = 0;
    int iterationLimit = 10;
    double changeThreshold = 0.0;

    std::vector<double> p;
    std::vector<double> A;
    std::vector<double> g;

    // Sets the counts, limits and verbosity and sizes the arrays (p to zeros).
    void init(std::size_t n, int limit, double threshold, int verbose) {
        verbosity = verbose;
        parameterCount = n;
        iterationLimit = limit;
        changeThreshold = threshold;
        p.assign(n, 0.0);
        A.assign(n * n, 0.0);
        g.assign(n, 0.0);
    }

    bool solve() {
        Problem& self = static_cast<Problem&>(*this);
        const std::size_t n = parameterCount;
        std::vector<double> step, trial(n);
        LMRun run(verbosity, iterationLimit, changeThreshold);
        run.start(self.cost(p.data()));
        run.iterate([&] { self.linearize(p.data()); },
                    [&](double lambda) {
                        if (!solveDampedSystem(A, g, lambda, n, step))
                            return LMAttempt::singular();
                        for (std::size_t i = 0; i < n; ++i)
                            trial[i] = p[i] + step[i];
                        if (lmTrialChangesNothing(trial.data(), p.data(), n))
                            return LMAttempt::unchanged();
                        double difference = 0.0, norm = 0.0;
                        accumulateChange(trial.data(), p.data(), n, difference, norm);
                        return LMAttempt::trial(self.cost(trial.data()), std::sqrt(difference / norm));
                    },
                    [&] { p = trial; });
        run.end();
        return true;
    }
};

// Sparse problem: n global parameters and m blocks of b = 3 parameters. U is n x n; V holds m
// blocks of b x b; W holds m blocks of n x b (block k row-major at k·n·b); g has n entries and
// h m·b.
template <class Problem>
class SparseLMSolver {
public:
    static constexpr std::size_t kBlockSize = 3;

    int verbosity = 0;
    std::size_t globalCount = 0;
    std::size_t blockSize = kBlockSize;
    std::size_t blockCount = 0;
    int iterationLimit = 10;
    double changeThreshold = 0.0;

    std::vector<double> globals;
    std::vector<double> blocks;
    std::vector<double> U;
    std::vector<double> V;
    std::vector<double> W;
    std::vector<double> g;
    std::vector<double> h;

    // Sets the counts, limits and verbosity and sizes the arrays (parameters to zeros).
    void init(std::size_t n, std::size_t m, int limit, double threshold, int verbose) {
        verbosity = verbose;
        globalCount = n;
        blockSize = kBlockSize;
        blockCount = m;
        iterationLimit = limit;
        changeThreshold = threshold;
        globals.assign(n, 0.0);
        blocks.assign(m * kBlockSize, 0.0);
        U.assign(n * n, 0.0);
        V.assign(m * kBlockSize * kBlockSize, 0.0);
        W.assign(m * n * kBlockSize, 0.0);
        g.assign(n, 0.0);
        h.assign(m * kBlockSize, 0.0);
    }

    bool solve();
};

// The attempt of the sparse solver: the Schur complement of the damped blocks, its Cholesky
// solve and the back-substitution. False when a damped block or the reduced system is
// singular. Scratch arrays are sized by the call.
struct SparseLMArrays {
    std::size_t n;
    std::size_t m;
    const std::vector<double>& U;
    const std::vector<double>& V;
    const std::vector<double>& W;
    const std::vector<double>& g;
    const std::vector<double>& h;
};
bool sparseDampedStep(const SparseLMArrays& arrays, double lambda, std::vector<double>& H,
                      std::vector<double>& S, std::vector<double>& dg, std::vector<double>& db);

template <class Problem>
bool SparseLMSolver<Problem>::solve() {
    Problem& self = static_cast<Problem&>(*this);
    const std::size_t n = globalCount;
    const std::size_t nb = blockCount * kBlockSize;
    std::vector<double> H, S, dg, db;
    std::vector<double> trialGlobals(n), trialBlocks(nb);
    const SparseLMArrays arrays{n, blockCount, U, V, W, g, h};
    LMRun run(verbosity, iterationLimit, changeThreshold);
    run.start(self.cost(globals.data(), blocks.data()));
    run.iterate([&] { self.linearize(globals.data(), blocks.data()); },
                [&](double lambda) {
                    if (!sparseDampedStep(arrays, lambda, H, S, dg, db))
                        return LMAttempt::singular();
                    for (std::size_t i = 0; i < n; ++i)
                        trialGlobals[i] = globals[i] + dg[i];
                    for (std::size_t i = 0; i < nb; ++i)
                        trialBlocks[i] = blocks[i] + db[i];
                    if (lmTrialChangesNothing(trialGlobals.data(), globals.data(), n) &&
                        lmTrialChangesNothing(trialBlocks.data(), blocks.data(), nb))
                        return LMAttempt::unchanged();
                    double difference = 0.0, norm = 0.0;
                    accumulateChange(trialGlobals.data(), globals.data(), n, difference, norm);
                    accumulateChange(trialBlocks.data(), blocks.data(), nb, difference, norm);
                    return LMAttempt::trial(self.cost(trialGlobals.data(), trialBlocks.data()),
                                            std::sqrt(difference / norm));
                },
                [&] {
                    globals = trialGlobals;
                    blocks = trialBlocks;
                });
    run.end();
    return true;
}
