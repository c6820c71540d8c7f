/*
 * Exports coordinate systems to GeoTIFF keys and compares the three outputs with expected values.
 * The helpers build a system from an authority string and collect the 16-bit key directory
 * together with the doubles and the text that its entries point into. Some tests compare whole
 * directories; others pick out single keys or check what a failed or repeated call does to
 * containers that already hold data.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "crs/epsg_definitions.h"

namespace {

CoordinateSystem system(const char* authority) {
    CoordinateSystem cs;
    // Not fatal, because the ASSERT macros cannot be used in a function that returns a value; the
    // streamed authority tells which system failed.
    EXPECT_TRUE(cs.initFromAuthority(authority)) << authority;
    return cs;
}

struct GeoKeys {
    std::vector<uint16_t> keys;
    std::vector<double> doubles;
    std::string ascii;
};

GeoKeys keysOf(const CoordinateSystem& cs) {
    GeoKeys k;
    EXPECT_TRUE(cs.toGeoTiffKeys(k.keys, k.doubles, k.ascii));
    return k;
}

TEST(GeoTiffKeys, Wgs84) {
    const GeoKeys k = keysOf(system("EPSG::4326"));
    // The directory goes in groups of four: a header whose last value counts the entries, then key
    // id, location, count and value. Here 28 values make the header and 6 entries. Location 0
    // keeps the value in the entry itself; 34737 points into the text, so 2049 takes 7 characters
    // from offset 0, the closing bar included.
    EXPECT_EQ(k.keys,
              (std::vector<uint16_t>{1,    1,    0,     6, 1024, 0,    1, 2, 1025, 0,    1, 1, 2048, 0, 1,
                                     4326, 2049, 34737, 7, 0,    2054, 0, 1, 9102, 4099, 0, 1, 9001}));
    EXPECT_EQ(k.ascii, "WGS 84|");
    EXPECT_TRUE(k.doubles.empty());
}

TEST(GeoTiffKeys, UtmZone) {
    const GeoKeys k = keysOf(system("EPSG::32633"));
    EXPECT_EQ(k.keys,
              (std::vector<uint16_t>{1,     1,    0,     6,  1024, 0,    1, 1, 1025, 0,    1, 1, 3072, 0, 1,
                                     32633, 3073, 34737, 22, 0,    3076, 0, 1, 9001, 4099, 0, 1, 9001}));
    EXPECT_EQ(k.ascii, "WGS 84 / UTM zone 33N|");
    EXPECT_TRUE(k.doubles.empty());
}

TEST(GeoTiffKeys, CustomTransverseMercatorInUsFeet) {
    CoordinateSystem cs = system("EPSG::32664");
    cs.setAuthority("");
    cs.setName("Custom TM");
    const GeoKeys k = keysOf(cs);
    // Location 34736 points into the doubles: 3077 takes index 0 and 3092 index 5. The second name
    // starts where the first ends, 10 characters from offset 7. The base system keeps its code
    // 4326, while 3072 and 3074 carry 32767.
    EXPECT_EQ(k.keys,
              (std::vector<uint16_t>{1,    1,     0, 17,    1024, 0,     1,  1,    1025, 0,     1, 1,
                                     2048, 0,     1, 4326,  2049, 34737, 7,  0,    2054, 0,     1, 9102,
                                     3072, 0,     1, 32767, 3073, 34737, 10, 7,    3074, 0,     1, 32767,
                                     3075, 0,     1, 1,     3076, 0,     1,  9003, 3077, 34736, 1, 0,
                                     3080, 34736, 1, 1,     3081, 34736, 1,  2,    3082, 34736, 1, 3,
                                     3083, 34736, 1, 4,     3092, 34736, 1,  5,    4099, 0,     1, 9003}));
    EXPECT_EQ(k.ascii, "WGS 84|Custom TM|");
    // Fatal, since the lines below index the vector up to 5.
    ASSERT_EQ(k.doubles.size(), 6u);
    EXPECT_EQ(k.doubles[0], 0.30480060960122);
    EXPECT_EQ(k.doubles[1], -99.0);
    EXPECT_EQ(k.doubles[2], 0.0);
    EXPECT_NEAR(k.doubles[3], 500000.001016, 1e-6);  // metres, not feet
    EXPECT_EQ(k.doubles[4], 0.0);
    EXPECT_EQ(k.doubles[5], 0.9996);
}

TEST(GeoTiffKeys, UserDefinedGeographicSystem) {
    CoordinateSystem cs = system("EPSG::4807");
    cs.setAuthority("");
    const GeoKeys k = keysOf(cs);
    // With 32767 under 2048 the system is spelled out: the datum 6807 and the ellipsoid 7011 go by
    // code, and the axis and inverse flattening follow as doubles at indexes 2 and 3.
    EXPECT_EQ(k.keys,
              (std::vector<uint16_t>{
                  1,    1,     0,  15, 1024, 0,     1, 2,    1025, 0,     1, 1,    2048, 0, 1, 32767,
                  2049, 34737, 12, 0,  2050, 0,     1, 6807, 2051, 0,     1, 8903, 2052, 0, 1, 9001,
                  2053, 34736, 1,  0,  2054, 0,     1, 9105, 2055, 34736, 1, 1,    2056, 0, 1, 7011,
                  2057, 34736, 1,  2,  2059, 34736, 1, 3,    2061, 34736, 1, 4,    4099, 0, 1, 9001}));
    EXPECT_EQ(k.ascii, "NTF (Paris)|");
    EXPECT_EQ(k.doubles,
              (std::vector<double>{1.0, 0.015707963267949, 6378249.2, 293.46602129363, 2.33722917}));
}

TEST(GeoTiffKeys, ParameterKeysByMethod) {
    const struct {
        const char* authority;
        uint16_t transformation;
        std::vector<uint16_t> parameterKeys;
    } cases[] = {
        {"EPSG::2154", 8, {3078, 3079, 3084, 3085, 3086, 3087}},
        {"EPSG::5070", 11, {3078, 3079, 3084, 3085, 3086, 3087}},
        {"EPSG::3068", 18, {3080, 3081, 3082, 3083}},
        {"EPSG::3078", 3, {3082, 3083, 3088, 3089, 3093, 3094, 3096}},
        {"EPSG::2056", 3, {3088, 3089, 3090, 3091, 3093, 3094, 3096}},
        {"EPSG::2048", 27, {3080, 3081, 3082, 3083, 3092}},
        {"EPSG::28992", 16, {3080, 3081, 3082, 3083, 3092}},
        {"EPSG::3031", 15, {3080, 3081, 3082, 3083, 3092}},
        {"EPSG::2218", 9, {3080, 3081, 3082, 3083, 3092}},
        {"EPSG::3857", 32767, {}},
    };
    for (const auto& c : cases) {
        CoordinateSystem cs = system(c.authority);
        cs.setAuthority("");
        const GeoKeys k = keysOf(cs);
        std::vector<uint16_t> parameterKeys;
        // No case expects 0, so a directory without key 3075 fails the comparison.
        uint16_t transformation = 0;
        // Starts past the header and steps by entry; the bound keeps the value at i + 3 inside the
        // vector.
        for (size_t i = 4; i + 3 < k.keys.size(); i += 4) {
            if (k.keys[i] == 3075)
                transformation = k.keys[i + 3];
            if (k.keys[i] >= 3078 && k.keys[i] <= 3096)
                parameterKeys.push_back(k.keys[i]);
        }
        EXPECT_EQ(transformation, c.transformation) << c.authority;
        EXPECT_EQ(parameterKeys, c.parameterKeys) << c.authority;
    }
    // Hotine B's centre in metres.
    CoordinateSystem swiss = system("EPSG::2056");
    swiss.setAuthority("");
    const GeoKeys k = keysOf(swiss);
    EXPECT_EQ(k.doubles[1 + 2], 2600000.0);  // after 3077 and the centre's longitude and latitude
}

TEST(GeoTiffKeys, SystemsWithoutKeys) {
    CoordinateSystem geocentric = system("EPSG::4326");
    geocentric.method = MethodNone;
    for (const CoordinateSystem& cs : {CoordinateSystem(), CoordinateSystem::fromEpsg(0), geocentric}) {
        // Filled beforehand, so that a failed call which cleared or wrote to an output would show.
        std::vector<uint16_t> keys = {7};
        std::vector<double> doubles = {8};
        std::string ascii = "kept";
        EXPECT_FALSE(cs.toGeoTiffKeys(keys, doubles, ascii));
        EXPECT_EQ(keys, std::vector<uint16_t>{7});
        EXPECT_EQ(doubles, std::vector<double>{8});
        EXPECT_EQ(ascii, "kept");
    }
    // An earlier call's output is replaced, not extended.
    std::vector<uint16_t> keys = {7};
    std::vector<double> doubles = {8};
    std::string ascii = "old|";
    ASSERT_TRUE(system("EPSG::4326").toGeoTiffKeys(keys, doubles, ascii));
    EXPECT_EQ(ascii, "WGS 84|");
    EXPECT_TRUE(doubles.empty());
    // Had the new directory been appended to the 7, index 3 would hold the header's 0 instead of
    // the count 6.
    EXPECT_EQ(keys[3], 6);
}

TEST(GeoTiffKeys, UnitOutsideEpsgHasNoVerticalUnits) {
    CoordinateSystem cs = system("EPSG::32633");
    // Key 4099 drops out for this unit, and the count falls from the 6 of the plain UTM system to
    // 5.
    cs.unit = Unit{"rod", 5.0292, "", -1};
    const GeoKeys k = keysOf(cs);
    EXPECT_EQ(k.keys[3], 5);  // 1024, 1025, 3072, 3073, 3076
    for (size_t i = 4; i < k.keys.size(); i += 4)
        EXPECT_NE(k.keys[i], 4099);
}

}  // namespace
