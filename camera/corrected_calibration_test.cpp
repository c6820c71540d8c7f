/*
 * Checks that the corrected projection and unprojection undo each other and that they reduce to
 * the base model when no correction acts. The round trip sets all four terms, so a wrong order of
 * scale and offset would show. The second test compares with Calibration itself.
 */
#include "camera/corrected_calibration.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A full rectified grid of 1000 columns (-90 to 90 degrees) and 2000 rows (-180 to 180).
CorrectedCalibration rectifiedGrid() {
    CorrectedCalibration c(initCalibration(Calibration::TransverseSpherical, 1000, 2000));
    // One scale serves both axes: 2000 rows over 2 pi and 1000 columns over pi both give about
    // 318.3 pixels per radian.
    c.fx = c.fy = 2000.0 / (2.0 * M_PI);
    c.cx = 500.0;
    c.cy = 1000.0;
    return c;
}

// The last two points have z < 0, so their row angles lie beyond 90 degrees either way.
const vector3d kPoints[] = {{0.3, -0.2, 1.0}, {-2.0, 1.0, 0.5}, {0.01, 3.0, -2.0}, {5.0, -0.4, -0.3}};

TEST(CorrectedCalibration, UnprojectReturnsTheRayOfTheProjectedPoint) {
    CorrectedCalibration c = rectifiedGrid();
    c.offset = 0.05;
    c.logScale = -0.2;
    c.cosTerm = 0.03;
    c.sinTerm = -0.07;
    for (const vector3d& X : kPoints) {
        const vector3d r = unprojectRectified(c, projectRectified(c, X));
        const double n = std::sqrt(dot(X, X));
        EXPECT_NEAR(std::sqrt(dot(r, r)), 1.0, 1e-12);
        // The length of this cross product is the sine of the angle between the rays. It is also
        // zero for opposite rays, which the dot product below rules out.
        const vector3d along = cross(r, (1.0 / n) * X);
        EXPECT_LT(std::sqrt(dot(along, along)), 1e-9);
        EXPECT_GT(dot(r, X), 0.0);
    }
}

TEST(CorrectedCalibration, ZeroTermsAreTheTransverseSphericalModel) {
    const CorrectedCalibration c = rectifiedGrid();
    for (const vector3d& X : kPoints) {
        const ImagePoint p = projectRectified(c, X), q = c.project(X);
        EXPECT_NEAR(p.u, q.u, 1e-9);
        EXPECT_NEAR(p.v, q.v, 1e-9);
        const vector3d r = unprojectRectified(c, p), s = c.unproject(p);
        EXPECT_NEAR(r.x, s.x, 1e-12);
        EXPECT_NEAR(r.y, s.y, 1e-12);
        EXPECT_NEAR(r.z, s.z, 1e-12);
    }
    // Other types pass through to the calibration: a frame ray keeps z = 1.
    CorrectedCalibration frame(initCalibration(Calibration::Frame, 640, 480));
    frame.offset = 1.0;  // ignored
    const vector3d r = unprojectRectified(frame, {100.0, 50.0});
    EXPECT_EQ(r.z, 1.0);
    const ImagePoint p = projectRectified(frame, r);
    EXPECT_NEAR(p.u, 100.0, 1e-9);
    EXPECT_NEAR(p.v, 50.0, 1e-9);
}

}  // namespace
