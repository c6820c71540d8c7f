// Non-coded cross targets: the meeting point of four quadrants of alternating tone, as on a
// checkerboard corner, whose two edges are straight lines through the centre.
#pragma once

#include <vector>

#include "foundation/image.h"
#include "processing/markers/target_detection.h"

// A confirmed cross: the saddle response that nominated it, the centre (pixel i covers
// [i, i + 1)) and the unit directions of its two edge lines.
struct CrossCandidate {
    double score = 0;
    double x = 0;
    double y = 0;
    double ax = 0, ay = 0;  // edge line A
    double bx = 0, by = 0;  // edge line B
};

// A point of a weighted line fit.
struct WeightedPoint {
    double x, y, weight;
};

// The crosses of a photo (channel 0 read as intensity), either polarity, as (x, y, 0) in the order
// they were kept. Saddle points of the smoothed intensity (Gaussian sigma 1, then 1.7 more) at
// least 0.1 of the strongest response, searched one per 2 x 2 block at least 11 pixels from every
// border, are confirmed by refineCrossCentre; of confirmed crosses closer than 5 pixels the one
// with the higher response stays. Nothing for photos of fewer than 23 rows or columns. The
// per-pixel images are computed on the OpenMP threads, with the same result at any thread count.
std::vector<TargetDetection> detectCrossTargets(const image<unsigned char>& photo);

// Confirms the saddle point at pixel (x, y), which must lie at least 10 pixels inside the gradient
// images: exactly two balanced dominant gradient orientations within 10 pixels, 70 to 110 degrees
// apart; edge lines fitted to the pixels of each orientation (weighted by magnitude), whose
// intersection is the centre; and a ring of 5 to 9 pixels around the centre, read from the photo,
// whose four quadrants between the lines are alternately dark and light. Fills the centre and
// directions of the candidate (not its score); false when any step fails, including a ring that
// would leave the photo.
bool refineCrossCentre(int x, int y, const image<unsigned char>& photo, const image<float>& magnitude,
                       const image<float>& direction, CrossCandidate& candidate);

// Keeps candidate unless a kept one lies within 5 pixels (squared distance below 25): then the
// first such one is replaced when the new score is strictly greater, and the new one is dropped
// otherwise.
void keepCrossCandidate(std::vector<CrossCandidate>& kept, const CrossCandidate& candidate);

// Saddle response max(0, dxy^2 - dxx dyy) of f from central differences, 0 on the outermost rows
// and columns. Rows run on the OpenMP threads.
void saddleResponse(const image<float>& f, image<float>& response);

// Gradient magnitude sqrt(gx^2 + gy^2) and direction atan2(gy, gx) per pixel. Rows run on the
// OpenMP threads.
void gradientPolar(const image<float>& gx, const image<float>& gy, image<float>& magnitude,
                   image<float>& direction);

// The line a x + b y + c = 0 (a^2 + b^2 = 1) along the main direction of the weighted points,
// through their weighted mean; the weights enter the scatter squared. The normal is the longer row
// of the scatter matrix less its larger eigenvalue, so that lines along either axis keep theirs;
// (a, b) is (0, 0) when the scatter is degenerate. False with fewer than 2 points or a weight sum of exactly
// 0.
bool fitLineWeighted(const std::vector<WeightedPoint>& points, double& a, double& b, double& c);
