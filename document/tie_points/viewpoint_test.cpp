#include "document/tie_points/viewpoint.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

namespace {

const double kPi = 3.14159265358979323846;

void expectMatrix(const matrix4d& got, const double (&expected)[16], double tolerance) {
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(got[i], expected[i], tolerance) << "element " << i / 4 << ", " << i % 4;
}

void expectVector(const vector3d& got, const vector3d& expected, double tolerance) {
    EXPECT_NEAR(got.x, expected.x, tolerance);
    EXPECT_NEAR(got.y, expected.y, tolerance);
    EXPECT_NEAR(got.z, expected.z, tolerance);
}

// M·(p, 1) without the division.
std::array<double, 4> apply(const matrix4d& M, const vector3d& p) {
    std::array<double, 4> r{};
    for (int i = 0; i < 4; ++i)
        r[i] = M(i, 0) * p.x + M(i, 1) * p.y + M(i, 2) * p.z + M(i, 3);
    return r;
}

// Columns x = (0, 1, 0), y = (-1, 0, 0), z = (0, 0, 1): a quarter turn about z.
matrix3d quarterTurn() {
    matrix3d R;
    R(0, 1) = -1;
    R(1, 0) = 1;
    R(2, 2) = 1;
    return R;
}

TEST(Viewpoint, DefaultsAndFocusDistance) {
    const Viewpoint vp;
    EXPECT_EQ(vp.width, 100);
    EXPECT_EQ(vp.height, 100);
    EXPECT_EQ(vp.coo, vector3d());
    EXPECT_EQ(vp.mag, 1.0);
    EXPECT_EQ(vp.fov, 30.0);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(vp.rot(r, c), r == c ? 1.0 : 0.0);
    const double distance = 50.0 / std::tan(15.0 * kPi / 180.0);
    EXPECT_NEAR(vp.focusDistance(), 186.603, 5e-4);
    EXPECT_DOUBLE_EQ(vp.focusDistance(), distance);
    expectVector(vp.center(), {0, 0, distance}, 1e-12);
    EXPECT_EQ(vp.axisX(), vector3d(1, 0, 0));
    EXPECT_EQ(vp.axisY(), vector3d(0, 1, 0));
}

TEST(Viewpoint, PixelSizeAtTheCentreOfOrbitIsMag) {
    const struct {
        double fov, mag;
        int height;
    } cases[] = {{30, 1, 100}, {30, 2, 100}, {60, 0.25, 480}, {0, 1, 100}, {0, 2, 100}, {0, 3, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE("fov " + std::to_string(c.fov) + " mag " + std::to_string(c.mag));
        Viewpoint vp;
        vp.fov = c.fov;
        vp.mag = c.mag;
        vp.height = c.height;
        vp.coo = {1, -2, 3};
        vp.rot = quarterTurn();
        const double distance =
            c.height * c.mag * 0.5 / std::tan((c.fov == 0 ? 30 : c.fov) * 0.5 * kPi / 180);
        EXPECT_DOUBLE_EQ(vp.focusDistance(), distance);
        EXPECT_DOUBLE_EQ(vp.pixelSize(vp.coo), c.mag);
        // Twice as far from the camera: twice the pixel size in perspective, the same when orthographic.
        const vector3d farther = vp.coo - distance * vector3d(0, 0, 1);
        EXPECT_DOUBLE_EQ(vp.pixelSize(farther), c.fov == 0 ? c.mag : 2 * c.mag);
    }
    // Doubling mag doubles the focus distance.
    Viewpoint a, b;
    b.mag = 2;
    EXPECT_DOUBLE_EQ(b.focusDistance(), 2 * a.focusDistance());
}

TEST(Viewpoint, ViewMatrixAgainstHandValues) {
    Viewpoint vp;
    vp.fov = 90;  // distance = height * mag / 2 = 50
    vp.coo = {1, 2, 3};
    vp.rot = quarterTurn();
    // Camera centre (1, 2, 53); rows are the axes (0, 1, 0), (-1, 0, 0), (0, 0, 1).
    const double expected[16] = {0, 1, 0, -2, -1, 0, 0, 1, 0, 0, 1, -53, 0, 0, 0, 1};
    expectMatrix(vp.viewMatrix(), expected, 1e-12);
    const auto c = apply(vp.viewMatrix(), vp.coo);
    EXPECT_NEAR(c[2], -50, 1e-12);  // the centre of orbit lies straight ahead
}

TEST(Viewpoint, ProjectionMatricesAgainstHandValues) {
    Viewpoint perspective;
    perspective.width = 200;
    perspective.fov = 90;  // f = 1, aspect 2, distance 50: near 0.5, far 5000
    const double p[16] = {0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, -5000.5 / 4999.5, -5000.0 / 4999.5, 0, 0, -1, 0};
    expectMatrix(perspective.projectionMatrix(), p, 1e-12);

    Viewpoint ortho;
    ortho.width = 200;
    ortho.mag = 0.5;
    ortho.fov = 0;
    const double distance = 25.0 / std::tan(15.0 * kPi / 180.0);
    const double n = distance / 100, f = distance * 100;
    const double o[16] = {1.0 / 50,           0, 0, 0, 0, 1.0 / 25, 0, 0, 0, 0, -2 / (f - n),
                          -(f + n) / (f - n), 0, 0, 0, 1};
    expectMatrix(ortho.projectionMatrix(), o, 1e-12);
    // The window spans width * mag by height * mag at any depth: its corner at the centre of orbit
    // and far behind it lands on the clip rectangle's corner.
    for (const double depth : {0.0, 500.0}) {
        const vector3d corner =
            ortho.coo + 50.0 * ortho.axisX() + 25.0 * ortho.axisY() - vector3d(0, 0, depth);
        const auto view = apply(ortho.viewMatrix(), corner);
        const auto clip = apply(ortho.projectionMatrix(), {view[0], view[1], view[2]});
        EXPECT_NEAR(clip[0] / clip[3], 1, 1e-12);
        EXPECT_NEAR(clip[1] / clip[3], 1, 1e-12);
    }
    // The centre of orbit lies between the clip planes in both projections.
    for (const Viewpoint* vp : {&perspective, &ortho}) {
        const auto view = apply(vp->viewMatrix(), vp->coo);
        const auto clip = apply(vp->projectionMatrix(), {view[0], view[1], view[2]});
        EXPECT_GT(clip[2] / clip[3], -1);
        EXPECT_LT(clip[2] / clip[3], 1);
    }
}

TEST(Viewpoint, TransformCameraPose) {
    Viewpoint vp;
    vp.coo = {2, 4, -6};
    vp.rot = quarterTurn();
    vp.mag = 3;

    // A pure scaling by 2: the input frame is half the size.
    matrix4d scale;
    scale(0, 0) = scale(1, 1) = scale(2, 2) = 2;
    scale(3, 3) = 1;
    Viewpoint scaled = vp;
    transformCameraPose(scaled, scale);
    expectVector(scaled.coo, {1, 2, -3}, 1e-12);
    EXPECT_DOUBLE_EQ(scaled.mag, 1.5);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(scaled.rot[i], vp.rot[i], 1e-12);
    EXPECT_EQ(scaled.width, vp.width);
    EXPECT_EQ(scaled.fov, vp.fov);

    // A similarity with rotation and translation: the camera centre is carried by the inverse.
    matrix4d m;
    const double s = 2.5, a = 0.7;
    m(0, 0) = s * std::cos(a), m(0, 1) = -s * std::sin(a), m(0, 3) = 10;
    m(1, 0) = s * std::sin(a), m(1, 1) = s * std::cos(a), m(1, 3) = -4;
    m(2, 2) = s, m(2, 3) = 7;
    m(3, 3) = 1;
    Viewpoint moved = vp;
    transformCameraPose(moved, m);
    expectVector(moved.center(), transformPointProjective(invertMatrix4x4(m), vp.center()), 1e-9);
    EXPECT_DOUBLE_EQ(moved.mag, vp.mag / s);
    // And back: the output frame's view again.
    transformCameraPose(moved, invertMatrix4x4(m));
    expectVector(moved.coo, vp.coo, 1e-9);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(moved.rot[i], vp.rot[i], 1e-12);
    EXPECT_NEAR(moved.mag, vp.mag, 1e-12);

    // A singular matrix cannot be undone: the viewpoint stays as it was instead of getting a
    // zero rotation and a centre that is not a number.
    matrix4d flat = scale;
    flat(2, 2) = 0;
    Viewpoint kept = vp;
    transformCameraPose(kept, flat);
    EXPECT_EQ(kept.coo, vp.coo);
    EXPECT_EQ(kept.mag, vp.mag);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(kept.rot[i], vp.rot[i]);
}

}  // namespace
