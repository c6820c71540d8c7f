#pragma once

// How strongly the cameras of a chunk are linked by common tracks, and their grouping into
// blocks of well-linked cameras that hierarchical alignment aligns one by one.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "processing/align/match_counts.h"

class Chunk;
class ProgressCallback;

// Replaces matchCounts with, for every pair of the chunk's cameras among cameraKeys, the number of
// tracks both see, summed over every frame with a point cloud (frames are loaded first; one that
// cannot be read adds nothing). Within one frame's track, each
// ordered pair of projections from two different cameras counts once per order, so a camera that
// sees a track twice adds 2 to its pair with a camera that sees it once. Keys of no camera, and
// cameras without projections, take no part. A null chunk leaves matchCounts empty. Reports follow
// each camera's projections and every kTracksPerReport tracks counted, where an abort is heard.
void countCameraMatches(const std::shared_ptr<Chunk>& chunk, const std::set<std::int32_t>& cameraKeys,
                        MatchCounts& matchCounts, ProgressCallback* progress = nullptr);
constexpr std::size_t kTracksPerReport = 4096;

// Fills groups (cleared first) with the chunk's cameras among cameraKeys cut into blocks. The
// cameras of a station group start as one part, the others one part each (single cameras first in
// key order, then the stations by ascending group key); parts then merge along star groups of
// their strongest links (CameraPartition::proposeMerge) until they hold more than 24 cameras on
// average, everything is one part, or nothing merges any more. Parts linked to nothing stay parts
// of their own, so every camera lands in exactly one group. Each group holds the keys of one part.
// Reports follow each camera's row of links and each merging step, where an abort is heard.
void groupCameras(const std::shared_ptr<Chunk>& chunk, const std::set<std::int32_t>& cameraKeys,
                  const MatchCounts& matchCounts, std::vector<std::set<std::int32_t>>& groups,
                  ProgressCallback* progress = nullptr);
