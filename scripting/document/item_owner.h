// Whose items a call takes: every call that takes cameras, markers, scale bars or other items of
// a chunk refuses one of another chunk before it changes anything, and a chunk that is in no
// document (removed from it, or its document deleted or bound to another project by open) runs
// nothing; a script's own chunk that no document has held runs.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "scripting/python_api.h"

class Camera;
class Chunk;
class Frame;

namespace scripting {

// True when owner is chunk; otherwise false with ValueError "<kind> '<label>' is not in chunk
// '<chunk's label>'". Set as the method's own, so no converter replaces it.
bool itemOfChunk(const char* kind, const std::string& label, const std::shared_ptr<Chunk>& owner,
                 const std::shared_ptr<Chunk>& chunk);

// False with ValueError "<kind> '<label>' was removed from its chunk" unless held (the item is
// still its chunk's or its frame's own): a removed item keeps its key and chunk, and would
// otherwise be taken for what it was.
bool itemNotRemoved(const char* kind, const std::string& label, bool held);
// A camera still in its frame (cameraNotRemoved) and of chunk (itemOfChunk).
bool cameraOfChunk(const Camera& camera, const std::shared_ptr<Chunk>& chunk);

// Products keyed by cameras or camera groups key them by number, so a key of another chunk would
// name one of the product's own. A product of no chunk (a script's own) takes any key.
bool keyFitsProduct(const std::shared_ptr<Chunk>& owner, const std::shared_ptr<Frame>& productFrame);
// keyFitsProduct, or false with itemOfChunk's ValueError naming the product's chunk.
bool keyOfProduct(const char* kind, const std::string& label, const std::shared_ptr<Chunk>& owner,
                  const std::shared_ptr<Frame>& productFrame);
// keyOfProduct for a camera key, which a product of a chunk also refuses when it was removed.
bool cameraKeyOfProduct(const Camera& camera, const std::shared_ptr<Frame>& productFrame);

// False with RuntimeError "chunk '<label>' is not in a document" for a chunk that was removed from
// its document (or is no longer among its chunks, or whose document is gone); true otherwise, also
// for no chunk (the caller's own answer follows) and for a script's chunk that no document has held
// yet.
bool chunkInDocument(const std::shared_ptr<Chunk>& chunk);
// False with ValueError "frame of chunk '<label>' was removed from its chunk" for a frame its chunk
// no longer holds, then chunkInDocument of its chunk: a removed frame is never taken for the
// chunk's own. True for no frame and for a frame of no chunk.
bool frameInDocument(const std::shared_ptr<Frame>& frame);
// Whether chunk still holds frame.
bool frameOfChunk(const Chunk& chunk, const Frame& frame);
// Notes a chunk that is in a document, so that its removal is known later.
void noteChunkInDocument(const std::shared_ptr<Chunk>& chunk);

// The keys of the Camera objects in cameras, each a camera of chunk; the camera-list converter's
// refusals come first.
bool chunkCameraKeys(PyObject* cameras, const std::shared_ptr<Chunk>& chunk, std::set<int32_t>& keys);

}  // namespace scripting
