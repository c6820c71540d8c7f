// OpenCV's own calibration of its thirteen example chessboard photos (left01.jpg to left14.jpg,
// package opencv-doc; 640 x 480, 9 x 6 inner corners), for the tests that calibrate them: OpenCV
// 4.6's calibrateCamera on its refined corners (findChessboardCorners, then cornerSubPix 11 x 11,
// 30 iterations or 0.1 px) with the model the lens fits there: aspect fixed, k1 to k3, no
// tangential terms. RMS 0.402262 px. bench_lens_opencv_comparison repeats it.
#pragma once

#include <cmath>

namespace lens {
namespace opencv_example {

constexpr const char* kFolder = "/usr/share/doc/opencv-doc/examples/data";
constexpr double kFx = 535.74442861, kCx = 342.31916606, kCy = 234.07132386;
constexpr double kK1 = -0.26914867, kK2 = -0.01926409, kK3 = 0.21073409;
constexpr double kRms = 0.402262;
// Where the displacement is compared: out towards the image corner, but still where boards were
// (beyond them the fit of k3 is free to differ by pixels).
constexpr double kProbeX = 100.0, kProbeY = 80.0;

// The displacement OpenCV's model gives the probe pixel: its undistorted position found by
// fixed-point steps on the normalised coordinates.
inline double probeDisplacement() {
    const double xd = (kProbeX - kCx) / kFx, yd = (kProbeY - kCy) / kFx;
    double x = xd, y = yd;
    for (int i = 0; i < 200; ++i) {
        const double r2 = x * x + y * y;
        const double radial = 1 + kK1 * r2 + kK2 * r2 * r2 + kK3 * r2 * r2 * r2;
        x = xd / radial;
        y = yd / radial;
    }
    return std::hypot((x - xd) * kFx, (y - yd) * kFx);
}

}  // namespace opencv_example
}  // namespace lens
