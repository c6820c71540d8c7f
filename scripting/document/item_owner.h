// Whose items a call takes: every call that takes cameras, markers, scale bars or other items of
// a chunk refuses one of another chunk before it changes anything, and a chunk that is in no
// document (removed from it, its document closed, or never added) runs nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "scripting/python_api.h"

class Chunk;

namespace scripting {

// True when owner is chunk; otherwise false with ValueError "<kind> '<label>' is not in chunk
// '<chunk's label>'". Set as the method's own, so no converter replaces it.
bool itemOfChunk(const char* kind, const std::string& label, const std::shared_ptr<Chunk>& owner,
                 const std::shared_ptr<Chunk>& chunk);

// False with RuntimeError "chunk '<label>' is not in a document" for a chunk that was removed from
// its document (or is no longer among its chunks); true otherwise, also for no chunk (the caller's
// own answer follows) and for a script's chunk that no document has held yet.
bool chunkInDocument(const std::shared_ptr<Chunk>& chunk);
// Notes a chunk that is in a document, so that its removal is known later.
void noteChunkInDocument(const std::shared_ptr<Chunk>& chunk);

// The keys of the Camera objects in cameras, each a camera of chunk; the camera-list converter's
// refusals come first.
bool chunkCameraKeys(PyObject* cameras, const std::shared_ptr<Chunk>& chunk, std::set<int32_t>& keys);

}  // namespace scripting
