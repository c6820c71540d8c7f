/*
 * Runs the XYZ, point-set and OBJ writers on small clouds and compares the resulting files with
 * literal text or exact sizes. The dense points come from twoLeafCloud, and each content test
 * selects up to two of them through the writer's classes, which keeps the expected files short.
 * Output goes to a TempFolder. Where one writer exports twice, options set for the first file
 * still hold for the second.
 */
#include "formats/points/text_point_writers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "formats/format_factories.h"
#include "formats/points/point_export_test_clouds.h"

namespace {

using point_export_test::fileBytes;
using point_export_test::TempFolder;
using point_export_test::twoLeafCloud;

TEST(TextPointWriters, XyzLinesHoldPositionColourAndNormal) {
    const auto cloud = twoLeafCloud();
    TempFolder folder("xyz");
    PointsWriterXYZ writer;
    // Class 2 selects the points (1, 2, 3) and (5, 6, 7), whose order in the file is part of the
    // expectation.
    writer.classes = {2};
    ASSERT_TRUE(writer.writeFile(*cloud, folder.file("a.txt"), nullptr));
    EXPECT_EQ(fileBytes(folder.file("a.txt")),
              "1.000000 2.000000 3.000000 10 20 30\n5.000000 6.000000 7.000000 128 128 128\n");
    // With precision 2 the positions still get four decimals while the normals get two; colours
    // stand before normals.
    writer.exportNormals = true;
    writer.precision = 2;
    ASSERT_TRUE(writer.writeFile(*cloud, folder.file("b.txt"), nullptr));
    EXPECT_EQ(
        fileBytes(folder.file("b.txt")),
        "1.0000 2.0000 3.0000 10 20 30 0.00 0.00 1.00\n5.0000 6.0000 7.0000 128 128 128 1.00 0.00 0.00\n");
}

// Covers the four combinations of normals and colours: 12 bytes of position, plus 12 for a normal,
// plus 3 for a colour.
TEST(TextPointWriters, PointSetHeaderAndRecordSizes) {
    const auto cloud = twoLeafCloud();
    TempFolder folder("pts");
    struct Case {
        bool normals, colours;
        size_t record;
        const char* header;
    };
    const Case cases[] = {
        {false, false, 12, "[Expe/PointSet/Binary/0.2]\nproperty position 3 r32\nnofpoints 2\ndata\n"},
        {true, false, 24,
         "[Expe/PointSet/Binary/0.2]\nproperty position 3 r32\nproperty normal 3 r32\nnofpoints 2\ndata\n"},
        {false, true, 15,
         "[Expe/PointSet/Binary/0.2]\nproperty position 3 r32\nproperty color 3 ui8\nnofpoints 2\ndata\n"},
        {true, true, 27,
         "[Expe/PointSet/Binary/0.2]\nproperty position 3 r32\nproperty normal 3 r32\nproperty color 3 ui8\n"
         "nofpoints 2\ndata\n"},
    };
    for (const Case& c : cases) {
        PointsWriterPTS writer;
        writer.classes = {2};
        writer.exportNormals = c.normals;
        writer.exportColors = c.colours;
        ASSERT_TRUE(writer.writeFile(*cloud, folder.file("a.pts"), nullptr));
        const std::string bytes = fileBytes(folder.file("a.pts"));
        const std::string header = c.header;
        // A fatal assertion, because the offsets below are counted from the header's end.
        ASSERT_EQ(bytes.substr(0, header.size()), header) << c.record;
        // An exact size also catches separators between records: with both options on, 2 * 27 = 54
        // bytes must follow the header.
        ASSERT_EQ(bytes.size(), header.size() + 2 * c.record) << c.record;
        float second[3];
        // Skips the first record and copies the second position; memcpy is used because the offset
        // need not be aligned for a float. Its z must be the 7 of (5, 6, 7).
        std::memcpy(second, bytes.data() + header.size() + c.record, 12);
        EXPECT_EQ(second[2], 7.0f);
        if (c.colours) {
            // Colour ends a record, so the file's last byte is the second point's last colour
            // component. The cast is needed where char is signed and 128 would read as -128.
            EXPECT_EQ(static_cast<uint8_t>(bytes[header.size() + 2 * c.record - 1]), 128);
        }
    }
    PointsWriterPTS text;
    text.binary = false;
    text.exportNormals = false;
    text.exportColors = false;
    // Class 6 selects one point, (0.5, 0.5, 0.5); 0.5 is exact in single precision, so rounding
    // cannot alter the text.
    text.classes = {6};
    ASSERT_TRUE(text.writeFile(*cloud, folder.file("t.pts"), nullptr));
    EXPECT_EQ(fileBytes(folder.file("t.pts")),
              "[Expe/PointSet/Ascii/0.2]\nproperty position 3 r32\nnofpoints 1\ndata\n0.500000 0.500000 "
              "0.500000\n");
}

TEST(TextPointWriters, ObjVerticesWithTheirNormals) {
    const auto cloud = twoLeafCloud();
    TempFolder folder("obj");
    PointsWriterOBJ writer;
    // Class 1 selects the single point (4, 4, 4).
    writer.classes = {1};
    ASSERT_TRUE(writer.writeFile(*cloud, folder.file("a.obj"), nullptr));
    EXPECT_EQ(fileBytes(folder.file("a.obj")),
              "v 4.000000 4.000000 4.000000\nvn 0.000000 0.000000 1.000000\n");
    writer.exportNormals = false;
    ASSERT_TRUE(writer.writeFile(*cloud, folder.file("b.obj"), nullptr));
    EXPECT_EQ(fileBytes(folder.file("b.obj")), "v 4.000000 4.000000 4.000000\n");
}

// A selection without points: XYZ and OBJ empty files, the point set its header with 0 points.
TEST(TextPointWriters, EmptySelections) {
    const auto cloud = twoLeafCloud();
    TempFolder folder("empty_text");
    // The writers come from the factory with their default options, so format 6, the point set,
    // must list normals and colours in a binary header.
    for (int format : {1, 4, 6}) {
        const std::unique_ptr<PointsWriter> writer = createPointsWriter(format);
        // No point of the cloud has class 40; the export must still succeed and create the file.
        writer->classes = {40};
        const std::string path = folder.file("e" + std::to_string(format));
        ASSERT_TRUE(writer->writeFile(*cloud, path, nullptr)) << format;
        EXPECT_EQ(fileBytes(path),
                  format == 6 ? "[Expe/PointSet/Binary/0.2]\nproperty position 3 r32\nproperty normal 3 r32\n"
                                "property color 3 ui8\nnofpoints 0\ndata\n"
                              : "")
            << format;
    }
}

// A file that cannot be written is a failed export, for every writer of this family.
TEST(TextPointWriters, UnwritablePathsFail) {
    const auto cloud = twoLeafCloud();
    // One valid tie point with its track, enough for every format in the loop, so a refusal below
    // can be put down to the path.
    point_cloud_test::CloudScene scene;
    scene.cloud->setTracks(point_cloud_test::makeTracks(1));
    scene.cloud->setPoints(point_cloud_test::makePoints({point_cloud_test::point(1, 2, 3, 0)}));
    TempFolder folder("unwritable");
    // The parent folders do not exist, so the output cannot be created there.
    const std::string path = folder.file("missing/folder/points.out");
    for (int format : {1, 2, 4, 5, 6}) {
        const std::unique_ptr<PointsWriter> writer = createPointsWriter(format);
        EXPECT_FALSE(writer->writeFile(*cloud, path, nullptr)) << format;
        EXPECT_FALSE(writer->writePointCloud(*scene.cloud, path, nullptr)) << format;
        // The control: the same scene exports to an existing folder. Each format replaces the file
        // "ok" left by the one before.
        EXPECT_TRUE(writer->writePointCloud(*scene.cloud, folder.file("ok"), nullptr)) << format;
    }
}

}  // namespace
