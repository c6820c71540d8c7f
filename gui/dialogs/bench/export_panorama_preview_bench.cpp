// One preview of the export panorama dialog: 30 photos of a station (256 x 192, f = 200 px, 12
// degrees apart about the vertical) blended into the 384 x 192 preview in the mosaic mode, and
// the same blend cancelled at its first progress report, against OpenCV 4.6 doing the same work
// from the same PNG files: cv::imread, cv::detail::SphericalWarper at the preview's scale
// (384 / 2π) and MultiBandBlender with 3 bands (our coarse band is 3 halvings down), the result
// converted to 8 bits. Both sides on 2 threads.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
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
#include "foundation/progress.h"

namespace export_panorama_preview_bench {

namespace fs = std::filesystem;

// The three benchmarks share one Station, which paints synthetic photos from a colour function of
// direction, saves them as PNG and hangs them on the cameras of a chunk's frame. Two of them hand
// those cameras to panorama::blendPanorama, one with a callback that throws. The OpenCV one reads
// the same files and takes its rotations from the same yaw and yawOf, so both sides work on the
// same geometry. All setup comes before the timing loops.
constexpr int kPhotos = 30, kWidth = 256, kHeight = 192, kThreads = 2;
constexpr double kFocal = 200;
constexpr uint64_t kPanoWidth = 384, kPanoHeight = 192;

// Turns camera axes into world axes: (0, 0, 1) becomes (sin angle, 0, cos angle), which colourOf
// reads as longitude = angle. The four entries not set here are read later, so the code counts on
// a new matrix3d holding zeros.
matrix3d yaw(double angle) {
    matrix3d R;
    R(0, 0) = std::cos(angle);
    R(0, 2) = std::sin(angle);
    R(2, 0) = -std::sin(angle);
    R(2, 2) = std::cos(angle);
    R(1, 1) = 1;
    return R;
}

// Photo 5 looks at 60 degrees, and photo 30 would fall on photo 0 again, so the circle closes
// without a duplicate. A photo spans 2 * atan(128 / 200), about 65 degrees, so neighbours share
// about 53.
double yawOf(int i) {
    return i * 2 * M_PI / kPhotos;
}

// The colour depends on direction alone, so overlapping photos agree on it. The factors of lon are
// whole numbers, which keeps the pattern unbroken where atan2 jumps from π to -π. The vector may
// have any length but zero.
void colourOf(double x, double y, double z, unsigned char rgb[3]) {
    const double lon = std::atan2(x, z), lat = std::asin(y / std::sqrt(x * x + y * y + z * z));
    for (int k = 0; k < 3; ++k) {
        // v stays within 0.5 ± 0.45, which gives bytes 13 to 242; the clamp would matter only with
        // larger amplitudes.
        const double v = 0.5 + 0.25 * std::sin(7 * lon + k) * std::sin(5 * lat) +
                         0.2 * std::sin(60 * lon) * std::sin(60 * lat + k);
        rgb[k] = static_cast<unsigned char>(std::lround(255 * std::clamp(v, 0.0, 1.0)));
    }
}

struct Station {
    fs::path dir = fs::temp_directory_path() / ("lumak_preview_bench_" + std::to_string(::getpid()));
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::vector<std::shared_ptr<Camera>> cameras;
    std::vector<std::string> paths;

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
                    // Rays go through pixel centres: x = 0 gives u = -127.5 / 200 = -0.6375 and x
                    // = 255 gives +0.6375. R then turns (u, v, 1) into a world direction.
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
            // The sensor and transform were set on the chunk's camera; the photo goes on the
            // frame's camera with the same key.
            auto camera = frame->camerasByKeys({i}).at(0);
            camera->setPhoto(ph);
            cameras.push_back(camera);
        }
    }
    ~Station() { fs::remove_all(dir); }
};

Station& station() {
    // Built on the first call and destroyed, with its folder, at normal exit. Callers fetch it
    // before their loops, so writing the photos is not timed.
    static Station s;
    return s;
}

panorama::PanoramaBlender previewBlender() {
    panorama::PanoramaBlender blender;
    blender.layout = ChannelLayout::fromPreset(ChannelLayout::RGBA);
    return blender;
}

// The preview thread's progress after a newer request: the first report ends the blend.
struct Cancelled : ProgressCallback {
    void progress(double) override { throw aborted(); }
    void subrange(double, double) override {}
    void status(const char*) override {}
};

void BM_PreviewBlend(benchmark::State& state) {
    omp_set_num_threads(kThreads);
    Station& s = station();
    const panorama::PanoramaBlender blender = previewBlender();
    // With failbit set, << on std::cout writes nothing. It has to be cleared after the loop,
    // because the benchmark's console report goes to std::cout by default.
    std::cout.setstate(std::ios::failbit);  // the blender's log lines
    for (auto _ : state) {
        auto pano = panorama::blendPanorama(blender, s.cameras, kPanoWidth, kPanoHeight, nullptr, true);
        benchmark::DoNotOptimize(pano->data);
    }
    std::cout.clear();
}
BENCHMARK(BM_PreviewBlend)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreviewCancel(benchmark::State& state) {
    omp_set_num_threads(kThreads);
    Station& s = station();
    const panorama::PanoramaBlender blender = previewBlender();
    Cancelled cancelled;
    std::cout.setstate(std::ios::failbit);
    for (auto _ : state) {
        // The catch is inside the loop, so each iteration is one cancelled blend, throw included.
        // A blend that never reported progress would run to its end here.
        try {
            benchmark::DoNotOptimize(
                panorama::blendPanorama(blender, s.cameras, kPanoWidth, kPanoHeight, &cancelled, true));
        } catch (const aborted&) {
        }
    }
    std::cout.clear();
}
BENCHMARK(BM_PreviewCancel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvSphericalMultiBand(benchmark::State& state) {
    cv::setNumThreads(kThreads);
    const Station& s = station();
    const float scale = static_cast<float>(kPanoWidth / (2 * M_PI));
    const cv::Mat K = (cv::Mat_<float>(3, 3) << kFocal, 0, kWidth / 2.0, 0, kFocal, kHeight / 2.0, 0, 0, 1);
    for (auto _ : state) {
        cv::detail::SphericalWarper warper(scale);
        std::vector<cv::Mat> images, masks;
        std::vector<cv::Point> corners;
        std::vector<cv::Size> sizes;
        for (int i = 0; i < kPhotos; ++i) {
            const cv::Mat photo = cv::imread(s.paths[static_cast<std::size_t>(i)], cv::IMREAD_COLOR);
            const matrix3d R = yaw(yawOf(i));
            cv::Mat Rm(3, 3, CV_32F);
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    Rm.at<float>(r, c) = static_cast<float>(R(r, c));
            cv::Mat warped, mask;
            // The returned corner places the warped photo in the panorama. Reflected borders keep
            // black out of the photo's edge pixels, while the mask below uses a constant zero
            // border to mark what lies outside, and nearest sampling keeps it at 0 or 255.
            corners.push_back(warper.warp(photo, K, Rm, cv::INTER_LINEAR, cv::BORDER_REFLECT, warped));
            warper.warp(cv::Mat(photo.size(), CV_8U, cv::Scalar(255)), K, Rm, cv::INTER_NEAREST,
                        cv::BORDER_CONSTANT, mask);
            warped.convertTo(warped, CV_16S);
            sizes.push_back(warped.size());
            images.push_back(warped);
            masks.push_back(mask);
        }
        cv::detail::MultiBandBlender blender(false, 3);
        // MultiBandBlender's own prepare(Rect) hides this overload, hence the cast. The base
        // version finds the rectangle around all the photos and passes it to the virtual
        // prepare(Rect).
        static_cast<cv::detail::Blender&>(blender).prepare(corners, sizes);
        for (std::size_t i = 0; i < images.size(); ++i)
            blender.feed(images[i], masks[i], corners[i]);
        cv::Mat result, resultMask, out;
        blender.blend(result, resultMask);
        result.convertTo(out, CV_8U);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_OpenCvSphericalMultiBand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace export_panorama_preview_bench
