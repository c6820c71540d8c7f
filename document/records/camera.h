// Cameras of a chunk: the chunk-wide record (CameraBase) with its pose, sensor, group and
// reference data, and the per-frame camera (Camera) with its photo, mask and thumbnail.
// CameraBase's members are in camera.cpp, except its geometry in chunk coordinates
// (camera_geometry.cpp).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/records/sigslot.h"
#include "foundation/image.h"
#include "foundation/threads.h"
#include "numerics/matrix.h"

class CameraGroup;
class Chunk;
class Frame;
class FrameBase;
class Mask;
class MetaData;
class Photo;
class ProgressCallback;
class Sensor;
class Thumbnail;

// Position and angles of a camera measured outside the photographs, in the chunk's coordinate
// system: for a GPS position x is the longitude, y the latitude, z the altitude.
struct CameraReference {
    vector3d location;
    vector3d rotation;  // yaw, pitch, roll in degrees
    bool locationSet = false;
    bool rotationSet = false;
    bool enabled = true;
};

// Four-by-four elements with a non-finite value.
bool hasNonFiniteElement(const matrix4d& M);

// M divided by its bottom-right element (unless that is 0), with the upper-left 3x3 replaced by
// the nearest proper rotation (through the angle-axis vector, so scale and shear are dropped)
// and the bottom row 0, 0, 0, 1. A matrix that already is such a motion (bottom row exactly
// 0, 0, 0, 1, rotation orthonormal to 1e-14 with determinant +1, finite translation) comes back
// unchanged, so normalising is idempotent and a stored pose reads back bit for bit.
matrix4d normalizeCameraTransform(const matrix4d& M);

// The camera reference of a photo's GPS tags: "Exif/GPSLatitude", "Exif/GPSLongitude" and
// "Exif/GPSAltitude" (0 when missing), negated for the exact references "S", "W" and the
// altitude reference 1. The location is marked set even when the keys are missing; callers that
// care check the keys first.
CameraReference gpsReferenceFromExif(const MetaData& meta);

// The chunk-wide record of one photo position, the same for every frame. Made only by
// FrameBase. Its pose maps camera coordinates (x right, y down, z along the view) to the chunk's
// internal coordinates, p' = T·p.
//
// The CameraBase class lock guards label, sensor, group and the metadata pointer, each for its
// own read or write; the other fields are written by the one thread that edits the document.
// Setters that "mark the chunk modified" set the owning chunk's flag through the FrameBase and
// emit no chunk signal. Signals are emitted with no lock held, unless the camera's signals are
// blocked.
class CameraBase : public std::enable_shared_from_this<CameraBase> {
public:
    // Flags of modified.
    enum ModifiedFlags {
        LabelChanged = 1,
        TransformChanged = 2,
        OrientationChanged = 4,
        ReferenceChanged = 8,
        PhotoChanged = 16,
        MaskChanged = 32,
        ThumbnailChanged = 64,
        GroupChanged = 256,
    };

    static sigslot::signal<CameraBase*> selChanged;
    static sigslot::signal<CameraBase*> enabledChanged;
    static sigslot::signal<CameraBase*, int> modified;

    CameraBase(const CameraBase&) = delete;
    CameraBase& operator=(const CameraBase&) = delete;

    int32_t key() const { return key_; }

    std::string label() const;
    // Marks the chunk modified and emits LabelChanged, also for an equal label.
    void setLabel(const std::string& label);

    bool enabled() const { return enabled_; }
    // A new value marks the chunk modified and emits enabledChanged.
    void setEnabled(bool enabled);
    bool selected() const { return selected_; }
    // A new value emits selChanged; the chunk is not marked.
    void setSelected(bool selected);

    std::shared_ptr<Sensor> sensor() const;
    // Marks the chunk modified; emits nothing.
    void setSensor(const std::shared_ptr<Sensor>& sensor);
    std::shared_ptr<CameraGroup> group() const;
    // Marks the chunk modified and emits GroupChanged.
    void setGroup(const std::shared_ptr<CameraGroup>& group);
    // The shared metadata map (free key/value data such as "far_plane").
    std::shared_ptr<MetaData> meta() const;
    void setMeta(const std::shared_ptr<MetaData>& meta);

    // Exif orientation code: 1 upright, 6 turned 90 degrees clockwise, 3 turned 180, 8 turned
    // 90 counter-clockwise, 0 not set; other codes show upright.
    int32_t orientation() const { return orientation_; }
    // A new code marks the chunk modified and emits OrientationChanged.
    void setOrientation(int32_t orientation);
    // 1 -> 6 -> 3 -> 8 -> 1; any other code steps to 6.
    void rotateClockwise();
    // 1 -> 8 -> 3 -> 6 -> 1; any other code steps to 8.
    void rotateCounterClockwise();

    const matrix4d& transform() const { return transform_; }
    bool aligned() const { return aligned_; }
    // Stores normalizeCameraTransform(M) and aligns the camera; marks the chunk modified and
    // emits TransformChanged, also for an equal matrix.
    void setTransform(const matrix4d& M);
    // Unaligns an aligned camera (the matrix stays), marks the chunk and emits TransformChanged.
    void resetTransform();
    // For an aligned camera, the transform becomes normalizeCameraTransform(M·transform);
    // marks the chunk and emits TransformChanged.
    void applyTransform(const matrix4d& M);
    // Unaligns an aligned camera whose matrix holds a non-finite value and prints
    // "error detected in transform matrix, camera <label>". True in every case.
    bool checkTransform();

    // Through the sensor: image size (0 without one), model type (frame without one) and the
    // effective calibration (the default frame calibration of a 0 x 0 image without one).
    int64_t width() const;
    int64_t height() const;
    int32_t sensorType() const;
    bool hasSensor() const;
    Calibration calibration() const;

    // The owner and its chunk; empty when gone.
    std::shared_ptr<FrameBase> frameBase() const;
    std::shared_ptr<Chunk> chunk() const;

    bool blockSignals(bool block);
    bool signalsBlocked() const { return signalsBlocked_; }
    // Emit the signals unless blocked; the per-frame camera emits its photo, mask and thumbnail
    // flags and the reference pane ReferenceChanged through them.
    void emitSelected();
    void emitEnabled();
    void emitModified(int flags);

    // Copies label, enabled, selected, transform, aligned, reference, orientation and a clone of
    // the metadata; key, sensor, group, owner and the blocked flag stay. No lock, no signal.
    void copyFrom(const CameraBase& other);

    // The lock of all CameraBase objects, guarding label, sensor, group and metadata pointer.
    static Mutex& classMutex();

    // ---- Geometry in chunk coordinates ----
    // None looks at the aligned flag or takes a lock apart from the calibration read; a camera's
    // transform must not change while geometry runs on it. Pixels have their origin at the
    // top-left image corner, x right and y down (pixel (0, 0) covers [0, 1) x [0, 1)).

    // The last column of the transform divided by its bottom element.
    vector3d center() const;
    // The world-to-camera 3x4 [Rᵀ, −Rᵀ·c] (row-major), R the transform's rotation without
    // scale and c the centre.
    std::array<double, 12> inverseTransform() const;
    // The pixel of a homogeneous point; false when a frame or fisheye camera has it behind or at
    // its centre (camera z <= 0, or |p| < 2^-23·|P| in camera coordinates).
    bool project(const vector4d& point, ImagePoint& pixel) const;
    // Projected minus observed pixel (Calibration::error); no behind-camera test.
    ImagePoint reprojectionError(const vector4d& point, const ImagePoint& observed) const;
    // A point on the pixel's viewing ray, which runs from center() through it.
    vector3d unproject(const ImagePoint& pixel) const;
    // The pixel without lens distortion (Calibration::undistortPoint), computed in doubles.
    std::array<float, 2> undistortPoint(const std::array<float, 2>& pixel) const;
    // The point passes the behind-camera test and projects into [0, width) x [0, height).
    bool isPointVisible(const vector3d& point) const;
    bool isHomogeneousPointVisible(const vector4d& point) const;
    // Conservative view-volume tests: false only when every point lies outside one plane of the
    // view volume, or there are no points. Cameras that are not frame or fisheye: always true.
    bool intersectsFrustum(const std::vector<vector3d>& points) const;
    bool intersectsFrustumHomogeneous(const std::vector<vector4d>& points) const;
    // intersectsFrustum of the eight corners of the region box.
    bool seesRegion(const Region& region) const;
    // Whether the view volumes of the two cameras, bounded by their "far_plane" metadata values
    // (unbounded without them), can overlap. True when either is not frame or fisheye.
    bool frustumsIntersect(const CameraBase& other) const;

    // Measured position and angles; read and written directly by the reference pane, importers
    // and project readers, which announce their changes with emitModified(ReferenceChanged).
    CameraReference reference;

protected:
    // Made by FrameBase::addCameraWithKey.
    CameraBase(const std::shared_ptr<FrameBase>& frameBase, int32_t key);

private:
    void markChunkModified() const;
    // Camera coordinates of a point: T⁻¹·P without division for homogeneous points, with
    // division for plain ones.
    vector3d cameraCoordinates(const vector4d& point) const;
    vector3d cameraCoordinates(const vector3d& point) const;
    // Whether calibration c may project camera point p of an input whose squared length is
    // inputNorm2.
    static bool inFront(const Calibration& c, const vector3d& p, double inputNorm2);
    bool isVisible(const Calibration& c, const vector3d& p, double inputNorm2) const;
    template <class Point>
    bool intersectsFrustumOf(const std::vector<Point>& points) const;

    std::string label_;
    std::atomic<bool> enabled_{true};
    std::atomic<bool> selected_{false};
    matrix4d transform_;
    std::atomic<bool> aligned_{false};
    const int32_t key_;
    std::shared_ptr<Sensor> sensor_;
    std::shared_ptr<CameraGroup> group_;
    const std::weak_ptr<FrameBase> parent_;
    std::shared_ptr<MetaData> meta_;
    std::atomic<int32_t> orientation_{0};
    std::atomic<bool> signalsBlocked_{false};
};

// The camera of one frame: the photo, mask and thumbnail of its CameraBase in that frame. Made by
// its frame. The Camera class lock guards the three pointers; loading and decoding happen
// outside it.
class Camera : public std::enable_shared_from_this<Camera> {
public:
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    // The key of the base record.
    int32_t key() const;
    const std::shared_ptr<CameraBase>& base() const { return base_; }
    // The frame that holds the camera; empty when gone.
    std::shared_ptr<Frame> frame() const { return parent_.lock(); }
    // Through the base: its label, chunk, group and sensor (empty when none).
    std::string label() const;
    std::shared_ptr<Chunk> chunk() const;
    std::shared_ptr<CameraGroup> group() const;
    std::shared_ptr<Sensor> sensor() const;

    std::shared_ptr<Photo> photo() const;
    // Store the item; then, unless this camera's signals are blocked, the base emits
    // PhotoChanged, MaskChanged or ThumbnailChanged (which needs its own flag clear too).
    void setPhoto(const std::shared_ptr<Photo>& photo);
    void setMask(const std::shared_ptr<Mask>& mask);
    void setThumbnail(const std::shared_ptr<Thumbnail>& thumbnail);
    void clearPhoto() { setPhoto(nullptr); }
    void clearMask() { setMask(nullptr); }
    void clearThumbnail() { setThumbnail(nullptr); }
    // The pointers, never loading.
    std::shared_ptr<Mask> getMask() const;
    std::shared_ptr<Thumbnail> getThumbnail() const;
    // The items, loaded from their files first when present and not loaded; a failed load
    // returns the item unloaded, and the line it printed, with the reason, in refusal when given.
    std::shared_ptr<Mask> mask(std::string* refusal = nullptr) const;
    std::shared_ptr<Thumbnail> thumbnail(std::string* refusal = nullptr) const;

    // The photo's or thumbnail's pixels in the layout, with the chunk's master channel as the
    // source of colour; a new image owned by the caller, or null without an item or when the
    // read fails. rowsRead and progress as Photo::image takes them (the rows a damaged photo
    // delivered; a cancel thrown by progress stops the decode part way).
    ::image<unsigned char>* image(const ChannelLayout& layout, uint64_t* rowsRead = nullptr,
                                  ProgressCallback* progress = nullptr) const;
    ::image<float>* imageFloat(const ChannelLayout& layout, uint64_t* rowsRead = nullptr,
                               ProgressCallback* progress = nullptr) const;
    ::image<unsigned char>* thumbnailImage(const ChannelLayout& layout) const;

    // Replaces photo, mask and thumbnail by clones of other's (mask and thumbnail loaded first,
    // so the clones carry their bytes); an item other lacks stays as it was.
    void copyImagesFrom(const Camera& other);

    // While set, the setters emit nothing. Returns the previous value.
    bool blockSignals(bool block);
    bool signalsBlocked() const { return signalsBlocked_; }

    static Mutex& classMutex();

protected:
    // Made by Frame::createCamera.
    Camera(const std::shared_ptr<Frame>& frame, const std::shared_ptr<CameraBase>& base);

private:
    void emitBase(int flags);
    ChannelLayout withMasterChannel(const ChannelLayout& layout) const;

    std::shared_ptr<Photo> photo_;
    std::shared_ptr<Mask> mask_;
    std::shared_ptr<Thumbnail> thumbnail_;
    const std::shared_ptr<CameraBase> base_;
    const std::weak_ptr<Frame> parent_;
    std::atomic<bool> signalsBlocked_{false};
};
