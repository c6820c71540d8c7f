// The conversions the calibration export runs, each fitting its format's model to a frame
// calibration over the 100 x 100 grid of pixels, side by side with OpenCV's calibrateCamera
// fitting its five-coefficient model to the same 10^4 correspondences (the grid's pixels and the
// calibration's rays on the plane z = 1, one view, started from the true intrinsics). One
// thread each; the conversions' progress lines go to a discarded stream.

#include <benchmark/benchmark.h>

#include <iostream>
#include <optional>
#include <sstream>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "camera/australis_file.h"
#include "camera/calcam_file.h"
#include "camera/calibcam_file.h"
#include "camera/calibration.h"
#include "camera/calibration_convert.h"
#include "camera/photomodeler_file.h"

namespace {

Calibration frame() {
    Calibration c = initCalibration(Calibration::Frame, 6000, 4000);
    c.fx = 8333.25;
    c.fy = 8331.5;
    c.cx = 3010.5;
    c.cy = 1995.25;
    c.k1 = -0.05;
    c.k2 = 0.01;
    c.p1 = 1e-4;
    c.p2 = -2e-4;
    return c;
}

// Silences the conversions' progress lines while alive.
class QuietCout {
public:
    QuietCout() : previous_(std::cout.rdbuf(sink_.rdbuf())) {}
    ~QuietCout() { std::cout.rdbuf(previous_); }

private:
    std::ostringstream sink_;
    std::streambuf* previous_;
};

const std::array<double, 2> kPixel = {0.006, 0.006};

void BM_ToAustralis(benchmark::State& state) {
    const Calibration c = frame();
    QuietCout quiet;
    for (auto _ : state)
        benchmark::DoNotOptimize(calibrationToAustralis(c, kPixel));
}
void BM_ToPhotoModeler(benchmark::State& state) {
    const Calibration c = frame();
    QuietCout quiet;
    for (auto _ : state)
        benchmark::DoNotOptimize(calibrationToPhotoModeler(c, 50.0));
}
void BM_ToCalibCam(benchmark::State& state) {
    const Calibration c = frame();
    QuietCout quiet;
    for (auto _ : state)
        benchmark::DoNotOptimize(calibrationToCalibCam(c, kPixel));
}
void BM_ToCalCam(benchmark::State& state) {
    const Calibration c = frame();
    const std::array<double, 2> sensor = {6000 * 50.0 / c.fx, 4000 * 50.0 / c.fy};
    QuietCout quiet;
    for (auto _ : state)
        benchmark::DoNotOptimize(calibrationToCalCam(c, sensor));
}

void BM_OpenCvCalibrateCamera(benchmark::State& state) {
    cv::setNumThreads(1);
    const Calibration c = frame();
    std::vector<cv::Point3f> object;
    std::vector<cv::Point2f> image;
    for (const ImagePoint& pixel : conversionPixelGrid(c.width, c.height)) {
        const vector3d ray = c.unproject(pixel);
        object.emplace_back(float(ray.x / ray.z), float(ray.y / ray.z), 0.0f);
        image.emplace_back(float(pixel.u), float(pixel.v));
    }
    const std::vector<std::vector<cv::Point3f>> objects{object};
    const std::vector<std::vector<cv::Point2f>> images{image};
    for (auto _ : state) {
        cv::Mat K = (cv::Mat_<double>(3, 3) << c.fx, 0, c.cx, 0, c.fy, c.cy, 0, 0, 1);
        cv::Mat distortion = cv::Mat::zeros(1, 5, CV_64F);
        std::vector<cv::Mat> rotations, translations;
        const double rms =
            cv::calibrateCamera(objects, images, cv::Size(int(c.width), int(c.height)), K, distortion,
                                rotations, translations, cv::CALIB_USE_INTRINSIC_GUESS);
        benchmark::DoNotOptimize(rms);
    }
}

}  // namespace

BENCHMARK(BM_ToAustralis)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToPhotoModeler)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToCalibCam)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToCalCam)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvCalibrateCamera)->Unit(benchmark::kMillisecond);
