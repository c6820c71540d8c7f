#pragma once

// The record through which the two- and three-view refinements describe their
// bundle-structured least-squares problems: a block of shared (camera)
// parameters and one small block per point. It is the same problem the sparse
// optimiser of sparse_lm.h solves, under the names these callers use.

#include <cstdint>

#include "numerics/sparse_lm.h"

struct SparseProblem;

// Writes the l predicted values of every point, point after point; nonzero
// aborts the optimisation and is returned by it.
using SparseResidualFunction = int (*)(const SparseProblem* problem, const double* sharedParams,
                                       const double* pointParams, double* predictions);

// Writes, for every point, (c + p)·l doubles: for each shared parameter, then
// for each of the point's parameters, the l derivatives of its predictions.
using SparseJacobianFunction = int (*)(const SparseProblem* problem, const double* sharedParams,
                                       const double* pointParams, double* jacobian);

// Forms new shared and point values from the current ones and the steps (c
// shared, p per point); the result is ignored.
using SparseStepFunction = int (*)(const SparseProblem* problem, double* newShared, double* newPoints,
                                   const double* sharedParams, const double* pointParams,
                                   const double* sharedStep, const double* pointSteps);

// Callers zero the whole record before filling it.
struct SparseProblem {
    uint64_t sharedCount;        // c
    uint64_t pointParamCount;    // p
    uint64_t pointStride;        // q, doubles per point in pointParams
    uint64_t residualsPerPoint;  // l
    uint64_t pointCount;         // N
    double* sharedParams;        // c values, start in, result out
    double* pointParams;         // N·q values, start in, result out
    const double* measurements;  // N·l observed values
    // [0] receives the c x c covariance of the shared parameters; [1] and [2]
    // only request it. All may be null.
    double* covarianceOutputs[3];
    SparseResidualFunction residualFunction;  // required
    SparseJacobianFunction jacobianFunction;  // null: forward differences
    SparseStepFunction stepFunction;          // null: the step is added
    void* userData;
    void* workspace;  // optional, workspaceSize() bytes, 8-byte aligned
    int32_t verbosity;
    double tolerance;       // stop when the relative parameter change falls to this
    int32_t maxIterations;  // iteration limit; the run ends earlier once nothing can change

    // Bytes of scratch memory the optimiser needs for these dimensions.
    uint64_t workspaceSize() const;
};

// Runs the sparse optimiser on the record; the results of sparse_lm.h.
int levenbergMarquardtSparse(SparseProblem& problem);
