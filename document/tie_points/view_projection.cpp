/*
 * Maps points between world space and window pixels for a perspective or orthographic camera, and
 * tests points and boxes against its view volume. Projection, unprojection and the visibility
 * tests share one world-to-clip matrix, the projection times the inverse of transform, so
 * transform takes camera to world and must be invertible. Matrices are rebuilt from the current
 * fields when needed, not cached.
 */
#include "document/tie_points/view_projection.h"

matrix4d ViewProjection::projectionMatrix() const {
    const double l = left, r = right, b = bottom, t = top, n = near, f = far;
    // Elements that are zero are not assigned below, so a new matrix4d has to start as all zeros.
    matrix4d P;
    if (perspective) {
        P(0, 0) = 2 * n / (r - l);
        P(0, 2) = -(r + l) / (r - l);
        P(1, 1) = 2 * n / (t - b);
        P(1, 2) = -(t + b) / (t - b);
        // The camera looks along -z: after division by w = -z, z = -n gives depth -1 and z = -f
        // gives 1.
        P(2, 2) = -(f + n) / (f - n);
        P(2, 3) = -2 * f * n / (f - n);
        P(3, 2) = -1;
    } else {
        P(0, 0) = 2 / (r - l);
        P(0, 3) = -(r + l) / (r - l);
        P(1, 1) = 2 / (t - b);
        P(1, 3) = -(t + b) / (t - b);
        P(2, 2) = -2 / (f - n);
        P(2, 3) = -(f + n) / (f - n);
        P(3, 3) = 1;
    }
    return P;
}

matrix4d ViewProjection::windowMatrix() const {
    matrix4d V;
    V(0, 0) = V(0, 3) = width / 2.0;
    V(1, 1) = V(1, 3) = height / 2.0;
    // Depth keeps its -1 to 1 range here, whereas project() rescales it to 0 to 1.
    V(2, 2) = 1;
    V(3, 3) = 1;
    return multiplyMatrix4x4(multiplyMatrix4x4(V, projectionMatrix()), invertMatrix4x4(transform));
}

namespace {

// Projection x inverse(camera transform): world to clip coordinates.
matrix4d viewWorldToClip(const ViewProjection& view) {
    return multiplyMatrix4x4(view.projectionMatrix(), invertMatrix4x4(view.transform));
}

}  // namespace

vector3d ViewProjection::project(const vector3d& world) const {
    const vector3d q = transformPointProjective(viewWorldToClip(*this), world);
    return {(q.x + 1) * width * 0.5, (q.y + 1) * height * 0.5, (q.z + 1) * 0.5};
}

vector3d ViewProjection::unproject(const vector3d& window) const {
    const vector3d ndc{2 * window.x / width - 1, 2 * window.y / height - 1, 2 * window.z - 1};
    return transformPointProjective(invertMatrix4x4(viewWorldToClip(*this)), ndc);
}

double ViewProjection::pixelSize(const vector3d& world) const {
    const matrix4d M = invertMatrix4x4(transform);
    const double s = matrixScale(M);
    if (!perspective)
        return (top - bottom) / (height * s);
    const double z = M(2, 0) * world.x + M(2, 1) * world.y + M(2, 2) * world.z + M(2, 3);
    const double w = M(3, 0) * world.x + M(3, 1) * world.y + M(3, 2) * world.z + M(3, 3);
    // z / w is negative in front of the camera, hence the minus. With top - bottom = 2, height =
    // 1000, near = s = 1 and a depth of -10, the size is 0.02.
    return -(top - bottom) * (z / w) / (height * near * s);
}

bool ViewProjection::isVisible(const vector3d& world) const {
    // Depth also rejects points behind a perspective camera: with near 1, far 3 and camera z = 1,
    // p.z is 3.
    const vector3d p = project(world);
    return p.x >= 0 && p.x <= width && p.y >= 0 && p.y <= height && p.z >= 0 && p.z <= 1;
}

std::array<vector4d, 6> ViewProjection::frustumPlanes() const {
    const matrix4d C = viewWorldToClip(*this);
    std::array<vector4d, 6> planes;
    for (int k = 0; k < 6; ++k) {
        const int row = k / 2;
        const double sign = k % 2 == 0 ? -1 : 1;
        // Even k gives w - coordinate, odd k gives w + coordinate; both are positive inside. The
        // planes are not normalised, so only the sign is meaningful, not the distance.
        for (int j = 0; j < 4; ++j)
            planes[k][j] = C(3, j) + sign * C(row, j);
    }
    return planes;
}

bool ViewProjection::isBoxVisible(const std::vector<vector3d>& points) const {
    if (points.empty())
        return false;
    for (const vector4d& plane : frustumPlanes()) {
        bool inside = false;
        for (const vector3d& p : points) {
            if (plane[0] * p.x + plane[1] * p.y + plane[2] * p.z + plane[3] > 0) {
                inside = true;
                break;
            }
        }
        // One plane with no point strictly inside it is enough to reject. Points that are all
        // outside, but beyond different planes, still count as visible, as with a box that
        // surrounds the view.
        if (!inside)
            return false;
    }
    return true;
}
