/*
 * Checks the WKT reader and writer against each other and against fixed texts, mostly through
 * CoordinateSystem and for single elements through the readers and builders themselves. The
 * writing tests look at the text produced, the round trips run over the built-in table, and the
 * reading tests feed texts with missing, odd or broken elements. Many texts carry no authority,
 * because a known one makes the reader skip the elements. Numbers such as 234, 4496 or 27 are row
 * positions in the built-in tables, so a row added or moved ahead of them changes the expected
 * values.
 */
#include "crs/wkt_elements.h"

#include <gtest/gtest.h>

#include <string>

#include "crs/epsg_definitions.h"
#include "crs/epsg_tables.h"

namespace {

// Serves twice: as the full text of row 234 and as the nested GEOGCS of row 4496, because the
// writer gives both the same elements in the same order.
const char kWgs84Geogcs[] =
    R"(GEOGCS["WGS 84",DATUM["World Geodetic System 1984",SPHEROID["WGS 84",6378137,298.257223563,)"
    R"(AUTHORITY["EPSG","7030"]],TOWGS84[0,0,0,0,0,0,0],AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,)"
    R"(AUTHORITY["EPSG","8901"]],UNIT["degree",0.017453292519943,AUTHORITY["EPSG","9102"]],)"
    R"(AUTHORITY["EPSG","4326"]])";

// A GEOGCS without any authority, so that every element is read from the text.
const char kPlainGeogcs[] = R"(GEOGCS["GCS",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137,298.257223563]],)"
                            R"(PRIMEM["Greenwich",0],UNIT["Degree",0.0174532925199433]])";

// Adds no UNIT under PROJCS, so these systems read in metres. The parameters text goes in as it is
// and may carry other children of the root, such as an AUTHORITY.
std::string plainProjcs(const std::string& projection, const std::string& parameters) {
    return "PROJCS[\"Custom\"," + std::string(kPlainGeogcs) + ",PROJECTION[\"" + projection + "\"]," +
           parameters + "]";
}

// No standard_parallel_2 is in here, which lets the same list serve the Lambert case that must
// read as the 1SP method.
const std::string kTmParameters =
    R"(PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",15],PARAMETER["scale_factor",0.9996],)"
    R"(PARAMETER["false_easting",500000],PARAMETER["false_northing",0])";

TEST(WktWriting, ExactTexts) {
    // fromEpsg takes a row, not a code: row 234 is EPSG 4326 and row 4496 is EPSG 32633.
    EXPECT_EQ(CoordinateSystem::fromEpsg(234).toWkt(), kWgs84Geogcs);
    EXPECT_EQ(
        CoordinateSystem::fromEpsg(4496).toWkt(),
        std::string(R"(PROJCS["WGS 84 / UTM zone 33N",)") + kWgs84Geogcs +
            R"(,PROJECTION["Transverse_Mercator",AUTHORITY["EPSG","9807"]],PARAMETER["latitude_of_origin",0],)"
            R"(PARAMETER["central_meridian",15],PARAMETER["scale_factor",0.9996],)"
            R"(PARAMETER["false_easting",500000],PARAMETER["false_northing",0],)"
            R"(UNIT["metre",1,AUTHORITY["EPSG","9001"]],AUTHORITY["EPSG","32633"]])");
    EXPECT_EQ(
        CoordinateSystem::fromEpsg(0).toWkt(),
        R"(LOCAL_CS["Local Coordinates",LOCAL_DATUM["Local Datum",0],UNIT["metre",1,AUTHORITY["EPSG","9001"]]])");
    // Hotine writes the parameter name stored files carry.
    EXPECT_NE(CoordinateSystem::fromEpsg(510).toWkt().find(R"(PARAMETER["recitified_grid_angle",90])"),
              std::string::npos);
}

TEST(WktWriting, SystemsWithoutText) {
    EXPECT_EQ(CoordinateSystem().toWkt(), "");
    // Starts from a good geographic row, so that the method alone is what leaves it without a
    // text: MethodNone lies below the writer's range and 20 above it.
    CoordinateSystem geocentric = CoordinateSystem::fromEpsg(234);
    geocentric.method = MethodNone;
    EXPECT_EQ(geocentric.toWkt(), "");
    geocentric.method = 20;
    EXPECT_EQ(geocentric.toWkt(), "");

    // Methods 3 and 6 have no projection name: a bare keyword, no parameters.
    for (int32_t method : {MethodMercatorSpherical, MethodMercatorC}) {
        CoordinateSystem cs = CoordinateSystem::fromEpsg(2242);
        cs.method = method;
        const std::string wkt = cs.toWkt();
        // UNIT right behind the bare keyword shows that the false easting and northing are left
        // out too.
        EXPECT_NE(wkt.find("]],PROJECTION,UNIT[\"metre\""), std::string::npos) << wkt;
        EXPECT_EQ(wkt.find("PARAMETER"), std::string::npos);
        // With its authority the text would read back as the built-in row; without it the
        // childless PROJECTION makes the read fail.
        cs.setAuthority("");
        CoordinateSystem back;
        EXPECT_FALSE(back.initFromWkt(cs.toWkt()));
    }

    // A datum without TOWGS84 writes none; one with zero values writes all seven.
    CoordinateSystem cs = CoordinateSystem::fromEpsg(234);
    Datum d = cs.datum();
    d.hasToWgs84 = false;
    cs.setDatum(d);
    EXPECT_EQ(cs.toWkt().find("TOWGS84"), std::string::npos);
}

// Every built-in row reads back equal from its text and writes the same text
// again.
TEST(WktRoundTrip, EveryBuiltInRow) {
    // A text with a known root authority comes back through the row lookup, so its elements aren't
    // tested here. Row 0 has no authority and is found by its name, unit and datum.
    for (int32_t row = 0; row < kEpsgSystemCount; ++row) {
        const CoordinateSystem cs = CoordinateSystem::fromEpsg(row);
        const std::string wkt = cs.toWkt();
        CoordinateSystem back;
        ASSERT_TRUE(back.init(wkt)) << row << " " << wkt;
        ASSERT_EQ(back, cs) << row;
        ASSERT_EQ(back.toWkt(), wkt) << row;
    }
}

// Without its own authority, every built-in row reads back the same
// projection, parameters and base system from the elements alone.
TEST(WktRoundTrip, EveryBuiltInRowFromItsElements) {
    // Starts at 1 because row 0 has no authority to drop: its text would match row 0 again, and
    // the index would be 0, not -1.
    for (int32_t row = 1; row < kEpsgSystemCount; ++row) {
        const CoordinateSystem cs = CoordinateSystem::fromEpsg(row);
        CoordinateSystem custom = cs;
        custom.setAuthority("");
        CoordinateSystem read;
        ASSERT_TRUE(read.initFromWkt(custom.toWkt())) << row;
        EXPECT_EQ(read.epsgIndex(), -1);
        custom.setEpsgIndex(-1);
        ASSERT_EQ(read, custom) << row << " " << custom.toWkt();
        ASSERT_EQ(read.geographicName, cs.geographicName) << row;
        ASSERT_EQ(read.geographicUnit, cs.geographicUnit) << row;
    }
}

TEST(WktReading, AuthorityTexts) {
    CoordinateSystem cs;
    ASSERT_TRUE(cs.init("EPSG::32633"));
    EXPECT_EQ(cs.epsgIndex(), 4496);
    // 3035 is not among the built-in systems, and the trailing blank in the second text is not
    // trimmed. Both carry the "EPSG::" prefix, so neither is tried as WKT, and the filled object
    // must come through unchanged.
    for (const char* text : {"EPSG::3035", "EPSG::32633 "}) {
        CoordinateSystem unchanged = CoordinateSystem::fromEpsg(234);
        EXPECT_FALSE(unchanged.init(text)) << text;
        EXPECT_EQ(unchanged, CoordinateSystem::fromEpsg(234)) << text;
        EXPECT_EQ(unchanged.epsgIndex(), 234) << text;
    }
    // Another letter case is no authority text: it is read as WKT, and fails.
    EXPECT_FALSE(cs.init("epsg::32633"));
    EXPECT_FALSE(CoordinateSystem::fromString("EPSG::3035").isValid());
    EXPECT_EQ(CoordinateSystem::fromString("EPSG::4326").epsgIndex(), 234);

    // A root authority of a built-in row wins over everything the text says.
    CoordinateSystem fromText;
    // The AUTHORITY is passed along with the parameters and so ends up directly under PROJCS. The
    // text says 99 for the central meridian, row 4496 says 15, and 15 must win.
    ASSERT_TRUE(fromText.initFromWkt(
        plainProjcs("Transverse_Mercator", R"(PARAMETER["central_meridian",99],AUTHORITY["EPSG","32633"])")));
    EXPECT_EQ(fromText.epsgIndex(), 4496);
    EXPECT_EQ(fromText.longitudeOfOrigin, 15);
}

TEST(WktReading, CustomTransverseMercator) {
    CoordinateSystem cs;
    cs.scaleFactor = 7;
    cs.azimuth = 33;  // not in the text: kept
    ASSERT_TRUE(cs.initFromWkt(plainProjcs("Transverse_Mercator", kTmParameters)));
    EXPECT_TRUE(cs.isProjected());
    EXPECT_EQ(cs.name(), "Custom");
    EXPECT_EQ(cs.method, MethodTransverseMercator);
    EXPECT_EQ(cs.epsgIndex(), -1);
    EXPECT_EQ(cs.authority(), "");
    EXPECT_EQ(cs.longitudeOfOrigin, 15);
    EXPECT_EQ(cs.scaleFactor, 0.9996);
    EXPECT_EQ(cs.falseEasting, 500000);
    EXPECT_EQ(cs.azimuth, 33);
    EXPECT_EQ(cs.unit.authority, "EPSG::9001");  // no UNIT: metre
    EXPECT_EQ(cs.geographicName, "GCS");
    EXPECT_EQ(cs.geographicAuthority, "");
    // Names and values without authorities are matched to the tables.
    EXPECT_EQ(cs.datum().ellipsoid.authority, "EPSG::7030");
    EXPECT_EQ(cs.datum().ellipsoid.epsgIndex, 27);
    EXPECT_EQ(cs.datum().primeMeridian.authority, "EPSG::8901");
    EXPECT_EQ(cs.geographicUnit.authority, "EPSG::9102");
    // A geodetic datum is looked up by authority only, never by name, so it keeps its own name and
    // gets no index although its ellipsoid was matched.
    EXPECT_EQ(cs.datum().name, "D_WGS_1984");
    EXPECT_EQ(cs.datum().epsgIndex, -1);
    EXPECT_FALSE(cs.datum().hasToWgs84);
}

TEST(WktReading, ProjectedCases) {
    // The -1 of a failing case is only a filler, as the method is compared on success alone. A
    // GEOGCS authority that names a projected row fails without a try at the elements, while EPSG
    // 4326 is enough by itself, with no DATUM.
    const struct {
        const char* what;
        std::string text;
        bool ok;
        int32_t method;
    } cases[] = {
        {"LCC without a second parallel", plainProjcs("Lambert_Conformal_Conic", kTmParameters), true,
         MethodLambertConic1SP},
        {"LCC with a second parallel",
         plainProjcs("Lambert_Conformal_Conic", R"(PARAMETER["Standard_Parallel_2",45])"), true,
         MethodLambertConic2SP},
        {"mixed-case parameter name",
         plainProjcs("Transverse_Mercator", R"(PARAMETER["Central_Meridian",9])"), true,
         MethodTransverseMercator},
        {"misspelt grid angle as stored",
         plainProjcs("Oblique_Mercator", R"(PARAMETER["recitified_grid_angle",90])"), true, MethodHotineB},
        {"correctly spelt grid angle",
         plainProjcs("Hotine_Oblique_Mercator", R"(PARAMETER["rectified_grid_angle",90])"), true,
         MethodHotineA},
        {"projection name in lower case", plainProjcs("transverse_mercator", kTmParameters), false, -1},
        {"unknown projection", plainProjcs("Mercator", ""), false, -1},
        {"unknown parameter", plainProjcs("Transverse_Mercator", R"(PARAMETER["zone",33])"), false, -1},
        {"parameter without value", plainProjcs("Transverse_Mercator", R"(PARAMETER["scale_factor"])"), false,
         -1},
        {"PROJECTION without name", "PROJCS[\"C\"," + std::string(kPlainGeogcs) + ",PROJECTION]", false, -1},
        {"no PROJECTION", "PROJCS[\"C\"," + std::string(kPlainGeogcs) + "]", false, -1},
        {"no GEOGCS", R"(PROJCS["C",PROJECTION["Transverse_Mercator"]])", false, -1},
        {"GEOGCS naming a projected row",
         R"(PROJCS["C",GEOGCS["G",AUTHORITY["EPSG","32633"]],PROJECTION["Transverse_Mercator"]])", false, -1},
        {"GEOGCS by authority alone",
         R"(PROJCS["C",GEOGCS["G",AUTHORITY["EPSG","4326"]],PROJECTION["Transverse_Mercator"]])", true,
         MethodTransverseMercator},
        {"GEOGCS without DATUM", R"(PROJCS["C",GEOGCS["G"],PROJECTION["Transverse_Mercator"]])", false, -1},
        {"unbalanced", plainProjcs("Transverse_Mercator", kTmParameters) + "]", false, -1},
        {"other root", R"(GEOCCS["G",DATUM["D",SPHEROID["S",1,2]]])", false, -1},
        {"root without children", "PROJCS", false, -1},
    };
    for (const auto& c : cases) {
        // A fresh object each time, because a read leaves fields behind that a later case could
        // pick up.
        CoordinateSystem cs;
        EXPECT_EQ(cs.initFromWkt(c.text), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(cs.method, c.method) << c.what;
        }
    }

    CoordinateSystem byAuthority;
    // DATUM["x"] has no SPHEROID and would fail if it were read, so success shows that the GEOGCS
    // authority is used instead. The name "ignored" gives way to the row's, and the unit is the
    // row's grad, not the default degree.
    ASSERT_TRUE(byAuthority.initFromWkt(
        R"(PROJCS["C",GEOGCS["ignored",DATUM["x"],AUTHORITY["EPSG","4807"]],PROJECTION["Transverse_Mercator"]])"));
    EXPECT_EQ(byAuthority.geographicName, "NTF (Paris)");
    EXPECT_EQ(byAuthority.geographicUnit.name, "grad");
    EXPECT_EQ(byAuthority.datum().epsgIndex, 463);
}

TEST(WktReading, GeographicAndLocalCases) {
    CoordinateSystem cs;
    // PRIMEM and UNIT are missing and must come from the defaults; TOWGS84 has three of seven
    // values, and the rest must be zero.
    ASSERT_TRUE(cs.initFromWkt(R"(GEOGCS["G",DATUM["D",SPHEROID["S",6378000,300],TOWGS84[1,2,3]]])"));
    EXPECT_TRUE(cs.isGeographic());
    EXPECT_EQ(cs.datum().primeMeridian.authority, "EPSG::8901");
    EXPECT_EQ(cs.unit.authority, "EPSG::9102");
    EXPECT_TRUE(cs.datum().hasToWgs84);
    const double shift[7] = {1, 2, 3, 0, 0, 0, 0};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(cs.datum().toWgs84[i], shift[i]);
    EXPECT_EQ(cs.datum().ellipsoid.epsgIndex, -1);  // unknown name: kept as read

    // Lower-case keywords, round brackets and white space read like the canonical form.
    CoordinateSystem loose;
    ASSERT_TRUE(loose.initFromWkt(
        "geogcs ( \"WGS 84\" , datum(\"World Geodetic System 1984\", spheroid(\"WGS 84\", 6378137, "
        "298.257223563, authority(\"EPSG\",\"7030\"))), primem(\"Madrid\", -3.6879388888889), "
        "unit(\"degree\", 0.017453292519943))"));
    EXPECT_EQ(loose.datum().primeMeridian.epsgIndex, 4);  // matched by name and value
    EXPECT_EQ(loose.datum().primeMeridian.authority, "EPSG::8905");
    EXPECT_EQ(loose.unit.epsgIndex, 46);
    EXPECT_EQ(loose.datum().ellipsoid.epsgIndex, 27);

    // An unknown element authority keeps the element as read.
    CoordinateSystem unknown;
    // UNIT["Meter",1] alone would match the metre, row 3. The authority X::1 is unknown and blocks
    // that search, so name and authority stay as written.
    ASSERT_TRUE(unknown.initFromWkt(
        R"(GEOGCS["G",DATUM["D",SPHEROID["S",1,2]],UNIT["Meter",1,AUTHORITY["X","1"]]])"));
    EXPECT_EQ(unknown.unit.name, "Meter");
    EXPECT_EQ(unknown.unit.authority, "X::1");
    EXPECT_EQ(unknown.unit.epsgIndex, -1);

    // Unquoted names read in upper case; an empty quoted name keeps its quotes.
    CoordinateSystem names;
    ASSERT_TRUE(names.initFromWkt(R"(LOCAL_CS[bare,LOCAL_DATUM["",0]])"));
    EXPECT_EQ(names.name(), "BARE");
    EXPECT_EQ(names.datum().name, "\"\"");
    EXPECT_EQ(names.unit.authority, "EPSG::9102");  // no UNIT: the degree
    EXPECT_EQ(names.epsgIndex(), -1);

    CoordinateSystem local;
    // Three matches in a chain: "Meter" with 1.0000000001 gives the built-in metre, "Local Datum"
    // gives datum row 0, and these two with the system's name give system row 0.
    ASSERT_TRUE(local.initFromWkt(
        R"(LOCAL_CS["Local Coordinates",LOCAL_DATUM["Local Datum",0],UNIT["Meter",1.0000000001]])"));
    EXPECT_EQ(local.epsgIndex(), 0);
    EXPECT_EQ(local.datum().epsgIndex, 0);
    EXPECT_TRUE(local.isLocal());

    // A missing PRIMEM or UNIT has a default, but one that is there and too short must fail, as in
    // the cases with "P", "U" and the bare UNIT.
    const char* failing[] = {
        R"(GEOGCS["G"])",
        R"(GEOGCS["G",DATUM["D"]])",
        R"(GEOGCS["G",DATUM["D",SPHEROID["S",1]]])",
        R"(GEOGCS["G",DATUM["D",SPHEROID["S",1,2]],PRIMEM["P"]])",
        R"(GEOGCS["G",DATUM["D",SPHEROID["S",1,2]],UNIT["U"]])",
        R"(GEOGCS["G",DATUM])",
        R"(LOCAL_CS["L"])",
        R"(LOCAL_CS["L",LOCAL_DATUM])",
        R"(LOCAL_CS["L",LOCAL_DATUM["D",0],UNIT])",
    };
    for (const char* text : failing) {
        CoordinateSystem c;
        EXPECT_FALSE(c.initFromWkt(text)) << text;
    }
}

TEST(WktReading, ElementTableMatching) {
    // The allowance is relative: a metre accepts up to 1e-7, so a difference of 9e-8 matches and
    // 1.1e-7 doesn't; a kilometre accepts up to 1e-4, so 999.99991 matches and 999.99989 doesn't.
    // "metres" has no alias, unlike "Meter".
    const struct {
        const char* text;
        int32_t row;
    } units[] = {
        {R"(UNIT["Meter",1])", 3},
        {R"(UNIT["metre",1.00000009])", 3},  // within the relative 1e-7
        {R"(UNIT["metre",1.00000011])", -1},
        {R"(UNIT["kilometre",999.99991])", 13},
        {R"(UNIT["kilometre",999.99989])", -1},
        {R"(UNIT["Degree",0.0174532925199433])", 46},
        {R"(UNIT["US survey foot",0.304800609601219])", 5},
        {R"(UNIT["metres",1])", -1},
    };
    for (const auto& u : units) {
        Unit unit;
        // The read succeeds for the rows with -1 too; a failed table match only leaves the record
        // without an index.
        ASSERT_TRUE(readWktUnit(parseWkt(u.text), unit)) << u.text;
        EXPECT_EQ(unit.epsgIndex, u.row) << u.text;
    }
    Ellipsoid sphere;
    ASSERT_TRUE(readWktSpheroid(parseWkt(R"(SPHEROID["Sphere",6371000,0])"), sphere));
    EXPECT_EQ(sphere.epsgIndex, 32);
    ASSERT_TRUE(readWktSpheroid(parseWkt(R"(SPHEROID["Sphere",6371000,1e-9])"), sphere));
    EXPECT_EQ(sphere.epsgIndex, -1);  // a sphere matches only exactly
    Ellipsoid grs;
    ASSERT_TRUE(readWktSpheroid(
        parseWkt(R"(SPHEROID["GRS 1980",6378137,298.257222101,AUTHORITY["EPSG","7019"]])"), grs));
    EXPECT_EQ(grs.epsgIndex, 18);
    Datum datum;
    EXPECT_FALSE(readWktDatum(parseWkt(R"(VERT_DATUM["V",2005])"), datum));
    // No SPHEROID is needed here, because the known authority is tried before the elements; the
    // name "x" is replaced as well.
    ASSERT_TRUE(readWktDatum(parseWkt(R"(DATUM["x",AUTHORITY["EPSG","6277"]])"), datum));
    EXPECT_EQ(datum.name, "OSGB 1936");
    EXPECT_EQ(datum.epsgIndex, 250);
}

TEST(WktElements, Builders) {
    EXPECT_EQ(makeWktAuthority("EPSG::4326").toString(), R"(AUTHORITY["EPSG","4326"])");
    // The cut is at the first "::", so the code may hold another one.
    EXPECT_EQ(makeWktAuthority("A::B::C").toString(), R"(AUTHORITY["A","B::C"])");
    EXPECT_EQ(makeWktAuthority("plain").toString(), R"(AUTHORITY["plain",""])");
    EXPECT_EQ(makeWktProjection(MethodPolarStereographicC).toString(),
              R"(PROJECTION["PolarStereographicC",AUTHORITY["EPSG","9830"]])");
    EXPECT_EQ(makeWktProjection(MethodMercatorC).toString(), "PROJECTION");
    EXPECT_EQ(makeWktParameter("azimuth", 90.5).toString(), R"(PARAMETER["azimuth",90.5])");
    // An AUTHORITY with one child counts as none. The lower-case "epsg" in the next check stays as
    // written.
    EXPECT_EQ(wktAuthority(parseWkt(R"(X[AUTHORITY["EPSG"]])")), "");
    EXPECT_EQ(wktAuthority(parseWkt(R"(X[AUTHORITY["epsg","1"]])")), "epsg::1");
}

}  // namespace
