/*
 * Derives an orbit camera's position, matrices and pixel size from the record's fields.
 * focusDistance is the base: center steps back from coo by it, and the view matrix, the clip
 * planes and the perspective pixel size follow, so a change there shifts them together. Results
 * are recomputed on each call, so the fields may be set in any order.
 */
#include "document/tie_points/viewpoint.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
// The half angle of the 30-degree view that orthographic views take their distance from.
constexpr double kOrthographicHalfAngle = 0.2617993877991494;

vector3d column(const matrix3d& m, int c) {
    return {m(0, c), m(1, c), m(2, c)};
}

}  // namespace

Viewpoint::Viewpoint() {
    identityMatrix3x3(rot);
}

double Viewpoint::focusDistance() const {
    const double halfAngle = fov != 0.0 ? fov * 0.5 * kPi / 180.0 : kOrthographicHalfAngle;
    return height * mag * 0.5 / std::tan(halfAngle);
}

vector3d Viewpoint::center() const {
    return coo + focusDistance() * column(rot, 2);
}

vector3d Viewpoint::axisX() const {
    return column(rot, 0);
}

vector3d Viewpoint::axisY() const {
    return column(rot, 1);
}

double Viewpoint::pixelSize(const vector3d& point) const {
    if (fov == 0.0)
        return mag;
    // The z axis points back at the camera, so the minus makes points ahead positive, and points
    // behind come out negative. With focus distance 50 and mag 1, a point 100 ahead gives 2.
    return -dot(point - center(), column(rot, 2)) * mag / focusDistance();
}

matrix4d Viewpoint::viewMatrix() const {
    const vector3d c = center();
    matrix4d m;
    for (int r = 0; r < 3; ++r) {
        // The columns of rot become rows: this transpose undoes the rotation only while rot stays
        // orthonormal.
        const vector3d axis = column(rot, r);
        m(r, 0) = axis.x;
        m(r, 1) = axis.y;
        m(r, 2) = axis.z;
        m(r, 3) = -dot(axis, c);
    }
    m(3, 3) = 1.0;
    return m;
}

matrix4d Viewpoint::projectionMatrix() const {
    const double distance = focusDistance();
    const double zNear = distance / 100.0, zFar = distance * 100.0;
    matrix4d p;
    if (fov != 0.0) {
        const double h = fov * 0.5 * kPi / 180.0;
        const double f = std::cos(h) / std::sin(h);
        const double aspect = static_cast<double>(width) / static_cast<double>(height);
        p(0, 0) = f / aspect;
        p(1, 1) = f;
        p(2, 2) = (zFar + zNear) / (zNear - zFar);
        p(2, 3) = 2.0 * zFar * zNear / (zNear - zFar);
        p(3, 2) = -1.0;
    } else {
        const double w = width * 0.5 * mag, t = height * 0.5 * mag;
        p(0, 0) = 1.0 / w;
        p(1, 1) = 1.0 / t;
        p(2, 2) = -2.0 / (zFar - zNear);
        p(2, 3) = -(zFar + zNear) / (zFar - zNear);
        p(3, 3) = 1.0;
    }
    return p;
}

void transformCameraPose(Viewpoint& vp, const matrix4d& m) {
    matrix4d adjugate;
    // Only the returned determinant matters here; an exact zero stops before vp is touched.
    if (adjugateMatrix4x4(m.m, adjugate.m) == 0.0)
        return;
    const matrix4d n = invertMatrix4x4(m);
    vp.rot = multiplyMatrix3x3(rotationWithoutScale(n), vp.rot);
    vp.coo = transformPointProjective(n, vp.coo);
    vp.mag = vp.mag / matrixScale(m);
}
