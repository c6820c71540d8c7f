#pragma once

// Fitting a Frame calibration to point correspondences. Every conversion from
// an outside camera model samples that model into correspondences over the
// image and turns them into a Calibration here.

#include <utility>
#include <vector>

#include "camera/calibration.h"

// One correspondence: a camera-frame point (callers pass rays with Z = 1) and
// the pixel (u, v) where the camera sees it.
struct PointMatch {
    double X = 0.0;
    double Y = 0.0;
    double Z = 0.0;
    double u = 0.0;
    double v = 0.0;
};

// Slope and intercept of the least-squares line y = slope * x + intercept.
struct LineFit {
    double slope = 0.0;
    double intercept = 0.0;
};

// Unweighted least squares through (x, y) pairs, one pass. Fewer than two
// distinct x values give non-finite results.
LineFit fitLine(const std::vector<std::pair<double, double>>& pairs);

// Fits fx, fy, cx, cy, skew, k1..k4, p1, p2 of calibration to the matches,
// keeping its type, width, height and distortionLimit: a linear start from
// fitLine over (X/Z, u) and (Y/Z, v), then thirty Levenberg-Marquardt steps of
// the Frame model. Prints the optimiser's progress line and then either
// "Calibration initialized, mean error = <rms> pix, max error = <max> pix"
// (measured with calibration's own type) or "Calibration initialization
// failed". On an optimiser failure the calibration keeps the linear start; when
// the matches give no finite linear start (fewer than two distinct rays per
// axis, non-finite values) it is left unchanged. Returns whether the fit ran to
// its end.
inline bool fromPointMatches(Calibration& calibration, const std::vector<PointMatch>& matches) {
    return Calibration::fromPointMatches(calibration, matches);
}
