#pragma once

// The similarity between two camera blocks from the tie points both have triangulated, and the
// copy of one block's cameras into another under such a transform (CameraBlock::
// estimateTransformTo and CameraBlock::appendBlock).

#include <cstdint>
#include <vector>

#include "processing/sfm/align_settings.h"
#include "processing/sfm/camera_block.h"

// The similarity T (4 × 4, row-major, [s·R t; 0 0 0 1]) taking source points onto target points:
// pair k is source[k], target[k] with thresholds[k] (target units), taken when both points are
// valid (bit 0 of flags) and k is below the length of the shortest list. RANSAC with a threshold
// per pair (ransacSimilarityTransform), then five least-squares passes over the inliers, each
// dropping for good the inliers farther than their threshold from their target after the pass.
// Prints "Not enough points to align" when fewer than 3 pairs are taken, else "Aligning groups by
// m points" and one "iteration l: a points, e error" line (RMS distance) per pass, whatever the
// verbosity. Returns the final inlier count, or 0 when no transform was found (T then undefined).
std::uint64_t estimatePointSetTransform(double T[16], const std::vector<BlockPoint>& source,
                                        const std::vector<BlockPoint>& target,
                                        const std::vector<double>& thresholds, const AlignSettings& settings);
