// The sparse cloud at the size of a large alignment: 1 million tracks and points, seen by 100
// cameras with 50,000 projections each (5 million projections). Saving and loading its part
// files (megabytes and records per second), against plain reads and writes of the same bytes;
// the consistency pass on a clean cloud and on one that must drop tracks; the reprojection error
// of the whole cloud (projections per second).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/image_files.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/utf8.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kTracks = 1000000;
constexpr int32_t kCameras = 100;
constexpr uint32_t kViewsPerTrack = 5;  // 5 million projections

// Cameras on a circle of radius 20 around the origin, looking inwards; the points fill a ball of
// radius 5 at the centre, and track t is seen by the cameras t, t + 20, ... t + 80 (mod 100).
struct Scene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = Frame::create(chunk->frameBase(), 0);
    std::shared_ptr<PointCloud> cloud = std::make_shared<PointCloud>();
    fs::path dir;

    Scene() {
        const auto frameBase = chunk->frameBase();
        const auto sensor = frameBase->addSensorWithKey(0);
        sensor->setResolution(6000, 4000);
        Calibration c = initCalibration(Calibration::Frame, 6000, 4000);
        c.fx = c.fy = 5000;
        c.cx = 3000;
        c.cy = 2000;
        c.k1 = -0.05;
        sensor->setUserCalibration(c);
        for (int32_t k = 0; k < kCameras; ++k) {
            const double a = 2 * std::acos(-1.0) * k / kCameras;
            // Camera z towards the centre, y down along the world's -z, x = y × z.
            const vector3d z(-std::cos(a), -std::sin(a), 0), y(0, 0, -1), x = cross(y, z);
            matrix4d T;
            for (int i = 0; i < 3; ++i) {
                T(i, 0) = x[i];
                T(i, 1) = y[i];
                T(i, 2) = z[i];
            }
            T(0, 3) = 20 * std::cos(a);
            T(1, 3) = 20 * std::sin(a);
            T(3, 3) = 1;
            const auto camera = frameBase->addCameraWithKey(k);
            camera->setSensor(sensor);
            camera->setTransform(T);
            frame->createCamera(camera);
        }
        fill();
        frame->setPointCloud(cloud);
        dir = fs::temp_directory_path() / ("lumak_point_cloud_bench_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    ~Scene() { fs::remove_all(dir); }

    void fill() {
        auto tracks = std::make_shared<PointCloud::Tracks>();
        auto points = std::make_shared<PointCloud::Points>();
        std::vector<std::shared_ptr<PointCloud::Projections>> lists(kCameras);
        for (auto& list : lists) {
            list = std::make_shared<PointCloud::Projections>();
            list->records().reserve(kTracks * kViewsPerTrack / kCameras);
        }
        tracks->records().resize(kTracks);
        points->records().resize(kTracks);
        uint64_t state = 12345;
        const auto uniform = [&state] {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return static_cast<double>(state >> 11) / 9007199254740992.0 * 2 - 1;
        };
        const auto frameBase = chunk->frameBase();
        for (uint32_t t = 0; t < kTracks; ++t) {
            const vector3d p(5 * uniform(), 5 * uniform(), 5 * uniform());
            points->records()[t] = {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z),
                                    PointCloud::Valid, t};
            tracks->records()[t] = {static_cast<uint8_t>(t), static_cast<uint8_t>(t >> 8), 7};
            for (uint32_t v = 0; v < kViewsPerTrack; ++v) {
                const int32_t k = static_cast<int32_t>((t + v * (kCameras / kViewsPerTrack)) % kCameras);
                ImagePoint pixel;
                frameBase->camera(k)->project({p.x, p.y, p.z, 1}, pixel);
                lists[k]->records().push_back({static_cast<float>(pixel.u + 0.3 * uniform()),
                                               static_cast<float>(pixel.v + 0.3 * uniform()), t});
            }
        }
        cloud->setTracks(tracks);
        cloud->setPoints(points);
        for (int32_t k = 0; k < kCameras; ++k)
            cloud->setProjections(k, lists[k]);
    }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    // Gives every part a file in the folder and writes it; the bytes written.
    uint64_t save() {
        auto tracks = cloud->tracksRef();
        auto points = cloud->pointsRef();
        tracks->path() = path("tracks.ply");
        points->path() = path("points.ply");
        bool ok = tracks->save(nullptr) && points->save(nullptr);
        for (int32_t k = 0; k < kCameras; ++k) {
            auto list = cloud->projectionsRef(k);
            list->path() = path("p" + std::to_string(k) + ".ply");
            ok = ok && list->save();
        }
        if (!ok)
            std::cerr << "saving the cloud failed" << std::endl;
        return fileBytes();
    }

    uint64_t fileBytes() const {
        uint64_t bytes = 0;
        for (const auto& entry : fs::directory_iterator(dir))
            bytes += entry.file_size();
        return bytes;
    }

    std::vector<std::string> files() const {
        std::vector<std::string> names = {path("tracks.ply"), path("points.ply")};
        for (int32_t k = 0; k < kCameras; ++k)
            names.push_back(path("p" + std::to_string(k) + ".ply"));
        return names;
    }
};

Scene& scene() {
    static Scene instance;
    return instance;
}

const double kRecords = kTracks * 2.0 + kTracks * kViewsPerTrack;  // tracks, points, projections

void BM_SaveParts(benchmark::State& state) {
    Scene& s = scene();
    uint64_t bytes = 0;
    for (auto _ : state)
        bytes = s.save();
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["records/s"] = benchmark::Counter(kRecords, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SaveParts)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes written whole through the same temporary file, flush to disk and rename, without
// the encoding: the ceiling the writers can approach.
void BM_SaveBaselinePlainWrites(benchmark::State& state) {
    Scene& s = scene();
    s.save();
    std::vector<std::string> contents;
    for (const auto& name : s.files()) {
        std::ifstream in(name, std::ios::binary);
        contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    uint64_t bytes = 0;
    for (const auto& c : contents)
        bytes += c.size();
    const auto names = s.files();
    for (auto _ : state) {
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string& bytes = contents[i];
            writeFileReplacing(names[i], [&](std::ostream& out) {
                out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                return static_cast<bool>(out);
            });
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_SaveBaselinePlainWrites)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadParts(benchmark::State& state) {
    Scene& s = scene();
    const uint64_t bytes = s.save();
    const auto names = s.files();
    for (auto _ : state) {
        state.PauseTiming();
        auto tracks = std::make_shared<PointCloud::Tracks>();
        auto points = std::make_shared<PointCloud::Points>();
        std::vector<std::shared_ptr<PointCloud::Projections>> lists(kCameras);
        tracks->path() = names[0];
        points->path() = names[1];
        tracks->setLoaded(false);
        points->setLoaded(false);
        for (int32_t k = 0; k < kCameras; ++k) {
            lists[k] = std::make_shared<PointCloud::Projections>();
            lists[k]->path() = names[2 + k];
            lists[k]->setLoaded(false);
        }
        state.ResumeTiming();
        bool ok = tracks->load(nullptr) && points->load(nullptr);
        for (auto& list : lists)
            ok = ok && list->load();
        if (!ok)
            state.SkipWithError("loading failed");
        benchmark::DoNotOptimize(lists.back()->records().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["records/s"] = benchmark::Counter(kRecords, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LoadParts)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same files read whole into newly allocated memory (as the loader must) by plain ifstream
// reads, with the same 10 MiB buffer for the tracks and points files and no parsing: the ceiling
// the loader can approach.
void BM_LoadBaselinePlainReads(benchmark::State& state) {
    Scene& s = scene();
    const uint64_t bytes = s.save();
    const auto names = s.files();
    std::vector<char> buffer(10 << 20);
    for (auto _ : state) {
        std::vector<std::unique_ptr<char[]>> contents;
        for (size_t i = 0; i < names.size(); ++i) {
            utf8::ifstream in;
            if (i < 2)
                in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            in.open(names[i].c_str(), std::ios::binary);
            const auto size = fs::file_size(names[i]);
            contents.emplace_back(new char[size]);
            in.read(contents.back().get(), static_cast<std::streamsize>(size));
            benchmark::DoNotOptimize(contents.back().get());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_LoadBaselinePlainReads)->Unit(benchmark::kMillisecond)->UseRealTime();

// A clean cloud: one scan per list, nothing copied.
void BM_CleanupClean(benchmark::State& state) {
    Scene& s = scene();
    std::cout.setstate(std::ios::failbit);  // the pass's lines are not the point here
    for (auto _ : state)
        s.cloud->cleanup();
    std::cout.clear();
    state.counters["points/s"] = benchmark::Counter(kTracks, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CleanupClean)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1 % of the tracks keep one projection, the others marked for removal: the lists holding marks
// are repaired, the tracks rebuilt, and every list renumbered and copied.
void BM_CleanupDroppingTracks(benchmark::State& state) {
    Scene& s = scene();
    const auto pristine = s.cloud->copy();
    std::cout.setstate(std::ios::failbit);
    for (auto _ : state) {
        state.PauseTiming();
        s.cloud->setTracks(pristine->tracksRef()->clone());
        s.cloud->setPoints(pristine->pointsRef()->clone());
        for (int32_t k = 0; k < kCameras; ++k)
            s.cloud->setProjections(k, pristine->projectionsRef(k)->clone());
        // Track t is seen by the cameras t + 20v (mod 100), at position t / 20 of their lists.
        const uint32_t stride = kCameras / kViewsPerTrack;
        for (uint32_t t = 0; t < kTracks; t += 100)
            for (uint32_t v = 1; v < kViewsPerTrack; ++v)
                s.cloud->projectionsRef((t + v * stride) % kCameras)->records()[t / stride].track =
                    PointCloud::NoTrack;
        state.ResumeTiming();
        s.cloud->cleanup();
    }
    std::cout.clear();
    s.cloud->setTracks(pristine->tracksRef());
    s.cloud->setPoints(pristine->pointsRef());
    for (int32_t k = 0; k < kCameras; ++k)
        s.cloud->setProjections(k, pristine->projectionsRef(k));
    state.counters["points/s"] = benchmark::Counter(kTracks, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CleanupDroppingTracks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReprojectionError(benchmark::State& state) {
    Scene& s = scene();
    uint64_t count = 0;
    double rms = 0, max = 0;
    for (auto _ : state) {
        s.cloud->reprojectionError(count, rms, max);
        benchmark::DoNotOptimize(rms);
    }
    state.counters["projections/s"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["rms px"] = rms;
}
BENCHMARK(BM_ReprojectionError)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
