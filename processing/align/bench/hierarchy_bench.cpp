// The steps of hierarchical alignment that run before and between the block alignments; no
// peer runs the same work, so these are throughput figures of ours alone.
//
// Match counting: a strip of cameras in one frame, every track seen by four consecutive cameras,
// 2,000 projections per camera. Counter: projections per second. Argument: cameras.
//
// Camera grouping: the counts of that strip cut into blocks of more than 24 cameras on average.
// Argument: cameras.
//
// Block clustering: a strip of point blocks, each sharing 40 points with its two neighbours on
// either side (the farther one seen through a small similarity), so every block has partners to
// count and estimate. Argument: blocks.
#include <benchmark/benchmark.h>

#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "numerics/random.h"
#include "processing/align/block_clustering.h"
#include "processing/align/camera_grouping.h"
#include "processing/align/synthetic_chunk.h"

namespace {

constexpr std::uint32_t kProjectionsPerCamera = 2000;
constexpr std::uint32_t kCamerasPerTrack = 4;

// A synthetic strip's cameras, whose track t is seen by cameras t / 500 .. t / 500 + 3 (clamped to
// the strip).
struct StripChunk : SyntheticChunk {
    explicit StripChunk(int cameras) {
        std::map<std::int32_t, std::vector<std::uint32_t>> tracksOf;
        const std::uint32_t perStep = kProjectionsPerCamera / kCamerasPerTrack;
        const std::uint32_t tracks = perStep * static_cast<std::uint32_t>(cameras);
        synthetic::SceneOptions strip = synthetic::longStrip();
        strip.cameras = cameras;
        strip.points = 0;
        strip.sharedStation = false;
        addScene(synthetic::makeScene(strip), true);
        for (std::uint32_t t = 0; t < tracks; ++t)
            for (std::uint32_t c = t / perStep; c < t / perStep + kCamerasPerTrack; ++c)
                if (c < static_cast<std::uint32_t>(cameras)) {
                    tracksOf[static_cast<std::int32_t>(c)].push_back(t);
                    ++projections;
                }
        addCloud(chunk->frameAt(0), tracks, tracksOf);
    }
    std::int64_t projections = 0;
};

void BM_CountCameraMatches(benchmark::State& state) {
    StripChunk scene(static_cast<int>(state.range(0)));
    MatchCounts counts;
    countCameraMatches(scene.chunk, scene.keys, counts);  // touch every part before timing
    for (auto _ : state) {
        countCameraMatches(scene.chunk, scene.keys, counts);
        benchmark::DoNotOptimize(counts.size());
    }
    state.SetItemsProcessed(state.iterations() * scene.projections);
    state.counters["pairs"] = static_cast<double>(counts.size());
}
BENCHMARK(BM_CountCameraMatches)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);

void BM_GroupCameras(benchmark::State& state) {
    StripChunk scene(static_cast<int>(state.range(0)));
    MatchCounts counts;
    countCameraMatches(scene.chunk, scene.keys, counts);
    std::vector<std::set<std::int32_t>> groups;
    for (auto _ : state) {
        groupCameras(scene.chunk, scene.keys, counts, groups);
        benchmark::DoNotOptimize(groups.size());
    }
    state.counters["groups"] = static_cast<double>(groups.size());
}
BENCHMARK(BM_GroupCameras)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);

// Block b holds global points 40 b .. 40 b + 119 (three runs of 40), positioned through its own
// similarity, so blocks up to two apart share 80 or 40 points.
std::vector<std::shared_ptr<CameraBlock>> pointStrip(int blocks) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-50.0, 50.0);
    const std::uint32_t total = 40u * static_cast<std::uint32_t>(blocks + 2);
    std::vector<vector3d> world(total);
    for (vector3d& X : world)
        X = {u(rng), u(rng), u(rng)};
    std::vector<std::shared_ptr<CameraBlock>> strip;
    for (int b = 0; b < blocks; ++b) {
        const matrix4d S = synthetic::similarity(1.0 + 0.01 * b, {0.1 * b, 0, 0}, 0.05 * b);
        auto block = std::make_shared<CameraBlock>();
        block->cameras.resize(24);
        for (std::uint32_t id = 40u * b; id < 40u * b + 120u; ++id) {
            BlockPoint p;
            for (int r = 0; r < 3; ++r)
                p.position[r] =
                    S(r, 0) * world[id].x + S(r, 1) * world[id].y + S(r, 2) * world[id].z + S(r, 3);
            p.scale = 1.0;
            p.track = static_cast<std::uint32_t>(block->tracks.size());
            p.flags = kBlockValid;
            block->tracks.push_back(id);
            block->points.push_back(p);
        }
        strip.push_back(block);
    }
    return strip;
}

void BM_ClusterBlocks(benchmark::State& state) {
    const auto blocks = pointStrip(static_cast<int>(state.range(0)));
    AlignSettings settings;
    settings.modelThreshold = 0.01;
    std::vector<BlockCluster> clusters;
    std::ostringstream sink;
    std::streambuf* const out = std::cout.rdbuf(sink.rdbuf());
    for (auto _ : state) {
        seedRandom15(1);
        clusterBlocks(blocks, clusters, settings);
        sink.str("");
    }
    std::cout.rdbuf(out);
    state.counters["clusters"] = static_cast<double>(clusters.size());
}
BENCHMARK(BM_ClusterBlocks)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
