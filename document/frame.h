// One frame (time step) of a chunk: the per-frame cameras, markers and scale bars.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "document/keyed_list.h"
#include "document/sigslot.h"
#include "foundation/threads.h"

class Camera;
class CameraBase;
class Chunk;
class DenseCloud;
class DepthMaps;
class FrameBase;
class Marker;
class MarkerBase;
class MeshModel;
class PointCloud;
class Scalebar;
class ScalebarBase;

// Holds one per-frame object for each chunk-wide camera, marker and scale bar, under the key of
// its base record; the chunk keeps the lists in step with its FrameBase through the create
// hooks. The frame class lock guards the lists of all frames, each access on its own; results
// are copies, so callers iterate without it.
class Frame : public std::enable_shared_from_this<Frame> {
public:
    // A new, loaded and modified frame of the chunk-wide part under key; made by the chunk.
    static std::shared_ptr<Frame> create(const std::shared_ptr<FrameBase>& frameBase, int32_t key);

    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // Flags of modified.
    enum ModifiedFlags {
        PointCloudChanged = 256,
        DepthMapsChanged = 512,
        DenseCloudChanged = 1024,
        ModelChanged = 2048
    };

    // Emitted by setModified and the product setters, on the changing thread with no lock held.
    static sigslot::signal<Frame*, int> modified;

    static Mutex& classMutex();

    int32_t key() const { return key_; }
    const std::shared_ptr<FrameBase>& frameBase() const { return frameBase_; }
    // The owning chunk through the FrameBase; empty when gone.
    std::shared_ptr<Chunk> chunk() const;

    // The frame differs from what was last saved or loaded.
    bool isModified() const { return modified_.load(std::memory_order_acquire); }
    // Stores the flag; emits modified(flags) when it is set and flags is not 0. The products
    // pass 0: the frame is marked for saving and nothing is emitted.
    void setModified(bool modified, int flags);

    // ---- Products ----
    // The sparse cloud; may be null.
    std::shared_ptr<PointCloud> pointCloud() const;
    // Ignored when the cloud already belongs to a frame. Otherwise the old cloud (if any) loses
    // its frame, the new one (may be null) is stored and gets this frame, the frame is marked
    // modified and PointCloudChanged is emitted.
    void setPointCloud(const std::shared_ptr<PointCloud>& cloud);
    // The depth maps; may be null.
    std::shared_ptr<DepthMaps> depthMaps() const;
    // The dense cloud and the model, read from their files first when they exist but are not
    // loaded (a failed load is ignored: the product comes back unloaded). Threads that ask at
    // once read the file once; the frame lock is not held while it is read.
    std::shared_ptr<DenseCloud> denseCloud() const;
    std::shared_ptr<MeshModel> model() const;
    // Ignored when the product already belongs to a frame (this one included) or is the current
    // one. Otherwise the current product loses its frame, the new one (may be null) is stored and
    // gets this frame, the frame is marked modified and the product's flag is emitted.
    void setDepthMaps(const std::shared_ptr<DepthMaps>& maps);
    void setDenseCloud(const std::shared_ptr<DenseCloud>& cloud);
    void setModel(const std::shared_ptr<MeshModel>& model);

    // ---- Per-frame objects ----
    std::size_t cameraCount() const;
    std::size_t markerCount() const;
    std::size_t scalebarCount() const;
    std::vector<std::shared_ptr<Camera>> cameras() const;
    std::vector<std::shared_ptr<Marker>> markers() const;
    std::vector<std::shared_ptr<Scalebar>> scalebars() const;
    // By key; empty when none.
    std::shared_ptr<Camera> camera(int32_t key) const;
    std::shared_ptr<Marker> marker(int32_t key) const;
    std::shared_ptr<Scalebar> scalebar(int32_t key) const;
    // By key set, in ascending key order; keys without an object are skipped.
    std::vector<std::shared_ptr<Camera>> camerasByKeys(const std::set<int32_t>& keys) const;

    // ---- Hooks of the chunk ----
    // Make the per-frame object of a new base record, insert it and mark the frame modified; no
    // signal. A scale bar is linked to this frame's objects of its ends' keys. Empty when the
    // frame already has an object under the key.
    std::shared_ptr<Camera> createCamera(const std::shared_ptr<CameraBase>& base);
    std::shared_ptr<Marker> createMarker(const std::shared_ptr<MarkerBase>& base);
    std::shared_ptr<Scalebar> createCameraScalebar(const std::shared_ptr<ScalebarBase>& base,
                                                   const std::shared_ptr<CameraBase>& end0,
                                                   const std::shared_ptr<CameraBase>& end1);
    std::shared_ptr<Scalebar> createMarkerScalebar(const std::shared_ptr<ScalebarBase>& base,
                                                   const std::shared_ptr<MarkerBase>& end0,
                                                   const std::shared_ptr<MarkerBase>& end1);

protected:
    Frame(const std::shared_ptr<FrameBase>& frameBase, int32_t key);

private:
    // Inserts under the lock and marks the frame modified; empty when the key is taken.
    template <class T>
    std::shared_ptr<T> insert(KeyedList<T>& list, const std::shared_ptr<T>& item);

    KeyedList<Camera> cameras_;
    KeyedList<Marker> markers_;
    KeyedList<Scalebar> scalebars_;
    std::shared_ptr<PointCloud> pointCloud_;
    std::shared_ptr<DepthMaps> depthMaps_;
    std::shared_ptr<DenseCloud> denseCloud_;
    std::shared_ptr<MeshModel> model_;
    const int32_t key_;
    const std::shared_ptr<FrameBase> frameBase_;
    std::atomic<bool> modified_{true};
};
