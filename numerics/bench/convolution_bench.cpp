// Image kernels side by side with OpenCV on a 16-megapixel image, at one
// thread and at all threads: both OpenMP and OpenCV get the same thread count
// (cv::setNumThreads), and idle OpenMP threads sleep as the peer's do. Every
// benchmark reports megapixels per second ("MP/s"); the OpenCV twin of each
// carries the same arguments. Outputs are allocated
// and touched before timing, so first-touch page faults of the destinations
// are not counted for either side. The CPU column is the whole process's CPU
// time; the all-threads rows of an OpenCV function that has no parallel
// version in OpenCV 4.6 are labelled so and, with ours beside them, reported
// apart from the parallel comparisons.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "numerics/bench/opencv_side_by_side.h"
#include "numerics/cpu_features.h"
#include "numerics/kernels/box_filter.h"
#include "numerics/kernels/convolution.h"
#include "numerics/kernels/distance_transform.h"
#include "numerics/kernels/gradients.h"
#include "numerics/kernels/pyramid.h"

namespace {

constexpr int kWidth = 4896, kHeight = 3264;

// A photo-like scene: smooth shading, bright discs and faint noise.
const cv::Mat& scene8u() {
    static const cv::Mat img = [] {
        cv::Mat m(kHeight, kWidth, CV_8UC1);
        std::mt19937 rng(1);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                m.at<unsigned char>(y, x) = static_cast<unsigned char>(
                    60 + 40 * std::sin(x * 0.003) * std::cos(y * 0.002) + rng() % 8);
        for (int i = 0; i < 400; ++i)
            cv::circle(m, cv::Point(rng() % kWidth, rng() % kHeight), 10 + rng() % 80, cv::Scalar(200), -1);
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

constexpr double kPixels = double(kWidth) * kHeight;

// Arguments: threads (1, or 0 for all).
template <ThreadRows Rows = kBothRows>
void threadArgs(benchmark::internal::Benchmark* b) {
    b->ArgName("threads");
    for (int t : threadRows(Rows))
        b->Arg(t);
    b->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
}

// Arguments: threads, sigma.
template <ThreadRows Rows = kBothRows>
void gaussianArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"threads", "sigma"});
    for (int t : threadRows(Rows))
        for (int sigma = 1; sigma <= 5; ++sigma)
            b->Args({t, sigma});
    b->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
}

cv::Mat gaussianKernel(int sigma) {
    return cv::getGaussianKernel(2 * 3 * sigma + 1, sigma, CV_32F);
}

void BM_ConvolveSeparable(benchmark::State& state) {
    setThreads(state);
    const cv::Mat& src = scene32f();
    const cv::Mat k = gaussianKernel(int(state.range(1)));
    cv::Mat dst = cv::Mat::zeros(src.size(), CV_32F);
    const bool sse = (cpuFeatures() & kCpuSse) != 0;
    for (auto _ : state) {
        convolveSeparable(src.ptr<float>(), kWidth, dst.ptr<float>(), kWidth, kWidth, kHeight, 1,
                          k.ptr<float>(), k.rows, k.ptr<float>(), k.rows, sse);
        benchmark::DoNotOptimize(dst.data);
    }
    reportRate(state, kPixels);
    reportScratch(state);
}
BENCHMARK(BM_ConvolveSeparable)->Apply(gaussianArgs<kOneThreadRow>);

void BM_OpenCV_SepFilter2D(benchmark::State& state) {
    setThreads(state);
    markSerialPeer(state);
    const cv::Mat& src = scene32f();
    const cv::Mat k = gaussianKernel(int(state.range(1)));
    cv::Mat dst = cv::Mat::zeros(src.size(), CV_32F);
    for (auto _ : state) {
        cv::sepFilter2D(src, dst, CV_32F, k, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(dst.data);
    }
    reportRate(state, kPixels);
}
BENCHMARK(BM_OpenCV_SepFilter2D)->Apply(gaussianArgs<kOneThreadRow>);

void BM_OpenCV_GaussianBlur(benchmark::State& state) {
    setThreads(state);
    markSerialPeer(state);
    const cv::Mat& src = scene32f();
    const int sigma = int(state.range(1));
    cv::Mat dst = cv::Mat::zeros(src.size(), CV_32F);
    for (auto _ : state) {
        cv::GaussianBlur(src, dst, cv::Size(6 * sigma + 1, 6 * sigma + 1), sigma, sigma,
                         cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(dst.data);
    }
    reportRate(state, kPixels);
}
BENCHMARK(BM_OpenCV_GaussianBlur)->Apply(gaussianArgs<kOneThreadRow>);

// Sobel: both derivatives of the 8-bit image into 16-bit samples.
void BM_Sobel(benchmark::State& state) {
    setThreads(state);
    const cv::Mat& src = scene8u();
    cv::Mat dx = cv::Mat::zeros(src.size(), CV_16S), dy = cv::Mat::zeros(src.size(), CV_16S);
    for (auto _ : state) {
        sobelDx(src.data, kWidth, dx.ptr<short>(), kWidth, kWidth, kHeight, 1);
        sobelDy(src.data, kWidth, dy.ptr<short>(), kWidth, kWidth, kHeight, 1);
        benchmark::DoNotOptimize(dx.data);
        benchmark::DoNotOptimize(dy.data);
    }
    reportRate(state, kPixels);
    reportScratch(state);
}
BENCHMARK(BM_Sobel)->Apply(threadArgs<kOneThreadRow>);

void BM_OpenCV_Sobel(benchmark::State& state) {
    setThreads(state);
    markSerialPeer(state);
    const cv::Mat& src = scene8u();
    cv::Mat dx = cv::Mat::zeros(src.size(), CV_16S), dy = cv::Mat::zeros(src.size(), CV_16S);
    for (auto _ : state) {
        cv::Sobel(src, dx, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
        cv::Sobel(src, dy, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(dx.data);
        benchmark::DoNotOptimize(dy.data);
    }
    reportRate(state, kPixels);
}
BENCHMARK(BM_OpenCV_Sobel)->Apply(threadArgs<kOneThreadRow>);

// Canny: ours takes the float image, OpenCV the 8-bit one (its only input
// type); both with L1 magnitudes and the same thresholds.
void BM_Canny(benchmark::State& state) {
    setThreads(state);
    const cv::Mat& src = scene32f();
    cv::Mat edges = cv::Mat::zeros(src.size(), CV_8U);
    for (auto _ : state) {
        cannyEdges(src.ptr<float>(), kWidth, edges.data, kWidth, kWidth, kHeight, 100, 300);
        benchmark::DoNotOptimize(edges.data);
    }
    reportRate(state, kPixels);
    reportScratch(state);
}
BENCHMARK(BM_Canny)->Apply(threadArgs<>);

void BM_OpenCV_Canny(benchmark::State& state) {
    setThreads(state);
    const cv::Mat& src = scene8u();
    cv::Mat edges = cv::Mat::zeros(src.size(), CV_8U);
    for (auto _ : state) {
        cv::Canny(src, edges, 100, 300, 3, false);
        benchmark::DoNotOptimize(edges.data);
    }
    reportRate(state, kPixels);
}
BENCHMARK(BM_OpenCV_Canny)->Apply(threadArgs<>);

// Distance transform: squared distances to the disc edges (ours, float field)
// against OpenCV's precise L2 distances from the same binary mask.
const cv::Mat& edgeMask() {
    static const cv::Mat mask = [] {
        cv::Mat edges;
        cv::Canny(scene8u(), edges, 100, 300);
        cv::Mat m;
        cv::compare(edges, 0, m, cv::CMP_EQ);  // 255 away from the edges, 0 on them
        return m;
    }();
    return mask;
}

void BM_DistanceTransform(benchmark::State& state) {
    setThreads(state);
    cv::Mat field;
    edgeMask().convertTo(field, CV_32F, 1e10 / 255.0);
    cv::Mat work = cv::Mat::zeros(field.size(), CV_32F);
    for (auto _ : state) {
        state.PauseTiming();
        field.copyTo(work);
        state.ResumeTiming();
        distanceTransform(work.ptr<float>(), kWidth * sizeof(float), kWidth, kHeight);
        benchmark::DoNotOptimize(work.data);
    }
    reportRate(state, kPixels);
    reportScratch(state);
}
BENCHMARK(BM_DistanceTransform)->Apply(threadArgs<>);

void BM_OpenCV_DistanceTransform(benchmark::State& state) {
    setThreads(state);
    const cv::Mat& mask = edgeMask();
    cv::Mat dist = cv::Mat::zeros(mask.size(), CV_32F);
    for (auto _ : state) {
        cv::distanceTransform(mask, dist, cv::DIST_L2, cv::DIST_MASK_PRECISE, CV_32F);
        benchmark::DoNotOptimize(dist.data);
    }
    reportRate(state, kPixels);
}
BENCHMARK(BM_OpenCV_DistanceTransform)->Apply(threadArgs<>);

// Box filter: the 8-bit rounded mean over 5 x 5.
void BM_BoxFilter(benchmark::State& state) {
    setThreads(state);
    const cv::Mat& src = scene8u();
    cv::Mat dst = cv::Mat::zeros(src.size(), CV_8U);
    for (auto _ : state) {
        boxFilter(src.data, kWidth, dst.data, kWidth, kWidth, kHeight, 1, 5, 5);
        benchmark::DoNotOptimize(dst.data);
    }
    reportRate(state, kPixels);
    reportScratch(state);
}
BENCHMARK(BM_BoxFilter)->Apply(threadArgs<kOneThreadRow>);

void BM_OpenCV_BoxFilter(benchmark::State& state) {
    setThreads(state);
    markSerialPeer(state);
    const cv::Mat& src = scene8u();
    cv::Mat dst = cv::Mat::zeros(src.size(), CV_8U);
    for (auto _ : state) {
        cv::boxFilter(src, dst, CV_8U, cv::Size(5, 5), cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(dst.data);
    }
    reportRate(state, kPixels);
}
BENCHMARK(BM_OpenCV_BoxFilter)->Apply(threadArgs<kOneThreadRow>);

// Pyramid reduction of the 8-bit image to half size.
void BM_PyramidDown(benchmark::State& state) {
    setThreads(state);
    const cv::Mat& src = scene8u();
    const int dw = (kWidth + 1) / 2, dh = (kHeight + 1) / 2;
    cv::Mat dst = cv::Mat::zeros(dh, dw, CV_8U);
    for (auto _ : state) {
        pyramidDown(src.data, kWidth, kWidth, kHeight, dst.data, dw, dw, dh, 1);
        benchmark::DoNotOptimize(dst.data);
    }
    reportRate(state, kPixels);
    reportScratch(state);
}
BENCHMARK(BM_PyramidDown)->Apply(threadArgs<>);

void BM_OpenCV_PyrDown(benchmark::State& state) {
    setThreads(state);
    const cv::Mat& src = scene8u();
    cv::Mat dst = cv::Mat::zeros((kHeight + 1) / 2, (kWidth + 1) / 2, CV_8U);
    for (auto _ : state) {
        cv::pyrDown(src, dst);
        benchmark::DoNotOptimize(dst.data);
    }
    reportRate(state, kPixels);
}
BENCHMARK(BM_OpenCV_PyrDown)->Apply(threadArgs<>);

// All-threads rows whose peer runs serially, apart from the parallel comparisons above.
BENCHMARK(BM_ConvolveSeparable)
    ->Name(serialPeerGroup("BM_ConvolveSeparable"))
    ->Apply(gaussianArgs<kAllThreadsRow>);
BENCHMARK(BM_OpenCV_SepFilter2D)
    ->Name(serialPeerGroup("BM_OpenCV_SepFilter2D"))
    ->Apply(gaussianArgs<kAllThreadsRow>);
BENCHMARK(BM_OpenCV_GaussianBlur)
    ->Name(serialPeerGroup("BM_OpenCV_GaussianBlur"))
    ->Apply(gaussianArgs<kAllThreadsRow>);
BENCHMARK(BM_Sobel)->Name(serialPeerGroup("BM_Sobel"))->Apply(threadArgs<kAllThreadsRow>);
BENCHMARK(BM_OpenCV_Sobel)->Name(serialPeerGroup("BM_OpenCV_Sobel"))->Apply(threadArgs<kAllThreadsRow>);
BENCHMARK(BM_BoxFilter)->Name(serialPeerGroup("BM_BoxFilter"))->Apply(threadArgs<kAllThreadsRow>);
BENCHMARK(BM_OpenCV_BoxFilter)
    ->Name(serialPeerGroup("BM_OpenCV_BoxFilter"))
    ->Apply(threadArgs<kAllThreadsRow>);

}  // namespace
