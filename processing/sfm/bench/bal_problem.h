#pragma once

// Bundle adjustment problems in the BAL text format, for the benchmarks (not part of the
// programs). A file holds "<cameras> <points> <observations>", then one line per observation
// "<camera> <point> <x> <y>", then nine values per camera (angle-axis rotation R, translation
// t, focal length f, radial terms k1 and k2) and three per point, whitespace-separated. A
// camera sees X at P = R·X + t, p = −P.xy / P.z, and the observation is f·(1 + k1·|p|² +
// k2·|p|⁴)·p, measured from the image centre with y up.
//
// On a camera block this is: one sensor per camera (principal point at (0, 0), fx = fy = f,
// k1, k2, no distortion limit), one station per camera at −Rᵀt, the block rotation
// diag(1, −1, −1)·R (our cameras look along +z with y down), and pixel (x, −y). The squared
// reprojection errors are the same on both sides.

#include <string>

#include "processing/sfm/camera_block.h"

namespace bal {

// Reads a BAL file, plain or gzip-compressed, into a camera block: every camera, station and point valid, a
// track per point with its observations in camera order. False with a message in error when the file cannot
// be read, a count or an index is out of range, a point has fewer than two observations or a camera none, or
// a number is missing.
bool readProblem(const std::string& path, CameraBlock& block, std::string& error);

// Writes the valid cameras of the block and its valid, unfixed points with their observations
// in valid cameras (points seen fewer than twice left out) as a BAL file. Each camera's
// calibration becomes f = fx, k1 and k2 about its principal point (fy, k3, k4, p1, p2 and skew
// are dropped). False when the file cannot be written.
bool writeProblem(const CameraBlock& block, const std::string& path);

}  // namespace bal
