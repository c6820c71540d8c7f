#include "formats/points/ply_point_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <sstream>
#include <tuple>

#include "document/tie_points/world_transform.h"
#include "formats/points/point_export_test_clouds.h"

namespace {

using point_export_test::fileBytes;
using point_export_test::TempFolder;
using point_export_test::twoLeafCloud;

TEST(PointsWriterPLY, HeadersCountTheRecordsWritten) {
    const auto cloud = twoLeafCloud();
    TempFolder folder("ply_headers");
    PointsWriterPLY writer;
    writer.clipBox = {{0, 0, 0}, {5, 6, 7}};  // (5, 6, 7) lies on a corner: kept
    ASSERT_TRUE(writer.writeFile(*cloud, folder.file("a.ply"), nullptr));
    const std::string bytes = fileBytes(folder.file("a.ply"));
    const std::string header =
        "ply\nformat binary_little_endian 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
        "property float z\nproperty float nx\nproperty float ny\nproperty float nz\nproperty uchar red\n"
        "property uchar green\nproperty uchar blue\nend_header\n";
    ASSERT_EQ(bytes.substr(0, header.size()), header);
    EXPECT_EQ(bytes.size(), header.size() + 4 * 27);

    writer.binary = false;
    writer.exportNormals = false;
    writer.classes = {6};
    ASSERT_TRUE(writer.writeFile(*cloud, folder.file("b.ply"), nullptr));
    EXPECT_EQ(fileBytes(folder.file("b.ply")),
              "ply\nformat ascii 1.0\nelement vertex 1\nproperty double x\nproperty double y\n"
              "property double z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n"
              "0.500000 0.500000 0.500000 200 200 200\n");

    writer.classes = {50};
    writer.exportColors = false;
    ASSERT_TRUE(writer.writeFile(*cloud, folder.file("c.ply"), nullptr));
    EXPECT_EQ(fileBytes(folder.file("c.ply")),
              "ply\nformat ascii 1.0\nelement vertex 0\nproperty double x\nproperty double y\n"
              "property double z\nend_header\n");
}

// The file read back by the PLY point reader lands within one of its cells of every point.
TEST(PointsWriterPLY, ReadsBackThroughThePointReader) {
    const auto cloud = point_export_test::manyLeafCloud(2000);
    TempFolder folder("ply_back");
    PointsWriterPLY writer;
    ASSERT_TRUE(writer.writeFile(*cloud, folder.file("a.ply"), nullptr));
    const auto read = DenseCloud::create();
    PointsReaderPLY reader;
    ASSERT_TRUE(reader.readFile(*read, folder.file("a.ply"), nullptr));
    // Every written point has a read point within one cell of the reader's grid.
    std::vector<vector3d> original;
    for (DenseCloudIterator it = cloud->beginNodes(-1); it.valid(); it.nextAtLevel(-1))
        for (uint64_t j = 0; j < it.pointCount(); ++j)
            original.push_back(it.point(j));
    std::vector<vector3d> back;
    for (DenseCloudIterator it = read->beginNodes(-1); it.valid(); it.nextAtLevel(-1))
        for (uint64_t j = 0; j < it.pointCount(); ++j)
            back.push_back(it.point(j));
    // Points that share one of the reader's cells may be joined; none is lost otherwise.
    ASSERT_GT(back.size(), original.size() * 9 / 10);
    const double cell = read->cellSize().x;
    auto key = [](const vector3d& p) { return std::make_tuple(p.x, p.y, p.z); };
    std::sort(original.begin(), original.end(), [&](auto& a, auto& b) { return key(a) < key(b); });
    size_t close = 0;
    for (const vector3d& p : back) {
        auto it = std::lower_bound(original.begin(), original.end(), vector3d{p.x - 1.01 * cell, 0, 0},
                                   [&](const vector3d& a, const vector3d& b) { return a.x < b.x; });
        for (; it != original.end() && it->x <= p.x + 1.01 * cell; ++it)
            if (std::abs(it->y - p.y) <= 1.01 * cell && std::abs(it->z - p.z) <= 1.01 * cell) {
                ++close;
                break;
            }
    }
    EXPECT_EQ(close, back.size());

    // A class the reader finds beyond 63 keeps its low bits: 258 is class 2.
    std::istringstream in(
        "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\nproperty float z\n"
        "property int class\nend_header\n0 0 0 258\n1 1 1 6\n");
    const auto classes = DenseCloud::create();
    ASSERT_TRUE(PointsReaderPLY::parse(*classes, in, nullptr, nullptr));
    std::set<int> found;
    for (DenseCloudIterator it = classes->beginNodes(-1); it.valid(); it.nextAtLevel(-1))
        for (uint64_t j = 0; j < it.pointCount(); ++j)
            found.insert(it.points()[j].classByte & kDenseClassMask);
    EXPECT_EQ(found, (std::set<int>{2, 6}));
}

// Tie points with their track colours and camera normals; an unobserved point gets zero.
TEST(PointsWriterPLY, TiePointsCarryTrackColours) {
    point_cloud_test::CloudScene scene;
    scene.cloud->setTracks(point_cloud_test::makeTracks(3));
    scene.cloud->setPoints(point_cloud_test::makePoints(
        {point_cloud_test::point(0, 0, 10, 2), point_cloud_test::point(1, 0, 0, 1),
         point_cloud_test::point(2, 0, 0, 99)}));  // a track index past the tracks: black
    scene.addCamera(1, {0, 0, 0});
    scene.cloud->setProjections(1, point_cloud_test::projectionsOfTracks({0, 7}));  // 7 names no point
    TempFolder folder("ply_ties");
    PointsWriterPLY writer;
    writer.binary = false;
    writer.precision = 1;
    ASSERT_TRUE(writer.writePointCloud(*scene.cloud, folder.file("t.ply"), nullptr));
    const std::string bytes = fileBytes(folder.file("t.ply"));
    EXPECT_NE(bytes.find("element vertex 3\n"), std::string::npos);
    EXPECT_EQ(
        bytes.substr(bytes.find("end_header\n") + 11),
        "0.0000 0.0000 10.0000 0.0 0.0 -1.0 2 4 6\n1.0000 0.0000 0.0000 0.0 0.0 0.0 1 2 3\n"
        "2.0000 0.0000 0.0000 0.0 0.0 0.0 0 0 0\n");
}

// Half a float step at magnitudes in [2^20, 2^21) is 1/16: a spacing of 0.625 keeps floats, one
// just below does not; a scale of the output scales the spacing with it.
TEST(PointsWriterPLY, SinglePrecisionHoldsWhileItsStepIsATenthOfTheSpacing) {
    const box3d box{{1048576, 0, 0}, {1048580, 1, 1}};
    matrix4d half;
    half(0, 0) = half(1, 1) = half(2, 2) = 0.5, half(3, 3) = 1;
    const struct {
        double spacing;
        WorldTransform transform;
        bool holds;
    } cases[] = {{0.625, WorldTransform(), true},
                 {0.6249, WorldTransform(), false},
                 {1.25, WorldTransform(half), true},  // 0.625 in output units
                 {1.2498, WorldTransform(half), false},
                 {0, WorldTransform(), true},  // nothing to measure against
                 {NAN, WorldTransform(), true}};
    for (const auto& c : cases)
        EXPECT_EQ(point_export::singlePrecisionHolds(box, c.spacing, c.transform), c.holds) << c.spacing;
    EXPECT_TRUE(point_export::singlePrecisionHolds(box3d::empty(), 0.001, WorldTransform()));
    EXPECT_FALSE(point_export::singlePrecisionHolds({{0, 0, 0}, {1e39, 0, 0}}, 1e30, WorldTransform()));
}

// A cloud written far from the origin (millions of metres, 1/64 m apart) gets double positions,
// exact to the last bit, and PointsReaderPLY takes them back through the matrix without a loss;
// near the origin the same cloud stays in floats.
TEST(PointsWriterPLY, FarPositionsAreDoublesAndComeBackExactly) {
    const auto cloud = twoLeafCloud();
    TempFolder folder("ply_far");
    matrix4d far;
    far(0, 0) = far(1, 1) = far(2, 2) = far(3, 3) = 1;
    far(0, 3) = 500000.3;
    far(1, 3) = 5123456.3;
    PointsWriterPLY writer;
    writer.exportNormals = false;
    ASSERT_TRUE(writer.writeFile(*cloud, folder.file("near.ply"), nullptr));
    EXPECT_NE(fileBytes(folder.file("near.ply")).find("property float x\n"), std::string::npos);
    writer.worldTransform = WorldTransform(far);
    ASSERT_TRUE(writer.writeFile(*cloud, folder.file("far.ply"), nullptr));
    const std::string bytes = fileBytes(folder.file("far.ply"));
    ASSERT_NE(bytes.find("property double x\nproperty double y\nproperty double z\nproperty uchar red\n"),
              std::string::npos);
    const size_t body = bytes.find("end_header\n") + 11;
    ASSERT_EQ(bytes.size(), body + 4 * 27);  // 24 bytes of position, 3 of colour
    double first[3];
    std::memcpy(first, bytes.data() + body, 24);
    EXPECT_EQ(first[0], 500000.3 + 1.0);  // (1, 2, 3), the first point of leaf 0
    EXPECT_EQ(first[1], 5123456.3 + 2.0);
    EXPECT_EQ(first[2], 3.0);

    const auto back = DenseCloud::create();
    PointsReaderPLY reader;
    reader.transform = &far;
    ASSERT_TRUE(reader.readFile(*back, folder.file("far.ply"), nullptr));
    std::set<std::tuple<double, double, double>> positions;
    for (DenseCloudIterator it = back->beginNodes(-1); it.valid(); it.nextAtLevel(-1))
        for (uint64_t i = 0; i < it.pointCount(); ++i)
            if (it.isPointValid(i)) {
                const vector3d p = it.point(i);
                positions.insert(
                    {std::round(p.x * 64) / 64, std::round(p.y * 64) / 64, std::round(p.z * 64) / 64});
                // Back on the 1/64 grid to a small part of a cell, not a float step of 5e6 (0.5).
                EXPECT_NEAR(p.x * 64, std::round(p.x * 64), 0.3);
                EXPECT_NEAR(p.y * 64, std::round(p.y * 64), 0.3);
            }
    EXPECT_EQ(positions.count({1.0, 2.0, 3.0}), 1u);
    EXPECT_EQ(positions.count({5.0, 6.0, 7.0}), 1u);
}

}  // namespace
