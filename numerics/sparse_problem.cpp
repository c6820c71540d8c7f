#include "numerics/sparse_problem.h"

namespace {

// The optimiser's record carries the caller's record as its user data, so the
// callbacks receive the record they were written for.
const SparseProblem* outer(const SparseLMProblem* problem) {
    return static_cast<const SparseProblem*>(problem->userData);
}

int predictThrough(const SparseLMProblem* problem, const double* global, const double* states, double* out) {
    const SparseProblem* sp = outer(problem);
    return sp->residualFunction(sp, global, states, out);
}

int jacobianThrough(const SparseLMProblem* problem, const double* global, const double* states, double* out) {
    const SparseProblem* sp = outer(problem);
    return sp->jacobianFunction(sp, global, states, out);
}

int updateThrough(const SparseLMProblem* problem, double* newGlobal, double* newStates, const double* global,
                  const double* states, const double* globalStep, const double* pointSteps) {
    const SparseProblem* sp = outer(problem);
    return sp->stepFunction(sp, newGlobal, newStates, global, states, globalStep, pointSteps);
}

SparseLMProblem translate(SparseProblem& problem) {
    SparseLMProblem lm{};
    lm.globalCount = problem.sharedCount;
    lm.pointParamCount = problem.pointParamCount;
    lm.pointStateSize = problem.pointStride;
    lm.measurementCount = problem.residualsPerPoint;
    lm.pointCount = problem.pointCount;
    lm.globalParams = problem.sharedParams;
    lm.pointStates = problem.pointParams;
    lm.measurements = problem.measurements;
    lm.globalCovariance = problem.covarianceOutputs[0];
    lm.reservedOutput1 = problem.covarianceOutputs[1];
    lm.reservedOutput2 = problem.covarianceOutputs[2];
    lm.predict = problem.residualFunction ? predictThrough : nullptr;
    lm.jacobian = problem.jacobianFunction ? jacobianThrough : nullptr;
    lm.update = problem.stepFunction ? updateThrough : nullptr;
    lm.userData = &problem;
    lm.scratchMemory = problem.workspace;
    lm.verbosity = problem.verbosity;
    lm.minChange = problem.tolerance;
    lm.maxIterations = problem.maxIterations;
    return lm;
}

}  // namespace

uint64_t SparseProblem::workspaceSize() const {
    SparseLMProblem lm{};
    lm.globalCount = sharedCount;
    lm.pointParamCount = pointParamCount;
    lm.pointStateSize = pointStride;
    lm.measurementCount = residualsPerPoint;
    lm.pointCount = pointCount;
    lm.jacobian = jacobianFunction ? jacobianThrough : nullptr;
    return sparseLMWorkspaceSize(lm);
}

int levenbergMarquardtSparse(SparseProblem& problem) {
    SparseLMProblem lm = translate(problem);
    return levenbergMarquardtSparse(&lm);
}
