/*
 * Checks the side planes and the five points of the view pyramid against geometry worked out by
 * hand. Three tests start from a 2 x 2 camera whose corner rays are (+-1, +-1, 1), so the expected
 * values are simple. The distorted case builds its reference rays through undistortPoint and the
 * inverse camera matrix, the same route the planes take. Results are compared by index, which also
 * fixes the order of sides and corners.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "camera/calibration.h"

namespace {

double side(const vector4d& plane, double x, double y, double z, double w = 1.0) {
    return plane[0] * x + plane[1] * y + plane[2] * z + plane[3] * w;
}

// w = h = 2, f = 1, principal point in the centre: the sides are at 45 degrees.
Calibration square() {
    Calibration c;
    c.width = c.height = 2;
    c.fx = c.fy = 1.0;
    c.cx = c.cy = 1.0;
    return c;
}

TEST(CalibrationFrustum, PlanesOfAnUndistortedCamera) {
    const auto planes = square().frustumPlanes();
    const double r = 1.0 / std::sqrt(2.0);
    // Each side is the normalised cross product of two neighbouring corner rays: (-1, -1, 1) x (1,
    // -1, 1) = (0, 2, 2), which becomes (0, r, r).
    const vector4d expected[5] = {{0, r, r, 0}, {-r, 0, r, 0}, {0, -r, r, 0}, {r, 0, r, 0}, {0, 0, 1, 0}};
    for (int i = 0; i < 5; ++i)
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(planes[i][k], expected[i][k], 1e-15) << i << " " << k;

    // Inside means strictly positive on every plane.
    for (const vector4d& plane : planes)
        EXPECT_GT(side(plane, 0.5, -0.5, 1.0), 0.0);
    EXPECT_LE(side(planes[1], 1.0, 0.0, 1.0), 0.0);   // on the right side
    EXPECT_LT(side(planes[4], 0.0, 0.0, -1.0), 0.0);  // behind
}

TEST(CalibrationFrustum, DegenerateImageGivesZeroSides) {
    Calibration c = square();
    // With no extent the four corner rays coincide, their cross products vanish, and the sides
    // keep their zero initial value.
    c.width = c.height = 0;
    const auto planes = c.frustumPlanes();
    for (int i = 0; i < 4; ++i)
        for (double v : planes[i])
            EXPECT_EQ(v, 0.0);
    EXPECT_EQ(planes[4][2], 1.0);
}

TEST(CalibrationFrustum, SidesFollowTheUndistortedEdgeMiddles) {
    // Pincushion: undistorting pulls the corners in further than the middles of
    // the edges, so the middles bound the box.
    Calibration c;
    c.width = 1000;
    c.height = 800;
    c.fx = c.fy = 800.0;
    c.cx = 500.0;
    c.cy = 400.0;
    c.k1 = 0.3;
    const auto planes = c.frustumPlanes();
    const matrix3d Ki = invertMatrix3x3(c.cameraMatrix());
    auto ray = [&](double u, double v) {
        const ImagePoint p = c.undistortPoint(ImagePoint(u, v));
        vector3d r;
        transformVector3(Ki, vector3d(p.u, p.v, 1.0), false, r);
        return r;
    };
    const vector3d leftMiddle = ray(0, 400), topMiddle = ray(500, 0), corner = ray(0, 0);
    EXPECT_NEAR(side(planes[3], leftMiddle.x, leftMiddle.y, leftMiddle.z), 0.0, 1e-12);
    EXPECT_NEAR(side(planes[0], topMiddle.x, topMiddle.y, topMiddle.z), 0.0, 1e-12);
    EXPECT_GT(side(planes[3], corner.x, corner.y, corner.z), 1e-6);
    EXPECT_GT(side(planes[0], corner.x, corner.y, corner.z), 1e-6);
}

TEST(CalibrationFrustum, CornersAtTheFarDepthAndTheCentre) {
    // The entries not set below must be zero for the expected corners to hold.
    matrix4d T;  // camera looking along +z, moved to (10, 20, 30)
    T(0, 0) = T(1, 1) = T(2, 2) = T(3, 3) = 1.0;
    T(0, 3) = 10.0;
    T(1, 3) = 20.0;
    T(2, 3) = 30.0;
    // Corners are homogeneous with w = 1 / 2: the first x is -1 + 10 * 0.5 = 4, and 4 / 0.5 = 8 =
    // 10 - 2.
    const auto corners = square().frustumCorners(T, 2.0);
    const double expected[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int i = 0; i < 4; ++i) {
        const vector4d& p = corners[i];
        EXPECT_DOUBLE_EQ(p[0] / p[3], 10.0 + 2.0 * expected[i][0]) << i;
        EXPECT_DOUBLE_EQ(p[1] / p[3], 20.0 + 2.0 * expected[i][1]) << i;
        EXPECT_DOUBLE_EQ(p[2] / p[3], 32.0) << i;
    }
    EXPECT_EQ(corners[4][0], 10.0);
    EXPECT_EQ(corners[4][1], 20.0);
    EXPECT_EQ(corners[4][2], 30.0);
    EXPECT_EQ(corners[4][3], 1.0);

    // Without a far plane the corners are directions.
    const auto unbounded = square().frustumCorners(T, 0.0);
    // A w of zero cancels the translation, leaving the bare ray (1, 1, 1).
    EXPECT_EQ(unbounded[2][3], 0.0);
    EXPECT_EQ(unbounded[2][0], 1.0);
    EXPECT_EQ(unbounded[2][2], 1.0);
}

}  // namespace
