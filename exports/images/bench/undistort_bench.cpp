// Undistorting a 24-MPix photo (6000 x 4000, three channels, k1 = -0.1) in 8-bit, 16-bit and float
// samples: the undistortion task's resampling (warpImage with the fixed principal point and pixel
// aspect) against OpenCV 4.6's initUndistortRectifyMap + remap (bilinear, fixed-point maps, its
// fastest documented form), both including their maps, on the same thread count.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "document/image_operations/image_warp.h"
#include "exports/images/undistort_task.h"

namespace undistort_bench {

constexpr int kWidth = 6000, kHeight = 4000;

// The focal lengths differ by 10 px and the principal point lies 10 px off the centre (3000, 2000)
// on each axis, so squaring the pixels and centring the image both alter the camera matrix.
Calibration lens() {
    Calibration K = initCalibration(Calibration::Frame, kWidth, kHeight);
    K.fx = 5000;
    K.fy = 5010;
    K.cx = 3010;
    K.cy = 1990;
    K.k1 = -0.1;
    return K;
}

template <class T>
void fill(T* data, size_t count) {
    // The values run from 0 to 250 and fit every sample type tested, so 8-bit, 16-bit and float
    // images hold the same numbers.
    for (size_t i = 0; i < count; ++i)
        data[i] = static_cast<T>((i * 37) % 251);
}

template <class T>
void BM_WarpImage(benchmark::State& state) {
    const Calibration K = lens();
    image<T> source(kWidth, kHeight, 3);
    fill(source.data, size_t(kWidth) * kHeight * 3);
    image<T> target(kWidth, kHeight, 3);
    // Writing the target here maps its memory before the timed loop, not during the first
    // iteration.
    fill(target.data, size_t(kWidth) * kHeight * 3);
    const matrix3d Ki = photo_undistortion::intrinsicMatrix(K);
    const matrix3d T3 =
        photo_undistortion::warpMatrix(Ki, photo_undistortion::outputMatrix(Ki, kWidth, kHeight, true, true));
    // The matrices are ready by now, so the loop times warpImage alone; the distortion reaches it
    // through K.
    for (auto _ : state) {
        warpImage(&source, &target, T3, K);
        benchmark::DoNotOptimize(target.data);
    }
    // Each iteration counts 6000 * 4000 * 1e-6 = 24 MPix, and kIsRate divides the sum by the
    // elapsed time.
    state.counters["MPix/s"] = benchmark::Counter(
        double(kWidth) * kHeight * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["threads"] = omp_get_max_threads();
}

template <int CvType>
void BM_OpenCvRemap(benchmark::State& state) {
    // OpenCV keeps its own thread count, so it is set to the OpenMP one to keep the comparison
    // even.
    cv::setNumThreads(omp_get_max_threads());
    const Calibration K = lens();
    // cv::Mat takes rows first, hence height before width, the reverse of image<T>.
    cv::Mat source(kHeight, kWidth, CvType), target(kHeight, kWidth, CvType);
    cv::randu(source, 0, 250);
    target.setTo(0);
    const cv::Mat camera = (cv::Mat_<double>(3, 3) << K.fx, 0, K.cx, 0, K.fy, K.cy, 0, 0, 1);
    const double f = (K.fx + K.fy) / 2;
    // The output camera has square pixels with the mean focal length, (5000 + 5010) / 2 = 5005,
    // and its principal point at (3000, 2000).
    const cv::Mat fixed = (cv::Mat_<double>(3, 3) << f, 0, kWidth / 2.0, 0, f, kHeight / 2.0, 0, 0, 1);
    const cv::Mat distortion = (cv::Mat_<double>(1, 5) << K.k1, 0, 0, 0, 0);
    cv::Mat map1, map2;
    for (auto _ : state) {
        // The maps are rebuilt in each iteration, so their cost is part of the figure; CV_16SC2
        // puts whole pixel positions in map1 and interpolation table indices in map2.
        cv::initUndistortRectifyMap(camera, distortion, cv::Mat(), fixed, cv::Size(kWidth, kHeight), CV_16SC2,
                                    map1, map2);
        cv::remap(source, target, map1, map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        benchmark::DoNotOptimize(target.data);
    }
    state.counters["MPix/s"] = benchmark::Counter(
        double(kWidth) * kHeight * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["threads"] = cv::getNumThreads();
}

// Wall-clock time is needed because the work is spread over threads, and CPU time of the main
// thread would miss the others' share.
BENCHMARK_TEMPLATE(BM_WarpImage, unsigned char)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_TEMPLATE(BM_OpenCvRemap, CV_8UC3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_TEMPLATE(BM_WarpImage, unsigned short)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_TEMPLATE(BM_OpenCvRemap, CV_16UC3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_TEMPLATE(BM_WarpImage, float)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_TEMPLATE(BM_OpenCvRemap, CV_32FC3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace undistort_bench
