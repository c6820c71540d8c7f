// The description of one rendered 3D view that the document's selection tools test points
// against: viewport size, camera pose and view frustum.
#pragma once

#include <cstdint>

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
};
