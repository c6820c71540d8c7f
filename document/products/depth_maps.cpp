/*
 * Holds a frame's depth maps in an ordered map keyed by camera key and reads a map's file on the
 * first access that needs its bytes. The methods that take a camera turn it into a key with
 * baseKey and hand over to the ones that take a key. Each of those locks for its own lookup or
 * update, so a sequence of calls is not one atomic step.
 */
#include "document/products/depth_maps.h"

#include "document/document_store.h"
#include "document/images/stored_images.h"
#include "document/photos/metadata.h"
#include "document/records/camera.h"

namespace {

// DepthMaps has a protected constructor, which make_shared cannot call; this derived type gives it
// one it can.
struct MakeSharedDepthMaps : DepthMaps {};

// Callers screen out null cameras first, so there -1 stands for a camera without a base record,
// and all such cameras share that one key.
int32_t baseKey(const std::shared_ptr<Camera>& camera) {
    return camera && camera->base() ? camera->base()->key() : -1;
}

}  // namespace

DepthMaps::DepthMaps() : meta_(std::make_shared<MetaData>()) {}

std::shared_ptr<DepthMaps> DepthMaps::create() {
    return std::make_shared<MakeSharedDepthMaps>();
}

Mutex& DepthMaps::classMutex() {
    static Mutex mutex;
    return mutex;
}

bool DepthMaps::containsKey(int32_t key) const {
    MutexLock lock(classMutex());
    return depthMaps_.count(key) != 0;
}

bool DepthMaps::contains(const std::shared_ptr<Camera>& camera) const {
    return camera && containsKey(baseKey(camera));
}

std::shared_ptr<DepthMap> DepthMaps::find(int32_t key) const {
    MutexLock lock(classMutex());
    const auto it = depthMaps_.find(key);
    return it == depthMaps_.end() ? nullptr : it->second;
}

std::shared_ptr<DepthMap> DepthMaps::findOf(const std::shared_ptr<Camera>& camera) const {
    return camera ? find(baseKey(camera)) : nullptr;
}

std::shared_ptr<DepthMap> DepthMaps::depthMap(int32_t key, std::string* refusal) const {
    const std::shared_ptr<DepthMap> map = find(key);
    // find has released the class lock by now, and the local shared pointer keeps the map alive if
    // another thread removes its entry during the read.
    if (map && !map->loaded.load(std::memory_order_acquire))
        readLate(
            frame(), map->path, "depth map",
            [&](const LateReadCheck& whole) { return map->load(whole, refusal); }, refusal);
    return map;
}

std::shared_ptr<DepthMap> DepthMaps::depthMapOf(const std::shared_ptr<Camera>& camera,
                                                std::string* refusal) const {
    return camera ? depthMap(baseKey(camera), refusal) : nullptr;
}

void DepthMaps::setDepthMap(int32_t key, const std::shared_ptr<DepthMap>& map) {
    MutexLock lock(classMutex());
    depthMaps_[key] = map;
}

void DepthMaps::setCameraDepthMap(const std::shared_ptr<Camera>& camera,
                                  const std::shared_ptr<DepthMap>& map) {
    if (camera)
        setDepthMap(baseKey(camera), map);
}

void DepthMaps::removeKeys(const std::set<int32_t>& keys) {
    MutexLock lock(classMutex());
    for (auto it = depthMaps_.begin(); it != depthMaps_.end();)
        it = keys.count(it->first) ? depthMaps_.erase(it) : std::next(it);
}

void DepthMaps::removeKey(int32_t key) {
    removeKeys({key});
}

// removeKey takes and releases the class lock itself, so the lock is taken here only after it
// returns. A later setDepthMap for the key does not clear the mark.
void DepthMaps::leaveOut(int32_t key) {
    removeKey(key);
    MutexLock lock(classMutex());
    leftOut_.insert(key);
}

bool DepthMaps::wasLeftOut(int32_t key) const {
    MutexLock lock(classMutex());
    return leftOut_.count(key) != 0;
}

void DepthMaps::removeCamera(const std::shared_ptr<Camera>& camera) {
    if (camera)
        removeKey(baseKey(camera));
}

std::set<int32_t> DepthMaps::cameraKeys() const {
    MutexLock lock(classMutex());
    std::set<int32_t> keys;
    // Keys arrive in ascending order, so the end hint makes each insert constant time.
    for (const auto& entry : depthMaps_)
        keys.insert(keys.end(), entry.first);
    return keys;
}

std::shared_ptr<DepthMaps> DepthMaps::copy() const {
    std::shared_ptr<DepthMaps> result = create();
    result->meta_ = meta_->clone();
    {
        MutexLock lock(classMutex());
        result->leftOut_ = leftOut_;
    }
    // The keys are a snapshot: an entry removed before its turn comes back null and is skipped,
    // just like an empty one.
    for (int32_t key : cameraKeys()) {
        const std::shared_ptr<DepthMap> map = depthMap(key);
        if (map)
            result->depthMaps_[key] = map->clone();
    }
    return result;
}

void DepthMaps::setFrame(const std::shared_ptr<Frame>& frame) {
    // An expired frame locks to null, so it counts as equal to an empty argument.
    if (frame_.lock() == frame)
        return;
    frame_ = frame;
}
