// The match photos task on the twelve monstree photos at one thread and at all (COLMAP's
// feature_extractor and exhaustive_matcher on the same photos: bench/colmap_matching.sh); the
// align cameras and optimize cameras tasks on the monstree tracks at one thread and at all
// (COLMAP's mapper and bundle_adjuster on the same tracks: bench/colmap_alignment.sh); and the
// pair preselection and tie-point thinning on 1,000 generated cameras.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_parts.h"
#include "processing/align/camera_block_loading.h"
#include "processing/align/camera_block_tracks.h"
#include "processing/sfm/camera_block.h"
#include "tasks/bench/task_bench_support.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/photo_matcher/photo_matcher.h"
#include "tasks/task_add_photos.h"
#include "tasks/task_align_cameras.h"
#include "tasks/task_match_photos.h"
#include "tasks/task_optimize_cameras.h"

namespace {

using task_bench::QuietStdout;
using task_bench::setThreads;

// ---- The match photos task on the monstree photos ----

std::vector<std::string> monstreePhotos() {
    return task_bench::photosIn(LUMAK_MONSTREE);
}

// Argument: threads (0 = all). The task with its defaults (full resolution, 40,000 keypoints,
// every pair, verification, thinning to 1,000 tracks per photo) on a chunk the add photos task
// made; photos are read from disk on every run, as COLMAP's extractor reads them.
void BM_MatchPhotosTask(benchmark::State& state) {
    const std::vector<std::string> files = monstreePhotos();
    if (files.size() != 12) {
        state.SkipWithError("monstree photos not found");
        return;
    }
    setThreads(state);
    const auto chunk = Chunk::create();
    TaskAddPhotos add;
    add.filenames = files;
    if (!add.applyToFrame(chunk->addFrame(), nullptr)) {
        state.SkipWithError("add photos failed");
        return;
    }
    TaskMatchPhotos match;
    std::uint64_t tracks = 0;
    for (auto _ : state) {
        const QuietStdout quiet;
        if (!match.applyToChunk(chunk, nullptr)) {
            state.SkipWithError("match photos failed");
            return;
        }
        tracks = chunk->frameAt(0)->pointCloud()->trackCount();
    }
    state.counters["tracks"] = static_cast<double>(tracks);
}

// ---- The alignment tasks on the monstree tracks ----

// The monstree chunk matched once with the match task's matcher (every pair, no thinning: the
// tracks write_colmap_import hands to COLMAP), and fresh copies of it for each run.
struct MatchedMonstree {
    MatchedMonstree() {
        const QuietStdout quiet;
        ok = matched.complete() && matchTaskMatcher().matchAllPairs(matched.cameras, matched.cloud, nullptr);
    }
    std::unique_ptr<MonstreeChunk> copy() const {
        auto scene = std::make_unique<MonstreeChunk>();
        auto tracks = std::make_shared<PointCloud::Tracks>();
        tracks->records() = matched.cloud->tracks()->records();
        scene->cloud->setTracks(tracks);
        for (const std::int32_t key : matched.cloud->cameraKeys()) {
            auto projections = std::make_shared<PointCloud::Projections>();
            projections->records() = matched.cloud->projections(key)->records();
            scene->cloud->setProjections(key, projections);
        }
        return scene;
    }
    MonstreeChunk matched;
    bool ok = false;
};

// Matched once for every benchmark of the process.
const MatchedMonstree& matchedMonstree() {
    static const MatchedMonstree monstree;
    return monstree;
}

// Aligned cameras, and the RMS reprojection error in pixels of the valid tie points.
void reportAlignment(benchmark::State& state, const std::shared_ptr<Chunk>& chunk) {
    CameraBlock block;
    loadCameras(block, chunk, chunk->cameraKeys());
    loadPoints(block, chunk);
    state.counters["registered"] = static_cast<double>(chunk->alignedCameraKeys().size());
    state.counters["rms_px"] = block.rmsError();
}

// Argument: threads (0 = all). The align cameras task with its defaults on a copy of the
// matched chunk, made while the timer is paused.
void BM_AlignCamerasTask(benchmark::State& state) {
    const MatchedMonstree& monstree = matchedMonstree();
    if (!monstree.ok) {
        state.SkipWithError("the monstree photos could not be read or matched");
        return;
    }
    setThreads(state);
    std::unique_ptr<MonstreeChunk> scene;
    for (auto _ : state) {
        state.PauseTiming();
        scene = monstree.copy();
        state.ResumeTiming();
        const QuietStdout quiet;
        TaskAlignCameras align;
        if (!align.applyToChunk(scene->chunk, nullptr)) {
            state.SkipWithError("align cameras failed");
            return;
        }
    }
    reportAlignment(state, scene->chunk);
}

// Argument: threads (0 = all). The optimize cameras task with its defaults on a copy of the
// matched chunk aligned by the align cameras task while the timer is paused.
void BM_OptimizeCamerasTask(benchmark::State& state) {
    const MatchedMonstree& monstree = matchedMonstree();
    if (!monstree.ok) {
        state.SkipWithError("the monstree photos could not be read or matched");
        return;
    }
    setThreads(state);
    std::unique_ptr<MonstreeChunk> scene;
    for (auto _ : state) {
        state.PauseTiming();
        scene = monstree.copy();
        {
            const QuietStdout quiet;
            TaskAlignCameras align;
            if (!align.applyToChunk(scene->chunk, nullptr)) {
                state.SkipWithError("align cameras failed");
                return;
            }
        }
        state.ResumeTiming();
        const QuietStdout quiet;
        TaskOptimizeCameras optimize;
        optimize.applyToChunk(scene->chunk, nullptr);
    }
    reportAlignment(state, scene->chunk);
}

// ---- 1,000 generated cameras ----

constexpr int kCameras = 1000;

// kCameras cameras in a 40 x 25 grid 20 m apart, 100 m above the ground, tilted up to 20
// degrees; with `aligned` each also has a camera transform looking down and a far plane.
struct GeneratedBlock {
    explicit GeneratedBlock(bool aligned) {
        chunk->setCrs(CoordinateSystem::fromEpsg(0));
        chunk->meta()->setValue("ground_altitude", "0");
        frame = chunk->addFrame();
        sensor = chunk->addSensor();
        sensor->setResolution(4000, 3000);
        Calibration c;
        c.type = Calibration::Frame;
        c.width = 4000;
        c.height = 3000;
        c.fx = c.fy = 3000;
        c.cx = 2000;
        c.cy = 1500;
        sensor->setUserCalibration(c);
        std::uint32_t state = 7;
        const auto next = [&state](double scale) {
            state = state * 1664525u + 1013904223u;
            return scale * (static_cast<double>(state >> 8) / 16777216.0 - 0.5);
        };
        for (int i = 0; i < kCameras; ++i) {
            const auto base = chunk->addCamera();
            base->setSensor(sensor);
            const double x = 20.0 * (i % 40), y = 20.0 * (i / 40);
            base->reference.location = vector3d(x + next(4), y + next(4), 100 + next(10));
            base->reference.locationSet = true;
            base->reference.rotation = vector3d(next(360), next(40), next(40));
            base->reference.rotationSet = true;
            if (aligned) {
                matrix4d T;
                T(0, 0) = 1;
                T(1, 1) = -1;
                T(2, 2) = -1;
                T(0, 3) = x;
                T(1, 3) = y;
                T(2, 3) = 100;
                T(3, 3) = 1;
                base->setTransform(T);
                // View volumes end 50 m below the ground, so distant cameras cannot overlap.
                base->meta()->setValue("far_plane", "150");
            }
            cameras.push_back(frame->matchingCamera(base));
        }
    }

    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame;
    std::shared_ptr<Sensor> sensor;
    CameraList cameras;
};

// Arguments: threads (0 = all). The 48 nearest cameras of each by ground point.
void BM_SelectPairsByAltitude(benchmark::State& state) {
    setThreads(state);
    const GeneratedBlock block(false);
    CameraPairs pairs;
    for (auto _ : state)
        PhotoMatcher::selectPairsByAltitude(block.chunk, block.cameras, pairs, 48);
    state.counters["pairs"] = static_cast<double>(pairs.size());
}

// Arguments: threads (0 = all). Every pair of the aligned cameras through the view-volume test.
void BM_CountFrustumIntersections(benchmark::State& state) {
    setThreads(state);
    const GeneratedBlock block(true);
    CameraPairs all;
    PhotoMatcher::selectAllPairs(block.cameras, all);
    CameraPairs pairs;
    for (auto _ : state) {
        state.PauseTiming();
        pairs = all;
        state.ResumeTiming();
        const QuietStdout quiet;
        PhotoMatcher::countFrustumIntersections(block.cameras, pairs);
    }
    state.counters["kept"] = static_cast<double>(pairs.size());
}

// 4,000 tracks start at each camera and are seen by it and the next three along the strip, at
// random positions: a million tracks with four million projections, thinned to 1,000 per photo.
void BM_ThinTracks(benchmark::State& state) {
    const GeneratedBlock block(false);
    constexpr std::uint32_t kTracksPerCamera = 4000;
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->records().resize(static_cast<std::size_t>(kCameras) * kTracksPerCamera);
    cloud->setTracks(tracks);
    std::uint32_t seed = 11;
    const auto next = [&seed](float scale) {
        seed = seed * 1664525u + 1013904223u;
        return scale * static_cast<float>(seed >> 8) / 16777216.0f;
    };
    std::vector<std::shared_ptr<PointCloud::Projections>> parts(kCameras);
    for (auto& part : parts)
        part = std::make_shared<PointCloud::Projections>();
    for (int c = 0; c < kCameras; ++c)
        for (std::uint32_t k = 0; k < kTracksPerCamera; ++k) {
            const std::uint32_t track = static_cast<std::uint32_t>(c) * kTracksPerCamera + k;
            for (int seen = c; seen < c + 4 && seen < kCameras; ++seen)
                parts[static_cast<std::size_t>(seen)]->records().push_back({next(4000), next(3000), track});
        }
    for (int c = 0; c < kCameras; ++c)
        cloud->setProjections(block.cameras[static_cast<std::size_t>(c)], parts[static_cast<std::size_t>(c)]);
    std::uint64_t kept = 0;
    for (auto _ : state) {
        const QuietStdout quiet;
        kept = PhotoMatcher::thinTracks(block.frame, cloud, 1000)->trackCount();
    }
    state.counters["kept"] = static_cast<double>(kept);
}

}  // namespace

BENCHMARK(BM_MatchPhotosTask)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_AlignCamerasTask)->Arg(1)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OptimizeCamerasTask)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SelectPairsByAltitude)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CountFrustumIntersections)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThinTracks)->Unit(benchmark::kMillisecond)->UseRealTime();
