#include "document/tie_points/world_transform.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

const double kPi = std::acos(-1.0);

// Internal coordinates are geocentric halved and shifted: p_geo = 2·p + t.
matrix4d scaledShift() {
    matrix4d m;
    m(0, 0) = m(1, 1) = m(2, 2) = 2;
    m(0, 3) = 1000, m(1, 3) = -500, m(2, 3) = 250;
    m(3, 3) = 1;
    return m;
}

matrix4d offsetBy(double x, double y, double z) {
    matrix4d m;
    for (int i = 0; i < 4; ++i)
        m(i, i) = 1;
    m(0, 3) = x, m(1, 3) = y, m(2, 3) = z;
    return m;
}

TEST(WorldTransform, PlainFormIsTheMatrixAndItsRotation) {
    const WorldTransform w(scaledShift());
    EXPECT_FALSE(w.isProjected());
    EXPECT_FALSE(w.crs().isValid());
    const vector3d q = w.toWorld({1, 2, 3});
    EXPECT_EQ(q, vector3d(1002, -496, 256));
    const matrix3d R = w.localFrame({1, 2, 3});
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(R(r, c), r == c ? 1.0 : 0.0);
}

// On the central meridian of a UTM zone at the equator grid north is true north, so the
// geocentric east, north and up directions must come out as the output axes.
TEST(WorldTransform, ProjectedFormProjectsAndTurnsIntoTheLocalFrame) {
    const CoordinateSystem utm = CoordinateSystem::fromString("EPSG::32633");
    const CoordinateSystem wgs84 = CoordinateSystem::fromString("EPSG::4326");
    ASSERT_TRUE(utm.isProjected());
    const WorldTransform w(scaledShift(), utm, offsetBy(-500000, 0, 10));
    EXPECT_TRUE(w.isProjected());
    EXPECT_EQ(w.crs(), utm);

    const vector3d geo = wgs84.unproject({15.0, 0.0, 120.0});
    const vector3d internal = 0.5 * (geo - vector3d(1000, -500, 250));
    const vector3d out = w.toWorld(internal);
    EXPECT_NEAR(out.x, 0, 1e-6);
    EXPECT_NEAR(out.y, 0, 1e-6);
    EXPECT_NEAR(out.z, 130, 1e-6);

    const double s = std::sin(15 * kPi / 180), c = std::cos(15 * kPi / 180);
    const vector3d east(-s, c, 0), north(0, 0, 1), up(c, s, 0);
    const matrix3d L = w.localFrame(internal);
    const vector3d expected[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const vector3d dirs[3] = {east, north, up};
    for (int k = 0; k < 3; ++k) {
        vector3d d;
        transformVector3(L, dirs[k], false, d);
        EXPECT_NEAR(d.x, expected[k].x, 1e-12) << k;
        EXPECT_NEAR(d.y, expected[k].y, 1e-12) << k;
        EXPECT_NEAR(d.z, expected[k].z, 1e-12) << k;
    }
}

}  // namespace
