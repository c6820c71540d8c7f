/*
 * Tests the sparse Levenberg-Marquardt front end in three ways: by the workspace size computed
 * from the dimensions, by a full fit through user callbacks, and by how a failing callback is
 * reported. The fits use a synthetic scene that owns all the arrays, and the problem record only
 * points into it. The solver updates those arrays in place, so the tests read the results from the
 * scene.
 */
#include "numerics/sparse_problem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

TEST(SparseProblemTest, WorkspaceSizeOfWorkedDimensions) {
    struct Case {
        uint64_t c, p, q, l, n;
        bool jacobian;
        uint64_t bytes;
    };
    // The first row in doubles is 100·(4·10 + 24 + 3) + 2·(6·8 + 6·(300 + 6 + 2)) = 6700 + 3792 =
    // 10492. Per point that is l·(c + p + 1) + 2·p·(p + 1) + q, and the factor 8 converts doubles
    // to bytes.
    const Case cases[] = {
        {6, 3, 3, 4, 100, true, 8 * 10492},
        {6, 3, 3, 4, 100, false, 8 * (10492 + 900)},
        // p above c: the singular-value workspace follows the point block.
        {2, 5, 5, 6, 1, true, 8 * (6 * 8 + 2 * 5 * 6 + 5 + 2 * (5 * 7 + 2 * (5 + 2 + 2)))},
        // A stride above p widens only the trial states.
        {3, 3, 4, 4, 10, true, 8 * (10 * (4 * 7 + 24 + 4) + 2 * (3 * 5 + 3 * (30 + 3 + 2)))},
        {0, 0, 0, 0, 0, false, 0},
    };
    auto jac = [](const SparseProblem*, const double*, const double*, double*) { return 0; };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "c=" << c.c << " p=" << c.p << " jacobian=" << c.jacobian);
        SparseProblem problem{};
        problem.sharedCount = c.c;
        problem.pointParamCount = c.p;
        problem.pointStride = c.q;
        problem.residualsPerPoint = c.l;
        problem.pointCount = c.n;
        // The unary plus turns the lambda into a function pointer, which gives the conditional a
        // common type with nullptr. Only the presence of the callback matters here; the loop runs
        // no solver.
        problem.jacobianFunction = c.jacobian ? +jac : nullptr;
        EXPECT_EQ(problem.workspaceSize(), c.bytes);
    }
}

// Homogeneous points (h0, h1, h2, h3) whose largest component h3 stays fixed:
// the step function adds the three point steps to the other components, so the
// stored state (4) is wider than the optimised block (3). Predictions
//   (h0/h3 + a0, h1/h3 + a1, h2/h3, a0·(h0 + h1)/h3).
struct HomogeneousScene {
    std::vector<double> shared{0.3, -0.2}, points, measurements;
    std::vector<double> trueShared{0.5, 0.1}, trueRatios;
    int stepCalls = 0;

    explicit HomogeneousScene(size_t n) {
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> u(-0.5, 0.5);
        for (size_t i = 0; i < n; ++i) {
            const double x = u(rng), y = u(rng), z = u(rng);
            trueRatios.insert(trueRatios.end(), {x, y, z});
            // Each ratio starts at most 0.025 from its true value. Dividing by len below scales
            // all four components alike, so the ratios are kept and h3 becomes 1/len.
            const double h[4] = {x + 0.05 * u(rng), y + 0.05 * u(rng), z + 0.05 * u(rng), 1.0};
            const double len = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2] + 1.0);
            for (double v : h)
                points.push_back(v / len);
            // The measurements carry no noise, so the true parameters fit them exactly and the
            // tests can ask for 1e-9.
            measurements.insert(measurements.end(),
                                {x + trueShared[0], y + trueShared[1], z, trueShared[0] * (x + y)});
        }
    }

    static HomogeneousScene& of(const SparseProblem* problem) {
        return *static_cast<HomogeneousScene*>(problem->userData);
    }
    // Writes plain predictions, four per point; the measurements are not subtracted here.
    static int residuals(const SparseProblem* problem, const double* a, const double* h, double* out) {
        for (size_t i = 0; i < problem->pointCount; ++i, h += 4, out += 4) {
            out[0] = h[0] / h[3] + a[0];
            out[1] = h[1] / h[3] + a[1];
            out[2] = h[2] / h[3];
            out[3] = a[0] * (h[0] + h[1]) / h[3];
        }
        return 0;
    }
    static int jacobian(const SparseProblem* problem, const double* a, const double* h, double* out) {
        // Each point takes 5 parameters × 4 predictions = 20 values, grouped by parameter with the
        // shared ones first. h3 is held fixed and has no group. The fourth entry under h0, for
        // example, is the derivative of a0·(h0 + h1)/h3, which is a0/h3.
        for (size_t i = 0; i < problem->pointCount; ++i, h += 4, out += 20) {
            const double w = 1.0 / h[3];
            const double block[20] = {1, 0, 0, (h[0] + h[1]) * w,  // a0
                                      0, 1, 0, 0,                  // a1
                                      w, 0, 0, a[0] * w,           // h0
                                      0, w, 0, a[0] * w,           // h1
                                      0, 0, w, 0};                 // h2
            std::copy(block, block + 20, out);
        }
        return 0;
    }
    static int step(const SparseProblem* problem, double* newShared, double* newPoints, const double* shared,
                    const double* pts, const double* sharedStep, const double* pointSteps) {
        ++of(problem).stepCalls;
        for (size_t j = 0; j < problem->sharedCount; ++j)
            newShared[j] = shared[j] + sharedStep[j];
        for (size_t i = 0; i < problem->pointCount; ++i) {
            // States are 4 apart but steps only 3: point 2 reads steps 6 to 8 and writes
            // components 8 to 10.
            for (int c = 0; c < 3; ++c)
                newPoints[4 * i + c] = pts[4 * i + c] + pointSteps[3 * i + c];
            // The fixed component has no step, so it must be copied for the new state to be
            // complete.
            newPoints[4 * i + 3] = pts[4 * i + 3];
        }
        return 0;
    }

    // The record borrows the scene's vectors and its address, so the scene must outlive it and the
    // vectors must not be resized while it is in use.
    SparseProblem record() {
        SparseProblem problem{};
        problem.sharedCount = 2;
        problem.pointParamCount = 3;
        problem.pointStride = 4;
        problem.residualsPerPoint = 4;
        problem.pointCount = points.size() / 4;
        problem.sharedParams = shared.data();
        problem.pointParams = points.data();
        problem.measurements = measurements.data();
        problem.residualFunction = residuals;
        problem.jacobianFunction = jacobian;
        problem.stepFunction = step;
        problem.userData = this;
        problem.tolerance = 1e-12;
        problem.maxIterations = 100;
        return problem;
    }
};

// The callbacks see the caller's own record; the step function maps the
// optimised block onto the wider state; the workspace and covariance outputs
// reach the optimiser.
TEST(SparseProblemTest, CallbacksWorkspaceAndCovarianceReachTheOptimiser) {
    HomogeneousScene scene(12);
    // Taken before the solve, which overwrites points.
    const std::vector<double> fixedComponents = [&] {
        std::vector<double> v;
        for (size_t i = 3; i < scene.points.size(); i += 4)
            v.push_back(scene.points[i]);
        return v;
    }();
    SparseProblem problem = scene.record();
    // With NaN as the fill, a workspace value read before it is written would tend to spoil the
    // results, and a covariance entry left unwritten fails the checks below.
    std::vector<double> workspace(problem.workspaceSize() / 8, std::nan(""));
    std::vector<double> covariance(4, std::nan(""));
    problem.workspace = workspace.data();
    problem.covarianceOutputs[0] = covariance.data();

    EXPECT_EQ(levenbergMarquardtSparse(problem), kSparseLMOk);
    EXPECT_GT(scene.stepCalls, 0);
    EXPECT_NEAR(scene.shared[0], scene.trueShared[0], 1e-9);
    EXPECT_NEAR(scene.shared[1], scene.trueShared[1], 1e-9);
    for (size_t i = 0; i < scene.points.size() / 4; ++i) {
        const double* h = &scene.points[4 * i];
        // Exact equality holds because the step function copies h3 without arithmetic.
        EXPECT_EQ(h[3], fixedComponents[i]);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(h[c] / h[3], scene.trueRatios[3 * i + c], 1e-9);
    }
    // The 2×2 shared covariance has its off-diagonal pair at 1 and 2 and its variances at 0 and 3.
    EXPECT_NEAR(covariance[1], covariance[2], 1e-12);
    EXPECT_GT(covariance[0], 0.0);
    EXPECT_GT(covariance[3], 0.0);
}

TEST(SparseProblemTest, CallbackFailureIsReturned) {
    HomogeneousScene scene(3);
    SparseProblem problem = scene.record();
    // Replaces the working callback after record() has set it. The value −7 must come back
    // unchanged, and the points must keep their starting values exactly.
    problem.jacobianFunction = [](const SparseProblem*, const double*, const double*, double*) { return -7; };
    const std::vector<double> start = scene.points;
    EXPECT_EQ(levenbergMarquardtSparse(problem), -7);
    EXPECT_EQ(scene.points, start);
}

}  // namespace
