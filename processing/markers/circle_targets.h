// Non-coded circle targets: filled dark circles (ellipses in the photo) on a light surround.
#pragma once

#include <vector>

#include "foundation/image.h"
#include "processing/markers/target_blobs.h"
#include "processing/markers/target_detection.h"

// Polar row at which the edge of a circle candidate is expected (85 rows per semi-axis, the image
// reaching 99/85 = 1.16 semi-axes).
constexpr int kCircleEdgeRow = 85;

// The circle targets of a photo (channel 0 read as intensity), in region-label order: centre of the
// blob and radius of the circle with its area. Candidates are the dark blobs of the photo binarised
// with a 101-pixel window, of at least 100 pixels, whose polar image passes checkCircleEdge.
// inverted finds light circles on a dark ground. A candidate whose polar image would leave the
// photo is skipped.
std::vector<TargetDetection> detectCircleTargets(const image<unsigned char>& photo, int tolerance,
                                                 bool inverted);

// Whether a candidate's polar image shows one clean edge at edgeRow: the largest dark region inside
// and the largest light region outside may cross it by at most v = tolerance 5 / 100 + 1 rows, and
// every other region of 10 samples or more must lie within the edge band edgeRow +- v or within
// tolerance 10 / 100 + 7 rows of the centre (a highlight on the disc).
bool checkCircleEdge(const BinaryImage& polar, int edgeRow, int tolerance);
