#include "scripting/document/item_owner.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "scripting/converters.h"

namespace scripting {
namespace {

// The chunks a script has met in a document, by address; the weak reference tells the chunk from
// a later one at the same address. Touched with the interpreter lock held only.
std::unordered_map<const Chunk*, std::weak_ptr<Chunk>>& metInDocument() {
    static std::unordered_map<const Chunk*, std::weak_ptr<Chunk>> chunks;
    return chunks;
}

bool wasInDocument(const std::shared_ptr<Chunk>& chunk) {
    const auto& met = metInDocument();
    const auto it = met.find(chunk.get());
    return it != met.end() && it->second.lock() == chunk;
}

}  // namespace

void noteChunkInDocument(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk || !chunk->workspace())
        return;
    auto& met = metInDocument();
    static std::size_t pruneAt = 1024;
    if (met.size() >= pruneAt) {
        for (auto it = met.begin(); it != met.end();)
            it = it->second.expired() ? met.erase(it) : std::next(it);
        pruneAt = std::max<std::size_t>(1024, 2 * met.size());
    }
    met[chunk.get()] = chunk;
}

bool itemOfChunk(const char* kind, const std::string& label, const std::shared_ptr<Chunk>& owner,
                 const std::shared_ptr<Chunk>& chunk) {
    if (owner && owner == chunk)
        return true;
    const std::string chunkLabel = chunk ? chunk->label() : std::string();
    PyErr_Format(PyExc_ValueError, "%s '%.200s' is not in chunk '%.200s'", kind, label.c_str(),
                 chunkLabel.c_str());
    return false;
}

bool itemNotRemoved(const char* kind, const std::string& label, bool held) {
    if (held)
        return true;
    PyErr_Format(PyExc_ValueError, "%s '%.200s' was removed from its chunk", kind, label.c_str());
    return false;
}

bool cameraOfChunk(const Camera& camera, const std::shared_ptr<Chunk>& chunk) {
    return cameraNotRemoved(camera) && itemOfChunk("camera", camera.label(), camera.chunk(), chunk);
}

bool keyFitsProduct(const std::shared_ptr<Chunk>& owner, const std::shared_ptr<Frame>& productFrame) {
    const std::shared_ptr<Chunk> chunk = productFrame ? productFrame->chunk() : nullptr;
    return !chunk || owner == chunk;
}

bool keyOfProduct(const char* kind, const std::string& label, const std::shared_ptr<Chunk>& owner,
                  const std::shared_ptr<Frame>& productFrame) {
    const std::shared_ptr<Chunk> chunk = productFrame ? productFrame->chunk() : nullptr;
    return !chunk || itemOfChunk(kind, label, owner, chunk);
}

bool cameraKeyOfProduct(const Camera& camera, const std::shared_ptr<Frame>& productFrame) {
    const std::shared_ptr<Chunk> chunk = productFrame ? productFrame->chunk() : nullptr;
    return !chunk || cameraOfChunk(camera, chunk);
}

bool chunkInDocument(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk)
        return true;
    const std::shared_ptr<Workspace> workspace = chunk->workspace();
    // A script's own chunk that was never added runs. One the script met in a document is out of
    // it once removed (detached, key -1) and also once its document is gone, deleted or bound to
    // another project by open (the chunk keeps its key, with no document behind it).
    const bool kept = workspace ? workspace->chunkByKey(chunk->key()) == chunk : !wasInDocument(chunk);
    if (kept)
        return true;
    PyErr_Format(PyExc_RuntimeError, "chunk '%.200s' is not in a document", chunk->label().c_str());
    return false;
}

bool frameOfChunk(const Chunk& chunk, const Frame& frame) {
    for (const std::shared_ptr<Frame>& held : chunk.framesWithoutLoading())
        if (held.get() == &frame)
            return true;
    return false;
}

bool frameInDocument(const std::shared_ptr<Frame>& frame) {
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    if (!chunk)
        return true;
    return itemNotRemoved("frame of chunk", chunk->label(), frameOfChunk(*chunk, *frame)) &&
           chunkInDocument(chunk);
}

bool chunkCameraKeys(PyObject* cameras, const std::shared_ptr<Chunk>& chunk, std::set<int32_t>& keys) {
    std::vector<std::shared_ptr<Camera>> list;
    if (toCameraRefList(cameras, list) < 0)
        return false;
    for (const std::shared_ptr<Camera>& camera : list) {
        if (!itemOfChunk("camera", camera->label(), camera->chunk(), chunk))
            return false;
        keys.insert(camera->key());
    }
    return true;
}

}  // namespace scripting
