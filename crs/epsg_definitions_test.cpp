/*
 * Checks the built-in EPSG tables and the records and coordinate systems built from them. The
 * EpsgTables tests read the raw rows for order and cross-references, then compare chosen rows with
 * what the epsgUnit, epsgEllipsoid, epsgPrimeMeridian and epsgDatum functions return. The
 * EpsgSystems tests go one level up, through fromEpsg, initFromEpsg and initFromAuthority. Row
 * numbers are written out as literals, so inserting or removing a table row shifts the
 * expectations behind it. The number 457 recurs as the border in the systems table: row 0 is the
 * local default, rows 1 to 456 are geographic, and projected systems follow.
 */
#include "crs/epsg_definitions.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "crs/epsg_tables.h"

namespace {

// Compares neighbours over the half-open range from first to end, so row first serves just as the
// predecessor of the next one. The comparison is strict: two equal codes fail as well as a falling
// pair, which makes codes unique within a checked group.
template <class Row, int32_t N>
void expectAscendingCodes(const Row (&rows)[N], int32_t first, int32_t end, const char* table) {
    for (int32_t i = first + 1; i < end; ++i) {
        EXPECT_LT(epsgCodeFromAuthority(rows[i - 1].authority), epsgCodeFromAuthority(rows[i].authority))
            << table << " row " << i;
    }
}

TEST(EpsgTables, RowsAreSortedByCodeWithinTheirGroups) {
    expectAscendingCodes(EpsgUnits, 0, kEpsgUnitCount, "units");
    expectAscendingCodes(EpsgEllipsoids, 0, kEpsgEllipsoidCount, "ellipsoids");
    expectAscendingCodes(EpsgPrimeMeridians, 0, kEpsgPrimeMeridianCount, "prime meridians");
    // Datums and systems start at 1 because their row 0 has an empty authority and so no code to
    // compare.
    expectAscendingCodes(EpsgDatums, 1, kEpsgDatumCount, "datums");
    expectAscendingCodes(EpsgSystems, 1, 457, "geographic systems");
    // The systems are checked as two groups since the order starts afresh at 457. EPSG::4326 sits
    // in row 234 and the lower code EPSG::2056 in row 510, so one run over the whole table would
    // fail.
    expectAscendingCodes(EpsgSystems, 457, kEpsgSystemCount, "projected systems");

    EXPECT_STREQ(EpsgDatums[0].authority, "");
    EXPECT_STREQ(EpsgSystems[0].authority, "");
    for (int32_t i = 1; i < kEpsgSystemCount; ++i) {
        const EpsgSystemRow& row = EpsgSystems[i];
        // Searching backwards from position 0 can match at the start alone, so this is a prefix
        // test. The assertions from here on end the test at the first bad row instead of going on
        // with an index that may lie outside a table.
        ASSERT_EQ(std::string(row.authority).rfind("EPSG::", 0), 0u) << i;
        // Datum 0 is the local datum, which just system row 0 may use, hence the lower bound of 1.
        ASSERT_GE(row.datum, 1) << i;
        ASSERT_LT(row.datum, kEpsgDatumCount) << i;
        ASSERT_GE(row.unit, 0) << i;
        ASSERT_LT(row.unit, kEpsgUnitCount) << i;
        if (i < 457) {
            EXPECT_EQ(row.method, 1) << i;
            EXPECT_EQ(row.base, -1) << i;
            // Unit rows 46 and 49 are degree (EPSG::9102) and grad (EPSG::9105). Row 55 is called
            // degree too, but carries EPSG::9122 and is not accepted here.
            EXPECT_TRUE(row.unit == 46 || row.unit == 49) << i;
        } else {
            EXPECT_GE(row.method, 2) << i;
            // The base is a geographic row on the same datum.
            ASSERT_GE(row.base, 1) << i;
            // Both bounds on the base must hold before the next check uses it as an index into
            // EpsgSystems.
            ASSERT_LT(row.base, 457) << i;
            EXPECT_EQ(row.datum, EpsgSystems[row.base].datum) << i;
        }
    }
    for (int32_t i = 1; i < kEpsgDatumCount; ++i) {
        // Row 0 is left out because the local datum has another kind and refers to no ellipsoid or
        // prime meridian; its references are -1.
        EXPECT_EQ(EpsgDatums[i].kind, 1) << i;
        EXPECT_GE(EpsgDatums[i].ellipsoid, 0) << i;
        EXPECT_GE(EpsgDatums[i].primeMeridian, 0) << i;
    }
}

// Pins how many system rows use each table method number. The counts add up to 4591, the size of
// the table: 1 local row, 456 geographic and 4134 projected ones. Maps compare by key as well as
// by count, so a row with method 3 or 6, which have no entry here, fails the test even if the
// total stays the same.
TEST(EpsgTables, RowsPerMethod) {
    const std::map<int32_t, int> expected = {
        {0, 1},     {1, 456}, {2, 1},   {4, 13},  {5, 3},   {7, 74}, {8, 906}, {9, 19},  {10, 20},
        {11, 2958}, {12, 28}, {13, 18}, {14, 10}, {15, 28}, {16, 2}, {17, 14}, {18, 11}, {19, 29},
    };
    std::map<int32_t, int> counted;
    for (const EpsgSystemRow& row : EpsgSystems)
        ++counted[row.method];
    EXPECT_EQ(counted, expected);
}

TEST(EpsgTables, TellingRowsOfTheElementTables) {
    // Factors are compared for exact equality, so the table must hold the same decimals as written
    // here, not a value computed afresh. The mil_6400 factor, for instance, is 2 pi / 6400 rounded
    // to 14 significant digits. Rows 46 and 55 share both name and factor, which leaves the
    // authority as the one thing that tells them apart in the lookup.
    const struct {
        int32_t row;
        const char* name;
        double factor;
        const char* authority;
    } units[] = {
        {0, "millimetre", 0.001, "EPSG::1025"},
        {5, "US survey foot", 0.30480060960122, "EPSG::9003"},
        {46, "degree", 0.017453292519943, "EPSG::9102"},
        {49, "grad", 0.015707963267949, "EPSG::9105"},
        {54, "mil_6400", 0.00098174770424681, "EPSG::9114"},
        {55, "degree", 0.017453292519943, "EPSG::9122"},
        {66, "British link (Sears 1922 truncated)", 0.20116756, "EPSG::9302"},
    };
    for (const auto& u : units) {
        const Unit unit = epsgUnit(u.row);
        EXPECT_EQ(unit.name, u.name);
        EXPECT_EQ(unit.factor, u.factor) << u.name;
        EXPECT_EQ(unit.authority, u.authority);
        EXPECT_EQ(unit.epsgIndex, u.row);
        EXPECT_EQ(findEpsgUnit(u.authority), u.row);
    }

    // An inverse flattening of 0 stands for a sphere, since a true sphere would need an infinite
    // one. Rows 40 and 41 have the same name but radii 10 m apart, so a lookup by name could not
    // separate them.
    const struct {
        int32_t row;
        const char* name;
        double a, invf;
        const char* authority;
    } ellipsoids[] = {
        {0, "CGCS2000", 6378137.0, 298.257222101, "EPSG::1024"},
        {7, "Clarke 1858", 6378293.6452088, 294.26067636926, "EPSG::7007"},
        {27, "WGS 84", 6378137.0, 298.257223563, "EPSG::7030"},
        {31, "Clarke 1880", 6378249.144808, 293.46630765564, "EPSG::7034"},
        {32, "Sphere", 6371000.0, 0.0, "EPSG::7035"},
        {39, "Bessel Namibia (GLM)", 6377483.8652804, 299.1528128, "EPSG::7046"},
        {40, "GRS 1980 Authalic Sphere", 6370997.0, 0.0, "EPSG::7047"},
        {41, "GRS 1980 Authalic Sphere", 6371007.0, 0.0, "EPSG::7048"},
        {52, "Popular Visualisation Sphere", 6378137.0, 0.0, "EPSG::7059"},
    };
    for (const auto& e : ellipsoids) {
        const Ellipsoid ellipsoid = epsgEllipsoid(e.row);
        EXPECT_EQ(ellipsoid.name, e.name);
        EXPECT_EQ(ellipsoid.semiMajorAxis, e.a) << e.name;
        EXPECT_EQ(ellipsoid.inverseFlattening, e.invf) << e.name;
        EXPECT_EQ(findEpsgEllipsoid(e.authority), e.row);
    }

    // Longitudes are held in decimal degrees whatever the notation of the source. Lisbon is 9
    // degrees 7 minutes 54.862 seconds west: 9 + 7/60 + 54.862/3600 = 9.1319061111. For Paris,
    // 2.5969213 grad times 0.9 gives 2.33722917.
    EXPECT_EQ(epsgPrimeMeridian(1).longitude, -9.1319061111111);  // Lisbon, sexagesimal in the dataset
    EXPECT_EQ(epsgPrimeMeridian(2).longitude, 2.33722917);        // Paris, grad in the dataset
    EXPECT_EQ(epsgPrimeMeridian(4).longitude, -3.6879388888889);  // Madrid
    EXPECT_EQ(epsgPrimeMeridian(13).name, "Paris RGS");
    EXPECT_EQ(epsgPrimeMeridian(13).longitude, 2.3372083333333);
    EXPECT_EQ(findEpsgPrimeMeridian("EPSG::8914"), 13);
}

TEST(EpsgTables, TellingDatumRows) {
    // The seven shift numbers follow the TOWGS84 order: three translations in metres, three
    // rotations in arc seconds and a scale difference in parts per million. A flag of true with
    // seven zeros (rows 242 and 293) means a known shift of nothing, which differs from row 0,
    // where no shift is given. Authority texts are unique per table at most: EPSG::1024 is datum
    // row 1 here and also ellipsoid row 0, so each table has its own find function.
    const struct {
        int32_t row;
        const char* name;
        int32_t ellipsoid, meridian;
        bool hasShift;
        double shift[7];
        const char* authority;
    } datums[] = {
        {0, "Local Datum", -1, -1, false, {0, 0, 0, 0, 0, 0, 0}, ""},
        {1,
         "Hungarian Datum 1909",
         4,
         0,
         true,
         {595.48, 121.69, 515.35, 4.115, -2.9383, 0.853, -3.408},
         "EPSG::1024"},
        {203, "European Datum 1950", 21, 0, true, {-87, -98, -121, 0, 0, 0, 0}, "EPSG::6230"},
        {240, "North American Datum 1927", 8, 0, true, {-10, 158, 187, 0, 0, 0, 0}, "EPSG::6267"},
        {242, "North American Datum 1983", 18, 0, true, {0, 0, 0, 0, 0, 0, 0}, "EPSG::6269"},
        {250,
         "OSGB 1936",
         1,
         0,
         true,
         {446.448, -125.157, 542.06, 0.15, 0.247, 0.842, -20.489},
         "EPSG::6277"},
        {285,
         "Deutsches Hauptdreiecksnetz",
         4,
         0,
         true,
         {598.1, 73.7, 418.2, 0.202, 0.045, -2.455, 6.7},
         "EPSG::6314"},
        {293, "World Geodetic System 1984", 27, 0, true, {0, 0, 0, 0, 0, 0, 0}, "EPSG::6326"},
        {463,
         "Nouvelle Triangulation Francaise (Paris)",
         11,
         2,
         true,
         {-168, -60, 320, 0, 0, 0, 0},
         "EPSG::6807"},
    };
    for (const auto& d : datums) {
        const Datum datum = epsgDatum(d.row);
        EXPECT_EQ(datum.name, d.name);
        EXPECT_EQ(datum.kind, d.row == 0 ? Datum::Local : Datum::Geodetic) << d.name;
        // The nested records carry their own row numbers, which shows that the datum row's
        // references were followed. For the local datum both are -1, the index of an empty record.
        EXPECT_EQ(datum.ellipsoid.epsgIndex, d.ellipsoid) << d.name;
        EXPECT_EQ(datum.primeMeridian.epsgIndex, d.meridian) << d.name;
        EXPECT_EQ(datum.hasToWgs84, d.hasShift) << d.name;
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(datum.toWgs84[i], d.shift[i]) << d.name << " " << i;
        EXPECT_EQ(datum.authority, d.authority);
        EXPECT_EQ(datum.epsgIndex, d.row);
    }
    EXPECT_EQ(epsgDatum(463).primeMeridian.name, "Paris");
    EXPECT_EQ(epsgDatum(293).ellipsoid.name, "WGS 84");
    EXPECT_EQ(findEpsgDatum("EPSG::6326"), 293);
    EXPECT_EQ(findEpsgDatum(""), 0);  // the local datum's empty authority
}

// Probes both edges of the valid range: -1 and the row count must give empty records, while the
// last row, count - 1, must still be found. The two lookups at the end differ from a real
// authority by letter case and by a trailing space, and neither may match.
TEST(EpsgTables, RowsOutsideATableGiveEmptyRecords) {
    for (int32_t row : {-1, kEpsgUnitCount}) {
        const Unit unit = epsgUnit(row);
        EXPECT_EQ(unit.name, "");
        EXPECT_EQ(unit.factor, 0.0);
        EXPECT_EQ(unit.epsgIndex, -1);
    }
    EXPECT_EQ(epsgEllipsoid(kEpsgEllipsoidCount).epsgIndex, -1);
    EXPECT_EQ(epsgPrimeMeridian(-1).epsgIndex, -1);
    const Datum datum = epsgDatum(kEpsgDatumCount);
    EXPECT_EQ(datum.kind, Datum::None);
    EXPECT_FALSE(datum.hasToWgs84);
    EXPECT_EQ(datum.epsgIndex, -1);
    EXPECT_EQ(epsgDatum(kEpsgDatumCount - 1).epsgIndex, kEpsgDatumCount - 1);
    EXPECT_EQ(findEpsgUnit("epsg::9001"), -1);
    EXPECT_EQ(findEpsgSystem("EPSG::4326 "), -1);
}

// Row 0 is a valid system even though its authority is empty, so validity can't be judged from
// that text. Its unit is a full metre record with an authority of its own. The first index past
// the table and -1 both give an invalid system.
TEST(EpsgSystems, LocalDefaultIsRowZero) {
    const CoordinateSystem cs = CoordinateSystem::fromEpsg(0);
    EXPECT_TRUE(cs.isLocal());
    EXPECT_EQ(cs.name(), "Local Coordinates");
    EXPECT_EQ(cs.datum().name, "Local Datum");
    EXPECT_EQ(cs.datum().kind, Datum::Local);
    EXPECT_EQ(cs.datum().authority, "");
    EXPECT_EQ(cs.unit.name, "metre");
    EXPECT_EQ(cs.unit.factor, 1.0);
    EXPECT_EQ(cs.unit.authority, "EPSG::9001");
    EXPECT_EQ(cs.authority(), "");
    EXPECT_EQ(cs.epsgIndex(), 0);
    EXPECT_EQ(cs.method, MethodNone);

    EXPECT_FALSE(CoordinateSystem::fromEpsg(kEpsgSystemCount).isValid());
    EXPECT_TRUE(CoordinateSystem::fromEpsg(kEpsgSystemCount - 1).isValid());
    EXPECT_FALSE(CoordinateSystem::fromEpsg(-1).isValid());
}

TEST(EpsgSystems, GeographicWgs84) {
    CoordinateSystem cs;
    ASSERT_TRUE(cs.initFromAuthority("EPSG::4326"));
    EXPECT_EQ(cs.epsgIndex(), 234);
    EXPECT_TRUE(cs.isGeographic());
    EXPECT_EQ(cs.name(), "WGS 84");
    EXPECT_EQ(cs.datum().name, "World Geodetic System 1984");
    EXPECT_EQ(cs.datum().ellipsoid.name, "WGS 84");
    EXPECT_EQ(cs.datum().ellipsoid.semiMajorAxis, 6378137.0);
    EXPECT_EQ(cs.datum().ellipsoid.inverseFlattening, 298.257223563);
    EXPECT_EQ(cs.datum().primeMeridian.name, "Greenwich");
    EXPECT_TRUE(cs.datum().hasToWgs84);
    EXPECT_EQ(cs.unit.name, "degree");
    EXPECT_EQ(cs.unit.factor, 0.017453292519943);
    EXPECT_EQ(cs.unit.authority, "EPSG::9102");

    // "NTF (Paris)" counts its angles in grad.
    ASSERT_TRUE(cs.initFromAuthority("EPSG::4807"));
    EXPECT_EQ(cs.epsgIndex(), 403);
    EXPECT_EQ(cs.unit.authority, "EPSG::9105");
}

TEST(EpsgSystems, TellingProjectedRows) {
    const struct {
        const char* authority;
        int32_t row;
        const char* name;
        int32_t datum, method;
        // The nine numbers are latitude and longitude of origin, scale factor, false easting and
        // northing, two standard parallels, azimuth and rectified grid angle. A parameter the
        // method doesn't use is expected as 0, the scale factor included, as the Albers and
        // Pseudo-Mercator entries show. Values stay in the units of the system: 52 for EPSG::27572
        // is in grad (46.8 degrees), and the false easting 1640416.67 of EPSG::32664 is in US
        // survey feet, about 500000 m.
        double parameters[9];
        const char* unit;
        const char* base;
    } systems[] = {
        {"EPSG::2056",
         510,
         "CH1903+ / LV95",
         127,
         MethodHotineB,
         {46.952405555556, 7.4395833333333, 1, 2600000, 1200000, 0, 0, 90, 90},
         "EPSG::9001",
         "EPSG::4150"},
        {"EPSG::3857",
         2242,
         "WGS 84 / Pseudo-Mercator",
         293,
         MethodPseudoMercator,
         {},
         "EPSG::9001",
         "EPSG::4326"},
        {"EPSG::5070",
         2533,
         "NAD83 / Conus Albers",
         242,
         MethodAlbersEqualArea,
         {23, -96, 0, 0, 0, 29.5, 45.5, 0, 0},
         "EPSG::9001",
         "EPSG::4269"},
        {"EPSG::27572",
         3816,
         "NTF (Paris) / Lambert zone II",
         463,
         MethodLambertConic1SP,
         {52, 0, 0.99987742, 600000, 2200000, 0, 0, 0, 0},
         "EPSG::9001",
         "EPSG::4807"},
        {"EPSG::32633",
         4496,
         "WGS 84 / UTM zone 33N",
         293,
         MethodTransverseMercator,
         {0, 15, 0.9996, 500000, 0, 0, 0, 0, 0},
         "EPSG::9001",
         "EPSG::4326"},
        {"EPSG::32664",
         4525,
         "WGS 84 / BLM 14N (ftUS)",
         293,
         MethodTransverseMercator,
         {0, -99, 0.9996, 1640416.67, 0, 0, 0, 0, 0},
         "EPSG::9003",
         "EPSG::4326"},
        {"EPSG::32766",
         4590,
         "WGS 84 / TM 36 SE",
         293,
         MethodTransverseMercator,
         {0, 36, 0.9996, 500000, 10000000, 0, 0, 0, 0},
         "EPSG::9001",
         "EPSG::4326"},
    };
    for (const auto& s : systems) {
        CoordinateSystem cs;
        ASSERT_TRUE(cs.initFromAuthority(s.authority)) << s.authority;
        EXPECT_EQ(cs.epsgIndex(), s.row) << s.authority;
        EXPECT_EQ(cs.name(), s.name);
        EXPECT_EQ(cs.datum().epsgIndex, s.datum) << s.authority;
        EXPECT_EQ(cs.method, s.method) << s.authority;
        // The order here must match the parameters column above, as the two arrays are compared by
        // position.
        const double values[9] = {cs.latitudeOfOrigin,  cs.longitudeOfOrigin, cs.scaleFactor,
                                  cs.falseEasting,      cs.falseNorthing,     cs.standardParallel1,
                                  cs.standardParallel2, cs.azimuth,           cs.rectifiedGridAngle};
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(values[i], s.parameters[i]) << s.authority << " " << i;
        EXPECT_EQ(cs.unit.authority, s.unit) << s.authority;
        EXPECT_EQ(cs.geographicAuthority, s.base) << s.authority;
    }

    // A projected row also brings the name and unit of its base, which here are those of the
    // geographic row EPSG::4326.
    CoordinateSystem utm;
    ASSERT_TRUE(utm.initFromAuthority("EPSG::32633"));
    EXPECT_EQ(utm.geographicName, "WGS 84");
    EXPECT_EQ(utm.geographicUnit.name, "degree");
    EXPECT_EQ(utm.geographicUnit.authority, "EPSG::9102");

    // The WGS 84 UTM zones are contiguous runs of rows.
    for (int zone = 1; zone <= 60; ++zone) {
        // Zone 33 north is row 4463 + 33 = 4496, the row listed for EPSG::32633 above, and its
        // central meridian is -177 + 6 * 32 = 15. Other systems lie between the northern run, rows
        // 4464 to 4523, and the southern one, rows 4529 to 4588, so the two offsets are separate.
        const CoordinateSystem north = CoordinateSystem::fromEpsg(4463 + zone);
        const CoordinateSystem south = CoordinateSystem::fromEpsg(4528 + zone);
        EXPECT_EQ(north.authority(), "EPSG::" + std::to_string(32600 + zone));
        EXPECT_EQ(south.authority(), "EPSG::" + std::to_string(32700 + zone));
        EXPECT_EQ(north.longitudeOfOrigin, -177 + 6 * (zone - 1));
        EXPECT_EQ(south.longitudeOfOrigin, -177 + 6 * (zone - 1));
        EXPECT_EQ(south.falseNorthing, 10000000);
    }
}

// Method numbers in the table differ from the in-memory codes, so each case loads a real row and
// checks the code that comes out. The variants of one projection, such as polar stereographic A, B
// and C or Hotine A and B, must stay distinct. The last two checks cover the numbers just outside
// the valid range 0 to 19.
TEST(EpsgSystems, TableMethodsAreTranslated) {
    const struct {
        const char* authority;
        int32_t method;
    } cases[] = {
        {"EPSG::2218", MethodLambertConicWest},
        {"EPSG::2056", MethodHotineB},
        {"EPSG::3388", MethodMercatorB},
        {"EPSG::2985", MethodPolarStereographicC},
        {"EPSG::3031", MethodPolarStereographicB},
        {"EPSG::5041", MethodPolarStereographicA},
        {"EPSG::28992", MethodObliqueStereographic},
        {"EPSG::3376", MethodHotineA},
        {"EPSG::2053", MethodTransverseMercatorSouth},
        {"EPSG::30200", MethodCassiniSoldner},
    };
    for (const auto& c : cases) {
        CoordinateSystem cs;
        ASSERT_TRUE(cs.initFromAuthority(c.authority)) << c.authority;
        EXPECT_EQ(cs.method, c.method) << c.authority;
    }
    EXPECT_EQ(epsgTableMethod(20), -1);
    EXPECT_EQ(epsgTableMethod(-1), -1);
}

// Starts from a filled system, because on an empty one a partial overwrite could pass unnoticed.
// The texts cover wrong letter case, a code expected to have no row, a trailing space and a prefix
// without a code. A failed load must leave name, index and authority as they were, so the lookup
// has to succeed before any of them is written.
TEST(EpsgSystems, UnknownAuthoritiesLeaveTheSystemUnchanged) {
    const CoordinateSystem before = CoordinateSystem::fromEpsg(234);
    for (const char* text : {"epsg::32633", "EPSG::3035", "EPSG::32633 ", "EPSG::"}) {
        CoordinateSystem cs = before;
        EXPECT_FALSE(cs.initFromAuthority(text)) << text;
        EXPECT_EQ(cs.name(), "WGS 84");
        EXPECT_EQ(cs.epsgIndex(), 234);
        EXPECT_EQ(cs.authority(), "EPSG::4326");
    }
    CoordinateSystem cs = before;
    EXPECT_FALSE(cs.initFromEpsg(kEpsgSystemCount));
    EXPECT_FALSE(cs.initFromEpsg(-1));
    EXPECT_EQ(cs.epsgIndex(), 234);
}

// The base fields are filled by projected rows; a geographic row has base -1 and leaves them
// alone. Row 4496 sets them to WGS 84, they still read so after EPSG::4326 is loaded, and
// EPSG::27572 then replaces them with its own base, whose unit is grad.
TEST(EpsgSystems, GeographicRowsKeepThePreviousBaseFields) {
    CoordinateSystem cs = CoordinateSystem::fromEpsg(4496);
    ASSERT_TRUE(cs.initFromAuthority("EPSG::4326"));
    EXPECT_EQ(cs.geographicName, "WGS 84");
    EXPECT_EQ(cs.geographicAuthority, "EPSG::4326");
    ASSERT_TRUE(cs.initFromAuthority("EPSG::27572"));
    EXPECT_EQ(cs.geographicName, "NTF (Paris)");
    EXPECT_EQ(cs.geographicUnit.name, "grad");
}

}  // namespace
