// Camera-export writers on one thread: 10,000 aligned cameras of one sensor and 10^6 valid tie
// points, each seen by two cameras. The output goes to a string stream reserved beforehand; the
// counter is lines written per second. No peer yet: the bundle file is still to be compared with
// another tool writing the same format from the same model.

#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "processing/ortho/cameras/bundle_formats.h"
#include "processing/ortho/cameras/frame_formats.h"
#include "processing/ortho/cameras/inpho_project.h"

namespace {

constexpr int kCameras = 10000;
constexpr uint32_t kPoints = 1000000;

std::shared_ptr<Chunk> makeScene() {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto sensor = chunk->addSensor();
    sensor->setLabel("bench");
    sensor->setResolution(4000, 3000);
    Calibration cal = initCalibration(Calibration::Frame, 4000, 3000);
    cal.fx = cal.fy = 3000, cal.cx = 2000, cal.cy = 1500;
    sensor->setUserCalibration(cal);
    auto cloud = std::make_shared<PointCloud>();
    auto points = std::make_shared<PointCloud::Points>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    for (uint32_t t = 0; t < kPoints; ++t) {
        points->records().push_back({float(t % 1000), float(t / 1000), float(t % 7), 1, t});
        tracks->records().push_back({uint8_t(t), uint8_t(t >> 8), uint8_t(t >> 16)});
    }
    cloud->setPoints(points);
    cloud->setTracks(tracks);
    std::vector<std::vector<PointCloudProjection>> lists(kCameras);
    for (uint32_t t = 0; t < kPoints; ++t)
        for (uint32_t k : {t % kCameras, (t * 7 + 1) % kCameras})
            lists[k].push_back({float(t % 4000), float(t % 3000), t});
    for (int i = 0; i < kCameras; ++i) {
        auto base = chunk->addCamera();
        base->setLabel("IMG_" + std::to_string(i));
        base->setSensor(sensor);
        matrix4d T;
        T(0, 0) = 1, T(1, 1) = -1, T(2, 2) = -1, T(3, 3) = 1;
        T(0, 3) = i % 100, T(1, 3) = i / 100, T(2, 3) = 50;
        base->setTransform(T);
        auto camera = frame->matchingCamera(base);
        auto photo = std::make_shared<Photo>();
        photo->setPath("photos/IMG_" + std::to_string(i) + ".jpg");
        camera->setPhoto(photo);
        auto part = std::make_shared<PointCloud::Projections>();
        part->records() = std::move(lists[i]);
        cloud->setProjections(camera, part);
    }
    frame->setPointCloud(cloud);
    return chunk;
}

const std::shared_ptr<Chunk>& scene() {
    static const std::shared_ptr<Chunk> chunk = makeScene();
    return chunk;
}

template <class Write>
void runWriter(benchmark::State& state, Write write) {
    const std::shared_ptr<Chunk>& chunk = scene();
    std::size_t lines = 0;
    for (auto _ : state) {
        std::ostringstream out;
        if (!write(chunk, out))
            state.SkipWithError("writer failed");
        const std::string text = out.str();
        lines = 0;
        for (char c : text)
            lines += c == '\n';
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["lines/s"] =
        benchmark::Counter(double(lines), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Bundler(benchmark::State& state) {
    runWriter(state, [](const auto& c, std::ostream& o) { return writeCamerasBundler(c, nullptr, o); });
}
void BM_TrackerText(benchmark::State& state) {
    runWriter(state, [](const auto& c, std::ostream& o) { return writeCamerasBoujou(c, nullptr, o, 3); });
}
void BM_OmegaPhiKappa(benchmark::State& state) {
    runWriter(state, [](const auto& c, std::ostream& o) { return writeCamerasOpk(c, nullptr, o); });
}
void BM_Chan(benchmark::State& state) {
    runWriter(state, [](const auto& c, std::ostream& o) { return writeCamerasChan(c, nullptr, o, 0); });
}
void BM_Patb(benchmark::State& state) {
    runWriter(state, [](const auto& c, std::ostream& o) { return writeCamerasPatb(c, nullptr, o); });
}
void BM_Bingo(benchmark::State& state) {
    runWriter(state, [](const auto& c, std::ostream& o) { return writeCamerasBingo(c, nullptr, o); });
}
void BM_AeroSys(benchmark::State& state) {
    runWriter(state, [](const auto& c, std::ostream& o) { return writeCamerasAeroSys(c, nullptr, o); });
}
void BM_ProjectFile(benchmark::State& state) {
    runWriter(state, [](const auto& c, std::ostream& o) { return writeCamerasInpho(c, nullptr, o); });
}

}  // namespace

BENCHMARK(BM_Bundler)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackerText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OmegaPhiKappa)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Patb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bingo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AeroSys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectFile)->Unit(benchmark::kMillisecond);
