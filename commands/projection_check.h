// The projection count the optimize cameras command checks before the adjustment resets the
// cameras that see too little: locatable markers and valid tie points per aligned camera.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

class Chunk;

namespace projection_check {

// The keys of the chunk's aligned cameras with fewer than `minimum` projections: a locatable
// marker projected on the camera counts once per frame; a tie-point projection counts once for
// a valid common point of its track and once more for a valid point of the camera's group.
// Counting of a camera stops at the minimum.
std::set<std::int32_t> camerasShortOfProjections(const std::shared_ptr<Chunk>& chunk, int minimum = 3);

}  // namespace projection_check
