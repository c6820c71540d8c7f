#pragma once

// Relative orientation of two cameras from their pixel correspondences: the pose of a pair on
// different centres from the essential matrix of the viewing rays, or the rotation alone of two
// cameras sharing one centre. The initial pair of a block's reconstruction (CameraBlock::
// selectInitialPair) and the geometric verification of photo matching both use them.

#include <array>
#include <cstdint>
#include <vector>

#include "camera/calibration.h"
#include "processing/sfm/align_settings.h"

// Pixel positions (x, y), pixel centres at +0.5; element k of two lists shows the same point.
using PairPixels = std::vector<std::array<double, 2>>;

// What the callers of orientCameraPair differ in.
struct PairOrientationOptions {
    double threshold = 0.0;       // pixels: RANSAC threshold, and the re-marking one after refinement
    double confidence = 0.99;     // of the essential-matrix RANSAC
    std::int64_t minInliers = 8;  // least inliers after RANSAC and after refinement
    int failure = -1;             // returned for a pair that cannot be oriented
    // Refine on pixels when both cameras are of the frame types 0 to 3; otherwise only when both
    // are of type Frame.
    bool refineAllFrameTypes = true;
    // Count only the inliers whose two rays meet at an angle between robustAngle and
    // π − robustAngle (radians); without it the inlier count is returned.
    bool robustCount = true;
    double robustAngle = 0.0;
};

// The pose of camera 2 relative to camera 1: five-point RANSAC on the essential matrix of the
// viewing rays (Nister, "An efficient solution to the five-point relative pose problem", PAMI
// 2004) with the threshold 2 t / (fx + fy) in each camera's normalised units, the decomposition
// that puts most inliers in front of both cameras, and, for frame-type cameras, a
// Levenberg-Marquardt refinement of both projection matrices on undistorted pixels, the inliers
// re-marked at t pixels from the epipolar lines. Writes flags (1 inlier, 0 outlier; resized to
// n), rotation (row-major, world-to-camera 2 in camera 1's frame, camera 1 at the origin with
// the identity rotation) and centre (camera 2's, the baseline of unknown length). Returns the
// inlier (or robust) count, or options.failure when the lists differ in length, are empty, or
// fewer than options.minInliers inliers remain. Samples from the calling thread's random15
// generator.
int orientCameraPair(const PairPixels& pixels1, const PairPixels& pixels2, const Calibration& calibration1,
                     const Calibration& calibration2, std::vector<unsigned char>& flags, double rotation[9],
                     double centre[3], const PairOrientationOptions& options);

// orientCameraPair with the alignment's settings: threshold settings.filterThreshold, at least
// settings.effectiveMinPairInliers() inliers, refinement for the types 0 to 3, and the count of
// inliers whose rays meet at least settings.angleThreshold away from parallel. −1 on failure.
std::int32_t estimateRelativePose(const PairPixels& pixels1, const PairPixels& pixels2,
                                  const Calibration& calibration1, const Calibration& calibration2,
                                  double rotation[9], double centre[3], const AlignSettings& settings);

// The rotation of camera 2 relative to camera 1 when both share one centre: the directions of
// camera 1's pixels resect camera 2's rotation robustly (resectCameraRotation). Returns its
// inlier count, or −1 when the lists differ in length, are empty, or no rotation was found.
std::int32_t estimateRelativeRotation(const PairPixels& pixels1, const PairPixels& pixels2,
                                      const Calibration& calibration1, const Calibration& calibration2,
                                      double rotation[9], const AlignSettings& settings);
