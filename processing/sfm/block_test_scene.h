#pragma once

// Generated camera blocks for the optimiser tests: cameras on an arc looking at a cube of tie
// points, markers seen by every camera, and optionally a station shared by the last two
// cameras, with lines seen from it. Observations are exact projections stored as floats: the
// small focal length keeps their rounding near 1e-7 pixels, so that a fit can be checked
// against 1e-6.

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "numerics/matrix.h"
#include "numerics/rotation.h"
#include "processing/sfm/align_settings.h"
#include "processing/sfm/camera_block.h"

namespace SFM {
namespace test {

struct BlockSceneOptions {
    int cameras = 10;
    int points = 500;
    int markers = 3;
    int lines = 20;  // needs sharedStation
    bool sharedStation = true;
};

inline void normalise(double* v) {
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; ++i)
        v[i] /= n;
}

inline ImagePoint projectInto(const CameraBlock& block, std::size_t c, const double* X, bool direction) {
    const BlockCamera& camera = block.cameras[c];
    const double* C = block.stations[camera.station].position;
    double v[3], p[3];
    for (int i = 0; i < 3; ++i)
        v[i] = direction ? X[i] : X[i] - C[i];
    for (int i = 0; i < 3; ++i)
        p[i] = camera.rotation[3 * i] * v[0] + camera.rotation[3 * i + 1] * v[1] +
               camera.rotation[3 * i + 2] * v[2];
    return block.sensors[camera.sensor].calibration.project(vector3d(p[0], p[1], p[2]));
}

inline void addCamera(CameraBlock& block, const double* centre, const double* rotation, bool newStation) {
    if (newStation) {
        BlockStation station;
        std::copy(centre, centre + 3, station.position);
        station.valid = 1;
        block.stations.push_back(station);
    }
    BlockCamera camera;
    std::copy(rotation, rotation + 9, camera.rotation);
    camera.station = block.stations.size() - 1;
    camera.valid = 1;
    camera.key = static_cast<std::uint32_t>(block.cameras.size());
    block.cameras.push_back(camera);
}

// Camera i on an arc of radius 10 about the origin, looking at it.
inline void arcCamera(int i, int n, double* C, double* R) {
    const double theta = -0.5 + (n > 1 ? 1.0 * i / (n - 1) : 0.0);
    C[0] = 10.0 * std::sin(theta);
    C[1] = 1.0 * (i % 3 - 1);
    C[2] = -10.0 * std::cos(theta);
    double z[3] = {-C[0], -C[1], -C[2]};
    normalise(z);
    double x[3] = {z[2], 0.0, -z[0]};  // up × z with up = (0, 1, 0)
    normalise(x);
    const double y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
    for (int k = 0; k < 3; ++k) {
        R[k] = x[k];
        R[3 + k] = y[k];
        R[6 + k] = z[k];
    }
}

inline void addTrack(CameraBlock& block, const std::vector<BlockObservation>& observations) {
    const std::uint32_t track = static_cast<std::uint32_t>(block.tracks.size());
    block.tracks.push_back(track);
    for (BlockObservation o : observations) {
        o.track = track;
        block.obs.push_back(o);
    }
    block.ofs.push_back(block.obs.size());
}

inline CameraBlock makeBlock(const BlockSceneOptions& o) {
    CameraBlock block;
    BlockSensor sensor;
    Calibration& c = sensor.calibration;
    c.type = Calibration::Frame;
    c.width = 16;
    c.height = 12;
    c.fx = c.fy = 8.0;
    c.cx = c.cy = 0.0;
    c.k1 = 0.02;
    c.k2 = -0.005;
    block.sensors.push_back(sensor);

    const int own = o.sharedStation ? o.cameras - 1 : o.cameras;
    for (int i = 0; i < own; ++i) {
        double C[3], R[9];
        arcCamera(i, own, C, R);
        addCamera(block, C, R, true);
    }
    if (o.sharedStation) {
        // The last camera turns on the station of the one before.
        const BlockCamera& previous = block.cameras.back();
        matrix3d turn, R;
        rotationMatrixY(turn, 0.25);
        for (int k = 0; k < 9; ++k)
            R[k] = previous.rotation[k];
        R = multiplyMatrix3x3(turn, R);
        addCamera(block, block.stations.back().position, R.m, false);
    }

    std::mt19937 rng(5);
    std::uniform_real_distribution<double> cube(-2.0, 2.0), small(-0.2, 0.2);
    auto observeAll = [&](const double* X, bool direction, std::size_t first) {
        std::vector<BlockObservation> observations;
        for (std::size_t k = first; k < block.cameras.size(); ++k) {
            const ImagePoint p = projectInto(block, k, X, direction);
            observations.push_back(
                {static_cast<std::uint32_t>(k), 0, static_cast<float>(p.u), static_cast<float>(p.v)});
        }
        return observations;
    };
    for (int i = 0; i < o.points; ++i) {
        BlockPoint point;
        for (double& v : point.position)
            v = cube(rng);
        point.track = static_cast<std::uint32_t>(block.tracks.size());
        point.flags = kBlockValid;
        addTrack(block, observeAll(point.position, false, 0));
        block.points.push_back(point);
    }
    for (int i = 0; o.sharedStation && i < o.lines; ++i) {
        const std::size_t a = block.cameras.size() - 2;
        BlockLine line;
        const double d[3] = {small(rng), small(rng), 1.0};
        const double* R = block.cameras[a].rotation;
        for (int k = 0; k < 3; ++k)
            line.direction[k] = R[k] * d[0] + R[3 + k] * d[1] + R[6 + k] * d[2];
        normalise(line.direction);
        line.track = static_cast<std::uint32_t>(block.tracks.size());
        line.station = static_cast<std::uint32_t>(block.cameras[a].station);
        line.flags = kBlockValid;
        std::vector<BlockObservation> observations = observeAll(line.direction, true, a);
        // Camera 0 sees the track too, from another station: no view of the line.
        if (i == 0)
            observations.insert(observations.begin(), BlockObservation{0, 0, 3.0f, -3.0f});
        addTrack(block, observations);
        block.lines.push_back(line);
    }
    const double markers[3][3] = {{1.0, 1.0, 0.5}, {-1.0, 0.5, 1.0}, {0.5, -1.0, -1.0}};
    for (int m = 0; m < o.markers; ++m) {
        BlockMarker marker;
        std::copy(markers[m % 3], markers[m % 3] + 3, marker.position);
        marker.valid = 1;
        marker.projectionWeight = 1.0;
        for (std::size_t k = 0; k < block.cameras.size(); ++k) {
            const ImagePoint p = projectInto(block, k, marker.position, false);
            marker.projections.push_back({k, p.u, p.v});
        }
        block.markers.push_back(marker);
    }
    return block;
}

// Moves everything by a few pixels: sensor, stations, rotations, points, lines and markers.
inline void perturbBlock(CameraBlock& block, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (BlockSensor& s : block.sensors) {
        s.calibration.fx += 0.1;
        s.calibration.fy += 0.1;
        s.calibration.k1 += 0.01;
    }
    for (BlockStation& s : block.stations)
        for (double& v : s.position)
            v += 0.05 * u(rng);
    for (BlockCamera& c : block.cameras) {
        const double w[3] = {0.01 * u(rng), 0.01 * u(rng), 0.01 * u(rng)};
        matrix3d R, turn;
        angleAxisToRotation(w, turn, nullptr);
        for (int k = 0; k < 9; ++k)
            R[k] = c.rotation[k];
        R = multiplyMatrix3x3(R, turn);
        std::copy(R.m, R.m + 9, c.rotation);
    }
    for (BlockPoint& p : block.points)
        for (double& v : p.position)
            v += 0.05 * u(rng);
    for (BlockLine& l : block.lines) {
        for (double& v : l.direction)
            v += 0.01 * u(rng);
        normalise(l.direction);
    }
    for (BlockMarker& m : block.markers)
        for (double& v : m.position)
            v += 0.05 * u(rng);
}

// Moves every tie-point observation by up to noise pixels in x and y, uniformly.
inline void addObservationNoise(CameraBlock& block, double noise, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (BlockObservation& ob : block.obs) {
        ob.x += static_cast<float>(noise) * u(rng);
        ob.y += static_cast<float>(noise) * u(rng);
    }
}

// Settings of the filtering tests: the model threshold in pixels, two cameras per point.
inline AlignSettings filterSettings(double modelThreshold, bool verbose) {
    AlignSettings settings;
    settings.modelThreshold = modelThreshold;
    settings.minCameras = 2;
    settings.verbose = verbose ? 1 : 0;
    return settings;
}

// RMS pixel error over the terms an adjustment sees: tie points and lines that are valid and
// not fixed, marker projections of valid markers, all in valid cameras; line observations only
// from the line's station.
inline double reprojectionRms(const CameraBlock& block) {
    double sum = 0.0;
    std::size_t count = 0;
    auto add = [&](std::size_t c, const double* X, bool direction, double x, double y) {
        if (!block.cameras[c].valid)
            return;
        const ImagePoint p = projectInto(block, c, X, direction);
        sum += (p.u - x) * (p.u - x) + (p.v - y) * (p.v - y);
        ++count;
    };
    auto taken = [](std::uint32_t flags) { return (flags & kBlockValid) && !(flags & kBlockFixed); };
    for (const BlockPoint& p : block.points) {
        if (!taken(p.flags))
            continue;
        for (std::uint64_t i = block.ofs[p.track]; i < block.ofs[p.track + 1]; ++i)
            add(block.obs[i].camera, p.position, false, block.obs[i].x, block.obs[i].y);
    }
    for (const BlockLine& l : block.lines) {
        if (!taken(l.flags))
            continue;
        for (std::uint64_t i = block.ofs[l.track]; i < block.ofs[l.track + 1]; ++i) {
            if (block.cameras[block.obs[i].camera].station == l.station)
                add(block.obs[i].camera, l.direction, true, block.obs[i].x, block.obs[i].y);
        }
    }
    for (const BlockMarker& m : block.markers) {
        if (!m.valid)
            continue;
        for (const BlockMarkerProjection& p : m.projections)
            add(p.camera, m.position, false, p.x, p.y);
    }
    return std::sqrt(sum / static_cast<double>(count));
}

}  // namespace test
}  // namespace SFM
