// The view volume and view pyramid of a calibration.
#include <algorithm>
#include <cmath>
#include <limits>

#include "camera/calibration.h"

namespace {

struct PixelBox {
    double minX = std::numeric_limits<double>::max();
    double minY = std::numeric_limits<double>::max();
    double maxX = -std::numeric_limits<double>::max();
    double maxY = -std::numeric_limits<double>::max();
};

// The box of the undistorted corners and edge midpoints: with barrel or pincushion distortion
// the extreme undistorted positions lie on the corners or the middles of the edges.
PixelBox undistortedBoundingBox(const Calibration& c) {
    const double w = static_cast<double>(c.width), h = static_cast<double>(c.height);
    const ImagePoint samples[8] = {{0, 0},     {0, h},     {w, 0},     {w, h},
                                   {0, h / 2}, {w, h / 2}, {w / 2, 0}, {w / 2, h}};
    PixelBox box;
    for (const ImagePoint& sample : samples) {
        const ImagePoint p = c.undistortPoint(sample);
        box.minX = std::min(box.minX, p.u);
        box.minY = std::min(box.minY, p.v);
        box.maxX = std::max(box.maxX, p.u);
        box.maxY = std::max(box.maxY, p.v);
    }
    return box;
}

// The rays of the box corners in the order (min, min), (max, min), (max, max), (min, max).
void cornerRays(const Calibration& c, vector3d rays[4]) {
    const PixelBox box = undistortedBoundingBox(c);
    const matrix3d Ki = invertMatrix3x3(c.cameraMatrix());
    const vector3d corners[4] = {{box.minX, box.minY, 1.0},
                                 {box.maxX, box.minY, 1.0},
                                 {box.maxX, box.maxY, 1.0},
                                 {box.minX, box.maxY, 1.0}};
    for (int i = 0; i < 4; ++i)
        transformVector3(Ki, corners[i], false, rays[i]);
}

}  // namespace

std::array<vector4d, 5> Calibration::frustumPlanes() const {
    vector3d rays[4];
    cornerRays(*this, rays);
    std::array<vector4d, 5> planes{};
    for (int i = 0; i < 4; ++i) {
        const vector3d n = cross(rays[i], rays[(i + 1) % 4]);
        const double length = std::sqrt(dot(n, n));
        if (length >= 1e-20)
            planes[i] = {n.x / length, n.y / length, n.z / length, 0.0};
    }
    planes[4] = {0.0, 0.0, 1.0, 0.0};
    return planes;
}

std::array<vector4d, 5> Calibration::frustumCorners(const matrix4d& transform, double far) const {
    vector3d rays[4];
    cornerRays(*this, rays);
    const double w = far != 0.0 ? 1.0 / far : 0.0;
    auto map = [&transform](double x, double y, double z, double h) {
        vector4d r;
        for (int i = 0; i < 4; ++i)
            r[i] = transform(i, 0) * x + transform(i, 1) * y + transform(i, 2) * z + transform(i, 3) * h;
        return r;
    };
    std::array<vector4d, 5> points;
    for (int i = 0; i < 4; ++i)
        points[i] = map(rays[i].x, rays[i].y, rays[i].z, w);
    points[4] = map(0.0, 0.0, 0.0, 1.0);
    return points;
}
