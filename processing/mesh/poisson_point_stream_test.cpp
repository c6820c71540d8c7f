#include "processing/mesh/poisson_point_stream.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "document/products/points_files.h"
#include "document/temp_folder_test_util.h"
#include "processing/mesh/fake_dense_octree.h"

namespace {

struct Streamed {
    float p[3], n[3];
    unsigned char c[3];
};

std::vector<Streamed> readAll(PoissonPointStream& stream) {
    std::vector<Streamed> out;
    Streamed s;
    while (stream.nextPoint(s.p, s.n, s.c))
        out.push_back(s);
    return out;
}

matrix3f identity3f() {
    matrix3f R;
    identityMatrix3x3(R);
    return R;
}

Region boxRegion(vector3d centre, vector3d size) {
    Region r;
    identityMatrix3x3(r.rotation);
    r.center = centre;
    r.size = size;
    return r;
}

// Points at the centres of a 16 x 16 grid in the plane z = 0.45 of the cloud's own frame, class = row % 4,
// the points of row 5 removed; normal +z, colour (column, row, 7). Four levels: the leaves are cubes of side
// 1/8, two grid steps.
std::shared_ptr<DenseCloud> gridCloud(const matrix4d& transform) {
    std::vector<DenseInputPoint> input;
    for (int row = 0; row < 16; ++row)
        for (int col = 0; col < 16; ++col) {
            DenseInputPoint p;
            p.x = (col + 0.5f) / 16;
            p.y = (row + 0.5f) / 16;
            p.z = 0.45f;
            p.nz = 1;
            p.red = static_cast<uint8_t>(col);
            p.green = static_cast<uint8_t>(row);
            p.blue = 7;
            p.classByte = static_cast<uint8_t>(row % 4) | (row == 5 ? kDenseRemovedBit : 0);
            input.push_back(p);
        }
    auto cloud = DenseCloud::create();
    cloud->reset(box3d{{0, 0, 0}, {1, 1, 1}}, 1.0 / 2048);
    cloud->buildFrom(input, true);
    cloud->setTransform(transform);
    return cloud;
}

// The stored (quantised) position of every live leaf point in the cloud's own frame, by column and
// row.
std::map<std::pair<int, int>, vector3d> storedPositions(const DenseCloud& cloud) {
    std::map<std::pair<int, int>, vector3d> out;
    for (DenseCloudIterator it = cloud.beginNodes(-1); it.valid(); it.nextAtLevel(-1))
        for (uint64_t i = 0; i < it.pointCount(); ++i)
            out[{it.points()[i].red, it.points()[i].green}] = it.point(i);
    return out;
}

matrix4d similarity(double scale, vector3d t) {
    matrix4d M;
    // A quarter turn about z: (x, y, z) -> (-y, x, z).
    M(0, 1) = -scale;
    M(1, 0) = scale;
    M(2, 2) = scale;
    M(0, 3) = t.x;
    M(1, 3) = t.y;
    M(2, 3) = t.z;
    M(3, 3) = 1;
    return M;
}

}  // namespace

// The solver's unit cube maps back to the streamed chunk points within float rounding; removed
// points and points of other classes never pass; a second pass repeats the points in order.
TEST(PoissonPointStream, DenseCloudPointsInCubeCoordinates) {
    const matrix4d M = similarity(2, {10, 20, 30});
    const auto cloud = gridCloud(M);
    const int32_t deepest = cloud->depth() - 1;
    const auto stored = storedPositions(*cloud);

    // A cube of side C = 4 at origin (5, 15, 25) with a turned frame: q = (1/C) Rᵀ (p - o).
    const float C = 4;
    matrix3f Rt;  // rows: the columns of a half turn about x
    Rt(0, 0) = 1;
    Rt(1, 1) = -1;
    Rt(2, 2) = -1;
    const vector3f origin{5, 15, 25};
    const Region everything = boxRegion({0, 0, 0}, {1e3, 1e3, 1e3});
    const float inf = std::numeric_limits<float>::infinity();

    struct Case {
        const char* name;
        std::vector<uint8_t> table;
        int expected;  // points streamed
    } cases[] = {
        {"every class", {}, 15 * 16},
        {"class 2 only",
         [] {
             std::vector<uint8_t> t(256, 0);
             t[2] = 1;
             return t;
         }(),
         4 * 16},
    };
    for (const Case& c : cases) {
        PoissonPointStream stream(*cloud, deepest);
        stream.setTransform(everything, origin, Rt, 1 / C, {-inf, -inf, -inf}, {inf, inf, inf});
        stream.setClassTable(c.table);
        const std::vector<Streamed> first = readAll(stream);
        ASSERT_EQ(static_cast<int>(first.size()), c.expected) << c.name;
        for (const Streamed& s : first) {
            const int col = s.c[0], row = s.c[1];
            EXPECT_NE(row, 5) << c.name;
            if (!c.table.empty()) {
                EXPECT_EQ(row % 4, 2) << c.name;
            }
            // The cloud point, in chunk coordinates, then into the cube.
            const vector3d chunk = transformPointProjective(M, stored.at({col, row}));
            const double d[3] = {chunk.x - origin.x, chunk.y - origin.y, chunk.z - origin.z};
            const double q[3] = {d[0] / C, -d[1] / C, -d[2] / C};
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(s.p[i], q[i], 4 * std::numeric_limits<float>::epsilon() * std::abs(q[i]))
                    << c.name;
            // Normal +z of the cloud stays +z in the chunk, then flips in the cube frame; not
            // normalised, so within the byte quantisation of the stored normal.
            EXPECT_NEAR(s.n[2], -1.0f, 1e-6) << c.name;
            EXPECT_EQ(s.c[2], 7) << c.name;
        }
        stream.reset();
        const std::vector<Streamed> second = readAll(stream);
        ASSERT_EQ(second.size(), first.size()) << c.name;
        for (size_t i = 0; i < first.size(); ++i)
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(second[i].p[k], first[i].p[k]) << c.name;
                EXPECT_EQ(second[i].c[k], first[i].c[k]) << c.name;
            }
    }
}

// A node whose box lies outside the region is skipped whole, even where the bounds would let its
// points through; a node that reaches into the region streams all its points.
TEST(PoissonPointStream, NodesOutsideTheRegionAreSkipped) {
    matrix4d identity;
    for (int i = 0; i < 4; ++i)
        identity(i, i) = 1;
    const auto cloud = gridCloud(identity);
    const float inf = std::numeric_limits<float>::infinity();
    ASSERT_EQ(cloud->depth(), 4);
    // A small region inside the leaf [1/8, 1/4]^2 x [3/8, 1/2]: that leaf's four points come out
    // whole, though the region holds none of them, and no other node is opened.
    const Region small = boxRegion({0.2, 0.2, 0.42}, {0.01, 0.01, 0.01});
    PoissonPointStream stream(*cloud, cloud->depth() - 1);
    stream.setTransform(small, {0, 0, 0}, identity3f(), 1, {-inf, -inf, -inf}, {inf, inf, inf});
    const std::vector<Streamed> points = readAll(stream);
    ASSERT_EQ(points.size(), 4u);
    for (const Streamed& s : points) {
        EXPECT_TRUE(s.c[0] == 2 || s.c[0] == 3);
        EXPECT_TRUE(s.c[1] == 2 || s.c[1] == 3);
    }

    // Before setTransform nothing passes.
    PoissonPointStream unset(*cloud, cloud->depth() - 1);
    EXPECT_TRUE(readAll(unset).empty());
}

// Bounds belong to the box: a point exactly on one passes, the next float beyond it does not.
TEST(PoissonPointStream, BoundsAreInclusive) {
    const float edge = 0.75f, beyond = std::nextafter(0.75f, 1.0f);
    std::vector<PoissonPointStream::SparsePoint> list(4);
    const float xs[4] = {0.25f, edge, beyond, std::nextafter(0.25f, 0.0f)};
    for (int i = 0; i < 4; ++i) {
        list[i].position[0] = xs[i];
        list[i].position[1] = list[i].position[2] = 0.5f;
        list[i].colour[0] = static_cast<unsigned char>(i);
    }
    PoissonPointStream stream(list);
    stream.setTransform(boxRegion({0.5, 0.5, 0.5}, {0.5, 1, 1}), {0, 0, 0}, identity3f(), 1, {0.25f, 0, 0},
                        {edge, 1, 1});
    const std::vector<Streamed> points = readAll(stream);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].c[0], 0);
    EXPECT_EQ(points[1].c[0], 1);
}

// An out-of-core octree streams the points of the nodes at the wanted level that reach into the
// region; other nodes are never read, and a node that fails to read gives no point (not even what
// it wrote before failing).
TEST(PoissonPointStream, OctreeNodesAreReadOnDemand) {
    const float inf = std::numeric_limits<float>::infinity();
    // The octree is scaled by 2 and moved by (1, 2, 3) into the chunk.
    const auto chunkPosition = [](const FakeDenseOctree& fake, int node, int k) {
        const box3d box = fake.octree().nodeBounds(node);
        const double bytes[3] = {32.0 + 64 * k, 128, node * 10.0};
        vector3d p;
        for (int a = 0; a < 3; ++a)
            p[a] = 2 * (box.min[a] + bytes[a] * (box.max[a] - box.min[a]) / 256) + (a + 1);
        return p;
    };
    const std::vector<uint8_t> class2 = [] {
        std::vector<uint8_t> t(256, 0);
        t[2] = 1;
        return t;
    }();
    const Region everything = boxRegion({0, 0, 0}, {1e3, 1e3, 1e3});
    // Around the chunk box [1, 3] x [2, 4] x [3, 5] of nodes 1 and 2; nodes 3 and 4 lie beyond.
    const Region lowerBranch = boxRegion({2, 3, 4}, {1, 1, 1});
    const struct {
        const char* name;
        int32_t level;
        Region region;
        std::vector<uint8_t> table;
        int32_t failing;
        std::set<int32_t> read;
        std::vector<std::pair<int, int>> points;  // node, point
    } cases[] = {
        {"deepest level", 2, everything, {}, -1, {2, 4}, {{2, 0}, {2, 1}, {4, 0}, {4, 1}}},
        {"class 2 only", 2, everything, class2, -1, {2, 4}, {{2, 0}, {4, 0}}},
        {"region about one branch", 2, lowerBranch, {}, -1, {2}, {{2, 0}, {2, 1}}},
        {"coarser level", 1, everything, {}, -1, {1, 3}, {{1, 0}, {1, 1}, {3, 0}, {3, 1}}},
        {"unreadable node", 2, everything, {}, 2, {2, 4}, {{4, 0}, {4, 1}}},
    };
    for (const auto& c : cases) {
        FakeDenseOctree fake;
        fake.index().transform(0, 0) = fake.index().transform(1, 1) = fake.index().transform(2, 2) = 2;
        fake.index().transform(0, 3) = 1;
        fake.index().transform(1, 3) = 2;
        fake.index().transform(2, 3) = 3;
        fake.failing = c.failing;
        PoissonPointStream stream(fake, c.level);
        stream.setTransform(c.region, {0, 0, 0}, identity3f(), 1, {-inf, -inf, -inf}, {inf, inf, inf});
        stream.setClassTable(c.table);
        const std::vector<Streamed> first = readAll(stream);
        EXPECT_EQ(fake.read, c.read) << c.name;
        ASSERT_EQ(first.size(), c.points.size()) << c.name;
        for (size_t i = 0; i < first.size(); ++i) {
            const auto [node, k] = c.points[i];
            EXPECT_EQ(first[i].c[0], node) << c.name;
            EXPECT_EQ(first[i].c[1], k) << c.name;
            const vector3d p = chunkPosition(fake, node, k);
            for (int a = 0; a < 3; ++a)
                EXPECT_FLOAT_EQ(first[i].p[a], static_cast<float>(p[a])) << c.name;
            EXPECT_EQ(first[i].n[2], 1.0f) << c.name;
        }
        stream.reset();
        const std::vector<Streamed> second = readAll(stream);
        ASSERT_EQ(second.size(), first.size()) << c.name;
        for (size_t i = 0; i < first.size(); ++i)
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(second[i].p[k], first[i].p[k]) << c.name;
                EXPECT_EQ(second[i].n[k], first[i].n[k]) << c.name;
                EXPECT_EQ(second[i].c[k], first[i].c[k]) << c.name;
            }
    }
}

class PoissonPointStreamFile : public TempFolderTest {};

// The octree file written from a cloud streams the cloud's points: the file source reads the
// same nodes as the walk over the cloud in memory.
TEST_F(PoissonPointStreamFile, OctreeFileStreamsTheCloudsPoints) {
    matrix4d identity;
    for (int i = 0; i < 4; ++i)
        identity(i, i) = 1;
    const auto cloud = gridCloud(identity);
    const std::string file = path("grid.oc3");
    ASSERT_TRUE(PointsWriterOC3().writeFile(*cloud, file, nullptr));
    DenseOctree octree;
    ASSERT_TRUE(octree.open(file));
    ASSERT_EQ(octree.depth(), cloud->depth());
    DenseOctreeFileSource source(octree);
    const float inf = std::numeric_limits<float>::infinity();
    const auto sorted = [](std::vector<Streamed> v) {
        std::sort(v.begin(), v.end(), [](const Streamed& a, const Streamed& b) {
            return std::make_pair(a.c[1], a.c[0]) < std::make_pair(b.c[1], b.c[0]);
        });
        return v;
    };
    for (const Region& region :
         {boxRegion({0.5, 0.5, 0.5}, {2, 2, 2}), boxRegion({0.2, 0.2, 0.42}, {0.01, 0.01, 0.01})}) {
        PoissonPointStream fromFile(source, octree.depth() - 1), fromCloud(*cloud, cloud->depth() - 1);
        for (PoissonPointStream* s : {&fromFile, &fromCloud})
            s->setTransform(region, {0, 0, 0}, identity3f(), 1, {-inf, -inf, -inf}, {inf, inf, inf});
        const std::vector<Streamed> a = sorted(readAll(fromFile)), b = sorted(readAll(fromCloud));
        ASSERT_EQ(a.size(), b.size());
        EXPECT_GE(a.size(), 4u);
        for (size_t i = 0; i < a.size(); ++i)
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(a[i].c[k], b[i].c[k]);
                EXPECT_NEAR(a[i].p[k], b[i].p[k], 1e-6);
                EXPECT_EQ(a[i].n[k], b[i].n[k]);
            }
    }
}
