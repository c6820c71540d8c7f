// A chunk of the document: its chunk-wide part, its frames, its state flags and change signals.
// Chunk's members are in chunk.cpp, except the operations on its sensors, camera groups, cameras,
// markers and scale bars (chunk_items.cpp) and its copies (chunk_copies.cpp).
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

class CameraBase;
class CameraGroup;
class CoordinateSystem;
class Frame;
class FrameBase;
class MarkerBase;
class MetaData;
class ProgressCallback;
class ScalebarBase;
class Sensor;
class Workspace;
struct ChunkTransform;

// Held by shared pointer; owns its FrameBase, which reaches the chunk back through a weak
// reference, and its frames. The owning workspace is a weak reference, so a chunk handed out by
// a query outlives its removal from the workspace.
//
// One class lock of all chunks guards the frame list, the label, the path and the meta pointer,
// each access on its own; it is released before a frame or the FrameBase is called and before
// any signal is emitted. The flags and the key are read by the project code and processing
// workers on other threads, so they are atomic. The next-key counters are plain: items are added
// by the one thread that edits the document.
class Chunk : public std::enable_shared_from_this<Chunk> {
public:
    // Flags of modified.
    enum ModifiedFlags {
        SensorsChanged = 1,
        CameraGroupsChanged = 2,
        CamerasChanged = 4,
        MarkersChanged = 8,
        ScalebarsChanged = 16,
        LabelChanged = 32,
        ActiveFrameChanged = 64,
        MetaChanged = 128,
        FramesChanged = 256,
        RegionChanged = 512,
        TransformChanged = 1024,  // the chunk transform or the coordinate system
        MasterChannelChanged = 2048,
    };

    static sigslot::signal<Chunk*, int> modified;
    static sigslot::signal<Chunk*> selChanged;
    static sigslot::signal<Chunk*> enabledChanged;

    // A new free-standing chunk (key -1, no workspace) with a new, empty FrameBase and no frames.
    static std::shared_ptr<Chunk> create();
    // The same, attached to the workspace under the key.
    static std::shared_ptr<Chunk> createForWorkspace(const std::shared_ptr<Workspace>& workspace,
                                                     int32_t key);

    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;

    static Mutex& classMutex();

    // Never null.
    std::shared_ptr<FrameBase> frameBase() const { return frameBase_; }

    // ---- Workspace ----
    // Key in the workspace; -1 while the chunk belongs to none.
    int32_t key() const { return key_.load(std::memory_order_acquire); }
    std::shared_ptr<Workspace> workspace() const;
    void setWorkspace(const std::shared_ptr<Workspace>& workspace, int32_t key);
    // No workspace, key -1.
    void detach();
    // The document whose project the chunk's unread files belong to: its workspace, else the one
    // it was copied or removed from (null when that is gone). A workspace that takes the chunk
    // takes that document's snapshot of those files with it.
    std::shared_ptr<Workspace> snapshotSource() const;
    // Position in the workspace (its chunk count when absent); 0 without a workspace.
    std::size_t indexInWorkspace() const;

    // ---- Attributes ----
    std::string label() const;
    // Emits LabelChanged, also for an equal label.
    void setLabel(const std::string& label);
    bool isEnabled() const { return enabled_.load(); }
    bool isSelected() const { return selected_.load(); }
    // A new value emits enabledChanged / selChanged.
    void setEnabled(bool enabled);
    void setSelected(bool selected);
    // The shared map (not a copy); setMeta emits nothing.
    std::shared_ptr<MetaData> meta() const;
    void setMeta(const std::shared_ptr<MetaData>& meta);
    // Location in an unpacked project.
    std::string path() const;
    void setPath(const std::string& path);

    // The frames and chunk-wide items are in memory. True for a chunk made in memory.
    bool isLoaded() const { return loaded_.load(std::memory_order_acquire); }
    void setLoaded(bool loaded) { loaded_.store(loaded, std::memory_order_release); }
    // The chunk's own description has to be written again. True for a chunk made in memory;
    // set by the edits of transform, system, region and camera records, cleared by the project
    // reader and writer.
    bool isModified() const { return modified_.load(std::memory_order_acquire); }
    void setModified(bool modified) { modified_.store(modified, std::memory_order_release); }

    // Next keys handed out per kind; read and set directly by the project reader and copies.
    uint32_t nextSensorKey = 0;
    uint32_t nextCameraGroupKey = 0;
    uint32_t nextCameraKey = 0;
    uint32_t nextMarkerKey = 0;
    uint32_t nextScalebarKey = 0;
    uint32_t nextFrameKey() const { return nextFrameKey_; }
    void setNextFrameKey(uint32_t key) { nextFrameKey_ = key; }

    // ---- Frames ----
    // addFrame takes the next frame key. addFrameWithKey raises the next key above the given
    // one, appends a frame holding a per-frame object for every chunk-wide camera, marker and
    // scale bar (a scale bar only when both ends of one kind are set) and emits FramesChanged.
    // A key in use gives an empty pointer and changes nothing else.
    std::shared_ptr<Frame> addFrame();
    std::shared_ptr<Frame> addFrameWithKey(int32_t key);
    // Drops the frames (absent keys ignored); a non-zero active index goes back to 0 with
    // ActiveFrameChanged; then FramesChanged, also when nothing matched.
    void removeFrames(const std::set<int32_t>& keys);
    void removeFrame(int32_t key) { removeFrames({key}); }
    std::size_t frameCount() const;
    // Empty past the end; not loaded.
    std::shared_ptr<Frame> frameAt(std::size_t index) const;
    // Loaded first (a failed load is ignored); empty when absent.
    std::shared_ptr<Frame> frameByKey(int32_t key) const;
    // Every frame loaded first, in list order.
    std::vector<std::shared_ptr<Frame>> frames() const;
    std::vector<std::shared_ptr<Frame>> framesWithoutLoading() const;
    // Ascending key order, absent keys skipped.
    std::vector<std::shared_ptr<Frame>> framesByKeys(const std::set<int32_t>& keys) const;
    std::vector<std::shared_ptr<Frame>> framesByKeysWithoutLoading(const std::set<int32_t>& keys) const;
    std::set<int32_t> frameKeys() const;
    // Keys of the frames at the indices; indices past the end are skipped.
    std::set<int32_t> frameKeysFromIndices(const std::set<std::size_t>& indices) const;
    // Position of the frame; the frame count when absent.
    std::size_t frameIndex(int32_t key) const;
    // The frame at the active index, loaded; empty when the index is past the end.
    std::shared_ptr<Frame> frame() const;
    std::size_t activeFrame() const { return activeFrame_.load(std::memory_order_acquire); }
    // Any index is accepted; a new one emits ActiveFrameChanged.
    void setActiveFrame(std::size_t index);
    // Exactly one frame, and it is a stereo pair.
    bool isStereo() const;

    // ---- Products of all frames (every frame loaded) ----
    bool hasPointCloud() const;
    // Without reading the dense clouds' or models' data; one whose file did not read does not count.
    bool hasDenseCloud() const;
    bool hasModel() const;
    // The frames' setters with an empty pointer; each frame emits its own signal.
    void clearPointClouds();
    void clearDepthMaps();
    void clearDenseClouds();
    void clearModels();
    void removeMasks();
    // Union of the frames' boxes; box3d::empty() when none is bounded.
    box3d boundingBox() const;

    // ---- Sensors, camera groups, cameras, markers, scale bars ----
    // The plain adds take the next key of the kind; the keyed adds (for the project reader)
    // raise the counter above the key. The key must not be in use. Cameras, markers and scale
    // bars get their object in every frame. Each emits the flag of its kind. A new camera group
    // is labelled "Group <key + 1>", a new marker "point <n + 1>" (n the largest number after a
    // "point " label), a new scale bar "<end 0>_<end 1>", after the emission.
    std::shared_ptr<Sensor> addSensor();
    std::shared_ptr<Sensor> addSensorWithKey(int32_t key);
    std::shared_ptr<CameraGroup> addCameraGroup();
    std::shared_ptr<CameraGroup> addCameraGroupWithKey(int32_t key);
    std::shared_ptr<CameraBase> addCamera();
    std::shared_ptr<CameraBase> addCameraWithKey(int32_t key);
    std::shared_ptr<MarkerBase> addMarker();
    std::shared_ptr<MarkerBase> addMarkerWithKey(int32_t key);
    std::shared_ptr<ScalebarBase> addCameraScalebar(const std::shared_ptr<CameraBase>& end0,
                                                    const std::shared_ptr<CameraBase>& end1);
    std::shared_ptr<ScalebarBase> addCameraScalebarWithKey(int32_t key,
                                                           const std::shared_ptr<CameraBase>& end0,
                                                           const std::shared_ptr<CameraBase>& end1);
    std::shared_ptr<ScalebarBase> addMarkerScalebar(const std::shared_ptr<MarkerBase>& end0,
                                                    const std::shared_ptr<MarkerBase>& end1);
    std::shared_ptr<ScalebarBase> addMarkerScalebarWithKey(int32_t key,
                                                           const std::shared_ptr<MarkerBase>& end0,
                                                           const std::shared_ptr<MarkerBase>& end1);

    // Removals ignore absent keys and emit their flag even when nothing matched. Removing
    // cameras (or markers) first removes the scale bars ending on them, then the frames' objects,
    // then the records; removing camera groups first removes their cameras. Cameras keep a
    // removed sensor.
    void removeSensors(const std::set<int32_t>& keys);
    void removeCameraGroups(const std::set<int32_t>& keys);
    void removeCameras(const std::set<int32_t>& keys);
    void removeMarkers(const std::set<int32_t>& keys);
    void removeScalebars(const std::set<int32_t>& keys);
    void removeAllMarkers();
    void removeSensor(int32_t key) { removeSensors({key}); }
    void removeCameraGroup(int32_t key) { removeCameraGroups({key}); }
    void removeCamera(int32_t key) { removeCameras({key}); }
    void removeMarker(int32_t key) { removeMarkers({key}); }
    void removeScalebar(int32_t key) { removeScalebars({key}); }
    void removeSelectedCameras();
    void removeSelectedMarkers();
    void removeSelectedScalebars();

    // Lookups forwarded to the FrameBase.
    std::shared_ptr<Sensor> sensorAt(std::size_t index) const;
    std::shared_ptr<CameraGroup> cameraGroupAt(std::size_t index) const;
    std::shared_ptr<CameraBase> cameraAt(std::size_t index) const;
    std::shared_ptr<MarkerBase> markerAt(std::size_t index) const;
    std::shared_ptr<ScalebarBase> scalebarAt(std::size_t index) const;
    std::shared_ptr<Sensor> sensor(int32_t key) const;
    std::shared_ptr<CameraGroup> cameraGroup(int32_t key) const;
    std::shared_ptr<CameraBase> camera(int32_t key) const;
    std::shared_ptr<MarkerBase> marker(int32_t key) const;
    std::shared_ptr<ScalebarBase> scalebar(int32_t key) const;
    std::vector<std::shared_ptr<Sensor>> sensors() const;
    std::vector<std::shared_ptr<CameraGroup>> cameraGroups() const;
    std::vector<std::shared_ptr<CameraBase>> cameras() const;
    std::vector<std::shared_ptr<MarkerBase>> markers() const;
    std::vector<std::shared_ptr<ScalebarBase>> scalebars() const;
    std::vector<std::shared_ptr<Sensor>> sensorsByKeys(const std::set<int32_t>& keys) const;
    std::vector<std::shared_ptr<CameraGroup>> cameraGroupsByKeys(const std::set<int32_t>& keys) const;
    std::vector<std::shared_ptr<CameraBase>> camerasByKeys(const std::set<int32_t>& keys) const;
    std::vector<std::shared_ptr<MarkerBase>> markersByKeys(const std::set<int32_t>& keys) const;
    std::vector<std::shared_ptr<ScalebarBase>> scalebarsByKeys(const std::set<int32_t>& keys) const;
    std::set<int32_t> sensorKeys() const;
    std::set<int32_t> cameraGroupKeys() const;
    std::set<int32_t> cameraKeys() const;
    std::set<int32_t> markerKeys() const;
    std::set<int32_t> scalebarKeys() const;
    std::set<int32_t> stationGroupKeys() const;
    std::set<int32_t> selectedCameraGroupKeys() const;
    std::set<int32_t> selectedStationGroupKeys() const;
    std::set<int32_t> selectedCameraKeys() const;
    std::set<int32_t> enabledCameraKeys() const;
    std::set<int32_t> alignedCameraKeys() const;
    std::set<int32_t> selectedMarkerKeys() const;
    std::set<int32_t> selectedScalebarKeys() const;
    std::size_t sensorCount() const;
    std::size_t cameraGroupCount() const;
    std::size_t cameraCount() const;
    std::size_t markerCount() const;
    std::size_t scalebarCount() const;
    std::size_t selectedCameraCount() const;
    std::size_t selectedMarkerCount() const;
    std::size_t selectedScalebarCount() const;
    std::size_t alignedCameraCount() const;

    // Put the records in natural label order (digit runs by value) in the FrameBase and every
    // frame; emit the kind's flag.
    void sortCamerasByLabel();
    void sortMarkersByLabel();
    void sortScalebarsByLabel();
    // Rebuild the FrameBase list and every frame's in key order; unlisted items are dropped.
    void reorderCameras(const std::vector<int32_t>& keys);
    void reorderMarkers(const std::vector<int32_t>& keys);
    void reorderScalebars(const std::vector<int32_t>& keys);
    // CameraBase::setEnabled on the cameras of the keys; no chunk signal.
    void setCamerasEnabled(const std::set<int32_t>& keys, bool enabled);
    void enableSelectedCameras(bool enabled);
    // Resets every sensor's adjusted calibration and every camera's transform; no signal.
    void resetAlignment();
    // Unaligns the cameras of the keys, then runs each frame's point-cloud consistency pass and
    // emits the cloud's signal. An empty set does nothing.
    void resetCameraAlignment(const std::set<int32_t>& keys);
    void resetSelectedCameras();

    // ---- Region, transform, coordinate system, master channel ----
    // Copy of the FrameBase's system.
    CoordinateSystem crs() const;
    // The setters store in the FrameBase and emit their flag, also for an unchanged value. All
    // but setMasterChannel mark the chunk modified, also while signals are blocked.
    void setCrs(const CoordinateSystem& crs);
    void setTransform(const ChunkTransform& transform);
    // Clears the three set flags; the values stay.
    void resetTransform();
    void setRegion(const Region& region);
    // The null region: identity rotation, zero centre and size.
    void clearRegion();
    void setMasterChannel(int32_t channel);
    // Translation, rotation and scale of the chunk transform are all set.
    bool hasFullReference() const;
    // A region around the active frame's valid tie points: axes from their principal
    // directions, the third turned towards the aligned cameras, spanning the middle 80 % of the
    // points along each axis, padded by 30 % of each extent plus 20 % of the mean extent. Stored
    // without marking the chunk or emitting. Without frames, cloud or at least two valid points
    // the region is cleared (clearRegion, which marks and emits).
    void resetRegion();

    // ---- Copies ----
    // A free-standing copy with all chunk-wide content and copies of the frames of the keys
    // (counters, label and enabled flag kept; a clone of the metadata; nothing shared).
    std::shared_ptr<Chunk> copyWithFrames(const std::set<int32_t>& frameKeys) const;
    // The same with only the frame products whose Frame::ModifiedFlags bits are in products: a
    // working copy for a step that needs the frames' cameras but not their large products.
    std::shared_ptr<Chunk> copyWithFrames(const std::set<int32_t>& frameKeys, int products) const;
    std::shared_ptr<Chunk> copy() const { return copyWithFrames(frameKeys()); }
    // Copies the cameras into target as new, unaligned cameras of group (may be null): an equal
    // target sensor is reused, else one is made per source sensor; photos, masks and thumbnails
    // are cloned frame by frame; the target's cameras end in label order. Emits only
    // SensorsChanged | CamerasChanged on the target (and TransformChanged when an empty target
    // takes this chunk's coordinate system first).
    void copyCamerasTo(const std::set<int32_t>& cameraKeys, const std::shared_ptr<Chunk>& target,
                       const std::shared_ptr<CameraGroup>& group) const;
    // New groups in target with each source group's label, type and selected flag, and copies of
    // their cameras.
    void copyCameraGroupsTo(const std::set<int32_t>& groupKeys, const std::shared_ptr<Chunk>& target) const;

    // ---- Persistence (through the registered document store) ----
    // True at once for a loaded chunk; otherwise the store reads it (false without a store).
    bool load();
    // The store writes the chunk and its frames; without a store true exactly when the chunk is
    // not modified.
    bool save(ProgressCallback* progress);
    // Prints "warning: unloading modified chunk" when modified, drops the frames and the five
    // FrameBase lists and clears loaded. Everything else stays, for a later load. True.
    bool unload();
    // The same without the warning and without touching the loaded flag.
    void clear();

    // ---- Signals ----
    // Sets the blocked flag and returns its previous value; missed signals are not replayed.
    bool blockSignals(bool block) { return signalsBlocked_.exchange(block); }
    bool signalsBlocked() const { return signalsBlocked_.load(); }
    // Emit unless blocked.
    void emitModified(int flags);
    void emitSelChanged();
    void emitEnabledChanged();

protected:
    Chunk() = default;

private:
    // Raises a next-key counter above key, compared unsigned.
    static void raiseCounter(uint32_t& counter, int32_t key);
    void removeScalebarsEndingOn(const std::set<int32_t>& cameraKeys, const std::set<int32_t>& markerKeys);
    std::shared_ptr<Sensor> matchingSensor(const Sensor& source) const;
    std::shared_ptr<Frame> loadedFrame(std::shared_ptr<Frame> frame) const;
    std::vector<std::shared_ptr<Frame>> loadedFrames(std::vector<std::shared_ptr<Frame>> frames) const;

    std::shared_ptr<FrameBase> frameBase_;
    KeyedList<Frame> frames_;
    uint32_t nextFrameKey_ = 0;
    std::string label_;
    std::atomic<std::size_t> activeFrame_{0};
    std::atomic<bool> enabled_{true};
    std::atomic<bool> selected_{false};
    std::shared_ptr<MetaData> meta_;
    std::string path_;
    std::atomic<bool> loaded_{true};
    std::atomic<bool> modified_{true};
    std::atomic<int32_t> key_{-1};
    std::weak_ptr<Workspace> workspace_;
    std::weak_ptr<Workspace> cameFrom_;
    std::atomic<bool> signalsBlocked_{false};
};

// Blocks a chunk's signals for a scope and restores the previous state.
class ChunkSignalBlocker {
public:
    explicit ChunkSignalBlocker(Chunk& chunk) : chunk_(chunk), previous_(chunk.blockSignals(true)) {}
    ~ChunkSignalBlocker() { chunk_.blockSignals(previous_); }
    ChunkSignalBlocker(const ChunkSignalBlocker&) = delete;
    ChunkSignalBlocker& operator=(const ChunkSignalBlocker&) = delete;

private:
    Chunk& chunk_;
    const bool previous_;
};
