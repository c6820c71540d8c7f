// Pose refinement (refinePose) and point refinement (refinePoint) started from
// inputs that are already converged, as structure from motion meets them once
// its estimates settle. Budgets: the relative change 0.0005 and at most 10
// trial steps that structure from motion passes to refinePose (no caller sets
// one for refinePoint yet, so it gets the same), and tolerance 0 with 30 steps
// as the calibration fits pass them. A converged call should cost one
// linearisation and a few trials, not its whole budget; the figure is calls
// per second. Pinhole camera 1920 x 1080, f = 1000, 0.5-pixel noise, one thread.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "camera/camera_pose.h"
#include "numerics/geometry/triangulation.h"
#include "numerics/rotation.h"

namespace {

constexpr double kNoise = 0.5;  // pixels

struct Budget {
    double tolerance;
    int maxIterations;
};
constexpr Budget kBudgets[] = {{0.0005, 10}, {0.0, 30}};

Calibration camera() {
    Calibration c;
    c.type = Calibration::Pinhole;
    c.width = 1920;
    c.height = 1080;
    c.fx = c.fy = 1000.0;
    c.cx = 960.0;
    c.cy = 540.0;
    return c;
}

struct PoseInput {
    std::vector<vector3d> points;
    std::vector<ImagePoint> pixels;
    double pose[12];  // converged
};

// n world points seen by one camera, and the pose refined until nothing changes.
PoseInput makePoseInput(int n) {
    PoseInput d;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, kNoise);
    const Calibration c = camera();
    const double w[3] = {0.3, -0.5, 0.2};
    matrix3d R;
    angleAxisToRotation(w, R, nullptr);
    const vector3d C(1.0, -2.0, 0.5);
    for (int i = 0; i < n; ++i) {
        const double z = 4.0 + 10.0 * unit(rng);
        const vector3d x(z * (1.8 * unit(rng) - 0.9), z * (1.0 * unit(rng) - 0.5), z);
        vector3d X;
        transformVector3(R, x, true, X);
        d.points.push_back(X + C);
        ImagePoint p = c.project(x);
        p.u += noise(rng);
        p.v += noise(rng);
        d.pixels.push_back(p);
    }
    vector3d RC;
    transformVector3(R, C, false, RC);
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k)
            d.pose[4 * r + k] = R(r, k);
        d.pose[4 * r + 3] = -RC[r];
    }
    refinePose(d.pose, c, d.points, d.pixels, nullptr, 1e-12, 100);
    return d;
}

void BM_RefinePose(benchmark::State& state) {
    const Budget budget = kBudgets[state.range(0)];
    const PoseInput d = makePoseInput(static_cast<int>(state.range(1)));
    const Calibration c = camera();
    double pose[12];
    for (auto _ : state) {
        std::copy(d.pose, d.pose + 12, pose);
        benchmark::DoNotOptimize(
            refinePose(pose, c, d.points, d.pixels, nullptr, budget.tolerance, budget.maxIterations));
    }
    state.SetItemsProcessed(state.iterations());
}

struct PointInput {
    std::vector<double> cameras;  // 12 per view
    std::vector<double> pixels;   // 2 per view
    double X[4];                  // converged, homogeneous
};

// Views on a circle of radius 3 around a point 10 units away, looking at it.
PointInput makePointInput(int views) {
    PointInput d;
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0.0, kNoise);
    const double point[3] = {0.2, -0.3, 10.0};
    for (int v = 0; v < views; ++v) {
        const double a = 2.0 * M_PI * v / views;
        const double C[3] = {3.0 * std::cos(a), 3.0 * std::sin(a), 0.0};
        // A small rotation turns each camera towards the point.
        const double w[3] = {-std::atan2(C[1] - point[1], point[2]), std::atan2(C[0] - point[0], point[2]),
                             0.0};
        matrix3d R;
        angleAxisToRotation(w, R, nullptr);
        const double K[9] = {1000, 0, 960, 0, 1000, 540, 0, 0, 1};
        double Rt[12];
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k)
                Rt[4 * r + k] = R(r, k);
            Rt[4 * r + 3] = -(R(r, 0) * C[0] + R(r, 1) * C[1] + R(r, 2) * C[2]);
        }
        double P[12];
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 4; ++k)
                P[4 * r + k] = K[3 * r] * Rt[k] + K[3 * r + 1] * Rt[4 + k] + K[3 * r + 2] * Rt[8 + k];
        d.cameras.insert(d.cameras.end(), P, P + 12);
        const double s = P[8] * point[0] + P[9] * point[1] + P[10] * point[2] + P[11];
        d.pixels.push_back((P[0] * point[0] + P[1] * point[1] + P[2] * point[2] + P[3]) / s + noise(rng));
        d.pixels.push_back((P[4] * point[0] + P[5] * point[1] + P[6] * point[2] + P[7]) / s + noise(rng));
    }
    d.X[0] = point[0];
    d.X[1] = point[1];
    d.X[2] = point[2];
    d.X[3] = 1.0;
    refinePoint(d.X, views, d.cameras.data(), d.pixels.data(), 1e-12, 100);
    return d;
}

void BM_RefinePoint(benchmark::State& state) {
    const Budget budget = kBudgets[state.range(0)];
    const int views = static_cast<int>(state.range(1));
    const PointInput d = makePointInput(views);
    double X[4];
    for (auto _ : state) {
        std::copy(d.X, d.X + 4, X);
        benchmark::DoNotOptimize(
            refinePoint(X, views, d.cameras.data(), d.pixels.data(), budget.tolerance, budget.maxIterations));
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_RefinePose)
    ->ArgsProduct({{0, 1}, {100, 1000}})
    ->ArgNames({"budget", "points"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefinePoint)
    ->ArgsProduct({{0, 1}, {2, 8}})
    ->ArgNames({"budget", "views"})
    ->Unit(benchmark::kMicrosecond);
