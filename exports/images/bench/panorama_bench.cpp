// A camera station of eight 800 x 600 photos (f = 600 px, turned 45 degrees apart about the
// vertical) blended into the 3768 x 1884 equirectangular panorama of the export task, on 1 and 8
// threads, against peers doing the same work from the same PNG files:
//   - OpenCV 4.6: cv::detail::SphericalWarper (scale f) and MultiBandBlender with 3 bands for the
//     mosaic mode (our coarse band is 3 halvings down), FeatherBlender for the average mode; photos
//     read with cv::imread, the result converted to 8 bits. A blend-only figure on the same photos
//     warped before timing shows how the peer's time splits.
//   - nona (TIFF_m, uncompressed, cropped) + enblend (--levels=3, --no-optimize, the coarse mask:
//     its fastest documented settings) run as programs, when installed; their times include process
//     start and the TIFF files written and read between them.
// MPix/s counts the full panorama (W x H) for every side.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <omp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/blenders.hpp>
#include <opencv2/stitching/detail/warpers.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/image_files.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "exports/images/panorama_blender.h"
#include "foundation/threads.h"

extern char** environ;

namespace panorama_bench {

namespace fs = std::filesystem;

constexpr int kPhotos = 8, kWidth = 800, kHeight = 600;
constexpr double kFocal = 600;

// Rotation about the vertical (y) axis, camera to world.
matrix3d yaw(double angle) {
    matrix3d R;
    R(0, 0) = std::cos(angle);
    R(0, 2) = std::sin(angle);
    R(2, 0) = -std::sin(angle);
    R(2, 2) = std::cos(angle);
    R(1, 1) = 1;
    return R;
}

double yawOf(int i) {
    return i * 2 * M_PI / kPhotos;
}

// The colour of a world direction: smooth shading with fine detail, so that overlaps agree.
void colourOf(double x, double y, double z, unsigned char rgb[3]) {
    const double lon = std::atan2(x, z), lat = std::asin(y / std::sqrt(x * x + y * y + z * z));
    for (int k = 0; k < 3; ++k) {
        const double v = 0.5 + 0.25 * std::sin(7 * lon + k) * std::sin(5 * lat) +
                         0.2 * std::sin(60 * lon) * std::sin(60 * lat + k);
        rgb[k] = static_cast<unsigned char>(std::lround(255 * std::clamp(v, 0.0, 1.0)));
    }
}

// The station written once: photos, chunk and cameras.
struct Station {
    fs::path dir = fs::temp_directory_path() / ("lumak_panorama_bench_" + std::to_string(::getpid()));
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::vector<std::shared_ptr<Camera>> cameras;
    std::vector<std::string> paths;
    uint64_t height = panorama::panoramaHeight(kFocal), width = 2 * height;

    Station() {
        fs::create_directories(dir);
        const auto frame = chunk->addFrame();
        auto sensor = chunk->addSensorWithKey(0);
        sensor->setResolution(kWidth, kHeight);
        sensor->setType(Calibration::Frame);
        Calibration K = initCalibration(Calibration::Frame, kWidth, kHeight);
        K.fx = K.fy = kFocal;
        sensor->setUserCalibration(K);
        sensor->setCalibration(K);
        for (int i = 0; i < kPhotos; ++i) {
            const matrix3d R = yaw(yawOf(i));
            image<unsigned char> photo(kWidth, kHeight, 3);
            photo.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const double u = (x + 0.5 - kWidth / 2.0) / kFocal,
                                 v = (y + 0.5 - kHeight / 2.0) / kFocal;
                    colourOf(R(0, 0) * u + R(0, 1) * v + R(0, 2), R(1, 0) * u + R(1, 1) * v + R(1, 2),
                             R(2, 0) * u + R(2, 1) * v + R(2, 2), photo.row(y) + 3 * x);
                }
            const std::string path = (dir / ("photo_" + std::to_string(i) + ".png")).string();
            if (!saveImage(path, photo))
                throw std::runtime_error("can't write " + path);
            paths.push_back(path);
            auto base = chunk->addCameraWithKey(i);
            base->setSensor(sensor);
            matrix4d T;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    T(r, c) = R(r, c);
            T(3, 3) = 1;
            base->setTransform(T);
            auto ph = std::make_shared<Photo>();
            ph->setPath(path);
            auto camera = frame->camerasByKeys({i}).at(0);
            camera->setPhoto(ph);
            cameras.push_back(camera);
        }
    }
    ~Station() { fs::remove_all(dir); }
};

Station& station() {
    static Station s;
    return s;
}

void setRate(benchmark::State& state, int threads) {
    const Station& s = station();
    state.counters["MPix/s"] = benchmark::Counter(
        double(s.width) * double(s.height) * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["threads"] = threads;
}

// Ours: photos read, warped and blended by the export task's blender.
void BM_BlendPanorama(benchmark::State& state, int mode) {
    const int threads = static_cast<int>(state.range(0));
    omp_set_num_threads(threads);
    Station& s = station();
    panorama::PanoramaBlender blender;
    blender.mode = mode;
    blender.layout = ChannelLayout::fromPreset(ChannelLayout::RGBA);
    blender.reduction = 3;
    std::cout.setstate(std::ios::failbit);  // the blender's log lines
    const auto first = panorama::blendPanorama(blender, s.cameras, s.width, s.height, nullptr, false);
    uint64_t covered = 0;
    for (uint64_t i = 0; i < s.width * s.height; ++i)
        covered += first->data[4 * i + 3] != 0;
    for (auto _ : state) {
        auto pano = panorama::blendPanorama(blender, s.cameras, s.width, s.height, nullptr, false);
        benchmark::DoNotOptimize(pano->data);
    }
    std::cout.clear();
    setRate(state, threads);
    state.counters["covered MPix"] = double(covered) * 1e-6;
}

// The peer's inputs: the photos warped onto the sphere of radius f, with their masks and corners.
struct Warped {
    std::vector<cv::Mat> images, masks;
    std::vector<cv::Point> corners;
    std::vector<cv::Size> sizes;
};

cv::Mat cameraMatrix() {
    return (cv::Mat_<float>(3, 3) << kFocal, 0, kWidth / 2.0, 0, kFocal, kHeight / 2.0, 0, 0, 1);
}

cv::Mat rotationOf(int i) {
    const matrix3d R = yaw(yawOf(i));
    cv::Mat M(3, 3, CV_32F);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            M.at<float>(r, c) = static_cast<float>(R(r, c));
    return M;
}

Warped warpPhotos(const Station& s) {
    cv::detail::SphericalWarper warper(static_cast<float>(kFocal));
    const cv::Mat K = cameraMatrix();
    Warped w;
    for (int i = 0; i < kPhotos; ++i) {
        const cv::Mat photo = cv::imread(s.paths[i], cv::IMREAD_COLOR);
        const cv::Mat R = rotationOf(i);
        cv::Mat image, mask;
        const cv::Point corner = warper.warp(photo, K, R, cv::INTER_LINEAR, cv::BORDER_REFLECT, image);
        warper.warp(cv::Mat(photo.size(), CV_8U, cv::Scalar(255)), K, R, cv::INTER_NEAREST,
                    cv::BORDER_CONSTANT, mask);
        image.convertTo(image, CV_16S);
        w.images.push_back(image);
        w.masks.push_back(mask);
        w.corners.push_back(corner);
        w.sizes.push_back(image.size());
    }
    return w;
}

std::unique_ptr<cv::detail::Blender> makeBlender(bool multiBand) {
    if (multiBand)
        return std::make_unique<cv::detail::MultiBandBlender>(false, 3);
    return std::make_unique<cv::detail::FeatherBlender>();
}

cv::Mat blendWarped(const Warped& w, bool multiBand, double* coveredMPix = nullptr) {
    auto blender = makeBlender(multiBand);
    blender->prepare(w.corners, w.sizes);
    for (size_t i = 0; i < w.images.size(); ++i)
        blender->feed(w.images[i], w.masks[i], w.corners[i]);
    cv::Mat result, resultMask, out;
    blender->blend(result, resultMask);
    result.convertTo(out, CV_8U);
    if (coveredMPix)
        *coveredMPix = cv::countNonZero(resultMask) * 1e-6;
    return out;
}

// OpenCV doing the same work: read, warp, blend.
void BM_OpenCvWarpAndBlend(benchmark::State& state, bool multiBand) {
    const int threads = static_cast<int>(state.range(0));
    cv::setNumThreads(threads);
    const Station& s = station();
    double covered = 0;
    benchmark::DoNotOptimize(blendWarped(warpPhotos(s), multiBand, &covered).data);
    for (auto _ : state) {
        const cv::Mat out = blendWarped(warpPhotos(s), multiBand);
        benchmark::DoNotOptimize(out.data);
    }
    setRate(state, cv::getNumThreads());
    state.counters["covered MPix"] = covered;
}

// OpenCV's blending alone, on the photos warped before timing.
void BM_OpenCvBlendOnly(benchmark::State& state, bool multiBand) {
    const int threads = static_cast<int>(state.range(0));
    cv::setNumThreads(threads);
    const Station& s = station();
    const Warped w = warpPhotos(s);
    benchmark::DoNotOptimize(blendWarped(w, multiBand).data);
    for (auto _ : state) {
        const cv::Mat out = blendWarped(w, multiBand);
        benchmark::DoNotOptimize(out.data);
    }
    setRate(state, cv::getNumThreads());
}

// Runs the program with the arguments and OMP_NUM_THREADS set (no shell); true on exit status 0.
bool runProgram(const std::vector<std::string>& args, int threads) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (entry.rfind("OMP_", 0) != 0 && entry.rfind("GOMP_", 0) != 0)
            env.push_back(entry);
    }
    env.push_back("OMP_NUM_THREADS=" + std::to_string(threads));
    std::vector<char*> argv, envp;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The station as a stitcher project: an equirectangular panorama of the same size, rectilinear
// photos with the horizontal field of view of f, turned by their yaw.
std::string writeProject(const Station& s) {
    const std::string path = (s.dir / "station.pto").string();
    std::ofstream pto(path);
    pto << "p f2 w" << s.width << " h" << s.height << " v360 E0 R0 n\"TIFF_m c:NONE r:CROP\"\n";
    pto << "m i0\n";
    const double hfov = 2 * std::atan(kWidth / (2 * kFocal)) * 180 / M_PI;
    for (int i = 0; i < kPhotos; ++i)
        pto << "i w" << kWidth << " h" << kHeight << " f0 v" << hfov << " y" << yawOf(i) * 180 / M_PI
            << " p0 r0 a0 b0 c0 d0 e0 g0 t0 Eev0 Er1 Eb1 Ra0 Rb0 Rc0 Rd0 Re0 Va1 Vb0 Vc0 Vd0 Vx0 Vy0 Vm0 n\""
            << s.paths[i] << "\"\n";
    return path;
}

void BM_NonaEnblend(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const Station& s = station();
    const std::string project = writeProject(s);
    const std::string prefix = (s.dir / "warped_").string(), result = (s.dir / "enblend.tif").string();
    std::vector<std::string> enblend = {
        "enblend", "--levels=3", "--no-optimize", "--coarse-mask", "--compression=none", "-o", result};
    for (int i = 0; i < kPhotos; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%04d.tif", i);
        enblend.push_back(prefix + name);
    }
    const auto once = [&] {
        return runProgram({"nona", "-m", "TIFF_m", "-z", "NONE", "-o", prefix, project}, threads) &&
               runProgram(enblend, threads);
    };
    if (!once()) {
        state.SkipWithError("nona and enblend are not installed or failed");
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!once()) {
            state.SkipWithError("nona or enblend failed");
            break;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    setRate(state, threads);
}

BENCHMARK_CAPTURE(BM_BlendPanorama, mosaic, 3)
    ->Arg(1)
    ->Arg(usableProcessorCount())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_OpenCvWarpAndBlend, multi_band, true)
    ->Arg(1)
    ->Arg(usableProcessorCount())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_OpenCvBlendOnly, multi_band, true)
    ->Arg(1)
    ->Arg(usableProcessorCount())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_BlendPanorama, average, 0)
    ->Arg(1)
    ->Arg(usableProcessorCount())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_OpenCvWarpAndBlend, feather, false)
    ->Arg(1)
    ->Arg(usableProcessorCount())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_OpenCvBlendOnly, feather, false)
    ->Arg(1)
    ->Arg(usableProcessorCount())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_NonaEnblend)
    ->Arg(1)
    ->Arg(usableProcessorCount())
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace panorama_bench
