// The inner corners of a photographed chessboard in one grey image: a Hessian saddle response on
// the smoothed image, its local maxima at least 5 pixels apart, a lattice grown from the corner
// nearest the image centre (neighbours differ by ±1 in both grid coordinates, the seed at (0, 0)),
// and each corner moved to the centroid of the flat region of the bicubically upsampled surface
// around it. No pattern size is needed: a partly visible board still yields its corners.
//
// Pixel convention: x is the column index, y the row index; pixel (0, 0)'s centre is at (0, 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lens/calibration/calibration_solver.h"

namespace lens {

// The smoothing widths and the refinement's half window for an image width.
struct ChessboardScales {
    float sigma = 0.0f;        // of the response's smoothing
    int halfWindow = 0;        // of the refinement's search for the flattest pixel
    float refineSigma = 0.0f;  // of the refinement's smoothing
};
ChessboardScales chessboardScales(int width);

struct CornerCandidate {
    double x = 0.0;
    double y = 0.0;
    double response = 0.0;
    int32_t gridX = 0;
    int32_t gridY = 0;
    double angle = 0.0;
    int32_t state = 0;  // 0 unassigned, 1 assigned
};

// The candidates of a response map (width x height floats, row stride width) in scan order: 2 x 2
// block maxima at least a tenth of the largest response, not below any of their eight
// neighbours, and at least 5 pixels from every earlier candidate. Candidates lie in rows and
// columns border + 1 and up to border + 2 from the far edge; a border below 1 counts as 1, the
// least that keeps the neighbour test inside the map.
std::vector<CornerCandidate> selectCornerCandidates(const float* response, int width, int height, int border);

// Assigned corners whose response is below this share of the median of all assigned ones are
// taken for corners of the board's edge.
constexpr double kEdgeResponseShare = 0.5;

// Assigns grid coordinates from the seed nearest the image centre (see the header comment);
// returns the number of corners assigned (0 without a seed).
int assignCornerGrid(std::vector<CornerCandidate>& candidates, int width, int height);

// Moves each point to its refined position in place, in parallel over the points (the same result
// at any thread count). image: width x height smoothed floats, row stride width. A point whose
// search and resampling would read outside the image keeps its position. Returns 1.
int refineCorners(const float* image, int width, int height, std::vector<CornerPoint2>& points);

// The whole detection on 8-bit grey pixels. Always true; fills both outputs (one entry per
// assigned corner, in candidate order, grid points with z 0) when a seed exists, else leaves them
// as they were. The corners where the board's edge squares meet its margin are assigned lattice
// places too, but are no X-junctions: their response is about a quarter of the board's
// (kEdgeResponseShare) and their flat region lies in the margin, pixels away; they are left out. Prints
// "corners hessian: t1 non-maxima: t2 correspondencies: t3 refine: t4" (the stages' seconds) as one line.
bool detectChessboardCorners(const unsigned char* pixels, std::ptrdiff_t stride, int width, int height,
                             int border, std::vector<CornerPoint2>& imagePoints,
                             std::vector<CornerPoint3>& gridPoints);

}  // namespace lens
