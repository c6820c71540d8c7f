#include "numerics/geometry/mesh_geometry.h"

#include <algorithm>
#include <cmath>

vector3f triangleNormal(const vector3f& a, const vector3f& b, const vector3f& c) {
    const vector3f n = cross(b - a, c - a);
    const float length = std::sqrt(dot(n, n));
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

float triangleQuality(const vector3f& a, const vector3f& b, const vector3f& c) {
    const vector3f ab = b - a;
    const vector3f ac = c - a;
    const vector3f cb = b - c;
    const vector3f n = cross(ab, ac);
    const float r = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (r == 0.0f)
        return 0.0f;
    const float ac2 = ac.x * ac.x + ac.y * ac.y + ac.z * ac.z;
    const float ab2 = ab.x * ab.x + ab.y * ab.y + ab.z * ab.z;
    const float cb2 = cb.x * cb.x + cb.y * cb.y + cb.z * cb.z;
    return r / std::max(std::max(ac2, ab2), cb2);
}
