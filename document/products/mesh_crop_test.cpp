// Cutting and extraction of mesh models.
#include <gtest/gtest.h>

#include <cfloat>
#include <memory>
#include <vector>

#include "document/photos/metadata.h"
#include "document/products/mesh_model.h"
#include "document/products/mesh_test_util.h"
#include "document/products/texture.h"

namespace {

using mesh_test::face;
using mesh_test::vertex;

std::shared_ptr<MeshModel> modelOf(const std::vector<MeshVertex>& vertices,
                                   const std::vector<MeshFace>& faces) {
    const auto model = MeshModel::create();
    model->mesh().vertices = vertices;
    model->mesh().faces = faces;
    return model;
}

std::vector<float> xs(const MeshModel& m) {
    std::vector<float> out;
    for (const MeshVertex& v : m.mesh().vertices)
        out.push_back(v.x);
    return out;
}

// Cuts keep x >= 0 (normal +x, offset 0).
const vector3d kPlusX{1, 0, 0};

TEST(MeshCut, OneCornerInsideLeavesASmallerTriangle) {
    const auto model =
        modelOf({vertex(2, 0, 0, 255), vertex(-2, 0, 0, 0), vertex(-2, 4, 0, 0)}, {face(0, 1, 2, 5)});
    EXPECT_TRUE(model->cutByPlane(kPlusX, 0, 0));
    ASSERT_EQ(model->mesh().faces.size(), 1u);
    EXPECT_EQ(model->mesh().faces[0].flags, 5);
    ASSERT_EQ(model->mesh().vertices.size(), 3u);
    // The corners follow the face's edges: the point on edge 0-1, the one on edge 2-0, corner 0.
    const std::vector<MeshVertex>& v = model->mesh().vertices;
    const MeshFace& f = model->mesh().faces[0];
    EXPECT_EQ(v[static_cast<size_t>(f.vertices[0])].x, 0);
    EXPECT_EQ(v[static_cast<size_t>(f.vertices[0])].y, 0);
    EXPECT_EQ(v[static_cast<size_t>(f.vertices[1])].y, 2);
    EXPECT_EQ(v[static_cast<size_t>(f.vertices[2])].x, 2);
    EXPECT_EQ(v[static_cast<size_t>(f.vertices[0])].red, 127);  // halfway between 255 and 0
}

TEST(MeshCut, TwoCornersInsideGiveTwoTrianglesSharingEdgeVertices) {
    // Two faces sharing the crossing edge 1-2 get the same new vertex on it.
    const auto model = modelOf({vertex(1, 0, 0), vertex(1, 2, 0), vertex(-1, 1, 0), vertex(3, 3, 0)},
                               {face(0, 1, 2, 9), face(1, 3, 2, 7)});
    model->cutByPlane(kPlusX, 0, 0);
    const Mesh& mesh = model->mesh();
    ASSERT_EQ(mesh.faces.size(), 4u);
    EXPECT_EQ(mesh.faces[0].flags, 9);
    EXPECT_EQ(mesh.faces[1].flags, 7);
    EXPECT_EQ(mesh.faces[2].flags, 0);  // the second triangles are appended with flags 0
    EXPECT_EQ(mesh.faces[3].flags, 0);
    // Vertex 2 went; edges 1-2, 2-0 and 2-3 got a vertex each, edge 1-2 one for both faces.
    EXPECT_EQ(xs(*model), (std::vector<float>{1, 1, 3, 0, 0, 0}));
    EXPECT_EQ(mesh.faces[0].vertices[1], mesh.faces[1].vertices[2]);
}

TEST(MeshCut, FacesOnThePlaneOrOutsideAndTolerance) {
    const auto model = modelOf({vertex(-1, 0, 0), vertex(0, 0, 0), vertex(0, 1, 0), vertex(-1, 1, 0),
                                vertex(1, 0, 0), vertex(5, 5, 0)},
                               {face(0, 1, 2), face(0, 2, 3), face(4, 1, 2)});
    model->cutByPlane(kPlusX, 0, 0.5);
    // With the tolerance, x = 0 is on the plane: face 0 (outside and on) goes, face 1 is outside,
    // face 2 (inside and on) stays unchanged. The unused vertices leave, the others keep their order.
    ASSERT_EQ(model->mesh().faces.size(), 1u);
    EXPECT_EQ(xs(*model), (std::vector<float>{0, 0, 1}));
    EXPECT_EQ(model->mesh().faces[0].vertices[0], 2);

    // Without the tolerance a distance of exactly 0 counts as inside.
    const auto exact = modelOf({vertex(0, 0, 0), vertex(1, 0, 0), vertex(0, 1, 0)}, {face(0, 1, 2)});
    exact->cutByPlane(kPlusX, 0, 0);
    EXPECT_EQ(exact->mesh().faces.size(), 1u);
    EXPECT_EQ(exact->mesh().vertices.size(), 3u);
}

TEST(MeshCut, CropToRegionDropsTextureDataButKeepsAnInsideMesh) {
    const auto model = modelOf({vertex(0, 0, 0), vertex(1, 0, 0), vertex(0, 1, 1)}, {face(0, 1, 2)});
    model->texMesh().texVertices = {{0, 0}};
    model->texMesh().texFaces.resize(1);
    model->setTexture(0, makeTexture("x"));
    model->mesh().faces[0].flags = kFaceSelected;
    model->removeFaces(true);  // no change, but a command on the stack
    ASSERT_TRUE(model->canUndo());
    Region region;
    identityMatrix3x3(region.rotation);
    region.center = {0.5, 0.5, 0.5};
    region.size = {2, 2, 2};
    EXPECT_TRUE(model->cropToRegion(region, 0));
    EXPECT_EQ(model->mesh().faces.size(), 1u);
    EXPECT_TRUE(model->texMesh().texFaces.empty());
    EXPECT_TRUE(model->texMesh().texVertices.empty());
    EXPECT_EQ(model->textureCount(), 0u);
    EXPECT_FALSE(model->canUndo());

    // A rotated region: a box turned 90 degrees about z, 1 long on its first axis (world y).
    Region turned;
    turned.rotation(0, 1) = -1;
    turned.rotation(1, 0) = 1;
    turned.rotation(2, 2) = 1;
    turned.center = {0, 0, 0};
    turned.size = {1, 10, 10};
    const auto bar = modelOf({vertex(-2, -2, 0), vertex(2, -2, 0), vertex(0, 2, 0)}, {face(0, 1, 2)});
    bar->cropToRegion(turned, 0);
    for (const MeshVertex& v : bar->mesh().vertices) {
        EXPECT_GE(v.y, -0.5f - 1e-6f);
        EXPECT_LE(v.y, 0.5f + 1e-6f);
    }
    EXPECT_FALSE(bar->mesh().faces.empty());
}

TEST(MeshExtraction, ExtractFacesNumbersVerticesByFirstUse) {
    const auto source =
        modelOf({vertex(0, 0, 0, 1), vertex(1, 0, 0, 2), vertex(0, 1, 0, 3), vertex(1, 1, 0, 4)},
                {face(0, 1, 2, kFaceSelected), face(1, 3, 2, 6)});
    source->setHasColours(true);
    source->setColour(0x11223344);
    source->meta()->setValue("model/resolution", "2");
    const auto part = MeshModel::extractFaces(*source, {1, 1});
    ASSERT_EQ(part->mesh().faces.size(), 2u);  // listed twice, taken twice
    ASSERT_EQ(part->mesh().vertices.size(), 3u);
    EXPECT_EQ(part->mesh().vertices[0].red, 2);
    EXPECT_EQ(part->mesh().vertices[1].red, 4);
    EXPECT_EQ(part->mesh().faces[0].vertices[2], 2);
    EXPECT_EQ(part->mesh().faces[1].flags, 6);
    EXPECT_EQ(part->selectedFaceCount(), 0u);
    EXPECT_TRUE(part->hasColours());
    EXPECT_EQ(part->colour(), 0x11223344u);
    EXPECT_EQ(part->meta()->value("model/resolution", ""), "2");
    EXPECT_NE(part->meta(), source->meta());
}

TEST(MeshExtraction, CropCopyKeepsFacesNearTheRegionAndCutsThem) {
    const auto source = modelOf({vertex(0, 0, 0), vertex(1, 0, 0), vertex(0, 1, 0), vertex(10, 10, 0),
                                 vertex(11, 10, 0), vertex(10, 11, 0), vertex(0.5f, 0, 0), vertex(3, 0, 0)},
                                {face(3, 4, 5), face(0, 1, 2), face(6, 7, 2)});
    Region region;
    identityMatrix3x3(region.rotation);
    region.center = {0.5, 0.5, 0};
    region.size = {2, 2, 2};
    const auto part = MeshModel::cropCopy(*source, region, 0);
    EXPECT_EQ(source->mesh().faces.size(), 3u);  // the source is not changed
    // The far face is left out; the crossing one is clipped at x = 1.5.
    ASSERT_EQ(part->mesh().faces.size(), 3u);
    for (const MeshVertex& v : part->mesh().vertices)
        EXPECT_LE(v.x, 1.5f);
}

}  // namespace

TEST(MeshBoundingBox, CoversUnusedVerticesAndEmptyArrayIsInverted) {
    const box3f empty = meshBoundingBox({});
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.min.x, FLT_MAX);
    EXPECT_EQ(empty.max.z, -FLT_MAX);

    // No face uses the second vertex: it still widens the box.
    const box3f box = meshBoundingBox({vertex(1, -2, 3), vertex(-4, 5, 0.5f)});
    EXPECT_EQ(box.min.x, -4);
    EXPECT_EQ(box.min.y, -2);
    EXPECT_EQ(box.min.z, 0.5f);
    EXPECT_EQ(box.max.x, 1);
    EXPECT_EQ(box.max.y, 5);
    EXPECT_EQ(box.max.z, 3);
}
