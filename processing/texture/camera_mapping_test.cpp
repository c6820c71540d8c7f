/*
 * Checks camera mapping end to end and its two helpers against one small hand-built scene whose
 * projections can be worked out on paper. Scene supplies the camera and a mesh of five faces, and
 * the tests either run the whole mapping on it or pass an equivalent projection matrix straight to
 * the visibility and cell functions. Expected values are written as vertex and face numbers, so
 * they depend on the order of the tables in Scene. Each test, and each refused case, builds its
 * own Scene, so UVs written by one run never reach another.
 */
#include "processing/texture/camera_mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/records/camera.h"
#include "processing/texture/atlas_builder.h"

namespace {

// A camera at the origin looking along +z (x right, y down) with a 4000 × 3000 photo, f = 1000 px,
// principal point at the photo's centre.
struct Scene {
    matrix4d transform;
    Calibration calibration;
    std::shared_ptr<MeshModel> model = MeshModel::create();

    // The pose is the identity, so chunk coordinates equal camera coordinates, z is the depth, and
    // a point lands on pixel (1000 x / z + 2000, 1000 y / z + 1500).
    Scene() {
        for (int i = 0; i < 4; ++i) {
            transform(i, i) = 1.0;
        }
        calibration.type = Calibration::Frame;
        calibration.width = 4000, calibration.height = 3000;
        calibration.fx = calibration.fy = 1000.0;
        calibration.cx = 2000.0, calibration.cy = 1500.0;
        // 0 occluder, 1 hidden behind it, 2 beside it sharing vertex 4 with face 1, 3 behind the
        // camera, 4 with vertex 12 on pixel (0.5, 0.5).
        const float points[16][3] = {
            {-0.5f, -0.5f, 5},  {0.5f, -0.5f, 5},
            {0, 0.5f, 5},  // face 0
            {-0.2f, -0.2f, 10}, {0.2f, -0.2f, 10},
            {0, 0.2f, 10},                   // face 1
            {3, -0.2f, 10},     {3, 1, 10},  // face 2
            {-1, 0, -5},        {1, 0, -5},
            {0, 1, -5},  // face 3
            {-6, -5.998f, 4},   {(0.5f - 2000) / 1000 * 4, (0.5f - 1500) / 1000 * 4, 4},
            {-7.998f, -4, 4},               // face 4
            {0, 0, 0},          {0, 0, 0},  // unused
        };
        // A vertex's index is its row in the table. The face table and the numbers in the tests
        // rely on this, so new points belong at the end.
        for (const auto& p : points) {
            MeshVertex v;
            v.x = p[0], v.y = p[1], v.z = p[2];
            model->mesh().vertices.push_back(v);
        }
        // Vertex 4 appears in faces 1 and 2, the one case here of a vertex used by both a hidden
        // and a visible face.
        const std::int32_t faces[5][3] = {{0, 1, 2}, {3, 4, 5}, {4, 6, 7}, {8, 9, 10}, {12, 11, 13}};
        for (const auto& f : faces) {
            MeshFace face;
            face.vertices[0] = f[0], face.vertices[1] = f[1], face.vertices[2] = f[2];
            model->mesh().faces.push_back(face);
        }
    }
};

// Joins the raw bytes of the UV vertices and UV faces, so one comparison covers coordinates,
// corner indices, page numbers and both array lengths.
std::string uvBytes(const MeshModel& model) {
    const TexMesh& uv = model.texMesh();
    std::string bytes(reinterpret_cast<const char*>(uv.texVertices.data()),
                      uv.texVertices.size() * sizeof(MeshTexVertex));
    bytes.append(reinterpret_cast<const char*>(uv.texFaces.data()), uv.texFaces.size() * sizeof(MeshTexFace));
    return bytes;
}

TEST(CameraMappingTest, VisibleVerticesMapIntoThePageAndHiddenFacesCollapseToTheOrigin) {
    Scene scene;
    AtlasBuilder builder;  // 2048 × 2048 page
    ASSERT_TRUE(mapFromCamera(builder, *scene.model, scene.transform, scene.calibration, 4000, 3000));
    const Mesh& mesh = scene.model->mesh();
    const TexMesh& uv = scene.model->texMesh();

    // Vertex 4 is shared by the hidden face 1 and the visible face 2: one extra UV vertex at (0, 0).
    ASSERT_EQ(uv.texVertices.size(), mesh.vertices.size() + 1);
    // UV vertices 0 to 15 match the mesh vertices one to one, so the added one has index 16.
    const std::int32_t extra = static_cast<std::int32_t>(mesh.vertices.size());
    EXPECT_EQ(uv.texVertices[extra].u, 0.0f);
    EXPECT_EQ(uv.texVertices[extra].v, 0.0f);
    ASSERT_EQ(uv.texFaces.size(), mesh.faces.size());
    // Only the shared corner of face 1 is redirected. Face 3 is hidden too but keeps 8, 9 and 10,
    // since no visible face needs them.
    const std::int32_t expectedFaces[5][3] = {{0, 1, 2}, {3, extra, 5}, {4, 6, 7}, {8, 9, 10}, {12, 11, 13}};
    for (int f = 0; f < 5; ++f) {
        EXPECT_EQ(uv.texFaces[f].page, 0);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(uv.texFaces[f].texVertices[k], expectedFaces[f][k]) << f << " " << k;
        }
    }
    // Only hidden faces use vertices 3, 5 (behind the occluder) and 8 to 10 (behind the camera).
    for (int i : {3, 5, 8, 9, 10, 14, 15}) {
        // Vertices 14 and 15 belong to no face and lie at the camera centre, where w is 0 and
        // there is nothing to project.
        EXPECT_EQ(uv.texVertices[i].u, 0.0f) << i;
        EXPECT_EQ(uv.texVertices[i].v, 0.0f) << i;
    }
    // s = 2028 / 4000: the photo fits the page's width inside a 10-pixel margin.
    const float s = 2028.0f / 4000.0f;
    // Pixel (0.5, 0.5) gives s * 0 + 10, exactly the margin. V is flipped, so the photo's top edge
    // lies near v = 1.
    EXPECT_NEAR(uv.texVertices[12].u, 10.0 / 2048, 1e-6);
    EXPECT_NEAR(uv.texVertices[12].v, 1 - 10.0 / 2048, 1e-6);
    // Vertex 4 projects to pixel (2020, 1480).
    EXPECT_NEAR(uv.texVertices[4].u, (s * 2019.5 + 10) / 2048, 1e-6);
    // The result is about (0.5048, 0.6289): the shared vertex keeps its projection under its own
    // index, and only the extra one is zero.
    EXPECT_NEAR(uv.texVertices[4].v, 1 - (s * 1479.5 + 10) / 2048, 1e-6);
    EXPECT_NE(uv.texVertices[0].u, 0.0f);  // the occluder stays visible
}

TEST(CameraMappingTest, VisibilityNeedsTheCentroidInTheImageInFrontAndUnoccluded) {
    Scene scene;
    // The same camera as Scene's, with w equal to z.
    const double P[3][4] = {{1000, 0, 2000, 0}, {0, 1000, 1500, 0}, {0, 0, 1, 0}};
    std::vector<std::uint8_t> visible;
    ASSERT_TRUE(computeFaceVisibility(scene.model->mesh(), P, 4000, 3000, visible));
    // Face 1 fails by occlusion: the segment to its centroid (0, -0.067, 10) crosses z = 5 inside
    // face 0. Face 3 fails because its depth is negative.
    EXPECT_EQ(visible, (std::vector<std::uint8_t>{1, 0, 1, 0, 1}));
    // A photo too narrow for face 2's centroid (pixel column 2207) leaves it outside the grid.
    ASSERT_TRUE(computeFaceVisibility(scene.model->mesh(), P, 2200, 3000, visible));
    // 2200 / 8 gives columns 0 to 274, while 2206.67 falls in column 275.
    EXPECT_EQ(visible, (std::vector<std::uint8_t>{1, 0, 0, 0, 1}));

    int cx = 0, cy = 0;
    EXPECT_TRUE(projectToCell(vector3f(-0.001f, 0.0f, 1.0f), P, 8, cx, cy));
    EXPECT_EQ(cx, 249);  // pixel 1999: truncation, not rounding
    // 1500 / 8 is 187.5, which also truncates.
    EXPECT_EQ(cy, 187);
    EXPECT_FALSE(projectToCell(vector3f(0.0f, 0.0f, 0.0f), P, 8, cx, cy));
    EXPECT_TRUE(projectToCell(vector3f(-1e6f, 1e6f, 1e-6f), P, 8, cx, cy));  // clamped to the int32 range
    // x is about -1e15 before clamping. The LL suffix makes the literal's type explicit, as
    // 2147483648 does not fit a 32-bit int.
    EXPECT_EQ(cx, -2147483648LL / 8);
    EXPECT_EQ(cy, 2147483647 / 8);
}

TEST(CameraMappingTest, RefusedPagesAndCamerasLeaveTheModelUnchanged) {
    const struct {
        const char* what;
        std::int32_t pageWidth, pageHeight, type;
    } cases[] = {
        {"page width 0", 0, 2048, Calibration::Frame},
        {"page height 0", 2048, 0, Calibration::Frame},
        {"spherical", 2048, 2048, Calibration::Spherical},
        {"transverse spherical", 2048, 2048, Calibration::TransverseSpherical},
        {"cylindrical", 2048, 2048, Calibration::Cylindrical},
        {"transverse cylindrical", 2048, 2048, Calibration::TransverseCylindrical},
    };
    for (const auto& c : cases) {
        Scene scene;
        scene.model->texMesh().texVertices = {{0.5f, 0.5f}};
        // One UV face per mesh face, on page 2 where a successful mapping writes page 0, so even a
        // partial overwrite changes the bytes.
        scene.model->texMesh().texFaces.assign(5, MeshTexFace{{0, 0, 0}, 2});
        const std::string before = uvBytes(*scene.model);
        AtlasBuilder builder;
        builder.pageWidth = c.pageWidth;
        builder.pageHeight = c.pageHeight;
        // Each case has a single cause of refusal: the page cases use the accepted Frame type, and
        // the type cases a valid page.
        scene.calibration.type = c.type;
        EXPECT_FALSE(mapFromCamera(builder, *scene.model, scene.transform, scene.calibration, 4000, 3000))
            << c.what;
        EXPECT_EQ(uvBytes(*scene.model), before) << c.what;
    }
}

TEST(CameraMappingTest, CameraWithoutSensorLeavesEveryUvAtTheOrigin) {
    Scene scene;
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<CameraBase> camera = chunk->addCamera();
    camera->setTransform(scene.transform);
    // The premise of the test: a newly added camera has width 0 even after its pose is set.
    ASSERT_EQ(camera->width(), 0);
    ASSERT_TRUE(AtlasBuilder().parameterizeFromCamera(*scene.model, *camera));
    const TexMesh& uv = scene.model->texMesh();
    // With no visible face, no vertex is used by both kinds, so no extra UV vertex appears and the
    // faces below keep the mesh's own indices.
    ASSERT_EQ(uv.texVertices.size(), scene.model->mesh().vertices.size());
    for (const MeshTexVertex& v : uv.texVertices) {
        EXPECT_EQ(v.u, 0.0f);
        EXPECT_EQ(v.v, 0.0f);
    }
    ASSERT_EQ(uv.texFaces.size(), scene.model->mesh().faces.size());
    for (std::size_t f = 0; f < uv.texFaces.size(); ++f) {
        EXPECT_EQ(uv.texFaces[f].page, 0);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(uv.texFaces[f].texVertices[k], scene.model->mesh().faces[f].vertices[k]);
        }
    }
}

}  // namespace
