// Patches per second on one thread: an 11 x 11 patch resampled along slightly rotated and scaled
// axes around sub-pixel positions in a 2000 x 1500 grey photo and compared with a reference
// patch, as tie-point refinement does per candidate offset.
//
// BM_ResampleCorrelate: resamplePatch (8-bit source, float patch) and patchCorrelation (sigma 2,
// Gaussian-weighted). BM_CvWarpMatch: OpenCV 4.6 warpAffine with WARP_INVERSE_MAP and
// INTER_LINEAR into an 11 x 11 float patch (from the photo converted to float before timing,
// OpenCV's warp keeps the sample type) and matchTemplate(TM_CCOEFF_NORMED) of the two 11 x 11
// patches (one result value). OpenCV's correlation is unweighted; everything else is the same work.

#include <benchmark/benchmark.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "numerics/kernels/patch_correlation.h"

namespace patch_bench {

constexpr int kW = 2000, kH = 1500, kPatches = 4096;

const image<unsigned char>& photo() {
    static image<unsigned char> img = [] {
        image<unsigned char> p(kW, kH, 1);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                p.row(y)[x] = static_cast<unsigned char>((x * 7 + y * 13 + (x * y) % 31) & 255);
        return p;
    }();
    return img;
}

struct Candidate {
    double x, y, ax, ay, bx, by;
};

const std::vector<Candidate>& candidates() {
    static std::vector<Candidate> list = [] {
        std::vector<Candidate> out;
        for (int i = 0; i < kPatches; ++i) {
            const double a = 0.3 * std::sin(i * 0.37), s = 1.0 + 0.1 * std::cos(i * 0.11);
            out.push_back({20.0 + (i * 97 % (kW - 40)) + 0.2 * (i % 5),
                           20.0 + (i * 53 % (kH - 40)) + 0.2 * (i % 3), s * std::cos(a), s * std::sin(a),
                           -s * std::sin(a), s * std::cos(a)});
        }
        return out;
    }();
    return list;
}

void BM_ResampleCorrelate(benchmark::State& state) {
    const image<unsigned char>& src = photo();
    const auto& list = candidates();
    image<float> reference(11, 11, 1), patch(11, 11, 1);
    patch_match::resamplePatch(src, {1000.5, 700.5}, {1, 0}, {0, 1}, reference);
    double sum = 0;
    for (auto _ : state) {
        for (const Candidate& c : list) {
            patch_match::resamplePatch(src, {c.x, c.y}, {c.ax, c.ay}, {c.bx, c.by}, patch);
            sum += patch_match::patchCorrelation(reference, patch, 2.0f);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPatches);
}

void BM_CvWarpMatch(benchmark::State& state) {
    cv::setNumThreads(1);
    const image<unsigned char>& src = photo();
    const cv::Mat bytes(kH, kW, CV_8UC1, const_cast<unsigned char*>(src.data), src.stride);
    cv::Mat source;
    bytes.convertTo(source, CV_32F);
    const auto& list = candidates();
    cv::Mat reference(11, 11, CV_32F), patch(11, 11, CV_32F), result(1, 1, CV_32F);
    auto warp = [&](const Candidate& c, cv::Mat& out) {
        // Patch pixel (col, row) reads the source at centre + (col - 5) a + (row - 5) b - 0.5.
        const double m[6] = {c.ax, c.bx, c.x - 5 * c.ax - 5 * c.bx - 0.5,
                             c.ay, c.by, c.y - 5 * c.ay - 5 * c.by - 0.5};
        const cv::Mat M(2, 3, CV_64F, const_cast<double*>(m));
        cv::warpAffine(source, out, M, cv::Size(11, 11), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                       cv::BORDER_CONSTANT, cv::Scalar(0));
    };
    warp({1000.5, 700.5, 1, 0, 0, 1}, reference);
    double sum = 0;
    for (auto _ : state) {
        for (const Candidate& c : list) {
            warp(c, patch);
            cv::matchTemplate(patch, reference, result, cv::TM_CCOEFF_NORMED);
            sum += result.at<float>(0, 0);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPatches);
}

}  // namespace patch_bench

BENCHMARK(patch_bench::BM_ResampleCorrelate)->Unit(benchmark::kMicrosecond);
BENCHMARK(patch_bench::BM_CvWarpMatch)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
