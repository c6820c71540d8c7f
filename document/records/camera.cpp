/*
 * Keeps camera state in two layers and announces changes through signals shared by all cameras.
 * The per-frame layer holds the images and passes questions about label, group, sensor and chunk
 * to its chunk-wide record, which takes image size and calibration from the sensor and reaches the
 * chunk through a weak link to its owner. Setters store first, then mark the chunk where the
 * change calls for it, and emit last, after any class lock is released. Poses given to
 * setTransform or applyTransform pass through normalizeCameraTransform, while copyFrom takes over
 * the stored matrix as it stands. Image requests copy a pointer under the lock and load or decode
 * after releasing it.
 */
#include "document/records/camera.h"

#include <cmath>
#include <iostream>

#include "document/chunk.h"
#include "document/document_store.h"
#include "document/images/stored_images.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "numerics/rotation.h"

// Static, so a slot hears every camera and must use the pointer argument to tell which one
// changed.
sigslot::signal<CameraBase*> CameraBase::selChanged;
sigslot::signal<CameraBase*> CameraBase::enabledChanged;
sigslot::signal<CameraBase*, int> CameraBase::modified;

bool hasNonFiniteElement(const matrix4d& M) {
    for (const double e : M.m)
        if (!std::isfinite(e))
            return true;
    return false;
}

namespace {

// Whether M already is a rigid motion to within rounding: bottom row exactly 0, 0, 0, 1 and an
// orthonormal upper-left block of determinant +1. Such a matrix is kept as it is: going through
// the angle-axis vector again would move its last bits, and every save and reopen of a project
// would change the stored numbers.
bool isRigidMotion(const matrix4d& M) {
    // Compared exactly, without tolerance: a matrix with 2 in the bottom-right corner still has to
    // be divided by it, even if its rotation block is orthonormal.
    if (M(3, 0) != 0.0 || M(3, 1) != 0.0 || M(3, 2) != 0.0 || M(3, 3) != 1.0)
        return false;
    constexpr double kTolerance = 1e-14;
    // Dot products of the columns: 1 for a column with itself, 0 for two different ones. The
    // product is symmetric, so j starts at i and six pairs are enough. A block scaled by 1 + 1e-10
    // gives about 1 + 2e-10 on the diagonal and is rejected.
    for (int i = 0; i < 3; ++i) {
        for (int j = i; j < 3; ++j) {
            double dot = 0.0;
            for (int k = 0; k < 3; ++k)
                dot += M(k, i) * M(k, j);
            // Written as a negated <= so that a NaN, for which every comparison is false, counts
            // as a failure; a plain > would let it through.
            if (!(std::fabs(dot - (i == j ? 1.0 : 0.0)) <= kTolerance))
                return false;
        }
    }
    // The columns are orthonormal by now, so the determinant is +1 or -1 up to rounding and its
    // sign decides. A mirror such as diag(1, 1, -1) passes the column test and is turned away
    // here.
    const double det = M(0, 0) * (M(1, 1) * M(2, 2) - M(1, 2) * M(2, 1)) -
                       M(0, 1) * (M(1, 0) * M(2, 2) - M(1, 2) * M(2, 0)) +
                       M(0, 2) * (M(1, 0) * M(2, 1) - M(1, 1) * M(2, 0));
    return det > 0.0 && std::isfinite(M(0, 3)) && std::isfinite(M(1, 3)) && std::isfinite(M(2, 3));
}

}  // namespace

matrix4d normalizeCameraTransform(const matrix4d& M) {
    if (isRigidMotion(M))
        return M;
    matrix4d A = M;
    // Copied before the loop, because the loop also divides the bottom-right element itself. With
    // h = 2 a translation of (4, 6, 8) becomes (2, 3, 4).
    const double h = A(3, 3);
    if (h != 0.0)  // NaN compares unequal, so it divides too
        for (double& e : A.m)
            e /= h;
    matrix3d block;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            block(i, j) = A(i, j);
    // The angle-axis vector has three numbers and can express nothing but a rotation, so the
    // matrix rebuilt from it carries no scale or shear, whatever the block held.
    double w[3];
    rotationToAngleAxis(block, w);
    matrix3d R;
    angleAxisToRotation(w, R, nullptr);
    matrix4d result;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            result(i, j) = R(i, j);
        // The translation comes from the divided matrix A, not from M; taking it from M would
        // leave it in the old homogeneous scale.
        result(i, 3) = A(i, 3);
    }
    // The other three bottom elements are not assigned here, so the result relies on a
    // default-constructed matrix4d holding zeros there.
    result(3, 3) = 1.0;
    return result;
}

CameraReference gpsReferenceFromExif(const MetaData& meta) {
    auto number = [&meta](const char* key) {
        return meta.contains(key) ? parseDouble(meta.value(key, "")) : 0.0;
    };
    double latitude = number("Exif/GPSLatitude");
    double longitude = number("Exif/GPSLongitude");
    double altitude = number("Exif/GPSAltitude");
    // The tags hold magnitudes and the reference tags the hemisphere. Latitude 33.5 "S", longitude
    // 70.25 "W" and altitude 500 give the location (-70.25, -33.5, 500), longitude first.
    if (meta.value("Exif/GPSLongitudeRef", "") == "W")
        longitude = -longitude;
    if (meta.value("Exif/GPSLatitudeRef", "") == "S")
        latitude = -latitude;
    if (parseInt(meta.value("Exif/GPSAltitudeRef", "")) == 1)
        altitude = -altitude;
    CameraReference reference;
    reference.location = {longitude, latitude, altitude};
    reference.locationSet = true;
    return reference;
}

// ---- CameraBase ----

CameraBase::CameraBase(const std::shared_ptr<FrameBase>& frameBase, int32_t key)
    : key_(key), parent_(frameBase), meta_(std::make_shared<MetaData>()) {}

Mutex& CameraBase::classMutex() {
    // One mutex for all objects of the class, created on first use. A method holding it must not
    // call a locking accessor of this or another CameraBase, since that would take the same mutex
    // again.
    static Mutex mutex;
    return mutex;
}

std::string CameraBase::label() const {
    MutexLock lock(classMutex());
    return label_;
}

void CameraBase::setLabel(const std::string& label) {
    {
        // The inner scope ends the lock before the signal goes out, so a slot can call label() or
        // other locking accessors on the camera.
        MutexLock lock(classMutex());
        label_ = label;
    }
    markChunkModified();
    emitModified(LabelChanged);
}

void CameraBase::setEnabled(bool enabled) {
    // The exchange stores the new value and returns the old one in a single step, so setting the
    // value already held stops here without a signal.
    if (enabled_.exchange(enabled) == enabled)
        return;
    markChunkModified();
    emitEnabled();
}

void CameraBase::setSelected(bool selected) {
    if (selected_.exchange(selected) == selected)
        return;
    emitSelected();
}

std::shared_ptr<Sensor> CameraBase::sensor() const {
    MutexLock lock(classMutex());
    return sensor_;
}

void CameraBase::setSensor(const std::shared_ptr<Sensor>& sensor) {
    {
        MutexLock lock(classMutex());
        sensor_ = sensor;
    }
    markChunkModified();
}

std::shared_ptr<CameraGroup> CameraBase::group() const {
    MutexLock lock(classMutex());
    return group_;
}

void CameraBase::setGroup(const std::shared_ptr<CameraGroup>& group) {
    {
        MutexLock lock(classMutex());
        group_ = group;
    }
    markChunkModified();
    emitModified(GroupChanged);
}

std::shared_ptr<MetaData> CameraBase::meta() const {
    MutexLock lock(classMutex());
    return meta_;
}

void CameraBase::setMeta(const std::shared_ptr<MetaData>& meta) {
    MutexLock lock(classMutex());
    meta_ = meta;
}

void CameraBase::setOrientation(int32_t orientation) {
    if (orientation_.exchange(orientation) == orientation)
        return;
    markChunkModified();
    emitModified(OrientationChanged);
}

void CameraBase::rotateClockwise() {
    // The default branch covers upright (1) as well as unset (0) and other codes. From 0, four
    // turns run 6, 3, 8, 1, so the code ends at 1, not back at 0.
    switch (orientation_) {
        case 6:
            setOrientation(3);
            break;
        case 3:
            setOrientation(8);
            break;
        case 8:
            setOrientation(1);
            break;
        default:
            setOrientation(6);
            break;
    }
}

void CameraBase::rotateCounterClockwise() {
    switch (orientation_) {
        case 8:
            setOrientation(3);
            break;
        case 3:
            setOrientation(6);
            break;
        case 6:
            setOrientation(1);
            break;
        default:
            setOrientation(8);
            break;
    }
}

void CameraBase::setTransform(const matrix4d& M) {
    transform_ = normalizeCameraTransform(M);
    aligned_ = true;
    markChunkModified();
    emitModified(TransformChanged);
}

void CameraBase::resetTransform() {
    // Clearing the flag and testing its old value are one step, so a second call in a row marks
    // and emits nothing.
    if (!aligned_.exchange(false))
        return;
    markChunkModified();
    emitModified(TransformChanged);
}

void CameraBase::applyTransform(const matrix4d& M) {
    if (!aligned_)
        return;
    // M stands on the left, so it acts in chunk coordinates after the camera's own pose. If M
    // scales by 2, a camera with identity rotation at (1, 2, 3) moves to (2, 4, 6), while the
    // normalisation strips the factor from its rotation block.
    transform_ = normalizeCameraTransform(multiplyMatrix4x4(M, transform_));
    markChunkModified();
    emitModified(TransformChanged);
}

bool CameraBase::checkTransform() {
    if (aligned_ && hasNonFiniteElement(transform_)) {
        resetTransform();
        std::cout << "error detected in transform matrix, camera " << label() << std::endl;
    }
    return true;
}

int64_t CameraBase::width() const {
    // The local shared pointer keeps the sensor alive for the read even if setSensor replaces it
    // meanwhile.
    const auto s = sensor();
    return s ? s->width : 0;
}

int64_t CameraBase::height() const {
    const auto s = sensor();
    return s ? s->height : 0;
}

int32_t CameraBase::sensorType() const {
    const auto s = sensor();
    return s ? s->type() : Calibration::Frame;
}

bool CameraBase::hasSensor() const {
    return sensor() != nullptr;
}

Calibration CameraBase::calibration() const {
    const auto s = sensor();
    return s ? s->calibration() : Calibration();
}

std::shared_ptr<FrameBase> CameraBase::frameBase() const {
    return parent_.lock();
}

std::shared_ptr<Chunk> CameraBase::chunk() const {
    const auto owner = frameBase();
    return owner ? owner->chunk() : nullptr;
}

void CameraBase::markChunkModified() const {
    if (const auto c = chunk())
        c->setModified(true);
}

bool CameraBase::blockSignals(bool block) {
    // Returns the earlier state so that blocks can nest: an inner user that got true puts true
    // back, and signals stay off until the outer one restores false. Signals suppressed in between
    // are dropped, not queued.
    return signalsBlocked_.exchange(block);
}

void CameraBase::emitSelected() {
    if (!signalsBlocked_)
        selChanged(this);
}

void CameraBase::emitEnabled() {
    if (!signalsBlocked_)
        enabledChanged(this);
}

void CameraBase::emitModified(int flags) {
    if (!signalsBlocked_)
        modified(this, flags);
}

void CameraBase::copyFrom(const CameraBase& other) {
    // Read before the lock below is taken, because both accessors lock the mutex that the two
    // cameras share.
    const std::string label = other.label();
    const auto meta = other.meta();
    {
        MutexLock lock(classMutex());
        label_ = label;
        // A clone rather than the shared pointer, so later edits of one camera's metadata do not
        // show up in the other.
        meta_ = meta ? meta->clone() : nullptr;
    }
    enabled_ = other.enabled();
    selected_ = other.selected();
    transform_ = other.transform_;
    aligned_ = other.aligned();
    reference = other.reference;
    orientation_ = other.orientation();
}

// ---- Camera ----

Camera::Camera(const std::shared_ptr<Frame>& frame, const std::shared_ptr<CameraBase>& base)
    : base_(base), parent_(frame) {}

Mutex& Camera::classMutex() {
    // Separate from the CameraBase mutex, so holding one does not block the other class's
    // accessors.
    static Mutex mutex;
    return mutex;
}

int32_t Camera::key() const {
    return base_->key();
}

std::string Camera::label() const {
    return base_->label();
}

std::shared_ptr<Chunk> Camera::chunk() const {
    return base_->chunk();
}

std::shared_ptr<CameraGroup> Camera::group() const {
    return base_->group();
}

std::shared_ptr<Sensor> Camera::sensor() const {
    return base_->sensor();
}

std::shared_ptr<Photo> Camera::photo() const {
    MutexLock lock(classMutex());
    return photo_;
}

std::shared_ptr<Mask> Camera::getMask() const {
    MutexLock lock(classMutex());
    return mask_;
}

std::shared_ptr<Thumbnail> Camera::getThumbnail() const {
    MutexLock lock(classMutex());
    return thumbnail_;
}

std::shared_ptr<Mask> Camera::mask(std::string* refusal) const {
    auto m = getMask();
    // The load fills the shared object in place, so others holding the same mask see the result
    // and later calls skip the read. The class lock is already released here, and file access does
    // not hold up other cameras.
    if (m && !m->loaded)
        readLate(
            frame(), m->path, "mask", [&](const LateReadCheck& whole) { return m->load(whole, refusal); },
            refusal);
    return m;
}

std::shared_ptr<Thumbnail> Camera::thumbnail(std::string* refusal) const {
    auto t = getThumbnail();
    if (t && !t->loaded)
        readLate(
            frame(), t->path, "thumbnail",
            [&](const LateReadCheck& whole) { return t->load(whole, refusal); }, refusal);
    return t;
}

void Camera::setPhoto(const std::shared_ptr<Photo>& photo) {
    {
        MutexLock lock(classMutex());
        photo_ = photo;
    }
    emitBase(CameraBase::PhotoChanged);
}

void Camera::setMask(const std::shared_ptr<Mask>& mask) {
    {
        MutexLock lock(classMutex());
        mask_ = mask;
    }
    emitBase(CameraBase::MaskChanged);
}

void Camera::setThumbnail(const std::shared_ptr<Thumbnail>& thumbnail) {
    {
        MutexLock lock(classMutex());
        thumbnail_ = thumbnail;
    }
    emitBase(CameraBase::ThumbnailChanged);
}

void Camera::emitBase(int flags) {
    // Two flags stand in the way of the signal: this camera's own here, then the base's inside
    // emitModified. Blocking one frame's camera leaves the signals of the same base in other
    // frames working.
    if (!signalsBlocked_)
        base_->emitModified(flags);
}

bool Camera::blockSignals(bool block) {
    return signalsBlocked_.exchange(block);
}

ChannelLayout Camera::withMasterChannel(const ChannelLayout& layout) const {
    ChannelLayout result = layout;
    const auto owner = base_->frameBase();
    // The layout is returned unchanged when the owner or its chunk is gone, or when it has no
    // channels.
    if (owner && owner->chunk() && result.count > 0)
        result.colorSource = owner->masterChannel();
    return result;
}

::image<unsigned char>* Camera::image(const ChannelLayout& layout, uint64_t* rowsRead,
                                      ProgressCallback* progress) const {
    // Holding the pointer in a local keeps the photo alive through a long decode, even if setPhoto
    // replaces it in the meantime.
    const auto p = photo();
    return p ? p->image(withMasterChannel(layout), rowsRead, progress) : nullptr;
}

::image<float>* Camera::imageFloat(const ChannelLayout& layout, uint64_t* rowsRead,
                                   ProgressCallback* progress) const {
    const auto p = photo();
    return p ? p->imageFloat(withMasterChannel(layout), rowsRead, progress) : nullptr;
}

::image<unsigned char>* Camera::thumbnailImage(const ChannelLayout& layout) const {
    // Uses thumbnail() rather than getThumbnail(), so an item not yet loaded is read from its file
    // before decoding.
    const auto t = thumbnail();
    return t ? t->decodeImage(withMasterChannel(layout)) : nullptr;
}

void Camera::copyImagesFrom(const Camera& other) {
    // All three items are fetched before the first setter runs, so slots called by the setters
    // cannot change what is copied. Each setter emits its own flag, up to three signals for one
    // call.
    const auto p = other.photo();
    const auto m = other.mask();
    const auto t = other.thumbnail();
    if (p)
        setPhoto(p->clone());
    if (m)
        setMask(m->clone());
    if (t)
        setThumbnail(t->clone());
}
