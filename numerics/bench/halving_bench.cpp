// The binomial halving of the texture blender and the orthomosaic beside cv::pyrDown: one step of
// an RGB 8-bit photo of 2000 x 1500 and of 6000 x 4000 (24 MP), and of the float 24 MP photo, at
// one thread and at four (argument 1; OpenMP and OpenCV get the same count). Both sides write into
// a destination allocated and touched before timing. Where the two differ: ours leaves the taps
// outside the image out and divides by the weights used, truncating, and gives (n + 3) / 2
// samples per axis; pyrDown mirrors the border, rounds, and gives (n + 1) / 2, so it writes one
// column and row fewer. For figures, run pinned (taskset) with --benchmark_repetitions and
// --benchmark_enable_random_interleaving, so that drift in the machine's load falls on both sides.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <type_traits>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "numerics/bench/opencv_side_by_side.h"
#include "numerics/kernels/binomial_halving.h"

namespace halving_bench {

// A photo-like RGB scene: smooth shading with a fine ripple, in [0, 255] or [0, 1].
template <class T>
const cv::Mat& photo(int width, int height) {
    static std::vector<std::pair<int, cv::Mat>> made;
    for (const auto& m : made)
        if (m.first == width * 100000 + height)
            return m.second;
    const int type = std::is_same<T, float>::value ? CV_32FC3 : CV_8UC3;
    cv::Mat m(height, width, type);
    for (int y = 0; y < height; ++y) {
        T* row = m.ptr<T>(y);
        for (int x = 0; x < width * 3; ++x) {
            const double v =
                0.5 + 0.4 * std::sin(0.013 * x + 0.007 * y) + 0.1 * (((x * 7 + y * 13) % 11) / 11.0);
            row[x] = std::is_same<T, float>::value ? static_cast<T>(v) : static_cast<T>(255 * v);
        }
    }
    made.emplace_back(width * 100000 + height, m);
    return made.back().second;
}

void setThreadCount(benchmark::State& state) {
    const int n = static_cast<int>(state.range(2));
    omp_set_num_threads(n);
    cv::setNumThreads(n);
    state.counters["threads"] = n;
}

template <class T>
void BM_BinomialHalving(benchmark::State& state) {
    setThreadCount(state);
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const cv::Mat& in = photo<T>(w, h);
    const int type = std::is_same<T, float>::value ? CV_32FC3 : CV_8UC3;
    cv::Mat out = touched(static_cast<int>(binomial_halving::halvedLength(h)),
                          static_cast<int>(binomial_halving::halvedLength(w)), type);
    for (auto _ : state) {
        binomial_halving::halve(in.ptr<T>(), w * 3, w, h, 3, out.ptr<T>(), out.cols * 3, true);
        benchmark::DoNotOptimize(out.data);
        benchmark::ClobberMemory();
    }
    reportRate(state, double(w) * h);
}

template <class T>
void BM_OpenCV_PyrDown(benchmark::State& state) {
    setThreadCount(state);
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const cv::Mat& in = photo<T>(w, h);
    const int type = std::is_same<T, float>::value ? CV_32FC3 : CV_8UC3;
    cv::Mat out = touched((h + 1) / 2, (w + 1) / 2, type);
    for (auto _ : state) {
        cv::pyrDown(in, out, out.size());
        benchmark::DoNotOptimize(out.data);
        benchmark::ClobberMemory();
    }
    reportRate(state, double(w) * h);
}

void byteArgs(benchmark::internal::Benchmark* b) {
    for (const int threads : {1, 4}) {
        b->Args({2000, 1500, threads});
        b->Args({6000, 4000, threads});
    }
    b->ArgNames({"w", "h", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

void floatArgs(benchmark::internal::Benchmark* b) {
    for (const int threads : {1, 4})
        b->Args({6000, 4000, threads});
    b->ArgNames({"w", "h", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_TEMPLATE(BM_BinomialHalving, unsigned char)->Apply(byteArgs);
BENCHMARK_TEMPLATE(BM_OpenCV_PyrDown, unsigned char)->Apply(byteArgs);
BENCHMARK_TEMPLATE(BM_BinomialHalving, float)->Apply(floatArgs);
BENCHMARK_TEMPLATE(BM_OpenCV_PyrDown, float)->Apply(floatArgs);

}  // namespace halving_bench

BENCHMARK_MAIN();
