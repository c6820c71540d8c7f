// The fit of one camera calibration and one pose per photo to the chessboard corners of a group
// of photos taken with the same camera and lens: a closed-form start (Zhang, "A flexible new
// technique for camera calibration", 2000: the board's axes perpendicular and of equal length in
// each homography, principal point at the image centre), a pose per photo from its homography
// refined by Gauss-Newton, then three passes of damped Gauss-Newton over all parameters with the
// corners beyond three times their photo's RMS error rejected after the first two. A fisheye
// starts instead from the focal length whose rays put each photo's corners on a plane, with the
// poses from those rays, and its passes are Levenberg-Marquardt (only steps that lower the error).
//
// Pixel convention: that of Calibration (camera/calibration.h); board points have Z = 0. A board
// point X lies at R·X + t in the camera's frame. Single-threaded and deterministic: the same
// input gives the same result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "camera/calibration.h"

namespace lens {

struct CalibrationOptions {
    bool fitF = true;  // not consulted: the focal length is always fitted
    bool fitCxCy = true;
    bool fitK1K2K3 = true;
    bool fitAspect = true;  // fy fitted on its own; otherwise fy = fx throughout
    bool fitSkew = false;
    bool fitP1P2 = false;
    bool fitK4 = false;
    int32_t width = 0;
    int32_t height = 0;
    // Nonzero prints one line per fit pass: "lm opt: ", an "x" per iteration, then the mean
    // squared reprojection error of the first and the last iteration.
    int32_t verbose = 0;
    int32_t type = Calibration::Frame;  // 1 frame or 2 fisheye
};

struct CornerPoint2 {
    double x = 0.0;
    double y = 0.0;
};

struct CornerPoint3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

class CalibrationSolver {
public:
    CalibrationSolver(int photoCount, const CalibrationOptions& options);

    // The corners of one photo: image points in pixels and their board points. False for an
    // index outside the photo count or arrays of different lengths.
    bool setPhoto(int index, const std::vector<CornerPoint2>& imagePoints,
                  const std::vector<CornerPoint3>& objectPoints);

    // The whole fit; true when all three passes completed and the fit holds (see failure()).
    // False, changing nothing, with fewer than 3 photos or a photo with fewer than 4 points; false
    // too when the fit ends far above the corners' precision (an RMS error over kMostFitRms
    // pixels), with a parameter that is not finite or at a bound of the model (a focal length not
    // above 0, the principal point outside the image, an inlier corner behind the camera, beyond
    // 90 degrees of a fisheye or where the radial distortion stops growing): the fitted values are
    // then no calibration, whatever the calibration() record holds.
    bool solve();
    // Why the last solve() returned false, in words for the user; empty after a fit that holds.
    const std::string& failure() const { return failure_; }
    // The RMS reprojection error of the inlier corners after the last solve(), in pixels.
    double rms() const { return rms_; }

    // Type, size, fitted parameters (unfitted ones at their start), distortion limit 1e9.
    Calibration calibration() const { return calibration_; }
    // The variance of each fitted parameter in the same layout (0 for unfitted ones): the
    // diagonal of the pseudo-inverse of the last pass's normal matrix, unscaled.
    Calibration variances() const { return variances_; }
    // The RMS error above which a fit is taken to have failed: a board lying about its squares, a
    // model that cannot follow the lens, or a fit that diverged. Corners are found to a tenth of a
    // pixel; real calibrations end below 1 pixel.
    static constexpr double kMostFitRms = 2.0;

    // Angle-axis rotation and translation; false for an index outside the photo count.
    bool pose(int index, double rotation[3], double translation[3]) const;
    // 1 inlier, 0 rejected, one per corner; false for an index outside the photo count.
    bool inliers(int index, std::vector<unsigned char>& flags) const;

private:
    struct Photo {
        double rotation[3] = {0, 0, 0};
        double translation[3] = {0, 0, 0};
        std::vector<CornerPoint2> image;
        std::vector<CornerPoint3> object;
        std::vector<unsigned char> inlier;
    };

    void estimateInitialIntrinsics();
    // The fisheye start: the principal point at the image centre and the focal length whose rays
    // make each photo's corners the image of a plane best (the corners' angular spread).
    void estimateFisheyeIntrinsics();
    // The pose from the plane through the corners' normalised image points (a fisheye's: through
    // their rays), then refined.
    void initPose(Photo& photo) const;
    void refinePose(Photo& photo) const;
    // The reason the fitted values are no calibration, or empty; sets rms_.
    std::string checkFit();
    bool optimize();
    // The normal matrix and gradient of the inlier corners at the current values, and their sum
    // of squared residuals.
    double normalEquations(const std::vector<std::vector<int>>& inlierCorners, std::vector<double>& A,
                           std::vector<double>& g) const;
    double sumOfSquares(const std::vector<std::vector<int>>& inlierCorners) const;
    void unpackAll(const std::vector<double>& params);
    // The fisheye's fit pass: steps taken only where they lower the error.
    bool optimizeDamped(const std::vector<std::vector<int>>& inlierCorners, std::size_t inlierCount,
                        std::vector<double>& params);
    // The variances from the pseudo-inverse of the normal matrix A (N x N).
    void storeVariances(std::vector<double> A, int N);
    void rejectOutliers();
    // Pixel of each listed corner and, when asked, its rows of the intrinsic Jacobian (E columns)
    // and of the pose Jacobian (6 columns), two rows per corner.
    void projectPhoto(const Photo& photo, const std::vector<int>& corners, std::vector<CornerPoint2>& pixels,
                      std::vector<double>* intrinsicRows, std::vector<double>* poseRows) const;
    void packIntrinsics(double* values) const;
    void unpackIntrinsics(const double* values);

    CalibrationOptions options_;
    std::vector<Photo> photos_;
    // The fitted intrinsics, in parameter order (Jacobian columns of Calibration).
    std::vector<int> fitted_;
    bool tied_ = false;
    Calibration calibration_;
    Calibration variances_;
    std::string failure_;
    double rms_ = 0.0;
};

}  // namespace lens
