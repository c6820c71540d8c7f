#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "crs/coordinate_system.h"
#include "crs/epsg_definitions.h"
#include "crs/projector.h"

namespace {

CoordinateSystem system(const char* authority) {
    CoordinateSystem cs;
    EXPECT_TRUE(cs.initFromAuthority(authority)) << authority;
    return cs;
}

vector3d transform(const matrix4d& M, const vector3d& p) {
    return {M(0, 0) * p.x + M(0, 1) * p.y + M(0, 2) * p.z + M(0, 3),
            M(1, 0) * p.x + M(1, 1) * p.y + M(1, 2) * p.z + M(1, 3),
            M(2, 0) * p.x + M(2, 1) * p.y + M(2, 2) * p.z + M(2, 3)};
}

double distance(const vector3d& a, const vector3d& b) {
    const vector3d d = a - b;
    return std::sqrt(dot(d, d));
}

// The geocentric point at (lat, lon, h) on the datum of a system, the angles
// in the angular unit of its geographic system.
vector3d pointOn(const CoordinateSystem& cs, double lat, double lon, double h) {
    const CoordinateSystem geographic = cs.isGeographic() ? cs : system(cs.geographicAuthority.c_str());
    return geographic.unproject(vector3d(lon, lat, h));
}

TEST(CoordinateTransforms, LocalSystemsOnlyScale) {
    const CoordinateSystem metre = CoordinateSystem::fromEpsg(0);
    const vector3d p(12.5, -3.25, 7);
    bool ok = false;
    EXPECT_EQ(metre.project(p, &ok), p);
    EXPECT_TRUE(ok);
    EXPECT_EQ(metre.unproject(p), p);

    CoordinateSystem feet = metre;
    feet.unit = epsgUnit(findEpsgUnit("EPSG::9003"));
    const vector3d q = feet.project(p);
    EXPECT_DOUBLE_EQ(q.x, 12.5 / 0.30480060960122);
    EXPECT_DOUBLE_EQ(q.z, 7 / 0.30480060960122);
    EXPECT_DOUBLE_EQ(feet.unproject(q).z, 7.0);

    // The geocentric pass-through of a geodetic system without a method.
    CoordinateSystem geocentric = system("EPSG::4326");
    geocentric.method = MethodNone;
    geocentric.unit.factor = 2;
    EXPECT_EQ(geocentric.project(p), vector3d(6.25, -1.625, 3.5));

    const std::array<double, 2> scale = metre.unitScale(p);
    EXPECT_NEAR(scale[0], 1.0, 1e-12);
    EXPECT_NEAR(scale[1], 1.0, 1e-12);
    EXPECT_NEAR(feet.unitScale(p)[0], 0.30480060960122, 1e-12);
}

TEST(CoordinateTransforms, GeographicWgs84) {
    const CoordinateSystem wgs84 = system("EPSG::4326");
    bool ok = false;
    const vector3d origin = wgs84.project(vector3d(6378137, 0, 0), &ok);
    EXPECT_TRUE(ok);
    EXPECT_NEAR(origin.x, 0, 1e-12);
    EXPECT_NEAR(origin.y, 0, 1e-12);
    EXPECT_NEAR(origin.z, 0, 1e-9);
    const double polarRadius = 6378137 * (1 - 1 / 298.257223563);
    const vector3d pole = wgs84.project(vector3d(0, 0, polarRadius));
    EXPECT_NEAR(pole.y, 90, 1e-9);
    EXPECT_NEAR(pole.z, 0, 1e-6);
    // Longitudes come out in (-180, 180].
    EXPECT_NEAR(wgs84.project(vector3d(-6378137, 0, 0)).x, 180, 1e-9);
    EXPECT_NEAR(wgs84.project(vector3d(-6378137, -1e-3, 0)).x, -180, 1e-6);

    // Heights stay in metres while the angles are in the angular unit.
    const vector3d p = pointOn(wgs84, 47.5, 8.25, 512);
    const vector3d back = wgs84.project(p);
    EXPECT_NEAR(back.x, 8.25, 1e-11);
    EXPECT_NEAR(back.y, 47.5, 1e-11);
    EXPECT_NEAR(back.z, 512, 1e-6);

    const std::array<double, 2> scale = wgs84.unitScale(vector3d(6378137, 0, 0));
    EXPECT_NEAR(scale[0], 111319.48, 0.01);
    EXPECT_NEAR(scale[1], 110574.26, 0.01);
}

// A geographic system built by hand, as the document's tests build one: the
// exact degree, no authorities.
TEST(CoordinateTransforms, HandBuiltGeographicPointsAndFrame) {
    constexpr double kDegree = 3.14159265358979323846 / 180.0;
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

    // Equator at the prime meridian, the north pole, and 100 m above (lon 90, lat 0).
    bool ok = false;
    const vector3d equator = crs.unproject({0.0, 0.0, 0.0}, &ok);
    EXPECT_TRUE(ok);
    EXPECT_NEAR(equator.x, 6378137.0, 1e-6);
    EXPECT_NEAR(equator.y, 0.0, 1e-6);
    EXPECT_NEAR(crs.unproject({0.0, 90.0, 0.0}).z, 6356752.314245, 1e-5);
    const vector3d east = crs.unproject({90.0, 0.0, 100.0});
    EXPECT_NEAR(east.y, 6378237.0, 1e-6);
    EXPECT_NEAR(east.x, 0.0, 1e-6);

    const double lon = 15.0, lat = 45.0;
    const vector3d p = crs.unproject({lon, lat, 250.0});
    const matrix4d M = crs.localFrame(p);
    const double sl = std::sin(lat * kDegree), cl = std::cos(lat * kDegree);
    const double so = std::sin(lon * kDegree), co = std::cos(lon * kDegree);
    const double expected[3][3] = {{-so, co, 0}, {-sl * co, -sl * so, cl}, {cl * co, cl * so, sl}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(M(i, j), expected[i][j], 1e-12) << i << j;
        }
    }
    // The point itself lies 250 m up from the ellipsoid point below it.
    EXPECT_LT(distance(transform(M, p), vector3d(0, 0, 250)), 1e-6);
}

TEST(CoordinateTransforms, UtmOriginAndLocalFrame) {
    const CoordinateSystem wgs84 = system("EPSG::4326");
    const CoordinateSystem utm = system("EPSG::32633");
    const vector3d p = pointOn(wgs84, 0, 15, 0);
    const vector3d q = utm.project(p);
    EXPECT_NEAR(q.x, 500000, 1e-6);
    EXPECT_NEAR(q.y, 0, 1e-6);
    EXPECT_NEAR(q.z, 0, 1e-6);

    const matrix4d F = utm.localFrame(p);
    const double s = std::sin(15 * M_PI / 180), c = std::cos(15 * M_PI / 180);
    const double expected[3][3] = {{-s, c, 0}, {0, 0, 1}, {c, s, 0}};
    for (int r = 0; r < 3; ++r) {
        for (int col = 0; col < 3; ++col)
            EXPECT_NEAR(F(r, col), expected[r][col], 1e-14) << r << col;
    }
    EXPECT_LT(distance(transform(F, p), vector3d(0, 0, 0)), 1e-8);
    // The local z of a point is its height above the ellipsoid.
    EXPECT_NEAR(transform(F, pointOn(wgs84, 0, 15, 25)).z, 25, 1e-8);

    // At a pole and on a quarter meridian the frame holds exact zeros.
    const matrix4d pole = wgs84.localFrame(vector3d(0, 0, 6356752.3));
    EXPECT_EQ(pole(1, 2), 0.0);  // cos 90 of the latitude
    EXPECT_EQ(pole(2, 2), 1.0);
    const matrix4d quarter = wgs84.localFrame(vector3d(0, 6378137, 0));
    EXPECT_EQ(quarter(0, 1), 0.0);  // cos 90 of the longitude
    EXPECT_EQ(quarter(2, 0), 0.0);
    const matrix4d antimeridian = wgs84.localFrame(vector3d(-6378137, 0, 0));
    EXPECT_EQ(antimeridian(0, 0), 0.0);  // sin -180, the wrapped longitude
    EXPECT_EQ(antimeridian(0, 1), -1.0);
}

TEST(CoordinateTransforms, TransverseMercatorOriginAndSouthOrientation) {
    for (int32_t method : {MethodTransverseMercator, MethodTransverseMercatorSouth}) {
        CoordinateSystem cs = system("EPSG::32633");
        cs.setAuthority("");
        cs.method = method;
        cs.latitudeOfOrigin = 40;
        cs.falseNorthing = 1000;
        ProjectedPoint origin, east;
        ASSERT_TRUE(cs.forward(40, 15, origin));
        EXPECT_NEAR(origin.x, 500000, 1e-6) << method;
        EXPECT_NEAR(origin.y, 1000, 1e-6) << method;
        ASSERT_TRUE(cs.forward(40.1, 15.1, east));
        const double sign = method == MethodTransverseMercator ? 1 : -1;
        EXPECT_GT(sign * (east.x - 500000), 8000) << method;
        EXPECT_GT(sign * (east.y - 1000), 11000) << method;
        EXPECT_NEAR(east.gamma, method == MethodTransverseMercator ? 0.0643 : 180.0643, 1e-3);
        GeographicPoint back;
        ASSERT_TRUE(cs.reverse(east.x, east.y, back));
        EXPECT_NEAR(back.latitude, 40.1, 1e-12);
        EXPECT_NEAR(back.longitude, 15.1, 1e-12);
        EXPECT_NEAR(back.gamma, east.gamma, 1e-9);
    }
}

// A projected point and back, for a row of every method, in its units.
TEST(CoordinateTransforms, UnprojectInvertsProject) {
    const struct {
        const char* authority;
        double lat, lon;
    } cases[] = {
        {"EPSG::3857", 51, -0.5},  {"EPSG::3001", -5, 108},  {"EPSG::3388", 42, 50},
        {"EPSG::2085", 22, -80},   {"EPSG::2204", 36, -86},  {"EPSG::2218", 71, -25},
        {"EPSG::2314", 10.5, -61}, {"EPSG::32664", 40, -98}, {"EPSG::2048", -25, 19.5},
        {"EPSG::28992", 52, 5},    {"EPSG::5042", -80, 30},  {"EPSG::3031", -75, 100},
        {"EPSG::2985", -66, 139},  {"EPSG::3168", 3, 101},   {"EPSG::2056", 46.5, 8},
        {"EPSG::5070", 40, -100},  {"EPSG::27572", 46, 2},
    };
    for (const auto& c : cases) {
        const CoordinateSystem cs = system(c.authority);
        const vector3d p = pointOn(cs, c.lat, c.lon, 250);
        bool ok = false, backOk = false;
        const vector3d q = cs.project(p, &ok);
        EXPECT_TRUE(ok) << c.authority;
        EXPECT_NEAR(q.z, 250 / cs.unit.factor, 1e-6) << c.authority;
        // Hotine's latitude series is good to micrometres.
        EXPECT_LT(distance(cs.unproject(q, &backOk), p), 1e-5) << c.authority;
        EXPECT_TRUE(backOk) << c.authority;
    }
}

// localMatrix is the first-order expansion of project: finite differences of
// project match it, and it is exact at the point.
TEST(CoordinateTransforms, LocalMatrixLinearisesProject) {
    const struct {
        const char* authority;
        double lat, lon;
    } cases[] = {
        {"EPSG::4326", 47, 8},    {"EPSG::4807", 47, 3},    {"EPSG::32633", 60, 17},
        {"EPSG::2154", 45, 6},    {"EPSG::2218", 71, -25},  {"EPSG::2048", -25, 19.5},
        {"EPSG::28992", 52, 5},   {"EPSG::3031", -75, 100}, {"EPSG::3078", 44, -84},
        {"EPSG::2056", 46.5, 9},  {"EPSG::5070", 40, -100}, {"EPSG::3068", 52.6, 13.2},
        {"EPSG::2985", -66, 139},
    };
    for (const auto& c : cases) {
        const CoordinateSystem cs = system(c.authority);
        const vector3d p = pointOn(cs, c.lat, c.lon, 0);
        bool ok = false;
        const matrix4d L = cs.localMatrix(p, &ok);
        EXPECT_TRUE(ok) << c.authority;
        const vector3d q = cs.project(p);
        const vector3d atP = transform(L, p);
        EXPECT_LT(distance(atP, q), 1e-6 * (1 + std::fabs(q.x) + std::fabs(q.y))) << c.authority;
        // Over 10 m the plane part is linear to ~1e-5 of its size (a scale
        // error of 1e-4 or a turn of 0.006 degrees shows); the height gains the
        // curvature of the ellipsoid, d^2 / 2R.
        const double step = 10;  // metres
        for (const vector3d& d : {vector3d(step, 0, 0), vector3d(0, step, 0), vector3d(0, 0, step)}) {
            const vector3d exact = cs.project(p + d) - q;
            const vector3d linear = transform(L, p + d) - atP;
            const double plane = std::hypot(linear.x, linear.y);
            EXPECT_LT(std::hypot(exact.x - linear.x, exact.y - linear.y), 1e-4 * plane + 1e-12)
                << c.authority;
            EXPECT_NEAR(exact.z, linear.z, 2e-5) << c.authority;
        }
    }
}

TEST(CoordinateTransforms, FailuresAreReported) {
    const CoordinateSystem wgs84 = system("EPSG::4326");
    const vector3d p = pointOn(wgs84, 45, 10, 0);

    // No formulas for Mercator (Spherical) and (variant C): zeros, reported.
    for (int32_t method : {int32_t(MethodMercatorSpherical), int32_t(MethodMercatorC), int32_t(20)}) {
        CoordinateSystem cs = system("EPSG::3857");
        cs.method = method;
        ProjectedPoint plane;
        plane.x = 7;
        EXPECT_FALSE(cs.forward(45, 10, plane)) << method;
        EXPECT_EQ(plane.x, 0.0);
        EXPECT_EQ(plane.k, 1.0);
        GeographicPoint geo;
        EXPECT_FALSE(cs.reverse(1000, 1000, geo)) << method;
        bool ok = true;
        const vector3d q = cs.project(p, &ok);
        EXPECT_FALSE(ok) << method;
        EXPECT_EQ(q.x, 0.0);
        EXPECT_EQ(q.y, 0.0);
        EXPECT_FALSE(Projector(cs).valid());
    }

    // Parameters the library rejects: no exception, a reported failure.
    CoordinateSystem lcc = system("EPSG::2154");
    lcc.standardParallel1 = 95;
    ProjectedPoint plane;
    EXPECT_FALSE(lcc.forward(45, 3, plane));
    CoordinateSystem polar = system("EPSG::3031");
    polar.latitudeOfOrigin = -100;  // no such standard parallel
    EXPECT_FALSE(polar.forward(-80, 0, plane));
    bool ok = true;
    polar.localFrame(p, &ok);
    EXPECT_FALSE(ok);
    CoordinateSystem tm = system("EPSG::32633");
    tm.scaleFactor = 0;
    EXPECT_FALSE(tm.forward(45, 15, plane));
    CoordinateSystem hotine = system("EPSG::2056");
    hotine.scaleFactor = -1;
    EXPECT_FALSE(hotine.forward(46, 7, plane));

    // A point outside the domain.
    EXPECT_FALSE(system("EPSG::32633").forward(std::numeric_limits<double>::quiet_NaN(), 15, plane));

    // A zero semi-major axis: easting and northing 0, the height divided by the unit.
    CoordinateSystem flat = system("EPSG::32664");
    Datum d = flat.datum();
    d.ellipsoid.semiMajorAxis = 0;
    flat.setDatum(d);
    const vector3d q = flat.project(vector3d(1, 2, 3), &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(q.x, 0.0);
    EXPECT_EQ(q.y, 0.0);
    EXPECT_DOUBLE_EQ(q.z, 3 / 0.30480060960122);
    flat.unproject(q, &ok);
    EXPECT_FALSE(ok);
}

TEST(CoordinateTransforms, IdentityWithoutAProjection) {
    for (const CoordinateSystem& cs : {CoordinateSystem(), CoordinateSystem::fromEpsg(0)}) {
        bool ok = false;
        const matrix4d F = cs.localFrame(vector3d(1, 2, 3), &ok);
        const matrix4d M = cs.localMatrix(vector3d(1, 2, 3));
        EXPECT_TRUE(ok);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(F[i], i % 5 == 0 ? 1.0 : 0.0);
            EXPECT_EQ(M[i], i % 5 == 0 ? 1.0 : 0.0);
        }
    }
}

}  // namespace
