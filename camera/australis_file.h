#pragma once

// The camera parameter text of the Australis bundle adjustment ("*.txt"): its
// camera model in millimetres on the sensor, the conversions to and from a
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

// Residual derivatives, free parameters in fit order, then the point.
struct AustralisJacobian : FormatJacobian<10> {
    enum Column { C = 0, XP, YP, K1, K2, K3, P1, P2, B1, B2, X, Y, Z };
};

// A new record is all zero. Image millimetres have their origin at the
// principal point, x to the right and y upwards; the image centre is the pixel
// (W/2, H/2). The corrections are evaluated at the measured point and added to
// it, so for a perfect calibration the corrected point is the ideal one.
struct AustralisCamera {
    std::uint64_t width = 0;              // pixels
    std::uint64_t height = 0;             // pixels
    double pixelWidth = 0.0;              // mm
    double pixelHeight = 0.0;             // mm
    double C = 0.0;                       // principal distance, mm
    double XP = 0.0;                      // principal point right of the image centre, mm
    double YP = 0.0;                      // principal point above the image centre, mm
    double K1 = 0.0, K2 = 0.0, K3 = 0.0;  // radial, of r^2, r^4, r^6
    double P1 = 0.0, P2 = 0.0;            // decentring
    double B1 = 0.0, B2 = 0.0;            // affinity and non-orthogonality

    // Ideal image point of point minus the corrected image point of pixel, in
    // millimetres; a point with Z = 0 has the ideal point (0, 0).
    ImagePoint residual(const vector3d& point, const ImagePoint& pixel) const;
    // Camera-frame direction (x, y, 1) of the corrected image point of pixel.
    vector3d unproject(const ImagePoint& pixel) const;
    AustralisJacobian residualJacobian(const vector3d& point, const ImagePoint& pixel) const;
};

// A camera and the matches its free parameters are fitted to.
struct AustralisFit {
    AustralisCamera camera;
    std::vector<PointMatch> matches;
};

// Fits C, XP, YP, K1..K3, P1, P2, B1, B2 (size and pixel size stay). On failure
// prints "lm_opt error" and leaves the camera unchanged.
bool fitAustralis(AustralisFit& fit);

// The Australis model of calibration for pixelSize (width, height) in mm.
// Prints the optimiser's progress and "Calibration converted, ..." with the
// errors in pixels; on failure prints "Calibration conversion failed" and
// returns nothing.
std::optional<AustralisCamera> calibrationToAustralis(const Calibration& calibration,
                                                      const std::array<double, 2>& pixelSize);

// A Frame calibration fitted to camera's model over a pixel grid; prints the
// lines of fromPointMatches.
Calibration calibrationFromAustralis(const AustralisCamera& camera);

// camera's model over conversionPixelGrid, the samples calibrationFromAustralis
// fits: each pixel with the ray unproject gives it.
std::vector<PointMatch> australisMatches(const AustralisCamera& camera);

// Writes the file text with CR LF line ends; spaces of label become
// underscores; date is the one the header shows. Returns false when the stream
// has failed by the end.
bool writeAustralis(const AustralisCamera& camera, std::ostream& stream, const std::string& label,
                    const std::tm& date = localTimeNow());

// Reads a file's text, taking each parameter from the final-value column.
// Fails, printing nothing and leaving camera untouched, when a keyword is
// missing, the image size is negative, or a row holds other than three columns
// (initial value, adjustment, final value) or five (with the standard errors).
bool readAustralis(std::istream& stream, AustralisCamera& camera);
