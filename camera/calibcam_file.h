#pragma once

// The camera parameter text of 3DM CalibCam ("*.txt"): its forward camera
// model in millimetres on the sensor, the conversions to and from a
// Calibration, and the file's writer and reader.

#include <array>
#include <cstdint>
#include <ctime>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "camera/calibration_convert.h"
#include "camera/calibration_fit.h"
#include "numerics/matrix.h"

// Pixel derivatives, free parameters in fit order, then the point.
struct CalibCamJacobian : FormatJacobian<11> {
    enum Column { C = 0, XP, YP, K1, K2, K3, K4, P1, P2, B1, B2, X, Y, Z };
};

// A new record is all zero. The model runs forwards: the distortion is
// evaluated at the ideal image point (millimetres, y upwards) and subtracted.
// Its image centre is the pixel ((W + 1)/2, (H - 1)/2), which XP and YP are
// offsets from.
struct CalibCamCamera {
    std::uint64_t width = 0;                        // pixels
    std::uint64_t height = 0;                       // pixels
    double pixelWidth = 0.0;                        // mm
    double pixelHeight = 0.0;                       // mm
    double C = 0.0;                                 // principal distance, mm
    double XP = 0.0;                                // principal point offset, x to the right, mm
    double YP = 0.0;                                // principal point offset, y upwards, mm
    double K1 = 0.0, K2 = 0.0, K3 = 0.0, K4 = 0.0;  // radial, of r^2 .. r^8
    double P1 = 0.0, P2 = 0.0;                      // decentring
    double B1 = 0.0, B2 = 0.0;                      // affinity and non-orthogonality

    // Camera-frame point to pixel; a point with Z = 0 has the ideal point (0, 0).
    ImagePoint project(const vector3d& point) const;
    // project(point) - pixel, in pixels.
    ImagePoint residual(const vector3d& point, const ImagePoint& pixel) const;
    CalibCamJacobian projectJacobian(const vector3d& point) const;
};

// A camera and the matches its free parameters are fitted to.
struct CalibCamFit {
    CalibCamCamera camera;
    std::vector<PointMatch> matches;
};

// Fits C, XP, YP, K1..K4, P1, P2, B1, B2 (size and pixel size stay). On
// failure prints "lm_opt error" and leaves the camera unchanged.
bool fitCalibCam(CalibCamFit& fit);

// The 3DM CalibCam model of calibration for pixelSize (width, height) in mm.
// Prints the optimiser's progress and "Calibration converted, ..."; on failure
// prints "Calibration conversion failed" and returns nothing.
std::optional<CalibCamCamera> calibrationToCalibCam(const Calibration& calibration,
                                                    const std::array<double, 2>& pixelSize);

// A Frame calibration fitted to camera's model over a grid of directions
// spanning the sensor; prints the lines of fromPointMatches.
Calibration calibrationFromCalibCam(const CalibCamCamera& camera);

// The samples calibrationFromCalibCam fits: 100 x 100 rays on Z = 1 spanning
// the sensor edge to edge, each with the pixel project gives it.
std::vector<PointMatch> calibCamMatches(const CalibCamCamera& camera);

// Writes the file text with CR LF line ends; spaces of label become
// underscores; date is the one the header shows. Returns false when the stream
// has failed by the end.
bool writeCalibCam(const CalibCamCamera& camera, std::ostream& stream, const std::string& label,
                   const std::tm& date = localTimeNow());

// Reads a file's text, taking each parameter from the value column. Fails,
// printing nothing and leaving camera untouched, when a keyword is missing, the
// image size is negative, or a row holds other columns than the value and
// perhaps its standard error, or holds the error where another row does not.
bool readCalibCam(std::istream& stream, CalibCamCamera& camera);
