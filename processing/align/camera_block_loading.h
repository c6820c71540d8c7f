#pragma once

// Filling a camera block from a chunk: sensors, camera centres and poses,
// reference positions, markers with their projections and scale bars; and
// writing calibrations, poses and the block transform back.

#include <cstdint>
#include <memory>
#include <set>

#include "document/records/chunk_transform.h"
#include "processing/sfm/camera_block.h"

class Chunk;

// Appends to the sensors, stations, cameras, markers and scale bars of block
// (constructed empty) from the chunk, for the cameras whose keys are in
// cameraKeys (ascending key order; cameras without a sensor are left out):
// - a station per camera, or one per station-type camera group shared by its
//   cameras (the last aligned one in key order gives its position);
// - each aligned camera's centre (translation column over the bottom-right
//   element) and world-to-camera rotation (the transposed rotation of its
//   transform, columns normalised);
// - reference positions in world coordinates (FrameBase reference positions)
//   for references that are set and enabled;
// - for every frame, every marker with its projections on the loaded cameras,
//   and every scale bar with a set and enabled distance whose ends are all
//   loaded (a camera end names its station and replaces a marker end);
// - the weights: tie-point accuracy over the camera, marker, projection and
//   scale-bar accuracies, 0 where the divisor is 0 (a marker reference weight
//   of 0 marks the reference exact).
// Then triangulates the markers and copies the chunk transform (values and set
// flags) into block.transform. Tracks and tie points are not loaded.
void loadCameras(CameraBlock& block, const std::shared_ptr<Chunk>& chunk,
                 const std::set<std::int32_t>& cameraKeys);

// Appends the chunk's cameras whose keys are in cameraKeys (ascending key order; cameras
// without a sensor are left out) to a filled block, unaligned (zero rotation, every flag clear)
// and without reference. A camera reuses the block's sensor of its sensor key and the block's
// station of its station group; otherwise a sensor or station is appended as loadCameras does.
// Tracks, points, markers, scale bars and transform are left as they are.
void appendCameras(CameraBlock& block, const std::shared_ptr<Chunk>& chunk,
                   const std::set<std::int32_t>& cameraKeys);

// Writes the block back into the chunk, finding everything again by key
// (sensors and cameras the chunk no longer has are skipped):
// - each sensor's adjusted calibration (Sensor::setCalibration);
// - each aligned camera's transform [Rᵀ | c] over [0 0 0 1] from its rotation
//   and its station's position, so a camera comes back rigid (no scale); a
//   camera not aligned in the block, or whose station index is out of range,
//   loses its alignment; a camera the block held fixed that the chunk has aligned
//   keeps its transform as it is;
// - the chunk transform: the parts of block.transform whose flags are set,
//   every other part neutral and unset (setParts).
void applyCameras(const CameraBlock& block, const std::shared_ptr<Chunk>& chunk);

// A transform holding only the set parts of source (values and flags); the
// unset parts are neutral: zero translation, identity rotation, scale 1.
ChunkTransform setParts(const ChunkTransform& source);
