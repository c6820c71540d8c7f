// Where a marker lies in its chunk, from its reference location or from its projections.
#pragma once

#include <memory>

#include "numerics/matrix.h"

class Chunk;
class Marker;

// The marker's position as a homogeneous point in the chunk's internal coordinates. When the
// chunk transform has translation, rotation and scale set and the marker's reference location
// is set and enabled, the reference location taken into internal coordinates (w = 1).
// Otherwise, when the projections on aligned cameras with sensors give more than one viewpoint
// (a station group counting once), the triangulated point (w = 1). False, with position
// untouched, when no estimate can be made.
bool estimateMarkerPosition(const std::shared_ptr<Chunk>& chunk, const std::shared_ptr<Marker>& marker,
                            vector4d& position);
