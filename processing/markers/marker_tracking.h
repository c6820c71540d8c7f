// Carrying marker projections from frame to frame of a chunk in the photos of one camera, by
// pyramidal Lucas-Kanade tracking of a grid of probe points around each projection.
#pragma once

#include <cstdint>

#include "processing/align/point_tracker.h"

class CameraBase;
class Chunk;
class Frame;
class ProgressCallback;

// The tracker settings of marker tracking: 20 steps per level, no step threshold, a 21 x 21
// window weighted by a Gaussian of sigma 10 pixels.
PyramidTracker markerTracker();

// Levels of the pyramids that marker tracking builds.
constexpr int kMarkerPyramidLevels = 5;

// Tracks the camera's marker projections from frame first to frame last (indices in the
// chunk's frame order; an index past the last frame, or negative, stands for the last frame;
// last below first runs backwards), one frame pair after the other: every photo is read as RGB
// and reduced to a pyramid once, a pair with a photo missing on either side is skipped. Progress
// runs 0 to 100 over the steps. True when done (at once when first and last fall on one frame);
// false when the chunk or camera is missing, the camera is missing from a frame, or a pair
// fails (trackMarkerFramePair). Projections written before a failure stay.
bool trackCameraMarkers(Chunk& chunk, const CameraBase& camera, std::int64_t first, std::int64_t last,
                        ProgressCallback* progress);

// Moves the camera's projections of the source frame's markers into the target frame: each
// projection's 5 x 5 grid of probe points 2 pixels apart is tracked from the source pyramid into
// the target pyramid, starting in place, and the tracked grid is combined with the binomial
// weights (1, 4, 6, 4, 1) per row and column. A result inside [0, W] x [0, H] (the camera's image
// size, bounds included) is stored unpinned on the target frame's marker, unless that marker has
// a pinned projection on the camera, which is kept; results outside are dropped. Pinned and
// unpinned source projections are both tracked. True when done (also without projections);
// false for an empty pyramid, a camera without chunk or missing from a frame, or a tracker result
// of the wrong length.
bool trackMarkerFramePair(const CameraBase& camera, const Frame& source, const Frame& target,
                          const ImagePyramid& sourcePyramid, const ImagePyramid& targetPyramid);
