

#include "numerics/lm_steps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numerics/levenberg_marquardt.h"
#include "numerics/sparse_lm.h"

// When the dense and the sparse optimiser end: the same problems run through
// both, counting residual evaluations in the callbacks.

namespace {

// A problem of m global parameters a and one parameter b_i per point, each
// point with k predictions; the dense optimiser sees (a, b_0, b_1, ...).
struct Scene {
    int globalCount, pointCount, perPoint;
    void (*predict)(const double* a, const double* b, double* out);
    // The derivatives of prediction t of point i by each a_j, then by b_i.
    void (*derivatives)(const double* a, const double* b, int i, int t, double* d);
    std::vector<double> measurements, start;
};

// Both points measure a as 1.25 and b_i as 0.75 and -2.5. Near the solution
// every residual is an exact difference and the error a sum of squares that
// falls strictly to zero, so the run lands on the solution bit for bit, where
// its next step is exactly zero: it converges in a few steps.
void predictDirect(const double* a, const double* b, double* out) {
    for (int i = 0; i < 2; ++i) {
        out[2 * i] = a[0];
        out[2 * i + 1] = b[i];
    }
}

void directDerivatives(const double*, const double*, int, int t, double* d) {
    d[0] = t == 0 ? 1.0 : 0.0;
    d[1] = t == 1 ? 1.0 : 0.0;
}

Scene directMeasurements() {
    return {1, 2, 2, predictDirect, directDerivatives, {1.25, 0.75, 1.25, -2.5}, {2.0, 0.5, -2.0}};
}

// Point i is measured at t = 0, 0.5, 1 as a0·exp(a1·t) + b_i·(1 + t), with a
// small misfit: a nonlinear fit whose last steps are rounding noise.
constexpr int kCurvePoints = 5;
constexpr double kTimes[3] = {0.0, 0.5, 1.0};

void predictCurves(const double* a, const double* b, double* out) {
    for (int i = 0; i < kCurvePoints; ++i)
        for (int t = 0; t < 3; ++t)
            out[i * 3 + t] = a[0] * std::exp(a[1] * kTimes[t]) + b[i] * (1.0 + kTimes[t]);
}

void curveDerivatives(const double* a, const double*, int, int t, double* d) {
    const double e = std::exp(a[1] * kTimes[t]);
    d[0] = e;
    d[1] = a[0] * kTimes[t] * e;
    d[2] = 1.0 + kTimes[t];
}

Scene curves() {
    Scene scene{2, kCurvePoints, 3, predictCurves, curveDerivatives, {}, {}};
    std::vector<double> truth{2.0, -0.7};
    for (int i = 0; i < kCurvePoints; ++i)
        truth.push_back(0.3 * i - 0.5);
    scene.measurements.resize(kCurvePoints * 3);
    predictCurves(truth.data(), truth.data() + 2, scene.measurements.data());
    for (std::size_t j = 0; j < scene.measurements.size(); ++j)
        scene.measurements[j] += 0.01 * static_cast<double>(static_cast<int>(j % 5) - 2);
    scene.start = {1.8, -0.6, -0.45, -0.25, 0.15, 0.4, 0.75};
    return scene;
}

// Every parameter vector a callback evaluated the residuals at.
struct Outcome {
    std::vector<double> parameters;
    std::vector<std::vector<double>> evaluated;
    int result = -1;
};

struct Run {
    const Scene* scene;
    Outcome outcome;
};

// ---- the dense optimiser

int denseScene(const LmProblem* problem, const double* x, double* out) {
    auto* run = static_cast<Run*>(problem->userData);
    run->outcome.evaluated.emplace_back(x, x + problem->parameterCount);
    run->scene->predict(x, x + run->scene->globalCount, out);
    return 0;
}

int denseSceneJacobian(const LmProblem* problem, const double* x, double* jac) {
    const Scene& scene = *static_cast<Run*>(problem->userData)->scene;
    const int m = scene.globalCount;
    const std::size_t columns = problem->parameterCount;
    std::fill(jac, jac + columns * problem->residualCount, 0.0);
    for (int i = 0; i < scene.pointCount; ++i)
        for (int t = 0; t < scene.perPoint; ++t) {
            double d[8];
            scene.derivatives(x, x + m, i, t, d);
            double* row = jac + (i * scene.perPoint + t) * columns;
            std::copy(d, d + m, row);
            row[m + i] = d[m];
        }
    return 0;
}

Outcome denseConverging(const Scene& scene, const std::vector<double>& start, int maxIterations,
                        double tolerance, bool analytic) {
    Run run{&scene, {}};
    run.outcome.parameters = start;
    LmProblem problem{};
    problem.parameterCount = start.size();
    problem.residualCount = scene.measurements.size();
    problem.residualMajorJacobian = 1;
    problem.parameters = run.outcome.parameters.data();
    problem.target = scene.measurements.data();
    problem.residualFunction = denseScene;
    problem.jacobianFunction = analytic ? denseSceneJacobian : nullptr;
    problem.userData = &run;
    problem.tolerance = tolerance;
    problem.maxIterations = maxIterations;
    run.outcome.result = levenbergMarquardt(&problem);
    return run.outcome;
}

// (1 + a², 1 + b²) against targets 0 from a = b = 0, with a Jacobian that
// claims slope 1: every step moves, none can lower the error.
int denseStuck(const LmProblem* problem, const double* x, double* out) {
    static_cast<Run*>(problem->userData)->outcome.evaluated.emplace_back(x, x + 2);
    out[0] = 1.0 + x[0] * x[0];
    out[1] = 1.0 + x[1] * x[1];
    return 0;
}

Outcome denseCannotDecrease(int maxIterations) {
    Run run{nullptr, {}};
    run.outcome.parameters = {0.0, 0.0};
    LmProblem problem{};
    problem.parameterCount = 2;
    problem.residualCount = 2;
    problem.parameters = run.outcome.parameters.data();
    problem.residualFunction = denseStuck;
    problem.jacobianFunction = [](const LmProblem*, const double*, double* jac) {
        jac[0] = jac[3] = 1.0;
        jac[1] = jac[2] = 0.0;
        return 0;
    };
    problem.userData = &run;
    problem.maxIterations = maxIterations;
    run.outcome.result = levenbergMarquardt(&problem);
    return run.outcome;
}

// ---- the sparse optimiser

void recordSparse(const SparseLMProblem* problem, const double* a, const double* b) {
    std::vector<double> x(a, a + problem->globalCount);
    x.insert(x.end(), b, b + problem->pointCount * problem->pointStateSize);
    static_cast<Run*>(problem->userData)->outcome.evaluated.push_back(x);
}

int sparseScene(const SparseLMProblem* problem, const double* a, const double* b, double* out) {
    recordSparse(problem, a, b);
    static_cast<Run*>(problem->userData)->scene->predict(a, b, out);
    return 0;
}

int sparseSceneJacobian(const SparseLMProblem* problem, const double* a, const double* b, double* out) {
    const Scene& scene = *static_cast<Run*>(problem->userData)->scene;
    const int m = scene.globalCount, k = scene.perPoint;
    for (int i = 0; i < scene.pointCount; ++i, out += (m + 1) * k)
        for (int t = 0; t < k; ++t) {
            double d[8];
            scene.derivatives(a, b, i, t, d);
            for (int j = 0; j <= m; ++j)
                out[j * k + t] = d[j];
        }
    return 0;
}

Outcome sparseConverging(const Scene& scene, const std::vector<double>& start, int maxIterations,
                         double tolerance, bool analytic) {
    Run run{&scene, {}};
    const int m = scene.globalCount;
    std::vector<double> global(start.begin(), start.begin() + m), states(start.begin() + m, start.end());
    SparseLMProblem problem{};
    problem.globalCount = m;
    problem.pointParamCount = 1;
    problem.pointStateSize = 1;
    problem.measurementCount = scene.perPoint;
    problem.pointCount = scene.pointCount;
    problem.globalParams = global.data();
    problem.pointStates = states.data();
    problem.measurements = scene.measurements.data();
    problem.predict = sparseScene;
    problem.jacobian = analytic ? sparseSceneJacobian : nullptr;
    problem.userData = &run;
    problem.minChange = tolerance;
    problem.maxIterations = maxIterations;
    run.outcome.result = levenbergMarquardtSparse(&problem);
    run.outcome.parameters = global;
    run.outcome.parameters.insert(run.outcome.parameters.end(), states.begin(), states.end());
    return run.outcome;
}

Outcome sparseCannotDecrease(int maxIterations) {
    Run run{nullptr, {}};
    const double measurements[2] = {0.0, 0.0};
    std::vector<double> global{0.0}, states{0.0};
    SparseLMProblem problem{};
    problem.globalCount = 1;
    problem.pointParamCount = 1;
    problem.pointStateSize = 1;
    problem.measurementCount = 2;
    problem.pointCount = 1;
    problem.globalParams = global.data();
    problem.pointStates = states.data();
    problem.measurements = measurements;
    problem.predict = [](const SparseLMProblem* p, const double* a, const double* b, double* out) {
        recordSparse(p, a, b);
        out[0] = 1.0 + a[0] * a[0];
        out[1] = 1.0 + b[0] * b[0];
        return 0;
    };
    problem.jacobian = [](const SparseLMProblem*, const double*, const double*, double* out) {
        out[0] = out[3] = 1.0;
        out[1] = out[2] = 0.0;
        return 0;
    };
    problem.userData = &run;
    problem.maxIterations = maxIterations;
    run.outcome.result = levenbergMarquardtSparse(&problem);
    run.outcome.parameters = {global[0], states[0]};
    return run.outcome;
}

struct Optimiser {
    const char* name;
    Outcome (*converging)(const Scene& scene, const std::vector<double>& start, int maxIterations,
                          double tolerance, bool analytic);
    Outcome (*cannotDecrease)(int maxIterations);
};

const Optimiser kOptimisers[] = {
    {"dense", denseConverging, denseCannotDecrease},
    {"sparse", sparseConverging, sparseCannotDecrease},
};

// Tolerance 0 as the calibration fits pass it: only the point where nothing
// can change ends the run before its budget.
TEST(LmStepsTest, ConvergedRunEndsWithoutSpendingItsBudget) {
    const Scene scene = directMeasurements();
    const std::vector<double> solution{1.25, 0.75, -2.5};
    for (const Optimiser& o : kOptimisers) {
        for (bool analytic : {true, false}) {
            SCOPED_TRACE(testing::Message() << o.name << (analytic ? ", analytic" : ", differences"));
            const Outcome small = o.converging(scene, scene.start, 10, 0.0, analytic);
            const Outcome large = o.converging(scene, scene.start, 10000, 0.0, analytic);
            EXPECT_EQ(small.result, 0);
            EXPECT_EQ(large.result, 0);
            EXPECT_EQ(small.parameters, solution);
            EXPECT_EQ(large.parameters, solution);
            EXPECT_EQ(small.evaluated.size(), large.evaluated.size());
            // One evaluation per trial, one more for the start, and with
            // differences one per parameter and linearisation.
            EXPECT_LT(large.evaluated.size(), analytic ? 10u : 40u);
        }
    }
}

// From the end of a nonlinear fit the steps are rounding noise: a few of them
// are accepted, then the damping climbs until the step vanishes.
TEST(LmStepsTest, ToleranceZeroFromAConvergedStartEndsAfterTheFirstTrials) {
    const Scene scene = curves();
    for (const Optimiser& o : kOptimisers) {
        SCOPED_TRACE(o.name);
        const std::vector<double> converged = o.converging(scene, scene.start, 100, 1e-12, true).parameters;
        const Outcome again = o.converging(scene, converged, 10000, 0.0, true);
        EXPECT_EQ(again.result, 0);
        EXPECT_LT(again.evaluated.size(), 50u);
        for (std::size_t j = 0; j < converged.size(); ++j)
            EXPECT_NEAR(again.parameters[j], converged[j], 1e-12);
    }
}

// Every trial moves and is rejected: the damping climbs by tens from 0.001 to
// its cap 1e32 (the 37th trial, 0.001·10^35 having rounded just below it), where
// the next trial would repeat the last. It never reaches infinity, where the
// step would be zero.
TEST(LmStepsTest, DampingStopsAtItsCapWhenNothingCanDecrease) {
    for (const Optimiser& o : kOptimisers) {
        SCOPED_TRACE(o.name);
        const Outcome run = o.cannotDecrease(10000);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.parameters, (std::vector<double>{0.0, 0.0}));
        ASSERT_EQ(run.evaluated.size(), 1u + 37u);
        // Step -1 / (1 + damping) in both parameters.
        EXPECT_DOUBLE_EQ(run.evaluated[1][0], -1.0 / 1.001);
        EXPECT_DOUBLE_EQ(run.evaluated.back()[0], -1e-32);
        EXPECT_DOUBLE_EQ(run.evaluated.back()[1], -1e-32);
        for (std::size_t t = 1; t < run.evaluated.size(); ++t)
            EXPECT_NE(run.evaluated[t][0], 0.0) << "trial " << t;

        // A smaller budget still ends on it.
        EXPECT_EQ(o.cannotDecrease(5).evaluated.size(), 1u + 5u);
    }
}

// f = 1/(1 + x) with targets 0; the update ignores the step, moving x up by one
// (accepted) for the first 330 trials and then down by one (rejected), and
// records the steps. With the claimed slope c, c² ≪ the damping, so each step
// c·r/(c² + λ) shows the damping λ of its trial.
struct DampingProbe {
    static constexpr double kSlope = 1e-20;
    static constexpr int kAccepted = 330;
    std::vector<double> steps, residuals;  // residual r = -f at each trial's start
};

TEST(LmStepsTest, DampingStaysAboveItsFloorAndRecoversAfterLongAcceptedRuns) {
    DampingProbe probe;
    double x = 0.0;
    LmProblem problem{};
    problem.parameterCount = 1;
    problem.residualCount = 1;
    problem.parameters = &x;
    problem.residualFunction = [](const LmProblem*, const double* p, double* out) {
        out[0] = 1.0 / (1.0 + p[0]);
        return 0;
    };
    problem.jacobianFunction = [](const LmProblem*, const double*, double* jac) {
        jac[0] = DampingProbe::kSlope;
        return 0;
    };
    problem.updateFunction = [](const LmProblem* p, double* trial, const double* current,
                                const double* step) {
        auto* probe = static_cast<DampingProbe*>(p->userData);
        probe->residuals.push_back(-1.0 / (1.0 + current[0]));
        probe->steps.push_back(step[0]);
        const bool accept = probe->steps.size() <= static_cast<std::size_t>(DampingProbe::kAccepted);
        trial[0] = current[0] + (accept ? 1.0 : -1.0);
    };
    problem.userData = &probe;
    problem.maxIterations = DampingProbe::kAccepted + 2;
    ASSERT_EQ(levenbergMarquardt(&problem), 0);
    EXPECT_EQ(x, DampingProbe::kAccepted);
    ASSERT_EQ(probe.steps.size(), DampingProbe::kAccepted + 2u);
    auto damping = [&probe](std::size_t t) {
        const double c = DampingProbe::kSlope;
        return c * probe.residuals[t] / probe.steps[t] - c * c;
    };
    EXPECT_NEAR(damping(0), 1e-3, 1e-12);
    EXPECT_NEAR(damping(40) / 1e-32, 1.0, 1e-9);
    EXPECT_NEAR(damping(DampingProbe::kAccepted) / 1e-32, 1.0, 1e-9);
    EXPECT_NEAR(damping(DampingProbe::kAccepted + 1) / 1e-31, 1.0, 1e-9);
}

TEST(LmStepsTest, TrialThatChangesNothingIsBitwise) {
    const double current[3] = {1.0, 0.0, -2.5};
    const double same[3] = {1.0, 0.0, -2.5};
    const double negativeZero[3] = {1.0, -0.0, -2.5};
    const double lastBit[3] = {1.0, 0.0, std::nextafter(-2.5, 0.0)};
    EXPECT_TRUE(lmTrialChangesNothing(same, current, 3));
    EXPECT_FALSE(lmTrialChangesNothing(negativeZero, current, 3));
    EXPECT_FALSE(lmTrialChangesNothing(lastBit, current, 3));
    EXPECT_TRUE(lmTrialChangesNothing(nullptr, nullptr, 0));
}

}  // namespace
