/*
 * Checks the conversion of geographic coordinates to geocentric ones and the east-north-up frame
 * at a geocentric point. The WGS 84 system is put together by hand, so these results don't depend
 * on the EPSG tables, whose row 0 supplies the local system for comparison. Points go in as
 * longitude, latitude, height, with the angles in the system's unit.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "crs/coordinate_system.h"

namespace {

constexpr double kDegree = 3.14159265358979323846 / 180.0;

// The prime meridian is left as the Datum default, and the equator test relies on that being
// longitude 0.
CoordinateSystem wgs84Geographic() {
    CoordinateSystem crs;
    Datum datum;
    datum.name = "World Geodetic System 1984";
    datum.kind = Datum::Geodetic;
    datum.ellipsoid.semiMajorAxis = 6378137.0;
    datum.ellipsoid.inverseFlattening = 298.257223563;
    crs.setDatum(datum);
    crs.method = MethodGeographic;
    crs.unit.name = "degree";
    crs.unit.factor = kDegree;
    return crs;
}

TEST(CoordinateSystemGeocentric, RowZeroIsTheLocalDefault) {
    const CoordinateSystem local = CoordinateSystem::fromEpsg(0);
    EXPECT_TRUE(local.isLocal());
    EXPECT_EQ(local.name(), "Local Coordinates");
    EXPECT_EQ(local.datum().name, "Local Datum");
    EXPECT_EQ(local.unit.name, "metre");
    EXPECT_EQ(local.unit.factor, 1.0);
    EXPECT_EQ(local.epsgIndex(), 0);
    EXPECT_FALSE(CoordinateSystem::fromEpsg(-1).isValid());
}

TEST(CoordinateSystemGeocentric, GeographicPointsOnTheEllipsoid) {
    const CoordinateSystem crs = wgs84Geographic();
    // Equator at the prime meridian, the north pole, and 100 m above (lon 90, lat 0).
    const vector3d equator = crs.unproject({0.0, 0.0, 0.0});
    EXPECT_NEAR(equator.x, 6378137.0, 1e-6);
    EXPECT_NEAR(equator.y, 0.0, 1e-6);
    // At the pole the distance is the semi-minor axis, a * (1 - 1 / 298.257223563) =
    // 6356752.314245. On the equator the height simply adds to the semi-major axis, 6378137 + 100.
    const vector3d pole = crs.unproject({0.0, 90.0, 0.0});
    EXPECT_NEAR(pole.z, 6356752.314245, 1e-5);
    const vector3d east = crs.unproject({90.0, 0.0, 100.0});
    EXPECT_NEAR(east.y, 6378237.0, 1e-6);
    EXPECT_NEAR(east.x, 0.0, 1e-6);

    bool ok = false;
    crs.unproject({1.0, 2.0, 3.0}, &ok);
    EXPECT_TRUE(ok);

    // A local system passes points through; a projected one cannot be converted yet.
    const vector3d same = CoordinateSystem::fromEpsg(0).unproject({1.0, 2.0, 3.0}, &ok);
    EXPECT_EQ(same, vector3d(1.0, 2.0, 3.0));
    EXPECT_TRUE(ok);
    CoordinateSystem projected = crs;
    projected.method = MethodTransverseMercator;
    projected.unproject({1.0, 2.0, 3.0}, &ok);
    EXPECT_FALSE(ok);
}

TEST(CoordinateSystemGeocentric, LocalFrameHasEastNorthUpRows) {
    const CoordinateSystem crs = wgs84Geographic();
    const double lon = 15.0, lat = 45.0;
    const vector3d p = crs.unproject({lon, lat, 250.0});
    // localFrame takes the geocentric point, not longitude and latitude, so it has to recover both
    // angles before it can build the rows compared below.
    const matrix4d M = crs.localFrame(p);
    const double sl = std::sin(lat * kDegree), cl = std::cos(lat * kDegree);
    const double so = std::sin(lon * kDegree), co = std::cos(lon * kDegree);
    const double expected[3][3] = {{-so, co, 0}, {-sl * co, -sl * so, cl}, {cl * co, cl * so, sl}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(M(i, j), expected[i][j], 1e-12) << i << j;
    // The point itself lies 250 m up from the ellipsoid point below it.
    for (int i = 0; i < 3; ++i) {
        // Applies the whole matrix, translation included. The frame's origin is on the ellipsoid,
        // not at the point, which is why the third component comes out as 250 and not 0.
        const double v = M(i, 0) * p.x + M(i, 1) * p.y + M(i, 2) * p.z + M(i, 3);
        EXPECT_NEAR(v, i == 2 ? 250.0 : 0.0, 1e-6) << i;
    }
    // A local datum has no ellipsoid to stand on, so the frame is the identity whatever the point.
    const matrix4d identity = CoordinateSystem::fromEpsg(0).localFrame(p);
    EXPECT_EQ(identity(0, 0), 1.0);
    EXPECT_EQ(identity(0, 3), 0.0);
}

}  // namespace
