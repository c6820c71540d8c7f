#include "formats/points/potree_point_writer.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "crs/coordinate_system.h"
#include "document/photos/metadata.h"
#include "formats/points/point_export_test_clouds.h"
#include "project/zip_reader.h"

namespace {

using namespace potree_export;
using point_export_test::fileBytes;
using point_export_test::projectedAroundZone;
using point_export_test::TempFolder;
using point_export_test::twoLeafCloud;

PotreePoint at(double x, double y, double z) {
    PotreePoint p;
    p.position = {x, y, z};
    return p;
}

// An archive read back: cloud.js parsed, each hierarchy node's positions decoded from its file
// with the node's box derived from its name.
struct PotreeArchive {
    Json::Value cloud;
    std::vector<std::pair<std::string, uint64_t>> hierarchy;
    std::vector<vector3d> positions;
    std::vector<std::array<uint8_t, 4>> colours;
    size_t nodeFiles = 0;
};

box3d boxOfName(const box3d& cube, const std::string& name) {
    box3d box = cube;
    for (size_t i = 1; i < name.size(); ++i) {
        const int d = name[i] - '0';
        const int octant = (d >> 2 & 1) | (d >> 1 & 1) << 1 | (d & 1) << 2;
        box = octantBox(box, octant);
    }
    return box;
}

bool readArchive(const std::string& path, PotreeArchive& a) {
    ZipReader zip;
    if (!zip.openArchive(path) || !zip.contains("cloud.js"))
        return false;
    std::string text;
    zip.open("cloud.js");
    if (!zip.readString(text, zip.entrySize("cloud.js")))
        return false;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &a.cloud, &errors))
        return false;
    const Json::Value& bb = a.cloud["boundingBox"];
    const box3d cube{{bb["lx"].asDouble(), bb["ly"].asDouble(), bb["lz"].asDouble()},
                     {bb["ux"].asDouble(), bb["uy"].asDouble(), bb["uz"].asDouble()}};
    const double scale = a.cloud["scale"].asDouble();
    for (const Json::Value& entry : a.cloud["hierarchy"]) {
        const std::string name = entry[0].asString();
        a.hierarchy.emplace_back(name, entry[1].asUInt64());
        const std::string file = "data/" + name + ".bin";
        std::string bytes;
        if (!zip.contains(file))
            return false;
        zip.open(file);
        if (!zip.readString(bytes, zip.entrySize(file)) || bytes.size() != 16 * entry[1].asUInt64())
            return false;
        ++a.nodeFiles;
        const box3d box = boxOfName(cube, name);
        for (size_t r = 0; r < bytes.size(); r += 16) {
            uint32_t steps[3];
            std::memcpy(steps, bytes.data() + r, 12);
            a.positions.push_back(
                {steps[0] * scale + box.min.x, steps[1] * scale + box.min.y, steps[2] * scale + box.min.z});
            std::array<uint8_t, 4> c;
            std::memcpy(c.data(), bytes.data() + r + 12, 4);
            a.colours.push_back(c);
        }
    }
    return true;
}

TEST(PotreeBuilder, LevelsSpacingAndScale) {
    struct Case {
        double extent, spacing;
        uint32_t levels;
        double rootSpacing, scale;
    };
    for (const Case& c : {Case{1.2, 0.01, 1, 0.01, 0.001}, Case{3, 0.01, 3, 0.04, 0.001},
                          Case{2, 0.01, 2, 0.02, 0.001}, Case{3, 0.05, 1, 0.05, 0.01}}) {
        PotreeBuilder b;
        ASSERT_TRUE(setupPotreeBuilder(b, {{1, 2, 3}, {1 + c.extent, 2.5, 3}}, c.spacing));
        EXPECT_EQ(b.levels, c.levels) << c.extent;
        EXPECT_DOUBLE_EQ(b.rootSpacing, c.rootSpacing) << c.extent;
        EXPECT_DOUBLE_EQ(b.scale, c.scale) << c.spacing;
        EXPECT_DOUBLE_EQ(b.cube.max.z, 3 + 128 * c.rootSpacing);  // a cube, whatever the box
        EXPECT_EQ(b.root->name, "r");
    }
    // Spacings that would let the level loop run for ever are refused.
    for (double bad : {0.0, -0.01, std::nan(""), std::numeric_limits<double>::infinity()}) {
        PotreeBuilder b;
        EXPECT_FALSE(setupPotreeBuilder(b, {{0, 0, 0}, {1, 1, 1}}, bad)) << bad;
    }
}

TEST(PotreeBuilder, SamplingGridAndOctants) {
    PotreeBuilder b;
    ASSERT_TRUE(setupPotreeBuilder(b, {{0, 0, 0}, {3, 3, 3}}, 0.01));  // 3 levels, cell 0.04
    PotreeNode& root = *b.root;
    EXPECT_TRUE(tryKeep(b, root, at(0.005, 0.005, 0.005)));
    // Closer than one cell width, in the same cell and in the neighbouring one.
    EXPECT_FALSE(tryKeep(b, root, at(0.03, 0.005, 0.005)));
    EXPECT_FALSE(tryKeep(b, root, at(0.041, 0.005, 0.005)));
    EXPECT_TRUE(tryKeep(b, root, at(0.2, 0.2, 0.2)));
    // A rejected point goes deeper; the deepest level keeps every point.
    PotreeBuilder coarse;
    ASSERT_TRUE(setupPotreeBuilder(coarse, {{0, 0, 0}, {2.56, 0, 0}}, 0.01));  // levels 2
    EXPECT_EQ(coarse.levels, 2u);
    PotreeNode& top = *coarse.root;
    for (int i = 0; i < 3; ++i)
        addPotreePoint(coarse, top, at(0.0, 0, 0));
    EXPECT_EQ(top.points.size(), 1u);
    ASSERT_NE(top.children[0], nullptr);
    EXPECT_EQ(top.children[0]->points.size(), 2u);
    EXPECT_EQ(top.children[0]->name, "r0");
    // The upper half starts at the centre rounded to single precision.
    const double centre = 0.5 * (top.box.min.y + top.box.max.y);
    addPotreePoint(coarse, top, at(0.0, static_cast<float>(centre), 0));
    addPotreePoint(coarse, top, at(0.0, static_cast<float>(centre), 0));
    ASSERT_NE(top.children[2], nullptr);
    EXPECT_EQ(top.children[2]->name, "r2");
    EXPECT_EQ(childDigit(1), '4');
    EXPECT_EQ(childDigit(4), '1');
    EXPECT_EQ(childDigit(6), '3');

    // Half-open boxes: a point on a shared face belongs to the upper node only; the cube's own
    // upper faces stay inside.
    const box3d cube{{0, 0, 0}, {2, 2, 2}};
    const box3d lower = octantBox(cube, 0), upper = octantBox(cube, 1);
    EXPECT_FALSE(inHalfOpenBox(lower, cube, {1, 0.5, 0.5}));
    EXPECT_TRUE(inHalfOpenBox(upper, cube, {1, 0.5, 0.5}));
    EXPECT_TRUE(inHalfOpenBox(upper, cube, {2, 0.5, 0.5}));
    EXPECT_FALSE(inHalfOpenBox(upper, cube, {2.0000001, 0.5, 0.5}));
}

TEST(PotreeBuilder, HierarchyListsLevelByLevel) {
    PotreeBuilder b;
    ASSERT_TRUE(setupPotreeBuilder(b, {{0, 0, 0}, {1, 1, 1}}, 0.01));
    b.writtenNodes = {{"r07", 1}, {"r4", 2}, {"r", 3}, {"r00", 4}, {"r0", 5}, {"r40", 6}};
    const std::string js = cloudJs(b);
    const size_t h = js.find("\"hierarchy\"");
    ASSERT_NE(h, std::string::npos);
    EXPECT_EQ(js.substr(h),
              "\"hierarchy\": [\n\t\t[\"r\", 3],\n\t\t[\"r0\", 5],\n\t\t[\"r4\", 2],\n\t\t[\"r00\", 4],\n"
              "\t\t[\"r07\", 1],\n\t\t[\"r40\", 6]\n\t]\n}\n");
    EXPECT_EQ(js.substr(0, 45), "{\n\t\"version\": \"1.4\",\n\t\"octreeDir\": \"data\",\n\t\"");
}

TEST(PointsWriterPotree, DenseExportKeepsEveryLivePointOnce) {
    const auto cloud = twoLeafCloud();
    TempFolder folder("potree_dense");
    PointsWriterPotree writer;
    // No resolution: no archive.
    EXPECT_FALSE(writer.writeFile(*cloud, folder.file("none.zip"), nullptr));
    EXPECT_FALSE(std::filesystem::exists(folder.file("none.zip")));
    cloud->meta()->setValue("dense_cloud/resolution", "0.01");
    ASSERT_TRUE(writer.writeFile(*cloud, folder.file("a.zip"), nullptr));
    PotreeArchive a;
    ASSERT_TRUE(readArchive(folder.file("a.zip"), a));
    EXPECT_EQ(a.cloud["version"].asString(), "1.4");
    EXPECT_EQ(a.cloud["pointAttributes"][1].asString(), "COLOR_PACKED");
    // The removed point and the root's own point are not exported; the others once each.
    const vector3d expected[4] = {{1, 2, 3}, {0.5, 0.5, 0.5}, {5, 6, 7}, {4, 4, 4}};
    const uint8_t red[4] = {10, 200, 128, 1};
    ASSERT_EQ(a.positions.size(), 4u);
    const double scale = a.cloud["scale"].asDouble();
    EXPECT_DOUBLE_EQ(scale, 0.001);
    for (int e = 0; e < 4; ++e) {
        int found = 0;
        for (size_t i = 0; i < a.positions.size(); ++i) {
            const vector3d d = a.positions[i] - expected[e];
            if (std::abs(d.x) <= scale && std::abs(d.y) <= scale && std::abs(d.z) <= scale) {
                ++found;
                EXPECT_EQ(a.colours[i][0], red[e]);
                EXPECT_EQ(a.colours[i][3], 255);
            }
        }
        EXPECT_EQ(found, 1) << e;
    }
    // The tight box lies around the points.
    EXPECT_NEAR(a.cloud["tightBoundingBox"]["lx"].asDouble(), 0.5, scale);
    EXPECT_NEAR(a.cloud["tightBoundingBox"]["uz"].asDouble(), 7, scale);

    // A clip box that nothing passes: an archive with cloud.js and an empty hierarchy.
    writer.clipBox = {{100, 100, 100}, {101, 101, 101}};
    ASSERT_TRUE(writer.writeFile(*cloud, folder.file("e.zip"), nullptr));
    PotreeArchive e;
    ASSERT_TRUE(readArchive(folder.file("e.zip"), e));
    EXPECT_EQ(e.hierarchy.size(), 0u);
    EXPECT_EQ(e.nodeFiles, 0u);

    // A device that refuses the bytes: the failure is reported, not hidden in a destructor.
    writer.clipBox = box3d::empty();
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(writer.writeFile(*cloud, "/dev/full", nullptr));
    }
}

// Georeferenced output: the box is written with every digit, so positions of millions of metres
// come back within one step. In geographic output the cube spans as many degrees as the cloud
// spans metres; the node tests must still find every point.
TEST(PointsWriterPotree, GeoreferencedPositionsComeBackWithinAStep) {
    const auto cloud = twoLeafCloud();
    cloud->meta()->setValue("dense_cloud/resolution", "0.01");
    // The system and a bound on the northing (latitude) of the points.
    const std::pair<const char*, double> systems[] = {{"EPSG::32633", 1e6}, {"EPSG::4326", 40}};
    for (const auto& [system, northing] : systems) {
        SCOPED_TRACE(system);
        CoordinateSystem crs;
        ASSERT_TRUE(crs.init(system));
        TempFolder folder("potree_geo");
        PointsWriterPotree writer;
        writer.worldTransform = projectedAroundZone(crs);
        ASSERT_TRUE(writer.writeFile(*cloud, folder.file("g.zip"), nullptr));
        PotreeArchive a;
        ASSERT_TRUE(readArchive(folder.file("g.zip"), a));
        ASSERT_EQ(a.positions.size(), 4u);
        const double scale = a.cloud["scale"].asDouble();
        const vector3d internal[4] = {{1, 2, 3}, {0.5, 0.5, 0.5}, {5, 6, 7}, {4, 4, 4}};
        for (const vector3d& p : internal) {
            const vector3d w = writer.worldTransform.toWorld(p);
            EXPECT_GT(w.y, northing);
            double best = 1e300;
            for (const vector3d& q : a.positions) {
                const vector3d d = q - w;
                best = std::min(best, std::max({std::abs(d.x), std::abs(d.y), std::abs(d.z)}));
            }
            EXPECT_LE(best, scale);
        }
    }
}

TEST(PointsWriterPotree, ArchivesAreTheSameAtOneAndManyThreads) {
    const auto cloud = point_export_test::manyLeafCloud(30000);
    cloud->meta()->setValue("dense_cloud/resolution", "0.05");  // 6 levels, batches of level-4 nodes
    TempFolder folder("potree_threads");
    const int threads = omp_get_max_threads();
    PointsWriterPotree writer;
    omp_set_num_threads(1);
    ASSERT_TRUE(writer.writeFile(*cloud, folder.file("one.zip"), nullptr));
    omp_set_num_threads(std::max(threads, 4));
    ASSERT_TRUE(writer.writeFile(*cloud, folder.file("many.zip"), nullptr));
    omp_set_num_threads(threads);
    EXPECT_EQ(fileBytes(folder.file("one.zip")), fileBytes(folder.file("many.zip")));
    PotreeArchive a;
    ASSERT_TRUE(readArchive(folder.file("many.zip"), a));
    uint64_t live = 0;
    for (DenseCloudIterator it = cloud->beginNodes(-1); it.valid(); it.nextAtLevel(-1))
        if (it.level() == cloud->depth() - 1)
            for (uint64_t i = 0; i < it.pointCount(); ++i)
                live += !(it.points()[i].classByte & kDenseRemovedBit);
    EXPECT_EQ(a.positions.size(), live);
    EXPECT_GT(a.hierarchy.size(), 9u);  // more than the root and one level
}

// Tie points far outside the bulk: the box bounds every exported point, so no step is clamped.
TEST(PointsWriterPotree, TiePointsFarOutsideKeepTheirPositions) {
    point_cloud_test::CloudScene scene;
    std::vector<PointCloud::Point> points;
    for (int i = 0; i < 50; ++i)
        points.push_back(point_cloud_test::point(0.02f * i, 1 + 0.01f * i, 2, static_cast<uint32_t>(i % 3)));
    points.push_back(point_cloud_test::point(-1000, 1, -3000, 0));
    points.push_back(point_cloud_test::point(20, 1, 2, 0, 0));  // invalid: not exported
    scene.cloud->setTracks(point_cloud_test::makeTracks(3));
    scene.cloud->setPoints(point_cloud_test::makePoints(points));
    TempFolder folder("potree_sparse");
    PointsWriterPotree writer;
    ASSERT_TRUE(writer.writePointCloud(*scene.cloud, folder.file("t.zip"), nullptr));
    PotreeArchive a;
    ASSERT_TRUE(readArchive(folder.file("t.zip"), a));
    ASSERT_EQ(a.positions.size(), 51u);
    const double scale = a.cloud["scale"].asDouble();
    int far = 0;
    for (const vector3d& p : a.positions)
        far += std::abs(p.x + 1000) <= scale && std::abs(p.y - 1) <= scale && std::abs(p.z + 3000) <= scale;
    EXPECT_EQ(far, 1);
    // Nothing passes: an archive with an empty hierarchy.
    writer.clipBox = {{100, 100, 100}, {101, 101, 101}};
    ASSERT_TRUE(writer.writePointCloud(*scene.cloud, folder.file("e.zip"), nullptr));
    PotreeArchive e;
    ASSERT_TRUE(readArchive(folder.file("e.zip"), e));
    EXPECT_EQ(e.hierarchy.size(), 0u);
    // Without points: false and no archive.
    point_cloud_test::CloudScene bare;
    EXPECT_FALSE(writer.writePointCloud(*bare.cloud, folder.file("none.zip"), nullptr));
    EXPECT_FALSE(std::filesystem::exists(folder.file("none.zip")));
}

}  // namespace
