// Structure from motion end to end, the side of our mapper comparison (colmap_mapper.sh runs the
// other side on the files write_colmap_import writes from the same blocks):
//   ring:           the generated ring chunk (24 cameras, 2,000 points, 0.3 px noise, 5 % wrong
//                   observations) loaded, aligned with the align task's defaults, applied back;
//   monstree:       the same on the twelve monstree photos, from matches computed once before
//                   timing with the match task's settings;
//   monstree whole: the photos matched, loaded, aligned and applied, at the match task's 40,000
//                   keypoints and at 8,192, at 4 threads and at 1 (the rows of COLMAP's
//                   whole case at its two thread counts); the monstree photos have no true poses,
//                   so an 8,192 row compares its camera centres with those of the last 40,000 row
//                   (the same at any thread count): after the
//                   similarity that fits them best, "centre_rms" is their RMS distance over the
//                   largest distance between two cameras.
// The chunk of every run is built while the timer is paused. Counters: registered (aligned
// cameras), mean and RMS reprojection error in pixels over the observations of the valid tie
// points in aligned cameras, and valid points. Argument: threads for OpenMP (0: all); the
// alignments run at 1 and all threads too, which shows what fixed-order sums cost.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

#include "foundation/quiet_stdout.h"
#include "numerics/geometry/similarity.h"
#include "processing/align/camera_block_loading.h"
#include "processing/align/camera_block_tracks.h"
#include "processing/align/synthetic_chunk.h"
#include "processing/sfm/camera_block.h"
#include "processing/sfm/synthetic_block.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

namespace {

void setThreads(benchmark::State& state) {
    const int n = state.range(0) > 0 ? static_cast<int>(state.range(0)) : omp_get_num_procs();
    omp_set_num_threads(n);
    state.counters["threads"] = n;
}

// Loads the chunk's cameras and tracks, aligns them and applies the result; returns align's.
bool alignChunk(CameraBlock& block, const std::shared_ptr<Chunk>& chunk, const std::set<std::int32_t>& keys,
                double meanPhotoSize) {
    AlignSettings settings = synthetic::taskSettings(meanPhotoSize);
    settings.verbose = 0;
    loadCameras(block, chunk, keys);
    loadPoints(block, chunk);
    const bool aligned = block.align(settings, static_cast<SFM::Progress*>(nullptr));
    applyCameras(block, chunk);
    applyPoints(block, chunk);
    return aligned;
}

void report(benchmark::State& state, const CameraBlock& block, bool aligned) {
    std::uint64_t registered = 0, points = 0, observations = 0;
    for (const BlockCamera& camera : block.cameras)
        registered += camera.valid != 0;
    double sum = 0, squares = 0;
    for (const BlockPoint& point : block.points) {
        if ((point.flags & kBlockValid) == 0)
            continue;
        ++points;
        const auto range = block.trackObservations(point.track);
        for (std::uint64_t k = range.first; k < range.second; ++k) {
            const BlockObservation& o = block.obs[k];
            const BlockCamera& camera = block.cameras[o.camera];
            if (!camera.valid)
                continue;
            const double* P = block.stations[camera.station].position;
            const double* R = camera.rotation;
            const double d[3] = {point.position[0] - P[0], point.position[1] - P[1],
                                 point.position[2] - P[2]};
            const vector3d Y(R[0] * d[0] + R[1] * d[1] + R[2] * d[2], R[3] * d[0] + R[4] * d[1] + R[5] * d[2],
                             R[6] * d[0] + R[7] * d[1] + R[8] * d[2]);
            const ImagePoint e = block.sensors[camera.sensor].calibration.error(Y, ImagePoint(o.x, o.y));
            const double e2 = e.u * e.u + e.v * e.v;
            sum += std::sqrt(e2);
            squares += e2;
            ++observations;
        }
    }
    state.counters["aligned"] = aligned;
    state.counters["registered"] = static_cast<double>(registered);
    state.counters["points"] = static_cast<double>(points);
    state.counters["mean_px"] = observations ? sum / observations : 0.0;
    state.counters["rms_px"] = observations ? std::sqrt(squares / observations) : 0.0;
}

void BM_RingAlignment(benchmark::State& state) {
    setThreads(state);
    const synthetic::Scene ring = synthetic::makeScene(synthetic::SceneOptions());
    std::unique_ptr<SyntheticChunk> scene;
    std::unique_ptr<CameraBlock> block;
    bool aligned = false;
    for (auto _ : state) {
        state.PauseTiming();
        scene = std::make_unique<SyntheticChunk>(ring);
        block = std::make_unique<CameraBlock>();
        state.ResumeTiming();
        QuietStdout quiet;
        aligned = alignChunk(*block, scene->chunk, scene->keys, 0.5 * (640 + 480));
    }
    report(state, *block, aligned);
}
BENCHMARK(BM_RingAlignment)
    ->Arg(1)
    ->Arg(4)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The monstree chunk with its cloud's tracks and projections copied from a matched one.
std::unique_ptr<MonstreeChunk> copyMatched(const MonstreeChunk& matched) {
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

void BM_MonstreeAlignment(benchmark::State& state) {
    setThreads(state);
    MonstreeChunk matched;
    bool ok = matched.complete();
    if (ok) {
        QuietStdout quiet;
        ok = matchTaskMatcher().matchAllPairs(matched.cameras, matched.cloud, nullptr);
    }
    if (!ok) {
        state.SkipWithError("the monstree photos could not be read or matched");
        return;
    }
    std::unique_ptr<MonstreeChunk> scene;
    std::unique_ptr<CameraBlock> block;
    bool aligned = false;
    for (auto _ : state) {
        state.PauseTiming();
        scene = copyMatched(matched);
        block = std::make_unique<CameraBlock>();
        state.ResumeTiming();
        QuietStdout quiet;
        aligned = alignChunk(*block, scene->chunk, scene->keys, kMonstreeMeanPhotoSize);
    }
    report(state, *block, aligned);
}
BENCHMARK(BM_MonstreeAlignment)
    ->Arg(1)
    ->Arg(4)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Centres of the aligned cameras (NaN for the others), by camera, of the last whole-path run at
// each keypoint limit.
std::map<std::int64_t, std::vector<double>>& wholePathCentres() {
    static std::map<std::int64_t, std::vector<double>> centres;
    return centres;
}

std::vector<double> cameraCentres(const CameraBlock& block) {
    std::vector<double> centres;
    for (const BlockCamera& camera : block.cameras) {
        const double* P = block.stations[camera.station].position;
        for (int k = 0; k < 3; ++k)
            centres.push_back(camera.valid ? P[k] : std::nan(""));
    }
    return centres;
}

// RMS distance of the centres of p mapped onto those of q by the best similarity, over the largest
// distance between two centres of q; over the cameras aligned in both. NaN with fewer than 3.
double centreRms(const std::vector<double>& p, const std::vector<double>& q) {
    std::vector<double> a, b;
    for (std::size_t i = 0; i + 2 < p.size() && i + 2 < q.size(); i += 3)
        if (!std::isnan(p[i]) && !std::isnan(q[i])) {
            a.insert(a.end(), p.begin() + i, p.begin() + i + 3);
            b.insert(b.end(), q.begin() + i, q.begin() + i + 3);
        }
    const int n = static_cast<int>(a.size() / 3);
    double T[16];
    if (n < 3 || !estimateSimilarityTransform(T, a.data(), b.data(), n, nullptr, true, nullptr))
        return std::nan("");
    double squares = 0, largest = 0;
    for (int i = 0; i < n; ++i) {
        const double* x = &a[3 * i];
        for (int r = 0; r < 3; ++r) {
            const double d =
                T[4 * r] * x[0] + T[4 * r + 1] * x[1] + T[4 * r + 2] * x[2] + T[4 * r + 3] - b[3 * i + r];
            squares += d * d;
        }
        for (int j = 0; j < n; ++j)
            largest = std::max(largest, std::hypot(b[3 * i] - b[3 * j], b[3 * i + 1] - b[3 * j + 1],
                                                   b[3 * i + 2] - b[3 * j + 2]));
    }
    return largest > 0 ? std::sqrt(squares / n) / largest : std::nan("");
}

void BM_MonstreeWholePath(benchmark::State& state) {
    setThreads(state);
    const std::int64_t limit = state.range(1);
    PhotoMatcher matcher = matchTaskMatcher();
    matcher.keypoint_limit = static_cast<std::int32_t>(limit);
    std::unique_ptr<MonstreeChunk> scene;
    std::unique_ptr<CameraBlock> block;
    bool aligned = false;
    for (auto _ : state) {
        state.PauseTiming();
        scene = std::make_unique<MonstreeChunk>();
        block = std::make_unique<CameraBlock>();
        if (!scene->complete()) {
            state.SkipWithError("the monstree photos could not be read");
            return;
        }
        state.ResumeTiming();
        QuietStdout quiet;
        aligned = matcher.matchAllPairs(scene->cameras, scene->cloud, nullptr) &&
                  alignChunk(*block, scene->chunk, scene->keys, kMonstreeMeanPhotoSize);
    }
    report(state, *block, aligned);
    state.counters["keypoint_limit"] = static_cast<double>(limit);
    wholePathCentres()[limit] = cameraCentres(*block);
    const auto full = wholePathCentres().find(40000);
    if (limit != 40000 && full != wholePathCentres().end())
        state.counters["centre_rms"] = centreRms(wholePathCentres()[limit], full->second);
}
BENCHMARK(BM_MonstreeWholePath)
    ->ArgNames({"threads", "keypoints"})
    ->Args({4, 40000})
    ->Args({4, 8192})
    ->Args({1, 40000})
    ->Args({1, 8192})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
