// The calibrate command on OpenCV's thirteen example photos (left*.jpg, 640 x 480) beside OpenCV
// 4.6 doing the same work on the same files: read each photo as grey, findChessboardCorners (9 x 6,
// its default flags) with cornerSubPix (11 x 11 window, 30 iterations or 0.1 px), then
// calibrateCamera with the command's fit flags: fx and fy free (or the aspect tied, argument 1),
// principal point free, k1 to k3, no tangential terms. Photos without a board are left out on both
// sides. Both run on one thread (OpenMP and OpenCV set to 1); the command's printing goes to a
// discarded stream. The fitted values and the RMS error are the counters.
// Compare interleaved and pinned, with `uptime` noted:
//   taskset -c 0 bench_lens_calibrate_command --benchmark_enable_random_interleaving=true
//   --benchmark_repetitions=3
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "lens/gui/commands/cmd_calibrate.h"
#include "lens/scene.h"

namespace lens {
namespace {

std::vector<std::string> examplePhotos() {
    std::vector<std::string> paths;
    for (int i = 1; i <= 14; ++i) {
        if (i == 10)
            continue;
        char name[64];
        std::snprintf(name, sizeof name, "/usr/share/doc/opencv-doc/examples/data/left%02d.jpg", i);
        paths.push_back(name);
    }
    return paths;
}

struct NoProgress : ProgressCallback {
    void progress(double) override {}
    void subrange(double, double) override {}
    void status(const char*) override {}
};

// Standard output into a string while alive.
struct Quiet {
    Quiet() : old(std::cout.rdbuf(sink.rdbuf())) {}
    ~Quiet() { std::cout.rdbuf(old); }
    std::ostringstream sink;
    std::streambuf* old;
};

// Mean of the squared reprojection errors of the corners the fit kept, rooted.
double commandRms(const CmdCalibrate& command, const LensGroup& group, const Calibration& fit) {
    double squares = 0.0;
    std::size_t count = 0;
    for (const LensPhotoPtr& photo : group.photos) {
        const auto found = command.photoFits.find(photo.get());
        if (found == command.photoFits.end() || found->second.pose == Transform4{})
            continue;
        const CmdCalibrate::PhotoFit& f = found->second;
        for (std::size_t c = 0; c < f.imagePoints.size(); ++c) {
            if (!f.inliers[c])
                continue;
            const double d[3] = {f.objectPoints[c].x - f.pose[3], f.objectPoints[c].y - f.pose[7],
                                 f.objectPoints[c].z - f.pose[11]};
            vector3d camera;
            for (int r = 0; r < 3; ++r)
                camera[r] = f.pose[std::size_t(r)] * d[0] + f.pose[std::size_t(4 + r)] * d[1] +
                            f.pose[std::size_t(8 + r)] * d[2];
            const ImagePoint p = fit.project(camera);
            squares += std::pow(p.u - f.imagePoints[c].x, 2) + std::pow(p.v - f.imagePoints[c].y, 2);
            ++count;
        }
    }
    return count ? std::sqrt(squares / double(count)) : -1.0;
}

void BM_CalibrateCommand(benchmark::State& state) {
    const std::vector<std::string> paths = examplePhotos();
    if (!std::filesystem::exists(paths.front())) {
        state.SkipWithError("no chessboard photos: install opencv-doc");
        return;
    }
    omp_set_num_threads(1);
    Scene scene;
    scene.document().addPhotos(paths);
    if (scene.document().groups.size() != 1) {
        state.SkipWithError("the photos did not form one group");
        return;
    }
    Calibration fit;
    double rms = 0.0;
    NoProgress progress;
    for (auto _ : state) {
        CmdCalibrate command(scene, nullptr);
        command.fitAspect = state.range(0) == 0;
        {
            Quiet quiet;
            command.run(&progress);
        }
        const LensGroup& group = *scene.document().groups.front();
        fit = command.groupResults[&group].calibration;
        rms = commandRms(command, group, fit);
        benchmark::DoNotOptimize(fit);
    }
    state.counters["fx"] = fit.fx;
    state.counters["fy"] = fit.fy;
    state.counters["cx"] = fit.cx;
    state.counters["cy"] = fit.cy;
    state.counters["k1"] = fit.k1;
    state.counters["rms"] = rms;
    scene.document().clear();
}

void BM_CalibrateOpenCv(benchmark::State& state) {
    const std::vector<std::string> paths = examplePhotos();
    if (!std::filesystem::exists(paths.front())) {
        state.SkipWithError("no chessboard photos: install opencv-doc");
        return;
    }
    cv::setNumThreads(1);
    std::vector<cv::Point3f> board;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x)
            board.emplace_back(float(x), float(y), 0.0f);
    cv::Mat K, dist;
    double rms = 0.0;
    for (auto _ : state) {
        std::vector<std::vector<cv::Point2f>> image;
        std::vector<std::vector<cv::Point3f>> object;
        for (const std::string& path : paths) {
            const cv::Mat grey = cv::imread(path, cv::IMREAD_GRAYSCALE);
            std::vector<cv::Point2f> corners;
            if (!cv::findChessboardCorners(grey, cv::Size(9, 6), corners,
                                           cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE))
                continue;
            cv::cornerSubPix(grey, corners, cv::Size(11, 11), cv::Size(-1, -1),
                             cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30, 0.1));
            image.push_back(corners);
            object.push_back(board);
        }
        std::vector<cv::Mat> rvecs, tvecs;
        K = cv::Mat::eye(3, 3, CV_64F);
        const int flags =
            cv::CALIB_ZERO_TANGENT_DIST | (state.range(0) == 1 ? cv::CALIB_FIX_ASPECT_RATIO : 0);
        rms = cv::calibrateCamera(object, image, cv::Size(640, 480), K, dist, rvecs, tvecs, flags);
        benchmark::DoNotOptimize(rms);
    }
    state.counters["fx"] = K.at<double>(0, 0);
    state.counters["fy"] = K.at<double>(1, 1);
    state.counters["cx"] = K.at<double>(0, 2);
    state.counters["cy"] = K.at<double>(1, 2);
    state.counters["k1"] = dist.at<double>(0);
    state.counters["rms"] = rms;
}

BENCHMARK(BM_CalibrateCommand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CalibrateOpenCv)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace lens
