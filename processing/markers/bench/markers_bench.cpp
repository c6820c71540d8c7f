// Target detection on 20-megapixel photos (5472 x 3648), side by side with OpenCV 4.6, at one
// thread and at all threads (argument 0 = all).
//
// - Threshold, labelling and moments: our local-mean binarisation (75-pixel window, offset 10),
//   labelling of light and dark regions and the moment sums with the ellipse fit of every dark
//   one, against cv::adaptiveThreshold (ADAPTIVE_THRESH_MEAN_C, the same window and offset,
//   inverted so that dark pixels are the foreground), cv::connectedComponentsWithStats
//   (4-connected, which labels the dark regions only) and one pass that sums the same second
//   moments per label. Photo: 100 coded targets of 12 sectors on a textured ground.
// - Whole coded-target detection (ours alone), counter "targets" = numbers read.
// - Crosses: detectCrossTargets against cv::findChessboardCornersSB (default flags, its fastest)
//   followed by cv::cornerSubPix (11 x 11 window, 30 iterations or 0.01 px), on a chessboard of
//   11 x 7 inner corners (squares of 300 pixels); counters "corners" (within 2 px of a true
//   corner) and "rms_px" (their error).
// - The 20-sector code table build alone.
// Every side runs once before timing. Both sides allocate their outputs per photo, as a detector
// does (ours returns fresh arrays; OpenCV's matrices are made inside the loop).

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "processing/markers/code_table.h"
#include "processing/markers/coded_targets.h"
#include "processing/markers/cross_targets.h"
#include "processing/markers/target_blobs.h"
#include "processing/markers/target_test_photos.h"

namespace {

constexpr int kWidth = 5472, kHeight = 3648;

struct TargetScene {
    cv::Mat gray;
    int targets = 0;
};

// A textured ground (mild shading, 30000 discs of radius 2 to 12 in greys from 90 to 240, pixel
// noise of +-4) and a 10 x 10 grid of coded targets of distinct random numbers, size (dot radius 8 to 14),
// rotation and tilt (up to 30 degrees), each printed on a white sheet reaching 5 dot radii
// from its centre and rendered into its own box.
const TargetScene& targetScene() {
    static TargetScene s = [] {
        TargetScene scene;
        scene.gray.create(kHeight, kWidth, CV_8UC1);
        std::mt19937 rng(1);
        std::uniform_real_distribution<double> unit(0, 1);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                scene.gray.at<unsigned char>(y, x) =
                    static_cast<unsigned char>(170 + 25 * std::sin(x * 0.0011) * std::cos(y * 0.0017));
        for (int i = 0; i < 30000; ++i)
            cv::circle(scene.gray,
                       cv::Point(static_cast<int>(rng() % kWidth), static_cast<int>(rng() % kHeight)),
                       2 + static_cast<int>(rng() % 11), cv::Scalar(90 + static_cast<double>(rng() % 151)),
                       -1, cv::LINE_AA);
        std::uniform_int_distribution<int> noise(-4, 4);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                unsigned char& p = scene.gray.at<unsigned char>(y, x);
                p = cv::saturate_cast<unsigned char>(p + noise(rng));
            }
        // 100 distinct numbers: a number seen twice keeps one position only.
        CodeTable table = buildCodeTable(3, false, false);
        std::shuffle(table.codes.begin(), table.codes.end(), rng);
        for (int gy = 0; gy < 10; ++gy)
            for (int gx = 0; gx < 10; ++gx) {
                const double r = 8 + 6 * unit(rng);
                const double cx = (gx + 0.5) * kWidth / 10 + 100 * (unit(rng) - 0.5);
                const double cy = (gy + 0.5) * kHeight / 10 + 60 * (unit(rng) - 0.5);
                target_test::View view;
                view.rotation = 360 * unit(rng);
                view.tilt = 30 * unit(rng);
                view.tiltAxis = 360 * unit(rng);
                const target_test::View::Inverse toSheet = view.inverse();
                const std::int32_t code = table.codes[static_cast<std::size_t>(10 * gy + gx)];
                const target_test::Scene t = target_test::codedTarget(cx, cy, r, 12, code, view);
                const int half = static_cast<int>(5 * r) + 2;
                for (int y = static_cast<int>(cy) - half; y <= static_cast<int>(cy) + half; ++y)
                    for (int x = static_cast<int>(cx) - half; x <= static_cast<int>(cx) + half; ++x) {
                        double u, v;
                        toSheet.apply(x + 0.5 - cx, y + 0.5 - cy, u, v);
                        if (std::hypot(u, v) > 5 * r)
                            continue;
                        double d = 0;
                        for (int j = 0; j < 4; ++j)
                            for (int i = 0; i < 4; ++i)
                                d += t(x + (i + 0.5) / 4, y + (j + 0.5) / 4);
                        d /= 16;
                        scene.gray.at<unsigned char>(y, x) =
                            static_cast<unsigned char>(std::lround(220 * (1 - d) + 30 * d + noise(rng)));
                    }
                ++scene.targets;
            }
        return scene;
    }();
    return s;
}

struct BoardScene {
    cv::Mat gray;
    std::vector<cv::Point2d> corners;  // true inner corners, pixel i covering [i, i + 1)
};

// A chessboard of 12 x 8 squares of 300 pixels, turned by 5 degrees, in the middle of the photo.
const BoardScene& boardScene() {
    static BoardScene s = [] {
        BoardScene scene;
        scene.gray.create(kHeight, kWidth, CV_8UC1);
        const double angle = 5 * M_PI / 180, c = std::cos(angle), sn = std::sin(angle);
        const double ox = kWidth / 2.0 - 6 * 300 * c + 4 * 300 * sn + 0.37;
        const double oy = kHeight / 2.0 - 6 * 300 * sn - 4 * 300 * c + 0.21;
        const auto dark = [&](double x, double y) {
            const double u = c * (x - ox) + sn * (y - oy), v = -sn * (x - ox) + c * (y - oy);
            const long i = static_cast<long>(std::floor(u / 300)), j = static_cast<long>(std::floor(v / 300));
            return i >= 0 && i < 12 && j >= 0 && j < 8 && (i + j) % 2 == 0;
        };
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                int d = 0;
                for (int j = 0; j < 3; ++j)
                    for (int i = 0; i < 3; ++i)
                        d += dark(x + (i + 0.5) / 3, y + (j + 0.5) / 3);
                scene.gray.at<unsigned char>(y, x) = static_cast<unsigned char>(215 - 185 * d / 9);
            }
        for (int j = 1; j < 8; ++j)
            for (int i = 1; i < 12; ++i)
                scene.corners.push_back({ox + 300 * (i * c - j * sn), oy + 300 * (i * sn + j * c)});
        return scene;
    }();
    return s;
}

image<unsigned char> view(const cv::Mat& m) {
    return image<unsigned char>(static_cast<std::uint64_t>(m.cols), static_cast<std::uint64_t>(m.rows), 1,
                                const_cast<unsigned char*>(m.data), static_cast<std::uint64_t>(m.step));
}

int threadsFor(const benchmark::State& state) {
    return state.range(0) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(0));
}

void setThreads(benchmark::State& state) {
    const int n = threadsFor(state);
    omp_set_num_threads(n);
    cv::setNumThreads(n);
    state.counters["threads"] = n;
}

// Matched corners (within 2 px of a true one) and their RMS error.
void cornerCounters(benchmark::State& state, const std::vector<cv::Point2d>& found) {
    const BoardScene& board = boardScene();
    double squares = 0;
    int matched = 0;
    for (const cv::Point2d& p : found) {
        double best = 1e30;
        for (const cv::Point2d& t : board.corners)
            best = std::min(best, std::hypot(p.x - t.x, p.y - t.y));
        if (best < 2) {
            ++matched;
            squares += best * best;
        }
    }
    state.counters["corners"] = matched;
    state.counters["rms_px"] = matched ? std::sqrt(squares / matched) : 0;
}

void BM_ThresholdLabelMoments_Ours(benchmark::State& state) {
    setThreads(state);
    const image<unsigned char> photo = view(targetScene().gray);
    std::size_t candidates = 0;
    benchmark::DoNotOptimize(findCandidateRegions(binarizePhoto(photo, 75, 10, false), 50).data());
    for (auto _ : state) {
        const BinaryImage binary = binarizePhoto(photo, 75, 10, false);
        const std::vector<RegionStats> regions = findCandidateRegions(binary, 50);
        candidates = 0;
        for (const RegionStats& r : regions)
            candidates += r.candidate;
        benchmark::DoNotOptimize(regions.data());
    }
    state.counters["candidates"] = static_cast<double>(candidates);
}

void BM_ThresholdLabelMoments_OpenCV(benchmark::State& state) {
    setThreads(state);
    const cv::Mat& gray = targetScene().gray;
    struct Sums {
        double count = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    };
    bool warm = false;
    for (auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            cv::Mat binary, labels, stats, centroids;
            cv::adaptiveThreshold(gray, binary, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 75,
                                  10);
            cv::connectedComponentsWithStats(binary, labels, stats, centroids, 4, CV_32S);
            warm = true;
            state.ResumeTiming();
        }
        cv::Mat binary, labels, stats, centroids;
        std::vector<Sums> sums;
        cv::adaptiveThreshold(gray, binary, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 75, 10);
        const int n = cv::connectedComponentsWithStats(binary, labels, stats, centroids, 4, CV_32S);
        sums.assign(static_cast<std::size_t>(n), Sums{});
        for (int y = 0; y < labels.rows; ++y) {
            const int* l = labels.ptr<int>(y);
            for (int x = 0; x < labels.cols; ++x) {
                Sums& s = sums[static_cast<std::size_t>(l[x])];
                s.count += 1;
                s.sx += x;
                s.sy += y;
                s.sxx += double(x) * x;
                s.syy += double(y) * y;
                s.sxy += double(x) * y;
            }
        }
        benchmark::DoNotOptimize(sums.data());
    }
}

void BM_DetectCodedTargets(benchmark::State& state) {
    setThreads(state);
    const image<unsigned char> photo = view(targetScene().gray);
    const CodeTable table = buildCodeTable(3, false, false);
    std::size_t read = detectCodedTargets(photo, table, 12, 50, false).size();
    for (auto _ : state)
        read = detectCodedTargets(photo, table, 12, 50, false).size();
    state.counters["targets"] = static_cast<double>(read);
    state.counters["rendered"] = targetScene().targets;
}

void BM_Crosses_Ours(benchmark::State& state) {
    setThreads(state);
    const image<unsigned char> photo = view(boardScene().gray);
    std::vector<TargetDetection> found = detectCrossTargets(photo);
    for (auto _ : state)
        found = detectCrossTargets(photo);
    std::vector<cv::Point2d> points;
    for (const TargetDetection& d : found)
        points.push_back({d.x, d.y});
    cornerCounters(state, points);
}

void BM_Crosses_OpenCV(benchmark::State& state) {
    setThreads(state);
    const cv::Mat& gray = boardScene().gray;
    std::vector<cv::Point2f> corners;
    bool ok = cv::findChessboardCornersSB(gray, cv::Size(11, 7), corners, 0);
    for (auto _ : state) {
        corners.clear();
        ok = cv::findChessboardCornersSB(gray, cv::Size(11, 7), corners, 0);
        if (ok)
            cv::cornerSubPix(gray, corners, cv::Size(11, 11), cv::Size(-1, -1),
                             cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30, 0.01));
    }
    // OpenCV puts pixel centres at integers.
    std::vector<cv::Point2d> points;
    for (const cv::Point2f& p : corners)
        points.push_back({p.x + 0.5, p.y + 0.5});
    cornerCounters(state, points);
    state.counters["found"] = ok;
}

void BM_CodeTable20Sectors(benchmark::State& state) {
    std::size_t size = 0;
    for (auto _ : state)
        size = buildCodeTable(7, false, false).codes.size();
    state.counters["codes"] = static_cast<double>(size);
}

BENCHMARK(BM_ThresholdLabelMoments_Ours)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThresholdLabelMoments_OpenCV)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectCodedTargets)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crosses_Ours)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crosses_OpenCV)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodeTable20Sectors)->Unit(benchmark::kMillisecond);

}  // namespace
