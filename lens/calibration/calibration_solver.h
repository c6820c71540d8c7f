// The fit of one camera calibration and one pose per photo to the chessboard corners of a group
// of photos taken with the same camera and lens: a closed-form start (Zhang, "A flexible new
// technique for camera calibration", 2000: the board's axes perpendicular and of equal length in
// each homography, principal point at the image centre), a pose per photo from its homography
// refined by Gauss-Newton, then three passes of damped Gauss-Newton over all parameters with the
// corners beyond three times their photo's RMS error rejected after the first two.
//
// Pixel convention: that of Calibration (camera/calibration.h); board points have Z = 0. A board
// point X lies at R·X + t in the camera's frame. Single-threaded and deterministic: the same
// input gives the same result.
#pragma once

#include <cstdint>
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

    // The whole fit; true when all three passes completed. False, changing nothing, with fewer
    // than 3 photos or a photo with fewer than 4 points.
    bool solve();

    // Type, size, fitted parameters (unfitted ones at their start), distortion limit 1e9.
    Calibration calibration() const { return calibration_; }
    // The variance of each fitted parameter in the same layout (0 for unfitted ones): the
    // diagonal of the pseudo-inverse of the last pass's normal matrix, unscaled.
    Calibration variances() const { return variances_; }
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
    void initPose(Photo& photo) const;
    bool optimize();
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
};

}  // namespace lens
