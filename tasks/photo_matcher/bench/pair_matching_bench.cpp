// The matching stages of the match photos task on the monstree photos at the task's settings
// (40,000 keypoints, 8 trees, 64 checks, verification on); keypoints are detected once before
// timing, both levels.
//   DirectedPairs: camera 0's index built once and queried by each of the 11 other cameras
//                  (matchCamera, ratio test and unique picks included): CPU and wall seconds per
//                  directed pair, the index build spread over the pairs as in a task.
//   Stages:        the first 4, 8 or 12 photos over all their pairs: generic preselection on the
//                  reduced sets (matching with 20, verification, overlap), matching of the full
//                  sets, verification, tracks. Wall and CPU seconds of each, and the shares the
//                  issue bounds: (verification + tracks) / matching, preselection / matching.
// CPU time is the process's (std::clock, every thread); wall time the steady clock. "digest"
// fingerprints the matches, so that a faster run can be checked for the same result.
// Argument: threads (0: usableProcessorCount()).

#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <ctime>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "foundation/quiet_stdout.h"
#include "foundation/threads.h"
#include "processing/features/keypoints.h"
#include "processing/features/photo_keypoints.h"
#include "tasks/photo_matcher/bench/bench_clocks.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

namespace {

int setThreads(benchmark::State& state) {
    const int n = state.range(0) > 0 ? static_cast<int>(state.range(0)) : usableProcessorCount();
    omp_set_num_threads(n);
    state.counters["threads"] = n;
    return n;
}

struct Detected {
    MonstreeChunk scene;
    PhotoMatcher matcher = matchTaskMatcher();
    KeypointsList full, reduced;
};

const Detected& detected() {
    static Detected* d = [] {
        auto* d = new Detected;
        if (!d->scene.complete())
            throw std::runtime_error("monstree photos not found in " + monstreeFolder());
        const DetectionSettings settings = d->matcher.detectionSettings();
        for (const auto& camera : d->scene.cameras) {
            auto full = std::make_shared<Keypoints>(), reduced = std::make_shared<Keypoints>();
            if (!detectPhotoKeypoints(settings, camera, *full, *reduced))
                throw std::runtime_error("cannot detect " + camera->label());
            d->full.push_back(full);
            d->reduced.push_back(reduced);
        }
        return d;
    }();
    return *d;
}

// FNV-1a over the matches and records.
double digest(const KeypointMatches& m) {
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&](std::uint64_t v) {
        h ^= v;
        h *= 1099511628211ull;
    };
    for (const KeypointMatch& k : m.matches)
        mix(static_cast<std::uint32_t>(k.first) * 0x100000000ull + static_cast<std::uint32_t>(k.second));
    for (const PairMatches& p : m.pairs)
        mix(static_cast<std::uint64_t>(p.first * 65536 + p.second) ^ (p.count << 32));
    return static_cast<double>(h % 1000000007ull);
}

void BM_DirectedPairs(benchmark::State& state) {
    setThreads(state);
    const Detected& d = detected();
    std::vector<int> partners;
    for (int j = 1; j < static_cast<int>(d.full.size()); ++j)
        partners.push_back(j);
    const QuietStdout quiet;
    KeypointMatches result;
    d.matcher.matchCamera(d.full, 0, partners, result, nullptr);
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        const BenchClocks clocks;
        d.matcher.matchCamera(d.full, 0, partners, result, nullptr);
        wall += clocks.wallSeconds();
        cpu += clocks.cpuSeconds();
    }
    const double pairs = static_cast<double>(partners.size() * state.iterations());
    state.counters["cpu_s_per_pair"] = cpu / pairs;
    state.counters["wall_s_per_pair"] = wall / pairs;
    state.counters["keypoints"] = static_cast<double>(d.full[0]->size());
    state.counters["matches"] = static_cast<double>(result.matches.size());
    state.counters["digest"] = digest(result);
}

// Arguments: photos, threads.
void BM_Stages(benchmark::State& state) {
    const Detected& d = detected();
    omp_set_num_threads(state.range(1) > 0 ? static_cast<int>(state.range(1)) : usableProcessorCount());
    state.counters["threads"] = omp_get_max_threads();
    const auto photos = static_cast<std::size_t>(state.range(0));
    const CameraList cameras(d.scene.cameras.begin(), d.scene.cameras.begin() + static_cast<long>(photos));
    const KeypointsList full(d.full.begin(), d.full.begin() + static_cast<long>(photos));
    const KeypointsList reduced(d.reduced.begin(), d.reduced.begin() + static_cast<long>(photos));
    CameraPairs all;
    PhotoMatcher::selectAllPairs(cameras, all);
    const QuietStdout quiet;
    double seconds[4][2] = {};  // preselection, matching, verification, tracks; wall, CPU
    KeypointMatches matches;
    CameraPairs selected;
    auto add = [&](int stage, const BenchClocks& c) {
        seconds[stage][0] += c.wallSeconds();
        seconds[stage][1] += c.cpuSeconds();
    };
    for (auto _ : state) {
        BenchClocks clocks;
        KeypointMatches coarse;
        d.matcher.matchPairs(reduced, all, coarse, 20, nullptr);
        d.matcher.filterMatches(cameras, reduced, coarse, nullptr);
        PhotoMatcher::selectPairsByOverlap(coarse, selected, 20);
        add(0, clocks);
        clocks = BenchClocks();
        matches = KeypointMatches();
        d.matcher.matchPairs(full, all, matches, 0, nullptr);
        add(1, clocks);
        clocks = BenchClocks();
        d.matcher.filterMatches(cameras, full, matches, nullptr);
        add(2, clocks);
        clocks = BenchClocks();
        auto cloud = std::make_shared<PointCloud>();
        d.matcher.buildPointCloud(cameras, cameras.front()->frame(), full, {&matches}, cloud);
        add(3, clocks);
    }
    const char* names[4] = {"preselect", "match", "verify", "tracks"};
    const auto runs = static_cast<double>(state.iterations());
    for (int s = 0; s < 4; ++s) {
        state.counters[std::string(names[s]) + "_wall_s"] = seconds[s][0] / runs;
        state.counters[std::string(names[s]) + "_cpu_s"] = seconds[s][1] / runs;
    }
    state.counters["verify_tracks_share"] = (seconds[2][1] + seconds[3][1]) / seconds[1][1];
    state.counters["preselect_share"] = seconds[0][1] / seconds[1][1];
    state.counters["pairs"] = static_cast<double>(all.size());
    state.counters["preselected"] = static_cast<double>(selected.size());
    state.counters["digest"] = digest(matches);
}

// The preselection stage alone. Arguments: photos, threads.
void BM_Preselection(benchmark::State& state) {
    const Detected& d = detected();
    omp_set_num_threads(state.range(1) > 0 ? static_cast<int>(state.range(1)) : usableProcessorCount());
    state.counters["threads"] = omp_get_max_threads();
    const auto photos = static_cast<std::size_t>(state.range(0));
    const CameraList cameras(d.scene.cameras.begin(), d.scene.cameras.begin() + static_cast<long>(photos));
    const KeypointsList reduced(d.reduced.begin(), d.reduced.begin() + static_cast<long>(photos));
    CameraPairs all, selected;
    PhotoMatcher::selectAllPairs(cameras, all);
    const QuietStdout quiet;
    double cpu = 0, matching = 0;
    for (auto _ : state) {
        const BenchClocks clocks;
        KeypointMatches coarse;
        d.matcher.matchPairs(reduced, all, coarse, 20, nullptr);
        matching += clocks.cpuSeconds();
        d.matcher.filterMatches(cameras, reduced, coarse, nullptr);
        PhotoMatcher::selectPairsByOverlap(coarse, selected, 20);
        cpu += clocks.cpuSeconds();
    }
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
    state.counters["match_cpu_s"] = matching / static_cast<double>(state.iterations());
    state.counters["preselected"] = static_cast<double>(selected.size());
    state.counters["keypoints"] = static_cast<double>(reduced[0]->size());
}

}  // namespace

BENCHMARK(BM_Preselection)
    ->ArgNames({"photos", "threads"})
    ->Args({12, 1})
    ->Args({12, 0})
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_DirectedPairs)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Stages)
    ->ArgNames({"photos", "threads"})
    ->Args({4, 0})
    ->Args({8, 0})
    ->Args({12, 0})
    ->Args({12, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
