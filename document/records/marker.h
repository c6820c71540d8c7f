// Markers of a chunk: the chunk-wide record (MarkerBase) with its reference location, and the
// per-frame marker (Marker) with its image positions.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "document/records/sigslot.h"
#include "foundation/threads.h"
#include "numerics/matrix.h"

class Camera;
class Chunk;
class Frame;
class FrameBase;
class MetaData;

// The measured position of a marker in the chunk's coordinate system.
struct MarkerReference {
    vector3d location;
    bool enabled = true;
    bool locationSet = false;
};

// A marker's position on one camera's image, in pixels (origin at the top-left image corner).
struct MarkerProjection {
    float x = 0.0f;
    float y = 0.0f;
    // Placed or confirmed by the user; positions the program places from a 3D point are not.
    bool pinned = false;
};

// The label of a new marker: "point " and one more than the largest number among the labels
// that begin with exactly "point ". A number is read as the C library's text-to-integer
// conversion reads it (white space, sign, digits up to the first other character, none giving
// 0) but clamped to the int32 range, and the sum is formed without overflow.
std::string nextMarkerLabel(const std::vector<std::string>& labels);

// A point of the scene marked on photos (ground control or check point), once per chunk. Made
// only by FrameBase. The marker-base class lock guards label and metadata pointer; selection and
// reference are plain. Nothing here marks the chunk modified.
class MarkerBase : public std::enable_shared_from_this<MarkerBase> {
public:
    static sigslot::signal<MarkerBase*> selChanged;
    static sigslot::signal<MarkerBase*> modified;

    MarkerBase(const MarkerBase&) = delete;
    MarkerBase& operator=(const MarkerBase&) = delete;

    int32_t key() const { return key_; }

    std::string label() const;
    // Emits modified, also for an equal label.
    void setLabel(const std::string& label);
    bool selected() const { return selected_; }
    // A new value emits selChanged.
    void setSelected(bool selected);
    std::shared_ptr<MetaData> meta() const;
    void setMeta(const std::shared_ptr<MetaData>& meta);

    // Emits modified unless blocked (after direct changes of the reference).
    void emitModified();

    std::shared_ptr<FrameBase> frameBase() const;
    std::shared_ptr<Chunk> chunk() const;

    bool blockSignals(bool block);
    bool signalsBlocked() const { return signalsBlocked_; }

    // Copies label, selection, reference and a clone of the metadata; no signal.
    void copyFrom(const MarkerBase& other);

    static Mutex& classMutex();

    // Written directly by the reference pane, importers and project readers.
    MarkerReference reference;

protected:
    // Made by FrameBase::addMarkerWithKey.
    MarkerBase(const std::shared_ptr<FrameBase>& frameBase, int32_t key);

private:
    std::string label_;
    std::atomic<bool> selected_{false};
    std::shared_ptr<MetaData> meta_;
    const int32_t key_;
    const std::weak_ptr<FrameBase> parent_;
    std::atomic<bool> signalsBlocked_{false};
};

// The marker of one frame: its projections, one per camera key. Made by its frame. The marker
// class lock guards every access to the projection map; camera, frame and calibration calls
// happen outside it. Projection changes emit nothing: the callers announce them.
class Marker : public std::enable_shared_from_this<Marker> {
public:
    Marker(const Marker&) = delete;
    Marker& operator=(const Marker&) = delete;

    // The key of the base record.
    int32_t key() const;
    const std::shared_ptr<MarkerBase>& base() const { return base_; }
    // The frame that holds the marker, and the chunk of its base; empty when gone.
    std::shared_ptr<Frame> frame() const { return parent_.lock(); }
    std::shared_ptr<Chunk> chunk() const;
    // The base's label.
    std::string label() const;

    bool hasProjectionByKey(int32_t cameraKey) const;
    bool hasProjection(const Camera& camera) const;
    // The projection, or (0, 0, not pinned) when there is none.
    MarkerProjection projectionByKey(int32_t cameraKey) const;
    MarkerProjection projection(const Camera& camera) const;
    void setProjectionByKey(int32_t cameraKey, const MarkerProjection& projection);
    void setProjection(const Camera& camera, const MarkerProjection& projection);
    void removeProjectionByKey(int32_t cameraKey);
    void removeProjection(const Camera& camera);
    void removeProjections(const std::set<int32_t>& cameraKeys);
    std::set<int32_t> cameraKeys() const;

    // The point, in chunk coordinates, whose rays through the projections on the frame's
    // aligned cameras with sensors agree best (linear least squares, numerics triangulatePoint).
    // False without a frame, with fewer than two such cameras, or when the rays meet only at
    // infinity (parallel rays).
    bool triangulate(vector3d& point) const;
    // The homogeneous position estimateMarkerPosition gives for the chunk and this marker; zero
    // when the chunk is gone or no estimate can be made.
    vector4d estimatedPosition() const;
    // Whether a position can be found: a frame is needed; then the enabled reference location
    // counts when the chunk transform has all three parts set; else more than one viewpoint.
    bool isLocatable() const;
    // Exactly one viewpoint (the reference is not consulted); false without a frame.
    bool hasSingleViewpoint() const;

    static Mutex& classMutex();

protected:
    // Made by Frame::createMarker.
    Marker(const std::shared_ptr<Frame>& frame, const std::shared_ptr<MarkerBase>& base);

private:
    // Projecting cameras that are aligned count once each, the cameras of one station group
    // together once.
    std::size_t viewpointCount(const Frame& frame) const;

    std::map<int32_t, MarkerProjection> projections_;
    const std::shared_ptr<MarkerBase> base_;
    const std::weak_ptr<Frame> parent_;
};
