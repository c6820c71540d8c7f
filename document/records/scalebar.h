// Scale bars of a chunk: a known distance between two markers or two cameras, as a chunk-wide
// record (ScalebarBase) and per frame (Scalebar).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "document/records/sigslot.h"

class Camera;
class CameraBase;
class Chunk;
class Frame;
class FrameBase;
class Marker;
class MarkerBase;
class MetaData;

// The measured length, in the units of the chunk's coordinate system.
struct ScalebarReference {
    double distance = 0.0;
    bool enabled = true;
    bool distanceSet = false;
};

// Made only by FrameBase, which sets its two ends right after creation: two cameras or two
// markers, the other pair staying empty. Scale bars take no lock: they are written by one thread
// at a time (the user-interface thread, a script or a task that owns the chunk). Nothing here
// marks the chunk modified.
class ScalebarBase : public std::enable_shared_from_this<ScalebarBase> {
public:
    static sigslot::signal<ScalebarBase*> selChanged;
    static sigslot::signal<ScalebarBase*> modified;

    ScalebarBase(const ScalebarBase&) = delete;
    ScalebarBase& operator=(const ScalebarBase&) = delete;

    int32_t key() const { return key_; }

    // Set the two ends of one kind; no signal.
    void setCameras(const std::shared_ptr<CameraBase>& camera0, const std::shared_ptr<CameraBase>& camera1);
    void setMarkers(const std::shared_ptr<MarkerBase>& marker0, const std::shared_ptr<MarkerBase>& marker1);
    // The ends; empty for the other kind.
    std::shared_ptr<CameraBase> camera0() const { return camera0_; }
    std::shared_ptr<CameraBase> camera1() const { return camera1_; }
    std::shared_ptr<MarkerBase> marker0() const { return marker0_; }
    std::shared_ptr<MarkerBase> marker1() const { return marker1_; }

    std::string label() const { return label_; }
    // Emits modified, also for an equal label.
    void setLabel(const std::string& label);
    bool selected() const { return selected_; }
    // A new value emits selChanged.
    void setSelected(bool selected);
    std::shared_ptr<MetaData> meta() const { return meta_; }

    // Emits modified unless blocked (after direct changes of the reference).
    void emitModified();

    std::shared_ptr<FrameBase> frameBase() const;
    std::shared_ptr<Chunk> chunk() const;

    bool blockSignals(bool block);
    bool signalsBlocked() const { return signalsBlocked_; }

    // Copies label, selection, reference and a clone of the metadata; the ends stay. No signal.
    void copyFrom(const ScalebarBase& other);

    // Written directly by the reference pane, importers and project readers.
    ScalebarReference reference;

protected:
    // Made by FrameBase::addCameraScalebarWithKey and addMarkerScalebarWithKey.
    ScalebarBase(const std::shared_ptr<FrameBase>& frameBase, int32_t key);

private:
    std::shared_ptr<CameraBase> camera0_, camera1_;
    std::shared_ptr<MarkerBase> marker0_, marker1_;
    std::string label_;
    std::atomic<bool> selected_{false};
    std::shared_ptr<MetaData> meta_;
    const int32_t key_;
    const std::weak_ptr<FrameBase> parent_;
    std::atomic<bool> signalsBlocked_{false};
};

// The scale bar of one frame, linking that frame's objects of the base's two ends. Made by its
// frame; no signals.
class Scalebar : public std::enable_shared_from_this<Scalebar> {
public:
    Scalebar(const Scalebar&) = delete;
    Scalebar& operator=(const Scalebar&) = delete;

    // The key of the base record.
    int32_t key() const;
    const std::shared_ptr<ScalebarBase>& base() const { return base_; }
    std::shared_ptr<Frame> frame() const { return parent_.lock(); }
    // The base's label; copied without a lock, as scale bars take none.
    std::string label() const { return base_->label(); }

    void setMarkers(const std::shared_ptr<Marker>& marker0, const std::shared_ptr<Marker>& marker1);
    void setCameras(const std::shared_ptr<Camera>& camera0, const std::shared_ptr<Camera>& camera1);
    std::shared_ptr<Marker> marker0() const { return marker0_; }
    std::shared_ptr<Marker> marker1() const { return marker1_; }
    std::shared_ptr<Camera> camera0() const { return camera0_; }
    std::shared_ptr<Camera> camera1() const { return camera1_; }

protected:
    // Made by Frame::createCameraScalebar and createMarkerScalebar.
    Scalebar(const std::shared_ptr<Frame>& frame, const std::shared_ptr<ScalebarBase>& base);

private:
    std::shared_ptr<Marker> marker0_, marker1_;
    std::shared_ptr<Camera> camera0_, camera1_;
    const std::shared_ptr<ScalebarBase> base_;
    const std::weak_ptr<Frame> parent_;
};
