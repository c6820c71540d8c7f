// Generated aligned cameras for marker tests: one sensor of 1000 x 800 pixels (focal length 1000
// pixels, principal point at the centre, no distortion) and cameras placed at given centres,
// turned about the y axis by a yaw angle. Camera coordinates: x right, y down, z along the view.
#pragma once

#include <cmath>
#include <memory>
#include <sstream>
#include <string>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "processing/markers/target_detection.h"

namespace marker_test {

constexpr int kWidth = 1000;
constexpr int kHeight = 800;
constexpr double kFocal = 1000;

inline std::shared_ptr<Sensor> addSensor(Chunk& chunk, int width = kWidth, int height = kHeight,
                                         double focal = kFocal) {
    const auto sensor = chunk.addSensor();
    sensor->setResolution(width, height);
    Calibration c = initCalibration(Calibration::Frame, width, height);
    c.fx = c.fy = focal;
    c.cx = width / 2.0;
    c.cy = height / 2.0;
    sensor->setUserCalibration(c);
    return sensor;
}

// Camera to chunk: rotation by yaw degrees about y, then the centre.
inline matrix4d pose(const vector3d& centre, double yaw = 0) {
    const double a = yaw * M_PI / 180, c = std::cos(a), s = std::sin(a);
    matrix4d T;
    T(0, 0) = c;
    T(0, 2) = s;
    T(1, 1) = 1;
    T(2, 0) = -s;
    T(2, 2) = c;
    T(0, 3) = centre.x;
    T(1, 3) = centre.y;
    T(2, 3) = centre.z;
    T(3, 3) = 1;
    return T;
}

// A new camera of the chunk on the sensor, aligned at the pose unless aligned is false; its
// object in the frame.
inline std::shared_ptr<Camera> addCamera(Chunk& chunk, Frame& frame, const std::shared_ptr<Sensor>& sensor,
                                         const matrix4d& T, bool aligned = true) {
    const auto base = chunk.addCamera();
    base->setSensor(sensor);
    base->setTransform(T);
    if (!aligned)
        base->resetTransform();
    return frame.camera(base->key());
}

// What the camera sees of a disc of physical radius at the point: its centre and its radius in
// pixels (radius times the focal length over depth).
inline TargetDetection seen(const Camera& camera, const vector3d& point, double radius) {
    ImagePoint pixel;
    camera.base()->project({point.x, point.y, point.z, 1.0}, pixel);
    const auto P = camera.base()->inverseTransform();
    const double depth = P[8] * point.x + P[9] * point.y + P[10] * point.z + P[11];
    return {pixel.u, pixel.v, radius * camera.base()->calibration().fx / depth};
}

// Gives the camera an in-memory PNG photo of the image under a path of its own (decoded images
// are cached by path); false when it cannot be encoded.
inline bool setPhoto(Camera& camera, const image<unsigned char>& pixels) {
    static int counter = 0;
    std::ostringstream png;
    if (!saveImage(png, ImageFormat::PNG, pixels))
        return false;
    auto photo = std::make_shared<Photo>();
    photo->setPath("memory" + std::to_string(counter++) + ".png");
    photo->setData(png.str());
    camera.setPhoto(photo);
    return true;
}

}  // namespace marker_test
