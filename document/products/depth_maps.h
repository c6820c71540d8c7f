// The depth maps of a frame, one per camera.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "foundation/threads.h"

class Camera;
class DepthMap;
class Frame;
class MetaData;

// Maps keyed by the key of the camera's chunk-wide record; a key may hold an empty pointer. One
// class lock for all sets guards the maps, each lookup or update on its own; it is never held while
// a map's file is read. meta and frame are not guarded. The set emits no signal: installing a
// whole set in a frame is the frame's change.
class DepthMaps : public std::enable_shared_from_this<DepthMaps> {
public:
    // A new empty set with a fresh MetaData, owned by no frame.
    static std::shared_ptr<DepthMaps> create();
    DepthMaps(const DepthMaps&) = delete;
    DepthMaps& operator=(const DepthMaps&) = delete;

    static Mutex& classMutex();

    bool containsKey(int32_t key) const;
    // By the key of the camera's chunk-wide record; false for a null camera.
    bool contains(const std::shared_ptr<Camera>& camera) const;
    // The stored map without loading it; empty when there is no entry. Adds no entry.
    std::shared_ptr<DepthMap> find(int32_t key) const;
    // find by the key of the camera's chunk-wide record; empty for a null camera.
    std::shared_ptr<DepthMap> findOf(const std::shared_ptr<Camera>& camera) const;
    // find, then the map is loaded when it is not (a failed load prints its message and leaves it
    // empty, and the map is returned all the same, with that line and its reason in refusal when
    // given).
    std::shared_ptr<DepthMap> depthMap(int32_t key, std::string* refusal = nullptr) const;
    std::shared_ptr<DepthMap> depthMapOf(const std::shared_ptr<Camera>& camera,
                                         std::string* refusal = nullptr) const;
    // Creates or replaces the entry; an empty pointer is stored as such.
    void setDepthMap(int32_t key, const std::shared_ptr<DepthMap>& map);
    void setCameraDepthMap(const std::shared_ptr<Camera>& camera, const std::shared_ptr<DepthMap>& map);
    // Removes the entries of the keys; keys without an entry are ignored.
    void removeKeys(const std::set<int32_t>& keys);
    void removeKey(int32_t key);
    void removeCamera(const std::shared_ptr<Camera>& camera);
    // Every entry's key, also of entries holding an empty pointer.
    std::set<int32_t> cameraKeys() const;
    // The cameras whose stored map the open left out as damaged: a build from the stored maps
    // must not take the set for whole. Removes the key's entry.
    void leaveOut(int32_t key);
    bool wasLeftOut(int32_t key) const;
    // A new set owned by no frame: a clone of the meta and, for every key with a map, a clone of
    // the loaded map (same bytes and calibration, no path, loaded and modified).
    std::shared_ptr<DepthMaps> copy() const;

    std::shared_ptr<Frame> frame() const { return frame_.lock(); }
    // Nothing changes when it already refers to that frame; an empty pointer clears it.
    void setFrame(const std::shared_ptr<Frame>& frame);
    // The set's own MetaData (not a copy).
    const std::shared_ptr<MetaData>& meta() const { return meta_; }

protected:
    DepthMaps();

private:
    std::map<int32_t, std::shared_ptr<DepthMap>> depthMaps_;
    std::set<int32_t> leftOut_;
    std::shared_ptr<MetaData> meta_;
    std::weak_ptr<Frame> frame_;
};
