/*
 * Exports small clouds through the point writers and checks what lands on disk, so the shared
 * dense and sparse walks are tested through the files they yield. Selection, progress, cancelling
 * and the refusal of bad node tables are read from whole files, while the spacing and grid helpers
 * are called directly. Later tests write one selection in several formats and decode the records
 * by hand, or repeat the exports at two thread counts and compare bytes. Tests that write use a
 * temporary folder of their own. Bare positions such as (4, 4, 4) are points of the two-leaf
 * cloud, so changing that cloud changes the tables that list them.
 */
#include "formats/points/point_export_walk.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

#include "document/photos/metadata.h"
#include "document/products/points_files.h"
#include "document/tie_points/world_transform.h"
#include "formats/points/las_point_writer.h"
#include "formats/points/ply_point_writer.h"
#include "formats/points/point_export_test_clouds.h"
#include "formats/points/potree_point_writer.h"
#include "formats/points/text_point_writers.h"
#include "foundation/progress.h"
#include "project/zip_reader.h"

namespace {

using point_export_test::fileBytes;
using point_export_test::TempFolder;
using point_export_test::twoLeafCloud;

// Keeps the percentages in the order they arrive, so a test can compare the whole sequence. The
// list has no lock: it relies on the walks reporting from the calling thread, and calls from
// worker threads would race on it.
class ProgressLog : public ProgressCallback {
public:
    void progress(double percent) override { values.push_back(percent); }
    void subrange(double, double) override {}
    void status(const char*) override {}
    std::vector<double> values;
};

// The line feed that ends a text adds no empty line, and an empty text gives an empty list, which
// is what the case that expects no points compares with.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The size holds full edge lengths: centre 2 with size 3 spans 0.5 to 3.5 on that axis. The tests
// pass a zero size to switch the region off.
Region boxRegion(const vector3d& centre, const vector3d& size) {
    Region r;
    r.rotation(0, 0) = r.rotation(1, 1) = r.rotation(2, 2) = 1;
    r.center = centre;
    r.size = size;
    return r;
}

// The options table of the dense walk, seen through XYZ lines (x y z r g b).
TEST(DensePointWalk, RegionClipBoxAndClassesChooseThePoints) {
    const auto cloud = twoLeafCloud();
    // The live points as XYZ lines: a and b lie in leaf 0, c and d in leaf 1. The cases below show
    // their classes: a and c are class 2, b is class 6 and d is neither.
    const std::string a = "1.000000 2.000000 3.000000 10 20 30";
    const std::string b = "0.500000 0.500000 0.500000 200 200 200";
    const std::string c = "5.000000 6.000000 7.000000 128 128 128";
    const std::string d = "4.000000 4.000000 4.000000 1 1 1";
    struct Case {
        const char* what;
        std::set<int32_t> classes;
        Region region;
        box3d clip;
        std::vector<std::string> lines;
    };
    const Region none = boxRegion({0, 0, 0}, {0, 0, 0});
    const box3d noClip = box3d::empty();
    // Classes out of range are ignored, not wrapped: taken modulo 256, 258 would become 2 and let
    // a and c through. A set holding only such classes selects nothing, whereas an empty set
    // selects everything. In the last case a is the lower corner of the box and d the upper one,
    // so both ends must be inclusive. The inverted box runs from 5 down to 4 in z.
    const std::vector<Case> cases = {
        {"every class", {}, none, noClip, {a, b, c, d}},
        {"class 2 only, the removed one never", {2}, none, noClip, {a, c}},
        {"classes outside 0..255 only", {300, -1}, none, noClip, {}},
        {"class 6 beside one out of range", {6, 258}, none, noClip, {b}},
        {"a region around leaf 0", {}, boxRegion({1, 1, 1}, {2.5, 4.5, 6.5}), noClip, {a, b}},
        {"an inverted clip box is inactive", {}, none, {{0, 0, 5}, {9, 9, 4}}, {a, b, c, d}},
        {"a point on a clip face is kept", {}, none, {{1, 2, 3}, {4, 4, 4}}, {a, d}},
    };
    TempFolder folder("dense_walk_table");
    for (const Case& t : cases) {
        // A new writer for each case keeps one case's filters out of the next. The file name can
        // stay the same because a successful write replaces the file.
        PointsWriterXYZ writer;
        writer.classes = t.classes;
        writer.region = t.region;
        writer.clipBox = t.clip;
        ASSERT_TRUE(writer.writeFile(*cloud, folder.file("t.txt"), nullptr)) << t.what;
        EXPECT_EQ(linesOf(fileBytes(folder.file("t.txt"))), t.lines) << t.what;
    }
}

TEST(DensePointWalk, LeavesOutsideTheRegionAreSkippedAndNotCounted) {
    const auto cloud = twoLeafCloud();
    TempFolder folder("dense_walk_progress");
    PointsWriterXYZ writer;
    ProgressLog all;
    ASSERT_TRUE(writer.writeFile(*cloud, folder.file("a.txt"), &all));
    // Two leaves report 1 x 100 / 2 and 2 x 100 / 2. No 0 comes first, because the pre-pass of
    // this writer does not report.
    EXPECT_EQ(all.values, (std::vector<double>{50, 100}));
    writer.region = boxRegion({2, 2, 2}, {3, 3, 3});  // leaf 0 only
    ProgressLog one;
    ASSERT_TRUE(writer.writeFile(*cloud, folder.file("b.txt"), &one));
    // A rejected leaf must leave the divisor too; if it were still counted, the only report would
    // be 50.
    EXPECT_EQ(one.values, (std::vector<double>{100}));
    // The clip box's region rejects leaf 0 whole: its points are not decoded.
    writer.region = boxRegion({0, 0, 0}, {0, 0, 0});
    // The box begins at 4.5. Leaf 1 passes as a node, but its point d at 4 is then dropped by the
    // point test, which leaves c alone.
    writer.clipBox = {{4.5, 4.5, 4.5}, {8, 8, 8}};
    ProgressLog clipped;
    ASSERT_TRUE(writer.writeFile(*cloud, folder.file("c.txt"), &clipped));
    EXPECT_EQ(clipped.values, (std::vector<double>{100}));
    EXPECT_EQ(linesOf(fileBytes(folder.file("c.txt"))),
              (std::vector<std::string>{"5.000000 6.000000 7.000000 128 128 128"}));
}

// A writer whose header counts the points decodes every one first: that pass reports at 0 every
// batch of leaves or tie-point blocks, and a cancel there writes nothing.
TEST(DensePointWalk, TheCountingPassReportsEveryBatch) {
    const auto cloud = point_export_test::manyLeafCloud(60000);
    point_cloud_test::CloudScene scene;
    std::vector<PointCloud::Point> ties;
    // 600000 tie points fill 147 blocks of 4096, which is 3 batches of 64, so the count has
    // several batches to report.
    for (int i = 0; i < 600000; ++i)
        ties.push_back(point_cloud_test::point(0.01f * i, std::sin(0.1f * i), 5 + std::cos(0.3f * i), 0, 1));
    scene.cloud->setTracks(point_cloud_test::makeTracks(1));
    scene.cloud->setPoints(point_cloud_test::makePoints(ties));
    TempFolder folder("counting_pass");
    for (bool dense : {true, false}) {
        SCOPED_TRACE(dense ? "dense" : "tie points");
        // The PLY header states the number of vertices ahead of the data, which is why this writer
        // has to count before it writes.
        const auto write = [&](ProgressCallback* progress) {
            PointsWriterPLY ply;
            return dense ? ply.writeFile(*cloud, folder.file("p.ply"), progress)
                         : ply.writePointCloud(*scene.cloud, folder.file("p.ply"), progress);
        };
        ProgressLog log;
        ASSERT_TRUE(write(&log));
        // The writing reports every leaf (or tie point); the count before it every 64 leaves (or
        // blocks of 4096 tie points).
        const auto firstWritten =
            std::find_if(log.values.begin(), log.values.end(), [](double v) { return v > 0; });
        const std::int64_t counted = firstWritten - log.values.begin();
        const std::int64_t items = log.values.end() - firstWritten;
        // Keeps the dense bound below at 2 or more, as (129 - 1) / 64 is 2, so a single report at
        // the start cannot satisfy it.
        ASSERT_GT(items, 128);
        // Both bounds round down and sit one below the number of batches: 600000 / 4096 is 146 and
        // 146 / 64 is 2, against 3 batches of tie-point blocks.
        EXPECT_GE(counted, dense ? (items - 1) / 64 : (600000 / 4096) / 64);
        EXPECT_EQ(std::count(log.values.begin(), firstWritten, 0.0), counted);

        // Records the value before throwing, so the list shows how far the walk got. The exception
        // can reach the caller only because progress runs outside the parallel region: OpenMP does
        // not let an exception leave one.
        struct CancelFirst : ProgressLog {
            void progress(double percent) override {
                ProgressLog::progress(percent);
                throw aborted();
            }
        } cancel;
        // The successful write above left a file here. Unless it is removed, the check that a
        // cancelled count writes nothing would find the old file.
        std::filesystem::remove(folder.file("p.ply"));
        EXPECT_THROW(write(&cancel), aborted);
        EXPECT_EQ(cancel.values, std::vector<double>{0.0});
        EXPECT_FALSE(std::filesystem::exists(folder.file("p.ply")));
    }
}

// A node table that names points past the array or nodes past the table is refused before
// anything is read through it.
TEST(DensePointWalk, InconsistentNodeTablesAreRefused) {
    TempFolder folder("dense_walk_bad");
    for (int fault = 0; fault < 3; ++fault) {
        // Each round damages the node table, so it needs a cloud of its own.
        const auto cloud = twoLeafCloud();
        // The points of the last node end the array, so one more is already outside. In the second
        // fault a count of 2 makes first + count wrap to 0, which a check that only adds and
        // compares would accept. The third uses the table size as a child index, the first value
        // outside the table.
        DenseNode& leaf = cloud->nodes().back();
        if (fault == 0)
            leaf.count += 1;  // one point past the array
        else if (fault == 1)
            leaf.first = UINT64_MAX - 1;  // wraps when added to the count
        else
            cloud->nodes()[0].children[3] = static_cast<int32_t>(cloud->nodes().size());
        PointsWriterPLY writer;
        // The walk's false has to reach the caller and also keep the output path untouched, so
        // both the result and the absence of the file are checked.
        EXPECT_FALSE(writer.writeFile(*cloud, folder.file("bad.ply"), nullptr)) << fault;
        EXPECT_FALSE(std::filesystem::exists(folder.file("bad.ply"))) << fault;
    }
    // The last point of the array is still inside.
    const auto cloud = twoLeafCloud();
    // In the undamaged table first + count equals the array size, so the limit must be inclusive;
    // a stricter comparison would refuse this cloud.
    PointsWriterPLY writer;
    EXPECT_TRUE(writer.writeFile(*cloud, folder.file("good.ply"), nullptr));
}

// Tie points: camera directions summed along output axes and normalised; a point no aligned camera
// sees gets the zero normal; invalid points are left out.
TEST(SparsePointWalk, NormalsPointToTheObservingCameras) {
    point_cloud_test::CloudScene scene;
    scene.cloud->setTracks(point_cloud_test::makeTracks(3));
    // The last argument of the middle point marks it invalid. Camera 1 observes its track, yet it
    // must give neither a position nor a normal line.
    scene.cloud->setPoints(point_cloud_test::makePoints({point_cloud_test::point(0, 0, 10, 0),
                                                         point_cloud_test::point(1, 1, 1, 1, 0),
                                                         point_cloud_test::point(3, 0, 0, 2)}));
    scene.addCamera(1, {0, 0, 0});
    // Seen from the first point, this camera lies opposite camera 1. If it counted, its direction
    // (0, 0, 1) would cancel (0, 0, -1) and the normal would be zero. It is also the only camera
    // observing track 2, so the third point gets the zero normal.
    scene.addCamera(2, {0, 0, 20}, false);  // unaligned: not counted
    scene.cloud->setProjections(1, point_cloud_test::projectionsOfTracks({0, 1}));
    scene.cloud->setProjections(2, point_cloud_test::projectionsOfTracks({0, 2}));
    TempFolder folder("sparse_walk");
    PointsWriterOBJ writer;
    matrix4d flip;  // output x = internal y, output y = -internal x, twice the size
    flip(0, 1) = 2;
    flip(1, 0) = -2;
    flip(2, 2) = 2;
    flip(3, 3) = 1;
    writer.worldTransform = WorldTransform(flip);
    // The matrix takes (0, 0, 10) to (0, 0, 20), and (3, 0, 0) to y = -2 x 3 = -6. Its factor of
    // two must not show in the normal, which is normalised after the rotation.
    ASSERT_TRUE(writer.writePointCloud(*scene.cloud, folder.file("s.obj"), nullptr));
    EXPECT_EQ(linesOf(fileBytes(folder.file("s.obj"))),
              (std::vector<std::string>{"v 0.000000 0.000000 20.000000", "vn 0.000000 0.000000 -1.000000",
                                        "v 0.000000 -6.000000 0.000000", "vn 0.000000 0.000000 0.000000"}));
    // Without a frame the tie points are not exported.
    PointCloud orphan;
    EXPECT_FALSE(writer.writePointCloud(orphan, folder.file("o.obj"), nullptr));
}

// The means are 0.1, 0.2, 0.3 and 0.4, and index 4 / 2 = 2 picks 0.3. The lower middle would give
// 0.2 and the average of the middle pair 0.25.
TEST(PointExportHelpers, SparseSpacingIsTheUpperMedianOfDepthOverFocalLength) {
    point_cloud_test::CloudScene scene;
    EXPECT_EQ(estimateSparseSpacing(*scene.cloud), 1.0);  // no points
    scene.cloud->setTracks(point_cloud_test::makeTracks(4));
    scene.cloud->setPoints(point_cloud_test::makePoints(
        {point_cloud_test::point(0, 0, 100, 0), point_cloud_test::point(5, 0, 200, 1),
         point_cloud_test::point(0, 0, 300, 2), point_cloud_test::point(0, 0, 400, 3)}));
    EXPECT_EQ(estimateSparseSpacing(*scene.cloud), 1.0);  // nothing observed
    scene.addCamera(1, {0, 0, 0});
    scene.addCamera(2, {0, 0, 0}, true, false);  // no sensor: not counted
    scene.cloud->setProjections(1, point_cloud_test::projectionsOfTracks({0, 1, 2, 3}));
    scene.cloud->setProjections(2, point_cloud_test::projectionsOfTracks({0, 1, 2, 3}));
    // Depths 100, 200 (along the axis, not the distance), 300, 400 over f = 1000: the upper middle.
    EXPECT_DOUBLE_EQ(estimateSparseSpacing(*scene.cloud), 0.3);
}

TEST(PointExportHelpers, ScaleAndOffsetOnTheDecimalGrid) {
    const WorldTransform identity;
    ScaleAndOffset grid = chooseScaleAndOffset({{123.4, 0.5, -7}, {187.0, 0.9, 7}}, 0.003, identity);
    // 0.003 lies between 0.001 and 0.01; the lower power is taken so that the grid is no coarser
    // than the resolution.
    EXPECT_EQ(grid.scale.x, 0.001);
    // The x extent is 63.6, so the offset step is 100 and the minimum 123.4 goes down to 100. In y
    // the extent 0.4 gives step 1, and 0.5 goes down to 0.
    EXPECT_EQ(grid.offset.x, 100);
    EXPECT_EQ(grid.offset.y, 0);
    // The offset rounds down, not towards zero: -7 / 100 becomes -1 step.
    EXPECT_EQ(grid.offset.z, -100);  // extent 14: step 100
    // Half an output unit per internal unit: r 0.03 is 0.015 output units, the power below 0.01.
    matrix4d twice;
    twice(0, 0) = twice(1, 1) = twice(2, 2) = 0.5;
    twice(3, 3) = 1;
    grid = chooseScaleAndOffset({{0, 0, 0}, {1, 1, 1}}, 0.03, WorldTransform(twice));
    EXPECT_NEAR(grid.scale.x, 0.01, 1e-18);
    // Too wide for 2^31 steps: the extent spread over them from the minimum.
    grid = chooseScaleAndOffset({{0, 0, 0}, {1e9, 1, 1}}, 1e-3, identity);
    EXPECT_EQ(grid.offset.x, 0);
    // At 0.001 the x axis would need 1e12 steps. The factor is 1 / (2^31 - 1), which gives an x
    // step of about 0.466. The y and z axes would fit at 0.001 on their own, but the fallback is
    // decided for the whole box.
    EXPECT_DOUBLE_EQ(grid.scale.x, 1e9 * 4.656612875245797e-10);
    EXPECT_DOUBLE_EQ(grid.scale.y, 4.656612875245797e-10);  // all three axes
    // Flat and empty boxes: finite positive scales, finite offsets.
    const box3d flat{{5, 5, 5}, {5, 6, 5}};
    const box3d cases[] = {flat, box3d::empty(), {{0, 0, 0}, {1e12, 1, 1}}};
    for (const box3d& box : cases) {
        grid = chooseScaleAndOffset(box, 0.01, identity);
        for (int i = 0; i < 3; ++i) {
            // A zero scale would map every integer to the offset and make the division by scale
            // undefined, so an axis without extent still needs a positive one.
            EXPECT_TRUE(std::isfinite(grid.scale[i]) && grid.scale[i] > 0) << i;
            EXPECT_TRUE(std::isfinite(grid.offset[i])) << i;
        }
    }
    grid = chooseScaleAndOffset(flat, 0.01, identity);
    // The flat x axis takes its minimum as offset. The y axis, from 5 to 6, gets there by the
    // usual way: extent 1, step 1, offset 5.
    EXPECT_EQ(grid.offset.x, 5);
    EXPECT_EQ(grid.offset.y, 5);
    EXPECT_EQ(chooseScaleAndOffset(box3d::empty(), -1, identity).scale.x, 0.001);
}

// One selection in three formats: the same points.
TEST(PointExportWalk, OneSelectionGivesTheSamePointsInEveryFormat) {
    const auto cloud = twoLeafCloud();
    TempFolder folder("one_selection");
    // The classes drop d and the box drops c, whose z of 7 is past 6, so both filters must work
    // for two points to remain. Switching normals off fixes the record sizes that the decoding
    // below relies on.
    auto configure = [](PointsWriter& w) {
        w.classes = {2, 6};
        w.clipBox = {{0, 0, 0}, {6, 6, 6}};
        w.exportNormals = false;
    };
    PointsWriterXYZ xyz;
    PointsWriterPLY ply;
    PointsWriterLAS las;
    configure(xyz);
    configure(ply);
    configure(las);
    ASSERT_TRUE(xyz.writeFile(*cloud, folder.file("p.txt"), nullptr));
    ASSERT_TRUE(ply.writeFile(*cloud, folder.file("p.ply"), nullptr));
    ASSERT_TRUE(las.writeFile(*cloud, folder.file("p.las"), nullptr));
    const std::vector<vector3d> expected = {{1, 2, 3}, {0.5, 0.5, 0.5}};
    EXPECT_EQ(linesOf(fileBytes(folder.file("p.txt"))).size(), expected.size());
    const std::string plyBytes = fileBytes(folder.file("p.ply"));
    // 11 is the length of the closing header line with its line feed, so the body starts at the
    // first record.
    const size_t body = plyBytes.find("end_header\n") + 11;
    ASSERT_NE(plyBytes.find("element vertex 2\n"), std::string::npos);
    // A record is three floats and three colour bytes, 12 + 3 = 15. Checking the total first keeps
    // the copies in the loop inside the buffer.
    ASSERT_EQ(plyBytes.size() - body, expected.size() * 15);
    const std::string lasBytes = fileBytes(folder.file("p.las"));
    uint32_t dataOffset, count;
    // The LAS header holds the offset of the point data at byte 96 and the point count at byte
    // 107. They are copied out because 107 is not aligned for a 32-bit read; the copy assumes a
    // little-endian host, like the format.
    std::memcpy(&dataOffset, lasBytes.data() + 96, 4);
    std::memcpy(&count, lasBytes.data() + 107, 4);
    ASSERT_EQ(count, expected.size());
    ASSERT_EQ(lasBytes.size(), dataOffset + count * 26);
    for (size_t i = 0; i < expected.size(); ++i) {
        float f[3];
        std::memcpy(f, plyBytes.data() + body + 15 * i, 12);
        int32_t n[3];
        std::memcpy(n, lasBytes.data() + dataOffset + 26 * i, 12);
        for (int k = 0; k < 3; ++k) {
            // Coordinates such as 0.5 are exact in single precision, so plain equality holds for
            // PLY. LAS stores whole steps and is compared to within one step, with the scale and
            // offset read from the writer after the write.
            EXPECT_EQ(f[k], expected[i][k]);
            EXPECT_NEAR(n[k] * las.scale[k] + las.offset[k], expected[i][k], las.scale[k]);
        }
    }
}

// A region that holds three of the four live points, one leaf whole and one in part: every format
// whose points can be read back holds exactly those three.
TEST(PointExportWalk, ARegionGivesTheSamePointsInEveryReadableFormat) {
    const auto cloud = twoLeafCloud();
    cloud->meta()->setValue("dense_cloud/resolution", "0.01");
    TempFolder folder("region_selection");
    // Spans 0.9 to 5.1 in x, 1.9 to 6.1 in y and 2.9 to 7.1 in z.
    const Region region = boxRegion({3, 4, 5}, {4.2, 4.2, 4.2});  // leaves (0.5, 0.5, 0.5) out
    // A multiset ignores order, which reading PLY back into a new cloud may change, but still
    // counts duplicates; a plain set would hide a point written twice.
    const std::multiset<std::tuple<double, double, double>> expected = {{1, 2, 3}, {4, 4, 4}, {5, 6, 7}};
    auto rounded = [](double x, double y, double z) {
        return std::make_tuple(std::round(x * 100) / 100, std::round(y * 100) / 100,
                               std::round(z * 100) / 100);
    };
    // Text formats: the first three numbers of each line after `skip` lines, of lines starting with
    // `prefix`.
    auto textPoints = [&](const std::string& path, size_t skip, const std::string& prefix) {
        std::multiset<std::tuple<double, double, double>> points;
        const std::vector<std::string> lines = linesOf(fileBytes(path));
        for (size_t i = skip; i < lines.size(); ++i) {
            // Searching backwards from position 0 tests only the start of the line. An empty
            // prefix accepts each line, and the space in "v " keeps normal lines beginning with
            // "vn" out.
            if (lines[i].rfind(prefix, 0) != 0)
                continue;
            std::istringstream in(lines[i].substr(prefix.size()));
            double x, y, z;
            in >> x >> y >> z;
            points.insert(rounded(x, y, z));
        }
        return points;
    };
    const struct {
        std::unique_ptr<PointsWriter> writer;
        const char* name;
    } formats[] = {
        {std::make_unique<PointsWriterXYZ>(), "p.txt"}, {std::make_unique<PointsWriterPTS>(), "p.pts"},
        {std::make_unique<PointsWriterOBJ>(), "p.obj"}, {std::make_unique<PointsWriterPLY>(), "p.ply"},
        {std::make_unique<PointsWriterLAS>(), "p.las"}, {std::make_unique<PointsWriterPotree>(), "p.zip"}};
    for (const auto& format : formats) {
        SCOPED_TRACE(format.name);
        format.writer->region = region;
        format.writer->exportNormals = false;
        const std::string path = folder.file(format.name);
        ASSERT_TRUE(format.writer->writeFile(*cloud, path, nullptr));
        std::multiset<std::tuple<double, double, double>> points;
        const std::string name = format.name;
        if (name == "p.txt") {
            points = textPoints(path, 0, "");
        } else if (name == "p.pts") {
            // Binary point set: the header's count, then positions and colours, 15 bytes a point.
            const std::string bytes = fileBytes(path);
            const size_t body = bytes.find("\ndata\n") + 6;
            EXPECT_NE(bytes.find("nofpoints 3\n"), std::string::npos);
            ASSERT_EQ(bytes.size(), body + 15 * expected.size());
            for (size_t at = body; at < bytes.size(); at += 15) {
                float f[3];
                std::memcpy(f, bytes.data() + at, 12);
                points.insert(rounded(f[0], f[1], f[2]));
            }
        } else if (name == "p.obj") {
            points = textPoints(path, 0, "v ");
        } else if (name == "p.ply") {
            EXPECT_NE(fileBytes(path).find("element vertex 3\n"), std::string::npos);
            const auto back = DenseCloud::create();
            ASSERT_TRUE(PointsReaderPLY().readFile(*back, path, nullptr));
            for (DenseCloudIterator it = back->beginNodes(-1); it.valid(); it.nextAtLevel(-1))
                for (uint64_t j = 0; j < it.pointCount(); ++j)
                    if (!it.points()[j].removed()) {
                        const vector3d p = it.point(j);
                        points.insert(rounded(p.x, p.y, p.z));
                    }
        } else if (name == "p.las") {
            const std::string bytes = fileBytes(path);
            // The cast is valid only because the table pairs this name with the LAS writer; keep
            // the two together when changing the table.
            const auto& las = static_cast<const PointsWriterLAS&>(*format.writer);
            uint32_t dataOffset, count;
            std::memcpy(&dataOffset, bytes.data() + 96, 4);
            std::memcpy(&count, bytes.data() + 107, 4);
            ASSERT_EQ(bytes.size(), dataOffset + size_t(count) * 26);
            for (uint32_t i = 0; i < count; ++i) {
                int32_t n[3];
                std::memcpy(n, bytes.data() + dataOffset + 26 * size_t(i), 12);
                points.insert(rounded(n[0] * las.scale[0] + las.offset[0],
                                      n[1] * las.scale[1] + las.offset[1],
                                      n[2] * las.scale[2] + las.offset[2]));
            }
        } else {
            // The Potree hierarchy counts the points of its node files.
            ZipReader zip;
            ASSERT_TRUE(zip.openArchive(path));
            std::string text;
            zip.open("cloud.js");
            ASSERT_TRUE(zip.readString(text, zip.entrySize("cloud.js")));
            uint64_t total = 0;
            // Adds up the number after the comma of each node entry, so ["r", 3] gives 3. The sum
            // matches the selection only if no point is counted in two nodes.
            for (size_t at = text.find("[\"r"); at != std::string::npos; at = text.find("[\"r", at + 1))
                total += std::stoull(text.substr(text.find(", ", at) + 2));
            EXPECT_EQ(total, expected.size());
            // No positions are decoded for this format, so the comparison after the branches,
            // which would see an empty set, is skipped.
            continue;
        }
        EXPECT_EQ(points, expected);
    }
}

// Leaves and tie-point blocks are encoded on the team and written in order: the same bytes at any
// thread count.
TEST(PointExportWalk, FilesAreTheSameAtOneAndEightThreads) {
    const auto cloud = point_export_test::manyLeafCloud(60000);
    ASSERT_GT(cloud->nodes().size(), 20u);
    point_cloud_test::CloudScene scene;
    // 10000 points make blocks of 4096, 4096 and 1808, so several threads have blocks that can
    // finish out of order.
    const int tiePoints = 10000;
    std::vector<PointCloud::Point> ties;
    for (int i = 0; i < tiePoints; ++i)
        ties.push_back(point_cloud_test::point(0.01f * i, std::sin(0.1f * i), 5 + std::cos(0.3f * i),
                                               static_cast<uint32_t>(i % 7), i % 5 == 0 ? 0 : 1));
    scene.cloud->setTracks(point_cloud_test::makeTracks(7));
    scene.cloud->setPoints(point_cloud_test::makePoints(ties));
    scene.addCamera(1, {0, 0, 0});
    // Only tracks 0 to 6 exist; 50 and 9999 lie outside them, so the walk also meets observations
    // that match no track.
    scene.cloud->setProjections(1, point_cloud_test::projectionsOfTracks({0, 1, 2, 3, 50, 9999}));
    TempFolder folder("thread_counts");
    // The thread count set below stays in force for later parallel regions, so the old value is
    // kept and put back after the runs.
    const int threads = omp_get_max_threads();
    std::string files[2][5];
    // Both runs write the same names, so the bytes of the first are held in memory before the
    // second replaces the files.
    for (int run = 0; run < 2; ++run) {
        omp_set_num_threads(run == 0 ? 1 : 8);
        PointsWriterXYZ xyz;
        xyz.exportNormals = true;
        PointsWriterPLY ply;
        PointsWriterLAS las;
        las.classes = {1, 2, 3};
        // With filters on, leaves can pass different numbers of points, so the result also depends
        // on merging their tallies in order.
        las.clipBox = {{10, 10, 0}, {80, 90, 10}};
        PointsWriterPTS pts;
        ASSERT_TRUE(xyz.writeFile(*cloud, folder.file("a.txt"), nullptr));
        ASSERT_TRUE(ply.writeFile(*cloud, folder.file("a.ply"), nullptr));
        ASSERT_TRUE(las.writeFile(*cloud, folder.file("a.las"), nullptr));
        ASSERT_TRUE(ply.writePointCloud(*scene.cloud, folder.file("s.ply"), nullptr));
        ASSERT_TRUE(pts.writePointCloud(*scene.cloud, folder.file("s.pts"), nullptr));
        const char* names[5] = {"a.txt", "a.ply", "a.las", "s.ply", "s.pts"};
        for (int f = 0; f < 5; ++f)
            files[run][f] = fileBytes(folder.file(names[f]));
    }
    omp_set_num_threads(threads);
    for (int f = 0; f < 5; ++f) {
        // Two empty files would also be equal; the minimum size rules that out.
        EXPECT_GT(files[0][f].size(), 1000u) << f;
        // Comparing inside EXPECT_TRUE keeps a failure from printing both files in full.
        EXPECT_TRUE(files[0][f] == files[1][f]) << f;
    }
}

}  // namespace
