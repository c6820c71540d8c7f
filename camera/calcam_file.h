#pragma once

// The CalCam camera calibration text (".cal"): its camera model, the fit of
// that model to a Calibration and back, and the file's writer and reader.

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

// Derivatives of a CalCam pixel: 2 rows (u, v) by 13 columns, stored column by
// column, each column holding (du, dv).
struct CalCamJacobian {
    enum Column { F = 0, XP, YP, B1, B2, K1, K2, K3, P1, P2, X, Y, Z };
    static constexpr int kColumns = 13;
    static constexpr int kParameterColumns = 10;

    double values[2 * kColumns] = {};

    double& du(int column) { return values[2 * column]; }
    double& dv(int column) { return values[2 * column + 1]; }
    double du(int column) const { return values[2 * column]; }
    double dv(int column) const { return values[2 * column + 1]; }
};

// A new record is all zero. Offsets are in pixels; the distortion terms work on
// offsets scaled by S and are added to the unscaled ones without scaling back.
struct CalCamCamera {
    std::uint64_t width = 0;   // image width in pixels
    std::uint64_t height = 0;  // image height in pixels
    double sensorWidth = 0.0;  // mm
    double sensorHeight = 0.0;
    double S = 0.0;   // scale applied to pixel offsets before the distortion terms
    double F = 0.0;   // focal length, pixels
    double XP = 0.0;  // principal point column, pixels
    double YP = 0.0;  // principal point row, pixels
    double B1 = 0.0;  // affinity (acts on the row)
    double B2 = 0.0;  // non-orthogonality (acts on the row)
    double K1 = 0.0, K2 = 0.0, K3 = 0.0;
    double P1 = 0.0, P2 = 0.0;

    // Camera-frame point to pixel; Z = 0 goes to (XP, YP).
    ImagePoint project(const vector3d& point) const;
    // project(point) - pixel, in pixels.
    ImagePoint residual(const vector3d& point, const ImagePoint& pixel) const;
    // Derivatives with respect to F, XP, YP, B1, B2, K1, K2, K3, P1, P2, X, Y, Z.
    CalCamJacobian projectJacobian(const vector3d& point) const;
};

// A camera and the matches its free parameters are fitted to.
struct CalCamFit {
    CalCamCamera camera;
    std::vector<PointMatch> matches;
};

// Fits F, XP, YP, B1, B2, K1..K3, P1, P2 of fit.camera to fit.matches (size,
// sensor size and S stay). On failure prints "lm_opt error" and leaves the
// camera unchanged.
bool fitCalCam(CalCamFit& fit);

// The CalCam model of calibration, sensorSize being (width, height) in mm.
// Prints the optimiser's progress and "Calibration converted, ..." or
// "Calibration conversion failed"; then, or when the samples or fitted errors
// are not finite, nothing is returned.
std::optional<CalCamCamera> calibrationToCalCam(const Calibration& calibration,
                                                const std::array<double, 2>& sensorSize);

// A Frame calibration fitted to camera's model; prints the lines of
// fromPointMatches and never fails.
Calibration calibrationFromCalCam(const CalCamCamera& camera);

// The samples calibrationFromCalCam fits: 100 x 100 rays on Z = 1 from -W/2F
// (and -H/2F) in steps of W/100F, so the grid stops one step short of the far
// edges while the other formats' grids reach them; each ray with the pixel
// project gives it.
std::vector<PointMatch> calCamMatches(const CalCamCamera& camera);

// Writes the file text with CR LF line ends; label names the camera in the
// header. Returns false when the stream has failed by the end.
bool writeCalCam(const CalCamCamera& camera, std::ostream& stream, const std::string& label,
                 const std::tm& date = localTimeNow());

// Reads a file's text. Fails, printing nothing and leaving camera untouched,
// when a required keyword is missing, the image size is negative, or a row's
// values go on with a number (a value cut in two).
bool readCalCam(std::istream& stream, CalCamCamera& camera);
