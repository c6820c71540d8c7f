#pragma once

// The chunk transform in closed form from the chunk's reference data.

#include <memory>

#include "numerics/matrix.h"

class Chunk;

// The similarity (rotation, translation, uniform scale) from chunk to world coordinates fitted
// by weighted least squares to pairs of a point in the chunk and its reference position: the
// centres of aligned cameras whose reference is enabled (a location or a rotation), then, frame
// by frame, the triangulated markers with an enabled reference location. Camera pairs weigh
// 1 / accuracy_cameras and marker pairs 1 / accuracy_markers; when one accuracy is exactly 0 its
// kind is set aside with weight 1e-10 and the other weighs 1 (both 0: both 1).
//
// With fewer than three pairs the transform is the scale alone: the weighted mean ratio of
// reference to measured length over the scale bars between two triangulated markers with an
// enabled reference distance (bars of either length at most 2^-52 ignored), times the chunk's
// current rotation, with zero translation.
//
// Returns true with the 4 x 4 row-major matrix written; false, matrix untouched, without chunk,
// with too few pairs and no usable scale bar, or when the fit fails (which prints "Can't
// estimate transformation"). Nothing in the document changes.
bool estimateChunkTransform(const std::shared_ptr<Chunk>& chunk, matrix4d& matrix);
