// Photo keypoint detection per photo and verified matching per photo pair on decoded monstree
// photos (1600 x 1200), side by side with OpenCV 4.6: cv::SIFT for detection, and
// cv::FlannBasedMatcher with the ratio 0.7 followed by cv::findEssentialMat for matching.
// Counters: "ms" (wall time per photo or pair, steady clock), "keypoints" and "verified" (matches
// that pass the geometric check). Every side runs once before timing.
//
// Same work: detection on the decoded intensity image with a doubled first octave (our photos
// are under five megapixels; OpenCV always doubles), 3 scales per octave, sigma 1.6, edge ratio
// 10, the keypoint limit 40,000 and no response threshold (the match photos task's settings).
// Matching: one index per photo of 8 randomised kd-trees searched with 64 checks, both
// directions, ratio 0.7 on distances (ours 0.49 on squared distances), matches that are the
// unique pick of their partner, then RANSAC on the essential matrix with the same calibration and
// a threshold of 0.002 times the mean photo side. Where they still differ: our detector keeps up
// to 10 orientations per keypoint and selects the limit over an 8 x 8 grid (OpenCV takes the
// strongest responses); our matching indexes each detection level apart (bright and dark blobs)
// and verifies twice (at the threshold and at five times it, with a refinement of the pose);
// OpenCV's FLANN builds its trees on one thread.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/flann.hpp>

#include "camera/calibration.h"
#include "foundation/image.h"
#include "foundation/imageio/image_io.h"
#include "processing/features/keypoint_detection.h"
#include "processing/features/keypoints.h"
#include "tasks/photo_matcher/photo_matcher.h"

namespace {

const char* const kPhotos = LUMAK_MONSTREE;
const char* const kNames[2] = {"IMG_1027.JPG", "IMG_1028.JPG"};
constexpr int kLimit = 40000;
constexpr double kFocal = 1600.0 * 28 / 36;

struct Photo {
    std::unique_ptr<image<float>> intensity;  // 0..1
    cv::Mat gray;                             // the same samples as 8-bit
};

const Photo& photo(int i) {
    static Photo photos[2];
    Photo& p = photos[i];
    if (!p.intensity) {
        std::ifstream file(std::string(kPhotos) + "/" + kNames[i], std::ios::binary);
        p.intensity.reset(loadImage<float>(file, 0, ChannelLayout::fromPreset(ChannelLayout::Intensity)));
        if (!p.intensity)
            throw std::runtime_error(std::string("cannot read ") + kNames[i]);
        p.gray.create(static_cast<int>(p.intensity->height), static_cast<int>(p.intensity->width), CV_8UC1);
        for (int y = 0; y < p.gray.rows; ++y)
            for (int x = 0; x < p.gray.cols; ++x)
                p.gray.at<unsigned char>(y, x) = static_cast<unsigned char>(
                    p.intensity->row(static_cast<std::uint64_t>(y))[x] * 255.0f + 0.5f);
    }
    return p;
}

// Our detection front end on the decoded image: detect, limit, describe, limit again.
void detectOurs(const Photo& p, FeatureSet& main) {
    BlobDetector detector(0, 0.0f);
    detector.detect(p.intensity->data, static_cast<std::ptrdiff_t>(p.intensity->stride), p.intensity->width,
                    p.intensity->height, main);
    FeatureSet limited;
    if (main.size() > static_cast<std::uint64_t>(kLimit)) {
        detector.select(main, limited, kLimit);
        main.swap(limited);
    }
    detector.describe(main, main);
    if (main.size() > static_cast<std::uint64_t>(kLimit)) {
        detector.select(main, limited, kLimit);
        main.swap(limited);
    }
    main.sortByClass();
}

cv::Ptr<cv::SIFT> openCvSift() {
    return cv::SIFT::create(kLimit, 3, 0.0, 10, 1.6);
}

template <typename Run>
void timeRuns(benchmark::State& state, Run&& run) {
    run();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        run();
    state.counters["ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
        static_cast<double>(state.iterations());
}

void setThreads(benchmark::State& state) {
    const int n = state.range(0) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(0));
    omp_set_num_threads(n);
    cv::setNumThreads(n);
}

// Argument: threads (0 = all).
void BM_DetectOurs(benchmark::State& state) {
    setThreads(state);
    const Photo& p = photo(0);
    FeatureSet main;
    timeRuns(state, [&] { detectOurs(p, main); });
    state.counters["keypoints"] = static_cast<double>(main.size());
}

void BM_DetectOpenCvSift(benchmark::State& state) {
    setThreads(state);
    const Photo& p = photo(0);
    const cv::Ptr<cv::SIFT> sift = openCvSift();
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    timeRuns(state, [&] { sift->detectAndCompute(p.gray, cv::noArray(), keypoints, descriptors); });
    state.counters["keypoints"] = static_cast<double>(keypoints.size());
}

void BM_MatchPairOurs(benchmark::State& state) {
    setThreads(state);
    KeypointsList sets;
    for (int i = 0; i < 2; ++i) {
        FeatureSet main;
        detectOurs(photo(i), main);
        auto set = std::make_shared<Keypoints>();
        compactFeatureSet(*set, main);
        sets.push_back(set);
    }
    PhotoMatcher matcher;
    matcher.ntrees = 8;
    matcher.neighbour_checks = 64;
    Calibration calibration;
    calibration.type = Calibration::Frame;
    calibration.width = 1600;
    calibration.height = 1200;
    calibration.fx = calibration.fy = kFocal;
    calibration.cx = 800;
    calibration.cy = 600;
    const float threshold = (1600 + 1200 + 1600 + 1200) * 0.25f * 0.002f;
    std::size_t verified = 0;
    std::cout.setstate(std::ios::failbit);  // the stages' log lines
    timeRuns(state, [&] {
        KeypointMatches matches;
        matcher.matchPairs(sets, {{0, 1}}, matches, 0, nullptr);
        // The verification of filterMatches, without cameras: both runs of the pose estimate.
        std::vector<std::array<double, 2>> a, b;
        for (const KeypointMatch& m : matches.matches) {
            const KeypointRecord& p = sets[0]->points[static_cast<std::size_t>(m.first)];
            const KeypointRecord& q = sets[1]->points[static_cast<std::size_t>(m.second)];
            a.push_back({p.x, p.y});
            b.push_back({q.x, q.y});
        }
        std::vector<unsigned char> flags;
        double R[9], C[3];
        verified = 0;
        if (estimateRelativePose(a, b, calibration, calibration, flags, R, C, threshold, 0.99f) != 0)
            verified = static_cast<std::size_t>(
                estimateRelativePose(a, b, calibration, calibration, flags, R, C, 5 * threshold, 0.99f));
    });
    std::cout.clear();
    state.counters["keypoints"] = static_cast<double>(sets[0]->size() + sets[1]->size());
    state.counters["verified"] = static_cast<double>(verified);
}

// Matches of query against an index over train with the ratio test; unique picks only.
std::vector<cv::DMatch> openCvRatioMatches(cv::FlannBasedMatcher& matcher, const cv::Mat& query) {
    std::vector<std::vector<cv::DMatch>> knn;
    matcher.knnMatch(query, knn, 2);
    std::vector<int> hits(static_cast<std::size_t>(matcher.getTrainDescriptors()[0].rows), 0);
    std::vector<cv::DMatch> kept;
    for (const auto& pair : knn)
        if (pair.size() == 2 && pair[0].distance < 0.7f * pair[1].distance)
            kept.push_back(pair[0]);
    for (const cv::DMatch& m : kept)
        ++hits[static_cast<std::size_t>(m.trainIdx)];
    std::vector<cv::DMatch> unique;
    for (const cv::DMatch& m : kept)
        if (hits[static_cast<std::size_t>(m.trainIdx)] == 1)
            unique.push_back(m);
    return unique;
}

void BM_MatchPairOpenCvFlann(benchmark::State& state) {
    setThreads(state);
    const cv::Ptr<cv::SIFT> sift = openCvSift();
    std::vector<cv::KeyPoint> keypoints[2];
    cv::Mat descriptors[2];
    for (int i = 0; i < 2; ++i)
        sift->detectAndCompute(photo(i).gray, cv::noArray(), keypoints[i], descriptors[i]);
    const cv::Mat K = (cv::Mat_<double>(3, 3) << kFocal, 0, 800, 0, kFocal, 600, 0, 0, 1);
    const double threshold = (1600 + 1200) * 0.5 * 0.002;
    std::size_t verified = 0;
    timeRuns(state, [&] {
        std::set<std::pair<int, int>> pairs;
        for (int side = 0; side < 2; ++side) {
            cv::FlannBasedMatcher matcher(cv::makePtr<cv::flann::KDTreeIndexParams>(8),
                                          cv::makePtr<cv::flann::SearchParams>(64));
            matcher.add(descriptors[side]);
            matcher.train();
            for (const cv::DMatch& m : openCvRatioMatches(matcher, descriptors[1 - side]))
                pairs.insert(side == 0 ? std::make_pair(m.trainIdx, m.queryIdx)
                                       : std::make_pair(m.queryIdx, m.trainIdx));
        }
        std::vector<cv::Point2f> a, b;
        for (const auto& [i, j] : pairs) {
            a.push_back(keypoints[0][static_cast<std::size_t>(i)].pt);
            b.push_back(keypoints[1][static_cast<std::size_t>(j)].pt);
        }
        cv::Mat mask;
        verified = 0;
        if (a.size() >= 5) {
            cv::findEssentialMat(a, b, K, cv::RANSAC, 0.99, threshold, mask);
            verified = static_cast<std::size_t>(cv::countNonZero(mask));
        }
    });
    state.counters["keypoints"] = static_cast<double>(keypoints[0].size() + keypoints[1].size());
    state.counters["verified"] = static_cast<double>(verified);
}

}  // namespace

BENCHMARK(BM_DetectOurs)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DetectOpenCvSift)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MatchPairOurs)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MatchPairOpenCvFlann)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
