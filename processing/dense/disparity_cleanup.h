#pragma once

// Cleanup of a stereo pair's disparity map before it becomes depth: margins where the match
// would leave the images, small islands of disparity (speckles) and small holes. Disparity maps
// are width x height floats, row by row; `invalid` marks pixels without a disparity
// (INVALID_DISPARITY in the pair pipeline) and NaN counts as a disparity. A disparity d at column j
// means the match lies at column j - d of the other image. Each runs on the calling thread.

#include <cstdint>
#include <functional>

// Sets to invalid every pixel of the first and last m rows, and in the other rows every valid
// pixel whose column j or matching column j - trunc(d) falls in the side margins: j < m,
// j >= width - m, j - trunc(d) < m or j - trunc(d) >= width - m (a negative d moves the match to
// the right). A NaN disparity is a match nowhere and is set to invalid too.
void invalidateDisparityBorders(float* disparity, uint64_t width, uint64_t height, int64_t margin,
                                float invalid);

// The margin of the pair pipeline: max(width / 200, 5) (integer division).
int64_t disparityBorderMargin(uint64_t width);

// Sets to invalid every region of fewer than trunc(valid pixels x fraction) pixels (regions of
// disparities that step by at most 4 between 4-neighbours). Allocation failures raise
// std::bad_alloc; otherwise true. heard, when given, runs on the calling thread between pieces of
// the labelling and between the passes (a large map's are most of a second each on one loaded
// thread); what it throws is raised here, before any pixel changed.
bool removeDisparitySpeckles(float* disparity, uint64_t width, uint64_t height, float fraction, float invalid,
                             const std::function<void()>& heard = nullptr);

// Fills every hole of at most trunc(valid pixels x fraction) pixels that touches no image edge
// from the adjacent region of the lowest disparities (ComponentLabeler::fillSmallHoles with step
// 4). Allocation failures raise std::bad_alloc; otherwise true. heard, when given, runs on the
// calling thread between pieces of the work (ComponentLabeler::fillSmallHoles); what it throws is
// raised here.
bool fillDisparityHoles(float* disparity, uint64_t width, uint64_t height, float fraction, float invalid,
                        const std::function<void()>& heard = nullptr);
