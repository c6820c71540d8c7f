// The road from photos to a textured model on the monstree photos with every task at its defaults,
// stage by stage, beside COLMAP's sparse road (feature_extractor, exhaustive_matcher, mapper) on the
// same photos and processors, run by bench/colmap_sparse_road.sh. All rows take their thread count
// from the processors the process may use, so `taskset -c 7-10` gives both sides the same four.
//
// - BM_WholeRoad: add photos, match, align, dense cloud, model, UV, texture; each stage's wall and
//   processor seconds (the whole process, so every thread of the stage) are counters.
// - BM_MatchAlign/N and BM_ColmapSparseRoad/N: match + align against extract + match + map on the
//   first N photos in name order (nested subsets), wall and processor seconds of each step; the
//   growth exponent of each side is the slope of log time over log N between the rows.
// - BM_SyntheticMatchAlign/N and BM_ColmapSyntheticRoad/N: the same on a rendered strip of N = 50, 100
//   and 200 cameras (stripSettings), both sides holding the true calibration.
// - BM_OrbitMatchAlign/50 and BM_ColmapOrbitRoad/50: the same on 50 frames of a walk around the
//   rendered scene textured with the monstree photos (orbitSettings), a video-like set.
// - BM_GenericPreselection/orbit/photos: which pairs the match task's generic preselection keeps on
//   a strip and an orbit of 50 and 200 photos, against their known neighbours.
// - BM_FullSizePreselection/set and BM_PreselectionPass/set: the same pass at full size on
//   the 1280 x 720 orbit (0) and the monstree photos (1) against the full matching it saves, and
//   the pass alone (detection shared between the rows).
// - BM_AlignCameras/0 and /1: the align task alone and beside one pinned CPU burner per usable
//   processor (child processes, so the process's processor time is the task's own).
// COLMAP has no dense road without CUDA, so the dense, mesh and texture stages have no peer here.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_parts.h"
#include "foundation/elapsed.h"
#include "foundation/threads.h"
#include "processing/dense/testing/rendered_scene.h"
#include "processing/features/keypoints.h"
#include "processing/features/photo_keypoints.h"
#include "tasks/bench/task_bench_support.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/task_add_photos.h"
#include "tasks/task_align_cameras.h"
#include "tasks/task_build_dense_cloud.h"
#include "tasks/task_build_model.h"
#include "tasks/task_build_texture.h"
#include "tasks/task_build_uv.h"
#include "tasks/task_match_photos.h"

namespace {

using task_bench::QuietStdout;

double processSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

// Every OpenMP loop and the depth builder on all usable processors.
int useAllProcessors() {
    const int threads = usableProcessorCount();
    omp_set_num_threads(threads);
    openclOptions() = OpenCLOptions();
    return threads;
}

// Stages run in order on one chunk, each timed on the wall and the process's processor clock.
struct Road {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::vector<std::pair<std::string, std::pair<double, double>>> seconds;  // name, (wall, cpu)

    template <class Step>
    bool timed(const std::string& name, Step step) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu = processSeconds();
        const bool ok = step();
        seconds.emplace_back(name, std::make_pair(secondsSince(start), processSeconds() - cpu));
        return ok;
    }

    template <class Task>
    bool run(const std::string& name, Task& task) {
        return timed(name, [&] { return task.applyToChunk(chunk, nullptr); });
    }

    bool addPhotos(const std::vector<std::string>& files) {
        chunk->addFrame();
        TaskAddPhotos add;
        add.filenames = files;
        return timed("add", [&] { return add.applyToFrame(chunk->frame(), nullptr); });
    }

    bool matchAndAlign() {
        TaskMatchPhotos match;
        TaskAlignCameras align;
        return run("match", match) && run("align", align);
    }

    void report(benchmark::State& state) const {
        double wall = 0, cpu = 0;
        for (const auto& [name, times] : seconds) {
            state.counters[name + "_s"] = times.first;
            state.counters[name + "_cpu_s"] = times.second;
            wall += times.first;
            cpu += times.second;
        }
        state.counters["total_s"] = wall;
        state.counters["total_cpu_s"] = cpu;
        state.counters["aligned"] = double(chunk->alignedCameraKeys().size());
    }

    double wall() const {
        double total = 0;
        for (const auto& stage : seconds)
            total += stage.second.first;
        return total;
    }
};

std::vector<std::string> firstPhotos(std::int64_t count) {
    std::vector<std::string> files = monstreePhotoPaths();
    if (count > 0 && std::size_t(count) < files.size())
        files.resize(std::size_t(count));
    return files;
}

void BM_WholeRoad(benchmark::State& state) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty()) {
        state.SkipWithError("the monstree photos were not found");
        return;
    }
    state.counters["threads"] = useAllProcessors();
    for (auto _ : state) {
        Road road;
        const QuietStdout quiet;
        TaskBuildDenseCloud dense;
        TaskBuildModel model;
        TaskBuildUV uv;
        TaskBuildTexture texture;
        if (!road.addPhotos(files) || !road.matchAndAlign() || !road.run("dense", dense) ||
            !road.run("model", model) || !road.run("uv", uv) || !road.run("texture", texture)) {
            state.SkipWithError("a stage failed");
            return;
        }
        state.SetIterationTime(road.wall());
        road.report(state);
        state.counters["faces"] = double(road.chunk->frame()->model()->mesh().faces.size());
    }
}

// Match + align on the photos, prepare(chunk) run once they are added; counters as Road::report.
template <class Prepare>
void matchAndAlignRuns(benchmark::State& state, const std::vector<std::string>& files, Prepare prepare) {
    state.counters["threads"] = useAllProcessors();
    for (auto _ : state) {
        Road road;
        const QuietStdout quiet;
        if (!road.addPhotos(files)) {
            state.SkipWithError("the photos could not be added");
            return;
        }
        prepare(*road.chunk);
        if (!road.matchAndAlign()) {
            state.SkipWithError("match or align failed");
            return;
        }
        // Adding the photos reads their metadata only; COLMAP's side has no such step.
        road.seconds.erase(road.seconds.begin());
        state.SetIterationTime(road.wall());
        road.report(state);
        state.counters["tracks"] = double(road.chunk->frame()->pointCloud()->trackCount());
    }
}

// Argument: photos (the first N in name order).
void BM_MatchAlign(benchmark::State& state) {
    const std::vector<std::string> files = firstPhotos(state.range(0));
    if (files.empty()) {
        state.SkipWithError("the monstree photos were not found");
        return;
    }
    matchAndAlignRuns(state, files, [](Chunk&) {});
}

// The COLMAP script on the first count photos (0: all) of folder; its lines "<step> <wall s> <cpu s>"
// and "registered <n>" become counters. environment is put before the command ("NAME=value ...").
// The script exits 77 without colmap.
void runColmapRoad(benchmark::State& state, const std::string& folder, std::size_t count,
                   const std::string& environment) {
    const int threads = usableProcessorCount();
    state.counters["threads"] = threads;
    const std::string command = environment + " bash '" + LUMAK_COLMAP_SPARSE_ROAD + "' '" + folder + "' " +
                                std::to_string(count) + " " + std::to_string(threads);
    for (auto _ : state) {
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) {
            state.SkipWithError("the COLMAP script could not be started");
            return;
        }
        std::string output;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        const int status = ::pclose(pipe);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
            state.SkipWithError("colmap is not installed: run scripts/install-deps.sh --bench");
            return;
        }
        if (status != 0) {
            state.SkipWithError(("the COLMAP script failed: " + output).c_str());
            return;
        }
        std::istringstream lines(output);
        std::string name;
        double wall = 0, cpu = 0, totalWall = 0, totalCpu = 0;
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            if (!(words >> name))
                continue;
            if (name == "registered") {
                double registered = 0;
                words >> registered;
                state.counters["aligned"] = registered;
            } else if (words >> wall >> cpu) {
                state.counters[name + "_s"] = wall;
                state.counters[name + "_cpu_s"] = cpu;
                totalWall += wall;
                totalCpu += cpu;
            }
        }
        state.counters["total_s"] = totalWall;
        state.counters["total_cpu_s"] = totalCpu;
        state.SetIterationTime(totalWall);
    }
}

// Argument: photos.
void BM_ColmapSparseRoad(benchmark::State& state) {
    const std::vector<std::string> files = firstPhotos(state.range(0));
    if (files.empty()) {
        state.SkipWithError("the monstree photos were not found");
        return;
    }
    runColmapRoad(state, monstreeFolder(), files.size(), "");
}

// Photos rendered from the test scene once per set into a temporary folder, and their true
// calibration, which both sides hold fixed (the photos have no Exif).
struct RenderedSet {
    explicit RenderedSet(const dense_testing::SceneSettings& settings) {
        char pattern[] = "/tmp/lumak-rendered-XXXXXX";
        if (!::mkdtemp(pattern))
            return;
        folder = pattern;
        try {
            scene =
                std::make_unique<dense_testing::RenderedScene>(dense_testing::renderScene(settings, folder));
            files = scene->photoPaths;
            calibration = scene->cameras.front()->base()->calibration();
        } catch (const std::exception&) {
            files.clear();
        }
    }
    ~RenderedSet() {
        if (!folder.empty())
            std::filesystem::remove_all(folder);
    }
    RenderedSet(const RenderedSet&) = delete;
    RenderedSet& operator=(const RenderedSet&) = delete;

    // Whether the keypoint at (x, y) of photo a and the one at (u, v) of photo b show the same
    // point of the scene: a's point at its true depth lands within 3 pixels of (u, v) in b.
    bool trueMatch(std::size_t a, float x, float y, std::size_t b, float u, float v) {
        const auto& A = scene->cameras[a]->base();
        const auto& B = scene->cameras[b]->base();
        auto& depth = depths[a];
        if (depth.empty())
            depth = scene->trueDepth(A->calibration(), A->transform());
        const auto column = static_cast<std::size_t>(x), row = static_cast<std::size_t>(y);
        if (column >= calibration.width || row >= calibration.height)
            return false;
        const double z = depth[row * calibration.width + column];
        if (!(z > 0))
            return false;
        const matrix4d& Ta = A->transform();
        const matrix4d& Tb = B->transform();
        const vector3d r = A->calibration().unproject(x, y);
        vector3d rel;
        for (int k = 0; k < 3; ++k)
            rel[k] = Ta(k, 3) + z * (Ta(k, 0) * r.x + Ta(k, 1) * r.y + Ta(k, 2) * r.z) - Tb(k, 3);
        const vector3d q(Tb(0, 0) * rel.x + Tb(1, 0) * rel.y + Tb(2, 0) * rel.z,
                         Tb(0, 1) * rel.x + Tb(1, 1) * rel.y + Tb(2, 1) * rel.z,
                         Tb(0, 2) * rel.x + Tb(1, 2) * rel.y + Tb(2, 2) * rel.z);
        if (q.z <= 0)
            return false;
        const ImagePoint p = B->calibration().project(q);
        return std::hypot(p.u - u, p.v - v) < 3.0;
    }

    std::string folder;
    std::vector<std::string> files;
    Calibration calibration;
    std::unique_ptr<dense_testing::RenderedScene> scene;
    std::map<std::size_t, std::vector<float>> depths;
};

// A row of N frame cameras 1.2 units apart, 4 units over a textured plane, each looking 2 units
// ahead (a survey strip): 320 x 240 PNG photos. Each photo overlaps its three neighbours on either
// side; every pair is matched all the same, so the cost grows as N^2 on both sides. Photos of one
// orientation over a plane leave the focal length free, hence the fixed calibration.
dense_testing::SceneSettings stripSettings(int cameras) {
    dense_testing::SceneSettings settings;
    settings.width = 320;
    settings.height = 240;
    settings.frameCameras = cameras;
    settings.lookAhead = true;
    settings.planeHalfSize = 0.6 * cameras + 8.0;
    settings.tiePointCandidates = 0;
    return settings;
}

// N frames of a walk around the scene's box at 3 units, 2.5 up, the plane and the box textured
// with the monstree photos (a hand-held video around an object): width x 9/16 width photos whose
// neighbours in index order see the most of each other, frames half a turn apart nothing of the
// same side of the box.
dense_testing::SceneSettings orbitSettings(int frames, int width) {
    dense_testing::SceneSettings settings;
    settings.width = width;
    settings.height = width * 9 / 16;
    settings.frameCameras = frames;
    settings.orbit = true;
    settings.orbitRadius = 3.0;
    settings.orbitHeight = 2.5;
    settings.planeHalfSize = 4.5;
    settings.tiePointCandidates = 0;
    settings.texturePhotos = monstreePhotoPaths();
    return settings;
}

enum class SetKind { Strip, Orbit };

// Orbit frames of the match + align rows: 1280 x 720.
constexpr int kOrbitWidth = 1280;

RenderedSet& renderedSet(SetKind kind, int cameras, int width = kOrbitWidth) {
    static std::map<std::tuple<SetKind, int, int>, std::unique_ptr<RenderedSet>> sets;
    auto& set = sets[{kind, cameras, width}];
    if (!set)
        set = std::make_unique<RenderedSet>(kind == SetKind::Strip ? stripSettings(cameras)
                                                                   : orbitSettings(cameras, width));
    return *set;
}

const RenderedSet& syntheticStrip(int cameras) {
    return renderedSet(SetKind::Strip, cameras);
}

// Match + align with the set's true calibration held fixed.
void renderedMatchAlign(benchmark::State& state, const RenderedSet& set) {
    if (set.files.empty()) {
        state.SkipWithError("the photos could not be rendered");
        return;
    }
    matchAndAlignRuns(state, set.files, [&](Chunk& chunk) {
        for (const auto& sensor : chunk.sensors()) {
            sensor->setUserCalibration(set.calibration);
            sensor->fixed = true;
        }
    });
}

// COLMAP's road on the set, its SIMPLE_RADIAL camera holding the same focal length and centre.
void renderedColmapRoad(benchmark::State& state, const RenderedSet& set) {
    if (set.files.empty()) {
        state.SkipWithError("the photos could not be rendered");
        return;
    }
    const Calibration& c = set.calibration;
    std::ostringstream environment;
    environment.precision(17);
    environment << "PHOTO_PATTERN='*.png' FIXED_CAMERA=1 CAMERA_MODEL=SIMPLE_RADIAL CAMERA_PARAMS='" << c.fx
                << "," << c.cx << "," << c.cy << ",0'";
    runColmapRoad(state, set.folder, 0, environment.str());
}

// Argument: cameras.
void BM_SyntheticMatchAlign(benchmark::State& state) {
    renderedMatchAlign(state, syntheticStrip(static_cast<int>(state.range(0))));
}

void BM_ColmapSyntheticRoad(benchmark::State& state) {
    renderedColmapRoad(state, syntheticStrip(static_cast<int>(state.range(0))));
}

// Argument: frames of the orbit.
void BM_OrbitMatchAlign(benchmark::State& state) {
    renderedMatchAlign(state, renderedSet(SetKind::Orbit, static_cast<int>(state.range(0))));
}

void BM_ColmapOrbitRoad(benchmark::State& state) {
    renderedColmapRoad(state, renderedSet(SetKind::Orbit, static_cast<int>(state.range(0))));
}

// The generic preselection of the match task (its "select_pairs" 1) on a strip (kind 0) or an
// orbit (kind 1) of N photos at 320 x 240 (orbit: 320 x 180), whose neighbour structure is known:
// the pass as the task runs it (reduced sets over every pair, at least 20 matches, verification,
// at least 20 left). Counters: pairs, kept, and of the kept ones how many join photos at most 3, 6
// and N / 8 apart in index order (the orbit's order is circular) and the farthest apart; processor
// seconds of the pass; the share of the kept pairs' verified matches that the scene's true depths
// and poses confirm, of all kept pairs and of those more than 6 apart; processor seconds of the full
// matching over every pair and over the kept ones, and the pass's as a share of the difference.
void BM_GenericPreselection(benchmark::State& state) {
    const auto kind = state.range(0) == 0 ? SetKind::Strip : SetKind::Orbit;
    const int n = static_cast<int>(state.range(1));
    RenderedSet& set = renderedSet(kind, n, 320);
    if (set.files.empty()) {
        state.SkipWithError("the photos could not be rendered");
        return;
    }
    state.counters["threads"] = useAllProcessors();
    for (auto _ : state) {
        Road road;
        const QuietStdout quiet;
        if (!road.addPhotos(set.files)) {
            state.SkipWithError("the photos could not be added");
            return;
        }
        const auto frame = road.chunk->frame();
        const CameraList cameras = frame->camerasByKeys(frame->enabledCameraKeys());
        PhotoMatcher matcher = matchTaskMatcher();
        const DetectionSettings settings = matcher.detectionSettings();
        KeypointsList full(cameras.size()), reduced(cameras.size());
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            full[i] = std::make_shared<Keypoints>();
            reduced[i] = std::make_shared<Keypoints>();
            detectPhotoKeypoints(settings, cameras[i], *full[i], *reduced[i]);
        }
        CameraPairs all, kept;
        PhotoMatcher::selectAllPairs(cameras, all);
        const double cpu = processSeconds();
        KeypointMatches coarse;
        matcher.matchPairs(reduced, all, coarse, 20, nullptr);
        matcher.filterMatches(cameras, reduced, coarse, nullptr);
        PhotoMatcher::selectPairsByOverlap(coarse, kept, 20);
        const double passCpu = processSeconds() - cpu;
        state.counters["pass_cpu_s"] = passCpu;
        // The photos' places in the rendered set, from their names camera_<i>.png.
        std::vector<std::size_t> place(cameras.size());
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            const std::string name = std::filesystem::path(cameras[i]->photo()->path()).stem().string();
            place[i] = std::stoul(name.substr(name.find('_') + 1));
        }
        int within[3] = {0, 0, 0}, farthest = 0;  // at most 3, 6 and n / 8 apart
        double matches = 0, trueMatches = 0;      // verified ones of the kept pairs
        double farMatches = 0, farTrue = 0;       // of those more than 6 apart
        for (const PairMatches& record : coarse.pairs) {
            const auto a = static_cast<std::size_t>(record.first),
                       b = static_cast<std::size_t>(record.second);
            if (!std::binary_search(kept.begin(), kept.end(), CameraPair(int(a), int(b))))
                continue;
            const int gap = std::abs(int(place[a]) - int(place[b]));
            const int apart = kind == SetKind::Orbit ? std::min(gap, n - gap) : gap;
            within[0] += apart <= 3 ? 1 : 0;
            within[1] += apart <= 6 ? 1 : 0;
            within[2] += apart <= n / 8 ? 1 : 0;
            farthest = std::max(farthest, apart);
            for (std::uint64_t m = record.offset; m < record.offset + record.count; ++m) {
                const KeypointMatch& match = coarse.matches[m];
                if (match.first < 0 || match.second < 0)
                    continue;
                const KeypointRecord& p = reduced[a]->points[std::size_t(match.first)];
                const KeypointRecord& q = reduced[b]->points[std::size_t(match.second)];
                const double confirmed = set.trueMatch(place[a], p.x, p.y, place[b], q.x, q.y) ? 1 : 0;
                matches += 1;
                trueMatches += confirmed;
                farMatches += apart > 6 ? 1 : 0;
                farTrue += apart > 6 ? confirmed : 0;
            }
        }
        state.counters["true_share"] = matches > 0 ? trueMatches / matches : 0.0;
        state.counters["far_true_share"] = farMatches > 0 ? farTrue / farMatches : 0.0;
        state.counters["pairs"] = double(all.size());
        state.counters["kept"] = double(kept.size());
        state.counters["kept_within_3"] = double(within[0]);
        state.counters["kept_within_6"] = double(within[1]);
        state.counters["kept_within_eighth"] = double(within[2]);
        state.counters["farthest_kept"] = double(farthest);
        state.counters["reduced_keypoints"] = double(reduced.front()->size());
        // The matching the pass saves: the full sets matched and verified over every pair against
        // over the kept ones.
        const auto fullMatching = [&](const CameraPairs& pairs) {
            const double start = processSeconds();
            KeypointMatches matches;
            matcher.matchPairs(full, pairs, matches, 0, nullptr);
            matcher.filterMatches(cameras, full, matches, nullptr);
            return processSeconds() - start;
        };
        const double allCpu = fullMatching(all), keptCpu = fullMatching(kept);
        state.counters["all_match_cpu_s"] = allCpu;
        state.counters["kept_match_cpu_s"] = keptCpu;
        state.counters["pass_of_saved"] = allCpu > keptCpu ? passCpu / (allCpu - keptCpu) : 0.0;
    }
}

// A set's photos added to a chunk and both keypoint sets of every photo detected once as the match
// task detects them, for the full-size preselection rows. Set 0: the 50-frame orbit at 1280 x 720 of
// BM_OrbitMatchAlign, its true calibration held; set 1: the monstree photos on their Exif sensors.
struct DetectedSet {
    Road road;
    CameraList cameras;
    KeypointsList full, reduced;
    std::vector<int> place;  // orbit: each photo's frame index, from its name camera_<i>.png
    double detectionCpu = 0;
    bool ok = false;
};

DetectedSet& detectedSet(int which) {
    static std::map<int, std::unique_ptr<DetectedSet>> sets;
    auto& entry = sets[which];
    if (entry)
        return *entry;
    entry = std::make_unique<DetectedSet>();
    DetectedSet& d = *entry;
    useAllProcessors();
    const RenderedSet* rendered = which == 0 ? &renderedSet(SetKind::Orbit, 50) : nullptr;
    const std::vector<std::string> files = rendered ? rendered->files : monstreePhotoPaths();
    const QuietStdout quiet;
    if (files.empty() || !d.road.addPhotos(files))
        return d;
    if (rendered)
        for (const auto& sensor : d.road.chunk->sensors()) {
            sensor->setUserCalibration(rendered->calibration);
            sensor->fixed = true;
        }
    const auto frame = d.road.chunk->frame();
    d.cameras = frame->camerasByKeys(frame->enabledCameraKeys());
    const PhotoMatcher matcher = matchTaskMatcher();
    const DetectionSettings settings = matcher.detectionSettings();
    const double cpu = processSeconds();
    for (const auto& camera : d.cameras) {
        d.full.push_back(std::make_shared<Keypoints>());
        d.reduced.push_back(std::make_shared<Keypoints>());
        if (!detectPhotoKeypoints(settings, camera, *d.full.back(), *d.reduced.back()))
            return d;
        if (rendered) {
            const std::string name = std::filesystem::path(camera->photo()->path()).stem().string();
            d.place.push_back(std::stoi(name.substr(name.find('_') + 1)));
        }
    }
    d.detectionCpu = processSeconds() - cpu;
    d.ok = true;
    return d;
}

// The set of the row's argument (0 the orbit, 1 the photos) with every processor in use; null, with
// the row skipped, when it could not be rendered, read or detected.
const DetectedSet* detectedSetFor(benchmark::State& state) {
    const DetectedSet& set = detectedSet(static_cast<int>(state.range(0)));
    if (!set.ok) {
        state.SkipWithError("the photos could not be rendered, read or detected");
        return nullptr;
    }
    state.counters["threads"] = useAllProcessors();
    return &set;
}

// The generic preselection pass as the match task runs it on the detected reduced sets: every pair
// matched (at least 20 matches), verified, at least 20 left. Processor seconds of each step.
struct PreselectionPass {
    CameraPairs all, kept;
    KeypointMatches coarse;
    double matchCpu = 0, verifyCpu = 0, selectCpu = 0;
    double cpu() const { return matchCpu + verifyCpu + selectCpu; }

    explicit PreselectionPass(const DetectedSet& set) {
        const PhotoMatcher matcher = matchTaskMatcher();
        PhotoMatcher::selectAllPairs(set.cameras, all);
        const QuietStdout quiet;
        double start = processSeconds();
        matcher.matchPairs(set.reduced, all, coarse, 20, nullptr);
        matchCpu = processSeconds() - start;
        start = processSeconds();
        matcher.filterMatches(set.cameras, set.reduced, coarse, nullptr);
        verifyCpu = processSeconds() - start;
        start = processSeconds();
        PhotoMatcher::selectPairsByOverlap(coarse, kept, 20);
        selectCpu = processSeconds() - start;
    }

    // A digest of the verified matches and the kept pairs (48 bits, exact in a counter), to see that
    // two builds keep the same.
    double digest() const {
        std::uint64_t h = 14695981039346656037ull;
        const auto mix = [&](std::int64_t v) { h = (h ^ std::uint64_t(v)) * 1099511628211ull; };
        for (const PairMatches& record : coarse.pairs) {
            mix(record.first);
            mix(record.second);
            for (std::uint64_t m = record.offset; m < record.offset + record.count; ++m) {
                mix(coarse.matches[m].first);
                mix(coarse.matches[m].second);
            }
        }
        for (const CameraPair& p : kept) {
            mix(p.first);
            mix(p.second);
        }
        return double(h >> 16);
    }

    void report(benchmark::State& state) const {
        state.counters["digest"] = digest();
        state.counters["pairs"] = double(all.size());
        state.counters["kept"] = double(kept.size());
        state.counters["pass_cpu_s"] = cpu();
        state.counters["pass_match_cpu_s"] = matchCpu;
        state.counters["pass_verify_cpu_s"] = verifyCpu;
        state.counters["pass_select_cpu_s"] = selectCpu;
    }
};

// The preselection pass alone on a full-size set (argument: 0 the orbit, 1 the photos); detection
// is shared with BM_FullSizePreselection and not counted. Time: the pass's wall time.
void BM_PreselectionPass(benchmark::State& state) {
    const DetectedSet* found = detectedSetFor(state);
    if (!found)
        return;
    const DetectedSet& set = *found;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const PreselectionPass pass(set);
        state.SetIterationTime(secondsSince(start));
        pass.report(state);
    }
}

// The generic preselection against the matching it saves at full size (argument: 0 the orbit, 1
// the photos): the pass, then the full sets matched and verified over every pair and over the kept
// ones. Counters: those of the pass; on the orbit the kept pairs of frames at most 3 and 6 apart
// (circular order; 150 and 300 such pairs) and the farthest apart; processor seconds of detection
// (shared by every pass and matching, not in the ratio), of the full matching over all and over the
// kept pairs (with their verification's share), the difference (saved) and the pass as a share of
// it. The digest of the pass's matches and kept pairs tells whether two builds keep the same.
void BM_FullSizePreselection(benchmark::State& state) {
    const DetectedSet* found = detectedSetFor(state);
    if (!found)
        return;
    const DetectedSet& set = *found;
    for (auto _ : state) {
        const PreselectionPass pass(set);
        pass.report(state);
        if (!set.place.empty()) {
            const int n = static_cast<int>(set.place.size());
            int within3 = 0, within6 = 0, farthest = 0;
            for (const CameraPair& p : pass.kept) {
                const int gap = std::abs(set.place[std::size_t(p.first)] - set.place[std::size_t(p.second)]);
                const int apart = std::min(gap, n - gap);
                within3 += apart <= 3 ? 1 : 0;
                within6 += apart <= 6 ? 1 : 0;
                farthest = std::max(farthest, apart);
            }
            state.counters["kept_within_3"] = double(within3);
            state.counters["kept_within_6"] = double(within6);
            state.counters["farthest_kept"] = double(farthest);
        }
        const PhotoMatcher matcher = matchTaskMatcher();
        // Processor seconds of the matching and of its verification.
        const auto fullMatching = [&](const CameraPairs& pairs) {
            const QuietStdout quiet;
            const double start = processSeconds();
            KeypointMatches matches;
            matcher.matchPairs(set.full, pairs, matches, 0, nullptr);
            const double matched = processSeconds();
            matcher.filterMatches(set.cameras, set.full, matches, nullptr);
            return std::make_pair(matched - start, processSeconds() - matched);
        };
        const auto [allMatch, allVerify] = fullMatching(pass.all);
        const auto [keptMatch, keptVerify] = fullMatching(pass.kept);
        const double allCpu = allMatch + allVerify, keptCpu = keptMatch + keptVerify;
        state.counters["all_verify_cpu_s"] = allVerify;
        state.counters["kept_verify_cpu_s"] = keptVerify;
        double keypoints = 0;
        for (const auto& full : set.full)
            keypoints += double(full->size());
        state.counters["keypoints"] = keypoints / double(set.full.size());
        state.counters["reduced_keypoints"] = double(set.reduced.front()->size());
        state.counters["detection_cpu_s"] = set.detectionCpu;
        state.counters["all_match_cpu_s"] = allCpu;
        state.counters["kept_match_cpu_s"] = keptCpu;
        state.counters["saved_cpu_s"] = allCpu - keptCpu;
        state.counters["pass_of_saved"] = allCpu > keptCpu ? pass.cpu() / (allCpu - keptCpu) : 0.0;
    }
}

// The monstree photos matched once by the match task at its defaults; each run aligns a copy.
struct MatchedMonstree {
    MatchedMonstree() {
        const QuietStdout quiet;
        useAllProcessors();
        TaskMatchPhotos match;
        ok = matched.complete() && match.applyToChunk(matched.chunk, nullptr);
    }
    std::unique_ptr<MonstreeChunk> copy() const {
        auto scene = std::make_unique<MonstreeChunk>();
        const auto source = matched.chunk->frame()->pointCloud();
        auto tracks = std::make_shared<PointCloud::Tracks>();
        tracks->records() = source->tracks()->records();
        scene->cloud->setTracks(tracks);
        for (const std::int32_t key : source->cameraKeys()) {
            auto projections = std::make_shared<PointCloud::Projections>();
            projections->records() = source->projections(key)->records();
            scene->cloud->setProjections(key, projections);
        }
        return scene;
    }
    MonstreeChunk matched;
    bool ok = false;
};

// One spinning child process per usable processor; they inherit the affinity mask.
class Burners {
public:
    explicit Burners(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                for (volatile std::uint64_t spin = 0;; spin = spin + 1) {
                }
            }
            if (pid > 0)
                pids_.push_back(pid);
        }
    }
    ~Burners() {
        for (const pid_t pid : pids_)
            ::kill(pid, SIGKILL);
        for (const pid_t pid : pids_)
            ::waitpid(pid, nullptr, 0);
    }
    Burners(const Burners&) = delete;
    Burners& operator=(const Burners&) = delete;

private:
    std::vector<pid_t> pids_;
};

// Argument: 0 alone, 1 beside the burners. Wall time; the counters add the process's processor
// seconds per run.
void BM_AlignCameras(benchmark::State& state) {
    static const MatchedMonstree monstree;
    if (!monstree.ok) {
        state.SkipWithError("the monstree photos could not be read or matched");
        return;
    }
    const int threads = useAllProcessors();
    state.counters["threads"] = threads;
    std::unique_ptr<Burners> burners;
    if (state.range(0) == 1)
        burners = std::make_unique<Burners>(threads);
    double cpu = 0, wall = 0;
    std::size_t aligned = 0;
    for (auto _ : state) {
        auto scene = monstree.copy();
        const QuietStdout quiet;
        TaskAlignCameras align;
        const auto start = std::chrono::steady_clock::now();
        const double before = processSeconds();
        const bool ok = align.applyToChunk(scene->chunk, nullptr);
        cpu += processSeconds() - before;
        const double seconds = secondsSince(start);
        wall += seconds;
        state.SetIterationTime(seconds);
        if (!ok) {
            state.SkipWithError("align cameras failed");
            return;
        }
        aligned = scene->chunk->alignedCameraKeys().size();
    }
    const double runs = double(state.iterations());
    state.counters["wall_s"] = wall / runs;
    state.counters["cpu_s"] = cpu / runs;
    state.counters["aligned"] = double(aligned);
}

// One run per size: the monstree subsets and the strips.
void photoCounts(benchmark::internal::Benchmark* b) {
    b->Arg(4)->Arg(8)->Arg(12)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
}
void stripSizes(benchmark::internal::Benchmark* b) {
    b->Arg(50)->Arg(100)->Arg(200)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
}

BENCHMARK(BM_WholeRoad)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(BM_MatchAlign)->Apply(photoCounts);
BENCHMARK(BM_ColmapSparseRoad)->Apply(photoCounts);
BENCHMARK(BM_SyntheticMatchAlign)->Apply(stripSizes);
BENCHMARK(BM_ColmapSyntheticRoad)->Apply(stripSizes);
BENCHMARK(BM_OrbitMatchAlign)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(BM_ColmapOrbitRoad)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(BM_GenericPreselection)
    ->ArgNames({"orbit", "photos"})
    ->ArgsProduct({{0, 1}, {50, 200}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_FullSizePreselection)->ArgName("set")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PreselectionPass)
    ->ArgName("set")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();
BENCHMARK(BM_AlignCameras)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
