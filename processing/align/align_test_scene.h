#pragma once

// Test fixture: a chunk of frame cameras looking along +z (1000 x 1000
// pixels, f = 1000) with markers placed on them by projecting known points, and frames given
// point clouds of chosen tracks.

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

#include "crs/reference/reference_test_chunk.h"
#include "document/frame.h"
#include "document/tie_points/point_cloud.h"
#include "numerics/rotation.h"

struct AlignTestScene : ReferenceTestChunk {
    AlignTestScene() {
        sensor = base->addSensorWithKey(0);
        sensor->setResolution(1000, 1000);
        Calibration c = initCalibration(Calibration::Frame, 1000, 1000);
        c.fx = c.fy = 1000.0;
        c.cx = c.cy = 500.0;
        sensor->setUserCalibration(c);
    }

    // An aligned camera at the centre, upright (identity rotation).
    std::shared_ptr<CameraBase> addAlignedCamera(const vector3d& centre) {
        const auto camera = addCamera("/photos/" + std::to_string(nextKey) + ".jpg");
        camera->setSensor(sensor);
        matrix4d T;
        T(0, 0) = T(1, 1) = T(2, 2) = T(3, 3) = 1.0;
        T(0, 3) = centre.x;
        T(1, 3) = centre.y;
        T(2, 3) = centre.z;
        camera->setTransform(T);
        return camera;
    }

    // A marker at the internal point, placed on the cameras in every frame.
    std::shared_ptr<MarkerBase> addPlacedMarker(const std::string& label, const vector3d& point,
                                                std::initializer_list<std::shared_ptr<CameraBase>> cameras) {
        const auto marker = addMarker(label);
        for (const auto& camera : cameras) {
            ImagePoint pixel;
            camera->project({point.x, point.y, point.z, 1.0}, pixel);
            for (const auto& frame : chunk->frames())
                frame->marker(marker->key())
                    ->setProjectionByKey(camera->key(), {float(pixel.u), float(pixel.v), true});
        }
        return marker;
    }

    std::shared_ptr<Sensor> sensor;
};

// Camera centres and marker points of the georeferencing scenes.
inline const vector3d kCentres[4] = {{0, 0, 0}, {2, 1, 0}, {4, 0, 0.5}, {6, 1, 0}};
inline const vector3d kMarkerPoints[3] = {{1, 1, 10}, {3, -1, 12}, {5, 2, 9}};

// [[s·R, t], [0, 0, 0, 1]] with R the turn about the given axis (its length is the angle).
inline matrix4d similarity(double s, const vector3d& t, const double* axis) {
    matrix3d R;
    angleAxisToRotation(axis, R, nullptr);
    matrix4d M;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            M(i, j) = s * R(i, j);
        M(i, 3) = t[i];
    }
    M(3, 3) = 1.0;
    return M;
}

// The same about a fixed axis, turned by the given factor of it.
inline matrix4d similarity(double s, const vector3d& t, double turn = 1.0) {
    const double axis[3] = {0.21 * turn, -0.14 * turn, 0.63 * turn};
    return similarity(s, t, axis);
}

inline double maxDifference(const matrix4d& a, const matrix4d& b) {
    double d = 0.0;
    for (int i = 0; i < 16; ++i)
        d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

// Projection x is the track index, y the camera key, so a test can tell where each came from.
inline std::shared_ptr<PointCloud> addCloud(
    const std::shared_ptr<Frame>& frame, std::size_t trackCount,
    const std::map<std::int32_t, std::vector<std::uint32_t>>& tracksOfCamera) {
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->records().resize(trackCount);
    cloud->setTracks(tracks);
    for (const auto& entry : tracksOfCamera) {
        auto projections = std::make_shared<PointCloud::Projections>();
        for (const std::uint32_t t : entry.second)
            projections->records().push_back({float(t), float(entry.first), t});
        cloud->setProjections(entry.first, projections);
    }
    frame->setPointCloud(cloud);
    return cloud;
}
