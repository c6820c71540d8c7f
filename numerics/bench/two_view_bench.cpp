// Robust two-view estimation side by side with OpenCV: the fundamental matrix
// by RANSAC over seven-point samples and by least median of squares, and the
// essential matrix by RANSAC over five-point samples, on 1k and 10k
// correspondences of which 30 % are outliers. Pixel data use f = 800 and a
// 1-pixel threshold; essential matrices work on normalised coordinates with
// the threshold scaled by 1/f. Both sides run on one thread (ours is serial;
// OpenCV gets cv::setNumThreads(1)). Each benchmark reports the inliers found
// ("inliers") next to the true count ("true"). Where the least-median rows
// differ: OpenCV's FM_LMEDS ignores the threshold and keeps the points within
// a bound set from the median residual; ours keeps those within the threshold.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "numerics/geometry/robust_two_view.h"
#include "numerics/geometry/two_view_test_scene.h"
#include "numerics/random.h"

namespace {

constexpr double kFocal = 800.0;
constexpr double kThreshold = 1.0;  // pixels
constexpr double kConfidence = 0.99;

struct Pair {
    std::vector<double> x1, x2;  // normalised, packed
    std::vector<double> p1, p2;  // pixels, packed
    std::vector<cv::Point2d> cv1, cv2, cvn1, cvn2;
    int trueInliers = 0;
};

const Pair& pair(int n) {
    static Pair cache[2];
    Pair& d = cache[n > 1000 ? 1 : 0];
    if (!d.x1.empty())
        return d;
    std::mt19937 rng(12345);
    const TwoViewScene s = makeTwoViewScene(rng, n);
    std::uniform_real_distribution<double> u(-0.4, 0.4), unit(0.0, 1.0);
    d.x1 = s.x1;
    d.x2 = s.x2;
    for (int i = 0; i < n; ++i) {
        if (unit(rng) < 0.3) {
            d.x2[2 * i] = u(rng);
            d.x2[2 * i + 1] = u(rng);
        } else {
            ++d.trueInliers;
        }
    }
    for (int i = 0; i < 2 * n; ++i) {
        d.p1.push_back(kFocal * d.x1[i]);
        d.p2.push_back(kFocal * d.x2[i]);
    }
    for (int i = 0; i < n; ++i) {
        d.cv1.emplace_back(d.p1[2 * i], d.p1[2 * i + 1]);
        d.cv2.emplace_back(d.p2[2 * i], d.p2[2 * i + 1]);
        d.cvn1.emplace_back(d.x1[2 * i], d.x1[2 * i + 1]);
        d.cvn2.emplace_back(d.x2[2 * i], d.x2[2 * i + 1]);
    }
    return d;
}

void report(benchmark::State& state, int inliers, const Pair& d) {
    state.counters["inliers"] = inliers;
    state.counters["true"] = d.trueInliers;
}

void BM_Fundamental_Lumakorde(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Pair& d = pair(n);
    std::vector<unsigned char> mask(n);
    seedRandom15(1);
    int inliers = 0;
    for (auto _ : state) {
        double F[9];
        inliers =
            ransacFundamentalSevenPoint(F, d.p1.data(), d.p2.data(), n, mask.data(), kThreshold, kConfidence);
        benchmark::DoNotOptimize(F);
    }
    report(state, inliers, d);
}

void BM_Fundamental_LumakordeLmeds(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Pair& d = pair(n);
    std::vector<unsigned char> mask(n);
    seedRandom15(1);
    int inliers = 0;
    for (auto _ : state) {
        double F[9];
        inliers = lmedsFundamental(F, d.p1.data(), d.p2.data(), n, mask.data(), kThreshold, kConfidence);
        benchmark::DoNotOptimize(F);
    }
    report(state, inliers, d);
}

// OpenCV's fundamental matrix on one thread with a fixed seed; method is FM_RANSAC or FM_LMEDS.
void fundamentalOpenCV(benchmark::State& state, int method) {
    const int n = static_cast<int>(state.range(0));
    const Pair& d = pair(n);
    cv::setNumThreads(1);
    cv::setRNGSeed(1);
    int inliers = 0;
    for (auto _ : state) {
        cv::Mat mask;
        cv::Mat F = cv::findFundamentalMat(d.cv1, d.cv2, method, kThreshold, kConfidence, mask);
        inliers = cv::countNonZero(mask);
        benchmark::DoNotOptimize(F.data);
    }
    report(state, inliers, d);
}

void BM_Fundamental_OpenCV(benchmark::State& state) {
    fundamentalOpenCV(state, cv::FM_RANSAC);
}

void BM_Fundamental_OpenCVLmeds(benchmark::State& state) {
    fundamentalOpenCV(state, cv::FM_LMEDS);
}

void BM_Essential_Lumakorde(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Pair& d = pair(n);
    std::vector<unsigned char> mask(n);
    seedRandom15(1);
    int inliers = 0;
    const double t = kThreshold / kFocal;
    for (auto _ : state) {
        double E[9];
        inliers = ransacEssentialFivePoint(E, d.x1.data(), d.x2.data(), n, mask.data(), t, t, kConfidence);
        benchmark::DoNotOptimize(E);
    }
    report(state, inliers, d);
}

void BM_Essential_OpenCV(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Pair& d = pair(n);
    cv::setNumThreads(1);
    cv::setRNGSeed(1);
    int inliers = 0;
    for (auto _ : state) {
        cv::Mat mask;
        cv::Mat E = cv::findEssentialMat(d.cvn1, d.cvn2, 1.0, cv::Point2d(0, 0), cv::RANSAC, kConfidence,
                                         kThreshold / kFocal, mask);
        inliers = cv::countNonZero(mask);
        benchmark::DoNotOptimize(E.data);
    }
    report(state, inliers, d);
}

}  // namespace

BENCHMARK(BM_Fundamental_Lumakorde)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fundamental_LumakordeLmeds)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fundamental_OpenCV)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fundamental_OpenCVLmeds)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Essential_Lumakorde)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Essential_OpenCV)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
