#pragma once

// The PhotoModeler camera calibration ini ("*.ini"): its camera model in
// millimetres on the format, the conversions to and from a Calibration, and the
// file's writer and reader.

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <vector>

#include "camera/calibration.h"
#include "camera/calibration_convert.h"
#include "camera/calibration_fit.h"
#include "numerics/matrix.h"

// Residual derivatives, free parameters in fit order, then the point.
struct PhotoModelerJacobian : FormatJacobian<9> {
    enum Column { F = 0, Xp, Yp, Fw, K1, K2, K3, P1, P2, X, Y, Z };
};

// A new record is all zero. The format spans the whole image from its top-left
// corner (pixel 0 at the left and top edges); image millimetres have their
// origin at the principal point, x to the right and y downwards.
struct PhotoModelerCamera {
    std::uint64_t width = 0;              // pixels
    std::uint64_t height = 0;             // pixels
    double F = 0.0;                       // focal length, mm
    double Xp = 0.0;                      // principal point from the left edge, mm
    double Yp = 0.0;                      // principal point from the top edge, mm
    double Fw = 0.0;                      // format width, mm
    double Fh = 0.0;                      // format height, mm
    double K1 = 0.0, K2 = 0.0, K3 = 0.0;  // radial, of r^2, r^4, r^6
    double P1 = 0.0, P2 = 0.0;            // decentring

    // Ideal image point of point minus the corrected image point of pixel, in
    // millimetres; a point with Z = 0 has the ideal point (0, 0).
    ImagePoint residual(const vector3d& point, const ImagePoint& pixel) const;
    // Camera-frame direction (x, y, 1) of the corrected image point of pixel.
    vector3d unproject(const ImagePoint& pixel) const;
    PhotoModelerJacobian residualJacobian(const vector3d& point, const ImagePoint& pixel) const;
};

// A camera and the matches its free parameters are fitted to.
struct PhotoModelerFit {
    PhotoModelerCamera camera;
    std::vector<PointMatch> matches;
};

// Fits F, Xp, Yp, Fw, K1..K3, P1, P2; the size and Fh stay, so Fh carries the
// millimetre scale and Fw the pixel aspect. On failure prints "lm_opt error"
// and leaves the camera unchanged.
bool fitPhotoModeler(PhotoModelerFit& fit);

// The PhotoModeler model of calibration for a focal length in mm. Prints the
// optimiser's progress and "Calibration converted, ..." with the errors in
// pixels; on failure prints "Calibration conversion failed" and returns nothing.
std::optional<PhotoModelerCamera> calibrationToPhotoModeler(const Calibration& calibration,
                                                            double focalLength);

// camera's model over conversionPixelGrid: each pixel with the ray unproject
// gives it.
std::vector<PointMatch> photoModelerMatches(const PhotoModelerCamera& camera);

// A Frame calibration fitted to photoModelerMatches; prints the lines of
// fromPointMatches.
Calibration calibrationFromPhotoModeler(const PhotoModelerCamera& camera);

// Writes the ini text with CR LF line ends. Returns false when the stream has
// failed by the end.
bool writePhotoModeler(const PhotoModelerCamera& camera, std::ostream& stream);

// Reads an ini text; sections are not told apart. Fails, printing nothing and
// leaving camera untouched, when a key is missing, its value is not followed by
// the closing ";" (a line cut, perhaps inside its value), the image size is
// negative, or a key's value goes on with a number or an exponent (a value cut
// in two).
bool readPhotoModeler(std::istream& stream, PhotoModelerCamera& camera);
