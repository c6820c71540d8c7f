/*
 * Groups photos by the metadata their sensor would share. A SensorKey is built from a metadata
 * map, directly or through a camera's photo, and its ordering makes it the key of the matcher's
 * map. assignSensorsFromMeta has to run first: it fills that map from the chunk's cameras, and
 * sensorFor then looks keys up and adds a sensor to the chunk for an unknown one.
 */
#include "document/photos/sensor_matcher.h"

#include <tuple>
#include <utility>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "foundation/number_format.h"

SensorKey::SensorKey(const MetaData& meta)
    : width(meta.imageWidth()),
      height(meta.imageHeight()),
      make(meta.value("Exif/Make", "")),
      model(meta.value("Exif/Model", "")),
      focalLength(meta.focalLength()) {
    std::tie(pixelWidth, pixelHeight) = meta.pixelSize();
    // The names are compared exactly, so a model with a trailing space gets no suffix.
    if (model == "FinePix REAL 3D W1" || model == "FinePix REAL 3D W3") {
        const int32_t view = parseInt(meta.value("MPF/IndividualNum", ""));
        if (view == 1)
            model += " L";
        else if (view == 2)
            model += " R";
    }
}

SensorKey::SensorKey(const Camera& camera) {
    const std::shared_ptr<Photo> photo = camera.photo();
    if (!photo)
        return;
    if (const std::shared_ptr<MetaData> meta = photo->meta())
        *this = SensorKey(*meta);
}

bool SensorKey::operator<(const SensorKey& o) const {
    if (width != o.width)
        return width < o.width;
    if (height != o.height)
        return height < o.height;
    // compare returns 0 for equal strings, and only then does the next field decide.
    if (const int c = make.compare(o.make))
        return c < 0;
    if (const int c = model.compare(o.model))
        return c < 0;
    // Neither below the other counts as equal, which also settles NaN.
    if (focalLength < o.focalLength)
        return true;
    if (o.focalLength < focalLength)
        return false;
    if (pixelWidth < o.pixelWidth)
        return true;
    if (o.pixelWidth < pixelWidth)
        return false;
    return pixelHeight < o.pixelHeight;
}

std::string SensorKey::label() const {
    std::string label = model;
    if (focalLength != 0.0) {
        const std::string focal = formatGeneral(focalLength, 6) + " mm";
        label = model.empty() ? focal : model + " (" + focal + ")";
    }
    return label.empty() ? "unknown" : label;
}

void SensorMatcher::assignSensorsFromMeta(const std::shared_ptr<Chunk>& chunk) {
    // Clearing comes before the checks, so a null chunk also resets the matcher.
    sensors_.clear();
    // This shared pointer keeps the chunk alive until the next call or the matcher's end.
    chunk_ = chunk;
    if (!chunk)
        return;
    const std::shared_ptr<Frame> frame = chunk->frame();
    if (!frame)
        return;
    for (std::size_t i = 0; i < frame->cameraCount(); ++i) {
        const std::shared_ptr<Camera> camera = frame->cameraAt(i);
        if (!camera)
            continue;
        if (const std::shared_ptr<Sensor> sensor = camera->sensor())
            sensors_[SensorKey(*camera)] = sensor;
    }
}

std::shared_ptr<Sensor> SensorMatcher::sensorFor(const MetaData& meta) {
    const SensorKey key(meta);
    // A known key ends the search even when its sensor has expired: lock() then gives null and no
    // replacement is made.
    const auto it = sensors_.find(key);
    if (it != sensors_.end())
        return it->second.lock();
    if (!chunk_)
        return nullptr;
    const std::shared_ptr<Sensor> sensor = chunk_->addSensor();
    sensor->setLabel(key.label());
    sensor->setResolution(static_cast<int64_t>(key.width), static_cast<int64_t>(key.height));
    sensor->focalLength = key.focalLength;
    sensor->pixelWidth = key.pixelWidth;
    sensor->pixelHeight = key.pixelHeight;
    // Registering the new sensor lets the next photo with an equal key join it.
    sensors_[key] = sensor;
    return sensor;
}
