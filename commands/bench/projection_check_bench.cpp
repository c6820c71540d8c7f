// The projection check the optimize cameras command runs on the GUI thread before its dialog
// returns: 5,000 aligned cameras of one frame, each with 20,000 tie-point projections, in one
// group. "half valid": every other point valid, so that each camera stops counting early;
// "two valid": only the last two tracks valid, among the common and the group points alike, so
// that every camera walks all its projections against both lists before its count reaches 3. The cameras
// share one projection part (the check reads each camera's list the same way; 5,000 copies would take 1.2
// GB). Built once before timing, on one thread; no outside counterpart.
#include <benchmark/benchmark.h>

#include <memory>

#include "commands/projection_check.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"

namespace projection_check_bench {

constexpr int kCameras = 5000;
constexpr std::uint32_t kProjections = 20000;

std::shared_ptr<Chunk> generatedChunk(const std::shared_ptr<Workspace>& workspace, bool halfValid) {
    const std::shared_ptr<Chunk> chunk = workspace->createChunk();
    const std::shared_ptr<Sensor> sensor = chunk->addSensor();
    sensor->setResolution(100, 80);
    const std::shared_ptr<CameraGroup> group = chunk->addCameraGroup();
    matrix4d M;
    for (int i = 0; i < 4; ++i)
        M(i, i) = 1;
    for (int i = 0; i < kCameras; ++i) {
        const std::shared_ptr<CameraBase> camera = chunk->addCamera();
        camera->setSensor(sensor);
        camera->setGroup(group);
        M(0, 3) = i;
        camera->setTransform(M);
    }
    const auto cloud = std::make_shared<PointCloud>();
    const auto tracks = std::make_shared<PointCloudTracks>();
    const auto points = std::make_shared<PointCloudPoints>();
    const auto groupPoints = std::make_shared<PointCloudPoints>();
    const auto projections = std::make_shared<PointCloudProjections>();
    tracks->records().resize(kProjections);
    for (std::uint32_t t = 0; t < kProjections; ++t) {
        const bool valid = halfValid ? t % 2 == 0 : t + 2 >= kProjections;
        points->records().push_back({float(t), 1, 0, valid ? PointCloud::Valid : 0u, t});
        groupPoints->records().push_back({float(t), 2, 0, valid ? PointCloud::Valid : 0u, t});
        projections->records().push_back({float(t % 100), 20, t});
    }
    cloud->setTracks(tracks);
    cloud->setPoints(points);
    cloud->setGroupPoints(group->key(), groupPoints);
    for (const std::shared_ptr<CameraBase>& camera : chunk->cameras())
        cloud->setProjections(camera->key(), projections);
    chunk->frameAt(0)->setPointCloud(cloud);
    return chunk;
}

void run(benchmark::State& state, bool halfValid) {
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const std::shared_ptr<Chunk> chunk = generatedChunk(workspace, halfValid);
    std::size_t shortOf = projection_check::camerasShortOfProjections(chunk).size();  // touched
    for (auto _ : state) {
        shortOf = projection_check::camerasShortOfProjections(chunk).size();
        benchmark::DoNotOptimize(shortOf);
    }
    state.counters["cameras short"] = double(shortOf);
    state.counters["projections/s"] =
        benchmark::Counter(double(kCameras) * kProjections, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ProjectionCheckHalfValid(benchmark::State& state) {
    run(state, true);
}
void BM_ProjectionCheckTwoValid(benchmark::State& state) {
    run(state, false);
}
BENCHMARK(BM_ProjectionCheckHalfValid)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProjectionCheckTwoValid)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace projection_check_bench
