/*
 * Pins the text of CoordinateSystem::description(), as any change of a label, an order or a number
 * format shows in the dialog. Whole texts are compared for a few systems, and parameter blocks are
 * searched for inside the text for others. Combinations that are not loaded from the tables are
 * made by loading a system by authority and then overwriting its public fields.
 */
#include <gtest/gtest.h>

#include <string>

#include "crs/coordinate_system.h"

namespace {

// EXPECT_TRUE reports a failed lookup by its authority but lets the test go on, so the caller then
// compares the text of a system that was not loaded.
CoordinateSystem system(const char* authority) {
    CoordinateSystem cs;
    EXPECT_TRUE(cs.initFromAuthority(authority)) << authority;
    return cs;
}

TEST(Description, ExactTexts) {
    // 4496 is a row of the system table, not an EPSG code; the row holds EPSG::32633. Inserting or
    // removing rows before it would change which system this loads.
    EXPECT_EQ(CoordinateSystem::fromEpsg(4496).description(),
              "Projected Coordinate System: WGS 84 / UTM zone 33N (EPSG::32633)\n"
              "Projection Method: Transverse Mercator\n"
              "    Latitude of natural origin: 0\n"
              "    Longitude of natural origin: 15\n"
              "    Scale factor at natural origin: 0.9996\n"
              "    False Easting: 500000\n"
              "    False Northing: 0\n"
              "Geographic Coordinate System: WGS 84 (EPSG::4326)\n"
              "Geodetic Datum: World Geodetic System 1984 (EPSG::6326)\n"
              "Ellipsoid: WGS 84 (EPSG::7030)\n"
              "Prime Meridian: Greenwich (EPSG::8901)\n"
              "Linear Units: metre (EPSG::9001)\n");
    // Row 0 is the local system. It has no authority, hence no parentheses, and its datum is of
    // the local kind, so the ellipsoid and prime meridian lines are absent.
    EXPECT_EQ(CoordinateSystem::fromEpsg(0).description(),
              "Local Coordinate System: Local Coordinates\n"
              "Local Datum: Local Datum\n"
              "Linear Units: metre (EPSG::9001)\n");
    // A geographic system puts its own name on the geographic line, has no method block and labels
    // its unit as angular. The name itself contains parentheses, which stay apart from those
    // around the authority.
    EXPECT_EQ(system("EPSG::4807").description(),
              "Geographic Coordinate System: NTF (Paris) (EPSG::4807)\n"
              "Geodetic Datum: Nouvelle Triangulation Francaise (Paris) (EPSG::6807)\n"
              "Ellipsoid: Clarke 1880 (IGN) (EPSG::7011)\n"
              "Prime Meridian: Paris (EPSG::8903)\n"
              "Angular Units: grad (EPSG::9105)\n");
    // Six significant digits: 1e+07, 46.9524; Hotine B's own labels.
    EXPECT_EQ(system("EPSG::2056").description(),
              "Projected Coordinate System: CH1903+ / LV95 (EPSG::2056)\n"
              "Projection Method: Hotine Oblique Mercator (variant B)\n"
              "    Latitude of projection centre: 46.9524\n"
              "    Longitude of projection centre: 7.43958\n"
              "    Azimuth of initial line: 90\n"
              "    Angle from Rectified to Skew Grid: 90\n"
              "    Scale factor on initial line: 1\n"
              "    Easting at projection centre: 2.6e+06\n"
              "    Northing at projection centre: 1.2e+06\n"
              "Geographic Coordinate System: CH1903+ (EPSG::4150)\n"
              "Geodetic Datum: CH1903+ (EPSG::6150)\n"
              "Ellipsoid: Bessel 1841 (EPSG::7004)\n"
              "Prime Meridian: Greenwich (EPSG::8901)\n"
              "Linear Units: metre (EPSG::9001)\n");
}

TEST(Description, MethodBlocks) {
    // Each block runs from the method line to the newline after its last value, so labels, order
    // and values are all compared; the newline keeps a final "0" from matching the start of a
    // longer number.
    const struct {
        const char* authority;
        const char* block;
    } cases[] = {
        {"EPSG::32760",
         "Projection Method: Transverse Mercator\n    Latitude of natural origin: 0\n"
         "    Longitude of natural origin: 177\n    Scale factor at natural origin: 0.9996\n"
         "    False Easting: 500000\n    False Northing: 1e+07\n"},
        {"EPSG::2154",
         "Projection Method: Lambert Conic Conformal (2SP)\n    Latitude of false origin: 46.5\n"
         "    Longitude of false origin: 3\n    Latitude of first standard parallel: 49\n"
         "    Latitude of second standard parallel: 44\n    Easting of false origin: 700000\n"
         "    Northing of false origin: 6.6e+06\n"},
        {"EPSG::5070",
         "Projection Method: Albers Equal Area\n    Latitude of first standard parallel: 29.5\n"
         "    Latitude of second standard parallel: 45.5\n    Latitude of false origin: 23\n"
         "    Longitude of false origin: -96\n    Easting of false origin: 0\n    Northing of false origin: "
         "0\n"},
        {"EPSG::2985",
         "Projection Method: Polar Stereographic (variant C)\n    Latitude of standard parallel: -67\n"
         "    Longitude of origin: 140\n    Easting at false origin: 300000\n"
         "    Northing at false origin: 200000\n"},
        {"EPSG::3388",
         "Projection Method: Mercator (variant B)\n    Latitude of 1st standard parallel: 42\n"
         "    Longitude of natural origin: 51\n    False easting: 0\n    False northing: 0\n"},
        {"EPSG::2218",
         "Projection Method: Lambert Conic Conformal (West)\n    Latitude of natural origin: 70.5\n"
         "    Longitude of natural origin: -24\n    Scale factor at natural origin: 1\n"
         "    False easting: 0\n    False northing: 0\n"},
        {"EPSG::3857",
         "Projection Method: Popular Visualisation Pseudo Mercator\n    Latitude of natural origin: 0\n"
         "    Longitude of natural origin: 0\n    False easting: 0\n    False northing: 0\n"},
    };
    for (const auto& c : cases) {
        // The search ignores what surrounds the block, so an extra line after it would pass here;
        // the whole texts above guard against that for their own methods.
        const std::string text = system(c.authority).description();
        EXPECT_NE(text.find(c.block), std::string::npos) << c.authority << "\n" << text;
    }

    // Mercator (variant C) exists only outside the tables.
    CoordinateSystem mercatorC = system("EPSG::3388");
    // The parameters loaded for EPSG::3388 stay in place, so 42 and 51 are still expected below.
    mercatorC.method = MethodMercatorC;
    // Set to a value that differs from the other parameters, so the false origin line proves which
    // field it reads.
    mercatorC.latitudeOfOrigin = 10;
    EXPECT_NE(mercatorC.description().find("Projection Method: Mercator (variant C)\n"
                                           "    Latitude of 1st standard parallel: 42\n"
                                           "    Longitude of natural origin: 51\n"
                                           "    Latitude of false origin: 10\n"
                                           "    Easting at false origin: 0\n"),
              std::string::npos);
}

TEST(Description, SystemsWithLittleToSay) {
    // A default-constructed system is not valid, and description() returns early with an empty
    // text.
    EXPECT_EQ(CoordinateSystem().description(), "");
    // A geocentric pass-through: only the datum part.
    CoordinateSystem geocentric = system("EPSG::4326");
    // With this method the system is neither projected, geographic nor local, yet it remains valid
    // and keeps its datum. The unit line goes as well, since it is written for those three kinds.
    geocentric.method = MethodNone;
    EXPECT_EQ(geocentric.description(),
              "Geodetic Datum: World Geodetic System 1984 (EPSG::6326)\n"
              "Ellipsoid: WGS 84 (EPSG::7030)\n"
              "Prime Meridian: Greenwich (EPSG::8901)\n");
    // An unknown method: the projected lines without a method block.
    CoordinateSystem unknown = system("EPSG::32633");
    // 25 has no entry among the method blocks, but the system still counts as projected.
    unknown.method = 25;
    const std::string text = unknown.description();
    EXPECT_EQ(text.find("Projection Method"), std::string::npos);
    // With a start position of 0, rfind can match at the very beginning and nowhere else, so this
    // tests that the text starts with the label.
    EXPECT_EQ(text.rfind("Projected Coordinate System: ", 0), 0u);
}

}  // namespace
