// The scripting module's live view of a chunk's transform between chunk and world coordinates:
// reading an attribute reads the chunk's current transform, setting one replaces it through the
// chunk (which marks itself modified and announces the change).
#pragma once

#include <memory>

#include "scripting/python_api.h"

class Chunk;

namespace scripting {

// The ChunkTransform type (borrowed; null when it cannot be built).
PyTypeObject* chunkTransformType();
// A new ChunkTransform object of the chunk (null with the interpreter's error).
PyObject* newChunkTransformObject(const std::shared_ptr<Chunk>& chunk);
// The chunk a ChunkTransform (or subclass) object refers to, else null; never raises.
std::shared_ptr<Chunk> chunkTransformChunk(PyObject* object);

}  // namespace scripting
