// Camera-export writers on one thread: 10,000 aligned cameras of one sensor and 10^6 valid tie
// points, each seen by two cameras. The output goes to a string stream; the counter is lines
// written per second.
//
// The bundle file against COLMAP 3.8's `model_converter --output_type Bundler` writing the same
// format from the same model: the scene is written once, before timing, as a COLMAP binary model
// (SIMPLE_PINHOLE f 3000, the same poses, observations and colours) in a temporary folder, and
// both sides write their file to that folder. Where the two still differ: COLMAP runs as a
// process that first reads the binary model (its start and read are timed alone as
// `model_analyzer` on the same model, BM_ColmapReadModel, to be subtracted); it also writes the
// image list file; it prints numbers with the stream's six significant digits where ours writes
// eleven (cameras, points) and four decimals (observations), so its file is smaller.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// Times camera export on one synthetic scene shared by all the benchmarks. The scene is built on
// the first call to scene() and reused, so whichever benchmark runs first pays for it, before its
// timed loop. The format benchmarks pass a small lambda to runWriter, which writes to memory and
// counts lines. The file comparison also goes through colmapModel(), which stores the same scene
// on disk once, and runCommand, which starts the external program once per iteration. Numbers set
// in makeScene reappear as literals in ColmapModel::write, so the two must change together.
constexpr int kCameras = 10000;
// Also the number of tracks. It stays below 2^24, so the three colour bytes cut from t differ for
// every track, and t * 7 + 1 peaks at 6,999,994, far inside 32 bits.
constexpr uint32_t kPoints = 1000000;

// Builds everything from the loop indices without random numbers, so every run exports the same
// data. Image positions are derived from the track number, not projected from the points: the
// writers get realistic amounts of data, not a consistent reconstruction.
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
        // Point t names track t. ColmapModel::write depends on this when it uses track numbers as
        // indices into arrays sized by the point count.
        points->records().push_back({float(t % 1000), float(t / 1000), float(t % 7), 1, t});
        tracks->records().push_back({uint8_t(t), uint8_t(t >> 8), uint8_t(t >> 16)});
    }
    cloud->setPoints(points);
    cloud->setTracks(tracks);
    std::vector<std::vector<PointCloudProjection>> lists(kCameras);
    // The two cameras of a track are never the same: t = 7t + 1 modulo 10,000 would need 6t + 1 to
    // be a multiple of 10,000, but it is odd. Track 12345 goes to cameras 2345 and 6416. As 7 has
    // no common factor with 10,000, both rules spread evenly and each camera ends up with 200
    // observations.
    for (uint32_t t = 0; t < kPoints; ++t)
        for (uint32_t k : {t % kCameras, (t * 7 + 1) % kCameras})
            lists[k].push_back({float(t % 4000), float(t % 3000), t});
    for (int i = 0; i < kCameras; ++i) {
        auto base = chunk->addCamera();
        base->setLabel("IMG_" + std::to_string(i));
        base->setSensor(sensor);
        matrix4d T;
        // Camera to world: the columns are the camera's axes and the last column its centre.
        // Turning Y and Z round makes the camera look straight down.
        T(0, 0) = 1, T(1, 1) = -1, T(2, 2) = -1, T(3, 3) = 1;
        // A 100 by 100 grid at height 50, above points whose heights run from 0 to 6. The integer
        // division gives the row: camera 205 stands at (5, 2, 50).
        T(0, 3) = i % 100, T(1, 3) = i / 100, T(2, 3) = 50;
        base->setTransform(T);
        // The sensor, label and transform belong to the chunk's camera, while the photo and the
        // projections hang on the frame's counterpart, which is looked up here.
        auto camera = frame->matchingCamera(base);
        auto photo = std::make_shared<Photo>();
        photo->setPath("photos/IMG_" + std::to_string(i) + ".jpg");
        camera->setPhoto(photo);
        auto part = std::make_shared<PointCloud::Projections>();
        // Each list is used once, so it is moved instead of copied.
        part->records() = std::move(lists[i]);
        cloud->setProjections(camera, part);
    }
    frame->setPointCloud(cloud);
    return chunk;
}

// The local static is initialised on the first call only. Callers fetch the scene before their
// timing loop, which keeps its construction out of the results.
const std::shared_ptr<Chunk>& scene() {
    static const std::shared_ptr<Chunk> chunk = makeScene();
    return chunk;
}

// The scene as a COLMAP binary model (cameras.bin, images.bin, points3D.bin), written once.
class ColmapModel {
public:
    // The process id keeps simultaneous runs from sharing a folder. The model gets its own
    // subfolder, apart from the exported files. The streams opened in write close when it returns,
    // so the files are complete before any command reads them.
    ColmapModel()
        : folder_(std::filesystem::temp_directory_path() /
                  ("lumak_bundle_bench_" + std::to_string(getpid()))) {
        std::filesystem::create_directories(folder_ / "model");
        write(*scene());
    }
    // Runs at program exit, as the sole instance is a static. The error_code overload reports a
    // failed removal through its argument instead of throwing out of the destructor.
    ~ColmapModel() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::string model() const { return (folder_ / "model").string(); }
    std::string file(const std::string& name) const { return (folder_ / name).string(); }

private:
    // Copies the bytes of T as they lie in memory, so T decides the field width. Callers name it
    // where the argument's own type would be wrong: a plain 1 would take 4 bytes where a count
    // needs 8.
    template <class T>
    static void put(std::ofstream& out, const T& value) {
        out.write(reinterpret_cast<const char*>(&value), sizeof value);
    }

    // Images must be written before points, because the image loop fills views, from which the
    // point loop takes each track's observations.
    void write(const Chunk& chunk) const {
        const auto frame = chunk.frame();
        const auto cloud = frame->pointCloud();
        const auto cameras = frame->cameras();
        std::ofstream camerasFile(model() + "/cameras.bin", std::ios::binary);
        put<uint64_t>(camerasFile, 1);
        put<uint32_t>(camerasFile, 1);
        put<int32_t>(camerasFile, 0);  // SIMPLE_PINHOLE: f, cx, cy
        put<uint64_t>(camerasFile, 4000);
        put<uint64_t>(camerasFile, 3000);
        for (double v : {3000.0, 2000.0, 1500.0})
            put(camerasFile, v);

        // Per track, the (image id, index in the image's list) of its observations.
        std::vector<std::vector<std::pair<uint32_t, uint32_t>>> views(cloud->points()->records().size());
        std::ofstream images(model() + "/images.bin", std::ios::binary);
        put<uint64_t>(images, cameras.size());
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            const CameraBase& base = *cameras[i]->base();
            const matrix4d& T = base.transform();
            // World to camera: R = the transposed axes, t = -R·C, as a unit quaternion (w, x, y, z).
            double R[3][3];
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    R[r][c] = T(c, r);
            // The max guards against rounding that leaves a tiny negative number, whose root would
            // be NaN. For this scene's diagonal (1, -1, -1) the magnitudes are w = 0, x = 1, y =
            // 0, z = 0: a half turn about X.
            const double w = std::sqrt(std::max(0.0, 1 + R[0][0] + R[1][1] + R[2][2])) / 2;
            const double x = std::copysign(std::sqrt(std::max(0.0, 1 + R[0][0] - R[1][1] - R[2][2])) / 2,
                                           R[2][1] - R[1][2]);
            const double y = std::copysign(std::sqrt(std::max(0.0, 1 - R[0][0] + R[1][1] - R[2][2])) / 2,
                                           R[0][2] - R[2][0]);
            const double z = std::copysign(std::sqrt(std::max(0.0, 1 - R[0][0] - R[1][1] + R[2][2])) / 2,
                                           R[1][0] - R[0][1]);
            put<uint32_t>(images, static_cast<uint32_t>(i + 1));
            for (double q : {w, x, y, z})
                put(images, q);
            // Camera 205 with centre (5, 2, 50) gives t = (-5, 2, 50), so a ground point at height
            // 0 lies at depth 50, in front of the camera.
            for (int r = 0; r < 3; ++r)
                put(images, -(R[r][0] * T(0, 3) + R[r][1] * T(1, 3) + R[r][2] * T(2, 3)));
            // The id of the single camera written to cameras.bin.
            put<uint32_t>(images, 1);
            const std::string name = base.label();
            // The extra byte is the terminating zero, which marks where the name ends in this
            // format.
            images.write(name.c_str(), static_cast<std::streamsize>(name.size() + 1));
            const auto& list = cloud->projections(cameras[i])->records();
            put<uint64_t>(images, list.size());
            for (std::size_t k = 0; k < list.size(); ++k) {
                put<double>(images, list[k].x);
                put<double>(images, list[k].y);
                // Track numbers start at 0 and the ids here at 1; points3D.bin below applies the
                // same shift, or the references would not match.
                put<uint64_t>(images, uint64_t(list[k].track) + 1);
                // k must be the position at which the observation was just written, since the
                // point file refers to it by that index.
                views[list[k].track].push_back({static_cast<uint32_t>(i + 1), static_cast<uint32_t>(k)});
            }
        }

        std::ofstream points(model() + "/points3D.bin", std::ios::binary);
        const auto& records = cloud->points()->records();
        const auto& colours = cloud->tracks()->records();
        put<uint64_t>(points, records.size());
        for (const PointCloudPoint& p : records) {
            put<uint64_t>(points, uint64_t(p.track) + 1);
            for (double v : {double(p.x), double(p.y), double(p.z)})
                put(points, v);
            const PointCloudTrack& colour = colours[p.track];
            for (uint8_t c : {colour.red, colour.green, colour.blue})
                put(points, c);
            // The point's reprojection error, given as zero.
            put<double>(points, 0.0);
            put<uint64_t>(points, views[p.track].size());
            for (const auto& [image, index] : views[p.track]) {
                // Both halves of the pair are 32-bit, so the deduced types already have the right
                // width.
                put(points, image);
                put(points, index);
            }
        }
    }

    std::filesystem::path folder_;
};

const ColmapModel& colmapModel() {
    static const ColmapModel model;
    return model;
}

void runCommand(benchmark::State& state, const std::string& command) {
    if (std::system("command -v colmap > /dev/null") != 0) {
        state.SkipWithError("colmap not found");
        // Google Benchmark requires leaving the function here: a range-based loop must not be
        // entered after SkipWithError.
        return;
    }
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError(("failed: " + command).c_str());
}

// The timed part covers the writer, the copy out of the stream and the newline count, so the
// reported rate is slightly below that of the writer alone.
template <class Write>
void runWriter(benchmark::State& state, Write write) {
    const std::shared_ptr<Chunk>& chunk = scene();
    std::size_t lines = 0;
    for (auto _ : state) {
        std::ostringstream out;
        if (!write(chunk, out))
            state.SkipWithError("writer failed");
        const std::string text = out.str();
        // Reset each time, so that after the loop it holds the lines of one pass, not a running
        // total.
        lines = 0;
        for (char c : text)
            lines += c == '\n';
        benchmark::DoNotOptimize(text.data());
    }
    // The library multiplies the value by the iteration count before dividing by time: 1,000,000
    // lines over 4 iterations in 2 s show as 2,000,000 per second.
    state.counters["lines/s"] =
        benchmark::Counter(double(lines), benchmark::Counter::kIsIterationInvariantRate);
}

// This and the similar functions below fit one writer's extra arguments to the (chunk, stream)
// call that runWriter makes. A new format needs such a function and a BENCHMARK line at the end.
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

// Ours into a file beside COLMAP's, the same work as BM_ColmapBundler less the model read.
void BM_BundlerFile(benchmark::State& state) {
    const std::shared_ptr<Chunk>& chunk = scene();
    const std::string path = colmapModel().file("ours.bundle.out");
    for (auto _ : state) {
        // Opening truncates the file, so each iteration writes it in full.
        std::ofstream out(path);
        if (!writeCamerasBundler(chunk, nullptr, out))
            state.SkipWithError("writer failed");
        // Closing flushes the buffer, and a failure there shows in the stream state only
        // afterwards, so the check has to follow it.
        out.close();
        if (!out)
            state.SkipWithError("file not written");
    }
}

void BM_ColmapBundler(benchmark::State& state) {
    // Fetched before runCommand so that writing the model is not timed.
    const ColmapModel& model = colmapModel();
    runCommand(state, "colmap model_converter --input_path " + model.model() + " --output_path " +
                          model.file("colmap") + " --output_type Bundler > /dev/null 2>&1");
}

void BM_ColmapReadModel(benchmark::State& state) {
    runCommand(state, "colmap model_analyzer --path " + colmapModel().model() + " > /dev/null 2>&1");
}

}  // namespace

BENCHMARK(BM_Bundler)->Unit(benchmark::kMillisecond);
// Wall time, because the work of the two COLMAP benchmarks happens in a child process whose CPU
// time is not counted for this one; ours uses the same clock to be comparable.
BENCHMARK(BM_BundlerFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColmapBundler)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColmapReadModel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TrackerText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OmegaPhiKappa)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Patb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bingo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AeroSys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectFile)->Unit(benchmark::kMillisecond);
