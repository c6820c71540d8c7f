#pragma once

// The tracks of an aligned block extended by what its neighbours see, before the block is merged
// with others or stored.

#include <memory>

#include "processing/align/match_counts.h"
#include "processing/sfm/align_settings.h"
#include "processing/sfm/camera_block.h"

class Chunk;

// Extends the tracks of an aligned block (loadCameras, loadPoints, align) by the projections of
// its neighbours: the cameras outside the block with a non-zero match count (matchCounts: camera
// key pair, smaller first, to the count) with an aligned camera of the block. The neighbours are
// appended (appendCameras), their projections added (extendTracks), the points rebuilt and
// filtered with settings.modelThreshold, one pass of addPhotosOnce places what it can (followed
// by a second filtering when it placed any), and the point scales are recomputed. Then the
// camera, sensor and station lists are cut back to their sizes on entry, which removes exactly
// the appended records: the block keeps its cameras and the points refined with the
// neighbours' views, and its observations keep the neighbours' projections under camera
// indices at or past the camera count, which every block operation skips. Returns true. An
// exception leaves the block partly extended.
bool loadMatches(CameraBlock& block, const std::shared_ptr<Chunk>& chunk, const MatchCounts& matchCounts,
                 const AlignSettings& settings);
