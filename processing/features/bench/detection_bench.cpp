// Blob detection with description, side by side with OpenCV's SIFT and VLFeat's vl_sift, and the
// Harris corner response against cv::cornerHarris, on generated photo-like images of 2, 8 and
// 24 megapixels. Counters: "ms/MP" (wall time per megapixel, steady clock) and "keypoints"
// (records with a descriptor). Every side runs once before timing, so buffers are allocated
// and touched.
//
// Same work: 3 levels per octave, base sigma 1.6, edge ratio 10, 4 x 4 x 8 descriptors with up
// to 4 (VLFeat, OpenCV) or 10 (ours) orientations per keypoint. OpenCV 4.6 always doubles the
// image first, so it is compared with our first-octave factor 0 and VLFeat's first octave -1
// ("doubled" = 1); at full resolution ("doubled" = 0) only VLFeat takes part. The response
// thresholds are the same contrast (3.4 grey levels of difference of Gaussians, OpenCV's
// default 0.04): ours measures the Laplacian itself, 1 / (2^(1/3) - 1) times the difference of
// Gaussians, hence threshold 39. VLFeat runs on one thread only.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <map>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <vl/sift.h>
}

#include "processing/features/gradient_grid.h"
#include "processing/features/harris.h"
#include "processing/features/log_detector.h"

namespace {

constexpr float kOurThreshold = 39.0f;
constexpr double kOpenCvContrast = 0.04;
constexpr double kVlPeak = 0.04 * 255 / 3;

struct Scene {
    cv::Mat gray;    // 8-bit
    cv::Mat values;  // float, 0..255
    double megapixels;
};

// Width and height for 2, 8 and 24 megapixels at 4:3 and 3:2.
cv::Size sizeFor(int megapixels) {
    switch (megapixels) {
        case 2:
            return {1632, 1224};
        case 8:
            return {3264, 2448};
        default:
            return {6000, 4000};
    }
}

// Shaded background, a few thousand discs, ellipses and boxes per megapixel, light noise and a
// small blur: blobs and corners at many scales, as in a photo of textured ground.
const Scene& scene(int megapixels) {
    static std::map<int, Scene> scenes;
    auto it = scenes.find(megapixels);
    if (it != scenes.end())
        return it->second;
    const cv::Size size = sizeFor(megapixels);
    Scene s;
    s.gray.create(size, CV_8UC1);
    std::mt19937 rng(megapixels);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            s.gray.at<unsigned char>(y, x) =
                static_cast<unsigned char>(100 + 40 * std::sin(x * 0.002) * std::cos(y * 0.003));
    const int shapes = 3000 * megapixels;
    for (int i = 0; i < shapes; ++i) {
        const cv::Point c(static_cast<int>(rng() % size.width), static_cast<int>(rng() % size.height));
        const int r = 2 + static_cast<int>(rng() % 30);
        const cv::Scalar grey(static_cast<double>(rng() % 256));
        switch (rng() % 3) {
            case 0:
                cv::circle(s.gray, c, r, grey, -1, cv::LINE_AA);
                break;
            case 1:
                cv::ellipse(s.gray, c, cv::Size(r, r / 2 + 1), static_cast<double>(rng() % 180), 0, 360, grey,
                            -1, cv::LINE_AA);
                break;
            default:
                cv::rectangle(s.gray, c, c + cv::Point(r, r), grey, -1);
                break;
        }
    }
    cv::Mat noise(size, CV_8UC1);
    cv::randn(noise, 0, 3);
    s.gray += noise;
    cv::GaussianBlur(s.gray, s.gray, cv::Size(0, 0), 0.8);
    s.gray.convertTo(s.values, CV_32F);
    s.megapixels = static_cast<double>(size.area()) / 1e6;
    return scenes.emplace(megapixels, std::move(s)).first->second;
}

int threadsOf(std::int64_t arg) {
    return arg == 0 ? omp_get_num_procs() : static_cast<int>(arg);
}

void setThreads(int n) {
    omp_set_num_threads(n);
    cv::setNumThreads(n);
}

// Runs the timed loop and sets the counters.
template <typename Run>
void timeRuns(benchmark::State& state, double megapixels, Run&& run) {
    run();
    const auto start = std::chrono::steady_clock::now();
    std::size_t keypoints = 0;
    for (auto _ : state)
        keypoints = run();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.counters["ms/MP"] = ms / static_cast<double>(state.iterations()) / megapixels;
    state.counters["keypoints"] = static_cast<double>(keypoints);
}

// Arguments: megapixels, doubled first octave, threads (0 = all).
void BM_LoGGradientGrid(benchmark::State& state) {
    const Scene& s = scene(static_cast<int>(state.range(0)));
    setThreads(threadsOf(state.range(2)));
    LoG log(state.range(1) ? 0 : 1, 6, 3, 1.6, kOurThreshold, 10);
    GradientGrid grid(4, 8);
    FeatureSet features;
    timeRuns(state, s.megapixels, [&] {
        log.detect(s.values.ptr<float>(), static_cast<std::ptrdiff_t>(s.values.step1()), s.values.cols,
                   s.values.rows, features);
        grid.describe(log.pyramid(), features, features);
        return features.size();
    });
}

// Arguments: megapixels, threads.
void BM_OpenCvSift(benchmark::State& state) {
    const Scene& s = scene(static_cast<int>(state.range(0)));
    setThreads(threadsOf(state.range(1)));
    cv::Ptr<cv::SIFT> sift = cv::SIFT::create(0, 3, kOpenCvContrast, 10, 1.6);
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    timeRuns(state, s.megapixels, [&] {
        sift->detectAndCompute(s.gray, cv::noArray(), keypoints, descriptors);
        return keypoints.size();
    });
}

// Arguments: megapixels, doubled first octave. One thread.
void BM_VlSift(benchmark::State& state) {
    const Scene& s = scene(static_cast<int>(state.range(0)));
    std::vector<float> descriptor(128);
    timeRuns(state, s.megapixels, [&] {
        std::size_t count = 0;
        VlSiftFilt* f = vl_sift_new(s.values.cols, s.values.rows, 6, 3, state.range(1) ? -1 : 0);
        vl_sift_set_peak_thresh(f, kVlPeak);
        vl_sift_set_edge_thresh(f, 10);
        for (int err = vl_sift_process_first_octave(f, s.values.ptr<float>()); err != VL_ERR_EOF;
             err = vl_sift_process_next_octave(f)) {
            vl_sift_detect(f);
            const VlSiftKeypoint* k = vl_sift_get_keypoints(f);
            const int n = vl_sift_get_nkeypoints(f);
            for (int i = 0; i < n; ++i) {
                double angles[4];
                const int na = vl_sift_calc_keypoint_orientations(f, angles, k + i);
                for (int a = 0; a < na; ++a) {
                    vl_sift_calc_keypoint_descriptor(f, descriptor.data(), k + i, angles[a]);
                    ++count;
                }
            }
        }
        vl_sift_delete(f);
        return count;
    });
}

// Arguments: megapixels, threads. Ours finds and refines the corners as well; cornerHarris
// gives the response image only (5 x 5 box integration where ours uses a 21-tap Gaussian).
void BM_Harris(benchmark::State& state) {
    const Scene& s = scene(static_cast<int>(state.range(0)));
    setThreads(threadsOf(state.range(1)));
    Harris harris(1, 1e-10f, 0.06f);
    FeatureSet corners;
    cv::Mat unit;
    s.values.convertTo(unit, CV_32F, 1.0 / 255);
    timeRuns(state, s.megapixels, [&] {
        harris.detect(unit.ptr<float>(), static_cast<std::ptrdiff_t>(unit.step1()), unit.cols, unit.rows,
                      corners);
        return corners.size();
    });
}

void BM_OpenCvCornerHarris(benchmark::State& state) {
    const Scene& s = scene(static_cast<int>(state.range(0)));
    setThreads(threadsOf(state.range(1)));
    cv::Mat unit, response;
    s.values.convertTo(unit, CV_32F, 1.0 / 255);
    timeRuns(state, s.megapixels, [&] {
        cv::cornerHarris(unit, response, 5, 3, 0.06);
        return std::size_t{0};
    });
}

void detectionArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"MP", "doubled", "threads"});
    for (int mp : {2, 8, 24})
        for (int doubled : {1, 0})
            for (int threads : {1, 0})
                if (!(doubled && mp == 24))  // a doubled 24 MP image needs several GB on every side
                    b->Args({mp, doubled, threads});
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

void openCvArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"MP", "threads"});
    for (int mp : {2, 8})
        for (int threads : {1, 0})
            b->Args({mp, threads});
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

void vlArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"MP", "doubled"});
    for (int mp : {2, 8, 24})
        for (int doubled : {1, 0})
            if (!(doubled && mp == 24))
                b->Args({mp, doubled});
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

void harrisArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"MP", "threads"});
    for (int mp : {2, 8, 24})
        for (int threads : {1, 0})
            b->Args({mp, threads});
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_LoGGradientGrid)->Apply(detectionArgs);
BENCHMARK(BM_OpenCvSift)->Apply(openCvArgs);
BENCHMARK(BM_VlSift)->Apply(vlArgs);
BENCHMARK(BM_Harris)->Apply(harrisArgs);
BENCHMARK(BM_OpenCvCornerHarris)->Apply(harrisArgs);
