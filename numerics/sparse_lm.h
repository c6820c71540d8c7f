#pragma once

// Levenberg-Marquardt for bundle-structured least squares: one block of global
// parameters (cameras) that every measurement depends on, and one small block
// per point that only that point's measurements depend on. The point blocks are
// eliminated (Schur complement), the reduced global system is solved by
// Cholesky factorisation and every point is back-substituted, so the work per
// trial is linear in the number of points.

#include <cstdint>

struct SparseLMProblem;

// Writes the n·k predictions, point after point (k per point); nonzero aborts
// the optimisation and becomes its result.
using SparseLMPredictFunction = int (*)(const SparseLMProblem* problem, const double* globalParams,
                                        const double* pointStates, double* out);

// Writes n point-major blocks of (m + p)·k doubles: for each global parameter,
// then for each point parameter, the k derivatives of that point's
// predictions. Nonzero aborts like SparseLMPredictFunction.
using SparseLMJacobianFunction = int (*)(const SparseLMProblem* problem, const double* globalParams,
                                         const double* pointStates, double* out);

// Forms the m new global values and n·s new state values from the current ones
// and the steps (m global, p per point). The result is ignored.
using SparseLMUpdateFunction = int (*)(const SparseLMProblem* problem, double* newGlobal, double* newStates,
                                       const double* globalParams, const double* pointStates,
                                       const double* globalStep, const double* pointSteps);

// Filled by the caller, zeroed first. Residuals are measurement minus
// prediction; the error is their sum of squares.
struct SparseLMProblem {
    uint64_t globalCount;               // m
    uint64_t pointParamCount;           // p, free parameters per point
    uint64_t pointStateSize;            // s, stored values per point (s = p unless update maps p onto s)
    uint64_t measurementCount;          // k, measurements per point
    uint64_t pointCount;                // n
    double* globalParams;               // m values, start in, result out
    double* pointStates;                // n·s values, point i at i·s, in and out
    const double* measurements;         // n·k values in prediction order
    double* globalCovariance;           // optional m·m output, row-major
    void* reservedOutput1;              // requests the covariance only; never written
    void* reservedOutput2;              // likewise
    SparseLMPredictFunction predict;    // required
    SparseLMJacobianFunction jacobian;  // null: forward differences (needs s >= p)
    SparseLMUpdateFunction update;      // null: plain addition of the steps (needs s >= p)
    void* userData;
    void* scratchMemory;    // optional, sparseLMWorkspaceSize bytes, 8-byte aligned
    int32_t verbosity;      // <= 0 silent, 1 one progress line, >= 2 one line per trial
    double minChange;       // stop threshold on the relative parameter change
    int32_t maxIterations;  // limit on trials of any kind; at least one always runs
};

// Results of levenbergMarquardtSparse. Any other value is the nonzero code a
// callback returned.
enum : int {
    kSparseLMOk = 0,
    kSparseLMAllocationFailed = 1,      // nothing was changed
    kSparseLMPointBlockSingular = 2,    // the last trial met a point block that cannot be inverted
    kSparseLMReducedSystemSingular = 3  // no trial had a solvable reduced system; nothing was changed
};

// Bytes of scratch memory one call needs for the problem's sizes (saturates at
// UINT64_MAX when the sizes cannot be addressed).
uint64_t sparseLMWorkspaceSize(const SparseLMProblem& problem);

// Minimises the error over the global parameters and all point states. After
// every accepted step the result is written back to globalParams and
// pointStates, so they always hold the best values found.
//
// The damping mu scales the diagonals by (1 + mu); it starts at 0.001, is
// divided by 10 after an accepted trial and multiplied by 10 after a rejected
// or singular one, within [1e-32, 1e32]. The run ends after maxIterations
// trials, after an accepted trial whose relative change over both blocks is at
// most minChange (or not a number), or as soon as further trials cannot change
// the parameters: a trial equal to the current values bit for bit (counted and
// reported as a rejection without predicting again; see lm_steps.h) or a
// rejected or singular trial at the largest damping. predict must be
// deterministic.
int levenbergMarquardtSparse(SparseLMProblem* problem);

// Sum of the squared values in index order; 0 for a count below 1.
double sumOfSquares(const double* values, int32_t count);
