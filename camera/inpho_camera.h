#pragma once

// The polynomial interior model of an INPHO project's camera block: the
// conversions to and from a Calibration and the writer of a one-camera project
// text. There is no reader.

#include <cstdint>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "camera/calibration_convert.h"
#include "camera/calibration_fit.h"
#include "numerics/matrix.h"

// Residual derivatives, free parameters in fit order, then the point.
struct InphoJacobian : FormatJacobian<10> {
    enum Column { Sx = 0, Sy, X0, Y0, A1, A2, A3, A4, P1, P2, X, Y, Z };
};

// Image millimetres have their origin at the principal point, x to the right
// and y downwards. A pixel maps to the measured point e = (v - y0)/sy,
// f = (u - x0 - e*shear)/sx, which the radial polynomial A and the decentring
// terms (weighted by 1 + Q1 r^2 + Q2 r^4) correct onto the ray.
struct InphoCamera {
    std::uint64_t width = 0;   // pixels
    std::uint64_t height = 0;  // pixels
    double focalLength = 0.0;  // mm
    double sx = 0.0;           // pixels per mm, horizontal
    double sy = 0.0;           // pixels per mm, vertical
    double x0 = 0.0;           // principal point column, pixels
    double y0 = 0.0;           // principal point row, pixels
    double shear = 0.0;        // column shift per mm of y, pixels per mm
    // Radial coefficients of r^0, r^2, .., r^14.
    double A0 = 0.0, A1 = 0.0, A2 = 0.0, A3 = 0.0, A4 = 0.0, A5 = 0.0, A6 = 0.0, A7 = 0.0;
    double P1 = 0.0, P2 = 0.0;  // decentring, per mm
    double Q1 = 0.0, Q2 = 0.0;  // radial factor of the decentring terms

    // Ideal image point of point minus the corrected image point of pixel, in
    // millimetres; a point with Z = 0 has the ideal point (0, 0).
    ImagePoint residual(const vector3d& point, const ImagePoint& pixel) const;
    // Camera-frame direction (x, y, 1) of the corrected image point of pixel.
    vector3d unproject(const ImagePoint& pixel) const;
    InphoJacobian residualJacobian(const vector3d& point, const ImagePoint& pixel) const;
};

// A camera and the matches its free parameters are fitted to.
struct InphoFit {
    InphoCamera camera;
    std::vector<PointMatch> matches;
};

// Fits sx, sy, x0, y0, A1..A4, P1, P2 (the rest stays). On failure prints
// "lm_opt error" and leaves the camera unchanged.
bool fitInpho(InphoFit& fit);

// The INPHO model of calibration for a focal length in mm. Prints the
// optimiser's progress and "Calibration converted, ..." with the errors in
// pixels; on failure prints "Calibration conversion failed" and returns nothing.
std::optional<InphoCamera> calibrationToInpho(const Calibration& calibration, double focalLength);

// A Frame calibration fitted to camera's model over a pixel grid; prints the
// lines of fromPointMatches.
Calibration calibrationFromInpho(const InphoCamera& camera);

// Writes a one-camera project text with CR LF line ends, numbers in the
// stream's own precision and notation; spaces of label become underscores;
// date is the one the header shows. The second interior orientation row and
// the second decentring value carry -sy and -P2 (y upwards in the file).
// Returns false when the stream has failed by the end.
bool writeInphoCamera(const InphoCamera& camera, std::ostream& stream, const std::string& label,
                      const std::tm& date = localTimeNow());
