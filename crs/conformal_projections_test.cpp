// The closed forms and series of conformal_projections.h against
// GeographicLib: its exact Transverse Mercator (elliptic functions, no series)
// for the accuracy of Krueger's series, and its series, Lambert conic and
// polar stereographic classes (the ones Projector used before) on other
// ellipsoids, for forward, reverse, convergence and scale.

#include "crs/conformal_projections.h"

#include <gtest/gtest.h>
#include <GeographicLib/Constants.hpp>
#include <GeographicLib/LambertConformalConic.hpp>
#include <GeographicLib/PolarStereographic.hpp>
#include <GeographicLib/TransverseMercator.hpp>
#include <GeographicLib/TransverseMercatorExact.hpp>

#include <cmath>

#include "crs/epsg_definitions.h"
#include "crs/projector.h"

namespace {

constexpr double kWgs84A = 6378137, kWgs84F = 1 / 298.257223563;

// Ellipsoids besides WGS 84: a sphere and the flattest the classes take.
struct Shape {
    const char* name;
    double a, f;
};
// The two extremes for an oblate shape: f = 0 makes the eccentricity zero, so the series terms in
// n vanish, and 0.01 equals kMaxFlattening, which the constructors still take because the bound is
// inclusive.
const Shape kShapes[] = {{"sphere", 6371000, 0.0}, {"f 1/100", 6378137, 0.01}};

// remainder rounds the quotient to the nearest integer, so the result lies in [-180, 180] and
// bearings on either side of the 180 degree line come out close: 179 against -179 is
// remainder(358, 360) = -2, not 358. With b = 0 it wraps a longitude into that range, so 15 + 180
// = 195 becomes -165.
double angleDiff(double a, double b) {
    return std::remainder(a - b, 360.0);
}

// Points around a central meridian at 15 degrees: the UTM zone, 35 degrees off
// it (3900 km at the equator), the equator, the poles and the far side of the
// globe, with the northing/easting tolerance against the exact projection
// (Krueger's series is good to 5 nm within 3900 km, less beyond).
const struct TmPoint {
    double lat, dlon, metres;
} kTmPoints[] = {
    {0, 0, 1e-8},       {0, 3, 1e-8},      {0, 6, 1e-8},       {0, 20, 1e-8},     {0, 35, 1e-8},
    {1e-9, 1e-9, 1e-8}, {12, 3, 1e-8},     {33.5, 2.9, 1e-8},  {45, 12, 1e-8},    {48, -25, 1e-8},
    {60, 40, 1e-8},     {-38, 9, 1e-8},    {-70, -3, 1e-8},    {84, 3, 1e-8},     {89.99, 45, 1e-8},
    {90, 0, 1e-8},      {-90, 10, 1e-8},   {75, -120, 1e-8},   {-15, -160, 1e-8}, {5, 180, 1e-8},
    {80, 89.9, 1e-8},   {-55, 90.1, 1e-8}, {-89.9, 170, 1e-8}, {30, 100, 1e-5},
};

// Forward is held against the exact projection, and Reverse is then fed the exact easting and
// northing rather than the ones Forward just gave. An error shared by the two directions would
// cancel in a plain round trip, but shows here.
TEST(KruegerTransverseMercator, AgreesWithTheExactProjectionOnWgs84) {
    const double k0 = 0.9996, lon0 = 15;
    const conformal::KruegerTransverseMercator ours(kWgs84A, kWgs84F, k0);
    const GeographicLib::TransverseMercatorExact exact(kWgs84A, kWgs84F, k0);
    for (const TmPoint& p : kTmPoints) {
        SCOPED_TRACE(testing::Message() << p.lat << " " << p.dlon);
        const double lon = angleDiff(lon0 + p.dlon, 0);
        double x = 0, y = 0, gamma = 0, k = 0, xe = 0, ye = 0, gammaE = 0, kE = 0;
        ours.Forward(lon0, p.lat, lon, x, y, gamma, k);
        exact.Forward(lon0, p.lat, lon, xe, ye, gammaE, kE);
        EXPECT_NEAR(x, xe, p.metres);
        EXPECT_NEAR(y, ye, p.metres);
        // Degrees and scale: 1e-10 degrees is 11 micrometres on the ground.
        const bool far = p.metres > 1e-8;
        // Both sides of the test above are the literal 1e-8, so just the row {30, 100} with 1e-5
        // counts as far. It lies 100 degrees off the meridian, where the truncated series has lost
        // digits, and gets tolerances 100 times wider for degrees and 10000 times wider for scale.
        const double degrees = far ? 1e-8 : 1e-10, scale = far ? 1e-10 : 1e-14;
        const bool pole = std::fabs(p.lat) == 90;  // the convergence there is a convention
        if (!pole) {
            EXPECT_NEAR(angleDiff(gamma, gammaE), 0, degrees);
        }
        EXPECT_NEAR(k, kE, scale);
        double lat = 0, lonBack = 0, gammaBack = 0, kBack = 0;
        ours.Reverse(lon0, xe, ye, lat, lonBack, gammaBack, kBack);
        EXPECT_NEAR(lat, p.lat, 1e-2 * degrees);
        if (!pole) {
            // Meridians converge, so the longitude error is weighted by cos(latitude) to stand for
            // a distance on the ground. At latitude 89.99 the cosine is about 1.7e-4, and 1e-12
            // then allows some 6e-9 degrees of longitude. At a pole itself any longitude names the
            // same point, hence the guard.
            EXPECT_NEAR(angleDiff(lonBack, lon) * std::cos(p.lat * M_PI / 180), 0, 1e-2 * degrees);
            EXPECT_NEAR(angleDiff(gammaBack, gammaE), 0, degrees);
        }
        EXPECT_NEAR(kBack, kE, scale);
    }
}

// The same series as the library's on shapes the exact class does not take.
TEST(KruegerTransverseMercator, MatchesTheLibrarySeriesOnOtherEllipsoids) {
    // p.metres is not used in this test: both sides sum the same series, so what the series leaves
    // out is common to them and 1e-8 m can hold even for the point 100 degrees off the meridian.
    const double k0 = 0.9996, lon0 = 15;
    for (const Shape& s : kShapes) {
        const conformal::KruegerTransverseMercator ours(s.a, s.f, k0);
        const GeographicLib::TransverseMercator series(s.a, s.f, k0);
        for (const TmPoint& p : kTmPoints) {
            SCOPED_TRACE(testing::Message() << s.name << " " << p.lat << " " << p.dlon);
            const double lon = angleDiff(lon0 + p.dlon, 0);
            double x = 0, y = 0, gamma = 0, k = 0, xs = 0, ys = 0, gammaS = 0, kS = 0;
            ours.Forward(lon0, p.lat, lon, x, y, gamma, k);
            series.Forward(lon0, p.lat, lon, xs, ys, gammaS, kS);
            EXPECT_NEAR(x, xs, 1e-8);
            EXPECT_NEAR(y, ys, 1e-8);
            if (std::fabs(p.lat) != 90) {
                EXPECT_NEAR(angleDiff(gamma, gammaS), 0, 1e-11);
            }
            EXPECT_NEAR(k, kS, 1e-13);
            double lat = 0, lonBack = 0, gammaBack = 0, kBack = 0, latS = 0, lonS = 0, gammaBackS = 0,
                   kBackS = 0;
            // Both inverses start from the library's plane point and are compared with each other,
            // not with p.lat and lon. Far from the meridian on the flatter shape the series need
            // not lead back to the starting point to 1e-11 degrees, and that is no disagreement
            // between the two.
            ours.Reverse(lon0, xs, ys, lat, lonBack, gammaBack, kBack);
            series.Reverse(lon0, xs, ys, latS, lonS, gammaBackS, kBackS);
            EXPECT_NEAR(lat, latS, 1e-11);
            if (std::fabs(p.lat) != 90) {
                EXPECT_NEAR(angleDiff(lonBack, lonS) * std::cos(p.lat * M_PI / 180), 0, 1e-11);
                EXPECT_NEAR(angleDiff(gammaBack, gammaBackS), 0, 1e-10);
            }
            EXPECT_NEAR(kBack, kBackS, 1e-12);
        }
    }
}

TEST(LambertConic, AgreesWithTheLibrary) {
    const struct {
        const char* name;
        double a, f, lat0, lat1, lat2, k0;
    } cones[] = {
        {"two parallels", 6378137, 1 / 298.257222101, 46.5, 49, 44, 1},
        {"one parallel", 6378206.4, 1 / 294.9786982, 18, 18, 18, 0.99},
        {"southern", 6378137, kWgs84F, -30, -20, -40, 1},
        {"flat", 6378137, 0.01, 60, 55, 65, 1},
        {"sphere", 6371000, 0, 10, 8, 12, 1},
        {"near equator", 6378137, kWgs84F, 1, 0.5, 0.8, 1},
    };
    const double lon0 = 3;
    const struct {
        double lat, dlon;
    } points[] = {{46.5, 0}, {44, 5},      {51, -9},   {0, 20},   {-20, -40},
                  {70, 60},  {89.99, 100}, {-60, 150}, {10, -179}};
    for (const auto& c : cones) {
        const conformal::LambertConic ours(c.a, c.f, c.lat0, c.lat1, c.lat2, c.k0);
        const GeographicLib::LambertConformalConic lib(c.a, c.f, c.lat1, c.lat2, c.k0);
        double x0 = 0, y0 = 0, gamma0 = 0, k00 = 0;
        // The library measures northing from an origin latitude of its own, which it derives from
        // the standard parallels, while ours starts at lat0. Projecting (lat0, lon0) gives the
        // offset between the two origins, and subtracting it from each library point puts both in
        // the same frame.
        lib.Forward(lon0, c.lat0, lon0, x0, y0, gamma0, k00);
        for (const auto& p : points) {
            SCOPED_TRACE(testing::Message() << c.name << " " << p.lat << " " << p.dlon);
            const double lon = lon0 + p.dlon;
            double x = 0, y = 0, gamma = 0, k = 0, xl = 0, yl = 0, gammaL = 0, kL = 0;
            lib.Forward(lon0, p.lat, lon, xl, yl, gammaL, kL);
            xl -= x0;
            yl -= y0;
            // Written as a negated less-than so that a NaN or infinite distance is skipped as well
            // as a large one; a plain distance > 1e8 would let a NaN through.
            if (!(std::hypot(xl, yl) < 1e8))
                continue;  // far beyond the cone's apex side
            ours.Forward(lon0, p.lat, lon, x, y, gamma, k);
            // 0.1 micrometre and 1e-13 of the distance: radians lose the last
            // digits of cos phi near the pole, and a cone with parallels near
            // the equator has radii of 1e9 m.
            const double metres = 1e-7 + 1e-13 * std::hypot(xl, yl);
            EXPECT_NEAR(x, xl, metres);
            EXPECT_NEAR(y, yl, metres);
            // No angleDiff is needed: on a cone the convergence is n times the longitude
            // difference, with |n| < 1 and differences here of at most 179 degrees, so it cannot
            // pass 180.
            EXPECT_NEAR(gamma, gammaL, 1e-10);
            EXPECT_NEAR(k / kL, 1, 1e-12);
            double lat = 0, lonBack = 0, gammaBack = 0, kBack = 0;
            ours.Reverse(lon0, xl, yl, lat, lonBack, gammaBack, kBack);
            EXPECT_NEAR(lat, p.lat, 1e-10);
            EXPECT_NEAR(angleDiff(lonBack, lon) * std::cos(p.lat * M_PI / 180), 0, 1e-10);
            EXPECT_NEAR(gammaBack, gammaL, 1e-9);
            EXPECT_NEAR(kBack / kL, 1, 1e-12);
        }
    }
}

TEST(PolarStereographicEllipsoidal, AgreesWithTheLibrary) {
    const struct {
        const char* name;
        double a, f, k0, trueScale;  // trueScale 0: k0 at the pole
        bool north;
    } cases[] = {
        {"north, k0", kWgs84A, kWgs84F, 0.994, 0, true},
        {"south, standard parallel", kWgs84A, kWgs84F, 1, 71, false},
        {"flat", 6378137, 0.01, 1, 60, true},
        {"sphere", 6371000, 0, 0.97, 0, false},
    };
    const struct {
        double lat, lon;  // as seen from the projection's pole
    } points[] = {{90, 0}, {89.9999, 33}, {85, -120}, {71, 180}, {60, 90}, {10, -45}, {0, 5}, {-40, 135}};
    for (const auto& c : cases) {
        conformal::PolarStereographicEllipsoidal ours(c.a, c.f, c.k0);
        GeographicLib::PolarStereographic lib(c.a, c.f, c.k0);
        if (c.trueScale != 0) {
            // SetScale replaces the pole scale given to the constructor: true scale at 71 degrees
            // puts the scale at the pole below 1. Its latitude is as seen from the projection's
            // pole, so 71 stays positive for the southern case too.
            ours.SetScale(c.trueScale, 1);
            lib.SetScale(c.trueScale, 1);
        }
        for (const auto& p : points) {
            SCOPED_TRACE(testing::Message() << c.name << " " << p.lat << " " << p.lon);
            const double lat = c.north ? p.lat : -p.lat;
            double x = 0, y = 0, gamma = 0, k = 0, xl = 0, yl = 0, gammaL = 0, kL = 0;
            ours.Forward(c.north, lat, p.lon, x, y, gamma, k);
            lib.Forward(c.north, lat, p.lon, xl, yl, gammaL, kL);
            EXPECT_NEAR(x, xl, 1e-8 * (1 + std::fabs(xl) / 1e6));
            EXPECT_NEAR(y, yl, 1e-8 * (1 + std::fabs(yl) / 1e6));
            // At lon = 180 the bearing may come out as 180 or -180, which are the same direction;
            // angleDiff takes them as equal.
            EXPECT_NEAR(angleDiff(gamma, gammaL), 0, 1e-11);
            EXPECT_NEAR(k / kL, 1, 1e-13);
            double latBack = 0, lonBack = 0, gammaBack = 0, kBack = 0;
            ours.Reverse(c.north, xl, yl, latBack, lonBack, gammaBack, kBack);
            EXPECT_NEAR(latBack, lat, 1e-11);
            if (p.lat != 90) {
                EXPECT_NEAR(angleDiff(lonBack, p.lon), 0, 1e-11);
                EXPECT_NEAR(angleDiff(gammaBack, gammaL), 0, 1e-11);
            }
            EXPECT_NEAR(kBack / kL, 1, 1e-12);
        }
    }
}

TEST(ConformalProjections, RejectedParametersAndLatitudes) {
    using conformal::KruegerTransverseMercator;
    using conformal::LambertConic;
    using conformal::PolarStereographicEllipsoidal;
    using GeographicLib::GeographicErr;
    const double nan = std::nan("");
    EXPECT_THROW(KruegerTransverseMercator(0, kWgs84F, 1), GeographicErr);
    EXPECT_THROW(KruegerTransverseMercator(nan, kWgs84F, 1), GeographicErr);
    EXPECT_THROW(KruegerTransverseMercator(kWgs84A, kWgs84F, 0), GeographicErr);
    EXPECT_THROW(KruegerTransverseMercator(kWgs84A, 0.0101, 1), GeographicErr);  // beyond the series
    EXPECT_NO_THROW(KruegerTransverseMercator(kWgs84A, 0.01, 1));
    EXPECT_THROW(LambertConic(kWgs84A, kWgs84F, 45, 95, 44, 1), GeographicErr);
    EXPECT_THROW(LambertConic(kWgs84A, kWgs84F, 45, 49, -90.5, 1), GeographicErr);
    EXPECT_THROW(LambertConic(kWgs84A, kWgs84F, 45, 49, 44, -1), GeographicErr);
    // Cones the closed form does not take: Mercator's (n = 0), a pole, nearly
    // equal parallels.
    EXPECT_THROW(LambertConic(kWgs84A, kWgs84F, 0, 30, -30, 1), GeographicErr);
    EXPECT_THROW(LambertConic(kWgs84A, kWgs84F, 80, 90, 80, 1), GeographicErr);
    EXPECT_THROW(LambertConic(kWgs84A, kWgs84F, 45, 45, 45.0001, 1), GeographicErr);
    // coneConstant reports such parallels by NaN instead of throwing, so a caller must test with a
    // form that a NaN fails, such as |n| >= kMinConeConstant.
    EXPECT_TRUE(std::isnan(LambertConic::coneConstant(kWgs84F, 45, 45.0001)));
    // Equal parallels give n = sin(lat1), here about 0.0052. That is below kMinConeConstant, so
    // the function also answers for cones that the constructor would turn down.
    EXPECT_NEAR(LambertConic::coneConstant(kWgs84F, 0.3, 0.3), std::sin(0.3 * M_PI / 180), 1e-17);
    PolarStereographicEllipsoidal polar(kWgs84A, kWgs84F, 1);
    EXPECT_THROW(polar.SetScale(-90, 1), GeographicErr);
    EXPECT_THROW(polar.SetScale(90.5, 1), GeographicErr);
    EXPECT_THROW(polar.SetScale(70, 0), GeographicErr);
    EXPECT_NO_THROW(polar.SetScale(90, 1));

    // A latitude past a pole is no point: NaN, as the library gives.
    double x = 0, y = 0, gamma = 0, k = 0;
    KruegerTransverseMercator(kWgs84A, kWgs84F, 1).Forward(0, 90.5, 1, x, y, gamma, k);
    EXPECT_TRUE(std::isnan(x) || std::isnan(y));
    LambertConic(kWgs84A, kWgs84F, 45, 49, 44, 1).Forward(0, -91, 1, x, y, gamma, k);
    EXPECT_TRUE(std::isnan(x) || std::isnan(y));
    polar.Forward(true, 95, 1, x, y, gamma, k);
    EXPECT_TRUE(std::isnan(x) || std::isnan(y));
}

// Beyond the series' flattening Projector keeps the library's classes: the
// same systems with an ellipsoid of inverse flattening 50 still round-trip.
TEST(ConformalProjections, ProjectorKeepsTheLibraryForFlatterEllipsoids) {
    for (const char* authority :
         {"EPSG::32633", "EPSG::2154", "EPSG::2085", "EPSG::3031", "EPSG::5041", "EPSG::2985"}) {
        CoordinateSystem cs;
        ASSERT_TRUE(cs.initFromAuthority(authority));
        cs.setAuthority("");
        Datum d = cs.datum();
        // Inverse flattening 50 is f = 0.02, twice kMaxFlattening, so the classes of
        // conformal_projections.h would throw for it and a valid projector has to rest on
        // something else.
        d.ellipsoid.inverseFlattening = 50;
        cs.setDatum(d);
        const Projector projector(cs);
        ASSERT_TRUE(projector.valid()) << authority;
        // A point on the projection's own side of the equator. latitudeOfOrigin holds the standard
        // parallel for variants B and C, but its sign still tells the pole.
        const double lat = cs.method == MethodPolarStereographicA || cs.method == MethodPolarStereographicB ||
                                   cs.method == MethodPolarStereographicC
                               ? (cs.latitudeOfOrigin > 0 ? 80 : -75)
                               : 40;
        // longitudeOfOrigin is in the system's own angular unit; factor is radians per unit, so
        // factor * 180 / pi is degrees per unit, 1 for degrees and 0.9 for grads. The extra 1.5
        // degrees keeps the point off the central meridian, where the convergence would be zero.
        const double lon = cs.longitudeOfOrigin * (cs.geographicUnit.factor * 180 / M_PI) + 1.5;
        ProjectedPoint plane;
        ASSERT_TRUE(projector.forward(lat, lon, plane)) << authority;
        GeographicPoint back;
        ASSERT_TRUE(projector.reverse(plane.x, plane.y, back)) << authority;
        EXPECT_NEAR(back.latitude, lat, 1e-9) << authority;
        EXPECT_NEAR(angleDiff(back.longitude, lon), 0, 1e-9) << authority;
    }
}

}  // namespace
