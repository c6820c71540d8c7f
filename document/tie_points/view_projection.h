// The description of one rendered 3D view that the document's selection tools test points
// against: viewport size, camera pose and view frustum.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "numerics/matrix.h"

// A position in a view's window, in pixels from its lower-left corner, x right and y up.
struct WindowPoint {
    double x = 0;
    double y = 0;
};

// Camera coordinates follow the GL convention: the camera looks along -z, x right, y up.
struct ViewProjection {
    int32_t width = 0;  // viewport, pixels
    int32_t height = 0;
    matrix4d transform;  // camera to world; may carry a uniform scale
    double left = 0;     // frustum bounds: on the near plane for a perspective view, the box
    double right = 0;    // sides for an orthographic one
    double bottom = 0;
    double top = 0;
    double near = 0;  // clip distances
    double far = 0;
    bool perspective = true;

    // The GL projection matrix of the bounds. The third-column terms of the perspective rows 0
    // and 1 are -(r+l)/(r-l) and -(t+b)/(t-b), the sign the stereo frusta are built with.
    matrix4d projectionMatrix() const;
    // World to window: viewport scaling x projection x inverse(transform). Applied to (p, 1) and
    // divided by the fourth component it gives window x, y and the normalised depth (-1 to 1).
    matrix4d windowMatrix() const;

    // World point to window x, y (pixels from the lower-left corner) and depth (0 near, 1 far).
    // A point on the camera's plane (w = 0) gives non-finite values.
    vector3d project(const vector3d& world) const;
    // The inverse of project: window x, y and depth 0..1 to the world point.
    vector3d unproject(const vector3d& window) const;
    // World length one pixel covers at the point: in a perspective view it grows with the
    // distance (positive in front of the camera), in an orthographic one it is constant.
    double pixelSize(const vector3d& world) const;
    // Whether the projection lies within 0..width, 0..height and depth 0..1, bounds included.
    bool isVisible(const vector3d& world) const;
    // With C = projection x inverse(transform) and rows C0..C3: C3 - C0, C3 + C0, C3 - C1,
    // C3 + C1, C3 - C2, C3 + C2 (right, left, top, bottom, far, near), as (a, b, c, d) and not
    // normalised; a point is inside a plane when a x + b y + c z + d > 0.
    std::array<vector4d, 6> frustumPlanes() const;
    // False for no points, and when some plane has none of the points strictly inside. A
    // conservative test: a box beside a frustum corner may pass. Callers pass a box's corners.
    bool isBoxVisible(const std::vector<vector3d>& points) const;
};
