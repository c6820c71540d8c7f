#pragma once

// Pyramidal Lucas-Kanade tracking of points between two 8-bit images, for marker tracking:
// each point's Gaussian-weighted window in image A is matched in image B by Gauss-Newton steps
// on A's gradients, from the coarsest pyramid level down to full resolution (Bouguet,
// "Pyramidal implementation of the Lucas Kanade feature tracker", 2000).
//
// Positions are pixel coordinates with the origin at the outer corner of the first pixel, x to
// the right and y down: pixel (i, j) covers [i, i + 1) x [j, j + 1), so the position (x, y) is
// sampled at pixel index (x − 0.5, y − 0.5).

#include <memory>
#include <vector>

#include "foundation/image.h"

using ImagePyramid = std::vector<std::shared_ptr<image<unsigned char>>>;

// Level 0 is the image itself (shared, not copied); level k is (w + 1) / 2 by (h + 1) / 2 of
// level k − 1, reduced by the 5 x 5 binomial filter with mirrored borders (pyramidDown). Empty
// without an image or with levels below 1. Throws std::bad_alloc when a level cannot be made.
ImagePyramid buildImagePyramid(const std::shared_ptr<image<unsigned char>>& source, int levels);

// A position in pixels, full resolution.
struct TrackPoint {
    double x = 0.0;
    double y = 0.0;
};

// The tracker's parameters, as the marker tracking task sets them by default.
struct PyramidTracker {
    int iterations = 20;   // most Gauss-Newton steps per point and level
    double epsilon = 0.0;  // a step of smaller squared length ends the iterations
    int rx = 10;           // the window is 2 rx + 1 pixels wide
    int ry = 10;           // and 2 ry + 1 high
    double sigma = 10.0;   // of the Gaussian weights along both window axes, in pixels

    // Tracks points (positions in A) from the starting guesses in B. Both pyramids need the same
    // number of levels and channel count. Writes positions (one per point, in order) and status:
    // 1 tracked, 0 lost, where a point is lost when its window misses A or B at some level or
    // its gradient matrix is singular (a uniform patch); a lost point's position is the last
    // estimate made for it and not to be used. Iterations 0 return the guesses. Each pixel of a
    // window clipped at the image border keeps the weight of its place in the full window.
    // Throws std::runtime_error for mismatched inputs and std::bad_alloc before any point is
    // tracked when the buffers cannot be allocated. Points are spread over OpenMP threads, each
    // point through all levels on one thread; the calling thread keeps the per-thread buffers,
    // sized by the window, for its next call.
    void track(std::vector<TrackPoint>& positions, std::vector<unsigned char>& status,
               const ImagePyramid& pyramidA, const ImagePyramid& pyramidB,
               const std::vector<TrackPoint>& points, const std::vector<TrackPoint>& guesses) const;
};
