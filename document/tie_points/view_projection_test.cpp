#include "document/tie_points/view_projection.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Camera to world: a turn of 90 degrees about z, a uniform scale of 2 and a shift, so that the
// window matrix must undo all three.
matrix4d turnedCamera() {
    matrix4d T;
    T(0, 1) = -2;
    T(1, 0) = 2;
    T(2, 2) = 2;
    T(0, 3) = 5;
    T(1, 3) = -3;
    T(2, 3) = 7;
    T(3, 3) = 1;
    return T;
}

matrix4d identity() {
    matrix4d T;
    for (int i = 0; i < 4; ++i)
        T(i, i) = 1;
    return T;
}

vector3d toWorld(const matrix4d& T, const vector3d& camera) {
    return transformPointProjective(T, camera);
}

// The frustum's corners reach the window's corners, (0, 0) and (width, height), at the near
// plane's depth -1 and the far plane's +1. An orthographic box maps its (left, bottom) corner to
// (0, 0). A perspective frustum takes its bounds with the stereo frusta's sign: (-right, -top) on
// the near plane maps to (0, 0) and (-left, -bottom) to (width, height).
TEST(ViewProjection, FrustumCornersMapToTheWindowCorners) {
    struct Case {
        std::string name;
        bool perspective;
        double left, right, bottom, top;
        bool turned;
    };
    const Case cases[] = {
        {"symmetric box", false, -64, 64, -32, 32, false},
        {"box off centre in x", false, -10, 30, -20, 20, false},
        {"box off centre in y", false, -20, 20, 5, 45, true},
        {"box off centre in both", false, 3, 11, -7, -1, true},
        {"symmetric frustum", true, -1, 1, -0.5, 0.5, false},
        {"frustum off centre in x", true, -0.5, 1.5, -1, 1, true},
        {"frustum off centre in both", true, 0.25, 0.75, -1.5, -0.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewProjection view;
        view.width = 200;
        view.height = 120;
        view.left = c.left;
        view.right = c.right;
        view.bottom = c.bottom;
        view.top = c.top;
        view.near = 2;
        view.far = 50;
        view.perspective = c.perspective;
        view.transform = c.turned ? turnedCamera() : identity();
        const matrix4d M = view.windowMatrix();
        const double sign = c.perspective ? -1 : 1;
        const double x0 = c.perspective ? -c.right : c.left;
        const double y0 = c.perspective ? -c.top : c.bottom;
        const double x1 = c.perspective ? -c.left : c.right;
        const double y1 = c.perspective ? -c.bottom : c.top;
        const vector3d low = transformPointProjective(M, toWorld(view.transform, {x0, y0, -view.near}));
        const vector3d high = transformPointProjective(M, toWorld(view.transform, {x1, y1, -view.near}));
        EXPECT_NEAR(low.x, 0, 1e-9);
        EXPECT_NEAR(low.y, 0, 1e-9);
        EXPECT_NEAR(low.z, -1, 1e-9);
        EXPECT_NEAR(high.x, 200, 1e-9);
        EXPECT_NEAR(high.y, 120, 1e-9);
        // On the far plane a perspective frustum is far / near times wider.
        const double scale = c.perspective ? view.far / view.near : 1;
        const vector3d farHigh =
            transformPointProjective(M, toWorld(view.transform, {x1 * scale, y1 * scale, -view.far}));
        EXPECT_NEAR(farHigh.x, 200, 1e-9);
        EXPECT_NEAR(farHigh.y, 120, 1e-9);
        EXPECT_NEAR(farHigh.z, 1, 1e-9);
        // The middle of the bounds lands in the middle of the window.
        const vector3d middle = transformPointProjective(
            M, toWorld(view.transform,
                       {sign * (c.left + c.right) / 2, sign * (c.bottom + c.top) / 2, -view.near}));
        EXPECT_NEAR(middle.x, 100, 1e-9);
        EXPECT_NEAR(middle.y, 60, 1e-9);
    }
}

TEST(ViewProjection, WindowMatrixOfAPerspectiveView) {
    // A camera at (0, 0, 10) looking down -z with a symmetric 90-degree frustum: the point below
    // it lands in the middle of the window, a point on the frustum's right side on its right edge.
    ViewProjection view;
    view.width = 200;
    view.height = 100;
    view.left = view.bottom = -1;
    view.right = view.top = 1;
    view.near = 1;
    view.far = 100;
    view.transform = identity();
    view.transform(2, 3) = 10;
    const matrix4d M = view.windowMatrix();
    const auto window = [&](const vector3d& p) { return transformPointProjective(M, p); };
    EXPECT_NEAR(window({0, 0, 0}).x, 100, 1e-12);
    EXPECT_NEAR(window({0, 0, 0}).y, 50, 1e-12);
    EXPECT_NEAR(window({5, 0, 5}).x, 200, 1e-12);
    EXPECT_NEAR(window({0, -5, 5}).y, 0, 1e-12);
    EXPECT_NEAR(window({0, 0, 9}).z, -1, 1e-12);  // the near plane has depth -1

    // Off-centre bounds move the picture the way the stereo frusta expect (minus sign).
    view.left = -0.5;
    view.right = 1.5;
    EXPECT_NEAR(view.projectionMatrix()(0, 2), -0.5, 1e-15);
}

}  // namespace
