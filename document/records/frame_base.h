// The chunk-wide part of a chunk: sensors, camera groups, the chunk-wide records of cameras,
// markers and scale bars, and the values all frames share.
// FrameBase's members are in frame_base.cpp, except the reference data in world coordinates
// (reference_transforms.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/records/chunk_transform.h"
#include "document/records/keyed_list.h"
#include "foundation/threads.h"
#include "numerics/matrix.h"

class CameraBase;
class CameraGroup;
class Chunk;
class MarkerBase;
class ScalebarBase;
class Sensor;

// The camera position and rotation relative to the GPS antenna. A value whose flag is clear
// counts as zero wherever it is used.
struct CameraOffset {
    vector3d location;  // metres, in the camera frame of the reference rotation
    vector3d rotation;  // yaw, pitch, roll in degrees
    bool locationSet = false;
    bool rotationSet = false;
};

// Held by its chunk and by every frame of it; elements keep weak references to it and reach
// their chunk through it. A store with locked accessors: it emits no signal of its own (the
// chunk announces its changes, the elements theirs).
//
// One class lock for all FrameBase objects guards the five lists and the coordinate system,
// each access on its own; it is never held while an element operation runs. The plain fields
// (region, camera offset, transform, master channel, accuracies) are read and written without
// it by the one thread that edits the document.
class FrameBase : public std::enable_shared_from_this<FrameBase> {
public:
    // A FrameBase with default values owned by chunk (kept weakly; may be null).
    static std::shared_ptr<FrameBase> create(const std::shared_ptr<Chunk>& chunk);

    FrameBase(const FrameBase&) = delete;
    FrameBase& operator=(const FrameBase&) = delete;

    // The lock of all FrameBase objects (re-entrant).
    static Mutex& classMutex();

    // The owning chunk; empty when it is gone.
    std::shared_ptr<Chunk> chunk() const { return chunk_.lock(); }

    // ---- Elements ----
    // The add operations make the element and insert it. They give an empty pointer, adding
    // nothing, when the key is already in the list (keys are handed out by the chunk, which
    // raises its counters past every key it is given).
    std::shared_ptr<Sensor> addSensorWithKey(int32_t key);
    std::shared_ptr<CameraGroup> addCameraGroupWithKey(int32_t key);
    std::shared_ptr<CameraBase> addCameraWithKey(int32_t key);
    std::shared_ptr<MarkerBase> addMarkerWithKey(int32_t key);
    // A scale bar between two cameras (first end first) or two markers.
    std::shared_ptr<ScalebarBase> addCameraScalebarWithKey(int32_t key,
                                                           const std::shared_ptr<CameraBase>& end0,
                                                           const std::shared_ptr<CameraBase>& end1);
    std::shared_ptr<ScalebarBase> addMarkerScalebarWithKey(int32_t key,
                                                           const std::shared_ptr<MarkerBase>& end0,
                                                           const std::shared_ptr<MarkerBase>& end1);

    // By index in list order; empty at or past the end.
    std::shared_ptr<Sensor> sensorAt(std::size_t index) const;
    std::shared_ptr<CameraGroup> cameraGroupAt(std::size_t index) const;
    std::shared_ptr<CameraBase> cameraAt(std::size_t index) const;
    std::shared_ptr<MarkerBase> markerAt(std::size_t index) const;
    std::shared_ptr<ScalebarBase> scalebarAt(std::size_t index) const;

    // By key; empty when no element has it.
    std::shared_ptr<Sensor> sensor(int32_t key) const;
    std::shared_ptr<CameraGroup> cameraGroup(int32_t key) const;
    std::shared_ptr<CameraBase> camera(int32_t key) const;
    std::shared_ptr<MarkerBase> marker(int32_t key) const;
    std::shared_ptr<ScalebarBase> scalebar(int32_t key) const;

    std::size_t sensorCount() const;
    std::size_t cameraGroupCount() const;
    std::size_t cameraCount() const;
    std::size_t markerCount() const;
    std::size_t scalebarCount() const;

    // Copies of the lists in list order.
    std::vector<std::shared_ptr<Sensor>> sensors() const;
    std::vector<std::shared_ptr<CameraGroup>> cameraGroups() const;
    std::vector<std::shared_ptr<CameraBase>> cameras() const;
    std::vector<std::shared_ptr<MarkerBase>> markers() const;
    std::vector<std::shared_ptr<ScalebarBase>> scalebars() const;

    std::set<int32_t> sensorKeys() const;
    std::set<int32_t> cameraGroupKeys() const;
    std::set<int32_t> cameraKeys() const;
    std::set<int32_t> markerKeys() const;
    std::set<int32_t> scalebarKeys() const;

    // The elements of the keys in ascending key order; keys without an element are skipped.
    std::vector<std::shared_ptr<Sensor>> sensorsByKeys(const std::set<int32_t>& keys) const;
    std::vector<std::shared_ptr<CameraGroup>> cameraGroupsByKeys(const std::set<int32_t>& keys) const;
    std::vector<std::shared_ptr<CameraBase>> camerasByKeys(const std::set<int32_t>& keys) const;
    std::vector<std::shared_ptr<MarkerBase>> markersByKeys(const std::set<int32_t>& keys) const;
    std::vector<std::shared_ptr<ScalebarBase>> scalebarsByKeys(const std::set<int32_t>& keys) const;

    // Remove the elements from the list only: the frames' objects, scale bars ending on removed
    // cameras or markers and the cameras of removed groups are the chunk's to remove; cameras
    // keep a removed sensor.
    void removeSensors(const std::set<int32_t>& keys);
    void removeCameraGroups(const std::set<int32_t>& keys);
    void removeCameras(const std::set<int32_t>& keys);
    void removeMarkers(const std::set<int32_t>& keys);
    void removeScalebars(const std::set<int32_t>& keys);

    // Rebuild a list in the order of keys (KeyedList::reorder): unlisted elements are dropped.
    void reorderSensors(const std::vector<int32_t>& keys);
    void reorderCameraGroups(const std::vector<int32_t>& keys);
    void reorderCameras(const std::vector<int32_t>& keys);
    void reorderMarkers(const std::vector<int32_t>& keys);
    void reorderScalebars(const std::vector<int32_t>& keys);

    // ---- Key sets and counts by element flags ----
    std::set<int32_t> stationGroupKeys() const;
    std::set<int32_t> selectedCameraGroupKeys() const;
    std::set<int32_t> selectedStationGroupKeys() const;
    std::set<int32_t> selectedCameraKeys() const;
    std::set<int32_t> enabledCameraKeys() const;
    // Cameras whose transform is valid.
    std::set<int32_t> alignedCameraKeys() const;
    std::set<int32_t> selectedMarkerKeys() const;
    std::set<int32_t> selectedScalebarKeys() const;
    std::size_t selectedCameraCount() const;
    std::size_t alignedCameraCount() const;
    std::size_t selectedMarkerCount() const;
    std::size_t selectedScalebarCount() const;

    // ---- Bulk operations ----
    // CameraBase::setEnabled on the cameras of the keys, in list order. The cameras are
    // collected under the lock and changed after it is released, so their signals are emitted
    // with no lock held.
    void setCamerasEnabled(const std::set<int32_t>& keys, bool enabled);
    // Sensor::resetCalibration on every sensor, then CameraBase::resetTransform on every camera,
    // in list order; signals are emitted with no lock held.
    void resetAlignment();
    // Empties the five lists; every other field keeps its value.
    void clear();
    // Fills this new, empty FrameBase with a copy of source: its values, and elements with the
    // same keys whose sensor, group and scale-bar ends are relinked to this FrameBase's own
    // elements. A scale bar without two ends of one kind is not copied.
    void copyFrom(const FrameBase& source);

    // ---- Chunk-wide values ----
    // A copy of the coordinate system, and its assignment, under the class lock.
    CoordinateSystem crs() const;
    void setCrs(const CoordinateSystem& crs);
    const Region& region() const { return region_; }
    void setRegion(const Region& region) { region_ = region; }
    // Identity rotation, centre and size zero: the null region.
    void resetRegion();
    const ChunkTransform& transform() const { return transform_; }
    // Values and set flags.
    void setTransform(const ChunkTransform& transform) { transform_ = transform; }
    // Clears the three set flags; the numbers stay but no longer count.
    void resetTransform();
    int32_t masterChannel() const { return masterChannel_; }
    void setMasterChannel(int32_t index) { masterChannel_ = index; }
    // Read and written in place by its users.
    CameraOffset& cameraOffset() { return cameraOffset_; }
    const CameraOffset& cameraOffset() const { return cameraOffset_; }

    // Expected accuracies, read and written directly (project keys in brackets).
    double accuracyTiepoints = 4.0;    // pixels ("accuracy_tiepoints")
    double accuracyCameras = 10.0;     // metres ("accuracy_cameras")
    double accuracyMarkers = 0.005;    // metres ("accuracy_markers")
    double accuracyScalebars = 0.001;  // metres ("accuracy_scalebars")
    double accuracyProjections = 0.1;  // pixels ("accuracy_projections")

    // ---- Reference data in world coordinates ----
    // World coordinates are the chunk's coordinate system when it is local, geocentric
    // coordinates otherwise. They read the coordinate system through crs() and the rest
    // without a lock.

    // T(l)·[matrixFromYawPitchRoll(a)·diag(1, −1, −1)] for the offset location l and angles a
    // (zero when unset): diag(1, −1, −1, 1) without any offset.
    matrix4d cameraOffsetTransform() const;
    // The camera's expected centre: (0, 0, 0) without a reference location; else the location
    // (made geocentric unless the system is local), moved by the offset location turned by the
    // reference rotation (and the local east-north-up axes) when an offset value is set.
    vector3d cameraReferencePosition(const std::shared_ptr<CameraBase>& camera) const;
    // The camera's expected camera-to-world transform T(P)·[R]·cameraOffsetTransform(), with P
    // the reference location (zero when unset, still converted in a georeferenced system) and R
    // the reference rotation (identity when unset) turned into geocentric axes when needed.
    // With all angles zero in a local system its rotation is diag(1, −1, −1).
    matrix4d cameraReferenceTransform(const std::shared_ptr<CameraBase>& camera) const;
    // The marker's reference location in world coordinates; (0, 0, 0) when unset.
    vector3d markerReferencePosition(const std::shared_ptr<MarkerBase>& marker) const;

protected:
    explicit FrameBase(const std::shared_ptr<Chunk>& chunk);

private:
    template <class T>
    void copyElements(const FrameBase& source, KeyedList<T> FrameBase::*list,
                      std::shared_ptr<T> (FrameBase::*add)(int32_t));
    void copyScalebars(const FrameBase& source);
    // World coordinates of a point in the chunk's coordinate system, and the rotation from
    // local east-north-up axes there into world axes (identity for a local system).
    vector3d toWorld(const CoordinateSystem& crs, const vector3d& point) const;
    matrix3d localAxes(const CoordinateSystem& crs, const vector3d& worldPoint) const;

    KeyedList<Sensor> sensors_;
    KeyedList<CameraGroup> cameraGroups_;
    KeyedList<CameraBase> cameras_;
    KeyedList<MarkerBase> markers_;
    KeyedList<ScalebarBase> scalebars_;
    Region region_;
    CoordinateSystem crs_;
    CameraOffset cameraOffset_;
    ChunkTransform transform_;
    int32_t masterChannel_ = -1;
    const std::weak_ptr<Chunk> chunk_;
};
