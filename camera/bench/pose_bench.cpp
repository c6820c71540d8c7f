// Camera pose by RANSAC over P3P samples side by side with OpenCV's
// solvePnPRansac (SOLVEPNP_P3P), on 1k and 10k correspondences of which 30 %
// or 50 % are outliers. A pinhole camera of 1920 x 1080 pixels (f = 1000, no
// distortion) observes the inliers with 0.5-pixel noise; both sides use a
// 2-pixel threshold, confidence 0.99 and at most 500 trials, on one thread.
// Each benchmark reports the inliers found ("inliers") next to the number of
// correspondences that are not outliers ("true").

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "camera/camera_pose.h"
#include "numerics/random.h"
#include "numerics/rotation.h"

namespace {

constexpr double kThreshold = 2.0;  // pixels
constexpr double kConfidence = 0.99;
constexpr double kNoise = 0.5;  // pixels
constexpr int kTrials = 500;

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

struct Correspondences {
    std::vector<vector3d> points;
    std::vector<ImagePoint> pixels;
    std::vector<cv::Point3d> cvPoints;
    std::vector<cv::Point2d> cvPixels;
    int trueInliers = 0;
};

const Correspondences& correspondences(int n, int outlierPercent) {
    static std::map<std::pair<int, int>, Correspondences> cache;
    Correspondences& d = cache[{n, outlierPercent}];
    if (!d.points.empty())
        return d;
    std::mt19937 rng(12345);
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
        X = X + C;
        ImagePoint p = c.project(x);
        if (unit(rng) * 100.0 < outlierPercent) {
            p = ImagePoint(unit(rng) * c.width, unit(rng) * c.height);
        } else {
            p.u += noise(rng);
            p.v += noise(rng);
            ++d.trueInliers;
        }
        d.points.push_back(X);
        d.pixels.push_back(p);
        d.cvPoints.emplace_back(X.x, X.y, X.z);
        d.cvPixels.emplace_back(p.u, p.v);
    }
    return d;
}

void report(benchmark::State& state, int inliers, const Correspondences& d) {
    state.counters["inliers"] = inliers;
    state.counters["true"] = d.trueInliers;
}

void BM_Pose_Lumakorde(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Correspondences& d = correspondences(n, static_cast<int>(state.range(1)));
    const Calibration c = camera();
    std::vector<unsigned char> flags(n);
    seedRandom15(1);
    int inliers = 0;
    for (auto _ : state) {
        double pose[12];
        inliers =
            static_cast<int>(ransacPose(pose, c, d.points, d.pixels, flags.data(), kThreshold, kConfidence));
        benchmark::DoNotOptimize(pose);
    }
    report(state, inliers, d);
}

void BM_Pose_OpenCV(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Correspondences& d = correspondences(n, static_cast<int>(state.range(1)));
    const Calibration c = camera();
    const cv::Matx33d K(c.fx, 0.0, c.cx, 0.0, c.fy, c.cy, 0.0, 0.0, 1.0);
    cv::setNumThreads(1);
    cv::setRNGSeed(1);
    int inliers = 0;
    for (auto _ : state) {
        cv::Mat rvec, tvec;
        std::vector<int> found;
        cv::solvePnPRansac(d.cvPoints, d.cvPixels, K, cv::noArray(), rvec, tvec, false, kTrials,
                           static_cast<float>(kThreshold), kConfidence, found, cv::SOLVEPNP_P3P);
        inliers = static_cast<int>(found.size());
        benchmark::DoNotOptimize(rvec.data);
    }
    report(state, inliers, d);
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int n : {1000, 10000})
        for (int outliers : {30, 50})
            b->Args({n, outliers});
    b->ArgNames({"n", "outlier%"})->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_Pose_Lumakorde)->Apply(sizes);
BENCHMARK(BM_Pose_OpenCV)->Apply(sizes);
