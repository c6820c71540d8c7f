#include "processing/ortho/mosaic/mesh_partition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"

namespace {

using Vertex = MeshRenderer::UVMeshVertex;
using Face = MeshRenderer::UVMeshFace;

matrix3d identity() {
    matrix3d R;
    identityMatrix3x3(R);
    return R;
}

// Rotation by 90 degrees about z: output x is model y, output y is model -x.
matrix3d quarterTurn() {
    matrix3d R;
    R(0, 1) = 1;
    R(1, 0) = -1;
    R(2, 2) = 1;
    return R;
}

Face face(uint32_t a, uint32_t b, uint32_t c) {
    Face f;
    f.vertices[0] = a;
    f.vertices[1] = b;
    f.vertices[2] = c;
    return f;
}

// A small triangle with one corner at p, one d along x and one d along y and z, so that it spans
// d on every axis; planar coordinates are the position's.
void addTriangle(UVMesh& mesh, float x, float y, float z, float d = 0.01f) {
    const uint32_t n = static_cast<uint32_t>(mesh.vertices.size());
    for (const vector3f& p : {vector3f(x, y, z), vector3f(x + d, y, z), vector3f(x, y + d, z + d)}) {
        Vertex v;
        v.position = p;
        v.mapped = {p.x, p.y, p.z};
        mesh.vertices.push_back(v);
    }
    mesh.faces.push_back(face(n, n + 1, n + 2));
}

std::unique_ptr<MeshPartition> rootWith(const UVMesh& mesh) {
    auto root = std::make_unique<MeshPartition>();
    root->mesh = std::make_shared<UVMesh>(mesh);
    return root;
}

// The first corner's x of every face of a mesh, in order.
std::vector<float> faceXs(const UVMesh& mesh) {
    std::vector<float> xs;
    for (const Face& f : mesh.faces)
        xs.push_back(mesh.vertices[f.vertices[0]].position.x);
    return xs;
}

TEST(MeshPartition, NewNodeAndBuildWithinTheLimit) {
    const MeshPartition fresh;
    EXPECT_FALSE(fresh.mesh);
    EXPECT_TRUE(fresh.children.empty());
    EXPECT_EQ(fresh.box.center, vector3d());
    EXPECT_EQ(fresh.box.size, vector3d());
    EXPECT_EQ(fresh.box.rotation(0, 0), 1.0);
    EXPECT_EQ(fresh.bounds,
              (MeshPartition::Bounds{3.4028235e38f, 3.4028235e38f, -3.4028235e38f, -3.4028235e38f}));

    UVMesh mesh;
    addTriangle(mesh, 1, 2, 3, 1);
    addTriangle(mesh, 5, 2, 4, 1);
    mesh.vertices[0].mapped = {-7, 20, 0};
    for (const uint64_t limit : {2u, 100000u}) {
        SCOPED_TRACE(limit);
        auto root = rootWith(mesh);
        root->build(quarterTurn(), limit);
        ASSERT_TRUE(root->mesh);
        EXPECT_TRUE(root->children.empty());
        EXPECT_EQ(root->mesh->faces.size(), 2u);
        // Model box x 1..6, y 2..3, z 3..5; the box axes are the columns of R's inverse.
        EXPECT_EQ(root->box.center, vector3d(3.5, 2.5, 4));
        EXPECT_EQ(root->box.size, vector3d(1, 5, 2));  // along output x (model y), output y (model -x), z
        const matrix3d inverse = invertMatrix3x3(quarterTurn());
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(root->box.rotation[i], inverse[i]);
        EXPECT_EQ(root->bounds, (MeshPartition::Bounds{-7, 2, 6, 20}));
        EXPECT_EQ(root->leaves(), std::vector<const MeshPartition*>{root.get()});
    }
}

TEST(MeshPartition, SplitTakesTheLongestAxisAndTheMidpointGoesFirst) {
    // Four faces: one near the origin and one out along each axis by the given sizes; the face
    // out along the chosen axis is the only one in the second child.
    const struct {
        float sx, sy, sz;
        int axis;
    } cases[] = {{2, 2, 1, 0}, {1, 2, 2, 1}, {2, 2, 2, 0}, {1, 1, 2, 2},
                 {1, 2, 3, 2}, {2, 1, 2, 0}, {1, 3, 2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sx) + " " + std::to_string(c.sy) + " " + std::to_string(c.sz));
        UVMesh mesh;
        addTriangle(mesh, 0, 0, 0);
        addTriangle(mesh, c.sx, 0, 0);
        addTriangle(mesh, 0, c.sy, 0);
        addTriangle(mesh, 0, 0, c.sz);
        auto root = rootWith(mesh);
        root->build(identity(), 3);
        ASSERT_EQ(root->children.size(), 2u);
        EXPECT_FALSE(root->mesh);
        ASSERT_EQ(root->children[1]->mesh->faces.size(), 1u);
        const vector3f corner = root->children[1]->mesh->vertices[0].position;
        EXPECT_GT(corner[c.axis], 0.5f);
        EXPECT_EQ(root->children[0]->mesh->faces.size(), 3u);
    }

    // A centroid exactly on the midpoint goes to the first child. Faces centred at x = 1, 3 and
    // 5 over vertices spanning 0 .. 6: the middle one sits on the midpoint 3.
    UVMesh mesh;
    for (const float x : {0.f, 2.f, 4.f}) {
        const uint32_t n = static_cast<uint32_t>(mesh.vertices.size());
        for (const vector3f& p : {vector3f(x, 0, 0), vector3f(x + 2, 0, 0), vector3f(x + 1, 1, 0)}) {
            Vertex v;
            v.position = p;
            mesh.vertices.push_back(v);
        }
        mesh.faces.push_back(face(n, n + 1, n + 2));
    }
    auto root = rootWith(mesh);
    root->build(identity(), 2);
    ASSERT_EQ(root->children.size(), 2u);
    EXPECT_EQ(faceXs(*root->children[0]->mesh), (std::vector<float>{0, 2}));
    EXPECT_EQ(faceXs(*root->children[1]->mesh), (std::vector<float>{4}));
}

TEST(MeshPartition, InseparableFacesStayOneLeaf) {
    const struct {
        const char* what;
        std::vector<vector3f> positions;
    } cases[] = {
        // Two faces with the same centroid (1, 1, 0) and different shapes.
        {"coincident centroids", {{0, 0, 0}, {3, 0, 0}, {0, 3, 0}, {2, 2, 0}, {1, 0, 0}, {0, 1, 0}}},
        {"no extent", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UVMesh mesh;
        for (const vector3f& p : c.positions) {
            Vertex v;
            v.position = p;
            mesh.vertices.push_back(v);
        }
        mesh.faces = {face(0, 1, 2), face(3, 4, 5)};
        auto root = rootWith(mesh);
        root->build(identity(), 1);
        EXPECT_TRUE(root->children.empty());
        ASSERT_TRUE(root->mesh);
        EXPECT_EQ(root->mesh->faces.size(), 2u);
    }
}

TEST(MeshPartition, ChildrenKeepParentOrderAndOnlyTheirVertices) {
    // Shared and unshared vertices interleaved between the two sides (x < 5 and x > 5).
    UVMesh mesh;
    const float xs[] = {0, 9, 1, 10, 2, 8, 5};
    for (int i = 0; i < 7; ++i) {
        Vertex v;
        v.position = {xs[i], float(i % 2), 0};
        v.mapped = {float(i), 100.f + i, 200.f + i};
        mesh.vertices.push_back(v);
    }
    mesh.faces = {face(1, 3, 5), face(0, 2, 4), face(4, 6, 0), face(5, 6, 3), face(3, 1, 6)};
    auto root = rootWith(mesh);
    root->build(identity(), 4);
    ASSERT_EQ(root->children.size(), 2u);
    const UVMesh& low = *root->children[0]->mesh;
    const UVMesh& high = *root->children[1]->mesh;
    // Low side: faces 1 and 2 over vertices 0, 2, 4, 6; high side: faces 0, 3, 4 over 1, 3, 5, 6.
    std::vector<float> lowIds, highIds;
    for (const Vertex& v : low.vertices)
        lowIds.push_back(v.mapped.x);
    for (const Vertex& v : high.vertices)
        highIds.push_back(v.mapped.x);
    EXPECT_EQ(lowIds, (std::vector<float>{0, 2, 4, 6}));
    EXPECT_EQ(highIds, (std::vector<float>{1, 3, 5, 6}));
    auto flat = [](const UVMesh& m) {
        std::vector<uint32_t> out;
        for (const Face& f : m.faces)
            out.insert(out.end(), f.vertices, f.vertices + 3);
        return out;
    };
    EXPECT_EQ(flat(low), (std::vector<uint32_t>{0, 1, 2, 2, 3, 0}));
    EXPECT_EQ(flat(high), (std::vector<uint32_t>{0, 1, 2, 2, 3, 1, 1, 0, 3}));
    // Every six floats travel with their vertex.
    EXPECT_EQ(high.vertices[3].mapped, vector3f(6, 106, 206));
    EXPECT_EQ(high.vertices[3].position, vector3f(5, 0, 0));
}

TEST(MeshPartition, LeavesInPreOrderCoverEveryFaceOnce) {
    UVMesh mesh;
    // Eight faces along x at uneven gaps: the tree is not balanced.
    const float xs[] = {0, 1, 2, 3, 10, 11, 30, 31};
    for (const float x : xs)
        addTriangle(mesh, x, 0, 0, 0.5f);
    auto root = rootWith(mesh);
    root->build(identity(), 2);
    const auto leaves = root->leaves();
    std::vector<float> order;
    for (const MeshPartition* leaf : leaves) {
        ASSERT_TRUE(leaf->children.empty());
        EXPECT_LE(leaf->mesh->faces.size(), 2u);
        for (const float x : faceXs(*leaf->mesh))
            order.push_back(x);
    }
    EXPECT_EQ(order, std::vector<float>(std::begin(xs), std::end(xs)));
    EXPECT_GT(leaves.size(), 3u);
    // Inner nodes have dropped their meshes but keep their boxes and bounds.
    EXPECT_FALSE(root->mesh);
    EXPECT_EQ(root->bounds, (MeshPartition::Bounds{0, 0, 31.5f, 0.5f}));
    EXPECT_EQ(root->box.size, vector3d(31.5, 0.5, 0.5));
}

TEST(MeshPartition, SelectMeshByPlanarRectangle) {
    UVMesh mesh;
    for (const float x : {0.f, 10.f, 20.f, 30.f})
        addTriangle(mesh, x, 0, 0, 1);
    auto root = rootWith(mesh);
    root->build(identity(), 1);
    ASSERT_EQ(root->leaves().size(), 4u);
    const struct {
        const char* what;
        float x0, y0, x1, y1;
        std::vector<float> faces;
    } cases[] = {
        {"nothing", 2, 0, 9, 1, {}},
        {"above", 0, 1.5f, 40, 3, {}},
        {"touching the right edge", 1, 0.5f, 2, 0.7f, {0}},
        {"touching the left edge", 5, 0, 10, 1, {10}},
        {"touching the top edge", 20, -2, 21, 0, {20}},
        {"two cells", 10.5f, 0, 25, 1, {10, 20}},
        {"everything", -100, -100, 100, 100, {0, 10, 20, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto selected = root->selectMesh(c.x0, c.y0, c.x1, c.y1);
        ASSERT_TRUE(selected);
        EXPECT_EQ(faceXs(*selected), c.faces);
        EXPECT_EQ(selected->vertices.size(), 3 * c.faces.size());
    }
}

TEST(MeshPartition, MergeRaisesLaterLeavesIndices) {
    MeshPartition a, b, c;
    a.mesh = std::make_shared<UVMesh>();
    b.mesh = std::make_shared<UVMesh>();
    c.mesh = std::make_shared<UVMesh>();
    addTriangle(*a.mesh, 0, 0, 0);
    addTriangle(*b.mesh, 5, 0, 0);
    b.mesh->vertices.resize(5);
    b.mesh->faces.push_back(face(4, 3, 0));
    addTriangle(*c.mesh, 9, 0, 0);
    const auto merged = mergeLeafMeshes({&a, &b, &c}, {1, 1, 0});
    ASSERT_EQ(merged->vertices.size(), 8u);
    std::vector<uint32_t> flat;
    for (const Face& f : merged->faces)
        flat.insert(flat.end(), f.vertices, f.vertices + 3);
    EXPECT_EQ(flat, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 7, 6, 3}));
    EXPECT_EQ(merged->vertices[3].position, vector3f(5, 0, 0));
    // Missing flags count as zero.
    EXPECT_EQ(mergeLeafMeshes({&a, &b, &c}, {0, 1})->faces.size(), 2u);
}

std::shared_ptr<MeshModel> model(const std::vector<vector3f>& positions,
                                 const std::vector<std::array<int, 3>>& faces) {
    auto m = MeshModel::create();
    for (const vector3f& p : positions) {
        MeshVertex v;
        v.x = p.x, v.y = p.y, v.z = p.z;
        m->mesh().vertices.push_back(v);
    }
    for (const auto& f : faces) {
        MeshFace face;
        for (int k = 0; k < 3; ++k)
            face.vertices[k] = f[k];
        m->mesh().faces.push_back(face);
    }
    return m;
}

TEST(MeshPartition, SetModelCopiesUsedVerticesAndTessellates) {
    // A fine strip of faces over a wide model: nothing to split. Every third model vertex is
    // used by no face, and so is the last column's upper one.
    const int columns = 200;
    auto at = [](int i) { return float(i) * 0.2f; };
    std::vector<vector3f> positions;
    std::vector<std::array<int, 3>> faces;
    for (int i = 0; i < columns; ++i) {
        positions.push_back({at(i), 0, 0});
        positions.push_back({at(i), 0.2f, 0});
        positions.push_back({-5, -5, -5});
    }
    for (int i = 0; i + 1 < columns; ++i)
        faces.push_back({3 * i, 3 * i + 3, 3 * i + 1});
    const auto fine = model(positions, faces);

    MeshPartition node;
    testing::internal::CaptureStdout();
    node.setModel(fine.get());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tessellating mesh... done (199 -> 199 faces)\n");
    ASSERT_TRUE(node.mesh);
    ASSERT_EQ(node.mesh->faces.size(), 199u);
    // Kept in the model's order: (0, 0), (0, 0.2), (0.2, 0), (0.2, 0.2), ...
    ASSERT_EQ(node.mesh->vertices.size(), 2u * columns - 1);
    EXPECT_EQ(node.mesh->vertices[1].position, vector3f(0, 0.2f, 0));
    EXPECT_EQ(node.mesh->vertices[2].position, vector3f(at(1), 0, 0));
    EXPECT_EQ(node.mesh->vertices.back().position, vector3f(at(columns - 1), 0, 0));
    for (const Vertex& v : node.mesh->vertices)
        EXPECT_EQ(v.mapped, vector3f(0, 0, 0));
    const std::vector<uint32_t> second(node.mesh->faces[1].vertices, node.mesh->faces[1].vertices + 3);
    EXPECT_EQ(second, (std::vector<uint32_t>{2, 4, 3}));

    // One face as large as the model is split until every edge is below 5 % of its mean side.
    const auto coarse = model({{0, 0, 0}, {10, 0, 0}, {5, 8.660254f, 0}}, {{0, 1, 2}});
    testing::internal::CaptureStdout();
    node.setModel(coarse.get());
    const std::string line = testing::internal::GetCapturedStdout();
    const size_t count = node.mesh->faces.size();
    EXPECT_EQ(line, "tessellating mesh... done (1 -> " + std::to_string(count) + " faces)\n");
    EXPECT_GT(count, 100u);
    EXPECT_EQ(node.mesh->vertices.size(), count + 2);
    const float t = (10.f + 8.660254f) / 3.f * 0.05f;
    for (const Face& f : node.mesh->faces)
        for (int k = 0; k < 3; ++k) {
            const vector3f a = node.mesh->vertices[f.vertices[k]].position;
            const vector3f b = node.mesh->vertices[f.vertices[(k + 1) % 3]].position;
            const float dx = b.x - a.x, dy = b.y - a.y;
            EXPECT_LT(dx * dx + dy * dy, t * t);
        }

    // No model: a new empty mesh and no output; the old mesh is gone.
    const auto old = node.mesh;
    testing::internal::CaptureStdout();
    node.setModel(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(node.mesh);
    EXPECT_NE(node.mesh, old);
    EXPECT_TRUE(node.mesh->vertices.empty());
    EXPECT_TRUE(node.mesh->faces.empty());
}

// Box sides 20 + 20 + 20: the threshold is 60 / 3 * 0.05 = 1 exactly. An edge of exactly 1 is
// split, one just below is not.
TEST(MeshPartition, TessellationThresholdIsFivePercentOfTheMeanSide) {
    const struct {
        float edge;
        size_t faces;
    } cases[] = {{1.f, 2}, {0.999f, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edge);
        MeshPartition node;
        node.mesh = std::make_shared<UVMesh>();
        for (const vector3f& p : {vector3f(0, 0, 0), vector3f(20, 20, 20), vector3f(5, 5, 5),
                                  vector3f(5 + c.edge, 5, 5), vector3f(5 + c.edge / 2, 5.5f, 5)}) {
            Vertex v;
            v.position = p;
            node.mesh->vertices.push_back(v);
        }
        node.mesh->faces = {face(2, 3, 4)};
        testing::internal::CaptureStdout();
        node.tessellate();
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "tessellating mesh... done (1 -> " + std::to_string(c.faces) + " faces)\n");
        EXPECT_EQ(node.mesh->faces.size(), c.faces);
    }
}

TEST(MeshPartition, TessellationEndsWhenEveryVertexCoincides) {
    const auto point = model({{2, 2, 2}, {2, 2, 2}, {2, 2, 2}, {2, 2, 2}}, {{0, 1, 2}, {1, 2, 3}});
    MeshPartition node;
    testing::internal::CaptureStdout();
    node.setModel(point.get());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tessellating mesh... done (2 -> 2 faces)\n");
}

// A mesh without vertices gets a box that holds no point and that no camera sees, instead of the
// infinite sizes the start values of the extent search leave.
TEST(MeshPartition, EmptyMeshGetsTheEmptyBox) {
    MeshPartition root;
    testing::internal::CaptureStdout();
    root.setModel(nullptr);
    testing::internal::GetCapturedStdout();
    root.build(quarterTurn(), 100000);
    ASSERT_TRUE(root.mesh);
    EXPECT_TRUE(root.children.empty());
    EXPECT_EQ(root.bounds,
              (MeshPartition::Bounds{3.4028235e38f, 3.4028235e38f, -3.4028235e38f, -3.4028235e38f}));
    const Region& box = root.box;
    for (const vector3d& p : {vector3d(0, 0, 0), vector3d(1e300, -1e300, 0), vector3d(-3, 4, 5)})
        EXPECT_FALSE(box.contains(p));
    EXPECT_FALSE(box.isNull());
    EXPECT_TRUE(root.selectMesh(-1e30f, -1e30f, 1e30f, 1e30f)->faces.empty());

    // Cameras looking straight at the origin see a unit box there, but not the empty box.
    auto frameBase = FrameBase::create(nullptr);
    int32_t key = 0;
    for (const int32_t type : {Calibration::Frame, Calibration::Fisheye}) {
        SCOPED_TRACE(type);
        auto sensor = frameBase->addSensorWithKey(key);
        sensor->setResolution(128, 64);
        sensor->setType(type);
        Calibration c = initCalibration(type, 128, 64);
        c.fx = c.fy = 128.0;
        sensor->setUserCalibration(c);
        auto camera = frameBase->addCameraWithKey(key++);
        camera->setSensor(sensor);
        matrix4d pose = matrix3x3ToMatrix4x4(identity());
        pose(2, 3) = -10;  // at z = -10 looking along +z
        camera->setTransform(pose);
        Region unit;
        identityMatrix3x3(unit.rotation);
        unit.size = {1, 1, 1};
        EXPECT_TRUE(camera->seesRegion(unit));
        EXPECT_FALSE(camera->seesRegion(box));
    }
}

// Trees deeper than the stack would allow with recursive destruction are released safely.
TEST(MeshPartition, DeepTreesAreReleasedWithoutRecursion) {
    auto root = std::make_shared<MeshPartition>();
    MeshPartition* node = root.get();
    for (int depth = 0; depth < 100000; ++depth) {
        node->children.push_back(std::make_shared<MeshPartition>());
        node = node->children[0].get();
    }
    EXPECT_EQ(root->leaves().size(), 0u);
    root.reset();
}

}  // namespace
