/*
 * Finds or makes the sensor of a camera that has none. assignSensorFromMeta first reduces the
 * camera's photo to a label, a focal length and a pixel size through photoSensorOf, then compares
 * these and the given size, type and calibrations with the chunk's sensors in order. The first
 * match is reused, otherwise a sensor is added and filled from the same values, so a later camera
 * with equal data finds it again.
 */
#include "project/sensor_from_meta.h"

#include <locale>
#include <sstream>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"

namespace {

// What the photo tells of the sensor that took it.
struct PhotoSensor {
    std::string label;
    double focalLength = 0.0;
    double pixelWidth = 0.0;
    double pixelHeight = 0.0;
};

// Returns the focal length as label text, or an empty string when there is none to show. A failed
// extraction stores 0, so text such as "abc" ends up the same as a missing or zero value. The
// classic locale keeps '.' as the decimal point whatever the global locale is, so labels compare
// equal across machines.
std::string focalText(const MetaData& meta) {
    if (!meta.contains("Exif/FocalLength"))
        return std::string();
    std::istringstream in(meta.value("Exif/FocalLength", ""));
    in.imbue(std::locale::classic());
    float focal = 0.0f;
    in >> focal;
    if (focal == 0.0f)
        return std::string();
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << focal << " mm";
    return out.str();
}

PhotoSensor photoSensorOf(const Chunk& chunk, const std::shared_ptr<CameraBase>& camera) {
    PhotoSensor result;
    const std::shared_ptr<Frame> frame = chunk.frameAt(0);
    if (!frame) {
        // No frame, so no photo: labelled as a photo without metadata is.
        result.label = sensorLabelFromMeta(nullptr, 0);
        return result;
    }
    // The photo belongs to the frame's own object for this camera, not to the CameraBase. Each
    // step may yield null; the label then comes out as "unknown" and the physical values stay 0.
    const std::shared_ptr<Camera> counterpart = frame->matchingCamera(camera);
    const std::shared_ptr<Photo> photo = counterpart ? counterpart->photo() : nullptr;
    const std::shared_ptr<MetaData> meta = photo ? photo->meta() : nullptr;
    result.label = sensorLabelFromMeta(meta.get(), photo ? photo->layer() : 0);
    if (meta) {
        result.focalLength = meta->focalLength();
        const std::pair<double, double> pixel = meta->pixelSize();
        result.pixelWidth = pixel.first;
        result.pixelHeight = pixel.second;
    }
    return result;
}

// An absent calibration on either side is no conflict; only two present ones that differ rule a
// sensor out.
bool agrees(bool stored, const Calibration& storedCalibration, bool given,
            const Calibration& givenCalibration) {
    return !stored || !given || storedCalibration == givenCalibration;
}

}  // namespace

std::string sensorLabelFromMeta(const MetaData* meta, int32_t layer) {
    std::string model;
    std::string focal;
    if (meta) {
        model = meta->value("Exif/Model", "");
        if (model == "FinePix REAL 3D W1" || model == "FinePix REAL 3D W3")
            model += layer == 0 ? " L" : (layer == 1 ? " R" : "");
        focal = focalText(*meta);
    }
    if (!model.empty() && !focal.empty())
        return model + " (" + focal + ")";
    if (!focal.empty())
        return focal;
    if (!model.empty())
        return model;
    return "unknown";
}

void assignSensorFromMeta(Chunk& chunk, const std::shared_ptr<CameraBase>& camera, int64_t width,
                          int64_t height, int32_t type, bool hasUser, const Calibration& user,
                          bool hasAdjusted, const Calibration& adjusted) {
    if (!camera || camera->sensor())
        return;
    const PhotoSensor photo = photoSensorOf(chunk, camera);
    std::shared_ptr<Sensor> match;
    for (const std::shared_ptr<Sensor>& sensor : chunk.sensors()) {
        // The numbers are compared exactly, without tolerance, so the slightest difference in
        // focal length or pixel size leads to a separate sensor.
        if (sensor->type() == type && sensor->width == width && sensor->height == height &&
            sensor->focalLength == photo.focalLength && sensor->pixelWidth == photo.pixelWidth &&
            sensor->pixelHeight == photo.pixelHeight && sensor->label() == photo.label &&
            agrees(sensor->userCalibrationSet, sensor->userCalibration, hasUser, user) &&
            agrees(sensor->calibrationSet, sensor->adjustedCalibration, hasAdjusted, adjusted)) {
            match = sensor;
            break;
        }
    }
    if (!match) {
        match = chunk.addSensor();
        match->setResolution(width, height);
        match->setType(type);
        match->setLabel(photo.label);
        match->focalLength = photo.focalLength;
        match->pixelWidth = photo.pixelWidth;
        match->pixelHeight = photo.pixelHeight;
    }
    // On a reused sensor this changes nothing where a calibration was stored, as agrees required
    // equality, but fills in one that was absent. That narrows later matches: a camera bringing a
    // different calibration no longer fits this sensor.
    if (hasUser)
        match->setUserCalibration(user);
    if (hasAdjusted)
        match->setCalibration(adjusted);
    camera->setSensor(match);
}
