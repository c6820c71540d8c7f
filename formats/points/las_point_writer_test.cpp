/*
 * Exports small clouds to a temporary folder and checks the resulting LAS bytes at fixed offsets.
 * The tests cover the header with its fixed key directory, the point records with and without
 * colour, the key records of a projected system, and tie points far from the rest. The `at` helper
 * reads the numeric fields. Most offsets build on 321, the start of the points when only the fixed
 * directory is written; with other key records the start is computed.
 */
#include "formats/points/las_point_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "crs/coordinate_system.h"
#include "formats/points/point_export_test_clouds.h"

namespace {

using point_export_test::fileBytes;
using point_export_test::projectedAroundZone;
using point_export_test::TempFolder;
using point_export_test::twoLeafCloud;

// Copies the bytes out instead of casting the pointer, because many fields are unaligned, such as
// the four-byte point count at 107. The caller must keep offset + sizeof(T) within the string.
template <class T>
T at(const std::string& bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

TEST(PointsWriterLAS, HeaderFieldsAndOneKeyRecordWithoutAGeoreference) {
    const auto cloud = twoLeafCloud();
    TempFolder folder("las_header");
    PointsWriterLAS writer;
    ASSERT_TRUE(writer.writeFile(*cloud, folder.file("a.las"), nullptr));
    const std::string b = fileBytes(folder.file("a.las"));
    // 321 is the 227-byte header, a 54-byte record header and 20 keys of two bytes; the cloud's
    // four points follow at 26 bytes each.
    ASSERT_EQ(b.size(), 321u + 4 * 26);
    EXPECT_EQ(b.substr(0, 4), "LASF");
    EXPECT_EQ(at<uint16_t>(b, 4), 1);
    EXPECT_EQ(at<uint16_t>(b, 6), 0);
    EXPECT_EQ(b.substr(8, 16), std::string(16, '\0'));
    EXPECT_EQ(b[24], 1);
    EXPECT_EQ(b[25], 2);
    EXPECT_EQ(b.substr(26, 32), std::string("Velmoro Lumakorde") + std::string(15, '\0'));
    EXPECT_EQ(b.substr(58, 32), b.substr(26, 32));
    // Only the year is compared; the day number at offset 90 is not checked.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    EXPECT_EQ(at<uint16_t>(b, 92), utc.tm_year + 1900);
    EXPECT_EQ(at<uint16_t>(b, 94), 227);
    EXPECT_EQ(at<uint32_t>(b, 96), 321u);
    EXPECT_EQ(at<uint32_t>(b, 100), 1u);
    EXPECT_EQ(b[104], 2);
    EXPECT_EQ(at<uint16_t>(b, 105), 26);
    EXPECT_EQ(at<uint32_t>(b, 107), 4u);
    EXPECT_EQ(at<uint32_t>(b, 111), 4u);
    EXPECT_EQ(b.substr(115, 16), std::string(16, '\0'));
    // The fixed directory of a local system.
    EXPECT_EQ(b.substr(227 + 2, 16), std::string("LASF_Projection") + '\0');
    EXPECT_EQ(at<uint16_t>(b, 227 + 18), 34735);
    EXPECT_EQ(at<uint16_t>(b, 227 + 20), 40);
    const uint16_t keys[20] = {1, 1, 0, 4, 1024, 0, 1, 0, 1025, 0, 1, 1, 2048, 0, 1, 0, 2054, 0, 1, 9001};
    // The key data starts at 227 + 54 = 281.
    EXPECT_EQ(std::memcmp(b.data() + 281, keys, 40), 0);
    // The extent fields are those of the integers written, on the file's grid.
    for (int i = 0; i < 3; ++i) {
        // Scale and offset are stored as x, y, z triples, but the extent as maximum and minimum
        // per axis, hence the step of 16 bytes from 179 and 187.
        const double scale = at<double>(b, 131 + 8 * i);
        const double offset = at<double>(b, 155 + 8 * i);
        EXPECT_EQ(scale, writer.scale[i]);
        // Exact equality is fair here: the writer computes the field with the same expression from
        // the same integers, scale and offset.
        EXPECT_EQ(at<double>(b, 179 + 16 * i), writer.maximum[i] * scale + offset);
        EXPECT_EQ(at<double>(b, 187 + 16 * i), writer.minimum[i] * scale + offset);
        int32_t low = 2147483647, high = -2147483647;
        // The extent is worked out again from the stored coordinates, so a header that disagrees
        // with its records fails even if it matches the writer's fields.
        for (int p = 0; p < 4; ++p) {
            const int32_t v = at<int32_t>(b, 321 + 26 * p + 4 * i);
            low = std::min(low, v);
            high = std::max(high, v);
        }
        EXPECT_EQ(low, writer.minimum[i]);
        EXPECT_EQ(high, writer.maximum[i]);
    }
}

TEST(PointsWriterLAS, RecordsCarryIntensityClassAndColour) {
    const auto cloud = twoLeafCloud();
    TempFolder folder("las_records");
    // Both record layouts share their first 20 bytes, so the same checks run on each; only the
    // stride changes.
    for (bool colours : {true, false}) {
        PointsWriterLAS writer;
        writer.exportColors = colours;
        ASSERT_TRUE(writer.writeFile(*cloud, folder.file("a.las"), nullptr));
        const std::string b = fileBytes(folder.file("a.las"));
        const size_t size = colours ? 26 : 20;
        EXPECT_EQ(b[104], colours ? 2 : 0);
        EXPECT_EQ(at<uint16_t>(b, 105), size);
        ASSERT_EQ(b.size(), 321 + 4 * size);
        // Points in walk order: (10, 20, 30) class 2, grey 200 class 6, grey 128 class 2, (1, 1, 1) class 1.
        const uint16_t intensity[4] = {static_cast<uint16_t>(18 * 257), 51400, 32639, 0};
        const uint8_t classes[4] = {2, 6, 2, 1};
        for (size_t p = 0; p < 4; ++p) {
            const size_t r = 321 + p * size;
            // Grey 128 expects 127 * 257 = 32639 and grey 1 expects 0: the weights add up to 1 on
            // paper, but the floating-point sum falls just short and is truncated. Reordering the
            // sum in the writer could change these values.
            EXPECT_EQ(at<uint16_t>(b, r + 12), intensity[p]) << p;
            EXPECT_EQ(static_cast<uint8_t>(b[r + 14]), 0x49);
            EXPECT_EQ(static_cast<uint8_t>(b[r + 15]), classes[p]);
            EXPECT_EQ(at<uint16_t>(b, r + 18), 1);
        }
        // Red and blue of the second point, grey 200, then red of the first: each byte is
        // multiplied by 257, so 200 becomes 51400.
        if (colours) {
            EXPECT_EQ(at<uint16_t>(b, 321 + 26 + 20), 51400);
            EXPECT_EQ(at<uint16_t>(b, 321 + 26 + 24), 51400);
            EXPECT_EQ(at<uint16_t>(b, 321 + 20), 10 * 257);
        }
    }
}

// A georeferenced output system writes its own GeoTIFF keys.
TEST(PointsWriterLAS, ProjectedSystemsWriteTheirKeys) {
    const auto cloud = twoLeafCloud();
    CoordinateSystem utm;
    ASSERT_TRUE(utm.init("EPSG::32633"));
    std::vector<uint16_t> keys;
    std::vector<double> doubles;
    std::string ascii;
    // The same conversion the writer calls supplies the expected keys, so the test does not depend
    // on what they contain.
    ASSERT_TRUE(utm.toGeoTiffKeys(keys, doubles, ascii));
    TempFolder folder("las_keys");
    PointsWriterLAS writer;
    writer.worldTransform = projectedAroundZone(utm);
    ASSERT_TRUE(writer.writeFile(*cloud, folder.file("a.las"), nullptr));
    const std::string b = fileBytes(folder.file("a.las"));
    const uint32_t records = at<uint32_t>(b, 100);
    // The key directory is always present; the records for doubles and text count only when they
    // hold something.
    EXPECT_EQ(records, 1u + !doubles.empty() + !ascii.empty());
    EXPECT_EQ(at<uint16_t>(b, 227 + 20), 2 * keys.size());
    EXPECT_EQ(std::memcmp(b.data() + 281, keys.data(), 2 * keys.size()), 0);
    // `next` walks from record to record, each 54 bytes of header plus its data, and ends at the
    // first point. The header's point offset and the file size are both checked against it.
    size_t next = 281 + 2 * keys.size();
    if (!doubles.empty()) {
        EXPECT_EQ(at<uint16_t>(b, next + 18), 34736);
        next += 54 + 8 * doubles.size();
    }
    if (!ascii.empty()) {
        EXPECT_EQ(at<uint16_t>(b, next + 18), 34737);
        EXPECT_EQ(b.substr(next + 54, ascii.size()), ascii);
        next += 54 + ascii.size();
    }
    EXPECT_EQ(at<uint32_t>(b, 96), next);
    EXPECT_EQ(b.size(), next + 4 * 26);
    // The points lie in the zone, hundreds of kilometres east, where the grid put them.
    const double x = at<int32_t>(b, next) * at<double>(b, 131) + at<double>(b, 155);
    // UTM eastings are measured from a central meridian set at 500000 m, so a point inside the
    // zone falls well between these limits.
    EXPECT_GT(x, 100000.0);
    EXPECT_LT(x, 900000.0);
}

// Tie points far outside the bulk keep their positions: the grid bounds every exported point, not
// the 10th-90th percentile box.
TEST(PointsWriterLAS, FarTiePointsKeepTheirPositions) {
    point_cloud_test::CloudScene scene;
    std::vector<PointCloud::Point> points;
    // The bulk is a short run: x from 0 to 0.98, y from 1 to 1.49, z at 2.
    for (int i = 0; i < 50; ++i)
        points.push_back(point_cloud_test::point(0.02f * i, 1 + 0.01f * i, 2, 0));
    points.push_back(point_cloud_test::point(-1000, 1, -3000, 0));
    points.push_back(point_cloud_test::point(20, 1, 2, 0, 0));  // invalid: not exported
    // Tracks are needed although only positions matter here: without them the export returns
    // false.
    scene.cloud->setTracks(point_cloud_test::makeTracks(1));
    scene.cloud->setPoints(point_cloud_test::makePoints(points));
    TempFolder folder("las_far");
    PointsWriterLAS writer;
    ASSERT_TRUE(writer.writePointCloud(*scene.cloud, folder.file("t.las"), nullptr));
    const std::string b = fileBytes(folder.file("t.las"));
    // The 50 bulk points and the far one; the invalid point is not counted.
    ASSERT_EQ(at<uint32_t>(b, 107), 51u);
    // The far point was added after the bulk, so its record follows 50 others of 26 bytes.
    const size_t far = 321 + 50 * 26;
    for (int i = 0; i < 3; ++i) {
        const double v = at<int32_t>(b, far + 4 * i) * writer.scale[i] + writer.offset[i];
        // Rounding moves a coordinate by about half a step at most, so one step is enough
        // tolerance. A grid around the bulk alone would have pushed x and z onto its lower edge.
        EXPECT_NEAR(v, (i == 0 ? -1000.0 : i == 1 ? 1.0 : -3000.0), writer.scale[i]) << i;
        EXPECT_EQ(static_cast<uint8_t>(b[far + 15]), 0);  // tie points: class 0
    }
    // An empty selection: a valid file without points and zero extent fields.
    writer.clipBox = {{100, 100, 100}, {101, 101, 101}};
    ASSERT_TRUE(writer.writePointCloud(*scene.cloud, folder.file("e.las"), nullptr));
    const std::string e = fileBytes(folder.file("e.las"));
    // Header and key record remain, with no point records behind them.
    EXPECT_EQ(e.size(), 321u);
    EXPECT_EQ(at<uint32_t>(e, 107), 0u);
    EXPECT_EQ(at<double>(e, 179), 0.0);
}

}  // namespace
