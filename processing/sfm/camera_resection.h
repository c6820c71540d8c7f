#pragma once

// Orientation of one camera from known 3D inputs and the pixels that observe them, robustly
// (RANSAC, then alternating refinement and re-marking) for tie points, or exhaustively (the
// minimal solution of every combination, the best refined) for the few reliable marker
// projections. Both read only their arguments, so they run concurrently for different cameras.

#include <cstdint>
#include <vector>

#include "camera/calibration.h"
#include "numerics/matrix.h"
#include "processing/sfm/align_settings.h"

// Rotation R (row-major, world-to-camera) and centre C from points in block coordinates and
// their pixels (pixel k observes point k; the shorter list sets n). Returns the inlier count,
// or 0 when n < 4, no pose is found, or fewer than 5 (robust) or 4 (exhaustive) inliers remain.
// R and C are written whenever the final inlier count is non-zero, even when 0 is returned.
// Inliers: squared residual strictly below settings.filterThreshold².
std::uint64_t resectCamera(const Calibration& calibration, const std::vector<vector3d>& points,
                           const std::vector<ImagePoint>& pixels, bool robust, const AlignSettings& settings,
                           double R[9], double C[3]);

// The rotation alone of a camera whose centre is known, from directions seen from that centre
// (block axes, any length). Returns 0 when n < 2, no rotation is found, or fewer than 3
// (robust) or 2 (exhaustive) inliers remain; R is written as for resectCamera.
std::uint64_t resectCameraRotation(const Calibration& calibration, const std::vector<vector3d>& directions,
                                   const std::vector<ImagePoint>& pixels, bool robust,
                                   const AlignSettings& settings, double R[9]);
