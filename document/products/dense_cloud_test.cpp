#include "document/products/dense_cloud.h"

#include <gtest/gtest.h>

#include <omp.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/concurrent_load_test_util.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud_levels.h"
#include "document/products/dense_cloud_test_util.h"
#include "document/products/dense_octree_builder.h"
#include "document/products/points_files.h"
#include "document/tie_points/world_transform.h"

namespace {

DensePoint point(uint8_t x, uint8_t y, uint8_t z, uint8_t cls = 0) {
    DensePoint p;
    p.x = x;
    p.y = y;
    p.z = z;
    p.classByte = cls;
    return p;
}

DenseInputPoint input(float x, float y, float z, uint8_t cls = 0) {
    DenseInputPoint p;
    p.x = x;
    p.y = y;
    p.z = z;
    p.classByte = cls;
    return p;
}

// Appends a node along path holding the given points.
void addNode(DenseCloud& cloud, const std::string& path, const std::vector<DensePoint>& pts) {
    const uint64_t first = cloud.points().size();
    cloud.points().insert(cloud.points().end(), pts.begin(), pts.end());
    cloud.insertNode(path, first, pts.size());
}

std::vector<std::string> pathsInOrder(const DenseCloud& cloud) {
    std::vector<std::string> paths;
    for (DenseCloudIterator it(cloud); it.valid(); it.next())
        paths.push_back(it.path());
    return paths;
}

TEST(DenseCloud, NewCloudDefaults) {
    const auto cloud = DenseCloud::create();
    EXPECT_TRUE(cloud->isLoaded());
    EXPECT_TRUE(cloud->isModified());
    EXPECT_EQ(cloud->color(), 0xffb08080u);
    EXPECT_FALSE(cloud->hasColors());
    EXPECT_EQ(cloud->depth(), 1);
    EXPECT_EQ(cloud->transform()(0, 0), 1.0);
    EXPECT_EQ(cloud->transform()(3, 3), 1.0);
    EXPECT_EQ(cloud->selection(), nullptr);
    EXPECT_FALSE(DenseCloudIterator(*cloud).valid());
    EXPECT_EQ(cloud->meta()->size(), 0u);
}

TEST(DenseCloud, ResetDoublesTheRootUntilItCoversTheLargestSide) {
    const struct {
        double side;
        double resolution;
        int32_t depth;
        double root;
    } cases[] = {
        {10.0, 0.01, 3, 10.24},  // 2.56, 5.12, 10.24
        {0.0, 0.01, 1, 2.56},
        {2.56, 0.01, 1, 2.56},
        {2.57, 0.01, 2, 5.12},
        {1e30, 1.0, kMaxDenseCloudDepth, 256.0 * 2147483648.0},  // stops at the deepest octree
        {5.0, 0.0, 1, 0.0},
        {5.0, -1.0, 1, -256.0},
    };
    for (const auto& c : cases) {
        const auto cloud = DenseCloud::create();
        const box3d box{{1, 0, 3}, {1 + c.side / 2, c.side, 3}};
        EXPECT_DOUBLE_EQ(cloud->reset(box, c.resolution), c.root) << c.side;
        EXPECT_EQ(cloud->depth(), c.depth) << c.side;
        EXPECT_EQ(cloud->origin(), (vector3d{1, 0, 3}));
        EXPECT_EQ(cloud->cellSize(), (vector3d{c.resolution, c.resolution, c.resolution}));
    }
}

TEST(DenseCloud, PointCountSkipsRemovedAndInnerPoints) {
    const auto cloud = DenseCloud::create();
    cloud->setGrid({0, 0, 0}, {1, 1, 1}, 2);
    addNode(*cloud, "", std::vector<DensePoint>(25));
    std::vector<DensePoint> leaf(100);
    for (int i = 0; i < 10; ++i)
        leaf[static_cast<size_t>(i * 7)].classByte = kDenseRemovedBit | 3;
    addNode(*cloud, std::string(1, '\5'), leaf);
    cloud->updatePointCount();
    EXPECT_EQ(cloud->pointCount(), 90u);
    cloud->clear();
    cloud->updatePointCount();
    EXPECT_EQ(cloud->pointCount(), 0u);
}

TEST(DenseCloud, InsertNodeLinksAlongItsPathAndReportsAMissingStep) {
    const auto cloud = DenseCloud::create();
    cloud->setGrid({0, 0, 0}, {1, 1, 1}, 3);
    cloud->insertNode("", 0, 0);
    cloud->insertNode(std::string(1, '\3'), 0, 0);
    cloud->insertNode(std::string("\3\6", 2), 0, 0);
    EXPECT_EQ(cloud->nodes()[0].children[3], 1);
    EXPECT_EQ(cloud->nodes()[1].children[6], 2);
    ::testing::internal::CaptureStdout();
    cloud->insertNode(std::string("\4\1", 2), 0, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "missing leaf node\n");
    EXPECT_EQ(cloud->nodes().size(), 4u);
    for (const DenseNode& n : cloud->nodes())
        for (int32_t c : n.children)
            EXPECT_NE(c, 3);
}

TEST(DenseCloudIterator, WalksDepthFirstWithBoxesLevelsAndPositions) {
    const auto cloud = DenseCloud::create();
    cloud->setGrid({10, 20, 30}, {0.5, 0.5, 0.5}, 3);
    addNode(*cloud, "", {});
    addNode(*cloud, std::string(1, '\7'), {});
    addNode(*cloud, std::string(1, '\1'), {});
    addNode(*cloud, std::string("\7\0", 2), {point(2, 4, 6)});
    addNode(*cloud, std::string("\1\2", 2), {});
    // Pre-order by octant path, whatever the order of the node array.
    EXPECT_EQ(pathsInOrder(*cloud),
              (std::vector<std::string>{"", "\1", std::string("\1\2", 2), "\7", std::string("\7\0", 2)}));
    DenseCloudIterator it(*cloud);
    EXPECT_EQ(it.box().max, (vector3d{10 + 512, 20 + 512, 30 + 512}));
    EXPECT_EQ(it.cellSize(), (vector3d{2, 2, 2}));
    it.nextAtLevel(2);
    ASSERT_TRUE(it.valid());
    EXPECT_EQ(it.path(), std::string("\1\2", 2));
    it.nextAtLevel(-1);
    ASSERT_TRUE(it.valid());
    EXPECT_EQ(it.level(), 2);
    EXPECT_EQ(it.childNumber(), 0);
    // Child 7 of the root takes the upper halves, its child 0 the lower quarter of that.
    EXPECT_EQ(it.box().min, (vector3d{10 + 256, 20 + 256, 30 + 256}));
    EXPECT_EQ(it.box().max, (vector3d{10 + 384, 20 + 384, 30 + 384}));
    EXPECT_EQ(it.cellSize(), (vector3d{0.5, 0.5, 0.5}));
    ASSERT_EQ(it.pointCount(), 1u);
    EXPECT_EQ(it.point(0), (vector3d{10 + 256 + 1, 20 + 256 + 2, 30 + 256 + 3}));
    it.nextAtLevel(-1);
    EXPECT_FALSE(it.valid());
    EXPECT_EQ(it.point(0), (vector3d{}));
    EXPECT_EQ(it.pointCount(), 0u);

    DenseCloudIterator skipping(*cloud);
    skipping.next();  // "\1"
    skipping.skipChildren();
    skipping.next();
    EXPECT_EQ(skipping.path(), "\7");
    EXPECT_EQ(cloud->beginNodes(1).path(), "\1");
}

TEST(DenseCloud, MergeJoinsTreesInPathOrder) {
    const auto a = DenseCloud::create();
    const auto b = DenseCloud::create();
    for (const auto& c : {a, b})
        c->setGrid({0, 0, 0}, {1, 1, 1}, 2);
    addNode(*a, "", {point(1, 1, 1)});
    addNode(*a, std::string(1, '\6'), {point(6, 0, 0), point(6, 1, 0)});
    addNode(*b, "", {point(2, 2, 2)});
    addNode(*b, std::string(1, '\2'), {point(2, 0, 0)});
    addNode(*b, std::string(1, '\6'), {point(7, 0, 0)});

    ASSERT_TRUE(a->merge(*b));
    ASSERT_EQ(pathsInOrder(*a), (std::vector<std::string>{"", "\2", "\6"}));
    DenseCloudIterator it(*a);
    ASSERT_EQ(it.pointCount(), 2u);
    EXPECT_EQ(it.points()[0].x, 2);  // the other cloud's points come first
    EXPECT_EQ(it.points()[1].x, 1);
    it.next();
    ASSERT_EQ(it.pointCount(), 1u);
    EXPECT_EQ(it.points()[0].x, 2);
    it.next();
    ASSERT_EQ(it.pointCount(), 3u);
    EXPECT_EQ(it.points()[0].x, 7);
    EXPECT_EQ(it.points()[2].y, 1);
    EXPECT_EQ(a->pointCount(), 4u);
    EXPECT_EQ(b->nodes().size(), 3u);  // the other cloud is not changed

    const auto deeper = DenseCloud::create();
    deeper->setGrid({0, 0, 0}, {1, 1, 1}, 3);
    addNode(*deeper, "", {point(0, 0, 0)});
    const std::vector<DensePoint> before = a->points();
    EXPECT_FALSE(a->merge(*deeper));
    const auto shifted = DenseCloud::create();
    shifted->setGrid({0, 0, 1e-9}, {1, 1, 1}, 2);
    EXPECT_FALSE(a->merge(*shifted));
    EXPECT_EQ(a->points().size(), before.size());
}

TEST(DenseOctreeBuilder, PacksPointsIntoDeepestLeaves) {
    const auto cloud = DenseCloud::create();
    cloud->setGrid({0, 0, 0}, {1, 1, 1}, 2);  // root 512, leaves 256
    DenseInputPoint upper = input(300.2f, 10.6f, 260.0f, 5);
    upper.nx = 1.0f;
    upper.ny = -1.0f;
    upper.nz = 0.999f;
    upper.red = 9;
    const std::vector<DenseInputPoint> in{
        input(256.0f, 0.0f, 0.0f, 1),        // on the centre plane: lower half, upper boundary
        upper,                               // child 5 (upper x, upper z)
        input(-3.0f, 1.0f, 1.0f, 2),         // outside the root: placed, removed
        input(100.0f, 100.0f, 100.0f, 0x83)  // already removed stays removed
    };
    buildDenseOctree(*cloud, in);
    ASSERT_EQ(cloud->nodes().size(), 3u);
    EXPECT_EQ(cloud->nodes()[0].count, 0u);
    EXPECT_EQ(cloud->nodes()[0].children[0], 1);
    EXPECT_EQ(cloud->nodes()[0].children[5], 2);
    ASSERT_EQ(cloud->points().size(), 4u);
    // Leaf 0 in input order after grouping: the boundary point, the outside one, the removed one.
    const DensePoint& boundary = cloud->points()[0];
    EXPECT_EQ(boundary.x, 255);  // 256 before clamping, still inside
    EXPECT_EQ(boundary.classByte, 1);
    EXPECT_EQ(cloud->points()[1].x, 0);
    EXPECT_EQ(cloud->points()[1].classByte, kDenseRemovedBit | 2);
    EXPECT_EQ(cloud->points()[2].classByte, 0x83);
    const DensePoint& p = cloud->points()[3];
    EXPECT_EQ(p.x, 44);  // trunc(300.2 - 256 + 0.5)
    EXPECT_EQ(p.y, 11);
    EXPECT_EQ(p.z, 4);
    EXPECT_EQ(p.nx, 127);
    EXPECT_EQ(p.ny, -127);
    EXPECT_EQ(p.nz, 126);
    EXPECT_EQ(p.red, 9);
    EXPECT_EQ(p.classByte, 5);
}

TEST(DenseOctreeBuilder, SingleOctantLevelsBecomeAChain) {
    const auto cloud = DenseCloud::create();
    cloud->setGrid({0, 0, 0}, {1, 1, 1}, 4);  // root 2048
    buildDenseOctree(*cloud, {input(1500, 1500, 1500), input(1600, 1700, 1500)});
    // Both points lie in child 7 (taken without partitioning), which then splits them.
    EXPECT_EQ(pathsInOrder(*cloud), (std::vector<std::string>{"", "\7", std::string("\7\0", 2),
                                                              std::string("\7\0\7", 3), "\7\3", "\7\3\4"}));
    ASSERT_EQ(cloud->points().size(), 2u);
    EXPECT_EQ(cloud->points()[0].x, 220);
    EXPECT_EQ(cloud->points()[1].x, 64);
    EXPECT_EQ(cloud->points()[1].y, 164);
    EXPECT_EQ(cloud->points()[1].z, 220);
    EXPECT_EQ(cloud->nodes()[0].count, 0u);

    const auto empty = DenseCloud::create();
    empty->setGrid({0, 0, 0}, {1, 1, 1}, 3);
    buildDenseOctree(*empty, {});
    EXPECT_EQ(pathsInOrder(*empty),
              (std::vector<std::string>{"", std::string(1, '\0'), std::string(2, '\0')}));
    EXPECT_TRUE(empty->points().empty());

    const auto flat = DenseCloud::create();
    flat->setGrid({0, 0, 0}, {0.5, 0.5, 0.5}, 1);
    buildDenseOctree(*flat, {input(10, 20, 127.6f)});
    ASSERT_EQ(flat->nodes().size(), 1u);
    EXPECT_EQ(flat->points()[0].z, 255);
}

TEST(DenseCloudLevels, ParentPointsAreBlockMeansOfTheChildren) {
    const auto cloud = DenseCloud::create();
    cloud->setGrid({0, 0, 0}, {1, 1, 1}, 2);
    addNode(*cloud, "", {});
    DensePoint a = point(0, 0, 0, 7 | kDenseKeptBit);
    a.nx = -1;
    a.red = 10;
    DensePoint b = point(6, 7, 5, 4);
    b.nx = -2;
    b.red = 21;
    DensePoint far = point(255, 255, 255, 9);
    DensePoint removed = point(1, 1, 1, kDenseRemovedBit);
    addNode(*cloud, std::string(1, '\0'), {a, b, far, removed});
    addNode(*cloud, std::string(1, '\7'), {point(255, 255, 255, 2)});
    addNode(*cloud, std::string(1, '\3'), {removed});  // contributes nothing
    buildDenseCloudLevels(*cloud);

    const DenseNode& root = cloud->nodes()[0];
    ASSERT_EQ(root.count, 3u);
    const DensePoint* q = cloud->points().data() + root.first;
    // a and b share the 8x8x8 block 0: means (3, 3, 2) halved, normal -3/2 toward zero, colour 15.
    EXPECT_EQ(q[0].x, 1);
    EXPECT_EQ(q[0].y, 1);
    EXPECT_EQ(q[0].z, 1);
    EXPECT_EQ(q[0].nx, -1);
    EXPECT_EQ(q[0].red, 15);
    EXPECT_EQ(q[0].classByte, 4);  // the smaller class, bits 6 and 7 clear
    EXPECT_EQ(q[1].x, 127);
    EXPECT_EQ(q[1].classByte, 9);
    // Child 7 lands in the upper half of every axis.
    EXPECT_EQ(q[2].x, 255);
    EXPECT_EQ(q[2].y, 255);
    EXPECT_EQ(q[2].z, 255);
    EXPECT_EQ(q[2].classByte, 2);
}

TEST(DenseCloudLevels, RebuildingGivesTheSameArrayInsteadOfGrowingIt) {
    const auto cloud = DenseCloud::create();
    cloud->setGrid({0, 0, 0}, {0.01, 0.01, 0.01}, 4);
    // Enough points for the parallel paths of the builders.
    std::vector<DenseInputPoint> in;
    for (int i = 0; i < 70000; ++i)
        in.push_back(input(float((i * 37) % 1000) * 0.02f, float((i * 91) % 700) * 0.029f,
                           float((i * 13) % 500) * 0.04f, uint8_t(i % 5)));
    cloud->addPoints(in);
    const std::vector<DensePoint> first = cloud->points();
    const std::vector<DenseNode> firstNodes = cloud->nodes();
    EXPECT_GT(first.size(), in.size());
    EXPECT_EQ(cloud->pointCount(), in.size());
    cloud->buildLevels();
    ASSERT_EQ(cloud->points().size(), first.size());
    for (size_t i = 0; i < first.size(); ++i)
        ASSERT_EQ(std::memcmp(&first[i], &cloud->points()[i], sizeof(DensePoint)), 0) << i;
    for (size_t i = 0; i < firstNodes.size(); ++i) {
        EXPECT_EQ(firstNodes[i].first, cloud->nodes()[i].first);
        EXPECT_EQ(firstNodes[i].count, cloud->nodes()[i].count);
    }
}

// A large cloud's build is heard between its passes and within the deepest level's, at one
// thread and several; the points and nodes are those built unheard, and a throw at any report
// leaves the build.
TEST(DenseCloud, ABuildReportsWithinItsPassesAndStopsAtAThrow) {
    std::vector<DenseInputPoint> in;
    for (int i = 0; i < 600000; ++i)
        in.push_back(input(float((i * 37) % 1000) * 0.02f, float((i * 91) % 701) * 0.029f,
                           float((i * 13) % 503) * 0.04f, uint8_t(i % 5)));
    const auto build = [&](const std::function<void()>& heard) {
        const auto cloud = DenseCloud::create();
        cloud->setGrid({0, 0, 0}, {0.01, 0.01, 0.01}, 5);
        cloud->buildFrom(in, true, heard);
        return cloud;
    };
    const auto plain = build({});
    const int threads = omp_get_max_threads();
    for (const int team : {1, 3}) {
        SCOPED_TRACE(std::to_string(team) + " threads");
        omp_set_num_threads(team);
        int reports = 0;
        const auto heard = build([&] { ++reports; });
        ASSERT_EQ(heard->points().size(), plain->points().size());
        EXPECT_EQ(std::memcmp(heard->points().data(), plain->points().data(),
                              plain->points().size() * sizeof(DensePoint)),
                  0);
        ASSERT_EQ(heard->nodes().size(), plain->nodes().size());
        for (size_t i = 0; i < plain->nodes().size(); ++i)
            EXPECT_EQ(heard->nodes()[i].count, plain->nodes()[i].count) << i;
        // Before each of the octree's levels and after them, after the inner points are dropped
        // and after each inner level: ten at least. On one thread, whose share of the points is
        // all of them, also within the packing and the deepest inner level.
        EXPECT_GE(reports, 2 * 5);
        if (team == 1) {
            const auto octree = DenseCloud::create();
            octree->setGrid({0, 0, 0}, {0.01, 0.01, 0.01}, 5);
            int packing = 0, levels = 0;
            buildDenseOctree(*octree, in, [&] { ++packing; });
            buildDenseCloudLevels(*octree, [&] { ++levels; });
            EXPECT_GT(packing, 5) << "no report while the points are packed";
            EXPECT_GT(levels, 5) << "no report within a level's build";
        }
        struct Stop {};
        // Within a level, the calling thread's share of the nodes is the scheduler's on several
        // threads: there only the reports between the passes are sure.
        const std::vector<int> throws =
            team == 1 ? std::vector<int>{1, reports / 2, reports} : std::vector<int>{1, 2 * 5};
        for (const int at : throws) {
            int made = 0;
            EXPECT_THROW(build([&] {
                             if (++made == at)
                                 throw Stop();
                         }),
                         Stop)
                << at;
            EXPECT_EQ(made, at) << "reports after the throw";
        }
    }
    omp_set_num_threads(threads);
}

// Keeping one point a cell reports as it goes; a throw before the levels' rebuild leaves the
// cloud as it was, and the reports change nothing it keeps.
TEST(DenseCloud, KeepingOnePointACellReportsAndAnEarlyThrowLeavesTheCloud) {
    std::vector<DenseInputPoint> in;
    for (int i = 0; i < 600000; ++i)
        in.push_back(input(float((i * 37) % 1000) * 0.02f, float((i * 91) % 701) * 0.029f,
                           float((i * 13) % 503) * 0.04f, uint8_t(i % 5)));
    const auto built = [&] {
        const auto cloud = DenseCloud::create();
        cloud->setGrid({0, 0, 0}, {0.01, 0.01, 0.01}, 5);
        cloud->buildFrom(in, true);
        return cloud;
    };
    const auto plain = built();
    const uint64_t plainDropped = plain->keepOnePointPerCell();
    const auto heard = built();
    int reports = 0;
    EXPECT_EQ(heard->keepOnePointPerCell([&] { ++reports; }), plainDropped);
    EXPECT_EQ(dense_cloud_testing::firstDifference(*plain, *heard), "");
    EXPECT_GT(reports, 2) << "no report while the points are kept";
    const auto cut = built();
    const auto before = built();
    struct Stop {};
    EXPECT_THROW(cut->keepOnePointPerCell([] { throw Stop(); }), Stop);
    EXPECT_EQ(dense_cloud_testing::firstDifference(*before, *cut), "");
}

TEST(DenseCloud, AddPointsMergesIntoAFilledCloud) {
    const auto cloud = DenseCloud::create();
    cloud->reset({{0, 0, 0}, {10, 10, 10}}, 0.05);
    EXPECT_TRUE(cloud->addPoints({input(1, 1, 1), input(9, 9, 9)}));
    EXPECT_TRUE(cloud->addPoints({input(1, 1, 1.5f), input(5, 5, 5)}));
    EXPECT_EQ(cloud->pointCount(), 4u);
    uint64_t leafPoints = 0;
    for (DenseCloudIterator it = cloud->beginNodes(-1); it.valid(); it.nextAtLevel(-1))
        leafPoints += it.pointCount();
    EXPECT_EQ(leafPoints, 4u);
}

// The cloud's transform doubles and shifts by 1000 along x: the region [1000, 1400] x [0, 400]^2
// in chunk coordinates holds cloud positions up to 200 on each axis, its faces included.
TEST(DenseCloud, CropToRegionDropsWhatLiesOutsideAndTheBranchesItEmpties) {
    Region region;
    identityMatrix3x3(region.rotation);
    region.center = {1200, 200, 200};
    region.size = {400, 400, 400};
    matrix4d M;
    M(0, 0) = M(1, 1) = M(2, 2) = 2.0;
    M(0, 3) = 1000;
    M(3, 3) = 1;
    const auto build = [&](const std::vector<DenseInputPoint>& in) {
        const auto cloud = DenseCloud::create();
        cloud->setGrid({0, 0, 0}, {1, 1, 1}, 3);  // root 1024, leaves 256
        cloud->setTransform(M);
        cloud->buildFrom(in, true);
        EXPECT_TRUE(cloud->assignClass(2, -1));  // a history to lose
        return cloud;
    };
    const auto cloud = build({input(10, 10, 10), input(200, 10, 200), input(201, 10, 10),
                              input(100, 100, 100, kDenseRemovedBit), input(600, 600, 600)});
    const std::vector<std::string> before = pathsInOrder(*cloud);
    EXPECT_EQ(cloud->cropToRegion(Region()), 0u);
    EXPECT_EQ(pathsInOrder(*cloud), before);
    EXPECT_TRUE(cloud->canUndo());

    EXPECT_EQ(cloud->cropToRegion(region), 2u);
    EXPECT_EQ(cloud->pointCount(), 2u);
    EXPECT_FALSE(cloud->canUndo());
    // The branch of the far point is gone; the leaf keeps its removed point.
    EXPECT_EQ(pathsInOrder(*cloud),
              (std::vector<std::string>{"", std::string(1, '\0'), std::string(2, '\0')}));
    DenseCloudIterator leaf = cloud->beginNodes(-1);
    ASSERT_EQ(leaf.pointCount(), 3u);
    uint64_t removed = 0;
    for (uint64_t i = 0; i < leaf.pointCount(); ++i) {
        removed += leaf.isPointValid(i) ? 0 : 1;
        if (leaf.isPointValid(i)) {
            EXPECT_LE(leaf.point(i).x, 200.0);
        }
    }
    EXPECT_EQ(removed, 1u);
    EXPECT_GT(cloud->nodes()[0].count, 0u);  // the levels are rebuilt from what stays
    EXPECT_EQ(cloud->cropToRegion(region), 0u);

    // Nothing inside: the root stays, alone and empty.
    const auto far = build({input(600, 600, 600), input(900, 10, 10)});
    EXPECT_EQ(far->cropToRegion(region), 2u);
    EXPECT_EQ(pathsInOrder(*far), (std::vector<std::string>{""}));
    EXPECT_EQ(far->pointCount(), 0u);
    EXPECT_TRUE(far->points().empty());
}

// Points a fraction of a cell apart share the cell of the leaf they fall in; the OCT file holds one
// point per cell, so a cloud with such points came back smaller from every archive save.
TEST(DenseCloud, OnePointPerCellSurvivesBothFileFormatsPointForPoint) {
    const auto cloud = DenseCloud::create();
    cloud->reset({{0, 0, 0}, {10, 10, 10}}, 0.01);
    std::vector<DenseInputPoint> in;
    for (int i = 0; i < 40; ++i) {
        DenseInputPoint p = input(1 + 0.2f * i, 2 + 0.11f * i, 9 - 0.2f * i, uint8_t(i % 3));
        p.red = uint8_t(3 * i);
        p.nz = 1;
        in.push_back(p);
        // A second point 1/5 cell away: the same cell, another colour and class.
        DenseInputPoint q = p;
        q.x += 0.002f;
        q.red = 255;
        q.classByte = 7;
        in.push_back(q);
    }
    in.push_back(input(20, 20, 20));  // outside the root: placed, removed
    ASSERT_TRUE(cloud->addPoints(in));
    ASSERT_EQ(cloud->pointCount(), 80u);
    const auto tempDir =
        std::filesystem::temp_directory_path() / ("lumak_dense_cells_" + std::to_string(::getpid()));
    std::filesystem::create_directories(tempDir);
    const std::string oct = (tempDir / "points.oct").string(), oc3 = (tempDir / "points.oc3").string();
    ASSERT_TRUE(PointsWriterOCT().writeFile(*cloud, oct, nullptr));
    const auto before = DenseCloud::create();
    ASSERT_TRUE(PointsReaderOCT().readFile(*before, oct, nullptr));
    EXPECT_EQ(before->pointCount(), 40u);  // what the archive kept of the unmended cloud

    // A removed point takes no cell: where the first point is removed, the second one stays.
    ASSERT_TRUE(cloud->removePoints(1));
    ASSERT_TRUE(cloud->canUndo());
    EXPECT_EQ(cloud->keepOnePointPerCell(), 27u);
    EXPECT_FALSE(cloud->canUndo());  // the recorded indices are gone with the dropped points
    EXPECT_EQ(cloud->pointCount(), 40u);
    EXPECT_EQ(cloud->keepOnePointPerCell(), 0u);
    int seconds = 0;
    for (DenseCloudIterator it = cloud->beginNodes(-1); it.valid(); it.nextAtLevel(-1))
        for (uint64_t i = 0; i < it.pointCount(); ++i)
            if (it.isPointValid(i)) {
                const bool second = it.points()[i].classByte == 7;
                EXPECT_EQ(it.points()[i].red == 255, second);
                seconds += second;
            }
    EXPECT_EQ(seconds, 13);
    EXPECT_GT(cloud->nodes()[0].count, 0u);  // the levels of detail are rebuilt
    for (const std::string& file : {oct, oc3}) {
        cloud->setPath(file);
        ASSERT_TRUE(cloud->save(nullptr)) << file;
        const auto reopened = DenseCloud::create();
        reopened->setPath(file);
        reopened->setLoaded(false);
        ASSERT_TRUE(reopened->load(nullptr)) << file;
        EXPECT_EQ(dense_cloud_testing::firstDifference(*cloud, *reopened), "") << file;
    }
    std::filesystem::remove_all(tempDir);
}

// Cells of every octant at every level of a leaf's grid, and leaves of several depths: the
// archive form gives back each cell's point in place.
TEST(DenseCloud, ArchiveFormGivesBackEveryCellOfADenseCloud) {
    for (const double side : {2.0, 9.0, 40.0}) {
        const auto cloud = DenseCloud::create();
        cloud->reset({{0, 0, 0}, {side, side, side}}, 0.01);
        std::vector<DenseInputPoint> in;
        uint32_t state = 12345;
        const auto next = [&state] {
            state = state * 1664525u + 1013904223u;
            return float(state >> 8) / float(1u << 24);
        };
        for (int i = 0; i < 20000; ++i) {
            DenseInputPoint p =
                input(float(side) * next(), float(side) * next(), float(side) * next(), uint8_t(i % 5));
            p.red = uint8_t(i);
            p.green = uint8_t(i >> 8);
            p.nz = 1;
            in.push_back(p);
        }
        ASSERT_TRUE(cloud->addPoints(in));
        cloud->keepOnePointPerCell();
        std::stringstream stream;
        ASSERT_TRUE(PointsWriterOCT().writeOct(*cloud, stream, nullptr));
        const auto read = DenseCloud::create();
        ASSERT_TRUE(PointsReaderOCT::parse(*read, stream, nullptr)) << side;
        EXPECT_EQ(read->depth(), cloud->depth());
        EXPECT_EQ(dense_cloud_testing::firstDifference(*cloud, *read), "") << side;
    }
}

TEST(DenseCloud, BoundsTakeTheFirstLevelWithMoreThan1000Points) {
    const auto cloud = DenseCloud::create();
    cloud->setGrid({0, 0, 0}, {1, 1, 1}, 2);
    std::vector<DensePoint> rootPoints;
    for (int i = 0; i < 1001; ++i)
        rootPoints.push_back(point(uint8_t(i % 100), 3, 4));
    addNode(*cloud, "", rootPoints);
    addNode(*cloud, std::string(1, '\0'), {point(250, 250, 250), point(45, 6, 8)});
    matrix4d world;
    world(0, 0) = world(1, 1) = world(2, 2) = 2;
    world(0, 3) = 1;
    world(3, 3) = 1;
    box3d box = cloud->boundsOf(world, nullptr);
    EXPECT_EQ(box.min, (vector3d{1, 12, 16}));  // root spacing 2, doubled by the world matrix
    EXPECT_EQ(box.max, (vector3d{1 + 99 * 4, 12, 16}));

    // With 1000 root points the leaves decide.
    cloud->points()[0].classByte = kDenseRemovedBit;
    box = cloud->boundsOf(world, nullptr);
    EXPECT_EQ(box.min, (vector3d{1 + 90, 12, 16}));
    EXPECT_EQ(box.max, (vector3d{1 + 500, 500, 500}));

    // A region counts only the points inside it; no level reaches 1001 of them, so the deepest
    // level's box is returned.
    Region region;
    identityMatrix3x3(region.rotation);
    region.center = {50, 6, 8};
    region.size = {20, 1, 1};
    cloud->points()[0].classByte = 0;
    box = cloud->boundsOf(world, &region);
    EXPECT_EQ(box.min, (vector3d{1 + 90, 12, 16}));
    EXPECT_EQ(box.max, (vector3d{1 + 90, 12, 16}));
    // A region of zero size counts every point.
    region.size = {0, 0, 0};
    EXPECT_EQ(cloud->boundsOf(world, &region).max.x, 1 + 99 * 4);

    EXPECT_TRUE(DenseCloud::create()->boundsOf(world, nullptr).isEmpty());
}

// A projected output: the box is taken in the projected coordinates, not in the geocentric ones
// its first matrix gives.
TEST(DenseCloud, BoundsInAProjectedOutputAreProjected) {
    const auto cloud = DenseCloud::create();
    cloud->setGrid({0, 0, 0}, {1, 1, 1}, 2);
    addNode(*cloud, "", {});
    addNode(*cloud, std::string(1, '\0'), {point(0, 0, 0), point(100, 50, 10)});
    const CoordinateSystem wgs84 = CoordinateSystem::fromString("EPSG::4326");
    matrix4d toGeocentric, identity;
    for (int i = 0; i < 4; ++i)
        toGeocentric(i, i) = identity(i, i) = 1;
    const vector3d origin = wgs84.unproject(vector3d(10, 45, 0));
    toGeocentric(0, 3) = origin.x, toGeocentric(1, 3) = origin.y, toGeocentric(2, 3) = origin.z;
    const WorldTransform world(toGeocentric, wgs84, identity);
    const box3d box = cloud->boundsOf(world, nullptr);
    for (const vector3d& p : {vector3d(0, 0, 0), vector3d(100, 50, 10)}) {
        const vector3d q = world.toWorld(p);
        EXPECT_TRUE(q.x >= box.min.x && q.x <= box.max.x && q.y >= box.min.y && q.y <= box.max.y) << q.x;
    }
    EXPECT_NEAR(box.min.x, 10, 0.01);
    EXPECT_NEAR(box.max.y, 45, 0.01);
}

TEST(DenseCloud, CopyTakesTheDataButNotPathFrameOrHistory) {
    const auto cloud = DenseCloud::create();
    cloud->reset({{0, 0, 0}, {1, 1, 1}}, 0.1);
    cloud->addPoints({input(0.5f, 0.5f, 0.5f, 3)});
    cloud->setPath("/somewhere/points.oc3");
    cloud->setHasColors(true);
    cloud->setColor(0x123456);
    cloud->meta()->setValue("dense_cloud/resolution", "0.1");
    cloud->setModified(false);
    const auto copy = cloud->copy();
    EXPECT_EQ(copy->points().size(), cloud->points().size());
    EXPECT_EQ(copy->nodes().size(), cloud->nodes().size());
    EXPECT_EQ(copy->pointCount(), 1u);
    EXPECT_TRUE(copy->hasColors());
    EXPECT_EQ(copy->color(), 0x123456u);
    EXPECT_EQ(copy->meta()->value("dense_cloud/resolution", ""), "0.1");
    EXPECT_NE(copy->meta(), cloud->meta());
    EXPECT_TRUE(copy->path().empty());
    EXPECT_TRUE(copy->isModified());
    EXPECT_TRUE(copy->isLoaded());
}

TEST(DenseCloudInFrame, SettersAndTheFirstLoadFromSeveralThreads) {
    const auto chunk = Chunk::create();
    const auto frame = Frame::create(chunk->frameBase(), 0);
    std::vector<int> flags;
    sigslot::connection c = Frame::modified.connect([&](Frame*, int f) { flags.push_back(f); });
    const auto first = DenseCloud::create();
    frame->setDenseCloud(first);
    EXPECT_EQ(first->frame(), frame);
    EXPECT_EQ(first->chunk(), chunk);
    frame->setDenseCloud(first);
    Frame::create(chunk->frameBase(), 1)->setDenseCloud(first);  // owned: refused
    EXPECT_EQ(first->frame(), frame);

    const std::string file =
        (std::filesystem::temp_directory_path() / ("lumak_dense_once_" + std::to_string(::getpid()) + ".oc3"))
            .string();
    first->reset({{0, 0, 0}, {1, 1, 1}}, 0.01);
    first->addPoints({input(0.5f, 0.5f, 0.5f, 2)});
    ASSERT_TRUE(PointsWriterOC3().writeFile(*first, file, nullptr));
    const auto stored = DenseCloud::create();
    stored->setPath(file);
    stored->setLoaded(false);
    stored->setModified(false);
    frame->setDenseCloud(stored);
    EXPECT_EQ(first->frame(), nullptr);
    EXPECT_EQ(flags, (std::vector<int>{Frame::DenseCloudChanged, Frame::DenseCloudChanged}));
    std::vector<char> results;
    const int opens = concurrent_load_test::opensOfConcurrentLoads(
        file, stored.get(), 8, [&] { return frame->denseCloud()->isLoaded(); }, results);
    for (char r : results)
        EXPECT_TRUE(r);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(stored->pointCount(), 1u);
    std::filesystem::remove(file);
    c.disconnect();
}

}  // namespace
