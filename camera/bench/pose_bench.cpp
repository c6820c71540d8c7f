// Camera pose by RANSAC over P3P samples side by side with OpenCV's
// solvePnPRansac (SOLVEPNP_P3P), on 1k and 10k correspondences of which 30 %
// or 50 % are outliers. A pinhole camera of 1920 x 1080 pixels (f = 1000, no
// distortion) observes the inliers with 0.5-pixel noise; both sides use a
// 2-pixel threshold, confidence 0.99 and at most 500 trials, on one thread.
//
// solvePnPRansac refits the pose on all inliers of its best sample, so ours is
// timed with the rounds that do the same: up to five refinements (tolerance
// 0.0005, at most 10 trial steps), each followed by re-marking the inliers,
// stopping when no flag changes. "inliers" counts the correspondences within
// the threshold of each side's final pose (the same test on both sides);
// "reported" is the count OpenCV returns, and "true" the correspondences that
// are not outliers.

#include <benchmark/benchmark.h>

#include <algorithm>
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

constexpr int kRefineRounds = 5;
constexpr double kRefineTolerance = 0.0005;
constexpr int kRefineSteps = 10;

void report(benchmark::State& state, int inliers, const Correspondences& d) {
    state.counters["inliers"] = inliers;
    state.counters["true"] = d.trueInliers;
}

// The correspondences whose reprojection lies strictly within the threshold.
int inliersOfPose(const cv::Mat& rvec, const cv::Mat& tvec, const cv::Matx33d& K, const Correspondences& d) {
    if (rvec.empty() || tvec.empty())
        return 0;
    std::vector<cv::Point2d> projected;
    cv::projectPoints(d.cvPoints, rvec, tvec, K, cv::noArray(), projected);
    int count = 0;
    for (std::size_t i = 0; i < projected.size(); ++i) {
        const cv::Point2d e = projected[i] - d.cvPixels[i];
        if (e.dot(e) < kThreshold * kThreshold)
            ++count;
    }
    return count;
}

void BM_Pose_Lumakorde(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Correspondences& d = correspondences(n, static_cast<int>(state.range(1)));
    const Calibration c = camera();
    std::vector<unsigned char> flags(n);
    seedRandom15(1);
    for (auto _ : state) {
        double pose[12];
        if (ransacPose(pose, c, d.points, d.pixels, flags.data(), kThreshold, kConfidence) > 0) {
            for (int round = 0; round < kRefineRounds; ++round) {
                refinePose(pose, c, d.points, d.pixels, flags.data(), kRefineTolerance, kRefineSteps);
                if (markPoseInliers(pose, c, d.points, d.pixels, flags.data(), kThreshold) == 0)
                    break;
            }
        }
        benchmark::DoNotOptimize(pose);
    }
    report(state, static_cast<int>(std::count(flags.begin(), flags.end(), 1)), d);
}

void BM_Pose_OpenCV(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Correspondences& d = correspondences(n, static_cast<int>(state.range(1)));
    const Calibration c = camera();
    const cv::Matx33d K(c.fx, 0.0, c.cx, 0.0, c.fy, c.cy, 0.0, 0.0, 1.0);
    cv::setNumThreads(1);
    cv::setRNGSeed(1);
    cv::Mat rvec, tvec;
    std::vector<int> found;
    for (auto _ : state) {
        cv::solvePnPRansac(d.cvPoints, d.cvPixels, K, cv::noArray(), rvec, tvec, false, kTrials,
                           static_cast<float>(kThreshold), kConfidence, found, cv::SOLVEPNP_P3P);
        benchmark::DoNotOptimize(rvec.data);
    }
    report(state, inliersOfPose(rvec, tvec, K, d), d);
    state.counters["reported"] = static_cast<double>(found.size());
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
