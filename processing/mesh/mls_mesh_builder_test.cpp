#include "processing/mesh/mls_mesh_builder.h"

#include <omp.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/frame_base.h"
#include "foundation/progress.h"
#include "processing/mesh/mesh_statistics.h"

namespace {

Region boxRegion(vector3d centre, vector3d size, double turn = 0) {
    Region r;
    identityMatrix3x3(r.rotation);
    r.rotation(0, 0) = r.rotation(1, 1) = std::cos(turn);
    r.rotation(0, 1) = -std::sin(turn);
    r.rotation(1, 0) = std::sin(turn);
    r.center = centre;
    r.size = size;
    return r;
}

// A square patch of points with normals up at height z, `step` apart, spanning [-half, half] on x
// and y; red grows with x, green is 50, blue is the class byte.
void addPatch(std::vector<DenseInputPoint>& input, double half, double step, float z, uint8_t classByte) {
    const int n = static_cast<int>(std::lround(2 * half / step));
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) {
            DenseInputPoint p;
            p.x = static_cast<float>(-half + i * step);
            p.y = static_cast<float>(-half + j * step);
            p.z = z;
            p.nz = 1;
            p.red = static_cast<uint8_t>(100 + i);
            p.green = 50;
            p.blue = classByte;
            p.classByte = classByte;
            input.push_back(p);
        }
}

std::shared_ptr<DenseCloud> cloudOf(const std::vector<DenseInputPoint>& input, double extent,
                                    double resolution) {
    auto cloud = DenseCloud::create();
    cloud->reset(box3d{{-extent, -extent, -extent}, {extent, extent, extent}}, resolution / 16);
    cloud->buildFrom(input, true);
    cloud->setHasColors(true);
    return cloud;
}

// Local coordinates of a chunk point in the region.
vector3d toLocal(const Region& region, const MeshVertex& v) {
    vector3d l;
    transformVector3(region.rotation, vector3d{v.x, v.y, v.z} - region.center, true, l);
    return l;
}

CmdMeshStatistics statisticsOf(MeshModel& model) {
    CmdMeshStatistics statistics;
    statistics.setMesh(&model);
    testing::internal::CaptureStdout();
    statistics.run(nullptr);
    testing::internal::GetCapturedStdout();
    return statistics;
}

class CancelAtFirstReport : public ProgressCallback {
public:
    void progress(double) override { throw aborted(); }
    void subrange(double, double) override {}
    void status(const char*) override {}
};

}  // namespace

// Resolution, grid and blocks from the region and the stored resolution; the grid must fit the
// int32 node counts and the 64-bit edge keys.
TEST(MlsMeshBuilder, GridAndBlocks) {
    const struct {
        const char* resolution;
        vector3d size;
        bool ok;
        int32_t grid[3], block[3], blocks[3], lastCells[3];
        const char* log;
    } cases[] = {
        {nullptr,
         {40, 20, 10},
         true,
         {4097, 2049, 1025},
         {257, 257, 257},
         {16, 8, 4},
         {241, 249, 253},
         "grid size: 4097x2049x1025\nblock size: 257x257x257\nresolution: 0.00976562\n"},
        {"1",
         {100, 100, 1},
         true,
         {101, 101, 2},
         {101, 101, 2},
         {1, 1, 1},
         {100, 100, 1},
         "grid size: 101x101x2\nblock size: 101x101x2\nresolution: 1\n"},
        // The largest node count along an axis, and one node more.
        {"1",
         {2147483646, 0, 0},
         true,
         {2147483647, 1, 1},
         {256, 1, 1},
         {8388608, 1, 1},
         {254, 0, 0},
         "grid size: 2147483647x1x1\nblock size: 256x1x1\nresolution: 1\n"},
        {"1", {2147483647, 0, 0}, false, {}, {}, {}, {}, "Grid size overflow\n"},
        // A tiny stored resolution would wrap the counts; so would a negative one.
        {"1e-300", {40, 20, 10}, false, {}, {}, {}, {}, "Grid size overflow\n"},
        {"1e-9", {40, 20, 10}, false, {}, {}, {}, {}, "Grid size overflow\n"},
        {"-0.5", {40, 20, 10}, false, {}, {}, {}, {}, "Grid size overflow\n"},
        // Every axis fits, but the edges of 2e18 nodes cannot all have their own key.
        {"1", {2e6, 1e6, 1e6}, false, {}, {}, {}, {}, "Grid size overflow\n"},
        // No grid at all: a zero resolution (an unreadable one reads as 0) or region.
        {"0", {40, 20, 10}, false, {}, {}, {}, {}, ""},
        {"nan", {40, 20, 10}, false, {}, {}, {}, {}, ""},
        {nullptr, {0, 0, 0}, false, {}, {}, {}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.resolution ? c.resolution : "none") + " " + std::to_string(c.size.x));
        auto cloud = DenseCloud::create();
        if (c.resolution)
            cloud->meta()->setValue("dense_cloud/resolution", c.resolution);
        MlsMeshBuilder builder;
        builder.region = boxRegion({1, 2, 3}, c.size);
        testing::internal::CaptureStdout();
        EXPECT_EQ(builder.setUpGrid(*cloud), c.ok);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.log);
        if (!c.ok)
            continue;
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(builder.gridSize[a], c.grid[a]) << a;
            EXPECT_EQ(builder.blockSize[a], c.block[a]) << a;
            ASSERT_EQ(builder.blockCount(a), c.blocks[a]) << a;
            // Blocks share their boundary node layer: all but the last hold blockSize + 1 nodes.
            int32_t offset = 0, count = 0;
            builder.blockNodes(a, 0, offset, count);
            EXPECT_EQ(offset, 0);
            EXPECT_EQ(count, c.blocks[a] > 1 ? c.block[a] + 1 : c.grid[a]) << a;
            builder.blockNodes(a, c.blocks[a] - 1, offset, count);
            EXPECT_EQ(offset, int64_t(c.blocks[a] - 1) * c.block[a]) << a;
            EXPECT_EQ(offset + count, c.grid[a]) << a;
            EXPECT_EQ(count - 1, c.lastCells[a]) << a;
        }
    }
    EXPECT_DOUBLE_EQ(MlsMeshBuilder().resolution, 0);
}

// Three patches: class 2 at +0.21, class 5 at -0.21, removed points of class 2 at 0. The class set
// chooses the sheets; removed points never count.
TEST(MlsMeshBuilder, ClassesChooseThePoints) {
    const double r = 0.05;
    std::vector<DenseInputPoint> input;
    addPatch(input, 0.5, r, 0.21f, 2);
    addPatch(input, 0.5, r, -0.21f, 5);
    addPatch(input, 0.5, r, 0.0f, 2 | kDenseRemovedBit);
    const auto cloud = cloudOf(input, 1, r);
    cloud->meta()->setValue("dense_cloud/resolution", "0.05");

    const struct {
        std::set<int> classes;
        bool upper, lower;
    } cases[] = {{{}, true, true}, {{2}, true, false}, {{5, 300, -1}, false, true}, {{7}, false, false}};
    for (const auto& c : cases) {
        MlsMeshBuilder builder;
        builder.region = boxRegion({0, 0, 0}, {1.4, 1.4, 0.8});
        builder.classes = c.classes;
        const auto model = MeshModel::create();
        testing::internal::CaptureStdout();
        EXPECT_EQ(builder.buildModelMlsCloud(*cloud, *model, nullptr), c.upper || c.lower);
        testing::internal::GetCapturedStdout();
        bool upper = false, lower = false;
        for (const MeshVertex& v : model->mesh().vertices) {
            // Within the cloud's position step of the patch heights.
            const bool up = std::abs(v.z - 0.21f) < 0.004f, down = std::abs(v.z + 0.21f) < 0.004f;
            ASSERT_TRUE(up || down) << v.z;
            upper |= up;
            lower |= down;
        }
        EXPECT_EQ(upper, c.upper);
        EXPECT_EQ(lower, c.lower);
    }
}

// A patch under a turned, scaled and moved cloud transform, in a turned region: the mesh is a
// single sheet at the patch's height facing the normals, coloured from the nearby points, and it
// ends about 2.25 resolutions beyond the last point.
TEST(MlsMeshBuilder, FlatPatchGivesAColouredSheet) {
    const double r = 0.04;  // chunk units; the cloud is scaled by 2
    std::vector<DenseInputPoint> input;
    addPatch(input, 0.5, r / 2, 0.055f, 2);
    const auto cloud = cloudOf(input, 1, r / 2);
    cloud->meta()->setValue("dense_cloud/resolution", "0.04");
    const double turn = 0.5;
    matrix4d M;
    M(0, 0) = M(1, 1) = 2 * std::cos(turn);
    M(0, 1) = -2 * std::sin(turn);
    M(1, 0) = 2 * std::sin(turn);
    M(2, 2) = 2;
    M(3, 3) = 1;
    M(0, 3) = 5;
    M(1, 3) = -3;
    M(2, 3) = 1;
    cloud->setTransform(M);

    MlsMeshBuilder builder;
    // The region follows the cloud's turn, so the patch is [-1, 1]² at local height 0.11.
    builder.region = boxRegion({5, -3, 1}, {2.6, 2.6, 0.6}, turn);
    const auto model = MeshModel::create();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(builder.buildModelMlsCloud(*cloud, *model, nullptr));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("point count: 2601\n"), std::string::npos) << log;
    EXPECT_NE(log.find("generated "), std::string::npos) << log;

    const Mesh& mesh = model->mesh();
    ASSERT_GT(mesh.faces.size(), 1000u);
    double lo = 1e9, hi = -1e9;
    for (const MeshVertex& v : mesh.vertices) {
        const vector3d l = toLocal(builder.region, v);
        ASSERT_NEAR(l.z, 0.11, 1e-4);
        lo = std::min({lo, l.x, l.y});
        hi = std::max({hi, l.x, l.y});
        EXPECT_TRUE(v.green == 50 || v.green == 49) << int(v.green);
        EXPECT_EQ(v.blue, 2);
        // Red grows by one per point column (r / 2 apart in the cloud, r in the chunk); inside the
        // patch the weights are symmetric about the vertex.
        if (std::abs(l.x) < 0.8 && std::abs(l.y) < 0.8) {
            EXPECT_NEAR(v.red, 100 + (l.x + 1) / r, 1.01) << l.x;
        }
    }
    EXPECT_LT(lo, -1 - 0.5 * r);
    EXPECT_GT(lo, -1 - 2.25 * r - 1e-4);
    EXPECT_GT(hi, 1 + 0.5 * r);
    EXPECT_LT(hi, 1 + 2.25 * r + 1e-4);
    for (const MeshFace& f : mesh.faces) {
        const MeshVertex &a = mesh.vertices[f.vertices[0]], &b = mesh.vertices[f.vertices[1]],
                         &c = mesh.vertices[f.vertices[2]];
        const vector3d u{b.x - a.x, b.y - a.y, b.z - a.z}, w{c.x - a.x, c.y - a.y, c.z - a.z};
        ASSERT_GT(u.x * w.y - u.y * w.x, 0);  // faces up, as the normals do
    }
    const CmdMeshStatistics statistics = statisticsOf(*model);
    EXPECT_EQ(statistics.connectedComponents, 1u);
    EXPECT_EQ(statistics.multipleEdges, 0u);
    EXPECT_EQ(statistics.flippedNormals, 0u);
    EXPECT_EQ(statistics.duplicateFaces, 0u);
    EXPECT_EQ(statistics.similarVertices, 0u);
}

// A sloped sheet across the boundary of two blocks: the extractor's own output (before any vertex
// merging) is one piece whose open edges all lie on the sheet's outline, and any thread count
// gives the same bytes.
TEST(MlsMeshBuilder, BlocksJoinAndThreadsAgree) {
    const double r = 0.02;
    std::vector<DenseInputPoint> input;
    for (int i = -185; i <= 185; ++i)
        for (int j = -7; j <= 7; ++j) {
            DenseInputPoint p;
            p.x = static_cast<float>(i * r);
            p.y = static_cast<float>(j * r);
            p.z = static_cast<float>(0.003 + 0.01 * p.x);
            const float n = std::sqrt(1 + 0.01f * 0.01f);
            p.nx = -0.01f / n;
            p.nz = 1 / n;
            p.red = static_cast<uint8_t>(i + 185);
            input.push_back(p);
        }
    const auto cloud = cloudOf(input, 4, r);
    cloud->meta()->setValue("dense_cloud/resolution", "0.02");

    MlsMeshBuilder builder;
    builder.region = boxRegion({0, 0, 0}, {7.7, 0.4, 0.2});
    testing::internal::CaptureStdout();
    ASSERT_TRUE(builder.setUpGrid(*cloud));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(builder.blockCount(0), 2);
    int32_t seam = 0, count = 0;
    builder.blockNodes(0, 1, seam, count);
    const float seamX = static_cast<float>(-7.7 / 2 + seam * r);

    const int threads = omp_get_max_threads();
    std::vector<std::shared_ptr<MeshModel>> models;
    for (int t : {1, 3}) {
        omp_set_num_threads(t);
        models.push_back(MeshModel::create());
        testing::internal::CaptureStdout();
        EXPECT_TRUE(builder.generateSurface(*cloud, *models.back(), nullptr));
        testing::internal::GetCapturedStdout();
    }
    omp_set_num_threads(threads);
    const Mesh &one = models[0]->mesh(), &three = models[1]->mesh();
    ASSERT_EQ(one.vertices.size(), three.vertices.size());
    ASSERT_EQ(one.faces.size(), three.faces.size());
    EXPECT_EQ(
        std::memcmp(one.vertices.data(), three.vertices.data(), one.vertices.size() * sizeof(MeshVertex)), 0);
    EXPECT_EQ(std::memcmp(one.faces.data(), three.faces.data(), one.faces.size() * sizeof(MeshFace)), 0);

    bool crossesSeam[2] = {false, false};
    for (const MeshVertex& v : one.vertices)
        crossesSeam[v.x > seamX] = true;
    EXPECT_TRUE(crossesSeam[0] && crossesSeam[1]);
    const CmdMeshStatistics statistics = statisticsOf(*models[0]);
    EXPECT_EQ(statistics.connectedComponents, 1u);
    EXPECT_EQ(statistics.similarVertices, 0u);
    EXPECT_EQ(statistics.multipleEdges, 0u);
    EXPECT_EQ(statistics.flippedNormals, 0u);
    // Every open edge runs along the outline (beyond the points' y or x range), none across the seam.
    std::map<std::pair<int32_t, int32_t>, int> edges;
    for (const MeshFace& f : one.faces)
        for (int k = 0; k < 3; ++k) {
            const int32_t a = f.vertices[k], b = f.vertices[(k + 1) % 3];
            ++edges[{std::min(a, b), std::max(a, b)}];
        }
    for (const auto& [edge, uses] : edges) {
        if (uses != 1)
            continue;
        const MeshVertex &a = one.vertices[edge.first], &b = one.vertices[edge.second];
        const bool outline = (std::abs(a.y) > 7 * r && std::abs(b.y) > 7 * r) ||
                             (std::abs(a.x) > 185 * r && std::abs(b.x) > 185 * r);
        EXPECT_TRUE(outline) << a.x << "," << a.y << " - " << b.x << "," << b.y;
    }
}

// Refusals leave the model alone; a build without supported nodes or cancelled leaves it empty.
TEST(MlsMeshBuilder, RefusalsNoSupportAndCancel) {
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    const auto model = MeshModel::create();
    model->mesh().vertices.resize(3);
    model->mesh().faces.resize(1);
    MlsMeshBuilder builder;
    EXPECT_FALSE(builder.buildModelMls(*frame, *model, nullptr));  // no region, no cloud
    chunk->frameBase()->setRegion(boxRegion({0, 0, 0}, {1, 1, 1}));
    EXPECT_FALSE(builder.buildModelMls(*frame, *model, nullptr));  // no cloud
    EXPECT_EQ(builder.region.size, (vector3d{1, 1, 1}));
    EXPECT_EQ(model->mesh().vertices.size(), 3u);
    EXPECT_EQ(model->mesh().faces.size(), 1u);
    model->mesh().vertices[0].x = 0.25f;
    EXPECT_FALSE(MlsMeshBuilder().toChunkCoordinates(*model));  // a zero region maps nothing
    EXPECT_EQ(model->mesh().vertices[0].x, 0.25f);

    // Points ten resolutions apart support no node.
    std::vector<DenseInputPoint> sparse;
    addPatch(sparse, 0.4, 0.4, 0, 1);
    const auto lonely = cloudOf(sparse, 1, 0.04);
    lonely->meta()->setValue("dense_cloud/resolution", "0.04");
    frame->setDenseCloud(lonely);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(builder.buildModelMls(*frame, *model, nullptr));
    EXPECT_TRUE(model->mesh().vertices.empty());
    EXPECT_TRUE(model->mesh().faces.empty());

    std::vector<DenseInputPoint> dense;
    addPatch(dense, 0.4, 0.04, 0, 1);
    frame->setDenseCloud(cloudOf(dense, 1, 0.04));
    frame->denseCloud()->meta()->setValue("dense_cloud/resolution", "0.04");
    model->mesh().vertices.resize(3);
    CancelAtFirstReport cancel;
    EXPECT_THROW(builder.buildModelMls(*frame, *model, &cancel), aborted);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(model->mesh().vertices.empty());
}

TEST(MlsMeshBuilder, DegenerateAndDuplicateFaces) {
    const struct {
        int32_t a, b, c, flags;
    } input[] = {{3, 5, 7, 1}, {1, 1, 2, 0}, {7, 3, 5, 2}, {5, 7, 3, 3},
                 {2, 4, 2, 0}, {7, 5, 3, 4}, {0, 9, 9, 0}};
    Mesh mesh;
    for (const auto& f : input) {
        MeshFace face;
        face.vertices[0] = f.a;
        face.vertices[1] = f.b;
        face.vertices[2] = f.c;
        face.flags = f.flags;
        mesh.faces.push_back(face);
    }
    removeDegenerateFaces(mesh);
    ASSERT_EQ(mesh.faces.size(), 4u);
    EXPECT_EQ(mesh.faces[1].flags, 2);
    EXPECT_EQ(mesh.faces[3].flags, 4);
    removeDuplicateFaces(mesh);
    // (7, 3, 5) turns into (3, 5, 7) and goes, the first in the input staying; (5, 7, 3) keeps its
    // order; the flipped (7, 5, 3) turns twice into (3, 7, 5).
    const struct { int32_t a, b, c, flags; } expected[] = {{3, 5, 7, 1}, {3, 7, 5, 4}, {5, 7, 3, 3}};
    ASSERT_EQ(mesh.faces.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(mesh.faces[i].vertices[0], expected[i].a) << i;
        EXPECT_EQ(mesh.faces[i].vertices[1], expected[i].b) << i;
        EXPECT_EQ(mesh.faces[i].vertices[2], expected[i].c) << i;
        EXPECT_EQ(mesh.faces[i].flags, expected[i].flags) << i;
    }
    Mesh empty;
    removeDegenerateFaces(empty);
    removeDuplicateFaces(empty);
    EXPECT_TRUE(empty.faces.empty());
}
