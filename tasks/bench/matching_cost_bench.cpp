// Match + align beside COLMAP on the shared photo sets where the cost per feature differs most:
// the 12 monstree photos (many features a photo) and the 21 chair frames (640 x 480, few).
// - BM_BesideColmap/set: our match photos and align cameras tasks at their defaults, then COLMAP's
//   feature_extractor (SIFT on the CPU), exhaustive_matcher and mapper at theirs
//   (bench/colmap_sparse_road.sh), interleaved ours / COLMAP / ours / COLMAP, each on the same
//   processors (the process's affinity, at most kThreads) with the same thread count. Counters:
//   each side's processor seconds (the smaller of its two runs), their ratio, the aligned photos of
//   each side and our tie points (valid tracks after alignment) and RMS reprojection error.
// - BM_MatchingStages/set: where our time goes: detection, matching, verification, tracks and
//   alignment, each stage's processor seconds, matching's per directed pair, and the raw matches and
//   those the verification keeps.
// Set 0: monstree, set 1: chair-sequence. COLMAP's side is skipped when colmap is not installed.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_parts.h"
#include "foundation/threads.h"
#include "processing/align/camera_block_loading.h"
#include "processing/align/camera_block_tracks.h"
#include "processing/features/keypoints.h"
#include "processing/features/photo_keypoints.h"
#include "processing/sfm/camera_block.h"
#include "tasks/bench/task_bench_support.h"
#include "tasks/photo_matcher/photo_matcher.h"
#include "tasks/task_add_photos.h"
#include "tasks/task_align_cameras.h"
#include "tasks/task_match_photos.h"

namespace {

using task_bench::QuietStdout;

// The thread count of both sides: the sets were measured at up to four.
constexpr int kThreads = 4;

struct PhotoSet {
    const char* folder;   // under the shared data folder
    const char* pattern;  // the photos' file name pattern
    std::size_t count;    // photos expected
};
const PhotoSet kSets[] = {{"monstree", "*.JPG", 12}, {"chair-sequence", "*.jpg", 21}};

const PhotoSet& setOf(const benchmark::State& state) {
    return kSets[static_cast<std::size_t>(state.range(0))];
}

std::string folderOf(const PhotoSet& set) {
    return std::string(LUMAK_SHARED_DATA) + "/" + set.folder;
}

// The set's photos in name order (the pattern's extension only).
std::vector<std::string> photosOf(const PhotoSet& set) {
    const std::string extension = std::string(set.pattern).substr(1);
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folderOf(set), error))
        if (entry.path().extension() == extension)
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

double processSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

// The processors both sides run on and the thread count.
struct Processors {
    std::vector<int> list;
    int threads = 1;
    std::string text;  // for taskset -c
};

Processors processors() {
    Processors p;
    const std::vector<int> usable = usableProcessors();
    p.threads = std::min(kThreads, static_cast<int>(usable.size()));
    p.list.assign(usable.begin(), usable.begin() + p.threads);
    for (const int c : p.list)
        p.text += (p.text.empty() ? "" : ",") + std::to_string(c);
    return p;
}

// Pins the calling thread (and so the OpenMP team it starts) to the processors given.
void pinTo(const Processors& p) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (const int c : p.list)
        CPU_SET(c, &mask);
    ::sched_setaffinity(0, sizeof mask, &mask);
    omp_set_num_threads(p.threads);
}

struct OurRun {
    bool ok = false;
    double cpu = 0, wall = 0;
    std::size_t aligned = 0;
    std::uint64_t tiePoints = 0;
    double rms = 0;
};

OurRun runOurs(const std::vector<std::string>& files, int tiepointLimit = TaskMatchPhotos().tiepoint_limit) {
    OurRun run;
    const QuietStdout quiet;
    const auto chunk = Chunk::create();
    TaskAddPhotos add;
    add.filenames = files;
    if (!add.applyToFrame(chunk->addFrame(), nullptr))
        return run;
    const auto start = std::chrono::steady_clock::now();
    const double cpu = processSeconds();
    TaskMatchPhotos match;
    match.tiepoint_limit = tiepointLimit;
    TaskAlignCameras align;
    run.ok = match.applyToChunk(chunk, nullptr) && align.applyToChunk(chunk, nullptr);
    run.cpu = processSeconds() - cpu;
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!run.ok)
        return run;
    run.aligned = chunk->alignedCameraKeys().size();
    if (const auto points = chunk->frame()->pointCloud()->pointsRef())
        run.tiePoints = points->validCount();
    CameraBlock block;
    loadCameras(block, chunk, chunk->cameraKeys());
    loadPoints(block, chunk);
    run.rms = block.rmsError();
    return run;
}

struct ColmapRun {
    int status = -1;  // 0 ran, 77 no colmap, else failed
    double cpu = 0, wall = 0;
    double registered = 0;
    std::string output;
};

ColmapRun runColmap(const PhotoSet& set, const Processors& p) {
    ColmapRun run;
    const std::string command = "PHOTO_PATTERN='" + std::string(set.pattern) + "' taskset -c " + p.text +
                                " bash '" + LUMAK_COLMAP_SPARSE_ROAD + "' '" + folderOf(set) + "' 0 " +
                                std::to_string(p.threads) + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        run.output += buffer;
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name;
        double wall = 0, cpu = 0;
        if (!(words >> name))
            continue;
        if (name == "registered")
            words >> run.registered;
        else if (words >> wall >> cpu) {
            run.wall += wall;
            run.cpu += cpu;
        }
    }
    return run;
}

// Argument: set.
void BM_BesideColmap(benchmark::State& state) {
    const PhotoSet& set = setOf(state);
    const std::vector<std::string> files = photosOf(set);
    if (files.size() != set.count) {
        state.SkipWithError((std::string("the photos were not found in ") + folderOf(set)).c_str());
        return;
    }
    const Processors p = processors();
    pinTo(p);
    state.counters["threads"] = p.threads;
    for (auto _ : state) {
        OurRun ours;
        ColmapRun colmap;
        for (int round = 0; round < 2; ++round) {
            const OurRun o = runOurs(files);
            if (!o.ok) {
                state.SkipWithError("match or align failed");
                return;
            }
            if (round == 0 || o.cpu < ours.cpu)
                ours = o;
            const ColmapRun c = runColmap(set, p);
            if (c.status == 77) {
                state.SkipWithError("colmap is not installed: run scripts/install-deps.sh --bench");
                return;
            }
            if (c.status != 0) {
                state.SkipWithError(("the COLMAP script failed: " + c.output).c_str());
                return;
            }
            if (round == 0 || c.cpu < colmap.cpu)
                colmap = c;
        }
        state.SetIterationTime(ours.wall);
        state.counters["ours_cpu_s"] = ours.cpu;
        state.counters["ours_wall_s"] = ours.wall;
        state.counters["colmap_cpu_s"] = colmap.cpu;
        state.counters["colmap_wall_s"] = colmap.wall;
        state.counters["cpu_ratio"] = ours.cpu / colmap.cpu;
        state.counters["ours_aligned"] = static_cast<double>(ours.aligned);
        state.counters["colmap_aligned"] = colmap.registered;
        state.counters["photos"] = static_cast<double>(files.size());
        state.counters["tie_points"] = static_cast<double>(ours.tiePoints);
        state.counters["rms_px"] = ours.rms;
    }
}

// Argument: set. The match task's stages one by one on the set at its defaults (no preselection,
// every pair), then the align task on the matched chunk.
void BM_MatchingStages(benchmark::State& state) {
    const PhotoSet& set = setOf(state);
    const std::vector<std::string> files = photosOf(set);
    if (files.size() != set.count) {
        state.SkipWithError((std::string("the photos were not found in ") + folderOf(set)).c_str());
        return;
    }
    const Processors p = processors();
    pinTo(p);
    state.counters["threads"] = p.threads;
    const QuietStdout quiet;
    const TaskMatchPhotos defaults;
    PhotoMatcher matcher;
    matcher.detector_threshold = defaults.blob_threshold;
    matcher.keypoint_limit = defaults.keypoint_limit;
    matcher.ntrees = defaults.ntrees;
    matcher.neighbour_checks = defaults.neighbour_checks;
    matcher.filter_matches = defaults.filter_matches;
    for (auto _ : state) {
        const auto chunk = Chunk::create();
        TaskAddPhotos add;
        add.filenames = files;
        if (!add.applyToFrame(chunk->addFrame(), nullptr)) {
            state.SkipWithError("add photos failed");
            return;
        }
        const CameraList cameras = chunk->frame()->camerasByKeys(chunk->frame()->enabledCameraKeys());
        double seconds[5] = {};
        double mark = processSeconds();
        const auto lap = [&](int stage) {
            const double now = processSeconds();
            seconds[stage] = now - mark;
            mark = now;
        };
        KeypointsList full(cameras.size()), reduced(cameras.size());
        const DetectionSettings settings = matcher.detectionSettings();
        double keypoints = 0;
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            full[i] = std::make_shared<Keypoints>();
            reduced[i] = std::make_shared<Keypoints>();
            detectPhotoKeypoints(settings, cameras[i], *full[i], *reduced[i]);
            keypoints += static_cast<double>(full[i]->size());
        }
        lap(0);
        CameraPairs pairs;
        PhotoMatcher::selectAllPairs(cameras, pairs);
        KeypointMatches matches;
        matcher.matchPairs(full, pairs, matches, 0, nullptr);
        lap(1);
        const double raw = static_cast<double>(matches.matches.size());
        matcher.filterMatches(cameras, full, matches, nullptr);
        lap(2);
        const auto cloud = std::make_shared<PointCloud>();
        matcher.buildPointCloud(cameras, chunk->frame(), full, {&matches}, cloud);
        lap(3);
        double verified = 0;
        for (const KeypointMatch& m : matches.matches)
            verified += m.first >= 0 ? 1 : 0;
        // The align task from the task's own matching, so that it aligns what the task hands it.
        TaskMatchPhotos match;
        match.applyToChunk(chunk, nullptr);
        mark = processSeconds();
        TaskAlignCameras align;
        align.applyToChunk(chunk, nullptr);
        lap(4);
        const char* names[5] = {"detect", "match", "verify", "tracks", "align"};
        for (int s = 0; s < 5; ++s)
            state.counters[std::string(names[s]) + "_cpu_s"] = seconds[s];
        const double directed = 2.0 * static_cast<double>(pairs.size());
        state.counters["match_cpu_s_per_directed_pair"] = seconds[1] / directed;
        state.counters["keypoints_per_photo"] = keypoints / static_cast<double>(cameras.size());
        state.counters["raw_matches"] = raw;
        state.counters["verified_matches"] = verified;
        state.counters["aligned"] = static_cast<double>(chunk->alignedCameraKeys().size());
        if (const auto points = chunk->frame()->pointCloud()->pointsRef())
            state.counters["tie_points"] = static_cast<double>(points->validCount());
        CameraBlock block;
        loadCameras(block, chunk, chunk->cameraKeys());
        loadPoints(block, chunk);
        state.counters["rms_px"] = block.rmsError();
    }
}

// Argument: tiepoint_limit. Our match and align tasks on the photos listed, comma-separated, in
// LUMAK_BENCH_PHOTOS (any set, e.g. a subset or an altered copy of the shared ones).
void BM_PhotoList(benchmark::State& state) {
    std::vector<std::string> files;
    const char* listed = std::getenv("LUMAK_BENCH_PHOTOS");
    std::istringstream names(listed ? listed : "");
    for (std::string name; std::getline(names, name, ',');)
        if (!name.empty())
            files.push_back(name);
    if (files.size() < 2) {
        state.SkipWithError("LUMAK_BENCH_PHOTOS lists fewer than two photos");
        return;
    }
    const Processors p = processors();
    pinTo(p);
    for (auto _ : state) {
        const OurRun run = runOurs(files, static_cast<int>(state.range(0)));
        state.counters["ok"] = run.ok ? 1 : 0;
        state.counters["cpu_s"] = run.cpu;
        state.counters["photos"] = static_cast<double>(files.size());
        state.counters["aligned"] = static_cast<double>(run.aligned);
        state.counters["tie_points"] = static_cast<double>(run.tiePoints);
        state.counters["rms_px"] = run.rms;
    }
}

}  // namespace

BENCHMARK(BM_PhotoList)
    ->ArgName("tiepoint_limit")
    ->Arg(1000)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_MatchingStages)->ArgName("set")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_BesideColmap)
    ->ArgName("set")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();
