// Grouping of new photos into sensors by their camera metadata.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class Camera;
class Chunk;
class MetaData;
class Sensor;

// What photos of one sensor share: image size, camera make and model, focal length (mm) and
// pixel size (mm). The two views of the stereo models "FinePix REAL 3D W1" and
// "FinePix REAL 3D W3" get " L" (MPF/IndividualNum 1) or " R" (2) appended to the model, so that
// each view has a sensor of its own.
struct SensorKey {
    uint64_t width = 0;
    uint64_t height = 0;
    std::string make;
    std::string model;
    double focalLength = 0.0;
    double pixelWidth = 0.0;
    double pixelHeight = 0.0;

    SensorKey() = default;
    explicit SensorKey(const MetaData& meta);
    // The key of the camera's photo's metadata; the empty key without photo or metadata.
    explicit SensorKey(const Camera& camera);

    // Field by field in declaration order; doubles by plain <, so a NaN equals anything.
    bool operator<(const SensorKey& other) const;

    // "model (f mm)", "f mm" without a model, the model alone without a focal length, and
    // "unknown" without either. f is written as a stream writes it (6 significant digits).
    std::string label() const;
};

// Finds or makes the sensor of each new photo of one add-photos operation. The map holds the
// sensors weakly: an entry whose sensor the chunk dropped meanwhile gives no sensor.
class SensorMatcher {
public:
    // Forgets every entry and remembers the chunk; registers the sensors of the cameras of its
    // active frame by their keys, a later camera with an equal key replacing the earlier one.
    void assignSensorsFromMeta(const std::shared_ptr<Chunk>& chunk);

    // The sensor of photos described by meta: the registered one when its key is known (empty
    // when that sensor is gone), else a new sensor of the chunk labelled and set up from the key.
    // Empty without a chunk.
    std::shared_ptr<Sensor> sensorFor(const MetaData& meta);

private:
    std::map<SensorKey, std::weak_ptr<Sensor>> sensors_;
    std::shared_ptr<Chunk> chunk_;
};
