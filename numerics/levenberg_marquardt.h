#pragma once

// Levenberg-Marquardt for small dense non-linear least-squares problems: a few
// dozen parameters at most, any number of residuals. With a model f and targets
// t the residual is r = t - f(x) (r = -f(x) without targets) and the optimiser
// minimises E = sum of r_i^2. It keeps no state between calls.

#include <cstdint>

struct LmProblem;

// Writes the residualCount model values f(x). Nonzero aborts the optimisation
// and becomes its result.
using LmResidualFunction = int (*)(const LmProblem* problem, const double* parameters, double* out);

// Writes the derivatives of f (not of r) in the layout residualMajorJacobian
// selects. Nonzero aborts like LmResidualFunction.
using LmJacobianFunction = int (*)(const LmProblem* problem, const double* parameters, double* jacobian);

// Forms the trial parameters from the current ones and the step.
using LmUpdateFunction = void (*)(const LmProblem* problem, double* trial, const double* current,
                                  const double* step);

// Filled by the caller, zeroed first.
struct LmProblem {
    std::uint64_t parameterCount;  // m
    std::uint64_t residualCount;   // n
    // 0: m rows of n values (element j*n + i = dfi/dxj), the layout of the
    // forward differences too; nonzero: n rows of m values (element i*m + j).
    std::int32_t residualMajorJacobian;
    double* parameters;                   // m values: the start on entry, the result on return
    const double* target;                 // n values, or null for targets of 0
    LmResidualFunction residualFunction;  // required
    LmJacobianFunction jacobianFunction;  // null: forward differences
    LmUpdateFunction updateFunction;      // null: x + step element by element
    void* userData;
    std::int32_t verbosity;      // <= 0 silent, 1 one progress line, >= 2 one line per trial
    double tolerance;            // stop threshold on the relative parameter change
    std::int32_t maxIterations;  // limit on the number of trial steps; at least one always runs
};

// Minimises the error. The damping λ starts at 0.001, is divided by 10 after an
// accepted step and multiplied by 10 after a rejected one, within [1e-32, 1e32].
// The run ends after maxIterations trial steps, after an accepted step whose
// relative change sqrt(Σ(x' − x)² / Σx²) is at most the tolerance (or not a
// number), or as soon as further trials cannot change the parameters: a trial
// equal to the current parameters bit for bit (counted and reported as a
// rejection, without evaluating the residuals again; see lm_steps.h) or a
// rejection at the largest damping. The residual function must be
// deterministic.
//
// Returns 0 when it ended so, 1 when the working storage cannot be allocated
// (nothing changed, nothing printed), otherwise the nonzero value a callback
// returned. On every return parameters holds the last accepted vector (the
// start when none was accepted).
int levenbergMarquardt(LmProblem* problem);

// Bytes of working storage one call allocates for the problem's sizes
// (saturates at UINT64_MAX when they cannot be addressed).
std::uint64_t lmWorkspaceSize(const LmProblem& problem);

// The process-wide verbosity that estimators copy into the optimiser records; 0
// until set.
int optimizerVerbosity();
void setOptimizerVerbosity(int verbosity);
