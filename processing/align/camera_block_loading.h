#pragma once

// Filling a camera block from a chunk: sensors, camera centres and poses,
// reference positions, markers with their projections and scale bars.

#include <cstdint>
#include <memory>
#include <set>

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
