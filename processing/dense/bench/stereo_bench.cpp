// The processor stereo matcher side by side with OpenCV 4.6's cv::StereoSGBM on generated grey
// pairs with a known slanted disparity: 2000 x 1500 (20 to 210 pixels), 256 disparities, and
// 450 x 375, the size of the Middlebury pairs (8 to 52 pixels), 64 disparities ("pair" 0 and 1).
//
// Ours runs as the depth-map pipeline runs it: the tiled estimation's record (7 x 7 census,
// maximum cost 255, P1 40, P2 2000, left-right check, no post-filters), tiles of about 1024 pixels
// widened by 32 on each side (two windows of 1032 x 1500, or the whole small pair), one chunk of disparities,
// the census preparation included; at 16, 8 and 4 paths, per instruction set (the semi-global kernels scalar,
// SSE2, SSSE3, SSE4.1, SSE4.1 with the census population count, AVX2 and AVX-512 with it). OpenCV runs its
// MODE_HH (8 directions, two passes over a full cost volume), MODE_SGBM (5 directions, one pass),
// MODE_HH4 (4 directions) and MODE_SGBM_3WAY (its fastest: 5 directions in three passes over
// bands of rows, parallel) with a 7 x 7 block, P1 = 8 x 49, P2 = 32 x 49 (its documented
// choice), its left-right check at 1 pixel and neither uniqueness test nor speckle filter.
//
// Both sides get the same thread count (OpenMP and cv::setNumThreads; 0 means every processor the
// process may use)
// and run once untimed first, so that their buffers are allocated and touched before timing.
// Counters: "Msamples/s", million disparity samples per second (pixels x 256 / s); "mean_err" and
// "over_1px", the mean absolute error against the truth and the share of errors over one pixel,
// over the valid disparities of the pixels whose partner lies 8 pixels inside the right image and
// that lie 8 pixels inside the left one; "invalid", the share of those pixels without a disparity
// (OpenCV leaves the first 256 columns empty by design). MODE_HH and MODE_SGBM run on one thread
// in OpenCV 4.6 whatever cv::setNumThreads says; their all-threads rows are labelled so. Our rows'
// labels end in a digest of the disparities and costs, the same for every instruction set and
// thread count. The "BesideLoad" rows run the same beside one CPU-bound loop per processor.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "numerics/bench/opencv_side_by_side.h"
#include "numerics/cpu_features.h"
#include "processing/dense/stereo/stereo_matcher.h"
#include "processing/dense/stereo/stereo_test_scene.h"
#include "processing/dense/stereo/stereo_test_support.h"

namespace {

// The generated pair, and one of the size of the Middlebury pairs (disparities 8 to 52).
struct PairSize {
    int width, height, disparities;
    stereo_test::SlantedPlane plane;
};
constexpr PairSize kPairs[] = {{2000, 1500, 256, {20.0, 0.08, 0.02}}, {450, 375, 64, {8.0, 0.08, 0.02}}};

// The pair of the benchmark's argument "pair" (its last).
int kWidth = 0, kHeight = 0, kDisparities = 0;
double kSamples = 0;
const stereo_test::StereoPair& scene() {
    static const stereo_test::StereoPair pairs[] = {
        stereo_test::makeStereoPair(kPairs[0].width, kPairs[0].height, 1, kPairs[0].plane, {}, 1),
        stereo_test::makeStereoPair(kPairs[1].width, kPairs[1].height, 1, kPairs[1].plane, {}, 1)};
    return pairs[kWidth == kPairs[0].width ? 0 : 1];
}
void selectPair(const benchmark::State& state, int argument) {
    const PairSize& p = kPairs[state.range(argument)];
    kWidth = p.width;
    kHeight = p.height;
    kDisparities = p.disparities;
    kSamples = double(kWidth) * kHeight * kDisparities;
}

// Accuracy against the truth; valid(x, y, d) gives the disparity of a pixel or false.
template <typename Valid>
void reportAccuracy(benchmark::State& state, Valid valid) {
    const stereo_test::StereoPair& pair = scene();
    long long pixels = 0, found = 0, over = 0;
    double sum = 0.0;
    for (int y = 8; y < kHeight - 8; ++y) {
        for (int x = 8; x < kWidth - 8; ++x) {
            const float truth = pair.truth[static_cast<std::size_t>(y) * kWidth + x];
            if (x - truth < 8.0f)
                continue;
            ++pixels;
            float d;
            if (!valid(x, y, d))
                continue;
            ++found;
            const double e = std::fabs(d - truth);
            sum += e;
            over += e > 1.0;
        }
    }
    state.counters["mean_err"] = found ? sum / found : 0.0;
    state.counters["over_1px"] = found ? static_cast<double>(over) / found : 0.0;
    state.counters["invalid"] = 1.0 - static_cast<double>(found) / pixels;
}

void reportSamples(benchmark::State& state) {
    state.counters["Msamples/s"] =
        benchmark::Counter(kSamples * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

struct Variant {
    const char* name;
    int mask;
};
constexpr Variant kVariants[] = {
    {"scalar", 0},
    {"SSE2", kCpuSse2},
    {"SSSE3", kCpuSse2 | kCpuSsse3},
    {"SSE4.1", kCpuSse2 | kCpuSsse3 | kCpuSse41},
    {"SSE4.1+popcnt", kCpuSse2 | kCpuSsse3 | kCpuSse41 | kCpuSse42},
    {"AVX2+popcnt", kCpuSse2 | kCpuSsse3 | kCpuSse41 | kCpuSse42 | kCpuAvx | kCpuAvx2},
    {"AVX-512+popcnt",
     kCpuSse2 | kCpuSsse3 | kCpuSse41 | kCpuSse42 | kCpuAvx | kCpuAvx2 | kCpuAvx512 | kCpuAvx512Popcnt},
};
constexpr int kVariantCount = static_cast<int>(sizeof(kVariants) / sizeof(kVariants[0]));

// One pair as the processor path of the depth maps computes it.
void estimateByTiles(StereoMatcher& matcher, std::vector<float>& disparity, std::vector<float>& cost) {
    const stereo_test::StereoPair& pair = scene();
    const int cols = std::max((kWidth + 512) / 1024, 1), rows = std::max((kHeight + 512) / 1024, 1);
    const int tileW = (kWidth + cols - 1) / cols, tileH = (kHeight + rows - 1) / rows;
    std::vector<float> windowDisparity(static_cast<std::size_t>(tileW + 64) * (tileH + 64));
    std::vector<float> windowCost(windowDisparity.size());
    if (!matcher.prepare8u(pair.left8u.data(), pair.right8u.data(), 0, kWidth, kHeight, 1))
        std::abort();
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const int x0 = std::max(c * tileW - 32, 0), x1 = std::min(kWidth, c * tileW - 32 + tileW + 64);
            const int y0 = std::max(r * tileH - 32, 0), y1 = std::min(kHeight, r * tileH - 32 + tileH + 64);
            const int w = x1 - x0, h = y1 - y0;
            std::fill(windowDisparity.begin(), windowDisparity.begin() + w * h, INVALID_DISPARITY);
            std::fill(windowCost.begin(), windowCost.begin() + w * h, INVALID_DISPARITY);
            if (!matcher.run(x0, y0, 0, w, h, kDisparities, windowDisparity.data(), windowCost.data()))
                std::abort();
            const int xBegin = c * tileW, xEnd = std::min(kWidth, (c + 1) * tileW);
            for (int y = r * tileH; y < std::min(kHeight, (r + 1) * tileH); ++y) {
                const std::size_t from = static_cast<std::size_t>(y - y0) * w + (xBegin - x0);
                const std::size_t to = static_cast<std::size_t>(y) * kWidth + xBegin;
                std::copy_n(windowDisparity.begin() + from, xEnd - xBegin, disparity.begin() + to);
                std::copy_n(windowCost.begin() + from, xEnd - xBegin, cost.begin() + to);
            }
        }
    }
}

// One spinning thread per processor the process may use, while it lives: the matcher then shares
// every core it runs on with a CPU-bound loop, as on a busy machine.
class StereoCoreSpinners {
public:
    explicit StereoCoreSpinners(bool on) {
        for (int i = 0; on && i < omp_get_num_procs(); ++i) {
            threads_.emplace_back([this] {
                double x = 1.0;
                while (!stop_.load(std::memory_order_relaxed))
                    for (int k = 0; k < 1000; ++k)
                        x = x * 1.0000001 + 1e-9;
                benchmark::DoNotOptimize(x);
            });
        }
    }
    ~StereoCoreSpinners() {
        stop_ = true;
        for (std::thread& t : threads_)
            t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// Arguments: threads (1, or 0 for all), path count, instruction set (index into kVariants), pair;
// beside a busy loop per processor or not.
void runStereoMatcher(benchmark::State& state, bool loaded) {
    selectPair(state, 3);
    const Variant& variant = kVariants[state.range(2)];
    if ((cpuFeatures() & variant.mask) != variant.mask) {
        state.SkipWithError("the processor lacks this instruction set");
        return;
    }
    stereo_test::CpuFeatureLimit limit(variant.mask);
    StereoMatcherParams params;
    params.pathCount = static_cast<int>(state.range(1));
    StereoMatcher matcher(params);
    std::vector<float> disparity(static_cast<std::size_t>(kWidth) * kHeight, INVALID_DISPARITY);
    std::vector<float> cost(disparity.size(), INVALID_DISPARITY);
    omp_set_num_threads(omp_get_num_procs());
    estimateByTiles(matcher, disparity, cost);
    setThreads(state);
    {
        const StereoCoreSpinners spinners(loaded);
        for (auto _ : state)
            estimateByTiles(matcher, disparity, cost);
    }
    reportSamples(state);
    state.SetLabel(std::string(loaded ? "beside a busy loop per core, " : "") + variant.name + " " +
                   std::to_string(stereo_test::digestOf(cost, stereo_test::digestOf(disparity))));
    reportAccuracy(state, [&](int x, int y, float& d) {
        d = disparity[static_cast<std::size_t>(y) * kWidth + x];
        return d != INVALID_DISPARITY;
    });
}

void BM_StereoMatcher(benchmark::State& state) {
    runStereoMatcher(state, false);
}
void BM_StereoMatcherBesideLoad(benchmark::State& state) {
    runStereoMatcher(state, true);
}

// Arguments: threads, OpenCV mode, pair.
void runStereoSGBM(benchmark::State& state, bool loaded) {
    selectPair(state, 2);
    const int mode = static_cast<int>(state.range(1));
    const stereo_test::StereoPair& pair = scene();
    const cv::Mat left(kHeight, kWidth, CV_8UC1, const_cast<std::uint8_t*>(pair.left8u.data()));
    const cv::Mat right(kHeight, kWidth, CV_8UC1, const_cast<std::uint8_t*>(pair.right8u.data()));
    const int block = 7;
    cv::Ptr<cv::StereoSGBM> sgbm = cv::StereoSGBM::create(0, kDisparities, block, 8 * block * block,
                                                          32 * block * block, 1, 63, 0, 0, 0, mode);
    cv::Mat disparity = touched(kHeight, kWidth, CV_16S);
    cv::setNumThreads(omp_get_num_procs());
    sgbm->compute(left, right, disparity);
    setThreads(state);
    {
        const StereoCoreSpinners spinners(loaded);
        for (auto _ : state)
            sgbm->compute(left, right, disparity);
    }
    reportSamples(state);
    if (mode == cv::StereoSGBM::MODE_HH || mode == cv::StereoSGBM::MODE_SGBM)
        markSerialPeer(state);
    if (loaded)
        state.SetLabel("beside a busy loop per core");
    reportAccuracy(state, [&](int x, int y, float& d) {
        const short q = disparity.at<short>(y, x);
        d = q / 16.0f;
        return q >= 0;
    });
}

void BM_StereoSGBM(benchmark::State& state) {
    runStereoSGBM(state, false);
}
void BM_StereoSGBMBesideLoad(benchmark::State& state) {
    runStereoSGBM(state, true);
}

void matcherArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"threads", "paths", "isa", "pair"});
    for (int pair : {0, 1})
        for (int paths : {16, 8, 4})
            for (int variant = 0; variant < kVariantCount; ++variant)
                for (int threads : {1, 0})
                    b->Args({threads, paths, variant, pair});
    b->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
}

void sgbmArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"threads", "mode", "pair"});
    for (int pair : {0, 1})
        for (int mode : {cv::StereoSGBM::MODE_HH, cv::StereoSGBM::MODE_SGBM, cv::StereoSGBM::MODE_HH4,
                         cv::StereoSGBM::MODE_SGBM_3WAY})
            for (int threads : {1, 0})
                b->Args({threads, mode, pair});
    b->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
}

int widestVariant() {
    int widest = 0;
    for (int v = 0; v < kVariantCount; ++v)
        if ((cpuFeatures() & kVariants[v].mask) == kVariants[v].mask)
            widest = v;
    return widest;
}

// Under load: the widest instruction set and OpenCV's parallel three-way mode, 4 paths.
void matcherBesideLoadArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"threads", "paths", "isa", "pair"});
    for (int pair : {0, 1})
        for (int threads : {1, 0})
            b->Args({threads, 4, widestVariant(), pair});
    // Wall time only: the process's CPU time would count the spinners.
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

void sgbmBesideLoadArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"threads", "mode", "pair"});
    for (int pair : {0, 1})
        for (int threads : {1, 0})
            b->Args({threads, cv::StereoSGBM::MODE_SGBM_3WAY, pair});
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_StereoMatcher)->Apply(matcherArgs);
BENCHMARK(BM_StereoSGBM)->Apply(sgbmArgs);
BENCHMARK(BM_StereoMatcherBesideLoad)->Apply(matcherBesideLoadArgs);
BENCHMARK(BM_StereoSGBMBesideLoad)->Apply(sgbmBesideLoadArgs);

}  // namespace
