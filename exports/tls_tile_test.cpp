/*
 * Checks the tile encoding byte by byte on a tiny mesh. Each test writes into a string stream and
 * reads fields back at offsets worked out by hand from the chunk sizes, so a change in chunk order
 * or size shows up as a wrong tag or number. The cases are an empty mesh, two textured pages with
 * a transform, and a UV face count that does not match.
 */
#include "exports/tls_tile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/tie_points/world_transform.h"

namespace {

// memcpy reads at any offset without alignment demands. The value comes in the host's byte order,
// so the comparisons presume a little-endian machine; four bytes must remain at the offset.
uint32_t u32At(const std::string& s, size_t at) {
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

// Two triangles sharing an edge; the second on page `page2`.
std::shared_ptr<MeshModel> twoTriangles(int32_t page2) {
    auto model = MeshModel::create();
    Mesh& m = model->mesh();
    m.vertices.resize(4);
    m.vertices[1].x = 1;
    m.vertices[2].y = 1;
    m.vertices[3].x = m.vertices[3].y = 1;
    m.faces.resize(2);
    m.faces[0].vertices[0] = 0, m.faces[0].vertices[1] = 1, m.faces[0].vertices[2] = 2;
    m.faces[1].vertices[0] = 1, m.faces[1].vertices[1] = 3, m.faces[1].vertices[2] = 2;
    TexMesh& t = model->texMesh();
    t.texVertices.resize(6);
    t.texFaces.resize(2);
    // The faces share mesh vertices 1 and 2 but no UV vertex: the first uses 0 to 2, the second 3
    // to 5.
    for (int k = 0; k < 3; ++k) {
        t.texFaces[0].texVertices[k] = k;
        t.texFaces[1].texVertices[k] = 3 + k;
    }
    t.texFaces[1].page = page2;
    return model;
}

}  // namespace

TEST(TlsTile, EmptyMeshIsTheTileHeaderAlone) {
    auto model = MeshModel::create();
    MeshWriterTLS writer;
    std::ostringstream out(std::ios::binary);
    EXPECT_TRUE(writeTlsTile(writer, *model, out, nullptr));
    const std::string s = out.str();
    // 16 bytes are the tag and three u32 fields; the page count is at offset 8.
    ASSERT_EQ(s.size(), 16u);
    EXPECT_EQ(s.substr(0, 4), "TILE");
    EXPECT_EQ(u32At(s, 8), 0u);
}

TEST(TlsTile, PagesInOrderWithTheirOwnVerticesAndImages) {
    auto model = twoTriangles(2);
    auto texture = std::make_shared<Texture>();
    image<unsigned char> img(4, 4, 3);
    std::fill(img.data, img.data + 48, 200);
    ASSERT_TRUE(texture->setImage(&img, 3));  // PNG
    model->setTexture(2, texture);
    matrix4d M;
    for (int i = 0; i < 4; ++i)
        M(i, i) = 1;
    M(0, 3) = 10;
    const WorldTransform wt(M);
    MeshWriterTLS writer;
    writer.uv = true;
    // The code differs from the stored format 3 on purpose of the check below: it only switches
    // images on, and the tag still says PNG.
    writer.textureFormat = 1;
    writer.transform = &wt;
    std::ostringstream out(std::ios::binary);
    ASSERT_TRUE(writeTlsTile(writer, *model, out, nullptr));
    const std::string s = out.str();
    EXPECT_EQ(u32At(s, 8), 2u);
    // Page 0: 3 vertices, 1 triangle, texture coordinates but no image.
    size_t at = 16;
    EXPECT_EQ(s.substr(at, 4), "PAGE");
    EXPECT_EQ(u32At(s, at + 8), 3u);
    EXPECT_EQ(u32At(s, at + 12), 1u);
    EXPECT_EQ(u32At(s, at + 16), 1u);
    // Skips the page header (20), the INDX tag (4), three indices (12) and the VERT tag (4),
    // landing on the first x at 56.
    at += 20 + 4 + 12 + 4;
    float x;
    std::memcpy(&x, s.data() + at, 4);
    EXPECT_EQ(x, 10.0f);  // vertex 0 through the transform
    // Three positions (36), the TEXC tag (4) and three coordinate pairs (24) lead to the next page
    // at 120.
    at += 36 + 4 + 24;
    // Page 2 of the model is the second page; it carries the PNG.
    EXPECT_EQ(s.substr(at, 4), "PAGE");
    // 3 is coordinates (1) plus image (2).
    EXPECT_EQ(u32At(s, at + 16), 3u);
    at += 20 + 4 + 12 + 4 + 36 + 4 + 24;
    EXPECT_EQ(s.substr(at, 4), "TIMG");
    EXPECT_EQ(s.substr(at + 4, 4), std::string("PNG\0", 4));
    EXPECT_EQ(u32At(s, at + 8), texture->bytes.size());
    // The image ends the tile: 12 bytes of tags and length, then the stored bytes.
    EXPECT_EQ(s.size(), at + 12 + texture->bytes.size());
}

TEST(TlsTile, MismatchedUvFacesGiveOnePageWithoutCoordinates) {
    auto model = twoTriangles(1);
    // One UV face now stands against two faces, so coordinates are dropped although uv is set, and
    // the flags read 0.
    model->texMesh().texFaces.pop_back();
    MeshWriterTLS writer;
    writer.uv = true;
    std::ostringstream out(std::ios::binary);
    ASSERT_TRUE(writeTlsTile(writer, *model, out, nullptr));
    const std::string s = out.str();
    EXPECT_EQ(u32At(s, 8), 1u);
    EXPECT_EQ(u32At(s, 16 + 8), 4u);   // every vertex once
    EXPECT_EQ(u32At(s, 16 + 12), 2u);  // both triangles
    EXPECT_EQ(u32At(s, 16 + 16), 0u);
}
