// Photo-sized image operations side by side with OpenCV on a 24-megapixel 8-bit RGB photo, at one
// thread (argument 1) and at all threads (argument 0); both libraries get the same thread count.
// "MP/s" counts target megapixels per second. Targets are allocated and touched before timing;
// operations that return a new image reuse the freed, already touched memory of the previous
// iteration because large blocks are kept in the heap instead of being returned to the system.
//
// Where the two sides still differ: our 8-bit warps sample at positions rounded to 1/1024 pixel
// and truncate the result, OpenCV's remap and warpPerspective at 1/32 pixel and round it; our area
// resizing truncates where OpenCV rounds. cv::undistort runs on one thread whatever the setting,
// so its all-thread row is labelled as a serial peer.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <memory>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "document/image_operations/image_resampling.h"
#include "document/image_operations/image_warp.h"
#include "numerics/bench/opencv_side_by_side.h"
#include "numerics/kernels/area_resize.h"
#include "numerics/kernels/resample.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

// Large allocations stay in the heap, so a result image of the same size lands on touched pages.
[[maybe_unused]] const bool kHeapKept = [] {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return true;
}();

// A photo-like colour scene: blurred noise for texture, a gradient, filled discs with sharp edges.
const cv::Mat& photo() {
    static const cv::Mat img = [] {
        cv::Mat noise(kHeight, kWidth, CV_8UC3);
        cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(255));
        cv::Mat m;
        cv::GaussianBlur(noise, m, cv::Size(0, 0), 3.0);
        cv::Mat ramp(kHeight, kWidth, CV_8UC3);
        for (int y = 0; y < kHeight; ++y)
            ramp.row(y).setTo(cv::Scalar(y * 60 / kHeight, 30, 90 - y * 60 / kHeight));
        m += ramp;
        cv::RNG rng(7);
        for (int i = 0; i < 300; ++i)
            cv::circle(m, cv::Point(rng.uniform(0, kWidth), rng.uniform(0, kHeight)), rng.uniform(8, 120),
                       cv::Scalar(rng.uniform(0, 255), rng.uniform(0, 255), rng.uniform(0, 255)), cv::FILLED);
        return m;
    }();
    return img;
}

// The same pixels as our image type (a view on the OpenCV buffer).
image<unsigned char>& photoImage() {
    static image<unsigned char> view(kWidth, kHeight, 3, photo().data, kWidth * 3);
    return view;
}

// Thread counts for both libraries, and the photo made before any timing.
void prepare(benchmark::State& state) {
    setThreads(state);
    photoImage();
}

// ---- Resizing (OpenCV's area interpolation) ----

struct ResizeCase {
    int dw, dh;
};
constexpr ResizeCase kHalf{kWidth / 2, kHeight / 2};             // whole ratio 2
constexpr ResizeCase kRatio25{kWidth * 2 / 5, kHeight * 2 / 5};  // ratio 2.5
constexpr ResizeCase kEnlarge{kWidth * 5 / 4, kHeight * 5 / 4};  // 1.25 larger

using ResizeCore = void (*)(const unsigned char*, std::ptrdiff_t, int64_t, int64_t, unsigned char*,
                            std::ptrdiff_t, int64_t, int64_t, int);

// resizeArea runs on the calling thread by design, so its rows are compared at one thread;
// boxDownsample splits rows over threads. The all-thread rows of the ratios 2.5 and 1/1.25 run the
// kernel behind resizeArea's 8-bit path, resampleImageWith (truncating), over the threads.
template <const ResizeCase& C, ResizeCore Core>
void BM_resize(benchmark::State& state) {
    prepare(state);
    cv::Mat dst = touched(C.dh, C.dw, CV_8UC3);
    const cv::Mat& src = photo();
    for (auto _ : state) {
        Core(src.data, src.step, kWidth, kHeight, dst.data, dst.step, C.dw, C.dh, 3);
        benchmark::DoNotOptimize(dst.data);
    }
    reportRate(state, double(C.dw) * C.dh);
}

void resampleOverThreads(const unsigned char* src, std::ptrdiff_t srcStride, int64_t sw, int64_t sh,
                         unsigned char* dst, std::ptrdiff_t dstStride, int64_t dw, int64_t dh, int cn) {
    resampleImageWith(src, srcStride, static_cast<int>(sw), static_cast<int>(sh), dst, dstStride,
                      static_cast<int>(dw), static_cast<int>(dh), cn, ByteRounding::TowardZero, true);
}

template <const ResizeCase& C>
void BM_cvResizeArea(benchmark::State& state) {
    prepare(state);
    cv::Mat dst = touched(C.dh, C.dw, CV_8UC3);
    for (auto _ : state) {
        cv::resize(photo(), dst, dst.size(), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(dst.data);
    }
    reportRate(state, double(C.dw) * C.dh);
}

// ---- Homography warp ----

// A mild perspective: rotation by 3 degrees, scale 1.05, a little keystone.
cv::Matx33d homography() {
    const double a = 3.0 * CV_PI / 180.0;
    return cv::Matx33d(1.05 * std::cos(a), -1.05 * std::sin(a), 150.0, 1.05 * std::sin(a), 1.05 * std::cos(a),
                       -120.0, 2e-6, 1e-6, 1.0);
}

void BM_warpImage(benchmark::State& state) {
    prepare(state);
    const cv::Matx33d h = homography();
    matrix3d H;
    for (int i = 0; i < 9; ++i)
        H[i] = h.val[i];
    Calibration K;
    K.type = Calibration::Pinhole;  // no lens distortion: a plain homography, as warpPerspective
    image<unsigned char> dst(kWidth, kHeight, 3);
    std::memset(dst.data, 0, dst.width * dst.height * 3);
    for (auto _ : state) {
        warpImage(&photoImage(), &dst, H, K);
        benchmark::DoNotOptimize(dst.data);
    }
    reportRate(state, double(kWidth) * kHeight);
}

void BM_cvWarpPerspective(benchmark::State& state) {
    prepare(state);
    cv::Mat dst = touched(kHeight, kWidth, CV_8UC3);
    const cv::Mat h(homography());
    for (auto _ : state) {
        cv::warpPerspective(photo(), dst, h, dst.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar());
        benchmark::DoNotOptimize(dst.data);
    }
    reportRate(state, double(kWidth) * kHeight);
}

// ---- Lens undistortion and reprojection ----

// A frame camera with radial and tangential distortion that both libraries model alike.
Calibration lens() {
    Calibration K;
    K.type = Calibration::Frame;
    K.width = kWidth;
    K.height = kHeight;
    K.fx = K.fy = 5200.0;
    K.cx = kWidth / 2.0 + 12.0;
    K.cy = kHeight / 2.0 - 7.0;
    K.k1 = -0.08;
    K.k2 = 0.03;
    K.k3 = -0.004;
    K.p1 = 3e-4;
    K.p2 = -2e-4;
    return K;
}

cv::Matx33d cameraMatrix(const Calibration& K) {
    return cv::Matx33d(K.fx, 0, K.cx, 0, K.fy, K.cy, 0, 0, 1);
}

cv::Mat distortion(const Calibration& K) {
    return (cv::Mat_<double>(1, 5) << K.k1, K.k2, K.p1, K.p2, K.k3);
}

void BM_undistortImage(benchmark::State& state) {
    prepare(state);
    const Calibration K = lens();
    undistortImage(&photoImage(), K);  // leaves a touched block of the result's size in the heap
    for (auto _ : state) {
        std::unique_ptr<image<unsigned char>> out = undistortImage(&photoImage(), K);
        benchmark::DoNotOptimize(out->data);
    }
    reportRate(state, double(kWidth) * kHeight);
}

void BM_cvUndistort(benchmark::State& state) {
    prepare(state);
    const Calibration K = lens();
    markSerialPeer(state);
    cv::Mat dst = touched(kHeight, kWidth, CV_8UC3);
    const cv::Mat k(cameraMatrix(K)), d = distortion(K);
    for (auto _ : state) {
        cv::undistort(photo(), dst, k, d);
        benchmark::DoNotOptimize(dst.data);
    }
    reportRate(state, double(kWidth) * kHeight);
}

// The target camera turned 2 degrees about y and 1 about x, sharing the centre; no distortion.
cv::Matx33d turn() {
    cv::Matx33d r;
    cv::Rodrigues(cv::Vec3d(1.0 * CV_PI / 180.0, 2.0 * CV_PI / 180.0, 0.0), r);
    return r;
}

void BM_reprojectImageParallel(benchmark::State& state) {
    prepare(state);
    const Calibration Ks = lens();
    Calibration Kt = Ks;
    Kt.k1 = Kt.k2 = Kt.k3 = Kt.p1 = Kt.p2 = 0.0;
    // Tt maps target axes to source axes: the same rotation OpenCV applies to target rays.
    const cv::Matx33d r = turn().t();
    matrix4d Ts, Tt;
    for (int i = 0; i < 4; ++i)
        Ts(i, i) = Tt(i, i) = 1.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            Tt(i, j) = r(i, j);
    reprojectImageParallel(&photoImage(), Ts, Tt, Ks, Kt);
    for (auto _ : state) {
        std::unique_ptr<image<unsigned char>> out = reprojectImageParallel(&photoImage(), Ts, Tt, Ks, Kt);
        benchmark::DoNotOptimize(out->data);
    }
    reportRate(state, double(kWidth) * kHeight);
}

// The same mapping as OpenCV computes it (rectification map with the rotation, then remap), with
// the maps in the fixed-point form (CV_16SC2 and the CV_16UC1 fractions) that OpenCV documents as
// the faster one for remapping; remap turns float maps into that form anyway, so the sampling
// positions (1/32 pixel) are the same either way. The float-map row follows for reference.
template <int MapType>
void BM_cvRectifyMapRemap(benchmark::State& state) {
    prepare(state);
    const Calibration K = lens();
    const cv::Mat k(cameraMatrix(K)), d = distortion(K), r(turn());
    cv::Mat dst = touched(kHeight, kWidth, CV_8UC3);
    const bool fixed = MapType == CV_16SC2;
    cv::Mat map1 = touched(kHeight, kWidth, fixed ? CV_16SC2 : CV_32FC1);
    cv::Mat map2 = touched(kHeight, kWidth, fixed ? CV_16UC1 : CV_32FC1);
    for (auto _ : state) {
        cv::initUndistortRectifyMap(k, d, r, k, dst.size(), MapType, map1, map2);
        cv::remap(photo(), dst, map1, map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar());
        benchmark::DoNotOptimize(dst.data);
    }
    reportRate(state, double(kWidth) * kHeight);
}

// Sampling alone, with the maps computed before timing: a lower bound that does less work than
// every row above.
void BM_cvRemapOnly(benchmark::State& state) {
    prepare(state);
    const Calibration K = lens();
    const cv::Mat k(cameraMatrix(K)), d = distortion(K), r(turn());
    cv::Mat dst = touched(kHeight, kWidth, CV_8UC3);
    cv::Mat mapX, mapY;
    cv::initUndistortRectifyMap(k, d, r, k, dst.size(), CV_32FC1, mapX, mapY);
    for (auto _ : state) {
        cv::remap(photo(), dst, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar());
        benchmark::DoNotOptimize(dst.data);
    }
    reportRate(state, double(kWidth) * kHeight);
}

void serialOnly(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}
void threadArgs(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_resize<kHalf, resizeArea>)->Apply(serialOnly);
BENCHMARK(BM_resize<kHalf, boxDownsample>)->Apply(threadArgs);
BENCHMARK(BM_cvResizeArea<kHalf>)->Apply(threadArgs);
BENCHMARK(BM_resize<kRatio25, resizeArea>)->Apply(serialOnly);
BENCHMARK(BM_resize<kRatio25, resampleOverThreads>)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_cvResizeArea<kRatio25>)->Apply(threadArgs);
BENCHMARK(BM_resize<kEnlarge, resizeArea>)->Apply(serialOnly);
BENCHMARK(BM_resize<kEnlarge, resampleOverThreads>)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_cvResizeArea<kEnlarge>)->Apply(threadArgs);
BENCHMARK(BM_warpImage)->Apply(threadArgs);
BENCHMARK(BM_cvWarpPerspective)->Apply(threadArgs);
BENCHMARK(BM_undistortImage)->Apply(threadArgs);
BENCHMARK(BM_cvUndistort)->Apply(threadArgs);
BENCHMARK(BM_reprojectImageParallel)->Apply(threadArgs);
BENCHMARK(BM_cvRectifyMapRemap<CV_16SC2>)->Apply(threadArgs);
BENCHMARK(BM_cvRectifyMapRemap<CV_32FC1>)->Apply(threadArgs);
BENCHMARK(BM_cvRemapOnly)->Apply(threadArgs);
