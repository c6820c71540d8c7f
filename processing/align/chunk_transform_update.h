#pragma once

// The chunk transform recomputed from the reference data.

#include <memory>

class Chunk;

// Replaces the chunk transform with the one fitted to the chunk's reference
// data: a block of all cameras is loaded (loadCameras), its transform
// fitted (CameraBlock::fitTransform), and a new transform holding only
// the parts that fit set goes to Chunk::setTransform. Reference
// locations are made geocentric first unless the system is local, so a
// georeferenced chunk maps to geocentric coordinates. A chunk without usable
// references gets a transform with every part unset, clearing its georeference;
// one whose only references are scale bars gets a scale alone. Nothing happens
// without a chunk.
void updateTransform(const std::shared_ptr<Chunk>& chunk);
