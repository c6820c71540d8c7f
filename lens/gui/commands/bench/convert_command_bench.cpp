// One conversion of an outside calibration per format (100 x 100 samples, the frame model's eleven
// parameters) through the convert command's run, beside OpenCV 4.6's calibrateCamera fitting the
// same 10 000 correspondences (the rays at Z = 1 as object points of one view, the linear start as
// its intrinsic guess, five distortion terms). OpenCV has no fixed-pose option, so it fits the
// view's six pose parameters as well; its pose starts at the solution (solvePnP on the guess).
// The sources are made before timing; both sides on one thread; the command's printing goes to a
// discarded stream. The RMS errors are the counters.
// Compare interleaved and pinned, with `uptime` noted:
//   taskset -c 0 bench_lens_convert_command --benchmark_enable_random_interleaving=true
//   --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <cmath>
#include <iostream>
#include <sstream>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "camera/australis_file.h"
#include "camera/calcam_file.h"
#include "camera/calibcam_file.h"
#include "camera/photomodeler_file.h"
#include "lens/gui/commands/cmd_convert.h"
#include "lens/scene.h"

namespace lens {
namespace {

struct Quiet {
    std::ostringstream sink;
    std::streambuf* old;
    Quiet() : old(std::cout.rdbuf(sink.rdbuf())) {}
    ~Quiet() { std::cout.rdbuf(old); }
};

Calibration truthCamera() {
    Calibration c;
    c.width = 3000;
    c.height = 2000;
    c.fx = 2400.0;
    c.fy = 2412.0;
    c.cx = 1508.0;
    c.cy = 994.0;
    c.skew = 0.6;
    c.k1 = -0.03;
    c.k2 = 0.008;
    c.p1 = 2e-4;
    c.p2 = -1e-4;
    return c;
}

// The command's record of each format, from the truth converted into it.
CmdConvert sourceOf(Scene& scene, int format) {
    Quiet quiet;
    const Calibration truth = truthCamera();
    CmdConvert c(scene, nullptr);
    c.calib_type = format;
    c.width = 3000;
    c.height = 2000;
    if (format == CmdConvert::PhotoModeler) {
        const PhotoModelerCamera m = *calibrationToPhotoModeler(truth, 24.0);
        c.flength = m.F, c.cx = m.Xp, c.cy = m.Yp, c.sensor_width = m.Fw, c.sensor_height = m.Fh;
        c.k1 = m.K1, c.k2 = m.K2, c.k3 = m.K3, c.p1 = m.P1, c.p2 = m.P2;
    } else if (format == CmdConvert::Australis || format == CmdConvert::CalibCam) {
        if (format == CmdConvert::Australis) {
            const AustralisCamera a = *calibrationToAustralis(truth, {0.006, 0.006});
            c.pixel_width = a.pixelWidth, c.pixel_height = a.pixelHeight, c.flength = a.C, c.cx = a.XP;
            c.cy = a.YP, c.k1 = a.K1, c.k2 = a.K2, c.k3 = a.K3, c.p1 = a.P1, c.p2 = a.P2, c.affinity = a.B1;
            c.skew = a.B2;
        } else {
            const CalibCamCamera a = *calibrationToCalibCam(truth, {0.006, 0.006});
            c.pixel_width = a.pixelWidth, c.pixel_height = a.pixelHeight, c.flength = a.C, c.cx = a.XP;
            c.cy = a.YP, c.k1 = a.K1, c.k2 = a.K2, c.k3 = a.K3, c.k4 = a.K4, c.p1 = a.P1, c.p2 = a.P2;
            c.affinity = a.B1, c.skew = a.B2;
        }
    } else {
        const CalCamCamera a = *calibrationToCalCam(truth, {18.0, 12.0});
        c.scaling = a.S, c.flength = a.F, c.cx = a.XP, c.cy = a.YP, c.affinity = a.B1, c.skew = a.B2;
        c.k1 = a.K1, c.k2 = a.K2, c.k3 = a.K3, c.p1 = a.P1, c.p2 = a.P2;
    }
    return c;
}

double rmsOf(const Calibration& c, const std::vector<PointMatch>& matches) {
    double sum = 0.0;
    for (const PointMatch& m : matches) {
        const ImagePoint e = c.error(vector3d(m.X, m.Y, m.Z), ImagePoint(m.u, m.v));
        sum += e.u * e.u + e.v * e.v;
    }
    return std::sqrt(sum / double(matches.size()));
}

void BM_ConvertCommand(benchmark::State& state) {
    Scene scene;
    const CmdConvert source = sourceOf(scene, int(state.range(0)));
    double rms = 0.0;
    for (auto _ : state) {
        CmdConvert command = source;
        Quiet quiet;
        const bool converted = command.run(nullptr);
        benchmark::DoNotOptimize(converted);
        state.PauseTiming();
        rms = converted ? rmsOf(command.report->records[0].value, command.matches) : -1.0;
        state.ResumeTiming();
    }
    state.counters["rms_px"] = rms;
}

void BM_OpenCvCalibrateCamera(benchmark::State& state) {
    cv::setNumThreads(1);
    Scene scene;
    CmdConvert source = sourceOf(scene, int(state.range(0)));
    {
        Quiet quiet;
        source.run(nullptr);
    }
    std::vector<cv::Point3f> object;
    std::vector<cv::Point2f> image;
    for (const PointMatch& m : source.matches) {
        object.emplace_back(float(m.X), float(m.Y), float(m.Z));
        image.emplace_back(float(m.u), float(m.v));
    }
    std::vector<std::pair<double, double>> columns, rows;
    for (const PointMatch& m : source.matches) {
        columns.emplace_back(m.X, m.u);
        rows.emplace_back(m.Y, m.v);
    }
    const LineFit lu = fitLine(columns), lv = fitLine(rows);
    double rms = 0.0;
    for (auto _ : state) {
        cv::Mat K = (cv::Mat_<double>(3, 3) << lu.slope, 0, lu.intercept, 0, lv.slope, lv.intercept, 0, 0, 1);
        cv::Mat distortion = cv::Mat::zeros(5, 1, CV_64F);
        std::vector<cv::Mat> rvecs, tvecs;
        rms = cv::calibrateCamera(std::vector<std::vector<cv::Point3f>>{object},
                                  std::vector<std::vector<cv::Point2f>>{image}, cv::Size(3000, 2000), K,
                                  distortion, rvecs, tvecs, cv::CALIB_USE_INTRINSIC_GUESS,
                                  cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, 0));
        benchmark::DoNotOptimize(rms);
    }
    state.counters["rms_px"] = rms;
}

// Arguments: 0 PhotoModeler, 1 Australis, 2 3DM CalibCam, 3 CalCam.
BENCHMARK(BM_ConvertCommand)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvCalibrateCamera)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lens

BENCHMARK_MAIN();
