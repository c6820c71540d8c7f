// Calibration groups (sensors) and camera groups (folders and stations) of a chunk.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "camera/calibration.h"
#include "document/records/sigslot.h"
#include "foundation/threads.h"

class Chunk;
class FrameBase;

// All cameras taken with one physical camera and lens share one Sensor. It holds the image
// resolution, the pixel size and focal length from the photos' metadata, the camera-model type,
// the calibration given by the user (the initial one) and the one adjusted by alignment, and
// decides which of them the cameras use (calibration()).
//
// Made only by FrameBase, with a key. The label is guarded by the sensor class lock; every other
// field is a plain field written by the one thread that edits the document. Nothing here marks
// the chunk modified: the callers do that where it matters.
class Sensor : public std::enable_shared_from_this<Sensor> {
public:
    // Flags of modified.
    enum ModifiedFlags { LabelChanged = 1, CalibrationChanged = 2, UserCalibrationChanged = 4 };

    // Emitted unless the sensor's signals are blocked; nothing in the program connects to it.
    static sigslot::signal<Sensor*, int> modified;

    Sensor(const Sensor&) = delete;
    Sensor& operator=(const Sensor&) = delete;

    int32_t key() const { return key_; }

    std::string label() const;
    // Emits LabelChanged, also for an equal label.
    void setLabel(const std::string& label);

    // Sets width and height; the calibrations are not touched and nothing is emitted.
    void setResolution(int64_t width, int64_t height);

    // Camera-model type in the codes of Calibration::Type.
    int32_t type() const { return type_; }
    // A new type drops the user calibration (resetUserCalibration); an equal one does nothing.
    void setType(int32_t type);

    // Whether the metadata fix the focal length in pixels: always for types other than frame and
    // fisheye; for those when the focal length and both pixel sizes are non-zero (NaN counts
    // as non-zero).
    bool hasPhysicalCalibration() const;
    // initCalibration of the type and resolution; for frame and fisheye sensors with a focal
    // length and both pixel sizes, fx = focalLength / pixelWidth, fy = focalLength / pixelHeight.
    Calibration calibrationFromParameters(int32_t type) const;
    // The user calibration when it is set and of the sensor's type, else
    // calibrationFromParameters(type()).
    Calibration initialCalibration() const;
    // What the cameras use: the adjusted calibration when it is set and the sensor is not fixed,
    // else initialCalibration().
    Calibration calibration() const;

    // Store a copy resized to the sensor's resolution with its distortion limit recomputed, set
    // its flag and emit UserCalibrationChanged / CalibrationChanged.
    void setUserCalibration(const Calibration& calibration);
    void setCalibration(const Calibration& calibration);
    // Clears the flag (the values stay) and emits UserCalibrationChanged, also when already clear.
    void resetUserCalibration();
    // When the adjusted calibration is set: clears its flag and emits CalibrationChanged.
    void resetCalibration();

    // The owner and its chunk; empty when gone.
    std::shared_ptr<FrameBase> frameBase() const;
    std::shared_ptr<Chunk> chunk() const;

    // Sets the blocked flag and returns its previous value; while set, nothing is emitted.
    bool blockSignals(bool block);
    bool signalsBlocked() const { return signalsBlocked_; }
    void emitModified(int flags);

    // Copies resolution, label, pixel size, focal length, type, both calibrations and the three
    // flags; key, owner and the blocked flag stay. No signal.
    void copyFrom(const Sensor& other);

    // The lock of all sensors, guarding their labels.
    static Mutex& classMutex();

    // Image resolution in pixels.
    int64_t width = 0;
    int64_t height = 0;
    // Physical pixel size and focal length in millimetres, from the photos' metadata.
    double pixelWidth = 0.0;
    double pixelHeight = 0.0;
    double focalLength = 0.0;
    // Stored calibrations; they count only while their flags are set.
    Calibration userCalibration;
    Calibration adjustedCalibration;
    bool userCalibrationSet = false;
    bool calibrationSet = false;
    // The calibration must not be adjusted; while set the cameras use the initial calibration.
    // Written directly by the calibration dialog, scripts and project readers; emits nothing.
    bool fixed = false;

protected:
    // Made by FrameBase::addSensorWithKey; the owner is kept as a weak reference.
    Sensor(const std::shared_ptr<FrameBase>& frameBase, int32_t key);

private:
    std::string label_;
    int32_t type_ = Calibration::Frame;
    const int32_t key_;
    const std::weak_ptr<FrameBase> parent_;
    std::atomic<bool> signalsBlocked_{false};
};

// Blocks a sensor's signals for a scope and restores the previous state.
class SensorSignalBlocker {
public:
    explicit SensorSignalBlocker(const std::shared_ptr<Sensor>& sensor);
    ~SensorSignalBlocker();
    SensorSignalBlocker(const SensorSignalBlocker&) = delete;
    SensorSignalBlocker& operator=(const SensorSignalBlocker&) = delete;

private:
    std::shared_ptr<Sensor> sensor_;
    bool previous_;
};

// A named folder of cameras in the workspace tree; a station group holds cameras taken from one
// position (a panorama head), which count as one viewpoint. Made only by FrameBase, with a key.
// The label is guarded by the group class lock; the other fields are plain.
class CameraGroup : public std::enable_shared_from_this<CameraGroup> {
public:
    enum Type { Folder = 0, Station = 1 };
    // Flags of modified.
    enum ModifiedFlags { LabelChanged = 1, TypeChanged = 2 };

    static sigslot::signal<CameraGroup*> selChanged;
    static sigslot::signal<CameraGroup*, int> modified;

    CameraGroup(const CameraGroup&) = delete;
    CameraGroup& operator=(const CameraGroup&) = delete;

    int32_t key() const { return key_; }

    std::string label() const;
    // Emits LabelChanged, also for an equal label.
    void setLabel(const std::string& label);

    bool selected() const { return selected_; }
    // An equal value does nothing; else stores it and emits selChanged.
    void setSelected(bool selected);

    int32_t type() const { return type_; }
    // Stores the type and emits TypeChanged, also when it is unchanged.
    void setType(int32_t type);

    std::shared_ptr<FrameBase> frameBase() const;
    std::shared_ptr<Chunk> chunk() const;

    bool blockSignals(bool block);
    bool signalsBlocked() const { return signalsBlocked_; }

    // Copies label, selection and type; no signal.
    void copyFrom(const CameraGroup& other);

    static Mutex& classMutex();

protected:
    // Made by FrameBase::addCameraGroupWithKey.
    CameraGroup(const std::shared_ptr<FrameBase>& frameBase, int32_t key);

private:
    std::string label_;
    std::atomic<bool> selected_{false};
    std::atomic<int32_t> type_{Folder};
    const int32_t key_;
    const std::weak_ptr<FrameBase> parent_;
    std::atomic<bool> signalsBlocked_{false};
};
