/*
 * Implements the stored state and change signals of sensors and camera groups. A sensor picks its
 * calibration down a chain: the adjusted one, then the user's, then one derived from resolution
 * and metadata. The label setters store under a class-wide lock and emit after releasing it, so a
 * slot sees the new value and can read the label again. Signals suppressed by the blocked flag are
 * dropped, not queued.
 */
#include "document/records/sensor.h"

#include "document/records/frame_base.h"

// One signal serves all sensors; the pointer argument tells listeners which one changed.
sigslot::signal<Sensor*, int> Sensor::modified;
sigslot::signal<CameraGroup*> CameraGroup::selChanged;
sigslot::signal<CameraGroup*, int> CameraGroup::modified;

// ---- Sensor ----

Sensor::Sensor(const std::shared_ptr<FrameBase>& frameBase, int32_t key) : key_(key), parent_(frameBase) {}

Mutex& Sensor::classMutex() {
    // Built on first use, so it is ready even if a label is needed during static initialisation.
    static Mutex mutex;
    return mutex;
}

std::string Sensor::label() const {
    MutexLock lock(classMutex());
    return label_;
}

void Sensor::setLabel(const std::string& label) {
    {
        MutexLock lock(classMutex());
        label_ = label;
    }
    emitModified(LabelChanged);
}

void Sensor::setResolution(int64_t width, int64_t height) {
    this->width = width;
    this->height = height;
}

void Sensor::setType(int32_t type) {
    if (type == type_)
        return;
    // Stored before the reset, which emits: a slot must already see the new type.
    type_ = type;
    resetUserCalibration();
}

bool Sensor::hasPhysicalCalibration() const {
    if (type_ != Calibration::Frame && type_ != Calibration::Fisheye)
        return true;
    if (focalLength == 0.0)
        return false;
    return pixelWidth != 0.0 && pixelHeight != 0.0;
}

Calibration Sensor::calibrationFromParameters(int32_t type) const {
    // Negative sizes become 0 first; cast directly, -1 would turn into a huge unsigned number.
    Calibration c = initCalibration(type, static_cast<uint64_t>(width > 0 ? width : 0),
                                    static_cast<uint64_t>(height > 0 ? height : 0));
    if ((type == Calibration::Frame || type == Calibration::Fisheye) && focalLength != 0.0 &&
        pixelWidth != 0.0 && pixelHeight != 0.0) {
        // Millimetres divided by millimetres per pixel give pixels: 20 / 0.005 = 4000.
        c.fx = focalLength / pixelWidth;
        c.fy = focalLength / pixelHeight;
    }
    return c;
}

Calibration Sensor::initialCalibration() const {
    // The flag alone is not enough, since setUserCalibration accepts a calibration of any type.
    if (userCalibrationSet && userCalibration.type == type_)
        return userCalibration;
    return calibrationFromParameters(type_);
}

Calibration Sensor::calibration() const {
    if (calibrationSet && !fixed)
        return adjustedCalibration;
    return initialCalibration();
}

namespace {

// Focal lengths are not scaled: fx = 321 given for width 999 stays 321 at width 400.
Calibration resized(const Calibration& calibration, int64_t width, int64_t height) {
    Calibration c = calibration;
    c.width = static_cast<uint64_t>(width > 0 ? width : 0);
    c.height = static_cast<uint64_t>(height > 0 ? height : 0);
    c.updateDistortionLimit();
    return c;
}

}  // namespace

void Sensor::setUserCalibration(const Calibration& calibration) {
    userCalibration = resized(calibration, width, height);
    userCalibrationSet = true;
    emitModified(UserCalibrationChanged);
}

void Sensor::setCalibration(const Calibration& calibration) {
    adjustedCalibration = resized(calibration, width, height);
    calibrationSet = true;
    emitModified(CalibrationChanged);
}

// setType relies on this emission for its only signal, so returning early on a clear flag would
// silence type changes.
void Sensor::resetUserCalibration() {
    userCalibrationSet = false;
    emitModified(UserCalibrationChanged);
}

void Sensor::resetCalibration() {
    if (!calibrationSet)
        return;
    calibrationSet = false;
    emitModified(CalibrationChanged);
}

std::shared_ptr<FrameBase> Sensor::frameBase() const {
    return parent_.lock();
}

std::shared_ptr<Chunk> Sensor::chunk() const {
    // The local pointer keeps the owner alive during the call.
    const auto owner = frameBase();
    return owner ? owner->chunk() : nullptr;
}

bool Sensor::blockSignals(bool block) {
    return signalsBlocked_.exchange(block);
}

void Sensor::emitModified(int flags) {
    if (!signalsBlocked_)
        modified(this, flags);
}

void Sensor::copyFrom(const Sensor& other) {
    width = other.width;
    height = other.height;
    // Read before locking, because other.label() takes the same class lock.
    const std::string label = other.label();
    {
        MutexLock lock(classMutex());
        label_ = label;
    }
    pixelWidth = other.pixelWidth;
    pixelHeight = other.pixelHeight;
    focalLength = other.focalLength;
    // Assigned directly: setType would clear the user calibration flag and emit.
    type_ = other.type_;
    userCalibration = other.userCalibration;
    adjustedCalibration = other.adjustedCalibration;
    userCalibrationSet = other.userCalibrationSet;
    calibrationSet = other.calibrationSet;
    fixed = other.fixed;
}

// A null sensor is accepted and makes both ends of the scope do nothing.
SensorSignalBlocker::SensorSignalBlocker(const std::shared_ptr<Sensor>& sensor)
    : sensor_(sensor), previous_(sensor ? sensor->blockSignals(true) : false) {}

SensorSignalBlocker::~SensorSignalBlocker() {
    if (sensor_)
        sensor_->blockSignals(previous_);
}

// ---- CameraGroup ----

CameraGroup::CameraGroup(const std::shared_ptr<FrameBase>& frameBase, int32_t key)
    : key_(key), parent_(frameBase) {}

Mutex& CameraGroup::classMutex() {
    static Mutex mutex;
    return mutex;
}

std::string CameraGroup::label() const {
    MutexLock lock(classMutex());
    return label_;
}

void CameraGroup::setLabel(const std::string& label) {
    {
        MutexLock lock(classMutex());
        label_ = label;
    }
    if (!signalsBlocked_)
        modified(this, LabelChanged);
}

void CameraGroup::setSelected(bool selected) {
    // Swapping and comparing in one atomic step gives one signal when two threads set the same new
    // value.
    if (selected_.exchange(selected) == selected)
        return;
    if (!signalsBlocked_)
        selChanged(this);
}

void CameraGroup::setType(int32_t type) {
    type_ = type;
    if (!signalsBlocked_)
        modified(this, TypeChanged);
}

std::shared_ptr<FrameBase> CameraGroup::frameBase() const {
    return parent_.lock();
}

std::shared_ptr<Chunk> CameraGroup::chunk() const {
    const auto owner = frameBase();
    return owner ? owner->chunk() : nullptr;
}

bool CameraGroup::blockSignals(bool block) {
    return signalsBlocked_.exchange(block);
}

void CameraGroup::copyFrom(const CameraGroup& other) {
    // As in Sensor::copyFrom, the source label is fetched before the shared lock is taken.
    const std::string label = other.label();
    {
        MutexLock lock(classMutex());
        label_ = label;
    }
    selected_ = other.selected();
    type_ = other.type();
}
