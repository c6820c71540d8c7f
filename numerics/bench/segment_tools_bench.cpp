// The photo view's mask tools on a generated 24 MP (6000 x 4000) RGB photo against their OpenCV
// peers, one thread on both sides (the path search and the watershed are serial in both):
// - Cost map: Scissors::setImage (Sobel derivatives, strongest channel, strength and direction
//   bytes) against IntelligentScissorsMB::applyImage with its default features (gradient
//   magnitude and direction, Laplacian zero crossings).
// - Click: the cheapest paths from the centre of a 1001 x 1001 window (ours inside the 24 MP map,
//   OpenCV's buildMap over a 1001 x 1001 crop, its whole input, with the crop's map built before
//   timing).
// - Segmentation: SelTools::setImage (edge strength over four scales, descent-chain watershed)
//   against cv::watershed seeded with one marker every 16 pixels on the same photo; the peer needs
//   seeds, ours finds its basins, so the work is alike but not the same.
// Compare pinned: taskset -c 0 bench_numerics_segment_tools --benchmark_repetitions=3
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/imgproc/segmentation.hpp>

#include "numerics/kernels/scissors.h"
#include "numerics/kernels/segmentation.h"

namespace segment_tools_bench {

constexpr int kWidth = 6000, kHeight = 4000, kWindow = 1001;

// Smooth shading with discs of other colours and a little noise.
const cv::Mat& photo() {
    static const cv::Mat image = [] {
        cv::Mat m(kHeight, kWidth, CV_8UC3);
        std::mt19937 rng(11);
        std::uniform_int_distribution<int> noise(-6, 6);
        for (int y = 0; y < kHeight; ++y) {
            unsigned char* row = m.ptr<unsigned char>(y);
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < 3; ++c)
                    row[3 * x + c] = static_cast<unsigned char>(
                        std::clamp(60 + (x * (c + 1) + y * (3 - c)) / 120 % 120 + noise(rng), 0, 255));
        }
        std::uniform_int_distribution<int> px(0, kWidth - 1), py(0, kHeight - 1), radius(20, 300),
            colour(0, 255);
        for (int i = 0; i < 400; ++i)
            cv::circle(m, {px(rng), py(rng)}, radius(rng), cv::Scalar(colour(rng), colour(rng), colour(rng)),
                       cv::FILLED);
        return m;
    }();
    return image;
}

void oneThread() {
    omp_set_num_threads(1);
    cv::setNumThreads(1);
}

void BM_ScissorsCostMap(benchmark::State& state) {
    oneThread();
    const cv::Mat& m = photo();
    Scissors s;
    for (auto _ : state) {
        s.setImage(m.data, static_cast<std::ptrdiff_t>(m.step), kWidth, kHeight, 3);
        benchmark::DoNotOptimize(s.costMap());
    }
}
BENCHMARK(BM_ScissorsCostMap)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvScissorsCostMap(benchmark::State& state) {
    oneThread();
    const cv::Mat& m = photo();
    for (auto _ : state) {
        cv::segmentation::IntelligentScissorsMB tool;
        tool.applyImage(m);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OpenCvScissorsCostMap)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScissorsClick(benchmark::State& state) {
    oneThread();
    const cv::Mat& m = photo();
    static Scissors s;
    static const bool built = s.setImage(m.data, static_cast<std::ptrdiff_t>(m.step), kWidth, kHeight, 3);
    (void)built;
    const int cx = kWidth / 2, cy = kHeight / 2;
    for (auto _ : state)
        benchmark::DoNotOptimize(s.computePaths(cx - 500, cy - 500, cx + 500, cy + 500, cx, cy));
}
BENCHMARK(BM_ScissorsClick)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvScissorsClick(benchmark::State& state) {
    oneThread();
    const cv::Mat crop = photo()(cv::Rect(kWidth / 2 - 500, kHeight / 2 - 500, kWindow, kWindow)).clone();
    cv::segmentation::IntelligentScissorsMB tool;
    tool.applyImage(crop);
    for (auto _ : state) {
        tool.buildMap(cv::Point(500, 500));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OpenCvScissorsClick)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Segmentation(benchmark::State& state) {
    oneThread();
    const cv::Mat& m = photo();
    for (auto _ : state) {
        SelTools tools;
        tools.setImage(m.data, static_cast<std::ptrdiff_t>(m.step), kWidth, kHeight, 3);
        benchmark::DoNotOptimize(tools.segmentCount());
    }
}
BENCHMARK(BM_Segmentation)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvWatershed(benchmark::State& state) {
    oneThread();
    const cv::Mat& m = photo();
    cv::Mat seeds(kHeight, kWidth, CV_32S, cv::Scalar(0));
    int label = 1;
    for (int y = 8; y < kHeight; y += 16)
        for (int x = 8; x < kWidth; x += 16)
            seeds.at<int>(y, x) = label++;
    cv::Mat markers = seeds.clone();
    for (auto _ : state) {
        state.PauseTiming();
        seeds.copyTo(markers);
        state.ResumeTiming();
        cv::watershed(m, markers);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OpenCvWatershed)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace segment_tools_bench

BENCHMARK_MAIN();
