/*
 * Builds small models in memory, writes them as tiles and checks the raw bytes at offsets summed
 * by hand: 16 bytes of tile header, then for a page 20 bytes of header and the chunks its flags
 * announce. Since only the image chunk states its length, an offset is right only when the chunks
 * before it have their expected sizes, so a chunk too many or too few shows up as a misplaced tag.
 * The last test goes through the file and map entry points instead of a bare stream.
 */
#include "formats/mesh/tls_tile_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/world_transform.h"
#include "formats/mesh/tile_obj_stl_test_models.h"

namespace {

// Copies the bytes instead of casting the pointer, because a field behind an image or colour chunk
// need not be aligned.
uint32_t u32At(const std::string& s, size_t at) {
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

// Two triangles sharing an edge; the second on page `page2`.
std::shared_ptr<MeshModel> twoTriangles(int32_t page2) {
    // The faces share model vertices 1 and 2 but no UV vertex: face 0 uses UV vertices 0 to 2,
    // face 1 uses 3 to 5. With texture coordinates on, the pair (vertex, UV vertex) therefore
    // differs at all six corners; with them off, the mesh shrinks to four page vertices.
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
    for (int k = 0; k < 3; ++k) {
        t.texFaces[0].texVertices[k] = k;
        t.texFaces[1].texVertices[k] = 3 + k;
    }
    t.texFaces[1].page = page2;
    return model;
}

}  // namespace

// With neither faces nor UV faces the page set stays empty, so the page loop never runs and the
// call still succeeds.
TEST(TlsTile, EmptyMeshIsTheTileHeaderAlone) {
    auto model = MeshModel::create();
    MeshWriterTLS writer;
    std::ostringstream out(std::ios::binary);
    EXPECT_TRUE(writeTlsTile(writer, *model, out, nullptr));
    const std::string s = out.str();
    ASSERT_EQ(s.size(), 16u);
    EXPECT_EQ(s.substr(0, 4), "TILE");
    EXPECT_EQ(u32At(s, 8), 0u);
}

TEST(TlsTile, PagesInOrderWithTheirOwnVerticesAndImages) {
    auto model = twoTriangles(2);
    auto texture = std::make_shared<Texture>();
    image<unsigned char> img(4, 4, 3);
    std::fill(img.data, img.data + 48, 200);
    // The page is stored as format 3 while the writer below asks for 1, so the PNG tag found later
    // shows that the request only switches images on.
    ASSERT_TRUE(texture->setImage(&img, 3));  // PNG
    model->setTexture(2, texture);
    matrix4d M;
    for (int i = 0; i < 4; ++i)
        M(i, i) = 1;
    // Moves x by 10, so model vertex 0 at the origin must come out at x = 10.
    M(0, 3) = 10;
    const WorldTransform wt(M);
    MeshWriterTLS writer;
    writer.uv = true;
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
    // Steps over the page header (20), the INDX tag and three indices (4 + 12) and the VERT tag
    // (4), landing on the first position.
    at += 20 + 4 + 12 + 4;
    float x;
    std::memcpy(&x, s.data() + at, 4);
    EXPECT_EQ(x, 10.0f);  // vertex 0 through the transform
    // The rest of page 0 is three positions (36), the TEXC tag (4) and three coordinate pairs
    // (24).
    at += 36 + 4 + 24;
    // Page 2 of the model is the second page; it carries the PNG.
    EXPECT_EQ(s.substr(at, 4), "PAGE");
    // Flags 3 are texture coordinates (1) plus image (2).
    EXPECT_EQ(u32At(s, at + 16), 3u);
    at += 20 + 4 + 12 + 4 + 36 + 4 + 24;
    EXPECT_EQ(s.substr(at, 4), "TIMG");
    EXPECT_EQ(s.substr(at + 4, 4), std::string("PNG\0", 4));
    EXPECT_EQ(u32At(s, at + 8), texture->bytes.size());
    EXPECT_EQ(s.size(), at + 12 + texture->bytes.size());
}

TEST(TlsTile, MismatchedUvFacesGiveOnePageWithoutCoordinates) {
    auto model = twoTriangles(1);
    // One UV face against two faces: the counts differ, so the writer drops coordinates although
    // uv is set and puts both faces on one page.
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

namespace {

// Returns the bytes even when the write is expected to fail, so that a test can check what reached
// the stream before the failure.
std::string tileOf(const MeshWriterTLS& writer, const MeshModel& model, bool expected = true) {
    std::ostringstream out(std::ios::binary);
    EXPECT_EQ(writeTlsTile(writer, model, out, nullptr), expected);
    return out.str();
}

}  // namespace

TEST(TlsTile, WithoutUvFacesOnePageCarriesNoCoordinatesNorImage) {
    auto model = mesh_file_test::cube(false);
    // The texture exists for page 0, yet it must not be written: images depend on usable texture
    // coordinates, and this cube has no UV faces.
    model->setTexture(0, mesh_file_test::encodedPage(3, 90));
    MeshWriterTLS writer;
    writer.uv = true;
    writer.textureFormat = 3;
    const std::string s = tileOf(writer, *model);
    EXPECT_EQ(u32At(s, 8), 1u);
    EXPECT_EQ(u32At(s, 16 + 8), 8u);
    EXPECT_EQ(u32At(s, 16 + 12), 12u);
    EXPECT_EQ(u32At(s, 16 + 16), 0u);
    EXPECT_EQ(s.size(), 16 + 20 + 4 + 12 * 12 + 4 + 12 * 8u);
}

TEST(TlsTile, SeamsSplitVerticesOnlyWithTextureCoordinates) {
    auto model = mesh_file_test::cube(true);
    MeshWriterTLS writer;
    writer.colors = true;
    for (const bool uv : {true, false}) {
        writer.uv = uv;
        const std::string s = tileOf(writer, *model);
        // The cube's seams give 24 distinct (vertex, UV vertex) pairs; without coordinates only
        // its 8 vertices count.
        const uint32_t V = uv ? 24 : 8;
        EXPECT_EQ(u32At(s, 16 + 8), V) << uv;
        EXPECT_EQ(u32At(s, 16 + 12), 12u);
        // 9 is texture coordinates (1) plus colours (8).
        EXPECT_EQ(u32At(s, 16 + 16), uv ? 9u : 8u);
        EXPECT_EQ(s.size(), 16 + 20 + 4 + 144 + 4 + 12 * V + (uv ? 4 + 8 * V : 0) + 4 + 3 * V);
    }
}

TEST(TlsTile, UvFacesWithoutFacesFailAfterTheHeader) {
    auto model = MeshModel::create();
    model->texMesh().texVertices.resize(3);
    // Pages 0 and 4 are named, but two UV faces against no faces is a mismatch, so the header
    // announces one page. That page has no triangle and fails after the header has gone out.
    model->texMesh().texFaces = {mesh_file_test::texFace(0, 1, 2, 0), mesh_file_test::texFace(0, 1, 2, 4)};
    MeshWriterTLS writer;
    writer.uv = true;
    const std::string s = tileOf(writer, *model, false);
    ASSERT_EQ(s.size(), 16u);
    EXPECT_EQ(s.substr(0, 4), "TILE");
    EXPECT_EQ(u32At(s, 8), 1u);
}

TEST(TlsTile, ImageIsTheStoredBytesOrNothing) {
    struct Case {
        const char* what;
        std::shared_ptr<Texture> page;  // null: no page 1 at all
        const char* tag;                // null: no TIMG, flag 2 clear
    };
    auto jpeg = mesh_file_test::encodedPage(1, 50);
    auto png = mesh_file_test::encodedPage(3, 60);
    auto bmp = mesh_file_test::encodedPage(4, 70);
    auto empty = std::make_shared<Texture>();  // a page whose bytes could not be had
    // The bmp case has bytes but no tag a tile can carry; the next two have no bytes and no
    // texture. All three must still write the page itself.
    const Case cases[] = {
        {"jpeg", jpeg, "JPEG"},       {"png", png, "PNG\0"},         {"bmp", bmp, nullptr},
        {"no bytes", empty, nullptr}, {"no page", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        auto model = twoTriangles(1);
        if (c.page)
            model->setTexture(1, c.page);
        MeshWriterTLS writer;
        writer.uv = true;
        writer.textureFormat = 2;  // any non-zero code: the page's own format
        const std::string s = tileOf(writer, *model);
        // The tile header and the whole of page 0: 16 + 104 = 120, so the second page's image
        // chunk would start at 224.
        const size_t second = 16 + 20 + 4 + 12 + 4 + 36 + 4 + 24;
        ASSERT_EQ(s.substr(second, 4), "PAGE") << c.what;
        EXPECT_EQ(u32At(s, second + 16), c.tag ? 3u : 1u) << c.what;
        const size_t timg = second + 20 + 4 + 12 + 4 + 36 + 4 + 24;
        if (!c.tag) {
            EXPECT_EQ(s.size(), timg) << c.what;
            continue;
        }
        ASSERT_GE(s.size(), timg + 12) << c.what;
        EXPECT_EQ(s.substr(timg, 4), "TIMG");
        EXPECT_EQ(s.substr(timg + 4, 4), std::string(c.tag, 4)) << c.what;
        EXPECT_EQ(u32At(s, timg + 8), c.page->bytes.size());
        EXPECT_EQ(s.substr(timg + 12), c.page->bytes) << c.what;
    }
    EXPECT_EQ(std::string("PNG\0", 4), std::string("\x50\x4E\x47\x00", 4));
}

TEST(TlsTile, NormalsTurnWithTheTransform) {
    // Both faces are on page 0 and first use numbers the vertices 0, 1, 2, 3, so page vertices
    // equal model vertices here.
    auto model = twoTriangles(0);
    // Maps (x, y, z) to (2x, -2z, 2y). Positions take the factor 2, while the expected unit normal
    // shows that the local frame turns without scaling.
    matrix4d M;  // twice a quarter turn about x
    M(0, 0) = 2;
    M(1, 2) = -2;
    M(2, 1) = 2;
    M(3, 3) = 1;
    const WorldTransform wt(M);
    MeshWriterTLS writer;
    writer.normals = true;
    writer.transform = &wt;
    const std::string s = tileOf(writer, *model);
    ASSERT_EQ(u32At(s, 16 + 16), 4u);
    const size_t vert = 16 + 20 + 4 + 24 + 4, norm = vert + 48 + 4;
    float v[3], n[3];
    std::memcpy(v, s.data() + vert + 12, 12);  // page vertex 1 is model vertex 1 (1, 0, 0)
    std::memcpy(n, s.data() + norm, 12);
    EXPECT_EQ(v[0], 2.0f);
    EXPECT_NEAR(n[0], 0.0f, 1e-6);  // the normal (0, 0, 1) turned to (0, -1, 0)
    EXPECT_NEAR(n[1], -1.0f, 1e-6);
    EXPECT_NEAR(n[2], 0.0f, 1e-6);
}

class TlsTileFiles : public TempFolderTest {};

TEST_F(TlsTileFiles, FailuresLeaveNoFileAndTakenNamesAreRefused) {
    MeshWriterTLS writer;
    auto broken = MeshModel::create();
    broken->texMesh().texVertices.resize(3);
    // A UV face without a mesh face makes the page fail once the tile header is written, so this
    // also covers removing a file already begun.
    broken->texMesh().texFaces = {mesh_file_test::texFace(0, 1, 2, 0)};
    EXPECT_FALSE(writer.writeFile(*broken, path("broken.tls"), nullptr));
    EXPECT_FALSE(std::filesystem::exists(path("broken.tls")));

    auto model = mesh_file_test::cube(false);
    ASSERT_TRUE(writer.writeFile(*model, path("cube.tls"), nullptr));
    std::map<std::string, std::string> files;
    ASSERT_TRUE(writer.writeFiles(*model, files, "cube.tls", nullptr));
    EXPECT_EQ(files.at("cube.tls"), mesh_file_test::fileBytes(path("cube.tls")));
    files["taken.tls"] = "kept";
    EXPECT_FALSE(writer.writeFiles(*model, files, "taken.tls", nullptr));
    EXPECT_EQ(files.at("taken.tls"), "kept");
    // The name is free this time, so the refusal comes from the failed tile, and the map must not
    // gain an entry.
    EXPECT_FALSE(writer.writeFiles(*broken, files, "broken.tls", nullptr));
    EXPECT_EQ(files.count("broken.tls"), 0u);
}
