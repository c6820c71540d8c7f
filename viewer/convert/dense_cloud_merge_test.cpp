/*
 * Writes small octree files into a temporary directory, merges them and reads the result back to
 * compare leaf points one by one. readCloud decodes a file into world-space leaf points under its
 * stored transform, and worldOf does the same for inputs, so both sides of a comparison share one
 * decoder. expectSamePoints then pairs the two sets in the output's frame. Stdout is captured
 * around each merge, which must end before its log can be checked.
 */
#include "viewer/convert/dense_cloud_merge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "viewer/datasets/dataset_oc3.h"
#include "viewer/datasets/oc3_test_files.h"
#include "viewer/datasets/tls_test_files.h"

namespace merge_test {

using oc3_test::Node;
using oc3_test::Point;

matrix4d translation(const vector3d& t) {
    matrix4d m;
    for (int i = 0; i < 4; ++i)
        m(i, i) = 1;
    m(0, 3) = t.x;
    m(1, 3) = t.y;
    m(2, 3) = t.z;
    return m;
}

// EXPECT is used because ASSERT needs a void function; after a failed load the dataset is still
// returned and the test goes on with it.
std::shared_ptr<DatasetOC3> openDataset(const std::string& path) {
    auto dataset = std::make_shared<DatasetOC3>();
    EXPECT_TRUE(dataset->load(path)) << path;
    return dataset;
}

struct Cloud {
    std::vector<vector3d> world;  // leaf points in world coordinates
    matrix4d transform;           // the file's, internal to world
    double step = 0;              // the leaves' quantisation step
    int levels = 0;
    size_t rootPoints = 0;
    CoordinateSystem crs;
};

// The leaf points of a file under its own transform.
Cloud readCloud(const std::string& path) {
    Cloud cloud;
    DenseOctree octree;
    EXPECT_TRUE(octree.open(path)) << path;
    cloud.levels = octree.depth();
    cloud.crs = octree.crs;
    cloud.transform = octree.transform;
    NodePoints points;
    for (size_t i = 0; i < octree.nodes.size(); ++i) {
        EXPECT_TRUE(octree.readNode(int32_t(i), points)) << i;
        if (i == 0)
            cloud.rootPoints = points.classes.size();
        bool leaf = true;
        for (int32_t child : octree.nodes[i].children)
            leaf = leaf && child < 0;
        if (!leaf)
            continue;
        // The largest cell edge over all leaves and axes serves as the one tolerance for the whole
        // cloud.
        cloud.step = std::max({cloud.step, points.cellSize.x, points.cellSize.y, points.cellSize.z});
        for (size_t j = 0; j < points.classes.size(); ++j) {
            // Positions are cell counts from the node's minimum, three per point in x, y, z order:
            // with a minimum of 256 and a cell of 1, a stored 44 means 300.
            const vector3d local(points.minimum.x + points.positions[3 * j] * points.cellSize.x,
                                 points.minimum.y + points.positions[3 * j + 1] * points.cellSize.y,
                                 points.minimum.z + points.positions[3 * j + 2] * points.cellSize.z);
            // Points keep node order and, within a node, record order, so a test can drop a known
            // last point with pop_back.
            cloud.world.push_back(transformPointProjective(octree.transform, local));
        }
    }
    return cloud;
}

// Every expected point has its own output point within one step along each axis of the output's
// frame, in which the points are quantised.
void expectSamePoints(const std::vector<vector3d>& expected, const Cloud& merged) {
    // ASSERT leaves only this helper, not the calling test. With equal counts and each output
    // point used once, a duplicate can't stand in for a lost point.
    ASSERT_EQ(merged.world.size(), expected.size());
    std::vector<bool> used(merged.world.size(), false);
    // Quantisation runs along the output frame's axes, which may be turned against the world's, so
    // the errors are measured after mapping back.
    const matrix4d toFrame = invertMatrix4x4(merged.transform);
    std::vector<vector3d> inFrame;
    for (const vector3d& q : merged.world)
        inFrame.push_back(transformPointProjective(toFrame, q));
    for (const vector3d& world : expected) {
        const vector3d p = transformPointProjective(toFrame, world);
        // The size stands for no match. It would remain if the errors were NaN, since no
        // comparison with NaN is true, and the ASSERT_LT after the loop catches that.
        size_t best = merged.world.size();
        double bestError = 1e300;
        for (size_t i = 0; i < merged.world.size(); ++i) {
            const vector3d d = inFrame[i] - p;
            const double error = std::max({std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)});
            if (!used[i] && error < bestError) {
                bestError = error;
                best = i;
            }
        }
        ASSERT_LT(best, merged.world.size());
        EXPECT_LE(bestError, merged.step * (1 + 1e-6)) << world.x << " " << world.y << " " << world.z;
        used[best] = true;
    }
}

// A seed repeats its points within one standard library, but the distribution's sequence may
// differ between libraries, so tests must not rely on particular values. Draws are int because
// uniform_int_distribution isn't defined for 8-bit types.
std::vector<Point> randomPoints(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<Point> points;
    for (size_t i = 0; i < n; ++i)
        points.push_back(
            {uint8_t(byte(random)), uint8_t(byte(random)), uint8_t(byte(random)), 0, 0, 127, 10, 20, 30, 1});
    return points;
}

std::vector<vector3d> worldOf(const std::string& path) {
    return readCloud(path).world;
}

TEST(MergeDenseClouds, OneLocalInputKeepsItsPointsAndSmallTreesAreOneBatch) {
    tls_test::TempDir dir;
    const std::string input = dir / "in.oc3";
    // Two levels: the root holds a sample, its two leaves the points.
    std::vector<Point> low = randomPoints(40, 1), high = randomPoints(40, 2);
    // A point classed negative is not merged.
    high.push_back({5, 5, 5, 0, 0, 0, 0, 0, 0, 0x80});
    ASSERT_TRUE(oc3_test::writeFile(input, {{-1, 0, {low[0]}}, {0, 0, low}, {0, 1, high}}, {-50, 10, 0},
                                    {200, 200, 200}, translation({1000, 2000, 3000})));
    // Reading the input back puts its own quantisation into the expected points. The
    // negative-class point is the last of the last leaf, so pop_back removes exactly that one and
    // 80 remain.
    std::vector<vector3d> expected = worldOf(input);
    expected.pop_back();
    const std::string output = dir / "out.oc3";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(viewer::mergeDenseClouds(output, {openDataset(input)}, nullptr));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("calculating node bounds for in.oc3... done in "), std::string::npos) << log;
    EXPECT_NE(log.find("writing data... done in "), std::string::npos) << log;
    const Cloud merged = readCloud(output);
    EXPECT_LE(merged.levels, 5);
    EXPECT_GT(merged.rootPoints, 0u);
    expectSamePoints(expected, merged);
    EXPECT_TRUE(merged.crs.isLocal());
    // The merged file pages as a dataset.
    auto dataset = openDataset(output);
    // Loading a tile goes further than opening, which is expected to succeed even on a file with
    // an unreadable node, as in the failure test.
    EXPECT_NE(dataset->loadTile(0), nullptr);
    // Nothing is left beside it.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 2u);
}

TEST(MergeDenseClouds, APointOnTheMidPlaneGoesToTheUpperOctant) {
    tls_test::TempDir dir;
    const std::string input = dir / "in.oc3";
    // Root 512 wide, leaves 256 wide with a step of 1: points at x = 0, 253 and 300 widen to
    // -3 .. 306, a root cell of 512 whose centre 256 is x = 253 exactly.
    ASSERT_TRUE(
        oc3_test::writeFile(input,
                            {{-1, 0, {}},
                             {0, 0, {{0, 0, 0, 0, 0, 127, 1, 1, 1, 1}, {253, 0, 0, 0, 0, 127, 2, 2, 2, 1}}},
                             {0, 1, {{44, 0, 0, 0, 0, 127, 3, 3, 3, 1}}}},
                            {0, 0, 0}, {512, 512, 512}, translation({0, 0, 0})));
    const std::string output = dir / "out.oc3";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(viewer::mergeDenseClouds(output, {openDataset(input)}, nullptr));
    testing::internal::GetCapturedStdout();
    DenseOctree octree;
    ASSERT_TRUE(octree.open(output));
    ASSERT_EQ(octree.depth(), 2);
    // The new root starts at x = -3 and is 512 wide, so its centre is -3 + 256 = 253. Child 0
    // takes the half below and gets only x = 0; child 1 gets 253 and 300, the latter stored in the
    // input as 256 + 44.
    const int32_t lower = octree.nodes[0].children[0], upper = octree.nodes[0].children[1];
    ASSERT_GE(lower, 0);
    ASSERT_GE(upper, 0);
    NodePoints points;
    ASSERT_TRUE(octree.readNode(lower, points));
    EXPECT_EQ(points.classes.size(), 1u);
    ASSERT_TRUE(octree.readNode(upper, points));
    ASSERT_EQ(points.classes.size(), 2u);
    // Colour 2 marks the input point at x = 253. It lies on the lower face of the upper leaf,
    // hence cell 0.
    EXPECT_EQ(points.colours[0], 2);
    EXPECT_EQ(points.positions[0], 0);
    EXPECT_DOUBLE_EQ(transformPointProjective(octree.transform, points.minimum).x, 253);
}

TEST(MergeDenseClouds, FailuresLeaveNoOutputAndTheInputsUntouched) {
    tls_test::TempDir dir;
    const std::string input = dir / "in.oc3";
    ASSERT_TRUE(oc3_test::writeFile(input,
                                    {{-1, 0, {}}, {0, 0, randomPoints(5, 3)}, {0, 7, randomPoints(5, 4)}},
                                    {0, 0, 0}, {64, 64, 64}, translation({0, 0, 0})));
    std::string bytes;
    {
        std::ifstream in(input, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Node 2's record follows the root's (16 bytes) and node 1's (16 + 50 bytes).
    const size_t node2 = 512 + 16 + 66;
    ASSERT_EQ(bytes.compare(node2, 4, "NODE"), 0);
    std::string damagedBytes = bytes;
    // One byte in node 2's record changes while its tag and the file's length stay, so the dataset
    // still opens and the failure comes only when the node is read.
    damagedBytes[node2 + 8] = 6;
    const std::string damaged = dir / "damaged.oc3";
    std::ofstream(damaged, std::ios::binary) << damagedBytes;

    // The last two cases must be refused outright, as writing there would destroy an input. The
    // final one adds "/./" to the path, which a plain string comparison would miss, and puts the
    // matching input second.
    struct Case {
        const char* name;
        std::vector<std::string> inputs;
        std::string output;
        const char* message;
    } cases[] = {
        {"unreadable node", {input, damaged}, dir / "out.oc3", "can't load node 2"},
        {"output is an input", {input}, input, "output file is one of the inputs"},
        {"output names an input another way",
         {damaged, input},
         dir.path + "/./in.oc3",
         "output file is one of the inputs"},
    };
    for (const Case& c : cases) {
        std::vector<std::shared_ptr<DatasetOC3>> datasets;
        for (const std::string& path : c.inputs)
            datasets.push_back(openDataset(path));
        testing::internal::CaptureStdout();
        EXPECT_FALSE(viewer::mergeDenseClouds(c.output, datasets, nullptr)) << c.name;
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find(c.message), std::string::npos) << c.name << ": " << log;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.oc3")) << c.name;
        std::ifstream in(input, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes) << c.name;
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path))
            files += entry.is_regular_file();
        // These are in.oc3 and damaged.oc3; a temporary file left by a failed merge would make
        // three.
        EXPECT_EQ(files, 2u) << c.name;
    }
}

TEST(MergeDenseClouds, DeepTreesAreWrittenInBatchesWithEveryPointOnce) {
    tls_test::TempDir dir;
    const std::string input = dir / "deep.oc3";
    // Two branches of seven levels at opposite corners of the root: seven output levels, so the
    // points are gathered in batches two levels down.
    std::vector<Node> nodes{{-1, 0, {}}};
    // Each branch repeats one octant, 0 or 7, on every level and so runs into its corner of the
    // root. Halving 4096 six times gives leaves 64 wide.
    for (int branch = 0; branch < 2; ++branch) {
        const int octant = branch == 0 ? 0 : 7;
        int32_t parent = 0;
        for (int level = 1; level < 7; ++level) {
            nodes.push_back(
                {parent, octant, level == 6 ? randomPoints(30, 7 + branch) : std::vector<Point>{}});
            // Taken after push_back, so size() - 1 is the new node's index: the first branch makes
            // nodes 1 to 6, the second 7 to 12.
            parent = int32_t(nodes.size() - 1);
        }
    }
    ASSERT_TRUE(oc3_test::writeFile(input, nodes, {0, 0, 0}, {4096, 4096, 4096}, translation({0, 0, 0})));
    const std::string output = dir / "out.oc3";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(viewer::mergeDenseClouds(output, {openDataset(input)}, nullptr));
    testing::internal::GetCapturedStdout();
    const Cloud merged = readCloud(output);
    // The output tree is sized to the merged points, not to the input's root, so the exact level
    // count isn't pinned.
    EXPECT_GE(merged.levels, 6);
    EXPECT_GT(merged.rootPoints, 0u);
    expectSamePoints(worldOf(input), merged);
}

CoordinateSystem system(const char* authority) {
    CoordinateSystem cs;
    EXPECT_TRUE(cs.initFromAuthority(authority)) << authority;
    return cs;
}

TEST(MergeDenseClouds, GeoreferencedInputsInTwoSystemsKeepTheirWorldPositions) {
    // UTM on WGS 84 and Gauss-Krueger on a datum that reaches WGS 84 through its own shift.
    const CoordinateSystem utm = system("EPSG::32633");
    const CoordinateSystem gk = system("EPSG::31468");
    // Equal datums would leave the shift untested, and an unreachable one would give the inputs no
    // common frame.
    ASSERT_FALSE(utm.datum() == gk.datum());
    ASSERT_TRUE(gk.datum().canTransformTo(utm.datum()));
    const vector3d a = utm.unproject({300000, 5500000, 400});
    // The second cloud 60 m east of the first, given in its own datum's geocentric frame.
    const vector3d bWgs = a + vector3d(0, 60, 0);
    const vector3d b = transformPointProjective(datumTransform(utm.datum(), gk.datum()), bWgs);

    tls_test::TempDir dir;
    const std::string first = dir / "a.oc3", second = dir / "b.oc3";
    ASSERT_TRUE(oc3_test::writeFile(first, {{-1, 0, randomPoints(60, 5)}}, {-50, -50, -50}, {100, 100, 100},
                                    translation(a), utm, box3d{{-50, -50, -50}, {50, 50, 50}}));
    ASSERT_TRUE(oc3_test::writeFile(second, {{-1, 0, randomPoints(60, 6)}}, {-50, -50, -50}, {100, 100, 100},
                                    translation(b), gk, box3d{{-50, -50, -50}, {50, 50, 50}}));
    // Expected points are in the geocentric frame of the first input's system, so the second
    // file's points go back through the reverse of the shift applied to b.
    std::vector<vector3d> expected = worldOf(first);
    for (const vector3d& p : worldOf(second))
        expected.push_back(transformPointProjective(datumTransform(gk.datum(), utm.datum()), p));

    const std::string output = dir / "out.oc3";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(viewer::mergeDenseClouds(output, {openDataset(first), openDataset(second)}, nullptr));
    testing::internal::GetCapturedStdout();
    const Cloud merged = readCloud(output);
    EXPECT_EQ(merged.crs.authority(), "EPSG::32633");
    // The step is also the tolerance of expectSamePoints; under 1 m it can't hide a mix-up of two
    // clouds 60 m apart.
    EXPECT_LT(merged.step, 1.0);
    expectSamePoints(expected, merged);
}

}  // namespace merge_test
