#pragma once

// Hand-placed camera blocks for the tests of the block operations.

#include <algorithm>
#include <initializer_list>

#include "processing/sfm/camera_block.h"

namespace SFM {
namespace test {

// Cameras looking along +z with identity rotations; sensor 0 is a pinhole of focal 100, sensor
// 1 a spherical panorama. Observations are exact projections plus a chosen pixel offset.
struct Scene {
    CameraBlock block;

    Scene() {
        BlockSensor pinhole;
        pinhole.calibration.type = Calibration::Pinhole;
        pinhole.calibration.fx = pinhole.calibration.fy = 100.0;
        pinhole.calibration.width = pinhole.calibration.height = 200;
        block.sensors.push_back(pinhole);
        BlockSensor spherical;
        spherical.calibration = initCalibration(Calibration::Spherical, 400, 200);
        block.sensors.push_back(spherical);
    }

    // A camera at x on its own station, or on the station of an earlier camera.
    std::uint32_t camera(double x, int sameStationAs = -1, std::uint64_t sensor = 0) {
        BlockCamera c;
        c.sensor = sensor;
        c.valid = 1;
        c.key = static_cast<std::uint32_t>(10 + block.cameras.size());
        if (sameStationAs >= 0) {
            c.station = block.cameras[sameStationAs].station;
        } else {
            BlockStation s;
            s.position[0] = x;
            s.valid = 1;
            c.station = block.stations.size();
            block.stations.push_back(s);
        }
        block.cameras.push_back(c);
        return static_cast<std::uint32_t>(block.cameras.size() - 1);
    }

    ImagePoint project(std::uint32_t c, const double* X) const {
        const BlockCamera& camera = block.cameras[c];
        const double* P = block.stations[camera.station].position;
        return block.sensors[camera.sensor].calibration.project(
            vector3d(X[0] - P[0], X[1] - P[1], X[2] - P[2]));
    }

    // A valid point at X seen by the cameras (ascending), the first observation offset by du pixels.
    std::size_t point(std::initializer_list<double> X, std::initializer_list<std::uint32_t> cameras,
                      std::uint32_t flags = kBlockValid, double du = 0.0) {
        BlockPoint p;
        std::copy(X.begin(), X.end(), p.position);
        p.flags = flags;
        p.track = static_cast<std::uint32_t>(block.tracks.size());
        block.tracks.push_back(p.track * 2 + 1);
        bool first = true;
        for (std::uint32_t c : cameras) {
            const ImagePoint q = project(c, p.position);
            block.obs.push_back(
                {c, p.track, static_cast<float>(q.u + (first ? du : 0.0)), static_cast<float>(q.v)});
            first = false;
        }
        block.ofs.push_back(block.obs.size());
        block.points.push_back(p);
        return block.points.size() - 1;
    }

    bool valid(std::size_t p) const { return block.points[p].flags & kBlockValid; }
};

}  // namespace test
}  // namespace SFM
