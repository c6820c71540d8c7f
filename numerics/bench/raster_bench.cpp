// The raster primitives side by side with OpenCV 4.6.
//
// Samplers: a 6-megapixel destination resampled from a 12-megapixel photo-like source through one
// map of source positions (a rotation by 10 degrees with a scale of 0.8, partly outside the
// source), 3 channels, 8-bit to 8-bit and float to float. Our side calls RasterView::sampleToByte
// or sampleToFloat per pixel over rows spread on OpenMP threads; OpenCV runs cv::remap with
// INTER_LINEAR and BORDER_REPLICATE (both return the edge pixel outside). Both read the same
// interleaved map of two floats per pixel (ours as normalised u, v, OpenCV's as pixel x, y), at
// one thread (argument 1) and at all threads (argument 0). Accuracy differs: OpenCV interpolates
// 8-bit images with 5-bit fixed-point weights and rounds, ours weighs in float and truncates.
// "MP/s" counts destination megapixels per second.
//
// Fill rate: random triangles of about 32 and about 8000 square pixels covering a 2048 x 2048
// 8-bit mask, coverage only, one thread (neither side is parallel). Ours is rasterizeTriangle
// with a pixel function that stores 255 (attributes are interpolated, as every caller gets them);
// OpenCV's is cv::fillConvexPoly with 8 fractional bits per coordinate. "MP/s" counts covered
// megapixels (the triangles' areas) per second.
//
// Destinations are allocated and touched before timing.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <random>
#include <type_traits>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "numerics/bench/opencv_side_by_side.h"
#include "numerics/kernels/bilinear_sampler.h"
#include "numerics/kernels/triangle_rasterizer.h"

namespace {

constexpr int kSourceWidth = 4000, kSourceHeight = 3000;
constexpr int kWidth = 3000, kHeight = 2000;

const cv::Mat& source8u() {
    static const cv::Mat img = [] {
        cv::Mat m(kSourceHeight, kSourceWidth, CV_8UC3);
        std::mt19937 rng(1);
        for (int y = 0; y < kSourceHeight; ++y)
            for (int x = 0; x < kSourceWidth; ++x) {
                const double s = 40 * std::sin(x * 0.003) * std::cos(y * 0.002);
                m.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<unsigned char>(60 + s + rng() % 8),
                                                  static_cast<unsigned char>(90 - s + rng() % 8),
                                                  static_cast<unsigned char>(120 + s / 2 + rng() % 8));
            }
        for (int i = 0; i < 400; ++i)
            cv::circle(m, cv::Point(rng() % kSourceWidth, rng() % kSourceHeight), 10 + rng() % 80,
                       cv::Scalar(200, 180, 40 + rng() % 100), -1);
        return m;
    }();
    return img;
}

const cv::Mat& source32f() {
    static const cv::Mat img = [] {
        cv::Mat m;
        source8u().convertTo(m, CV_32FC3, 1.0 / 255);
        return m;
    }();
    return img;
}

// The same positions twice: pixel coordinates for OpenCV, normalised ones for us.
struct Maps {
    cv::Mat pixels;      // CV_32FC2
    cv::Mat normalised;  // CV_32FC2
};

const Maps& maps() {
    static const Maps m = [] {
        Maps out{cv::Mat(kHeight, kWidth, CV_32FC2), cv::Mat(kHeight, kWidth, CV_32FC2)};
        const double a = 10 * 3.14159265358979 / 180, s = 1 / 0.8;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const double dx = x - kWidth / 2.0, dy = y - kHeight / 2.0;
                const float sx =
                    static_cast<float>(kSourceWidth / 2.0 + s * (std::cos(a) * dx - std::sin(a) * dy));
                const float sy =
                    static_cast<float>(kSourceHeight / 2.0 + s * (std::sin(a) * dx + std::cos(a) * dy));
                out.pixels.at<cv::Vec2f>(y, x) = cv::Vec2f(sx, sy);
                out.normalised.at<cv::Vec2f>(y, x) =
                    cv::Vec2f((sx + 0.5f) / kSourceWidth, (sy + 0.5f) / kSourceHeight);
            }
        return out;
    }();
    return m;
}

template <class T>
RasterView viewOf(const cv::Mat& m) {
    image<T> img(static_cast<uint64_t>(m.cols), static_cast<uint64_t>(m.rows), m.channels(),
                 const_cast<T*>(m.ptr<T>()), m.step / sizeof(T));
    return RasterView(img);
}

template <class T>
void sampleAll(const RasterView& view, const cv::Mat& uv, cv::Mat& dst) {
#pragma omp parallel for schedule(static)
    for (int y = 0; y < kHeight; ++y) {
        const float* p = uv.ptr<float>(y);
        T* d = dst.ptr<T>(y);
        for (int x = 0; x < kWidth; ++x) {
            if constexpr (std::is_same<T, unsigned char>::value)
                view.sampleToByte(p[2 * x], p[2 * x + 1], d + 3 * x, 3);
            else
                view.sampleToFloat(p[2 * x], p[2 * x + 1], d + 3 * x, 3);
        }
    }
}

void BM_sampleToByte(benchmark::State& state) {
    setThreads(state);
    const RasterView view = viewOf<unsigned char>(source8u());
    const cv::Mat& uv = maps().normalised;
    cv::Mat dst = touched(kHeight, kWidth, CV_8UC3);
    for (auto _ : state) {
        sampleAll<unsigned char>(view, uv, dst);
        benchmark::ClobberMemory();
    }
    reportRate(state, double(kWidth) * kHeight);
}

void BM_cvRemap8u(benchmark::State& state) {
    setThreads(state);
    const cv::Mat& src = source8u();
    cv::Mat dst = touched(kHeight, kWidth, CV_8UC3);
    for (auto _ : state) {
        cv::remap(src, dst, maps().pixels, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
    reportRate(state, double(kWidth) * kHeight);
}

void BM_sampleToFloat(benchmark::State& state) {
    setThreads(state);
    const RasterView view = viewOf<float>(source32f());
    const cv::Mat& uv = maps().normalised;
    cv::Mat dst = touched(kHeight, kWidth, CV_32FC3);
    for (auto _ : state) {
        sampleAll<float>(view, uv, dst);
        benchmark::ClobberMemory();
    }
    reportRate(state, double(kWidth) * kHeight);
}

void BM_cvRemap32f(benchmark::State& state) {
    setThreads(state);
    const cv::Mat& src = source32f();
    cv::Mat dst = touched(kHeight, kWidth, CV_32FC3);
    for (auto _ : state) {
        cv::remap(src, dst, maps().pixels, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
    reportRate(state, double(kWidth) * kHeight);
}

// --- fill rate ----------------------------------------------------------------

constexpr int kMask = 2048;

struct Triangles {
    std::vector<float> xy;  // six floats per triangle
    double area = 0;        // summed, in square pixels
};

// Random triangles of about `area` square pixels (a random shape scaled to it) inside the mask.
const Triangles& triangles(int area) {
    static std::vector<std::pair<int, Triangles>> cache;
    for (const auto& c : cache)
        if (c.first == area)
            return c.second;
    Triangles t;
    std::mt19937 rng(static_cast<unsigned>(area));
    std::uniform_real_distribution<double> unit(0, 1);
    const int count = area < 100 ? 200000 : 2000;
    while (static_cast<int>(t.xy.size()) < 6 * count) {
        double p[6];
        for (double& v : p)
            v = unit(rng);
        const double a = 0.5 * std::abs((p[2] - p[0]) * (p[5] - p[1]) - (p[4] - p[0]) * (p[3] - p[1]));
        if (a < 0.05)
            continue;
        const double k = std::sqrt(area / a);
        const double ox = unit(rng) * (kMask - 2 * k), oy = unit(rng) * (kMask - 2 * k);
        for (int i = 0; i < 3; ++i) {
            t.xy.push_back(static_cast<float>(ox + k * p[2 * i]));
            t.xy.push_back(static_cast<float>(oy + k * p[2 * i + 1]));
        }
        t.area += area;
    }
    cache.emplace_back(area, std::move(t));
    return cache.back().second;
}

void cover(const RasterVertex&, RasterContext*, RasterTarget* pixel) {
    *pixel->auxByte = 255;
}

void BM_rasterizeTriangle(benchmark::State& state) {
    const Triangles& t = triangles(static_cast<int>(state.range(0)));
    cv::Mat mask = touched(kMask, kMask, CV_8UC1);
    RasterTarget target;
    target.auxByte = mask.data;
    target.width = target.height = kMask;
    for (auto _ : state) {
        for (size_t i = 0; i < t.xy.size(); i += 6) {
            const float* p = &t.xy[i];
            rasterizeTriangle(RasterVertex(p[0], p[1], 0, 0, 0, 0, 0, 0, 0, 0, 0, 1),
                              RasterVertex(p[2], p[3], 0, 0, 0, 0, 0, 0, 0, 0, 0, 1),
                              RasterVertex(p[4], p[5], 0, 0, 0, 0, 0, 0, 0, 0, 0, 1), nullptr, target, cover);
        }
        benchmark::ClobberMemory();
    }
    reportRate(state, t.area);
    state.counters["triangles/s"] =
        benchmark::Counter(double(t.xy.size() / 6) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_cvFillConvexPoly(benchmark::State& state) {
    const Triangles& t = triangles(static_cast<int>(state.range(0)));
    cv::Mat mask = touched(kMask, kMask, CV_8UC1);
    // OpenCV's pixel centres are at integers too; 8 fractional bits.
    std::vector<cv::Point> points(t.xy.size() / 2);
    for (size_t i = 0; i < points.size(); ++i)
        points[i] = cv::Point(static_cast<int>(std::lround(t.xy[2 * i] * 256)),
                              static_cast<int>(std::lround(t.xy[2 * i + 1] * 256)));
    for (auto _ : state) {
        for (size_t i = 0; i < points.size(); i += 3)
            cv::fillConvexPoly(mask, &points[i], 3, cv::Scalar(255), cv::LINE_8, 8);
        benchmark::ClobberMemory();
    }
    reportRate(state, t.area);
    state.counters["triangles/s"] =
        benchmark::Counter(double(points.size() / 3) * state.iterations(), benchmark::Counter::kIsRate);
}

void threadArgs(benchmark::internal::Benchmark* b) {
    b->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime()->MeasureProcessCPUTime()->Unit(
        benchmark::kMillisecond);
}

void areaArgs(benchmark::internal::Benchmark* b) {
    b->ArgName("area")->Arg(32)->Arg(8000)->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_sampleToByte)->Apply(threadArgs);
BENCHMARK(BM_cvRemap8u)->Apply(threadArgs);
BENCHMARK(BM_sampleToFloat)->Apply(threadArgs);
BENCHMARK(BM_cvRemap32f)->Apply(threadArgs);
BENCHMARK(BM_rasterizeTriangle)->Apply(areaArgs);
BENCHMARK(BM_cvFillConvexPoly)->Apply(areaArgs);
