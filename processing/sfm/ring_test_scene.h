#pragma once

// Test fixture: a generated ring of cameras around a cloud of points, as a
// camera block with known centres and the tracks that hold a wrong observation.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "processing/sfm/align_settings.h"
#include "processing/sfm/camera_block.h"

// A ring of cameras looking at a cloud of points about the origin; the last camera turns on
// the station of the one before it. Observations carry Gaussian pixel noise, and a share of
// the points has one observation replaced by a random pixel.
struct RingOptions {
    int cameras = 24;
    int points = 2000;
    double noise = 0.3;        // pixels, standard deviation
    double wrongShare = 0.05;  // of the points
    // Above 0, the cameras stand in a strip instead: this far apart along x about z = -kRadius,
    // looking about +z, and the points spread over the strip's length.
    double stripSpacing = 0.0;
};

struct Ring {
    CameraBlock block;
    std::vector<double> centres;      // true centre of every camera
    std::vector<double> rotations;    // its true world-to-camera rotation, row-major
    std::vector<std::uint8_t> wrong;  // per block track: holds a wrong observation
};

constexpr double kRadius = 10.0;

inline Calibration ringCalibration() {
    Calibration c;
    c.type = Calibration::Frame;
    c.width = 640;
    c.height = 480;
    c.fx = c.fy = 600;
    c.cx = 320;
    c.cy = 240;
    c.k1 = -0.05;
    return c;
}

inline void lookAtOrigin(const double* C, double turn, double* R) {
    // z towards the origin, then turned about the camera's y axis.
    const double n = std::sqrt(C[0] * C[0] + C[1] * C[1] + C[2] * C[2]);
    const double z0[3] = {-C[0] / n, -C[1] / n, -C[2] / n};
    const double h = std::sqrt(z0[0] * z0[0] + z0[2] * z0[2]);
    const double x0[3] = {z0[2] / h, 0.0, -z0[0] / h};
    const double y[3] = {z0[1] * x0[2] - z0[2] * x0[1], z0[2] * x0[0] - z0[0] * x0[2],
                         z0[0] * x0[1] - z0[1] * x0[0]};
    const double c = std::cos(turn), s = std::sin(turn);
    for (int k = 0; k < 3; ++k) {
        R[k] = c * x0[k] - s * z0[k];
        R[3 + k] = y[k];
        R[6 + k] = s * x0[k] + c * z0[k];
    }
}

inline Ring makeRing(const RingOptions& o) {
    Ring ring;
    CameraBlock& block = ring.block;
    BlockSensor sensor;
    sensor.calibration = ringCalibration();
    block.sensors.push_back(sensor);
    std::vector<double>& rotations = ring.rotations;
    for (int i = 0; i < o.cameras; ++i) {
        const bool shared = i == o.cameras - 1;
        const int place = shared ? i - 1 : i;
        const double angle = 2 * M_PI * place / (o.cameras - 1);
        const double height = 0.5 * ((place % 3) - 1);
        // Strip cameras step back and forth in depth and swing about y: sideways moves alone
        // leave the focal length and the depths free to scale together.
        const double C[3] = {
            o.stripSpacing > 0 ? o.stripSpacing * place : kRadius * std::sin(angle), height,
            o.stripSpacing > 0 ? -kRadius + 1.5 * std::sin(0.9 * place) : -kRadius * std::cos(angle)};
        double R[9];
        if (o.stripSpacing > 0) {
            const double yaw = 0.15 * std::sin(0.7 * place) + (shared ? 0.2 : 0.0);
            const double c = std::cos(yaw), s = std::sin(yaw);
            const double turned[9] = {c, 0, -s, 0, 1, 0, s, 0, c};
            std::copy(turned, turned + 9, R);
        } else {
            lookAtOrigin(C, shared ? 0.2 : 0.0, R);
        }
        rotations.insert(rotations.end(), R, R + 9);
        ring.centres.insert(ring.centres.end(), C, C + 3);
        if (!shared) {
            BlockStation station;
            station.groupKey = i == o.cameras - 2 ? 0 : -1;
            block.stations.push_back(station);
        }
        BlockCamera camera;
        camera.station = block.stations.size() - 1;
        camera.key = static_cast<std::uint32_t>(100 + i);
        block.cameras.push_back(camera);
    }

    std::mt19937 rng(11);
    std::uniform_real_distribution<double> box(-3.0, 3.0), unit(0.0, 1.0);
    std::uniform_real_distribution<double> along(-3.0, 3.0 + o.stripSpacing * (o.cameras - 2));
    std::normal_distribution<double> noise(0.0, o.noise);
    std::vector<BlockObservation> batch;
    std::vector<std::uint8_t> wrongById;
    for (int p = 0; p < o.points; ++p) {
        const double X[3] = {o.stripSpacing > 0 ? along(rng) : box(rng), 0.5 * box(rng), box(rng)};
        std::vector<BlockObservation> seen;
        for (int i = 0; i < o.cameras; ++i) {
            const double* R = &rotations[9 * i];
            const double* C = &ring.centres[3 * i];
            const double d[3] = {X[0] - C[0], X[1] - C[1], X[2] - C[2]};
            const vector3d Y(R[0] * d[0] + R[1] * d[1] + R[2] * d[2], R[3] * d[0] + R[4] * d[1] + R[5] * d[2],
                             R[6] * d[0] + R[7] * d[1] + R[8] * d[2]);
            // Far off the axis the lens distortion folds back into the frame: such rays miss it.
            if (Y.z <= 0 || Y.x * Y.x + Y.y * Y.y > Y.z * Y.z)
                continue;
            const ImagePoint q = sensor.calibration.project(Y);
            if (q.u < 0 || q.v < 0 || q.u >= 640 || q.v >= 480)
                continue;
            seen.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(p),
                            static_cast<float>(q.u + noise(rng)), static_cast<float>(q.v + noise(rng))});
        }
        const bool bad = seen.size() >= 3 && unit(rng) < o.wrongShare;
        if (bad) {
            BlockObservation& o = seen[seen.size() / 2];
            o.x = static_cast<float>(640 * unit(rng));
            o.y = static_cast<float>(480 * unit(rng));
        }
        wrongById.push_back(bad);
        batch.insert(batch.end(), seen.begin(), seen.end());
    }
    block.addObservations(batch);
    block.rebuildPoints();
    for (std::uint32_t id : block.tracks)
        ring.wrong.push_back(wrongById[id]);
    return ring;
}

// The align photos task's defaults; the thresholds scale with the mean photo size in pixels.
inline AlignSettings defaultSettings(double meanPhotoSize = 560) {
    AlignSettings s;
    s.filterThreshold = 0.004 * meanPhotoSize;
    s.modelThreshold = 0.002 * meanPhotoSize;
    s.angleThreshold = 2 * M_PI / 180;
    s.confidence = 0.99;
    s.minPairInliers = 10;
    s.filterSigma = 1;
    s.minCameras = 2;
    s.verbose = 1;
    return s;
}
