// The dense Levenberg-Marquardt optimiser against Ceres Solver's dense solver
// on three small curve fits of the kind certified least-squares suites hold:
// a saturating exponential (2 parameters, 14 points), a rational function
// (7 parameters, 37 points) and two Gaussian peaks on a decaying background
// (8 parameters, 250 points). Both sides start from the same point, evaluate
// the same residuals with the same hand-written Jacobian, run on one thread and
// stop only at full convergence; counters give the final cost (half the sum of
// squared residuals, Ceres' convention) and the residual and Jacobian
// evaluations, so that the times compare runs that reach the same cost.
//
// Where the two still differ: Ceres scales the Jacobian's columns and solves
// the damped normal equations by Cholesky (Eigen), ours adds the damping to the
// unscaled normal equations and solves by Gaussian elimination; each keeps its
// own damping schedule. Ceres stops on a relative cost change of 1e-15 or a
// parameter change of 1e-12, ours on a relative parameter change of 1e-12 or
// once a trial cannot change the parameters, so ours spends its last trials
// on steps of rounding size after the cost has settled.
//
// The "ToTarget" rows time both sides to the same accuracy instead: each stops
// at the first point whose cost is within 1e-9 (relative) of the larger of the
// two converged costs. Ceres checks after each iteration through a callback
// and keeps the point; ours checks every residual evaluation and stops on the
// trial that reaches it (the returned parameters are then the step before, so
// the counter gives that trial's cost).

#include <benchmark/benchmark.h>
#include <ceres/ceres.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "numerics/levenberg_marquardt.h"

namespace {

struct Curve {
    const char* name;
    int parameters;
    // Model value and its derivatives (may be null) at x.
    double (*model)(const double* b, double x, double* d);
    std::vector<double> x, y, start;
};

double saturating(const double* b, double x, double* d) {
    const double e = std::exp(-b[1] * x);
    if (d) {
        d[0] = 1.0 - e;
        d[1] = b[0] * x * e;
    }
    return b[0] * (1.0 - e);
}

double rational(const double* b, double x, double* d) {
    const double x2 = x * x, x3 = x2 * x;
    const double num = b[0] + b[1] * x + b[2] * x2 + b[3] * x3;
    const double den = 1.0 + b[4] * x + b[5] * x2 + b[6] * x3;
    if (d) {
        const double q = num / (den * den);
        d[0] = 1.0 / den;
        d[1] = x / den;
        d[2] = x2 / den;
        d[3] = x3 / den;
        d[4] = -x * q;
        d[5] = -x2 * q;
        d[6] = -x3 * q;
    }
    return num / den;
}

double peaks(const double* b, double x, double* d) {
    const double e0 = std::exp(-b[1] * x);
    const double u1 = (x - b[3]) / b[4], u2 = (x - b[6]) / b[7];
    const double g1 = std::exp(-u1 * u1), g2 = std::exp(-u2 * u2);
    if (d) {
        d[0] = e0;
        d[1] = -b[0] * x * e0;
        d[2] = g1;
        d[3] = b[2] * g1 * 2.0 * u1 / b[4];
        d[4] = b[2] * g1 * 2.0 * u1 * u1 / b[4];
        d[5] = g2;
        d[6] = b[5] * g2 * 2.0 * u2 / b[7];
        d[7] = b[5] * g2 * 2.0 * u2 * u2 / b[7];
    }
    return b[0] * e0 + b[2] * g1 + b[5] * g2;
}

Curve makeCurve(int which) {
    Curve c;
    std::vector<double> truth;
    std::mt19937 rng(42 + which);
    double noise = 0.0;
    if (which == 0) {
        c = {"saturating", 2, saturating, {}, {}, {500.0, 1e-4}};
        truth = {240.0, 5.5e-4};
        for (int i = 0; i < 14; ++i)
            c.x.push_back(75.0 + 55.0 * i);
        noise = 0.1;
    } else if (which == 1) {
        c = {"rational", 7, rational, {}, {}, {1000.0, 1000.0, 400.0, 40.0, 0.7, 0.3, 0.03}};
        truth = {1288.0, 1491.0, 583.0, 75.4, 0.966, 0.398, 0.0497};
        for (int i = 0; i < 37; ++i)
            c.x.push_back(-3.0 + 5.0 * i / 36.0);
        noise = 10.0;
    } else {
        c = {"peaks", 8, peaks, {}, {}, {97.0, 0.009, 100.0, 65.0, 20.0, 70.0, 178.0, 16.5}};
        truth = {98.8, 0.0105, 100.5, 67.5, 23.1, 71.9, 178.2, 18.4};
        for (int i = 1; i <= 250; ++i)
            c.x.push_back(i);
        noise = 2.5;
    }
    std::normal_distribution<double> g(0.0, noise);
    for (double x : c.x)
        c.y.push_back(c.model(truth.data(), x, nullptr) + g(rng));
    return c;
}

const Curve& curve(int which) {
    static const Curve curves[3] = {makeCurve(0), makeCurve(1), makeCurve(2)};
    return curves[which];
}

double halfSumOfSquares(const Curve& c, const double* b) {
    double s = 0.0;
    for (std::size_t i = 0; i < c.x.size(); ++i) {
        const double r = c.y[i] - c.model(b, c.x[i], nullptr);
        s += r * r;
    }
    return 0.5 * s;
}

// --- ours: model values against the targets y, residual-major Jacobian of f.

struct OurRun {
    const Curve* curve;
    int evaluations, jacobians;
    double stopCost;     // stop at the first evaluation at or below it; negative: never
    double reachedCost;  // the cost of that evaluation
};

constexpr int kTargetReached = 2;

int ourModel(const LmProblem* problem, const double* b, double* out) {
    auto* run = static_cast<OurRun*>(problem->userData);
    ++run->evaluations;
    const Curve& c = *run->curve;
    for (std::size_t i = 0; i < c.x.size(); ++i)
        out[i] = c.model(b, c.x[i], nullptr);
    if (run->stopCost >= 0.0) {
        double s = 0.0;
        for (std::size_t i = 0; i < c.x.size(); ++i)
            s += (c.y[i] - out[i]) * (c.y[i] - out[i]);
        if (0.5 * s <= run->stopCost) {
            run->reachedCost = 0.5 * s;
            return kTargetReached;
        }
    }
    return 0;
}

int ourJacobian(const LmProblem* problem, const double* b, double* jac) {
    auto* run = static_cast<OurRun*>(problem->userData);
    ++run->jacobians;
    const Curve& c = *run->curve;
    for (std::size_t i = 0; i < c.x.size(); ++i)
        c.model(b, c.x[i], jac + i * c.parameters);
    return 0;
}

// One run of ours from the start; returns the final cost (the reached one when stopping early).
double solveOurs(const Curve& c, OurRun& run, std::vector<double>& b) {
    b = c.start;
    run.evaluations = run.jacobians = 0;
    LmProblem problem{};
    problem.parameterCount = b.size();
    problem.residualCount = c.x.size();
    problem.residualMajorJacobian = 1;
    problem.parameters = b.data();
    problem.target = c.y.data();
    problem.residualFunction = ourModel;
    problem.jacobianFunction = ourJacobian;
    problem.userData = &run;
    problem.tolerance = 1e-12;
    problem.maxIterations = 10000;
    const int result = levenbergMarquardt(&problem);
    return result == kTargetReached ? run.reachedCost : halfSumOfSquares(c, b.data());
}

double targetCost(int which);

template <bool ToTarget>
void BM_Ours(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const Curve& c = curve(which);
    std::vector<double> b(c.start.size());
    OurRun run{&c, 0, 0, ToTarget ? targetCost(which) : -1.0, 0.0};
    double cost = 0.0;
    for (auto _ : state)
        benchmark::DoNotOptimize(cost = solveOurs(c, run, b));
    state.SetLabel(c.name);
    state.counters["final_cost"] = cost;
    state.counters["evaluations"] = run.evaluations;
    state.counters["jacobians"] = run.jacobians;
}

// --- Ceres: one cost function for all residuals r = y - f, derivatives -df.

class CurveCost : public ceres::CostFunction {
public:
    explicit CurveCost(const Curve& c) : c_(c) {
        set_num_residuals(static_cast<int>(c.x.size()));
        mutable_parameter_block_sizes()->push_back(c.parameters);
    }
    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
        const double* b = parameters[0];
        double* jac = jacobians ? jacobians[0] : nullptr;
        for (std::size_t i = 0; i < c_.x.size(); ++i) {
            double* row = jac ? jac + i * c_.parameters : nullptr;
            residuals[i] = c_.y[i] - c_.model(b, c_.x[i], row);
            if (row)
                for (int j = 0; j < c_.parameters; ++j)
                    row[j] = -row[j];
        }
        return true;
    }

private:
    const Curve& c_;
};

// Stops Ceres once an iteration's cost is at or below the target.
class StopAtCost : public ceres::IterationCallback {
public:
    explicit StopAtCost(double target) : target_(target) {}
    ceres::CallbackReturnType operator()(const ceres::IterationSummary& summary) override {
        return summary.cost <= target_ ? ceres::SOLVER_TERMINATE_SUCCESSFULLY : ceres::SOLVER_CONTINUE;
    }

private:
    double target_;
};

ceres::Solver::Options ceresOptions() {
    ceres::Solver::Options options;
    options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    options.linear_solver_type = ceres::DENSE_NORMAL_CHOLESKY;
    options.max_num_iterations = 10000;
    options.function_tolerance = 1e-15;
    options.gradient_tolerance = 1e-20;
    options.parameter_tolerance = 1e-12;
    options.num_threads = 1;
    options.logging_type = ceres::SILENT;
    return options;
}

// Within 1e-9 of the larger of the two sides' converged costs, so that both reach it.
double targetCost(int which) {
    static double targets[3] = {-1.0, -1.0, -1.0};
    if (targets[which] < 0.0) {
        const Curve& c = curve(which);
        std::vector<double> b;
        OurRun run{&c, 0, 0, -1.0, 0.0};
        const double ours = solveOurs(c, run, b);
        b = c.start;
        ceres::Problem problem;
        problem.AddResidualBlock(new CurveCost(c), nullptr, b.data());
        ceres::Solver::Summary summary;
        ceres::Solve(ceresOptions(), &problem, &summary);
        targets[which] = std::max(ours, summary.final_cost) * (1.0 + 1e-9);
    }
    return targets[which];
}

template <bool ToTarget>
void BM_Ceres(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const Curve& c = curve(which);
    std::vector<double> b = c.start;
    ceres::Problem problem;
    problem.AddResidualBlock(new CurveCost(c), nullptr, b.data());
    ceres::Solver::Options options = ceresOptions();
    StopAtCost stop(ToTarget ? targetCost(which) : 0.0);
    if (ToTarget)
        options.callbacks.push_back(&stop);
    ceres::Solver::Summary summary;
    for (auto _ : state) {
        std::copy(c.start.begin(), c.start.end(), b.begin());
        ceres::Solve(options, &problem, &summary);
    }
    state.SetLabel(c.name);
    state.counters["final_cost"] = summary.final_cost;
    state.counters["evaluations"] = summary.num_residual_evaluations;
    state.counters["jacobians"] = summary.num_jacobian_evaluations;
}

}  // namespace

BENCHMARK(BM_Ours<false>)->Name("BM_Ours")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ceres<false>)->Name("BM_Ceres")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours<true>)->Name("BM_OursToTarget")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ceres<true>)->Name("BM_CeresToTarget")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
