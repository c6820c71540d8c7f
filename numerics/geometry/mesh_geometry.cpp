/*
 * Computes the normal, area and centroid of a triangle, the first two from the cross product of
 * the edges that leave a.
 */
#include "numerics/geometry/mesh_geometry.h"

#include <cmath>

vector3f triangleNormal(const vector3f& a, const vector3f& b, const vector3f& c) {
    const vector3f n = cross(b - a, c - a);
    const float length = std::sqrt(dot(n, n));
    // A NaN length fails this comparison, so NaN corners give a NaN normal.
    if (static_cast<double>(length) < 1e-20)
        return {0.0f, 0.0f, 0.0f};
    return (1.0f / length) * n;
}

double triangleArea(const vector3d& a, const vector3d& b, const vector3d& c) {
    const vector3d n = cross(b - a, c - a);
    return 0.5 * std::sqrt(dot(n, n));
}

vector3f triangleCentroid(const vector3f& a, const vector3f& b, const vector3f& c) {
    const float third = 0.33333334f;
    return {(a.x + b.x + c.x) * third, (a.y + b.y + c.y) * third, (a.z + b.z + c.z) * third};
}
