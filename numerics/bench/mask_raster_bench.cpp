// The mask raster routines on a 24 MP (6000 x 4000) mask against their peers, on the same polygon
// set: 100 star-shaped blobs of 1000 vertices each (10^5 vertices), float pixel coordinates.
// - Rasterise: rasterizePolygons (even-odd at the pixel centres, background 0) against
//   cv::fillPoly with the vertices in 8-bit fixed point (shift 8), 8-connected edges, one colour.
//   OpenCV fills on one thread whatever cv::setNumThreads says, so the one-thread rows are the
//   comparison and our all-threads row stands apart.
// - Trace: traceContours (one vertex per unit step on the pixel corners, outer and hole outlines)
//   of the rasterised blobs against cv::findContours with RETR_LIST and CHAIN_APPROX_NONE (every
//   boundary pixel, no hierarchy: its fastest complete mode). Neither changes its input.
// - Combine: the union of the set with itself shifted by (37, 23) pixels. Ours is
//   combinePolygons over the mask frame (two rasters, trace, simplify at 0.1: the result at pixel
//   resolution); Clipper 6.4 unites the exact polygons (coordinates scaled by 256 to integers,
//   even-odd fill for both). Accuracy differs by design: ours quantises to whole pixels.
// Buffers are allocated and touched before timing. Compare pinned and interleaved:
//   taskset -c 0-3 bench_numerics_mask_raster --benchmark_enable_random_interleaving=true
//     --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <polyclipping/clipper.hpp>

#include "numerics/bench/opencv_side_by_side.h"
#include "numerics/kernels/contours.h"

namespace mask_raster_bench {

constexpr int kWidth = 6000, kHeight = 4000;
constexpr int kBlobs = 100, kVerticesPerBlob = 1000;

const PolygonSet& blobs() {
    static const PolygonSet set = [] {
        PolygonSet out;
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (int b = 0; b < kBlobs; ++b) {
            // A 10 x 10 grid of cells of 600 x 400; each blob stays inside its cell.
            const float cx = 300.0f + 600.0f * (b % 10), cy = 200.0f + 400.0f * (b / 10);
            const float radius = 120.0f + 40.0f * unit(rng);
            const float phase = 6.2831853f * unit(rng);
            Polygon p;
            for (int i = 0; i < kVerticesPerBlob; ++i) {
                const float a = 6.2831853f * float(i) / kVerticesPerBlob;
                const float r = radius * (1.0f + 0.3f * std::sin(7.0f * a + phase)) + 4.0f * unit(rng);
                p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
            }
            out.push_back(std::move(p));
        }
        return out;
    }();
    return set;
}

const cv::Mat& rasterised() {
    static const cv::Mat m = [] {
        cv::Mat out = touched(kHeight, kWidth, CV_8UC1);
        rasterizePolygons(blobs(), out.data, static_cast<std::ptrdiff_t>(out.step), kWidth, kHeight, 0);
        return out;
    }();
    return m;
}

void BM_RasterizeOurs(benchmark::State& state) {
    setThreads(state);
    cv::Mat mask = touched(kHeight, kWidth, CV_8UC1);
    for (auto _ : state) {
        rasterizePolygons(blobs(), mask.data, static_cast<std::ptrdiff_t>(mask.step), kWidth, kHeight, 0);
        benchmark::DoNotOptimize(mask.data);
    }
    reportRate(state, double(kWidth) * kHeight);
}

void BM_RasterizeOpenCV(benchmark::State& state) {
    setThreads(state);
    markSerialPeer(state);
    std::vector<std::vector<cv::Point>> points;
    for (const Polygon& p : blobs()) {
        std::vector<cv::Point> q;
        for (const auto& v : p)
            q.emplace_back(int(std::lround(v.x * 256.0f)), int(std::lround(v.y * 256.0f)));
        points.push_back(std::move(q));
    }
    cv::Mat mask = touched(kHeight, kWidth, CV_8UC1);
    for (auto _ : state) {
        mask.setTo(0);
        cv::fillPoly(mask, points, cv::Scalar(255), cv::LINE_8, 8);
        benchmark::DoNotOptimize(mask.data);
    }
    reportRate(state, double(kWidth) * kHeight);
}

void BM_TraceOurs(benchmark::State& state) {
    setThreads(state);
    PolygonSet out;
    for (auto _ : state) {
        traceContours(rasterised().data, static_cast<std::ptrdiff_t>(rasterised().step), kWidth, kHeight, out,
                      0);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["outlines"] = double(out.size());
    reportRate(state, double(kWidth) * kHeight);
}

void BM_TraceOpenCV(benchmark::State& state) {
    setThreads(state);
    markSerialPeer(state);
    std::vector<std::vector<cv::Point>> contours;
    for (auto _ : state) {
        cv::findContours(rasterised(), contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
        benchmark::DoNotOptimize(contours.data());
    }
    state.counters["outlines"] = double(contours.size());
    reportRate(state, double(kWidth) * kHeight);
}

PolygonSet shiftedBlobs() {
    PolygonSet b = blobs();
    translatePolygons(b, 37.0f, 23.0f);
    return b;
}

void BM_CombineOurs(benchmark::State& state) {
    setThreads(state);
    const PolygonSet a = blobs(), b = shiftedBlobs();
    PolygonSet out;
    for (auto _ : state) {
        combinePolygons(a, b, out, static_cast<int>(PolygonCombine::Union),
                        PolygonFrame{0, 0, kWidth, kHeight});
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["outlines"] = double(out.size());
    reportRate(state, double(kWidth) * kHeight);
}

ClipperLib::Paths clipperPaths(const PolygonSet& set) {
    ClipperLib::Paths paths;
    for (const Polygon& p : set) {
        ClipperLib::Path path;
        for (const auto& v : p)
            path.emplace_back(ClipperLib::cInt(std::llround(v.x * 256.0)),
                              ClipperLib::cInt(std::llround(v.y * 256.0)));
        paths.push_back(std::move(path));
    }
    return paths;
}

void BM_CombineClipper(benchmark::State& state) {
    setThreads(state);
    if (omp_get_max_threads() > 1)
        state.SetLabel("Clipper 6.4 has no parallel version");
    const ClipperLib::Paths a = clipperPaths(blobs()), b = clipperPaths(shiftedBlobs());
    ClipperLib::Paths out;
    for (auto _ : state) {
        ClipperLib::Clipper clipper;
        clipper.AddPaths(a, ClipperLib::ptSubject, true);
        clipper.AddPaths(b, ClipperLib::ptClip, true);
        clipper.Execute(ClipperLib::ctUnion, out, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["outlines"] = double(out.size());
    reportRate(state, double(kWidth) * kHeight);
}

void registerAll() {
    for (int threads : threadRows(kOneThreadRow)) {
        benchmark::RegisterBenchmark("Rasterize/Ours", BM_RasterizeOurs)
            ->Arg(threads)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Rasterize/OpenCV", BM_RasterizeOpenCV)
            ->Arg(threads)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Trace/Ours", BM_TraceOurs)->Arg(threads)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Trace/OpenCV", BM_TraceOpenCV)
            ->Arg(threads)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Combine/Ours", BM_CombineOurs)
            ->Arg(threads)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Combine/Clipper", BM_CombineClipper)
            ->Arg(threads)
            ->Unit(benchmark::kMillisecond);
    }
    // Only rasterising runs on several threads; the peers do not.
    for (int threads : threadRows(kAllThreadsRow)) {
        benchmark::RegisterBenchmark(serialPeerGroup("Rasterize/Ours").c_str(), BM_RasterizeOurs)
            ->Arg(threads)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(serialPeerGroup("Combine/Ours").c_str(), BM_CombineOurs)
            ->Arg(threads)
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace mask_raster_bench

int main(int argc, char** argv) {
    mask_raster_bench::registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
