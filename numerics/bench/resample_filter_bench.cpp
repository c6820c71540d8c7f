// Resampling, rectangular min/max and bilateral filters side by side with
// OpenCV on a 12-megapixel image, at one thread (argument 1) and at all
// threads (argument 0); both OpenMP and OpenCV get the same thread count, and
// idle OpenMP threads sleep as the peer's do.
// "MP/s" counts megapixels of the larger of source and destination per
// second; the OpenCV twin of each benchmark has the same arguments.
// Destinations are allocated and touched before timing. The CPU column is the
// whole process's CPU time; OpenCV 4.6 filters rectangular erosion and
// dilation on one thread whatever the setting, so the all-threads rows of those
// filters are labelled and reported apart from the parallel comparisons.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "numerics/bench/opencv_side_by_side.h"
#include "numerics/kernels/bilateral.h"
#include "numerics/kernels/minmax_filter.h"
#include "numerics/kernels/resample.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

// A photo-like colour scene: smooth shading, bright discs, faint noise.
const cv::Mat& scene8uc3() {
    static const cv::Mat img = [] {
        cv::Mat m(kHeight, kWidth, CV_8UC3);
        std::mt19937 rng(1);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const double s = 40 * std::sin(x * 0.003) * std::cos(y * 0.002);
                m.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<unsigned char>(60 + s + rng() % 8),
                                                  static_cast<unsigned char>(90 - s + rng() % 8),
                                                  static_cast<unsigned char>(120 + s / 2 + rng() % 8));
            }
        for (int i = 0; i < 400; ++i)
            cv::circle(m, cv::Point(rng() % kWidth, rng() % kHeight), 10 + rng() % 80,
                       cv::Scalar(200, 180, 40 + rng() % 100), -1);
        return m;
    }();
    return img;
}

const cv::Mat& scene8u() {
    static const cv::Mat img = [] {
        cv::Mat m;
        cv::cvtColor(scene8uc3(), m, cv::COLOR_BGR2GRAY);
        return m;
    }();
    return img;
}

const cv::Mat& scene32f() {
    static const cv::Mat img = [] {
        cv::Mat m;
        scene8u().convertTo(m, CV_32F);
        return m;
    }();
    return img;
}

// --- resize ----------------------------------------------------------------

// Shrinking by 2.5 (area-weighted) and by 2 (block mean), enlarging by 1.25.
// Our enlargement is bilinear with area-style fractions, which is what
// INTER_AREA computes when the image grows, so that is the peer's mode on
// every row here.
struct ResizeCase {
    int dw, dh;
};
constexpr ResizeCase kAreaOdd{1600, 1200}, kAreaHalf{2000, 1500}, kEnlarge{5000, 3750};

template <const ResizeCase& C>
void BM_resampleImage(benchmark::State& state) {
    setThreads(state);
    const cv::Mat& src = scene8uc3();
    cv::Mat dst = touched(C.dh, C.dw, CV_8UC3);
    for (auto _ : state) {
        resampleImage(src.data, src.step, kWidth, kHeight, dst.data, dst.step, C.dw, C.dh, 3);
        benchmark::ClobberMemory();
    }
    reportRate(state, std::max(double(kWidth) * kHeight, double(C.dw) * C.dh));
    reportScratch(state);
}

template <const ResizeCase& C, int Interpolation>
void BM_cvResize(benchmark::State& state) {
    setThreads(state);
    const cv::Mat& src = scene8uc3();
    cv::Mat dst = touched(C.dh, C.dw, CV_8UC3);
    for (auto _ : state) {
        cv::resize(src, dst, dst.size(), 0, 0, Interpolation);
        benchmark::ClobberMemory();
    }
    reportRate(state, std::max(double(kWidth) * kHeight, double(C.dw) * C.dh));
}

// Our float bicubic resize samples a corner-aligned grid (output x at source
// x * scale); OpenCV's INTER_CUBIC samples centre-aligned ((x + 0.5) * scale -
// 0.5). Both evaluate one 4x4 cubic per output pixel, so the work matches but
// the values do not; the rows say so.
void labelGrid(benchmark::State& state, const char* grid) {
    state.SetLabel(grid);
}

void BM_resizeBicubicFloat(benchmark::State& state) {
    setThreads(state);
    labelGrid(state, "corner-aligned grid (OpenCV: centre-aligned)");
    const cv::Mat& src = scene32f();
    cv::Mat dst = touched(kEnlarge.dh, kEnlarge.dw, CV_32F);
    for (auto _ : state) {
        resizeBicubicFloat(src.ptr<float>(), kWidth, kHeight, dst.ptr<float>(), kEnlarge.dw, kEnlarge.dh);
        benchmark::ClobberMemory();
    }
    reportRate(state, double(kEnlarge.dw) * kEnlarge.dh);
    reportScratch(state);
}

void BM_cvResizeCubicFloat(benchmark::State& state) {
    setThreads(state);
    labelGrid(state, "centre-aligned grid (ours: corner-aligned)");
    const cv::Mat& src = scene32f();
    cv::Mat dst = touched(kEnlarge.dh, kEnlarge.dw, CV_32F);
    for (auto _ : state) {
        cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_CUBIC);
        benchmark::ClobberMemory();
    }
    reportRate(state, double(kEnlarge.dw) * kEnlarge.dh);
}

// --- erode / dilate --------------------------------------------------------

void BM_minFilter(benchmark::State& state) {
    setThreads(state);
    const int window = static_cast<int>(state.range(1));
    const cv::Mat& src = scene32f();
    cv::Mat dst = touched(kHeight, kWidth, CV_32F);
    for (auto _ : state) {
        minFilter(src.ptr<float>(), kWidth, dst.ptr<float>(), kWidth, kWidth, kHeight, 1, window, window);
        benchmark::ClobberMemory();
    }
    reportRate(state, double(kWidth) * kHeight);
    reportScratch(state);
}

void BM_cvErode(benchmark::State& state) {
    setThreads(state);
    markSerialPeer(state);
    const int window = static_cast<int>(state.range(1));
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(window, window));
    const cv::Mat& src = scene32f();
    cv::Mat dst = touched(kHeight, kWidth, CV_32F);
    for (auto _ : state) {
        cv::erode(src, dst, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
    reportRate(state, double(kWidth) * kHeight);
}

void BM_maxFilter(benchmark::State& state) {
    setThreads(state);
    const int window = static_cast<int>(state.range(1));
    const cv::Mat& src = scene32f();
    cv::Mat dst = touched(kHeight, kWidth, CV_32F);
    for (auto _ : state) {
        maxFilter(src.ptr<float>(), kWidth, dst.ptr<float>(), kWidth, kWidth, kHeight, 1, window, window);
        benchmark::ClobberMemory();
    }
    reportRate(state, double(kWidth) * kHeight);
    reportScratch(state);
}

void BM_cvDilate(benchmark::State& state) {
    setThreads(state);
    markSerialPeer(state);
    const int window = static_cast<int>(state.range(1));
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(window, window));
    const cv::Mat& src = scene32f();
    cv::Mat dst = touched(kHeight, kWidth, CV_32F);
    for (auto _ : state) {
        cv::dilate(src, dst, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
    reportRate(state, double(kWidth) * kHeight);
}

// --- bilateral -------------------------------------------------------------

constexpr int kDiameter = 9;
constexpr double kSigmaColour = 30.0, kSigmaSpace = 3.0;

void BM_bilateralFilter8u(benchmark::State& state) {
    setThreads(state);
    const cv::Mat& src = scene8uc3();
    cv::Mat dst = touched(kHeight, kWidth, CV_8UC3);
    for (auto _ : state) {
        bilateralFilter8u(src.data, src.step, dst.data, dst.step, kWidth, kHeight, 3, kDiameter, kSigmaColour,
                          kSigmaSpace);
        benchmark::ClobberMemory();
    }
    reportRate(state, double(kWidth) * kHeight);
    reportScratch(state);
}

void BM_cvBilateral8u(benchmark::State& state) {
    setThreads(state);
    const cv::Mat& src = scene8uc3();
    cv::Mat dst = touched(kHeight, kWidth, CV_8UC3);
    for (auto _ : state) {
        cv::bilateralFilter(src, dst, kDiameter, kSigmaColour, kSigmaSpace, cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
    reportRate(state, double(kWidth) * kHeight);
}

void BM_bilateralFilterFloat(benchmark::State& state) {
    setThreads(state);
    const cv::Mat& src = scene32f();
    cv::Mat dst = touched(kHeight, kWidth, CV_32F);
    for (auto _ : state) {
        bilateralFilterFloat(src.ptr<float>(), kWidth, dst.ptr<float>(), kWidth, kWidth, kHeight, 1,
                             kDiameter, kSigmaColour, kSigmaSpace);
        benchmark::ClobberMemory();
    }
    reportRate(state, double(kWidth) * kHeight);
    reportScratch(state);
}

void BM_cvBilateralFloat(benchmark::State& state) {
    setThreads(state);
    const cv::Mat& src = scene32f();
    cv::Mat dst = touched(kHeight, kWidth, CV_32F);
    for (auto _ : state) {
        cv::bilateralFilter(src, dst, kDiameter, kSigmaColour, kSigmaSpace, cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
    reportRate(state, double(kWidth) * kHeight);
}

void threadArgs(benchmark::internal::Benchmark* b) {
    b->ArgName("threads")
        ->Arg(1)
        ->Arg(0)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MeasureProcessCPUTime();
}

template <ThreadRows Rows = kBothRows>
void windowArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"threads", "window"});
    for (int threads : threadRows(Rows))
        for (int window : {3, 25})
            b->Args({threads, window});
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}

}  // namespace

BENCHMARK(BM_resampleImage<kAreaOdd>)->Apply(threadArgs);
BENCHMARK(BM_cvResize<kAreaOdd, cv::INTER_AREA>)->Apply(threadArgs);
BENCHMARK(BM_resampleImage<kAreaHalf>)->Apply(threadArgs);
BENCHMARK(BM_cvResize<kAreaHalf, cv::INTER_AREA>)->Apply(threadArgs);
BENCHMARK(BM_resampleImage<kEnlarge>)->Apply(threadArgs);
BENCHMARK(BM_cvResize<kEnlarge, cv::INTER_AREA>)->Apply(threadArgs);
BENCHMARK(BM_resizeBicubicFloat)->Apply(threadArgs);
BENCHMARK(BM_cvResizeCubicFloat)->Apply(threadArgs);
BENCHMARK(BM_minFilter)->Apply(windowArgs<kOneThreadRow>);
BENCHMARK(BM_cvErode)->Apply(windowArgs<kOneThreadRow>);
BENCHMARK(BM_maxFilter)->Apply(windowArgs<kOneThreadRow>);
BENCHMARK(BM_cvDilate)->Apply(windowArgs<kOneThreadRow>);
BENCHMARK(BM_bilateralFilter8u)->Apply(threadArgs);
BENCHMARK(BM_cvBilateral8u)->Apply(threadArgs);
BENCHMARK(BM_bilateralFilterFloat)->Apply(threadArgs);
BENCHMARK(BM_cvBilateralFloat)->Apply(threadArgs);

// All-threads rows whose peer runs serially, apart from the parallel comparisons above.
BENCHMARK(BM_minFilter)->Name(serialPeerGroup("BM_minFilter"))->Apply(windowArgs<kAllThreadsRow>);
BENCHMARK(BM_cvErode)->Name(serialPeerGroup("BM_cvErode"))->Apply(windowArgs<kAllThreadsRow>);
BENCHMARK(BM_maxFilter)->Name(serialPeerGroup("BM_maxFilter"))->Apply(windowArgs<kAllThreadsRow>);
BENCHMARK(BM_cvDilate)->Name(serialPeerGroup("BM_cvDilate"))->Apply(windowArgs<kAllThreadsRow>);
