// One 12.7 MP (4365 x 2908) synthetic chessboard photo at the test project's defaults (blur 5,
// noise 10, top clamp 0.1) with radial and tangential distortion, beside OpenCV 4.6 making the
// same picture: initUndistortRectifyMap for the distortion, remap of the ideal tilted board (drawn
// before timing, which favours OpenCV: our side renders it per pixel), GaussianBlur of the same
// sigma, uniform noise and the level stretch. Both sides on one thread, output buffers touched
// before timing. The work differs where OpenCV is spared: its map evaluates the distortion
// polynomial once per pixel, while the photo needs the undistorted ray of each pixel, five
// fixed-point steps of divisions (which take most of our time); the board is drawn before its
// clock starts. Compare interleaved and pinned, with `uptime` noted:
//   taskset -c 0 bench_lens_synthetic_chessboard --benchmark_enable_random_interleaving=true \
//     --benchmark_repetitions=3
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "lens/calibration/synthetic_chessboard.h"
#include "numerics/random.h"

namespace lens {
namespace {

constexpr int kWidth = 4365, kHeight = 2908;

SynthesisParameters parameters() {
    SynthesisParameters p;
    p.k1 = -0.1;
    p.k2 = 0.02;
    p.p1 = 2e-4;
    p.p2 = -1e-4;
    return p;
}

void BM_SynthesizeChessboardImage(benchmark::State& state) {
    const SynthesisParameters p = parameters();
    std::vector<unsigned char> pixels(std::size_t(kWidth) * kHeight, 1);
    omp_set_num_threads(1);
    seedRandom15(1);
    for (auto _ : state) {
        const bool ok = synthesizeChessboardImage(pixels.data(), kWidth, kWidth, kHeight, p);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.counters["MP"] = kWidth * double(kHeight) / 1e6;
}

// The ideal board under a 20 degree tilt, as float levels, drawn once.
cv::Mat idealBoard(const SynthesisParameters& p) {
    cv::Mat board(kHeight, kWidth, CV_32F);
    const double cx = (kWidth - 1) / 2.0, cy = (kHeight - 1) / 2.0, t = 0.35;
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c) {
            const double x = (c - cx) / p.fx, y = (r - cy) / p.fy;
            const double w = 1.0 + std::sin(t) * x;
            const double X = x * std::cos(t) * p.fx / p.cellSize / w, Y = y * p.fx / p.cellSize / w;
            const long i = long(std::floor(X)), j = long(std::floor(Y));
            board.at<float>(r, c) = ((i + j) & 1) ? 255.0f : 0.0f;
        }
    return board;
}

void BM_OpenCvUndistortRemapBlur(benchmark::State& state) {
    cv::setNumThreads(1);
    const SynthesisParameters p = parameters();
    const cv::Mat ideal = idealBoard(p);
    const cv::Matx33d K(p.fx, 0, (kWidth - 1) / 2.0, 0, p.fy, (kHeight - 1) / 2.0, 0, 0, 1);
    const cv::Vec4d distortion(p.k1, p.k2, p.p1, p.p2);
    cv::Mat mapX(kHeight, kWidth, CV_32F, cv::Scalar(0)), mapY(kHeight, kWidth, CV_32F, cv::Scalar(0));
    cv::Mat distorted(kHeight, kWidth, CV_32F, cv::Scalar(0)),
        blurred(kHeight, kWidth, CV_32F, cv::Scalar(0));
    cv::Mat noise(kHeight, kWidth, CV_32F, cv::Scalar(0)), out(kHeight, kWidth, CV_8U, cv::Scalar(0));
    const double lo = 255.0 * p.clampLo, hi = 255.0 * (1.0 - p.clampHi);
    cv::RNG rng(1);
    for (auto _ : state) {
        // For each photo pixel, where the ideal camera sees its ray: the distortion map.
        cv::initUndistortRectifyMap(K, distortion, cv::Matx33d::eye(), K, cv::Size(kWidth, kHeight), CV_32FC1,
                                    mapX, mapY);
        cv::remap(ideal, distorted, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        cv::GaussianBlur(distorted, blurred, cv::Size(0, 0), p.blur, p.blur, cv::BORDER_REPLICATE);
        rng.fill(noise, cv::RNG::UNIFORM, -p.noise, p.noise);
        blurred += noise;
        blurred.convertTo(out, CV_8U, 255.0 / (hi - lo), -lo * 255.0 / (hi - lo));
        benchmark::DoNotOptimize(out.data);
    }
    state.counters["MP"] = kWidth * double(kHeight) / 1e6;
}

BENCHMARK(BM_SynthesizeChessboardImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvUndistortRemapBlur)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lens

BENCHMARK_MAIN();
