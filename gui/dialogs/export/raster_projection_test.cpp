/*
 * Checks the projection matrices, the raster size and the pixel-size label against values worked
 * out by hand. The cases mostly sit in tables whose text goes into the failure message, so a
 * failing row can be told from the others. Axis rows and mapped points are compared within 1e-12,
 * while sizes, labels and fixed matrix entries must match exactly.
 */
#include "gui/dialogs/export/raster_projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"

namespace raster_projection_test {

using namespace raster_projection;

// Leaves out the fourth column, so the translation has to be checked separately.
vector3d row(const matrix4d& m, int r) {
    return {m(r, 0), m(r, 1), m(r, 2)};
}

void expectNear(const vector3d& a, const vector3d& b, const std::string& what) {
    EXPECT_NEAR(a.x, b.x, 1e-12) << what;
    EXPECT_NEAR(a.y, b.y, 1e-12) << what;
    EXPECT_NEAR(a.z, b.z, 1e-12) << what;
}

vector3d neg(const vector3d& v) {
    return {-v.x, -v.y, -v.z};
}

TEST(PlanarProjection, EachPlaneAndRotationGivesItsOutputAxes) {
    // A tilted orthonormal frame, so that no axis coincides with a world axis.
    const double c = std::cos(0.3), s = std::sin(0.3);
    // East and north have length 1 and a zero dot product: for north, 0.64 · (s² + c²) + 0.36 = 1.
    // Their cross product then completes a right-handed frame.
    LocalAxes axes;
    axes.east = {c, s, 0};
    axes.north = {-s * 0.8, c * 0.8, 0.6};
    axes.up = cross(axes.east, axes.north);
    // The view pair differs from the chunk's axes, so a matrix that used east and north by mistake
    // would fail the CurrentView cases.
    const vector3d viewX{0, 0, 1}, viewY{1, 0, 0};
    const vector3d E = axes.east, N = axes.north, U = axes.up;
    struct Case {
        int plane, rotation;
        vector3d x, y;
    };
    // Expected x and y for each plane and turn. A quarter turn of the top view puts north on x and
    // −east on y; a second one negates both original axes.
    const std::vector<Case> cases = {
        {TopXY, 0, E, N},
        {TopXY, 90, N, neg(E)},
        {TopXY, 180, neg(E), neg(N)},
        {TopXY, 270, neg(N), E},
        {BottomXY, 0, E, neg(N)},
        {FrontXZ, 0, E, U},
        {BackXZ, 0, neg(E), U},
        {LeftYZ, 0, neg(N), U},
        {RightYZ, 0, N, U},
        {RightYZ, 180, neg(N), neg(U)},
        // The view's own axes, whatever the rotation combo shows.
        {CurrentView, 90, viewX, viewY},
        {CurrentView, 270, viewX, viewY},
    };
    for (const Case& k : cases) {
        const std::string what = "plane " + std::to_string(k.plane) + " at " + std::to_string(k.rotation);
        const matrix4d p = planeMatrix(k.plane, k.rotation, axes, viewX, viewY);
        expectNear(row(p, 0), k.x, what + " x");
        expectNear(row(p, 1), k.y, what + " y");
        // A turn within the plane must leave its normal alone, so the expected cross product holds
        // at every listed rotation.
        expectNear(row(p, 2), cross(k.x, k.y), what + " normal");
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(p(i, 3), 0) << what << ": no translation";
        // Exact equality is fair here, since these entries come from products with zeros and ones.
        EXPECT_EQ(row(p, 3), (vector3d{0, 0, 0})) << what;
        EXPECT_EQ(p(3, 3), 1) << what;
    }
}

TEST(PlanarProjection, MarkerPlaneRunsAlongThePrimaryAxisFromItsFirstMarker) {
    // The directions a to b and a to c are not perpendicular: c lies 1 along x and 4 across it.
    // The test thus shows that y is straightened, not copied from the second pair.
    const vector3d a{1, 2, 3}, b{5, 2, 3}, c{2, 6, 3};
    matrix4d p;
    ASSERT_TRUE(markerPlaneMatrix(a, b, a, c, true, p));
    expectNear(transformPointProjective(p, a), {0, 0, 0}, "A at the origin");
    expectNear(transformPointProjective(p, b), {4, 0, 0}, "B on x");
    // C: its part along x is 1, the perpendicular part 4 along y.
    expectNear(transformPointProjective(p, c), {1, 4, 0}, "C in the plane");

    // The vertical axis primary: y exactly along its pair, origin at its first marker.
    const vector3d d{1, 2, 3}, e{1, 7, 3}, f{4, 3, 3};
    // Now the horizontal pair (3, 1, 0) is the slanted one and has to give way, while e stays
    // exactly 5 along y.
    ASSERT_TRUE(markerPlaneMatrix(d, f, d, e, false, p));
    expectNear(transformPointProjective(p, e), {0, 5, 0}, "E on y");
    expectNear(row(p, 1), {0, 1, 0}, "y along D to E");
}

TEST(PlanarProjection, MarkersOnOneLineMakeNoPlane) {
    // The last coordinate of near is off by 1e-10 over a length of about 3.46, an angle near
    // 2.4e-11 and so below kCollinear.
    const vector3d a{0, 0, 0}, b{1, 1, 1}, far{-3, -3, -3}, near{2, 2, 2.0000000001};
    struct Case {
        const char* what;
        vector3d h2, v2;
    };
    const std::vector<Case> cases = {
        {"both pairs on one line", b, far},
        {"almost on one line", b, near},
        {"the horizontal pair at one place", a, b},
    };
    for (const Case& c : cases) {
        matrix4d p;
        // A recognisable value in the output reveals any write made before the refusal.
        p(0, 0) = 7;
        EXPECT_FALSE(markerPlaneMatrix(a, c.h2, a, c.v2, true, p)) << c.what;
        EXPECT_EQ(p(0, 0), 7) << c.what << ": output untouched";
    }
    matrix4d p;
    // Here the offset is 0.001, an angle of about 2.4e-4, far above the limit.
    EXPECT_TRUE(markerPlaneMatrix(a, b, a, {2, 2, 2.001}, true, p)) << "a small angle still makes a plane";
}

TEST(PlanarProjection, TotalSizeNeedsAFinitePositivePixel) {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    // The rectangle is 100 by 50. At 0.3 that is 333.3 by 166.7 pixels, and the expected 333 and
    // 166 show that fractions are dropped, not rounded.
    const double wide[4] = {10, -5, 110, 45};
    // Min x is 1 and max x is 0, so the rectangle is empty although its y bounds are in order.
    const double empty[4] = {1, 0, 0, 1};
    // Divided by a pixel of 1e-300 this width exceeds the range of a double, which must be
    // refused, not converted to an integer.
    const double huge[4] = {0, 0, 1e300, 1};
    struct Case {
        const char* what;
        const double* rect;
        double dx, dy;
        bool ok;
        uint64_t width, height;
    };
    const std::vector<Case> cases = {
        {"100 at 0.3", wide, 0.3, 0.3, true, 333, 166},
        {"different x and y", wide, 1, 0.5, true, 100, 100},
        {"zero", wide, 0, 0.3, false, 0, 0},
        {"negative", wide, 0.3, -1, false, 0, 0},
        {"NaN", wide, nan, 0.3, false, 0, 0},
        {"infinite", wide, 0.3, inf, false, 0, 0},
        {"empty rectangle", empty, 1, 1, false, 0, 0},
        {"2^64 pixels or more", huge, 1e-300, 1, false, 0, 0},
    };
    for (const Case& c : cases) {
        uint64_t w = 0, h = 0;
        EXPECT_EQ(totalSize(c.rect, c.dx, c.dy, w, h), c.ok) << c.what;
        // Width and height are compared only for accepted input; a refused case promises nothing
        // about them here.
        if (c.ok) {
            EXPECT_EQ(w, c.width) << c.what;
            EXPECT_EQ(h, c.height) << c.what;
        }
    }
}

TEST(PlanarProjection, PixelSizeLabelFollowsTheUnit) {
    struct Case {
        bool geographic;
        const char* unit;
        const char* label;
    };
    // The first row pairs a degree unit with a planar output and still expects metres. The last
    // uses a unit code outside the known ones and expects the label without a unit.
    const std::vector<Case> cases = {
        {false, "EPSG::9102", "Pixel size (m):"},  {true, "EPSG::9001", "Pixel size (m):"},
        {true, "EPSG::9002", "Pixel size (ft):"},  {true, "EPSG::9102", "Pixel size (deg):"},
        {true, "EPSG::9122", "Pixel size (deg):"}, {true, "EPSG::9003", "Pixel size:"},
    };
    for (const Case& c : cases) {
        CoordinateSystem crs = CoordinateSystem::fromString("EPSG::4326");
        // Only the unit's authority is replaced, so the label is shown to depend on nothing else
        // in the system.
        crs.unit.authority = c.unit;
        EXPECT_STREQ(pixelSizeLabel(c.geographic, crs), c.label) << c.unit;
    }
    // These two take the unit as the parsed system supplies it, which ties the codes in the table
    // to real systems.
    EXPECT_STREQ(pixelSizeLabel(true, CoordinateSystem::fromString("EPSG::4326")), "Pixel size (deg):");
    EXPECT_STREQ(pixelSizeLabel(true, CoordinateSystem::fromString("EPSG::32632")), "Pixel size (m):");
}

}  // namespace raster_projection_test
