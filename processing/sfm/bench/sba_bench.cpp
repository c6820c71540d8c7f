// One channel of radiometric correction: 500 cameras with order-2 gain polynomials and 50,000
// control points (values with priors), fitted by our colour-model bundle adjuster (SBA::RBA)
// and by Ceres Solver on the same residuals, the same start and the same thread count.
//
// Cameras sit on a 25 x 20 grid and see the control points within 1.2 grid steps of their
// centre (about 5.3 cameras per point), so the reduced camera system is banded. Recorded
// values follow the model with Gaussian noise of 0.005; the start is zero gains and the mean
// recorded value of each point, which is also its prior. Both sides build their problem
// outside the timed region and reset the parameters before each run.
//
// Counters: iterations (ours: updates, refusals and singular systems; Ceres: successful and
// unsuccessful steps), final cost (half the sum of squared residuals, evaluated in double
// precision by one function for both sides), and the resident memory the run added at its
// peak (VmHWM after the run, reset to the current size before it, minus the size before it).
//
// Ceres runs with its fastest setting for this problem, the iterative Schur solver with the
// Schur-Jacobi preconditioner (its direct Schur solvers took 2 to 5 times longer here).
//
// Where the two sides still differ: our parameters are stored as floats, Ceres' as doubles;
// ours takes undamped Gauss-Newton steps with a backtracking line search and stops when the
// RMS steps fall below 1e-6 (the colour correction's setting), Ceres takes Levenberg-Marquardt
// trust-region steps, solves them iteratively (conjugate gradients on the reduced system) and
// stops on its default function, gradient and parameter tolerances.
#include <benchmark/benchmark.h>
#include <ceres/ceres.h>
#include <malloc.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "processing/sfm/sba_rba.h"

namespace {

constexpr int kGridX = 25, kGridY = 20;
constexpr int kCameras = kGridX * kGridY;
constexpr int kPoints = 50000;
constexpr double kReach = 1.2;
constexpr int kTerms = 6;  // order 2

struct Observation {
    int camera, point;
    double x, y;
    float value;
};

struct Scene {
    std::vector<Observation> observations;
    std::vector<float> startValues;  // mean recorded value per point, also the prior
};

void monomials(double x, double y, double* t) {
    t[0] = 1.0;
    t[1] = x;
    t[2] = y;
    t[3] = x * x;
    t[4] = y * y;
    t[5] = x * y;
}

const Scene& scene() {
    static const Scene s = [] {
        Scene out;
        std::mt19937 rng(2024);
        std::uniform_real_distribution<double> coefficient(-0.1, 0.1), value(0.1, 0.9);
        std::uniform_real_distribution<double> px(-0.5, kGridX - 0.5), py(-0.5, kGridY - 0.5);
        std::normal_distribution<double> noise(0.0, 0.005);
        std::vector<double> gains(kCameras * kTerms);
        for (double& g : gains)
            g = coefficient(rng);
        out.startValues.resize(kPoints);
        for (int p = 0; p < kPoints; ++p) {
            const double v = value(rng), X = px(rng), Y = py(rng);
            double sum = 0.0;
            int seen = 0;
            for (int cy = std::max(0, static_cast<int>(std::ceil(Y - kReach)));
                 cy <= std::min(kGridY - 1, static_cast<int>(std::floor(Y + kReach))); ++cy) {
                for (int cx = std::max(0, static_cast<int>(std::ceil(X - kReach)));
                     cx <= std::min(kGridX - 1, static_cast<int>(std::floor(X + kReach))); ++cx) {
                    const int c = cy * kGridX + cx;
                    const double x = (X - cx) / kReach, y = (Y - cy) / kReach;
                    double t[kTerms], g = 0.0;
                    monomials(x, y, t);
                    for (int k = 0; k < kTerms; ++k)
                        g += gains[c * kTerms + k] * t[k];
                    const float recorded = static_cast<float>(v * std::exp(g) + noise(rng));
                    out.observations.push_back({c, p, x, y, recorded});
                    sum += recorded;
                    ++seen;
                }
            }
            out.startValues[p] = static_cast<float>(sum / std::max(seen, 1));
        }
        return out;
    }();
    return s;
}

// Half the sum of squared residuals of gains (kTerms per camera) and values.
template <class Gain, class Value>
double finalCost(const Scene& s, Gain gain, Value value) {
    double cost = 0.0;
    for (const Observation& o : s.observations) {
        double t[kTerms], g = 0.0;
        monomials(o.x, o.y, t);
        for (int k = 0; k < kTerms; ++k)
            g += gain(o.camera, k) * t[k];
        const double r = value(o.point) * std::exp(g) - o.value;
        cost += 0.5 * r * r;
    }
    for (int p = 0; p < kPoints; ++p) {
        const double r = value(p) - s.startValues[p];
        cost += 0.5 * r * r;
    }
    return cost;
}

std::size_t procStatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0)
            return std::stoul(line.substr(std::string(key).size()));
    return 0;
}

// Hands freed heap pages back to the system, so that what the run allocates shows as new
// resident memory, and resets the peak resident size to the current one; returns the current
// one in kB.
std::size_t resetPeak() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    return procStatusKb("VmRSS:");
}

double addedPeakMb(std::size_t before) {
    const std::size_t peak = procStatusKb("VmHWM:");
    return peak > before ? (peak - before) / 1024.0 : 0.0;
}

void BM_Ours(benchmark::State& state) {
    const Scene& s = scene();
    const int threads = static_cast<int>(state.range(0));
    omp_set_num_threads(threads);
    SBA::RBA rba(SBA::RBA::Settings{1, 1e-6, 50});
    rba.cameras.resize(kCameras);
    for (SBA::RBA::CameraModel& c : rba.cameras) {
        c.order = 2;
        c.gain = true;
        c.offset = false;
    }
    rba.points.resize(kPoints);
    for (const Observation& o : s.observations)
        rba.observations.push_back({o.camera, o.point, o.x, o.y, o.value});
    for (int p = 0; p < kPoints; ++p)
        rba.pointPriors.push_back({p, s.startValues[p], 1.0});

    std::string log;
    double peakMb = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        for (SBA::RBA::CameraModel& c : rba.cameras)
            c.setModel({ChannelCorrection{}});
        for (int p = 0; p < kPoints; ++p)
            rba.points[p].set(s.startValues[p], 1.0);
        std::ostringstream captured;
        std::streambuf* const out = std::cout.rdbuf(captured.rdbuf());
        const std::size_t before = resetPeak();
        state.ResumeTiming();
        const bool ok = rba.optimize();
        state.PauseTiming();
        peakMb = std::max(peakMb, addedPeakMb(before));
        std::cout.rdbuf(out);
        log = captured.str();
        if (!ok)
            state.SkipWithError("optimize failed");
        state.ResumeTiming();
    }
    state.counters["iterations"] = static_cast<double>(
        std::count_if(log.begin(), log.end(), [](char c) { return c == 'x' || c == '-' || c == '!'; }));
    state.counters["final_cost"] = finalCost(
        s, [&](int c, int k) { return static_cast<double>(rba.cameras[c].model()[0].e[k]); },
        [&](int p) { return static_cast<double>(rba.points[p].value); });
    state.counters["peak_added_MB"] = peakMb;
}

// v·exp(g(x, y)) - recorded, with analytic derivatives as ours has them.
class ColourCost : public ceres::SizedCostFunction<1, kTerms, 1> {
public:
    explicit ColourCost(const Observation& o) : o_(o) { monomials(o.x, o.y, t_); }
    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
        const double* gain = parameters[0];
        const double v = parameters[1][0];
        double g = 0.0;
        for (int k = 0; k < kTerms; ++k)
            g += gain[k] * t_[k];
        const double E = std::exp(g);
        residuals[0] = v * E - o_.value;
        if (jacobians != nullptr) {
            if (jacobians[0] != nullptr)
                for (int k = 0; k < kTerms; ++k)
                    jacobians[0][k] = E * v * t_[k];
            if (jacobians[1] != nullptr)
                jacobians[1][0] = E;
        }
        return true;
    }

private:
    Observation o_;
    double t_[kTerms];
};

class PriorCost : public ceres::SizedCostFunction<1, 1> {
public:
    explicit PriorCost(double reference) : reference_(reference) {}
    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
        residuals[0] = parameters[0][0] - reference_;
        if (jacobians != nullptr && jacobians[0] != nullptr)
            jacobians[0][0] = 1.0;
        return true;
    }

private:
    double reference_;
};

void BM_Ceres(benchmark::State& state, ceres::LinearSolverType solver) {
    const Scene& s = scene();
    const int threads = static_cast<int>(state.range(0));
    std::vector<double> gains(kCameras * kTerms), values(kPoints);
    ceres::Problem problem;
    for (const Observation& o : s.observations)
        problem.AddResidualBlock(new ColourCost(o), nullptr, &gains[o.camera * kTerms], &values[o.point]);
    for (int p = 0; p < kPoints; ++p)
        problem.AddResidualBlock(new PriorCost(s.startValues[p]), nullptr, &values[p]);
    ceres::Solver::Options options;
    options.linear_solver_type = solver;
    options.preconditioner_type = ceres::SCHUR_JACOBI;
    options.sparse_linear_algebra_library_type = ceres::SUITE_SPARSE;
    options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    options.max_num_iterations = 50;
    options.num_threads = threads;
    options.logging_type = ceres::SILENT;
    ceres::Solver::Summary summary;
    double peakMb = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        std::fill(gains.begin(), gains.end(), 0.0);
        std::copy(s.startValues.begin(), s.startValues.end(), values.begin());
        const std::size_t before = resetPeak();
        state.ResumeTiming();
        ceres::Solve(options, &problem, &summary);
        state.PauseTiming();
        peakMb = std::max(peakMb, addedPeakMb(before));
        if (!summary.IsSolutionUsable())
            state.SkipWithError("no usable solution");
        state.ResumeTiming();
    }
    state.counters["iterations"] = summary.num_successful_steps + summary.num_unsuccessful_steps;
    state.counters["final_cost"] = finalCost(
        s, [&](int c, int k) { return gains[c * kTerms + k]; }, [&](int p) { return values[p]; });
    state.counters["peak_added_MB"] = peakMb;
}

BENCHMARK(BM_Ours)->Arg(1)->Arg(4)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Ceres, iterative_schur, ceres::ITERATIVE_SCHUR)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(2)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
