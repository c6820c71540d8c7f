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
    // A chunk its document let go of whole keeps its key and stands alone; so does a script's own
    // chunk that was never added. A removed one is detached (key -1) after the script met it.
    const bool kept = workspace ? workspace->chunkByKey(chunk->key()) == chunk
                                : chunk->key() != -1 || !wasInDocument(chunk);
    if (kept)
        return true;
    PyErr_Format(PyExc_RuntimeError, "chunk '%.200s' is not in a document", chunk->label().c_str());
    return false;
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
