/*
 * Tests a transform from internal coordinates to output coordinates in both its forms: a plain
 * matrix, and a projection into a coordinate system followed by a second matrix. The small
 * builders supply matrices with known scale, turn and shift, so the expected values can be worked
 * out by hand. The near-comparison helpers check vectors and matrices element by element. Cases go
 * from exact plain mappings through boxes and cameras to projected points, where there is no
 * closed form and the results are checked against each other.
 */
#include "document/tie_points/world_transform.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

const double kPi = std::acos(-1.0);

// Internal coordinates are geocentric halved and shifted: p_geo = 2·p + t.
matrix4d scaledShift() {
    // Just the nonzero elements are written here; the others rely on a default matrix4d being all
    // zeros.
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
    // 2·(1, 2, 3) + (1000, -500, 250) = (1002, -496, 256). These numbers are exact in double, so
    // plain equality can be used.
    EXPECT_EQ(q, vector3d(1002, -496, 256));
    // The factor 2 must not show up in the local frame: it is a pure rotation, here the identity.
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
    // The offset takes away the false easting of 500000 m and raises heights by 10, so a point on
    // the central meridian at the equator comes out at x = 0, y = 0.
    const WorldTransform w(scaledShift(), utm, offsetBy(-500000, 0, 10));
    EXPECT_TRUE(w.isProjected());
    EXPECT_EQ(w.crs(), utm);

    const vector3d geo = wgs84.unproject({15.0, 0.0, 120.0});
    // Inverts p_geo = 2·p + t by hand, so the input does not depend on toInternal.
    const vector3d internal = 0.5 * (geo - vector3d(1000, -500, 250));
    const vector3d out = w.toWorld(internal);
    EXPECT_NEAR(out.x, 0, 1e-6);
    EXPECT_NEAR(out.y, 0, 1e-6);
    // Height 120 plus the offset of 10.
    EXPECT_NEAR(out.z, 130, 1e-6);

    const double s = std::sin(15 * kPi / 180), c = std::cos(15 * kPi / 180);
    // Geocentric unit directions at longitude 15°, latitude 0: up points from the earth's centre
    // through the point, north is the polar axis, and east is north × up.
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

// Scale 2 and a quarter turn about z: output = 2·Rz(90°)·internal.
matrix4d scaledQuarterTurn() {
    matrix4d m;
    // Row by row: x' = -2y, y' = 2x, z' = 2z, so (1, 0, 0) goes to (0, 2, 0).
    m(0, 1) = -2, m(1, 0) = 2, m(2, 2) = 2, m(3, 3) = 1;
    return m;
}

void expectNear(const vector3d& got, const vector3d& expected, double tolerance) {
    EXPECT_NEAR(got.x, expected.x, tolerance);
    EXPECT_NEAR(got.y, expected.y, tolerance);
    EXPECT_NEAR(got.z, expected.z, tolerance);
}

// The array reference fixes the length at nine, so a braced list with too many values does not
// compile. Elements run row by row: index 1 is row 0, column 1.
void expectMatrixNear(const matrix3d& got, const double (&expected)[9], double tolerance) {
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(got[i], expected[i], tolerance) << "element " << i;
}

TEST(WorldTransform, IdentityMapsBothWaysAndKeepsBoxes) {
    const WorldTransform w;
    const vector3d p(3, -4, 5.5);
    EXPECT_EQ(w.toWorld(p), p);
    EXPECT_EQ(w.toInternal(p), p);
    // Tolerance 0 turns the near comparison into an exact one.
    expectMatrixNear(w.localFrame(p), {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0);
    const Region r = w.transformRegion({{0, 0, 0}, {2, 4, 6}});
    EXPECT_EQ(r.center, vector3d(1, 2, 3));
    EXPECT_EQ(r.size, vector3d(2, 4, 6));
    expectMatrixNear(r.rotation, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0);
}

TEST(WorldTransform, ScaledTurnGivesPureRotationsAndScaledSizes) {
    const WorldTransform w(scaledQuarterTurn());
    expectNear(w.toWorld({1, 0, 0}), {0, 2, 0}, 1e-15);
    expectNear(w.toInternal({0, 2, 0}), {1, 0, 0}, 1e-15);
    expectMatrixNear(w.localFrame({5, 6, 7}), {0, -1, 0, 1, 0, 0, 0, 0, 1}, 1e-15);
    // Unlike localFrame, localMatrix keeps the scale: row 0, column 1 is -2 here, against -1 in
    // the frame above.
    EXPECT_EQ(w.localMatrix({5, 6, 7})[1], -2);

    // A side-2 cube in output coordinates is a side-1 region turned back by the quarter turn.
    const Region r = w.transformRegion({{-1, -1, -1}, {1, 1, 1}});
    expectNear(r.center, {0, 0, 0}, 1e-15);
    expectNear(r.size, {1, 1, 1}, 1e-15);
    expectMatrixNear(r.rotation, {0, 1, 0, -1, 0, 0, 0, 0, 1}, 1e-15);

    Viewpoint view;
    view.coo = {1, 0, 0};
    view.mag = 0.25;
    view.width = 640;
    view.fov = 50;
    const Viewpoint moved = w.transformCamera(view);
    expectNear(moved.coo, {0, 2, 0}, 1e-15);
    // mag is a length in internal units, so it grows with the scale: 0.25 · 2 = 0.5. Width and
    // field of view do not depend on the coordinates and pass through unchanged.
    EXPECT_DOUBLE_EQ(moved.mag, 0.5);
    expectMatrixNear(moved.rot, {0, -1, 0, 1, 0, 0, 0, 0, 1}, 1e-15);
    EXPECT_EQ(moved.width, 640);
    EXPECT_EQ(moved.fov, 50);
}

TEST(WorldTransform, FlatBoxesAreKeptAndInvertedOnesGiveTheNullRegion) {
    const WorldTransform w(scaledShift());
    struct Case {
        box3d box;
        bool null;
    };
    // A box with min equal to max on an axis still has a place and counts as valid; one axis with
    // min above max is enough to make the result null.
    const Case cases[] = {
        {{{4, 0, 0}, {4, 2, 2}}, false},   // flat in x
        {{{0, 0, 7}, {2, 2, 7}}, false},   // flat in z
        {{{1, 0, 0}, {0, 2, 2}}, true},    // inverted in x
        {{{0, 0, 0}, {2, -1, 2}}, true},   // inverted in y
        {{{0, 0, 3}, {2, 2, 2.5}}, true},  // inverted in z
    };
    for (const Case& c : cases) {
        const Region r = w.transformRegion(c.box);
        EXPECT_EQ(r.isNull(), c.null) << c.box.min.x << " " << c.box.max.x;
        if (c.null) {
            EXPECT_EQ(r.center, vector3d(0, 0, 0));
            expectMatrixNear(r.rotation, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0);
        } else {
            // For the first box the middle (4, 1, 1) maps back to (-498, 250.5, -124.5), and the
            // size (0, 2, 2) halves to (0, 1, 1).
            expectNear(r.center, w.toInternal(0.5 * (c.box.min + c.box.max)), 1e-12);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(r.size[k], 0.5 * (c.box.max[k] - c.box.min[k]), 1e-12);
        }
    }
}

TEST(WorldTransform, SetMatrixLeavesTheProjectedFormButKeepsTheSystem) {
    const CoordinateSystem utm = CoordinateSystem::fromString("EPSG::32633");
    WorldTransform w;
    w.setProjected(scaledShift(), utm, offsetBy(-500000, 0, 10));
    EXPECT_TRUE(w.isProjected());
    w.setMatrix(scaledShift());
    EXPECT_FALSE(w.isProjected());
    EXPECT_EQ(w.crs(), utm);
    // The second matrix is back to the identity: element 3, the x shift, was -500000 before, and
    // element 0 is the x scale.
    EXPECT_EQ(w.postMatrix()[3], 0);
    EXPECT_EQ(w.postMatrix()[0], 1);
    EXPECT_EQ(w.toWorld({1, 2, 3}), vector3d(1002, -496, 256));
}

TEST(WorldTransform, ProjectedFormRoundTripsAndIsLinearisedExactlyAtThePoint) {
    const CoordinateSystem utm = CoordinateSystem::fromString("EPSG::32633");
    const CoordinateSystem wgs84 = CoordinateSystem::fromString("EPSG::4326");
    struct Case {
        CoordinateSystem crs;
        double longitude, latitude, height;
    };
    // One point on each side of the zone's central meridian at 15°, the second south of the
    // equator where northings in this zone are negative, and one in a geographic system, whose
    // output x and y are degrees rather than metres.
    const Case cases[] = {{utm, 14.2, 47.5, 630}, {utm, 16.9, -33.0, 12}, {wgs84, -70.1, 61.3, 2100}};
    for (const Case& c : cases) {
        const WorldTransform w(scaledShift(), c.crs, offsetBy(-400000, 100, 10));
        const vector3d geo = wgs84.unproject({c.longitude, c.latitude, c.height});
        const vector3d p = 0.5 * (geo - vector3d(1000, -500, 250));
        expectNear(w.toInternal(w.toWorld(p)), p, 1e-6);
        const vector3d q = w.toWorld(p);
        // The local matrix is a linear stand for the curved projection near p, but at p itself it
        // has to give the same point, translation included.
        expectNear(transformPointProjective(w.localMatrix(p), p), q, 1e-6);

        // The camera lands where its centre of orbit maps, turned by the local frame, with mag
        // scaled by the mean row length of post·matrix (2 here).
        Viewpoint view;
        view.coo = p;
        const Viewpoint moved = w.transformCamera(view);
        expectNear(moved.coo, q, 1e-6);
        EXPECT_NEAR(moved.mag, 2.0, 1e-12);
        const matrix3d L = w.localFrame(p);
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(moved.rot[i], L[i], 1e-12);
    }
}

}  // namespace
