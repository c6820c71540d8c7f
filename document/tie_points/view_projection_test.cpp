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

namespace {

ViewProjection boundsView(bool perspective, double l, double r, double b, double t, double n, double f) {
    ViewProjection view;
    view.width = 800;
    view.height = 600;
    view.transform = identity();
    view.left = l;
    view.right = r;
    view.bottom = b;
    view.top = t;
    view.near = n;
    view.far = f;
    view.perspective = perspective;
    return view;
}

TEST(ViewProjection, ProjectionMatricesOfTheBounds) {
    struct Case {
        std::string name;
        ViewProjection view;
        double expected[16];
    };
    const Case cases[] = {
        {"symmetric perspective",
         boundsView(true, -1, 1, -0.75, 0.75, 1, 100),
         {1, 0, 0, 0, 0, 4.0 / 3, 0, 0, 0, 0, -101.0 / 99, -200.0 / 99, 0, 0, -1, 0}},
        // (0, 2) is -(r + l) / (r - l), the sign the stereo frusta use.
        {"asymmetric perspective",
         boundsView(true, 0, 2, -1, 1, 1, 3),
         {1, 0, -1, 0, 0, 1, 0, 0, 0, 0, -2, -3, 0, 0, -1, 0}},
        {"orthographic",
         boundsView(false, 0, 800, 0, 600, -2, 2),
         {2.0 / 800, 0, 0, -1, 0, 2.0 / 600, 0, -1, 0, 0, -0.5, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const matrix4d P = c.view.projectionMatrix();
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(P[i], c.expected[i], 1e-12) << "element " << i / 4 << ", " << i % 4;
    }
}

TEST(ViewProjection, ProjectUnprojectAndVisibility) {
    const ViewProjection ortho = boundsView(false, 0, 800, 0, 600, -2, 2);
    const vector3d window = ortho.project({400, 300, 0});
    EXPECT_NEAR(window.x, 400, 1e-9);
    EXPECT_NEAR(window.y, 300, 1e-9);
    EXPECT_NEAR(window.z, 0.5, 1e-12);
    const vector3d back = ortho.unproject({400, 300, 0.5});
    EXPECT_NEAR(back.x, 400, 1e-9);
    EXPECT_NEAR(back.y, 300, 1e-9);
    EXPECT_NEAR(back.z, 0, 1e-12);

    // Bounds inclusive: the right and top edges and both depth limits are still visible.
    EXPECT_TRUE(ortho.isVisible({800, 300, 0}));
    EXPECT_TRUE(ortho.isVisible({0, 600, 2}));
    EXPECT_TRUE(ortho.isVisible({400, 0, -2}));
    EXPECT_FALSE(ortho.isVisible({800.001, 300, 0}));
    EXPECT_FALSE(ortho.isVisible({400, 300, -2.001}));  // behind the far plane

    // A perspective view through a turned and scaled camera round-trips too.
    ViewProjection turned = boundsView(true, -1, 1, -0.75, 0.75, 1, 100);
    turned.transform = turnedCamera();
    const vector3d p{3, -1, -20};
    const vector3d again = turned.unproject(turned.project(p));
    EXPECT_NEAR(again.x, p.x, 1e-9);
    EXPECT_NEAR(again.y, p.y, 1e-9);
    EXPECT_NEAR(again.z, p.z, 1e-9);
}

TEST(ViewProjection, PixelSize) {
    ViewProjection ortho = boundsView(false, 0, 800, 0, 600, -2, 2);
    ortho.transform = turnedCamera();  // scale 2: a camera unit spans two world units
    EXPECT_DOUBLE_EQ(ortho.pixelSize({0, 0, 0}), 2);
    EXPECT_DOUBLE_EQ(ortho.pixelSize({100, -40, 3}), 2);

    // 600 pixels cover 2 camera units on the near plane at distance 1; at distance 10 a pixel is
    // ten times wider.
    const ViewProjection persp = boundsView(true, -1, 1, -1, 1, 1, 100);
    EXPECT_NEAR(persp.pixelSize({0, 0, -1}), 2.0 / 600, 1e-15);
    EXPECT_NEAR(persp.pixelSize({5, 2, -10}), 20.0 / 600, 1e-15);
}

TEST(ViewProjection, BoxVisibility) {
    const ViewProjection view = boundsView(true, -1, 1, -0.75, 0.75, 1, 100);
    const auto corners = [](const vector3d& lo, const vector3d& hi) {
        std::vector<vector3d> c;
        for (int i = 0; i < 8; ++i)
            c.push_back({i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z});
        return c;
    };
    EXPECT_FALSE(view.isBoxVisible({}));
    EXPECT_TRUE(view.isBoxVisible({{0, 0, -10}}));
    EXPECT_FALSE(view.isBoxVisible({{0, 0, 10}}));  // behind the camera
    EXPECT_TRUE(view.isBoxVisible(corners({-1, -1, -11}, {1, 1, -9})));
    // A box enclosing the whole frustum has a corner inside every plane.
    EXPECT_TRUE(view.isBoxVisible(corners({-500, -500, -500}, {500, 500, 500})));
    // Wholly left of the frustum, wholly beyond the far plane, wholly before the near plane.
    EXPECT_FALSE(view.isBoxVisible(corners({-30, -1, -11}, {-20, 1, -9})));
    EXPECT_FALSE(view.isBoxVisible(corners({-1, -1, -300}, {1, 1, -200})));
    EXPECT_FALSE(view.isBoxVisible(corners({-0.1, -0.1, -0.9}, {0.1, 0.1, -0.5})));

    // The planes come in the order right, left, top, bottom, far, near (w - x, w + x, ...): the
    // point at the right edge of the near plane lies on planes 0 and 5.
    const auto planes = view.frustumPlanes();
    const vector3d onRight{1, 0, -1};
    const auto side = [&](int k, const vector3d& p) {
        return planes[k][0] * p.x + planes[k][1] * p.y + planes[k][2] * p.z + planes[k][3];
    };
    EXPECT_NEAR(side(0, onRight), 0, 1e-12);
    EXPECT_GT(side(1, onRight), 0);
    EXPECT_NEAR(side(5, onRight), 0, 1e-12);
    EXPECT_NEAR(side(2, {0, 0.75, -1}), 0, 1e-12);
    EXPECT_NEAR(side(4, {0, 0, -100}), 0, 1e-12);
}

}  // namespace
