// Model files as other programs write them (testdata/corpus): a stricter reader must still read
// every one of them to the values it holds.
//
// assimp_quad_*: `assimp export` (assimp 5.2) of one quad with vertex colours, texture places
// and a normal, as text PLY and OBJ, and without its colours as binary PLY (whose colours that
// version writes as floats where its header declares bytes) ("vertex_index" corner lists, "s"/"t" texture
// places, an alpha, "v x y z r g b" colours, "vt" of three values). extra_properties_crlf.ply:
// a text PLY with CR LF line ends, comments, properties the reader does not know (quality,
// alpha, radius, face flags) and an empty element. negative_indices_crlf.obj: corners counted
// back from the last vertex, "vt" of three values, "o" and "s" lines, CR LF line ends.
// diffuse_colours_trailing_blanks.ply: colours named diffuse_red, diffuse_green and diffuse_blue,
// and header lines with a blank after their last word.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "document/products/mesh_model.h"
#include "formats/mesh/obj_mesh_reader.h"
#include "formats/mesh/ply_mesh_reader.h"
#include "foundation/startup/test_paths.h"

namespace {

struct Expected {
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<int, 3>> colours;  // empty: the model has none
    std::vector<std::array<int32_t, 3>> faces;
    std::vector<std::array<float, 2>> cornerUvs;  // per face corner, in face order; empty: none
};

const std::vector<std::array<float, 3>> kQuad = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0.5f}};
const std::vector<std::array<int, 3>> kQuadColours = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
const std::vector<std::array<int32_t, 3>> kQuadFaces = {{0, 1, 2}, {0, 2, 3}};
const std::vector<std::array<float, 2>> kQuadUvs = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};

// Compared corner by corner, face after face: a reader may weld or renumber vertices.
void expectModel(const MeshModel& model, const Expected& e) {
    const Mesh& mesh = model.mesh();
    const TexMesh& tex = model.texMesh();
    EXPECT_EQ(mesh.vertices.size(), e.positions.size());
    EXPECT_EQ(model.hasColours(), !e.colours.empty());
    EXPECT_EQ(tex.texFaces.size(), e.cornerUvs.empty() ? 0 : e.faces.size());
    ASSERT_EQ(mesh.faces.size(), e.faces.size());
    for (size_t f = 0; f < e.faces.size(); ++f)
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE("face " + std::to_string(f) + " corner " + std::to_string(k));
            const int32_t i = mesh.faces[f].vertices[k];
            ASSERT_TRUE(i >= 0 && size_t(i) < mesh.vertices.size());
            const MeshVertex& v = mesh.vertices[size_t(i)];
            const size_t want = size_t(e.faces[f][size_t(k)]);
            EXPECT_EQ((std::array<float, 3>{v.x, v.y, v.z}), e.positions[want]);
            if (!e.colours.empty()) {
                EXPECT_EQ((std::array<int, 3>{v.red, v.green, v.blue}), e.colours[want]);
            }
            if (e.cornerUvs.empty())
                continue;
            const int32_t t = tex.texFaces[f].texVertices[k];
            ASSERT_TRUE(t >= 0 && size_t(t) < tex.texVertices.size());
            EXPECT_EQ((std::array<float, 2>{tex.texVertices[size_t(t)].u, tex.texVertices[size_t(t)].v}),
                      e.cornerUvs[3 * f + size_t(k)]);
        }
}

}  // namespace

TEST(OtherWritersCorpus, EveryFileReadsWithItsValues) {
    const struct {
        const char* file;
        Expected expected;
    } cases[] = {
        {"assimp_quad_ascii.ply", {kQuad, kQuadColours, kQuadFaces, kQuadUvs}},
        {"assimp_quad_binary.ply", {kQuad, {}, kQuadFaces, kQuadUvs}},
        {"assimp_quad.obj", {kQuad, kQuadColours, kQuadFaces, kQuadUvs}},
        {"extra_properties_crlf.ply", {kQuad, kQuadColours, kQuadFaces, {}}},
        {"negative_indices_crlf.obj", {kQuad, {}, kQuadFaces, kQuadUvs}},
        {"diffuse_colours_trailing_blanks.ply", {kQuad, kQuadColours, kQuadFaces, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = std::string(LUMAK_TESTDATA) + "/corpus/" + c.file;
        const auto model = MeshModel::create();
        testing::internal::CaptureStdout();
        bool read;
        if (std::string(c.file).rfind(".obj") != std::string::npos) {
            MeshReaderOBJ reader;
            read = reader.readFile(*model, path, nullptr);
        } else {
            MeshReaderPLYFile reader;
            read = reader.readFile(*model, path, nullptr);
        }
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(read) << printed;
        EXPECT_EQ(printed.find("Error"), std::string::npos) << printed;
        expectModel(*model, c.expected);
    }
}
