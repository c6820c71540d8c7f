// Datum maps from TOWGS84 parameters; the Helmert results are checked against
// PROJ (test-only), as its cs2cs applies the same parameters.

#include <gtest/gtest.h>
#include <proj.h>

#include <cmath>
#include <string>

#include "crs/coordinate_system.h"
#include "crs/epsg_definitions.h"

namespace {

constexpr double kPi = 3.141592653589793;

Datum datum(const char* authority) {
    const int32_t row = findEpsgDatum(authority);
    EXPECT_GE(row, 0) << authority;
    return epsgDatum(row);
}

CoordinateSystem system(const char* authority) {
    CoordinateSystem cs;
    EXPECT_TRUE(cs.initFromAuthority(authority)) << authority;
    return cs;
}

bool isIdentity(const matrix4d& M) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (M(r, c) != (r == c ? 1.0 : 0.0))
                return false;
    return true;
}

vector3d apply(const matrix4d& M, const vector3d& p) {
    return transformPointProjective(M, p);
}

double distance(const vector3d& a, const vector3d& b) {
    const vector3d d = a - b;
    return std::sqrt(dot(d, d));
}

const char* const kWgs84 = "EPSG::6326";
const char* const kEtrs89 = "EPSG::6258";
const char* const kOsgb36 = "EPSG::6277";
const char* const kTaiwan67 = "EPSG::1025";
const char* const kNtfParis = "EPSG::6807";

TEST(DatumTransform, WhichDatumsReachEachOther) {
    const Datum local = CoordinateSystem::fromEpsg(0).datum();
    ASSERT_EQ(local.kind, Datum::Local);
    struct Case {
        Datum source, target;
        bool reachable;
    };
    const Case cases[] = {
        {datum(kWgs84), datum(kEtrs89), true},       // both with zero TOWGS84
        {datum(kOsgb36), datum(kNtfParis), true},    // through WGS 84
        {datum(kTaiwan67), datum(kWgs84), false},    // no TOWGS84
        {datum(kTaiwan67), datum(kTaiwan67), true},  // equal needs no parameters
        {local, local, true},
        {local, datum(kWgs84), false},
        {datum(kWgs84), local, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.name + " -> " + c.target.name);
        EXPECT_EQ(c.source.canTransformTo(c.target), c.reachable);
        if (!c.reachable) {
            EXPECT_TRUE(isIdentity(datumTransform(c.source, c.target)));
        }
    }
    EXPECT_TRUE(isIdentity(datumTransform(datum(kWgs84), datum(kEtrs89))));

    // A datum compared with itself never goes through its parameters.
    EXPECT_TRUE(isIdentity(datumTransform(datum(kOsgb36), datum(kOsgb36))));

    matrix4d untouched;
    untouched(1, 2) = 7.0;
    EXPECT_FALSE(datum(kTaiwan67).toWgs84Matrix(untouched));
    EXPECT_FALSE(local.toWgs84Matrix(untouched));
    EXPECT_EQ(untouched(1, 2), 7.0);
}

TEST(DatumTransform, Osgb36MatrixIsTheScaledSmallAngleHelmert) {
    const matrix4d H = datumTransform(datum(kOsgb36), datum(kWgs84));
    const double s = 1.0 - 20.489e-6;
    const double arcSecond = kPi / 648000.0;
    const double rx = 0.15 * arcSecond, ry = 0.247 * arcSecond, rz = 0.842 * arcSecond;
    const double expected[16] = {s,       -s * rz, s * ry,  446.448,   //
                                 s * rz,  s,       -s * rx, -125.157,  //
                                 -s * ry, s * rx,  s,       542.06,    //
                                 0,       0,       0,       1};
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(H[i], expected[i], 1e-12 * std::max(1.0, std::abs(expected[i]))) << i;

    // Out of WGS 84 is the inverse.
    const matrix4d back = multiplyMatrix4x4(datumTransform(datum(kWgs84), datum(kOsgb36)), H);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(back(r, c), r == c ? 1.0 : 0.0, 1e-12);
}

TEST(DatumTransform, ParisMeridianTurnsBeforeTheShift) {
    const Datum ntf = datum(kNtfParis);
    ASSERT_EQ(ntf.primeMeridian.name, "Paris");
    ASSERT_EQ(ntf.primeMeridian.longitude, 2.33722917);
    matrix4d H;
    ASSERT_TRUE(ntf.toWgs84Matrix(H));
    // A point on the Paris meridian in the datum's own frame lands at the
    // Paris longitude east of Greenwich, then moves by (-168, -60, 320).
    const double theta = 2.33722917 * kPi / 180.0;
    const vector3d p = apply(H, vector3d(6378249.2, 0, 0));
    EXPECT_NEAR(p.x, 6378249.2 * std::cos(theta) - 168.0, 1e-6);
    EXPECT_NEAR(p.y, 6378249.2 * std::sin(theta) - 60.0, 1e-6);
    EXPECT_NEAR(p.z, 320.0, 1e-9);
}

// PROJ's answer for a point given in a geographic system written as a PROJ
// text with +towgs84, as cs2cs takes such a definition.
class ProjReference {
public:
    ProjReference() : ctx_(proj_context_create()) {}
    ~ProjReference() { proj_context_destroy(ctx_); }

    // Longitude and latitude in degrees (longitude from the source's prime
    // meridian), height in metres; the result in the target's coordinates
    // (degrees and metres, or geocentric metres).
    vector3d transform(const std::string& source, const std::string& target, const vector3d& lonLatHeight) {
        PJ* raw = proj_create_crs_to_crs(ctx_, source.c_str(), target.c_str(), nullptr);
        EXPECT_NE(raw, nullptr);
        if (!raw)
            return {};
        PJ* P = proj_normalize_for_visualization(ctx_, raw);
        proj_destroy(raw);
        const PJ_COORD c =
            proj_trans(P, PJ_FWD, proj_coord(lonLatHeight.x, lonLatHeight.y, lonLatHeight.z, 0));
        proj_destroy(P);
        return {c.xyz.x, c.xyz.y, c.xyz.z};
    }

private:
    PJ_CONTEXT* ctx_;
};

const char* const kProjOsgb36 =
    "+proj=longlat +ellps=airy +towgs84=446.448,-125.157,542.06,0.15,0.247,0.842,-20.489 +no_defs +type=crs";
const char* const kProjNtfParis =
    "+proj=longlat +ellps=clrk80ign +pm=paris +towgs84=-168,-60,320,0,0,0,0 +no_defs +type=crs";
const char* const kProjWgs84Geocentric = "+proj=geocent +datum=WGS84 +no_defs +type=crs";

TEST(DatumTransform, AgreesWithProjWithinAMillimetre) {
    ProjReference proj;
    const CoordinateSystem osgb = system("EPSG::4277");
    const CoordinateSystem ntf = system("EPSG::4807");  // angles in grads from Paris
    const CoordinateSystem wgs = system("EPSG::4326");
    ASSERT_NEAR(ntf.unit.factor, kPi / 200.0, 1e-15);
    struct Case {
        const CoordinateSystem& source;
        const char* projSource;
        vector3d point;    // in the source system's units
        double toDegrees;  // source angle unit to degrees
    };
    const Case cases[] = {
        {osgb, kProjOsgb36, {-1.5, 52.5, 100.0}, 1.0},
        {osgb, kProjOsgb36, {-6.25, 57.75, 1200.0}, 1.0},
        {ntf, kProjNtfParis, {0.5, 53.0, 50.0}, 0.9},
        {ntf, kProjNtfParis, {-2.0, 55.5, 0.0}, 0.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.name());
        const vector3d lonLatHeight(c.point.x * c.toDegrees, c.point.y * c.toDegrees, c.point.z);
        const vector3d source = c.source.unproject(c.point);

        // Into WGS 84, compared as geocentric points.
        const vector3d expected = proj.transform(c.projSource, kProjWgs84Geocentric, lonLatHeight);
        const vector3d got = apply(datumTransform(c.source.datum(), wgs.datum()), source);
        EXPECT_LT(distance(got, expected), 1e-3);
        EXPECT_GT(distance(got, source), 50.0);  // the shift itself is far larger

        // Between two shifted datums. PROJ carries the height of a geographic
        // target through unchanged, so the horizontal position is compared.
        if (&c.source == &ntf) {
            const vector3d ours = osgb.project(apply(datumTransform(ntf.datum(), osgb.datum()), source));
            const vector3d theirs = proj.transform(kProjNtfParis, kProjOsgb36, lonLatHeight);
            EXPECT_LT(distance(osgb.unproject(ours), osgb.unproject(vector3d(theirs.x, theirs.y, ours.z))),
                      1e-3);
        }
    }
}

}  // namespace
