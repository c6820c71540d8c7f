// A small chunk for the camera-export tests: one sensor (4000 x 3000, f 3000 px) and four
// cameras: a nadir north-up one, an unaligned one, one turned 90 degrees about the vertical and
// an aligned one without a sensor.
#pragma once

#include <memory>
#include <string>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"

namespace camera_export_test {

// Camera axes x, y, z as columns and the centre.
inline matrix4d pose(const vector3d& x, const vector3d& y, const vector3d& z, const vector3d& c) {
    matrix4d T;
    for (int r = 0; r < 3; ++r) {
        T(r, 0) = x[r];
        T(r, 1) = y[r];
        T(r, 2) = z[r];
        T(r, 3) = c[r];
    }
    T(3, 3) = 1;
    return T;
}

// Looking straight down, image x east and image y south.
inline matrix4d nadir(const vector3d& c) {
    return pose({1, 0, 0}, {0, -1, 0}, {0, 0, -1}, c);
}

struct Scene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame;
    std::shared_ptr<Sensor> sensor;

    explicit Scene(const std::string& sensorLabel = "Frame camera with a long name") {
        frame = chunk->addFrame();
        sensor = chunk->addSensor();
        sensor->setLabel(sensorLabel);
        sensor->setResolution(4000, 3000);
        Calibration cal = initCalibration(Calibration::Frame, 4000, 3000);
        cal.fx = cal.fy = 3000;
        cal.cx = 2000, cal.cy = 1500;
        sensor->setUserCalibration(cal);
    }

    std::shared_ptr<CameraBase> add(const std::string& label, bool withSensor, const matrix4d* T) {
        auto base = chunk->addCamera();
        base->setLabel(label);
        if (withSensor)
            base->setSensor(sensor);
        if (T)
            base->setTransform(*T);
        return base;
    }

    // The four cameras of the file comment, keys 0 to 3.
    void addStandardCameras() {
        const matrix4d down = nadir({100, 200, 50});
        // Image x north, image y east: kappa 90 degrees.
        const matrix4d turned = pose({0, 1, 0}, {1, 0, 0}, {0, 0, -1}, {110, 200, 50});
        const matrix4d bare = nadir({120, 200, 50});
        add("nadir photo 16ch", true, &down);
        add("unaligned", true, nullptr);
        add("turned photo 17ch", true, &turned);
        add("no sensor", false, &bare);
    }
};

}  // namespace camera_export_test
