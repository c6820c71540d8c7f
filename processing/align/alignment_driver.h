#pragma once

// The alignment driver: the matched cameras of a chunk aligned either as one block or in groups
// of well-linked cameras whose blocks are merged pass by pass, and the result written back.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "processing/align/camera_aligner.h"
#include "processing/sfm/camera_block.h"

class Chunk;
class ProgressCallback;

// Why an alignment whose filtering left none of its cameras aligned fails: every camera lost the
// tie points that held it.
extern const char* const kNoCameraAligned;  // "no camera could be aligned: too few tie points"

// Whether some camera of the block is aligned.
bool alignsSomeCamera(const CameraBlock& block);

// Aligns the chunk's cameras whose keys are in cameraKeys. The stage text of progress (may be
// null) becomes "Estimating camera locations...". When one of the cameras is already aligned, or
// aligner.mode is SingleBlock, runs alignSingleBlock; otherwise alignHierarchical. Returns true
// when cameras and points were written back, false when nothing was written; with no enabled
// camera among the keys there is nothing to align (false), and a run that ends with none of its
// cameras aligned writes nothing and sets failure (may be null) to kNoCameraAligned. A cancel
// (aborted, raised by progress) and the errors of the block operations propagate, and nothing of
// the run is written back.
bool estimateCameraLocations(const CameraAligner& aligner, const std::shared_ptr<Chunk>& chunk,
                             const std::set<std::int32_t>& cameraKeys, ProgressCallback* progress,
                             std::string* failure = nullptr);

// Every camera in one block; the cameras already aligned stay fixed (holdAlignedParts). The
// cameras and points are written back when the block aligns with some camera (true); otherwise
// the chunk is left unchanged (false, failure set as estimateCameraLocations says).
bool alignSingleBlock(const CameraAligner& aligner, const std::shared_ptr<Chunk>& chunk,
                      const std::set<std::int32_t>& cameraKeys, ProgressCallback* progress,
                      std::string* failure = nullptr);

// The cameras grouped (countCameraMatches, groupCameras), each group aligned as a block of its
// own and extended by its neighbours' matches (loadMatches), the blocks merged in passes along
// their clusters (clusterBlocks) until a pass changes nothing, then sorted by camera count,
// largest first. The largest block, or every referenced block when the largest is referenced
// (placed by their block transforms and adjusted together, dropping the smallest one after a
// failed adjustment), is filtered and written back; cameras of the other blocks are not written.
// Prints "scheduled C merging groups" before each pass, "merging failed" for each failed merge,
// "B blocks: c1 c2 ..." and "final block size: N". False, writing nothing, when there is no
// block or when the filtered block has no camera aligned (failure then kNoCameraAligned).
bool alignHierarchical(const CameraAligner& aligner, const std::shared_ptr<Chunk>& chunk,
                       const std::set<std::int32_t>& cameraKeys, ProgressCallback* progress,
                       std::string* failure = nullptr);

// The blocks of a hierarchical alignment that are combined at its end: sorts blocks by camera
// count, largest first (equal sizes keep their order), prints "B blocks: c1 c2 ...", and returns
// every referenced block (complete transform) when the largest is referenced, else the largest
// alone; blocks is emptied. Empty when there is no block.
std::vector<std::shared_ptr<CameraBlock>> blocksToCombine(std::vector<std::shared_ptr<CameraBlock>>& blocks);

// Holds what a loaded block already has aligned: each aligned camera, its sensor and its station
// become fixed; a point keeps the fixed bit only when every observation of its track is made by
// a fixed camera (a track without observations counts as fixed), a line only when every
// observation of its track from a camera of its station is. The fixed bit of every point and
// line is set or cleared accordingly. Observations of cameras at or past the camera count are
// skipped.
void holdAlignedParts(CameraBlock& block);
