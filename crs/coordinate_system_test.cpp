/*
 * Pins down when two coordinate systems or their element records count as equal, what a system
 * reports when its datum has kind None, how kind and method combine into the four predicates, and
 * how a code is read from an authority string. Most equality tests take a hand-built system
 * without an authority, alter part of a second one and compare the two. Together they fix an order
 * of decisions: an authority on either side settles the matter alone, and otherwise the fields are
 * compared, with the projection method choosing which parameters count.
 */
#include "crs/coordinate_system.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// No authority is set on the datum or its parts, so tests that alter a name, flattening or
// meridian reach the field comparison instead of being settled by matching authorities.
Datum wgs84Datum() {
    Datum d;
    d.name = "World Geodetic System 1984";
    d.kind = Datum::Geodetic;
    d.ellipsoid = {"WGS 84", 6378137.0, 298.257223563, "", 27};
    d.primeMeridian = {"Greenwich", 0.0, "", 0};
    d.hasToWgs84 = true;
    d.epsgIndex = 293;
    return d;
}

// A custom Transverse Mercator system without any authority.
CoordinateSystem customTransverseMercator() {
    CoordinateSystem cs;
    cs.setName("Custom TM");
    cs.setDatum(wgs84Datum());
    cs.unit = {"metre", 1.0, "", 3};
    cs.method = MethodTransverseMercator;
    cs.longitudeOfOrigin = 15;
    cs.scaleFactor = 0.9996;
    cs.falseEasting = 500000;
    cs.geographicName = "WGS 84";
    return cs;
}

// Only the unit carries an authority. System and datum have none, so two of these compare by their
// fields, and a change of the datum's table index can show.
CoordinateSystem localSystem() {
    CoordinateSystem cs;
    cs.setName("Local Coordinates");
    Datum d;
    d.name = "Local Datum";
    d.kind = Datum::Local;
    d.epsgIndex = 0;
    cs.setDatum(d);
    cs.unit = {"metre", 1.0, "EPSG::9001", 3};
    cs.setEpsgIndex(0);
    return cs;
}

struct EqualityCase {
    const char* what;
    std::function<void(CoordinateSystem&)> change;
    bool equal;
};

// One edit per row, so a wrong verdict points at a single field. The first rows hold edits that
// must not matter, such as a standard parallel, which Transverse Mercator does not take; the later
// ones must each break equality.
TEST(CoordinateSystemEquality, CustomSystemsCompareFieldsTheMethodUses) {
    const EqualityCase cases[] = {
        {"identical copies", [](CoordinateSystem&) {}, true},
        {"base geographic name only", [](CoordinateSystem& cs) { cs.geographicName = "Other"; }, true},
        {"base geographic unit only", [](CoordinateSystem& cs) { cs.geographicUnit.factor = 2; }, true},
        {"unused standard parallel", [](CoordinateSystem& cs) { cs.standardParallel1 = 10; }, true},
        {"unused azimuth", [](CoordinateSystem& cs) { cs.azimuth = 10; }, true},
        {"name", [](CoordinateSystem& cs) { cs.setName("Other"); }, false},
        {"table row", [](CoordinateSystem& cs) { cs.setEpsgIndex(5); }, false},
        {"method", [](CoordinateSystem& cs) { cs.method = MethodTransverseMercatorSouth; }, false},
        {"unit factor", [](CoordinateSystem& cs) { cs.unit.factor = 0.3048; }, false},
        {"unit name", [](CoordinateSystem& cs) { cs.unit.name = "meter"; }, false},
        {"latitude of origin", [](CoordinateSystem& cs) { cs.latitudeOfOrigin = 1e-12; }, false},
        {"longitude of origin", [](CoordinateSystem& cs) { cs.longitudeOfOrigin = 9; }, false},
        {"scale factor", [](CoordinateSystem& cs) { cs.scaleFactor = 1; }, false},
        {"false easting", [](CoordinateSystem& cs) { cs.falseEasting = 0; }, false},
        {"false northing", [](CoordinateSystem& cs) { cs.falseNorthing = 1e7; }, false},
        {"NaN parameter",
         [](CoordinateSystem& cs) { cs.falseNorthing = std::numeric_limits<double>::quiet_NaN(); }, false},
        {"datum name",
         [](CoordinateSystem& cs) {
             Datum d = cs.datum();
             d.name = "Other";
             cs.setDatum(d);
         },
         false},
        {"ellipsoid flattening",
         [](CoordinateSystem& cs) {
             Datum d = cs.datum();
             // Differs from 298.257223563 by only about 1.5e-6, so a comparison with a looser
             // tolerance would fail this row.
             d.ellipsoid.inverseFlattening = 298.257222101;
             cs.setDatum(d);
         },
         false},
        {"prime meridian longitude",
         [](CoordinateSystem& cs) {
             Datum d = cs.datum();
             d.primeMeridian.longitude = 2.33722917;
             cs.setDatum(d);
         },
         false},
        {"TOWGS84 presence",
         [](CoordinateSystem& cs) {
             Datum d = cs.datum();
             // Only the flag changes while the values stay alike, so presence by itself must make
             // the datums differ.
             d.hasToWgs84 = false;
             cs.setDatum(d);
         },
         false},
        {"TOWGS84 scale",
         [](CoordinateSystem& cs) {
             Datum d = cs.datum();
             d.toWgs84[6] = 1;
             cs.setDatum(d);
         },
         false},
    };
    // Comparing in both orders catches an operator that consults just its left operand, and the
    // third check keeps != the negation of ==, also for the NaN row.
    for (const EqualityCase& c : cases) {
        CoordinateSystem a = customTransverseMercator();
        CoordinateSystem b = a;
        c.change(b);
        EXPECT_EQ(a == b, c.equal) << c.what;
        EXPECT_EQ(b == a, c.equal) << c.what;
        EXPECT_EQ(a != b, !c.equal) << c.what;
    }
}

TEST(CoordinateSystemEquality, ToWgs84ValuesCountOnlyWhenBothCarryThem) {
    Datum a = wgs84Datum();
    a.hasToWgs84 = false;
    Datum b = a;
    b.toWgs84[0] = 5;
    EXPECT_EQ(a, b);
    a.hasToWgs84 = b.hasToWgs84 = true;
    EXPECT_NE(a, b);
}

// Each row names a method and one field, and counts says whether the comparison includes that
// field for that method. The scale factor, for example, counts for Polar Stereographic B but not
// for Cassini-Soldner.
TEST(CoordinateSystemEquality, ParametersFollowTheMethod) {
    struct MethodCase {
        int32_t method;
        double CoordinateSystem::*field;
        bool counts;
    };
    const MethodCase cases[] = {
        {MethodLambertConic2SP, &CoordinateSystem::standardParallel2, true},
        {MethodLambertConic2SP, &CoordinateSystem::scaleFactor, false},
        {MethodAlbersEqualArea, &CoordinateSystem::standardParallel1, true},
        {MethodHotineA, &CoordinateSystem::rectifiedGridAngle, true},
        {MethodHotineB, &CoordinateSystem::azimuth, true},
        {MethodHotineB, &CoordinateSystem::standardParallel1, false},
        {MethodCassiniSoldner, &CoordinateSystem::scaleFactor, false},
        {MethodCassiniSoldner, &CoordinateSystem::falseNorthing, true},
        {MethodPolarStereographicB, &CoordinateSystem::scaleFactor, true},
        {MethodMercatorB, &CoordinateSystem::standardParallel1, true},
        {MethodMercatorB, &CoordinateSystem::latitudeOfOrigin, false},
        {MethodPseudoMercator, &CoordinateSystem::latitudeOfOrigin, true},
        {MethodGeographic, &CoordinateSystem::longitudeOfOrigin, false},
        {MethodNone, &CoordinateSystem::falseEasting, false},
    };
    for (const MethodCase& c : cases) {
        CoordinateSystem a = customTransverseMercator();
        // Set before the copy is taken, so both sides share the method and the altered field is
        // the sole difference.
        a.method = c.method;
        CoordinateSystem b = a;
        b.*c.field += 1;
        EXPECT_EQ(a == b, !c.counts) << "method " << c.method;
    }
}

TEST(CoordinateSystemEquality, AuthorityDecidesAlone) {
    CoordinateSystem a = customTransverseMercator();
    a.setAuthority("EPSG::32633");
    CoordinateSystem b;  // kind 0, nothing else alike
    b.setAuthority("EPSG::32633");
    // NaN is unequal even to itself, so equality here proves that the fields are not consulted
    // once the authorities match.
    b.falseNorthing = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(a == b);

    CoordinateSystem c = a;
    // An authority on one side only means unequal, even though c is otherwise a copy of a.
    c.setAuthority("");
    EXPECT_FALSE(a == c);
    EXPECT_FALSE(c == a);
    c.setAuthority("epsg::32633");
    EXPECT_FALSE(a == c);

    // The same rule holds for each element record.
    EXPECT_EQ((Unit{"metre", 1, "EPSG::9001", 3}), (Unit{"meter", 2, "EPSG::9001", -1}));
    EXPECT_NE((Unit{"metre", 1, "EPSG::9001", 3}), (Unit{"metre", 1, "", 3}));
    EXPECT_EQ((Ellipsoid{"A", 1, 2, "EPSG::7030", 1}), (Ellipsoid{"B", 3, 4, "EPSG::7030", 2}));
    EXPECT_NE((PrimeMeridian{"Paris", 2.3, "EPSG::8903", 2}), (PrimeMeridian{"Paris", 2.3, "EPSG::8914", 2}));
    Datum d1 = wgs84Datum(), d2;
    d1.authority = d2.authority = "EPSG::6326";
    EXPECT_EQ(d1, d2);
}

// Ellipsoid, prime meridian and TOWGS84 flag are changed together and must have no effect for a
// local datum, while its table index still separates two systems.
TEST(CoordinateSystemEquality, LocalSystemsIgnoreTheEllipsoid) {
    CoordinateSystem a = localSystem();
    CoordinateSystem b = localSystem();
    Datum d = b.datum();
    d.ellipsoid = {"WGS 84", 6378137.0, 298.257223563, "EPSG::7030", 27};
    d.primeMeridian.longitude = 7;
    d.hasToWgs84 = true;
    b.setDatum(d);
    EXPECT_EQ(a, b);

    d.epsgIndex = 1;
    b.setDatum(d);
    EXPECT_NE(a, b);
}

// Name, authority and table index depend on the datum kind: they read back as set until the kind
// becomes None, then as empty, empty and -1, although the test never clears them.
TEST(CoordinateSystem, KindZeroReadsAsEmpty) {
    CoordinateSystem cs = customTransverseMercator();
    cs.setAuthority("EPSG::32633");
    cs.setEpsgIndex(4496);
    EXPECT_EQ(cs.name(), "Custom TM");
    EXPECT_EQ(cs.authority(), "EPSG::32633");
    EXPECT_EQ(cs.epsgIndex(), 4496);

    Datum d = cs.datum();
    d.kind = Datum::None;
    cs.setDatum(d);
    EXPECT_FALSE(cs.isValid());
    EXPECT_EQ(cs.name(), "");
    EXPECT_EQ(cs.authority(), "");
    EXPECT_EQ(cs.epsgIndex(), -1);

    const CoordinateSystem empty;
    EXPECT_FALSE(empty.isValid());
    EXPECT_EQ(empty.method, MethodNone);
    // A factor of 0 marks an unset unit; project and unproject test for it and skip the scaling,
    // which avoids a division by zero.
    EXPECT_EQ(empty.unit.factor, 0.0);
    EXPECT_EQ(empty.unit.epsgIndex, -1);
    EXPECT_EQ(empty.datum().epsgIndex, -1);
    EXPECT_EQ(empty.datum().ellipsoid.epsgIndex, -1);
    EXPECT_EQ(empty.geographicUnit.epsgIndex, -1);
}

TEST(CoordinateSystem, KindTests) {
    struct KindCase {
        int32_t kind;
        int32_t method;
        bool valid, local, geographic, projected;
    };
    // The kind is decided first: None makes every predicate false even with a projection method,
    // and Local stays local even with MethodGeographic. Only a geodetic datum lets the method
    // choose, and with MethodNone it is valid yet neither geographic nor projected.
    const KindCase cases[] = {
        {Datum::None, MethodTransverseMercator, false, false, false, false},
        {Datum::Local, MethodNone, true, true, false, false},
        {Datum::Local, MethodGeographic, true, true, false, false},
        {Datum::Geodetic, MethodNone, true, false, false, false},
        {Datum::Geodetic, MethodGeographic, true, false, true, false},
        {Datum::Geodetic, MethodPseudoMercator, true, false, false, true},
        {Datum::Geodetic, MethodPolarStereographicC, true, false, false, true},
    };
    for (const KindCase& c : cases) {
        CoordinateSystem cs;
        Datum d;
        d.kind = c.kind;
        cs.setDatum(d);
        cs.method = c.method;
        EXPECT_EQ(cs.isValid(), c.valid) << c.kind << "/" << c.method;
        EXPECT_EQ(cs.isLocal(), c.local) << c.kind << "/" << c.method;
        EXPECT_EQ(cs.isGeographic(), c.geographic) << c.kind << "/" << c.method;
        EXPECT_EQ(cs.isProjected(), c.projected) << c.kind << "/" << c.method;
    }
}

TEST(CoordinateSystem, EpsgCodeFromAuthority) {
    // The text must begin with exactly EPSG::, otherwise the result is 32767. After the prefix a
    // leading integer is read: a blank is skipped, a minus sign is kept, trailing letters are
    // dropped so 12ab gives 12, and no digits give 0. A number too large for the type is clamped
    // to 2147483647.
    const struct {
        const char* text;
        int32_t code;
    } cases[] = {
        {"EPSG::4326", 4326},    {"EPSG::", 0},  {"EPSG:: 32633", 32633}, {"EPSG::-5", -5},
        {"EPSG::12ab", 12},      {"EPSG::x", 0}, {"epsg::4326", 32767},   {"EPSG:4326", 32767},
        {"ESRI::102100", 32767}, {"", 32767},    {"EPSG:", 32767},        {"EPSG::99999999999", 2147483647},
        {" EPSG::4326", 32767},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(epsgCodeFromAuthority(c.text), c.code) << '"' << c.text << '"';
    }
}

}  // namespace
