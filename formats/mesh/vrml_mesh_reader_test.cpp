#include "formats/mesh/vrml_mesh_reader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "document/products/mesh_model.h"
#include "formats/mesh/scene_mesh_test_models.h"
#include "formats/mesh/vrml_mesh_writer.h"

namespace {

using namespace scene_mesh_test;

// The writer's two textured pages come back as two pages with their faces, corners and UVs.
TEST(MeshReaderVRML, ReadsBackWhatTheWriterWrites) {
    MeshWriterVRML writer;
    writer.uv = true;
    writer.colors = true;
    writer.textureFormat = 1;
    const auto written = twoPages();
    std::ostringstream out;
    ASSERT_TRUE(writeVrmlText(writer, *written, out, "out/model.wrl", nullptr));
    MeshReaderVRML reader;
    const auto model = MeshModel::create();
    ASSERT_TRUE(readVrmlText(reader, *model, out.str()));
    EXPECT_EQ(reader.pageImages, (std::vector<std::string>{"model.jpg", "model1.jpg"}));
    const Mesh& mesh = model->mesh();
    ASSERT_EQ(mesh.faces.size(), written->mesh().faces.size());
    ASSERT_EQ(model->texMesh().texFaces.size(), mesh.faces.size());
    // Each page lists its own vertices: the faces keep their positions and UVs, in page order.
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        const MeshTexFace& tex = model->texMesh().texFaces[f];
        EXPECT_EQ(tex.page, int32_t(f)) << f;
        for (int k = 0; k < 3; ++k) {
            const MeshVertex& got = mesh.vertices[size_t(mesh.faces[f].vertices[k])];
            const MeshVertex& want = written->mesh().vertices[size_t(written->mesh().faces[f].vertices[k])];
            EXPECT_NEAR(got.x, want.x, 1e-4);
            EXPECT_NEAR(got.y, want.y, 1e-4);
            EXPECT_NEAR(got.z, want.z, 1e-4);
            const MeshTexVertex& uv = model->texMesh().texVertices[size_t(tex.texVertices[k])];
            const MeshTexFace& wantFace = written->texMesh().texFaces[f];
            const MeshTexVertex& wantUv = written->texMesh().texVertices[size_t(wantFace.texVertices[k])];
            EXPECT_NEAR(uv.u, wantUv.u, 1e-3);
            EXPECT_NEAR(uv.v, wantUv.v, 1e-3);
        }
    }
}

TEST(MeshReaderVRML, FansPolygonsDropsBadCornersAndRefusesWhatIsNoModel) {
    const std::string head = "#VRML V2.0 utf8\n";
    const std::string quad =
        head +
        "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 1 1 0, "
        "0 1 0 ] } coordIndex [ 0 1 2 3 -1 0 1 7 -1 2 3 ] } }  # a comment { [\n";
    MeshReaderVRML reader;
    const auto model = MeshModel::create();
    ASSERT_TRUE(readVrmlText(reader, *model, quad));
    // The quad gives two triangles, the corner 7 drops its triangle, the unended one still counts.
    ASSERT_EQ(model->mesh().faces.size(), 2u);
    EXPECT_EQ(model->mesh().faces[1].vertices[1], 2);
    EXPECT_EQ(model->mesh().faces[1].vertices[2], 3);
    EXPECT_EQ(reader.invalidVertexIndices, 1u);
    EXPECT_TRUE(model->texMesh().texFaces.empty());

    std::string deep = head;
    for (int i = 0; i < 300; ++i)
        deep += "Group { children [ ";
    const struct {
        const char* what;
        std::string text;
    } refused[] = {
        {"no header", "Shape { }"},
        {"an unclosed node", head + "Shape { geometry IndexedFaceSet {"},
        {"a closing brace too many", head + "Shape { } }"},
        {"an unclosed list", head + "Shape { geometry IndexedFaceSet { coordIndex [ 0 1 2 } }"},
        {"nesting far past any model", deep},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(readVrmlText(reader, *model, c.text)) << c.what;

    // A word of a number list that is no number of its field's kind, or a coordinate list of no
    // whole number of points, refuses the text with the field: stepped over or cut off, it would
    // shift every value after it or join two polygons.
    const auto withList = [&head](const std::string& points, const std::string& index) {
        return head + "Shape { geometry IndexedFaceSet { coord Coordinate { point [ " + points +
               " ] } coordIndex [ " + index + " ] } }\n";
    };
    const struct {
        std::string text;
        std::string why;
    } named[] = {
        {withList("0 0 0, 1 0 0, 1 1 0", "0 1 2 -1.0 0 2 1"), "field coordIndex: \"-1.0\" is not an integer"},
        {withList("0 0 0, 1 abc 0, 1 1 0", "0 1 2"), "field Coordinate point: \"abc\" is not a number"},
        {withList("0 0 0, 1 nan 0, 1 1 0", "0 1 2"), "field Coordinate point: \"nan\" is not a number"},
        {withList("0 0 0, 1 0 0, 1 1", "0 1 2"),
         "field Coordinate point: 8 numbers, no whole number of points"},
        {withList("0 0 0, 1 0 0, 1 1 0", "0 1 \"2\""), "field coordIndex: \"2\" is not an integer"},
    };
    for (const auto& c : named) {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(readVrmlText(reader, *model, c.text));
        EXPECT_EQ(reader.error, c.why);
    }
    // Numbers of other spellings read to their values.
    ASSERT_TRUE(readVrmlText(reader, *model, withList("0 0 0, +1.0e0 0 0, 1 1.00 0", "0 1 2 -1")));
    ASSERT_EQ(model->mesh().vertices.size(), 3u);
    EXPECT_EQ(model->mesh().vertices[1].x, 1.0f);
    EXPECT_EQ(reader.error, "");
}

}  // namespace
