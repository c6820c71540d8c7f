#pragma once

// A block's observations written in the text formats of COLMAP's feature_importer and
// matches_importer, so that its mapper solves the problem our alignment solves from the same
// keypoints and matches. Benchmark-only.

#include <string>
#include <vector>

#include "camera/calibration.h"
#include "processing/sfm/camera_block.h"

// Writes folder/<names[i]>.txt for every camera i of the block: the header "N 128", then one
// row "x y 1 0" and 128 zero descriptor values per observation of the camera in block.obs, in
// the order of obs (the importer reads no descriptor the mapper needs). Pixel coordinates are
// copied as they are: both sides put pixel centres at +0.5. False when names does not hold one
// name per camera or a file cannot be written; each file is written beside and renamed.
bool writeColmapFeatures(const CameraBlock& block, const std::vector<std::string>& names,
                         const std::string& folder);

// Writes the matches file of the "inliers" import: per camera pair that shares a track, the line
// "name1 name2", one "k1 k2" line per track they share (keypoint indices as written by
// writeColmapFeatures), and a blank line. A track seen by n cameras links every pair of them,
// the equivalent of its verified pairwise matches. Same failure rules as writeColmapFeatures.
bool writeColmapMatches(const CameraBlock& block, const std::vector<std::string>& names,
                        const std::string& path);

// The calibration as the parameters of COLMAP's RADIAL model, "f,cx,cy,k1,k2" (f the mean of fx
// and fy), for --ImageReader.camera_params.
std::string colmapRadialParams(const Calibration& calibration);
