// Marker projections and sheets, at one thread and at all threads (argument 0 = all).
//
// - Tracking: 1,000 points (a 40 x 25 grid) through 5-level pyramids with a 21 x 21 window and 20
//   steps per level, from a 1280 x 960 textured photo into the same texture moved by (2.3, -1.7)
//   pixels, against OpenCV 4.6's cv::calcOpticalFlowPyrLK (maxLevel 4, the same window, 20
//   iterations and no step threshold, its own pyramids). Both sides build their pyramids inside
//   the timing, read the same one-channel photos and start from the points themselves; counter
//   "err_px" = mean distance to the true positions.
// - Non-coded assembly of 100, 1,000 and 3,000 circle detections (targets on a plane seen by 10
//   aligned cameras, every target in every photo); no packaged peer. The cost grows with the cube
//   of the detections.
// - Sheets: the 161 targets of 12 sectors printed to a PDF file, sheets per second.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>

#include "processing/align/point_tracker.h"
#include "processing/markers/marker_test_cameras.h"
#include "processing/markers/marker_tracking.h"
#include "processing/markers/noncoded_markers.h"
#include "processing/markers/target_sheets.h"

namespace {

constexpr int kW = 1280, kH = 960;
constexpr double kShiftX = 2.3, kShiftY = -1.7;

int threadsOf(const benchmark::State& state) {
    return state.range(0) > 0 ? static_cast<int>(state.range(0)) : omp_get_num_procs();
}

double texture(double u, double v) {
    return 128 + 30 * std::sin(u / 4.1) * std::cos(v / 5.3) + 25 * std::sin((u + 2 * v) / 7.7) +
           25 * std::sin(u / 23.0) * std::cos(v / 19.0) + 25 * std::cos((u - v) / 17.0) +
           20 * std::sin((2 * u + v) / 29.0);
}

std::shared_ptr<image<unsigned char>> photo(double sx, double sy) {
    auto img = std::make_shared<image<unsigned char>>(kW, kH, 1);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            img->row(y)[x] = static_cast<unsigned char>(std::lround(texture(x + 0.5 - sx, y + 0.5 - sy)));
    return img;
}

struct TrackingInput {
    std::shared_ptr<image<unsigned char>> a = photo(0, 0), b = photo(kShiftX, kShiftY);
    std::vector<TrackPoint> points;
    TrackingInput() {
        for (int j = 0; j < 25; ++j)
            for (int i = 0; i < 40; ++i)
                points.push_back({40.25 + i * 30, 60.5 + j * 34});
    }
};

const TrackingInput& trackingInput() {
    static const TrackingInput input;
    return input;
}

void BM_TrackPoints_Ours(benchmark::State& state) {
    const TrackingInput& in = trackingInput();
    omp_set_num_threads(threadsOf(state));
    const PyramidTracker tracker = markerTracker();
    std::vector<TrackPoint> positions;
    std::vector<unsigned char> status;
    for (auto _ : state) {
        const ImagePyramid A = buildImagePyramid(in.a, kMarkerPyramidLevels);
        const ImagePyramid B = buildImagePyramid(in.b, kMarkerPyramidLevels);
        tracker.track(positions, status, A, B, in.points, in.points);
        benchmark::DoNotOptimize(positions.data());
    }
    double err = 0;
    for (std::size_t i = 0; i < positions.size(); ++i)
        err +=
            std::hypot(positions[i].x - in.points[i].x - kShiftX, positions[i].y - in.points[i].y - kShiftY);
    state.counters["err_px"] = err / static_cast<double>(positions.size());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in.points.size()));
}

void BM_TrackPoints_OpenCV(benchmark::State& state) {
    const TrackingInput& in = trackingInput();
    cv::setNumThreads(threadsOf(state));
    const cv::Mat A(kH, kW, CV_8UC1, in.a->data), B(kH, kW, CV_8UC1, in.b->data);
    // OpenCV places pixel centres at integer coordinates.
    std::vector<cv::Point2f> points, tracked;
    for (const TrackPoint& p : in.points)
        points.emplace_back(static_cast<float>(p.x - 0.5), static_cast<float>(p.y - 0.5));
    std::vector<unsigned char> status;
    std::vector<float> errors;
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT, 20, 0.0);
    for (auto _ : state) {
        cv::calcOpticalFlowPyrLK(A, B, points, tracked, status, errors, cv::Size(21, 21), 4, criteria);
        benchmark::DoNotOptimize(tracked.data());
    }
    double err = 0;
    for (std::size_t i = 0; i < tracked.size(); ++i)
        err += std::hypot(tracked[i].x - points[i].x - kShiftX, tracked[i].y - points[i].y - kShiftY);
    state.counters["err_px"] = err / static_cast<double>(tracked.size());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(points.size()));
}

// Targets on a grid of the plane z = 0 seen by 10 cameras 4 units away.
struct AssemblyScene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::vector<CameraDetection> detections;

    explicit AssemblyScene(int targets) {
        const auto sensor = marker_test::addSensor(*chunk);
        const int side = static_cast<int>(std::ceil(std::sqrt(targets)));
        for (int c = 0; c < 10; ++c) {
            const double a = c * 2 * M_PI / 10;
            const auto camera = marker_test::addCamera(
                *chunk, *frame, sensor, marker_test::pose({0.6 * std::cos(a), 0.4 * std::sin(a), -4}));
            for (int t = 0; t < targets; ++t) {
                const vector3d point(-0.8 + 1.6 * (t % side) / side, -0.6 + 1.2 * (t / side) / side, 0);
                detections.push_back({camera, marker_test::seen(*camera, point, 0.01)});
            }
        }
    }
};

// Standard output silenced while the summary lines are printed.
class QuietStdout {
public:
    QuietStdout() : saved_(dup(1)) {
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }

private:
    int saved_;
};

void BM_NonCodedAssembly(benchmark::State& state) {
    const int targets = static_cast<int>(state.range(0)) / 10;
    NonCodedMarkerCounts counts;
    for (auto _ : state) {
        state.PauseTiming();
        AssemblyScene scene(targets);
        state.ResumeTiming();
        QuietStdout quiet;
        counts = createNonCodedMarkers(*scene.frame, scene.detections, 50);
    }
    state.counters["markers"] = counts.markers;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PrintSheets(benchmark::State& state) {
    PrintMarkersSettings settings;
    settings.path = (std::filesystem::temp_directory_path() / "lumak_bench_targets.pdf").string();
    for (auto _ : state)
        benchmark::DoNotOptimize(printMarkers(settings, nullptr));
    std::filesystem::remove(settings.path);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_TrackPoints_Ours)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TrackPoints_OpenCV)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NonCodedAssembly)->Arg(100)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PrintSheets)->Unit(benchmark::kMillisecond)->UseRealTime();
