// The depth image of one camera as the dense-stereo stage sees it, and its per-pixel edge weights.
#pragma once

#include <cstdint>

// width x height float depths, row by row with no padding, 0 meaning no depth. The samples are owned
// elsewhere.
struct DepthImage {
    uint64_t width = 0;
    uint64_t height = 0;
    const float* depths = nullptr;

    // Fills weights (width x height floats, the depths' layout) with how far each pixel lies from
    // the nearest pixel without depth: sqrt(squared distance in pixels) x 50 / width, kept within
    // [1e-6, 1]. So empty pixels weigh 1e-6, and pixels width / 50 or more from every empty pixel
    // (or in an image without one) weigh 1. A NaN depth counts as a depth. parallel chooses the
    // OpenMP distance transform, else its single-threaded twin; both give the same weights. Does
    // nothing for an empty image or null pointers; throws std::bad_alloc when the transform's
    // scratch memory cannot be allocated.
    void borderWeights(float* weights, bool parallel) const;
};
