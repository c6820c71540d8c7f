/*
 * Checks the octree dataset end to end on small files written into a temporary folder. One test
 * compares decoded points and tree queries with hand-computed values, one patches or cuts the
 * file's bytes to tell a damaged record from a damaged file, and one lowers the process's
 * descriptor limit to show that open datasets hold no descriptor. The first two load a two-node
 * tree through load and then ask for its tiles by index, node 0 being the root and node 1 its
 * child.
 */
#include "viewer/datasets/dataset_oc3.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Point>

#include "viewer/datasets/oc3_test_files.h"
#include "viewer/datasets/tls_test_files.h"

namespace {

using oc3_test::Node;
using oc3_test::Point;

// Null for a null node, for anything but a geode and for a geode without exactly one drawable, so
// callers can pass a tile straight in and assert once on the result.
osg::Geometry* geometryOf(osg::Node* node) {
    osg::Geode* geode = node ? node->asGeode() : nullptr;
    return geode && geode->getNumDrawables() == 1 ? geode->getDrawable(0)->asGeometry() : nullptr;
}

// A root of 512 x 256 x 64 at (10, 20, 30) with two points and one child (octant 3, upper x and y)
// without points.
std::vector<Node> smallTree() {
    // Each point lists three position bytes, three signed normal bytes and three colour bytes
    // before its last number. The extremes 0, 255, -128 and 127 are chosen to exercise both ends
    // of the decoding.
    return {{-1, 0, {{0, 0, 0, 0, 0, 127, 255, 0, 0, 1}, {255, 255, 255, -128, 127, 0, 0, 255, 51, 2}}},
            {0, 3, {}}};
}

TEST(DatasetOC3, NodesDecodeToOriginPlusStepAndAnswerTheTreeQueries) {
    tls_test::TempDir dir;
    const std::string path = dir / "cloud.oc3";
    matrix4d transform;
    // Element 3 is the x translation; finding it again in the dataset shows that open hands the
    // file's transform on.
    transform[3] = 1000;
    ASSERT_TRUE(oc3_test::writeFile(path, smallTree(), {10, 20, 30}, {512, 256, 64}, transform,
                                    CoordinateSystem(), box3d{{0, 0, 0}, {400, 1000, 1000}}));
    auto dataset = std::make_shared<DatasetOC3>();
    ASSERT_TRUE(dataset->load(path));
    EXPECT_EQ(dataset->kind(), 1);
    EXPECT_EQ(dataset->transform()[3], 1000);

    osg::ref_ptr<osg::Node> root = dataset->loadTile(0);
    osg::Geometry* geometry = geometryOf(root.get());
    ASSERT_NE(geometry, nullptr);
    const auto* vertices = static_cast<const osg::Vec3Array*>(geometry->getVertexArray());
    const auto* normals = static_cast<const osg::Vec3Array*>(geometry->getNormalArray());
    const auto* colours = static_cast<const osg::Vec3Array*>(geometry->getColorArray());
    ASSERT_EQ(vertices->size(), 2u);
    EXPECT_EQ((*vertices)[0], osg::Vec3(10, 20, 30));
    // 255 steps lie one step short of the cell's upper corner.
    EXPECT_FLOAT_EQ((*vertices)[1].x(), 10 + 512 * 255.0 / 256);
    EXPECT_FLOAT_EQ((*vertices)[1].y(), 20 + 256 * 255.0 / 256);
    EXPECT_FLOAT_EQ((*vertices)[1].z(), 30 + 64 * 255.0 / 256);
    // -128 / 127 is about -1.0079: the normal is scaled but neither clamped nor normalised.
    EXPECT_NEAR((*normals)[1].x(), -1.0079, 1e-4);
    EXPECT_NEAR((*normals)[0].z(), 1.0, 1e-6);
    EXPECT_NEAR((*colours)[0].x(), 1.0, 1e-6);
    // Colour byte 51 of 255 is 0.2.
    EXPECT_NEAR((*colours)[1].z(), 0.2, 1e-6);
    EXPECT_EQ(geometry->getNormalBinding(), osg::Geometry::BIND_PER_VERTEX);
    EXPECT_EQ(geometry->getColorBinding(), osg::Geometry::BIND_PER_VERTEX);
    const auto* draw = dynamic_cast<const osg::DrawArrays*>(geometry->getPrimitiveSet(0));
    ASSERT_NE(draw, nullptr);
    EXPECT_EQ(draw->getMode(), static_cast<GLenum>(GL_POINTS));
    EXPECT_EQ(draw->getCount(), 2);
    const auto* point =
        dynamic_cast<const osg::Point*>(geometry->getStateSet()->getAttribute(osg::StateAttribute::POINT));
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point->getSize(), 2.0f);

    // A node without points is an empty geometry, not a failure.
    osg::ref_ptr<osg::Node> child1 = dataset->loadTile(1);
    osg::Geometry* empty = geometryOf(child1.get());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->getVertexArray()->getNumElements(), 0u);

    // (512 + 256) / 2 / 256 = 1.5 for the root; the child's cell is half as large on each axis,
    // hence 0.75.
    EXPECT_DOUBLE_EQ(dataset->tileResolution(0), 1.5);
    EXPECT_DOUBLE_EQ(dataset->tileResolution(1), 0.75);
    EXPECT_EQ(dataset->tileChildren(0), std::vector<int>{1});
    EXPECT_TRUE(dataset->hasChildren(0));
    EXPECT_FALSE(dataset->hasChildren(1));
    // The child's cell (266..522, 148..276, 30..62) clipped to the bounds.
    const box3d child = dataset->tileBounds(1);
    EXPECT_EQ(child.min, vector3d(266, 148, 30));
    EXPECT_EQ(child.max, vector3d(400, 276, 62));
    // The tree has nodes 0 and 1, so these are the nearest indices on either side of the valid
    // range.
    for (int outside : {-1, 2}) {
        EXPECT_TRUE(dataset->tileBounds(outside).isEmpty());
        EXPECT_EQ(dataset->tileResolution(outside), 0);
        EXPECT_TRUE(dataset->tileChildren(outside).empty());
        EXPECT_FALSE(dataset->hasChildren(outside));
        EXPECT_EQ(dataset->loadTile(outside), nullptr);
    }
}

// Separates two kinds of damage: a bad node record costs that one tile and leaves the file usable,
// whereas a file cut short is refused by load.
TEST(DatasetOC3, DamagedRecordsGiveNullTilesAndDamagedFilesDoNotOpen) {
    tls_test::TempDir dir;
    const std::string path = dir / "cloud.oc3";
    ASSERT_TRUE(oc3_test::writeFile(path, smallTree(), {0, 0, 0}, {8, 8, 8}));
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The root's record starts right after the 512-byte attribute block; its count is at +8.
    const size_t root = 512;
    // Confirms the assumed layout before anything is patched; otherwise a case could hit unrelated
    // bytes and pass for the wrong reason.
    ASSERT_EQ(bytes.compare(root, 4, "NODE"), 0);
    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"count one beyond the record", root + 8, 3},
        {"count beyond the file", root + 8, 0xFFFFFFFFu},
        {"wrong tag", root, 0x45444F4Du},
    };
    // Each case overwrites four bytes in a fresh copy, so damage does not add up. The root holds
    // two points, which makes a count of 3 the smallest one that overruns its record. load still
    // succeeds because it does not look into the records.
    for (const Case& c : cases) {
        std::string damaged = bytes;
        std::memcpy(&damaged[c.at], &c.value, 4);
        const std::string file = dir / "damaged.oc3";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
        auto dataset = std::make_shared<DatasetOC3>();
        ASSERT_TRUE(dataset->load(file)) << c.name;
        EXPECT_EQ(dataset->loadTile(0), nullptr) << c.name;
        // The sibling records are still read.
        EXPECT_NE(dataset->loadTile(1), nullptr) << c.name;
    }
    // One byte missing at the end, a cut 88 bytes after the root's record starts, and an empty
    // file.
    for (size_t keep : {bytes.size() - 1, size_t(600), size_t(0)}) {
        const std::string file = dir / "short.oc3";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes.substr(0, keep);
        auto dataset = std::make_shared<DatasetOC3>();
        EXPECT_FALSE(dataset->load(file)) << keep;
    }
    EXPECT_FALSE(std::make_shared<DatasetOC3>()->load(dir / "missing.oc3"));
}

// A playlist may list thousands of point files: an open dataset holds no descriptor until its tiles
// are paged, and a file that cannot be opened for want of descriptors says so, not that it is
// damaged.
TEST(DatasetOC3, OpenDatasetsHoldNoDescriptorAndRunningOutIsNoDamage) {
    tls_test::TempDir dir;
    const std::string path = dir / "cloud.oc3";
    ASSERT_TRUE(oc3_test::writeFile(path, smallTree(), {10, 20, 30}, {512, 256, 64}, matrix4d(),
                                    CoordinateSystem(), box3d{{0, 0, 0}, {400, 1000, 1000}}));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The limit bounds descriptor numbers rather than how many are open, so it has to be set from
    // the highest number in use. With 9 as the highest, the limit becomes 25 and new descriptors
    // can go up to 24.
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(highest + 16);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // Every descriptor taken but four.
    std::vector<int> held;
    // Opens until the system refuses, and remembers each descriptor so that it can be given back.
    auto takeAll = [&held] {
        for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;)
            held.push_back(fd);
    };
    takeAll();
    // With four descriptors free, 64 datasets can all load only if each one gives its descriptor
    // back; keeping one apiece would fail by the fifth.
    for (int k = 0; k < 4 && !held.empty(); ++k) {
        ::close(held.back());
        held.pop_back();
    }

    std::vector<std::shared_ptr<DatasetOC3>> datasets;
    int opened = 0;
    for (int i = 0; i < 64; ++i) {
        datasets.push_back(std::make_shared<DatasetOC3>());
        opened += datasets.back()->load(path) ? 1 : 0;
    }
    // Takes the freed descriptors again, leaving none for the next load.
    takeAll();
    auto starved = std::make_shared<DatasetOC3>();
    // The outcome is stored and checked further down. An assertion that returned here would leave
    // the whole test process with the lowered limit.
    const bool starvedOpened = starved->load(path);
    for (int fd : held)
        ::close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_EQ(opened, 64);
    EXPECT_FALSE(starvedOpened);
    // The prefix ends in a colon and a space, which the plain refusal for a path that is no
    // regular file lacks, so this matches the message that carries the system's reason.
    EXPECT_NE(starved->error().find("can't open the file: "), std::string::npos) << starved->error();
    // Paging reopens the file.
    EXPECT_NE(datasets.front()->loadTile(0), nullptr);
}

}  // namespace
