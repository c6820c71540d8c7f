// Estimates over a triangle mesh that the frame's resolution and marker placement use. Vertices
// are anything with float x, y, z; faces anything with three int32 vertex indices in
// `vertices`. Faces naming a vertex past the end are skipped.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "numerics/matrix.h"

namespace model_estimates {

template <class Vertex, class Face>
bool validFace(const std::vector<Vertex>& vertices, const Face& face) {
    for (int i = 0; i < 3; ++i) {
        if (face.vertices[i] < 0 || static_cast<std::size_t>(face.vertices[i]) >= vertices.size())
            return false;
    }
    return true;
}

// The 10th percentile (index n / 10 of the ascending values) of the faces' root-mean-square
// edge lengths, computed in single precision. False, with out 0, without a usable face.
template <class Vertex, class Face>
bool faceResolution(const std::vector<Vertex>& vertices, const std::vector<Face>& faces, double& out) {
    out = 0.0;
    std::vector<float> lengths;
    lengths.reserve(faces.size());
    for (const Face& face : faces) {
        if (!validFace(vertices, face))
            continue;
        const Vertex& a = vertices[face.vertices[0]];
        const Vertex& b = vertices[face.vertices[1]];
        const Vertex& c = vertices[face.vertices[2]];
        auto squared = [](const Vertex& p, const Vertex& q) {
            const float dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
            return dx * dx + dy * dy + dz * dz;
        };
        lengths.push_back(std::sqrt((squared(a, b) + squared(a, c) + squared(b, c)) / 3.0f));
    }
    if (lengths.empty())
        return false;
    const std::size_t k = lengths.size() / 10;
    std::nth_element(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(k), lengths.end());
    out = lengths[k];
    return true;
}

// The mean depth of the vertices a camera sees, over its mean focal length in pixels: the ground
// size of one pixel. A vertex counts when its camera coordinates (x, y, z) have x, y, z >= 0,
// x <= width·z and y <= height·z (no calibration is applied). T is the camera-to-chunk transform.
// False when no vertex counts.
template <class Vertex>
bool cameraResolution(const matrix4d& T, double width, double height, double fx, double fy,
                      const std::vector<Vertex>& vertices, double& out) {
    const matrix3d R = rotationWithoutScale(T);
    const vector3d C(T(0, 3) / T(3, 3), T(1, 3) / T(3, 3), T(2, 3) / T(3, 3));
    double depthSum = 0.0;
    std::size_t counted = 0;
    for (const Vertex& v : vertices) {
        const vector3d d(double(v.x) - C.x, double(v.y) - C.y, double(v.z) - C.z);
        const double x = R(0, 0) * d.x + R(1, 0) * d.y + R(2, 0) * d.z;
        const double y = R(0, 1) * d.x + R(1, 1) * d.y + R(2, 1) * d.z;
        const double z = R(0, 2) * d.x + R(1, 2) * d.y + R(2, 2) * d.z;
        if (x >= 0 && y >= 0 && z >= 0 && x <= width * z && y <= height * z) {
            depthSum += z;
            ++counted;
        }
    }
    if (counted == 0)
        return false;
    out = depthSum / static_cast<double>(counted) / ((fx + fy) / 2);
    return true;
}

// Whether some face lies on the segment from the camera centre to the point, short of the
// point by more than 1 %: the nearest hit along the ray, at a positive distance, is below 0.99
// of the point's distance. Rays are cast in single precision; hits behind the centre and the
// point's own face (at the point's distance) do not hide it.
template <class Vertex, class Face>
bool pointHidden(const vector3d& centre, const vector3d& point, const std::vector<Vertex>& vertices,
                 const std::vector<Face>& faces) {
    const vector3d diff(point.x - centre.x, point.y - centre.y, point.z - centre.z);
    const double dist = std::sqrt(diff.x * diff.x + diff.y * diff.y + diff.z * diff.z);
    const vector3d dir =
        dist < 1e-20 ? vector3d(0, 0, 0) : vector3d(diff.x / dist, diff.y / dist, diff.z / dist);
    const vector3f o(float(centre.x), float(centre.y), float(centre.z));
    const vector3f d(float(dir.x), float(dir.y), float(dir.z));
    double nearest = std::numeric_limits<float>::max();
    for (const Face& face : faces) {
        if (!validFace(vertices, face))
            continue;
        auto corner = [&](int i) {
            const Vertex& v = vertices[face.vertices[i]];
            return vector3f(v.x, v.y, v.z);
        };
        float t = 0, u = 0, v = 0;
        if (!intersectRayTriangle(o, d, corner(0), corner(1), corner(2), t, u, v))
            continue;
        // The distance along the ray, measured from the centre in double precision.
        const vector3d hit(centre.x + dir.x * t, centre.y + dir.y * t, centre.z + dir.z * t);
        const double r = (hit.x - centre.x) * dir.x + (hit.y - centre.y) * dir.y + (hit.z - centre.z) * dir.z;
        if (r > 0 && r < nearest)
            nearest = r;
    }
    return nearest < 0.99 * dist;
}

}  // namespace model_estimates
