// Depth-map image operations side by side with OpenCV on 24-megapixel images (6000 x 4000), at one
// thread (argument 1) and at all threads (argument 0); both libraries get the same thread count.
//
// - Resampling a photo into a rectified grid and warping a rectified depth image into a frame
//   camera, against cv::remap (bilinear, constant border) with maps holding the same source
//   positions, bit for bit: OpenCV's float maps are filled, row by row over OpenMP threads, from
//   the closed-form row mappings our resampling and warp sample through (RectificationRowMap,
//   DepthWarpMapping: per-column and per-row tables, vector code where the processor has it).
//   The "WithMaps" rows build those maps inside the timing, as a resampling or warp mapped once
//   must (each pair has its own rectified grid, so no map is used twice); the other OpenCV rows
//   time cv::remap alone through maps made before timing, float and the fixed-point maps of
//   cv::convertMaps, OpenCV's fastest form. Ours always maps inside the timing; the warp also
//   picks its triangle and runs its slant test per pixel.
// - Speckle removal and labelling of one disparity map: removeDisparitySpeckles against
//   cv::filterSpeckles on the same map in its 16-bit fixed-point form (disparity x 16, steps of 4
//   pixels, regions of up to 100 pixels removed), and labelComponents (regions of disparities
//   stepping by at most 4, holes included) against cv::connectedComponents of the map's valid mask
//   (4-connected), which only separates valid from invalid pixels; ours labels by bands of rows
//   joined afterwards, and both run at 4 threads too.
//
// "MP/s" counts output megapixels per second. Outputs are allocated and touched before timing.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "numerics/bench/opencv_side_by_side.h"
#include "numerics/kernels/component_labelling.h"
#include "processing/dense/depth_conversion.h"
#include "processing/dense/depth_warp_mapping.h"
#include "processing/dense/disparity_cleanup.h"
#include "processing/dense/invalid_disparity.h"
#include "processing/dense/rectified_resampling.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

// Large allocations stay in the heap, so a result image of the same size lands on touched pages.
[[maybe_unused]] const bool kHeapKept = [] {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return true;
}();

// ---- The pair geometry ----

// The photo's camera: a frame camera with distortion, turned a little against the rectified frame.
Calibration photoCalibration() {
    Calibration K = initCalibration(Calibration::Frame, kWidth, kHeight);
    K.fx = K.fy = 5200.0;
    K.k1 = -0.08;
    K.k2 = 0.03;
    K.p1 = 3e-4;
    return K;
}

matrix4d cameraPose() {
    // About 3 degrees about y and 2 about x, centre (1, 2, 3).
    const double a = 0.05, b = 0.035;
    matrix4d M;
    M(0, 0) = std::cos(a), M(0, 2) = std::sin(a);
    M(1, 1) = 1.0;
    M(2, 0) = -std::sin(a), M(2, 2) = std::cos(a);
    matrix4d X;
    X(0, 0) = 1.0;
    X(1, 1) = std::cos(b), X(1, 2) = -std::sin(b);
    X(2, 1) = std::sin(b), X(2, 2) = std::cos(b);
    X(3, 3) = 1.0;
    M(3, 3) = 1.0;
    M = multiplyMatrix4x4(M, X);
    M(0, 3) = 1.0, M(1, 3) = 2.0, M(2, 3) = 3.0;
    return M;
}

matrix4d rectifiedPose() {
    matrix4d M;
    for (int i = 0; i < 4; ++i)
        M(i, i) = 1.0;
    M(0, 3) = 1.0, M(1, 3) = 2.0, M(2, 3) = 3.0;
    return M;
}

// A 6000 x 4000 window of the full rectified grid at the photo's focal length, with a correction.
CorrectedCalibration rectifiedGrid() {
    const double K = std::trunc(M_PI * 5200.0);
    CorrectedCalibration c;
    c.type = Calibration::TransverseSpherical;
    c.width = kWidth;
    c.height = kHeight;
    c.fx = c.fy = 2.0 * K / (2.0 * M_PI);
    c.cx = kWidth / 2.0;
    c.cy = kHeight / 2.0;
    c.offset = 0.01;
    c.logScale = 0.02;
    c.sinTerm = 0.005;
    return c;
}

// ---- Inputs, made once before any timing ----

const cv::Mat& photo() {
    static const cv::Mat img = [] {
        cv::Mat noise(kHeight, kWidth, CV_8UC3);
        cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(255));
        cv::Mat m;
        cv::GaussianBlur(noise, m, cv::Size(0, 0), 3.0);
        return m;
    }();
    return img;
}

image<unsigned char>& photoImage() {
    static image<unsigned char> view(kWidth, kHeight, 3, photo().data, kWidth * 3);
    return view;
}

// A rectified depth image of a slanted plane 10 to 20 away, with holes.
DepthImage& rectifiedDepth() {
    static DepthImage d(kWidth, kHeight);
    static const bool filled = [] {
        d.camera = rectifiedGrid();
        d.transform = rectifiedPose();
        std::mt19937 random(3);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                d.data[y * kWidth + x] = 10.0f + 10.0f * x / kWidth + 2.0f * y / kHeight;
        for (int k = 0; k < 20000; ++k) {
            const int cx = random() % kWidth, cy = random() % kHeight, r = 1 + random() % 6;
            for (int y = std::max(0, cy - r); y < std::min(kHeight, cy + r); ++y)
                for (int x = std::max(0, cx - r); x < std::min(kWidth, cx + r); ++x)
                    d.data[y * kWidth + x] = 0.0f;
        }
        return true;
    }();
    (void)filled;
    return d;
}

const cv::Mat& depthMat() {
    static const cv::Mat m(kHeight, kWidth, CV_32FC1, rectifiedDepth().data);
    return m;
}

Calibration frameTarget() {
    Calibration K = initCalibration(Calibration::Frame, kWidth, kHeight);
    K.fx = K.fy = 5200.0;
    return K;
}

// Source positions in OpenCV's convention (pixel centres at integers) of each target pixel, from
// the same row mapping as ours; rays our code leaves black go to -1.
struct Maps {
    cv::Mat x, y, fixedXY, fixedFraction;
};

// rowPositions(r, xs, ys) writes row r's positions in OpenCV's convention, NaN for none.
template <class RowPositions>
void fillMaps(const RowPositions& rowPositions, cv::Mat& x, cv::Mat& y) {
#pragma omp parallel
    {
        std::vector<double> xs(kWidth), ys(kWidth);
#pragma omp for schedule(static)
        for (int r = 0; r < kHeight; ++r) {
            rowPositions(r, xs.data(), ys.data());
            float* xr = x.ptr<float>(r);
            float* yr = y.ptr<float>(r);
            for (int c = 0; c < kWidth; ++c) {
                const bool ok = std::isfinite(xs[c]) && std::isfinite(ys[c]);
                xr[c] = ok ? static_cast<float>(xs[c]) : -1.0f;
                yr[c] = ok ? static_cast<float>(ys[c]) : -1.0f;
            }
        }
    }
}

// The rectified photo's positions: RectificationRowMap's (u, v), less half a pixel.
struct PhotoPositions {
    RectificationRowMap map;

    PhotoPositions()
        : map(cameraPose(), rectifiedPose(), photoCalibration(), rectifiedGrid()) {}
    void operator()(int r, double* xs, double* ys) const {
        map(r, xs, ys);
        for (int c = 0; c < kWidth; ++c)
            xs[c] -= 0.5, ys[c] -= 0.5;
    }
};

DepthImage& warpDestination() {
    static DepthImage d(kWidth, kHeight);
    static const bool set = [] {
        d.camera = CorrectedCalibration(frameTarget());
        d.transform = cameraPose();
        std::memset(d.data, 0, sizeof(float) * kWidth * kHeight);
        return true;
    }();
    (void)set;
    return d;
}

// The warp's positions: DepthWarpMapping's cell coordinates are OpenCV's.
struct DepthPositions {
    DepthWarpMapping mapping{rectifiedDepth(), warpDestination()};

    void operator()(int r, double* xs, double* ys) const { mapping.row(r, xs, ys, nullptr, nullptr); }
};

template <class RowPositions>
Maps makeMaps() {
    Maps m;
    m.x.create(kHeight, kWidth, CV_32FC1);
    m.y.create(kHeight, kWidth, CV_32FC1);
    fillMaps(RowPositions(), m.x, m.y);
    cv::convertMaps(m.x, m.y, m.fixedXY, m.fixedFraction, CV_16SC2);
    return m;
}

const Maps& resampleMaps() {
    static const Maps maps = makeMaps<PhotoPositions>();
    return maps;
}

const Maps& warpMaps() {
    static const Maps maps = makeMaps<DepthPositions>();
    return maps;
}

// A disparity map of slanted planes with steps, speckles of 1 to 150 pixels far off their
// surroundings and invalid holes; and its 16-bit form (x 16, invalid -16).
struct DisparityMaps {
    std::vector<float> values;
    cv::Mat fixed;
    cv::Mat validMask;
    uint64_t validCount = 0;
};

const DisparityMaps& disparity() {
    static const DisparityMaps maps = [] {
        DisparityMaps m;
        m.values.resize(static_cast<std::size_t>(kWidth) * kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                m.values[y * kWidth + x] =
                    100.0f + 0.01f * x + 0.005f * y + (((x / 700) + (y / 500)) % 3) * 30.0f;
        std::mt19937 random(11);
        for (int k = 0; k < 200000; ++k) {
            const int cx = random() % kWidth, cy = random() % kHeight;
            const int w = 1 + random() % 12, h = 1 + random() % 12;
            const float v = k % 4 == 0 ? INVALID_DISPARITY : 300.0f + static_cast<float>(random() % 200);
            for (int y = cy; y < std::min(kHeight, cy + h); ++y)
                for (int x = cx; x < std::min(kWidth, cx + w); ++x)
                    m.values[y * kWidth + x] = v;
        }
        m.fixed.create(kHeight, kWidth, CV_16SC1);
        m.validMask.create(kHeight, kWidth, CV_8UC1);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const float v = m.values[y * kWidth + x];
                const bool valid = v != INVALID_DISPARITY;
                m.fixed.at<short>(y, x) = valid ? static_cast<short>(std::lround(v * 16.0f)) : short(-16);
                m.validMask.at<unsigned char>(y, x) = valid ? 255 : 0;
                m.validCount += valid;
            }
        return m;
    }();
    return maps;
}

constexpr int kMaxSpeckle = 100;  // regions of up to 100 pixels go

void prepare(benchmark::State& state) {
    setThreads(state);
    photoImage();
    rectifiedDepth();
}

void reportMP(benchmark::State& state) {
    reportRate(state, double(kWidth) * kHeight);
}

// ---- Resampling into the rectified grid ----

void BM_resampleToRectified(benchmark::State& state) {
    prepare(state);
    const Calibration K = photoCalibration();
    const CorrectedCalibration grid = rectifiedGrid();
    resampleToRectified(&photoImage(), cameraPose(), rectifiedPose(), K, grid);
    for (auto _ : state) {
        std::unique_ptr<image<unsigned char>> out =
            resampleToRectified(&photoImage(), cameraPose(), rectifiedPose(), K, grid);
        benchmark::DoNotOptimize(out->data);
    }
    reportMP(state);
}

template <bool Fixed>
void BM_cvRemapPhoto(benchmark::State& state) {
    prepare(state);
    const Maps& maps = resampleMaps();
    cv::Mat dst = touched(kHeight, kWidth, CV_8UC3);
    for (auto _ : state) {
        if (Fixed)
            cv::remap(photo(), dst, maps.fixedXY, maps.fixedFraction, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        else
            cv::remap(photo(), dst, maps.x, maps.y, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        benchmark::DoNotOptimize(dst.data);
    }
    reportMP(state);
}

// Float maps built inside the timing from the same row mapping as ours, then cv::remap.
template <class Positions>
void remapWithMaps(benchmark::State& state, const cv::Mat& (*source)(), int type) {
    prepare(state);
    cv::Mat x = touched(kHeight, kWidth, CV_32FC1), y = touched(kHeight, kWidth, CV_32FC1);
    cv::Mat dst = touched(kHeight, kWidth, type);
    for (auto _ : state) {
        fillMaps(Positions(), x, y);
        cv::remap(source(), dst, x, y, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        benchmark::DoNotOptimize(dst.data);
    }
    reportMP(state);
}

void BM_cvRemapPhotoWithMaps(benchmark::State& state) {
    remapWithMaps<PhotoPositions>(state, photo, CV_8UC3);
}

// ---- Warping a rectified depth image into a frame camera ----

void BM_warpDepthImage(benchmark::State& state) {
    prepare(state);
    DepthImage& destination = warpDestination();
    for (auto _ : state) {
        warpDepthImage(rectifiedDepth(), destination);
        benchmark::DoNotOptimize(destination.data);
    }
    reportMP(state);
}

template <bool Fixed>
void BM_cvRemapDepth(benchmark::State& state) {
    prepare(state);
    const Maps& maps = warpMaps();
    cv::Mat dst = touched(kHeight, kWidth, CV_32FC1);
    for (auto _ : state) {
        if (Fixed)
            cv::remap(depthMat(), dst, maps.fixedXY, maps.fixedFraction, cv::INTER_LINEAR,
                      cv::BORDER_CONSTANT);
        else
            cv::remap(depthMat(), dst, maps.x, maps.y, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        benchmark::DoNotOptimize(dst.data);
    }
    reportMP(state);
}

void BM_cvRemapDepthWithMaps(benchmark::State& state) {
    remapWithMaps<DepthPositions>(state, depthMat, CV_32FC1);
}

// ---- Speckle removal and labelling ----

void BM_removeDisparitySpeckles(benchmark::State& state) {
    prepare(state);
    const DisparityMaps& maps = disparity();
    // trunc(valid x fraction) = kMaxSpeckle + 1: regions of up to kMaxSpeckle pixels go.
    const float fraction = static_cast<float>((kMaxSpeckle + 1.5) / static_cast<double>(maps.validCount));
    std::vector<float> work = maps.values;
    removeDisparitySpeckles(work.data(), kWidth, kHeight, fraction,
                            INVALID_DISPARITY);  // touches its buffers
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), maps.values.data(), work.size() * sizeof(float));
        state.ResumeTiming();
        removeDisparitySpeckles(work.data(), kWidth, kHeight, fraction, INVALID_DISPARITY);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetLabel("runs on the calling thread");
    reportMP(state);
}

void BM_cvFilterSpeckles(benchmark::State& state) {
    prepare(state);
    const DisparityMaps& maps = disparity();
    cv::Mat work = maps.fixed.clone(), buffer;
    cv::filterSpeckles(work, -16, kMaxSpeckle, 4 * 16, buffer);  // sizes the buffer
    for (auto _ : state) {
        state.PauseTiming();
        maps.fixed.copyTo(work);
        state.ResumeTiming();
        cv::filterSpeckles(work, -16, kMaxSpeckle, 4 * 16, buffer);
        benchmark::DoNotOptimize(work.data);
    }
    markSerialPeer(state);
    reportMP(state);
}

void BM_labelComponents(benchmark::State& state) {
    prepare(state);
    const DisparityMaps& maps = disparity();
    std::vector<int32_t> labels(maps.values.size(), 0);
    int32_t count =
        labelComponents(maps.values.data(), INVALID_DISPARITY, labels.data(), kWidth, kHeight, 4.0f);
    for (auto _ : state) {
        count = labelComponents(maps.values.data(), INVALID_DISPARITY, labels.data(), kWidth, kHeight, 4.0f);
        benchmark::DoNotOptimize(labels.data());
    }
    state.counters["regions"] = count;
    reportMP(state);
}

void BM_cvConnectedComponents(benchmark::State& state) {
    prepare(state);
    const DisparityMaps& maps = disparity();
    cv::Mat labels = touched(kHeight, kWidth, CV_32SC1);
    int count = 0;
    for (auto _ : state) {
        count = cv::connectedComponents(maps.validMask, labels, 4, CV_32S);
        benchmark::DoNotOptimize(labels.data);
    }
    state.counters["regions"] = count;
    reportMP(state);
}

void threadArgs(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Labelling at four threads too, where its bands are compared with the peer's.
void labellingArgs(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_resampleToRectified)->Apply(threadArgs);
BENCHMARK(BM_cvRemapPhoto<false>)->Apply(threadArgs);
BENCHMARK(BM_cvRemapPhoto<true>)->Apply(threadArgs);
BENCHMARK(BM_cvRemapPhotoWithMaps)->Apply(threadArgs);
BENCHMARK(BM_warpDepthImage)->Apply(threadArgs);
BENCHMARK(BM_cvRemapDepth<false>)->Apply(threadArgs);
BENCHMARK(BM_cvRemapDepth<true>)->Apply(threadArgs);
BENCHMARK(BM_cvRemapDepthWithMaps)->Apply(threadArgs);
BENCHMARK(BM_removeDisparitySpeckles)->Apply(threadArgs);
BENCHMARK(BM_cvFilterSpeckles)->Apply(threadArgs);
BENCHMARK(BM_labelComponents)->Apply(labellingArgs);
BENCHMARK(BM_cvConnectedComponents)->Apply(labellingArgs);
