#include "numerics/levenberg_marquardt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// y = a * exp(b * t) + c sampled at fixed t, the parameters (a, b, c).
struct CurveData {
    std::vector<double> t;
    std::vector<std::vector<double>> calls;  // every parameter vector the model saw
};

int curveModel(const LmProblem* p, const double* x, double* out) {
    auto* data = static_cast<CurveData*>(p->userData);
    data->calls.emplace_back(x, x + p->parameterCount);
    for (std::size_t i = 0; i < data->t.size(); ++i) {
        out[i] = x[0] * std::exp(x[1] * data->t[i]) + x[2];
    }
    return 0;
}

void curveDerivatives(const LmProblem* p, const double* x, std::size_t i, double d[3]) {
    const double t = static_cast<CurveData*>(p->userData)->t[i];
    const double e = std::exp(x[1] * t);
    d[0] = e;
    d[1] = x[0] * t * e;
    d[2] = 1.0;
}

int curveJacobianParameterMajor(const LmProblem* p, const double* x, double* jac) {
    const std::size_t n = p->residualCount;
    for (std::size_t i = 0; i < n; ++i) {
        double d[3];
        curveDerivatives(p, x, i, d);
        for (int j = 0; j < 3; ++j) {
            jac[j * n + i] = d[j];
        }
    }
    return 0;
}

int curveJacobianResidualMajor(const LmProblem* p, const double* x, double* jac) {
    for (std::size_t i = 0; i < p->residualCount; ++i) {
        curveDerivatives(p, x, i, jac + 3 * i);
    }
    return 0;
}

enum class Derivatives { ParameterMajor, ResidualMajor, ForwardDifferences };

struct CurveFit {
    CurveData data;
    std::vector<double> target;
    std::vector<double> params;
    LmProblem problem{};

    CurveFit(Derivatives derivatives, std::vector<double> start) : params(std::move(start)) {
        const double truth[3] = {2.5, -1.3, 0.7};
        for (int i = 0; i < 20; ++i) {
            const double t = 0.15 * i;
            data.t.push_back(t);
            target.push_back(truth[0] * std::exp(truth[1] * t) + truth[2]);
        }
        problem.parameterCount = 3;
        problem.residualCount = target.size();
        problem.parameters = params.data();
        problem.target = target.data();
        problem.residualFunction = curveModel;
        problem.userData = &data;
        problem.maxIterations = 100;
        problem.tolerance = 1e-12;
        if (derivatives == Derivatives::ParameterMajor) {
            problem.jacobianFunction = curveJacobianParameterMajor;
        } else if (derivatives == Derivatives::ResidualMajor) {
            problem.jacobianFunction = curveJacobianResidualMajor;
            problem.residualMajorJacobian = 1;
        } else {
            problem.residualMajorJacobian = 1;  // ignored without a Jacobian function
        }
    }
};

TEST(LevenbergMarquardtTest, CurveFitConvergesWithEveryKindOfDerivative) {
    std::vector<std::vector<double>> results;
    for (Derivatives d :
         {Derivatives::ParameterMajor, Derivatives::ResidualMajor, Derivatives::ForwardDifferences}) {
        CurveFit fit(d, {1.0, -0.5, 0.0});
        EXPECT_EQ(levenbergMarquardt(&fit.problem), 0);
        EXPECT_NEAR(fit.params[0], 2.5, 1e-7);
        EXPECT_NEAR(fit.params[1], -1.3, 1e-7);
        EXPECT_NEAR(fit.params[2], 0.7, 1e-7);
        results.push_back(fit.params);
    }
    // The two Jacobian layouts describe the same derivatives: same path, same answer.
    for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(results[0][j], results[1][j], 1e-13);
    }
}

TEST(LevenbergMarquardtTest, ForwardDifferenceStepsFollowTheParameterMagnitude) {
    // 0 and 0.005 take the floor 1e-6, larger magnitudes 1e-4 of themselves.
    CurveFit fit(Derivatives::ForwardDifferences, {0.0, 0.005, -3.0});
    fit.problem.maxIterations = 1;
    const std::vector<double> start = fit.params;
    levenbergMarquardt(&fit.problem);

    // Calls: the start, f0 again, then one per parameter, then the trial.
    const auto& calls = fit.data.calls;
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[1], start);
    const double steps[3] = {1e-6, 1e-6, 3.0 * 1e-4};
    for (int j = 0; j < 3; ++j) {
        std::vector<double> expected = start;
        expected[j] = start[j] + steps[j];
        EXPECT_EQ(calls[2 + j], expected) << "parameter " << j;
    }
}

// f(x) = (x, x) with targets (2, 2), start 1: residuals (1, 1), error 2. The
// update function ignores the step and walks a scripted list of trial values,
// recording the steps it was given.
struct Scripted {
    std::vector<double> trials;
    std::vector<double> steps;
    int evaluations = 0;
    int failAt = -1;  // evaluation number that returns an error
};

int scriptedModel(const LmProblem* p, const double* x, double* out) {
    auto* s = static_cast<Scripted*>(p->userData);
    if (s->evaluations++ == s->failAt) {
        return 7;
    }
    out[0] = out[1] = x[0];
    return 0;
}

int scriptedJacobian(const LmProblem*, const double*, double* jac) {
    jac[0] = jac[1] = 1.0;
    return 0;
}

void scriptedUpdate(const LmProblem* p, double* trial, const double*, const double* step) {
    auto* s = static_cast<Scripted*>(p->userData);
    trial[0] = s->trials[s->steps.size()];
    s->steps.push_back(step[0]);
}

struct ScriptedRun {
    Scripted script;
    double x = 1.0;
    const double target[2] = {2.0, 2.0};
    LmProblem problem{};
    std::string output;
    int result = -1;

    ScriptedRun(std::vector<double> trials, int verbosity, int maxIterations) {
        script.trials = std::move(trials);
        problem.parameterCount = 1;
        problem.residualCount = 2;
        problem.parameters = &x;
        problem.target = target;
        problem.residualFunction = scriptedModel;
        problem.jacobianFunction = scriptedJacobian;
        problem.updateFunction = scriptedUpdate;
        problem.userData = &script;
        problem.verbosity = verbosity;
        problem.maxIterations = maxIterations;
    }
    void run() {
        testing::internal::CaptureStdout();
        result = levenbergMarquardt(&problem);
        output = testing::internal::GetCapturedStdout();
    }
};

TEST(LevenbergMarquardtTest, ProgressLinesAtEachVerbosity) {
    // Two rejected trials (10 and 5), then an accepted one (1.5) at the limit.
    const struct {
        int verbosity;
        const char* expected;
    } cases[] = {
        {0, ""},
        {1, "lm optimize: --x 1 -> 0.5\n"},
        {2,
         "LM start, error 1 per point\n"
         "LM skip, error 64 per point\n"
         "LM skip, error 9 per point\n"
         "LM update, error 0.25 per point 0.5 change\n"},
    };
    for (const auto& c : cases) {
        ScriptedRun run({10.0, 5.0, 1.5}, c.verbosity, 3);
        run.run();
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.output, c.expected) << "verbosity " << c.verbosity;
        EXPECT_EQ(run.x, 1.5);
        // JtJ = 2, g = 2: each rejection multiplies the damping by ten.
        ASSERT_EQ(run.script.steps.size(), 3u);
        EXPECT_DOUBLE_EQ(run.script.steps[0], 2.0 / 2.001);
        EXPECT_DOUBLE_EQ(run.script.steps[1], 2.0 / 2.01);
        EXPECT_DOUBLE_EQ(run.script.steps[2], 2.0 / 2.1);
    }
}

TEST(LevenbergMarquardtTest, SummaryFollowsASingleRejectedTrial) {
    ScriptedRun run({4.0}, 1, 1);
    run.run();
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output, "lm optimize: - 1 -> 1\n");
    EXPECT_EQ(run.x, 1.0);
}

TEST(LevenbergMarquardtTest, ZeroErrorStartEndsAtItsFirstTrial) {
    // Already at the targets: the step is zero, so the trial repeats the start
    // and is reported as a rejection without evaluating it again.
    ScriptedRun run({}, 2, 5);
    run.x = 2.0;
    run.problem.updateFunction = nullptr;
    run.run();
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.x, 2.0);
    EXPECT_EQ(run.script.evaluations, 1);
    EXPECT_EQ(run.output, "LM start, error 0 per point\nLM skip, error 0 per point\n");
}

TEST(LevenbergMarquardtTest, ToleranceEndsTheRunAndNotANumberCountsAsConverged) {
    // Accepted step 1 -> 1.5 has change 0.5: a tolerance of 0.5 stops there.
    ScriptedRun stop({1.5, 1.8}, 0, 10);
    stop.problem.tolerance = 0.5;
    stop.run();
    EXPECT_EQ(stop.x, 1.5);
    EXPECT_EQ(stop.script.steps.size(), 1u);

    // From all-zero parameters the change is infinite: never converged there.
    ScriptedRun fromZero({1.5, 1.8}, 0, 2);
    fromZero.x = 0.0;
    fromZero.problem.tolerance = 1e300;
    fromZero.run();
    EXPECT_EQ(fromZero.x, 1.8);

    // An accepted step from all-zero parameters to negative zero has the
    // change 0/0: the run ends even with a negative tolerance.
    int evaluations = 0;
    double zero = 0.0;
    LmProblem signFlip{};
    signFlip.parameterCount = 1;
    signFlip.residualCount = 1;
    signFlip.parameters = &zero;
    signFlip.residualFunction = [](const LmProblem* p, const double* x, double* out) {
        ++*static_cast<int*>(p->userData);
        out[0] = std::signbit(x[0]) ? 0.5 : 1.0;
        return 0;
    };
    signFlip.jacobianFunction = [](const LmProblem*, const double*, double* jac) {
        jac[0] = 0.0;
        return 0;
    };
    signFlip.updateFunction = [](const LmProblem*, double* trial, const double* current, const double*) {
        trial[0] = -current[0];
    };
    signFlip.userData = &evaluations;
    signFlip.tolerance = -1.0;
    signFlip.maxIterations = 10;
    EXPECT_EQ(levenbergMarquardt(&signFlip), 0);
    EXPECT_EQ(evaluations, 2);
    EXPECT_TRUE(std::signbit(zero));
}

TEST(LevenbergMarquardtTest, CallbackFailureIsReturnedWithTheLastAcceptedParameters) {
    // Evaluations: 0 start, 1 trial 1.5 accepted, 2 the next trial fails.
    ScriptedRun run({1.5, 1.8}, 1, 10);
    run.script.failAt = 2;
    run.run();
    EXPECT_EQ(run.result, 7);
    EXPECT_EQ(run.x, 1.5);
    EXPECT_EQ(run.output, "lm optimize: x") << "no summary after a failure";
}

TEST(LevenbergMarquardtTest, WorkspaceSizeAndVerbositySetting) {
    LmProblem p{};
    p.parameterCount = 3;
    p.residualCount = 10;
    const std::uint64_t withJacobian = (10 + 3 * (10 + 6 + 3)) * 8;
    EXPECT_EQ(lmWorkspaceSize(p), withJacobian + 2 * 10 * 8);
    p.jacobianFunction = curveJacobianParameterMajor;
    EXPECT_EQ(lmWorkspaceSize(p), withJacobian);
    p.parameterCount = std::uint64_t(1) << 40;
    EXPECT_EQ(lmWorkspaceSize(p), UINT64_MAX);

    // Sizes that cannot be addressed are an allocation failure: nothing runs.
    double x = 1.0;
    p.parameters = &x;
    p.residualFunction = curveModel;
    EXPECT_EQ(levenbergMarquardt(&p), 1);
    EXPECT_EQ(x, 1.0);

    EXPECT_EQ(optimizerVerbosity(), 0);
    setOptimizerVerbosity(2);
    EXPECT_EQ(optimizerVerbosity(), 2);
    setOptimizerVerbosity(0);
}

}  // namespace
