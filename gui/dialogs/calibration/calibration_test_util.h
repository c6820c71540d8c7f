// Chunks of calibration groups for the calibration window's tests and a text of a chunk's sensors
// to compare before and after. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/workspace.h"

namespace calibration_test {

struct GroupSpec {
    int64_t width;
    int64_t height;
    int cameras;
};

// One sensor per spec with its cameras, labelled "S<i>"; cameras "IMG_<n>" in order.
inline std::shared_ptr<Chunk> addChunk(Workspace& workspace, const std::vector<GroupSpec>& groups) {
    const std::shared_ptr<Chunk> chunk = workspace.createChunk();
    int n = 0;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const std::shared_ptr<Sensor> sensor = chunk->addSensor();
        sensor->setLabel("S" + std::to_string(i));
        sensor->setResolution(groups[i].width, groups[i].height);
        for (int c = 0; c < groups[i].cameras; ++c) {
            const std::shared_ptr<CameraBase> camera = chunk->addCamera();
            camera->setLabel("IMG_" + std::to_string(++n));
            camera->setSensor(sensor);
        }
    }
    return chunk;
}

inline void writeCalibration(std::ostream& out, const Calibration& c) {
    out << c.type << ' ' << c.width << 'x' << c.height;
    for (double v : {c.fx, c.fy, c.cx, c.cy, c.skew, c.k1, c.k2, c.k3, c.k4, c.p1, c.p2, c.distortionLimit})
        out << ' ' << v;
}

// Every stored field of every sensor and each camera's sensor key, exactly.
inline std::string sensorsText(const Chunk& chunk) {
    std::ostringstream out;
    out.precision(17);
    for (const std::shared_ptr<Sensor>& s : chunk.sensors()) {
        out << s->key() << ' ' << s->label() << ' ' << s->type() << ' ' << s->width << 'x' << s->height << ' '
            << s->focalLength << ' ' << s->pixelWidth << ' ' << s->pixelHeight << ' ' << s->fixed << ' '
            << s->userCalibrationSet << ' ' << s->calibrationSet << " | ";
        writeCalibration(out, s->userCalibration);
        out << " | ";
        writeCalibration(out, s->adjustedCalibration);
        out << '\n';
    }
    for (const std::shared_ptr<CameraBase>& c : chunk.cameras())
        out << c->label() << ':' << (c->sensor() ? c->sensor()->key() : -1) << '\n';
    return out.str();
}

}  // namespace calibration_test
