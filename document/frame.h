// One frame (time step) of a chunk: the per-frame cameras, markers and scale bars, and the
// frame's products (sparse cloud, depth maps, dense cloud, model).
// Frame's members are in frame.cpp, except marker placement and resolution estimates over its
// model (frame_estimates.cpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "document/records/keyed_list.h"
#include "document/records/sigslot.h"
#include "foundation/threads.h"
#include "numerics/matrix.h"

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
class ProgressCallback;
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
    // Position in the chunk's frame list; the chunk's frame count when absent, 0 without chunk.
    std::size_t index() const;

    // Location of the frame's own file in an unpacked project; empty for a frame made in memory.
    std::string path() const;
    void setPath(const std::string& path);

    // The per-frame objects and products are in memory. The flag is atomic: loaders on other
    // threads test it before and after taking the frame's pool mutex.
    bool isLoaded() const { return loaded_.load(std::memory_order_acquire); }
    void setLoaded(bool loaded) { loaded_.store(loaded, std::memory_order_release); }

    // The frame differs from what was last saved or loaded.
    bool isModified() const { return modified_.load(std::memory_order_acquire); }
    // Stores the flag; emits modified(flags) when it is set and flags is not 0. The products
    // pass 0: the frame is marked for saving and nothing is emitted.
    void setModified(bool modified, int flags);
    // Sets the blocked flag and returns its previous value; missed signals are not replayed.
    bool blockSignals(bool block) { return signalsBlocked_.exchange(block); }
    bool signalsBlocked() const { return signalsBlocked_.load(); }
    // Emits modified(this, flags) unless blocked.
    void emitModified(int flags);

    // ---- Persistence (through the registered document store) ----
    // True at once for a loaded frame; otherwise the store reads it (false without a store).
    bool load();
    // The store writes the frame; without a store true exactly when the frame is not modified.
    bool save(ProgressCallback* progress);
    // Drops the per-frame objects and products and clears loaded; prints
    // "warning: unloading modified frame" first when modified. Key, path and modified stay.
    bool unload();

    // ---- Products ----
    // The sparse cloud; may be null.
    std::shared_ptr<PointCloud> pointCloud() const;
    // Ignored when the cloud already belongs to a frame. Otherwise the old cloud (if any) loses
    // its frame, the new one (may be null) is stored and gets this frame, the frame is marked
    // modified and PointCloudChanged is emitted.
    void setPointCloud(const std::shared_ptr<PointCloud>& cloud);
    // A sparse cloud whose tracks file did not read at the open, with its refusal ("<file>:
    // <reason>"): never the frame's cloud, it is kept with the file it was read from so that a
    // save of that file leaves the cloud's element and files as they stand, and any other save
    // refuses naming it. Every setPointCloud that is not ignored drops it.
    void keepRefusedPointCloud(const std::shared_ptr<PointCloud>& cloud, const std::string& refusal);
    std::shared_ptr<PointCloud> refusedPointCloud() const;
    std::string pointCloudRefusal() const;
    // The frame file the refused cloud was read with; empty without one.
    std::string refusedPointCloudFile() const;
    // The depth maps; may be null.
    std::shared_ptr<DepthMaps> depthMaps() const;
    // The dense cloud and the model, read from their files first when they exist but are not
    // loaded. One that fails to load gives null from then on, told once; the frame keeps it,
    // unloaded and unreadable, so that a save keeps its file as it stands or refuses naming it,
    // and never drops it unseen. Threads that ask at once read the file once; the frame lock is
    // not held while it is read. The model's read reports to progress (may be null), whose
    // `aborted` passes through with the model left unloaded, as it was.
    std::shared_ptr<DenseCloud> denseCloud() const;
    std::shared_ptr<MeshModel> model(ProgressCallback* progress = nullptr) const;
    // Whether the frame's dense cloud or model (DenseCloudChanged, ModelChanged) is one whose file
    // did not read; a product set since is not.
    bool isUnreadable(int product) const;
    // Ignored when the product already belongs to a frame (this one included) or is the current
    // one. Otherwise the current product loses its frame, the new one (may be null) is stored and
    // gets this frame, the frame is marked modified and the product's flag is emitted.
    void setDepthMaps(const std::shared_ptr<DepthMaps>& maps);
    void setDenseCloud(const std::shared_ptr<DenseCloud>& cloud);
    void setModel(const std::shared_ptr<MeshModel>& model);
    // The dense cloud and the model without loading them, an unreadable one included.
    std::shared_ptr<DenseCloud> peekDenseCloud() const;
    std::shared_ptr<MeshModel> peekModel() const;
    void clearDepthMaps() { setDepthMaps(nullptr); }
    void clearDenseCloud() { setDenseCloud(nullptr); }
    void clearModel() { setModel(nullptr); }
    void clearPointCloud() { setPointCloud(nullptr); }

    // Camera::clearMask / clearThumbnail on every camera.
    void removeMasks();
    void removeThumbnails();

    // The box, in the chunk's world frame (the chunk transform applied), of the aligned camera
    // centres, the reference positions of unaligned cameras with an enabled reference, and the
    // robust box of the point cloud. Empty (box3d::empty) when nothing is bounded or the chunk
    // is gone.
    box3d boundingBox() const;
    // Exactly two cameras whose photos are layers 0 and 1 of their files.
    bool isStereoPair() const;

    // A new marker (Frame::addMarker) projected, unpinned, on every aligned camera with a sensor
    // whose image holds the point's projection (0 <= u < width, 0 <= v < height) and from which
    // the point is not hidden by the frame's model. point is in chunk coordinates. Empty when
    // the chunk is gone.
    std::shared_ptr<Marker> addMarkerAtPoint(const vector3d& point);

    // ---- Resolution estimates ----
    // Ground size of one output pixel in chunk units (times the chunk scale for output units);
    // 0 when none can be given. Metadata values that are missing or unreadable count as 0.
    // modelResolution: the model's "model/resolution" when not 0, else the face estimate.
    // mosaicResolution: "dense_cloud/resolution" over "dense_cloud/depth_downscale" when both
    // are positive, else "model/resolution" over "model/depth_downscale" when r > 0 and d >= 1,
    // else the camera estimate. Both need a model past the dense cloud's values. A cancel
    // during the camera estimate throws aborted.
    double modelResolution(ProgressCallback* progress) const;
    double mosaicResolution(ProgressCallback* progress) const;
    // The 10th percentile (index n / 10 ascending) of the faces' RMS edge lengths; false, with
    // out 0, without a face. Both estimates set the stage "Estimating mosaic resolution..." on
    // progress when given.
    bool estimateResolutionFromFaces(ProgressCallback* progress, const MeshModel& model, double& out) const;
    // The mean of cameraResolution over the aligned cameras, computed in parallel with progress
    // reported per camera; false when no camera gives a value. An exception thrown by the
    // progress report (aborted on cancel) stops the loop and is thrown again after it.
    bool estimateResolutionFromCameras(ProgressCallback* progress, const MeshModel& model, double& out) const;
    // The mean depth of the model vertices the camera sees (camera coordinates x, y, z >= 0,
    // x <= width·z, y <= height·z; no calibration applied) over its mean focal length in pixels;
    // false when no vertex counts.
    bool cameraResolution(const Camera& camera, const MeshModel& model, double& out) const;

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
    // By index in list order; empty at or past the end.
    std::shared_ptr<Camera> cameraAt(std::size_t index) const;
    std::shared_ptr<Marker> markerAt(std::size_t index) const;
    std::shared_ptr<Scalebar> scalebarAt(std::size_t index) const;
    // This frame's object of a chunk-wide record, by its key; empty for a null record.
    std::shared_ptr<Camera> matchingCamera(const std::shared_ptr<CameraBase>& base) const;
    std::shared_ptr<Marker> matchingMarker(const std::shared_ptr<MarkerBase>& base) const;
    std::shared_ptr<Scalebar> matchingScalebar(const std::shared_ptr<ScalebarBase>& base) const;
    // By key set, in ascending key order; keys without an object are skipped.
    std::vector<std::shared_ptr<Camera>> camerasByKeys(const std::set<int32_t>& keys) const;
    std::vector<std::shared_ptr<Marker>> markersByKeys(const std::set<int32_t>& keys) const;
    std::vector<std::shared_ptr<Scalebar>> scalebarsByKeys(const std::set<int32_t>& keys) const;
    // Key sets answered by the FrameBase.
    std::set<int32_t> selectedCameraKeys() const;
    std::set<int32_t> selectedMarkerKeys() const;
    std::set<int32_t> selectedScalebarKeys() const;
    std::set<int32_t> enabledCameraKeys() const;
    std::set<int32_t> alignedCameraKeys() const;

    // ---- Additions through the chunk ----
    // The chunk adds the record and its object in every frame; these return this frame's
    // object, or empty (changing nothing) when the chunk is gone.
    std::shared_ptr<Camera> addCamera();
    std::shared_ptr<Marker> addMarker();
    std::shared_ptr<Scalebar> addCameraScalebar(const std::shared_ptr<Camera>& end0,
                                                const std::shared_ptr<Camera>& end1);
    std::shared_ptr<Scalebar> addMarkerScalebar(const std::shared_ptr<Marker>& end0,
                                                const std::shared_ptr<Marker>& end1);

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
    // Removals mark the frame modified and emit nothing. Removing cameras first drops the
    // markers' projections on them and the point cloud's projections of them (then the cloud's
    // consistency pass).
    void removeCameras(const std::set<int32_t>& keys);
    void removeMarkers(const std::set<int32_t>& keys);
    void removeScalebars(const std::set<int32_t>& keys);
    // Rebuild the list in key order; unlisted objects are dropped. Marks the frame modified.
    void reorderCameras(const std::vector<int32_t>& keys);
    void reorderMarkers(const std::vector<int32_t>& keys);
    void reorderScalebars(const std::vector<int32_t>& keys);
    // Fills a new frame of a copied chunk from other: camera images, marker projections and a
    // deep copy of each product whose ModifiedFlags bit is in products (all of them by default).
    // Objects of other without a counterpart here are skipped.
    static constexpr int AllProducts =
        PointCloudChanged | DepthMapsChanged | DenseCloudChanged | ModelChanged;
    void copyFrom(const Frame& other, int products = AllProducts);

protected:
    Frame(const std::shared_ptr<FrameBase>& frameBase, int32_t key);

private:
    // Some face of the model lies between the camera centre and the point (short of it by more
    // than 1 %); false without a model.
    bool hiddenByModel(const vector3d& centre, const vector3d& point) const;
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
    // The products above whose files did not read.
    std::weak_ptr<DenseCloud> unreadableDenseCloud_;
    std::weak_ptr<MeshModel> unreadableModel_;
    std::shared_ptr<PointCloud> refusedPointCloud_;
    std::string pointCloudRefusal_;
    std::string refusedPointCloudFile_;
    const int32_t key_;
    const std::shared_ptr<FrameBase> frameBase_;
    std::string path_;
    std::atomic<bool> loaded_{true};
    std::atomic<bool> modified_{true};
    std::atomic<bool> signalsBlocked_{false};
};
