#include "processing/mesh/mesh_metrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/chunk_transform.h"
#include "processing/mesh/adjacency_mesh.h"
#include "processing/mesh/mesh_test_meshes.h"

namespace {

using mesh_fixtures::Corners;

std::vector<Corners> reversed(std::vector<Corners> faces) {
    for (Corners& c : faces)
        std::swap(c.b, c.c);
    return faces;
}

// The mesh as the model of a frame of a chunk whose transform has the scale.
std::shared_ptr<Chunk> chunkHolding(const std::shared_ptr<MeshModel>& mesh, double scale) {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    ChunkTransform transform;
    transform.storedScale = scale;
    transform.scaleSet = true;
    transform.storedTranslation = {100, -50, 7};
    transform.translationSet = true;
    chunk->setTransform(transform);
    chunk->addFrame()->setModel(mesh);
    return chunk;
}

TEST(MeshMetrics, AreaAndVolumeInChunkUnits) {
    std::vector<Corners> sideless = mesh_fixtures::cubeFaces();
    sideless.erase(sideless.begin(), sideless.begin() + 2);
    std::vector<Corners> withBadFaces = mesh_fixtures::cubeFaces();
    withBadFaces.push_back({0, 1, 8});
    withBadFaces.push_back({-1, 3, 4});
    const struct {
        const char* name;
        std::vector<vector3f> positions;
        std::vector<Corners> faces;
        double scale;  // 0: the mesh belongs to no chunk
        double area, volume;
    } cases[] = {
        {"unit cube", mesh_fixtures::cubeCorners(), mesh_fixtures::cubeFaces(), 1, 6, 1},
        {"turned inside out", mesh_fixtures::cubeCorners(), reversed(mesh_fixtures::cubeFaces()), 1, 6, -1},
        {"chunk scale 2", mesh_fixtures::cubeCorners(), mesh_fixtures::cubeFaces(), 2, 24, 8},
        {"one side removed", mesh_fixtures::cubeCorners(), sideless, 2, 20, 0},
        {"no faces", mesh_fixtures::cubeCorners(), {}, 1, 0, 0},
        {"far from the origin", mesh_fixtures::cubeCorners({1e5f, -2e5f, 3e4f}), mesh_fixtures::cubeFaces(),
         1, 6, 1},
        {"no chunk", mesh_fixtures::cubeCorners(), mesh_fixtures::cubeFaces(), 0, 6, 1},
        {"tetrahedron", mesh_fixtures::tetrahedronCorners(), mesh_fixtures::tetrahedronFaces(), 1,
         1.5 + std::sqrt(3.0) / 2, 1.0 / 6},
        // Faces with an index outside the vertex array are left out: the cube stays closed.
        {"indices outside the vertex array", mesh_fixtures::cubeCorners(), withBadFaces, 1, 6, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto mesh = mesh_fixtures::model(c.positions, c.faces);
        const std::shared_ptr<Chunk> chunk = c.scale != 0 ? chunkHolding(mesh, c.scale) : nullptr;
        ASSERT_EQ(mesh->chunk() != nullptr, c.scale != 0);
        CmdMeshMetrics metrics;
        metrics.setMesh(mesh.get());
        ASSERT_TRUE(metrics.run(nullptr));
        EXPECT_NEAR(metrics.area, c.area, 1e-6);
        EXPECT_NEAR(metrics.volume, c.volume, 1e-6);
        // Only the mesh with a hole is open.
        EXPECT_EQ(metrics.closed, std::string(c.name) != "one side removed");
    }
}

TEST(MeshMetrics, SumsAreTheFaceTermsOfTheGeometryHelpers) {
    // A torus off the origin: the area terms in single precision summed in double, the volume terms
    // A (n . (g - o)) about the box's middle, bit for bit.
    AdjacencyMesh mesh;
    std::vector<Corners> faces;
    mesh_fixtures::torus(40, 17, mesh.positions, faces);
    for (vector3f& p : mesh.positions)
        p = p + vector3f{310.5f, -72.25f, 19.0f};
    for (const Corners& c : faces) {
        AdjacencyFace face;
        face.vertices[0] = c.a;
        face.vertices[1] = c.b;
        face.vertices[2] = c.c;
        mesh.faces.push_back(face);
    }
    const vector3f o = mesh.bounds().center();
    double area = 0, volume = 0;
    for (const Corners& c : faces) {
        const vector3f& a = mesh.positions[size_t(c.a)];
        const vector3f& b = mesh.positions[size_t(c.b)];
        const vector3f& d = mesh.positions[size_t(c.c)];
        const vector3f n = cross(b - a, d - a);
        const float term = 0.5f * std::sqrt(dot(n, n));
        area += term;
        volume += double(term) * double(dot(triangleNormal(a, b, d), triangleCentroid(a, b, d) - o));
    }
    EXPECT_EQ(mesh.surfaceArea(), area);
    EXPECT_EQ(mesh.volume(), volume / 3);
    const AdjacencyMesh::AreaVolume both = mesh.areaAndVolume();
    EXPECT_EQ(both.area, area);
    EXPECT_EQ(both.volume, volume / 3);
    // The torus of radii 2 and 0.5 encloses 2 pi^2 R r^2, less what the flat faces cut off (3%).
    EXPECT_NEAR(volume / 3, 0.97 * 2 * M_PI * M_PI * 2 * 0.25, 0.05);
}

TEST(MeshMetrics, WithoutMeshFails) {
    CmdMeshMetrics metrics;
    EXPECT_FALSE(metrics.isValid());
    EXPECT_FALSE(metrics.run(nullptr));
}

}  // namespace
