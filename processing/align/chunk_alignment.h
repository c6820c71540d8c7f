#pragma once

// Chunk alignment: one similarity per chunk that maps its internal coordinates into the world
// frame of a reference chunk, found through cameras with the same label, markers with the same
// label in the same frame, or tie points matched between the chunks' photos.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "numerics/matrix.h"
#include "processing/sfm/align_settings.h"

class Camera;
class Chunk;
class PointCloud;
class ProgressCallback;

// The parameters of one chunk-alignment run and its result. The first seven fields configure
// the photo matching of the point-based method, the six fixed ones after them its block
// alignment; the camera- and marker-based methods use only reference, fitScale and result.
struct ChunkAligner {
    std::int32_t keypointLimit = 0;    // most keypoints per photo; 0 keeps all
    std::int32_t ntrees = 0;           // search trees of the descriptor index
    std::int32_t neighbourChecks = 0;  // search budget of the descriptor index
    std::int32_t downscale = 1;        // image downscale factor of detection
    float blobThreshold = 0.03f;       // detector threshold
    bool filterMask = false;           // detection leaves masked pixels out
    bool preselectPairs = false;       // preselect pairs on reduced keypoint sets
    float filterThreshold = 20.0f;     // pixels
    float modelThreshold = 10.0f;      // pixels
    float angleThreshold = 2.0f;       // degrees
    std::int32_t matchLevel = 10;
    float confidence = 0.99f;
    std::int32_t minImages = 2;
    // The chunk whose world frame is the common one; empty (or not among the aligned chunks)
    // makes the first listed chunk the reference.
    std::shared_ptr<Chunk> reference;
    bool fitScale = true;  // similarities; rigid motions when off
    // Chunk key -> row-major 4x4 from the chunk's internal coordinates into the common frame.
    std::map<std::int32_t, matrix4d> result;

    // Copies the result stored for the chunk key; false when the chunk has none.
    bool transform(std::int32_t chunkKey, matrix4d& matrix) const;
};

// The position of the aligner's reference chunk in chunks; 0 when it is empty or not listed.
std::size_t referenceChunkIndex(const ChunkAligner& aligner,
                                const std::vector<std::shared_ptr<Chunk>>& chunks);

// Ties the chunks through the centres of their aligned, enabled cameras, a camera label naming
// one shared point (two cameras with one label in a chunk observe it twice). Each chunk tied to
// the reference by at least three points known from chunks already tied gets
// S·M in aligner.result, M its chunk transform and S the similarity that the part aligner finds
// for its world frame (identity for the reference). Never calls progress (may be null); always
// true.
bool alignChunksByCameras(ChunkAligner& aligner, ProgressCallback* progress,
                          const std::vector<std::shared_ptr<Chunk>>& chunks);

// As alignChunksByCameras with the estimated positions of the locatable markers, a point being
// one label in one frame index (the same label in two frames is two points). A position with a
// zero fourth component counts with its first three unscaled. Always true.
bool alignChunksByMarkers(ChunkAligner& aligner, ProgressCallback* progress,
                          const std::vector<std::shared_ptr<Chunk>>& chunks);

// Detects and matches the photos of cameras over pairs (indices into cameras) into cloud, with
// the matching settings of the aligner; false when matching fails. Photo matching lives in a
// higher layer, so its caller hands it in.
using ChunkPhotoMatching =
    std::function<bool(const ChunkAligner& aligner, const std::vector<std::shared_ptr<Camera>>& cameras,
                       const std::vector<std::pair<int, int>>& pairs,
                       const std::shared_ptr<PointCloud>& cloud, ProgressCallback* progress)>;

// A detached chunk with copies of the sensors and cameras of all chunks (no camera groups),
// as many frames as the chunk with the most, and clones of the photos and masks (same files,
// loaded on demand). cameraKeys gets, per source chunk, the keys of its cameras' copies.
std::shared_ptr<Chunk> buildCombinedChunk(const std::vector<std::shared_ptr<Chunk>>& chunks,
                                          std::vector<std::set<std::int32_t>>& cameraKeys);

// The block settings of the point-based method from the aligner's fixed values.
AlignSettings chunkBlockSettings(const ChunkAligner& aligner);

// Ties chunks with aligned cameras through tie points matched in a combined working chunk
// between cameras of different chunks only (match, frame by frame, progress 0 to 90). Each
// chunk's cameras form a block, and the blocks join the reference chunk's block one by one, pass
// after pass, as long as one joins (similarities with scale whatever fitScale says). The results
// are in the reference chunk's internal coordinates, or in its world frame when its chunk
// transform has all three parts set. False, with no result, when matching fails in any frame
// (a frame without aligned cameras included); the chunks are only read.
bool alignChunksByPoints(ChunkAligner& aligner, ProgressCallback* progress,
                         const std::vector<std::shared_ptr<Chunk>>& chunks, const ChunkPhotoMatching& match);
