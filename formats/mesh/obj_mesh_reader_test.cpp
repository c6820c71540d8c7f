/*
 * Feeds short OBJ texts to readObjText and small temporary files to MeshReaderOBJ::readFile, then
 * compares the resulting faces, colours, texture pages, error text and console output with exact
 * expected values. Texts that must be accepted mostly go through readText, which captures what is
 * printed while parsing; facesOf and pagesOf then turn the model into plain vectors that compare
 * with ==. Refused texts call readObjText directly, since readText expects success. The file tests
 * share a fixture that writes libraries, images and models into one folder, because a model finds
 * its libraries and images beside it. Two small progress callbacks record reports or throw in the
 * middle of a read. Warnings and errors are matched word for word, so rewording a message in the
 * reader means changing it here too.
 */
#include "formats/mesh/obj_mesh_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/products/texture_test_util.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/world_transform.h"
#include "foundation/progress.h"

namespace {

// What one accepted read leaves behind. The reader is kept beside the model because the material
// names and the error text live in it, not in the model.
struct ObjRead {
    std::shared_ptr<MeshModel> model = MeshModel::create();
    MeshReaderOBJ reader;
    std::string printed;
};

// Parses a text that must be accepted. The check inside is EXPECT, as ASSERT cannot be used in a
// function that returns a value; after a refusal the caller therefore still gets a result, with an
// emptied model. The reader keeps the transform pointer, so the caller's transform must outlive
// the returned object if that reader is used again.
ObjRead readText(const std::string& text, const WorldTransform* transform = nullptr) {
    ObjRead r;
    r.reader.transform = transform;
    std::istringstream in(text);
    // Only one capture of stdout can be open at a time, so each start needs its GetCapturedStdout
    // before the next read begins.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(readObjText(r.reader, *r.model, in, nullptr));
    r.printed = testing::internal::GetCapturedStdout();
    return r;
}

// Gives the vertex indices, counted from 0, in face order; the arrays compare with == and are
// printed by a failing check.
std::vector<std::array<int32_t, 3>> facesOf(const MeshModel& model) {
    std::vector<std::array<int32_t, 3>> out;
    for (const MeshFace& f : model.mesh().faces)
        out.push_back({f.vertices[0], f.vertices[1], f.vertices[2]});
    return out;
}

// Gives the page of each texture face in face order, so a test can follow the material switches of
// the text.
std::vector<int32_t> pagesOf(const MeshModel& model) {
    std::vector<int32_t> out;
    for (const MeshTexFace& t : model.texMesh().texFaces)
        out.push_back(t.page);
    return out;
}

const char kFourVertices[] = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
const char kFourUvs[] = "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n";

// Keeps the reported percentages in order, so that their count and last value can be checked;
// subranges and status texts are ignored.
struct Percentages : ProgressCallback {
    std::vector<double> seen;
    void progress(double percent) override { seen.push_back(percent); }
    void subrange(double, double) override {}
    void status(const char*) override {}
};

}  // namespace

TEST(ObjMeshReader, FacesAndIndices) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::array<int32_t, 3>> faces;
        // Expected count of texture faces. With "vt" lines present a face without UV indices still
        // gets a texture face, its three missing indices being repaired with a warning; without
        // any "vt" the count is 0.
        size_t texFaces;
        const char* printed;
    };
    const std::string v4 = kFourVertices, vt4 = kFourUvs;
    // Indices in the text count from 1, the expected ones from 0. With four vertices "f -4 -3 -2"
    // resolves to 0, 1, 2. An index past the end is reset to 0 rather than refused, so "f 1 2 9"
    // becomes {0, 1, 0} with one warning, and an index too large for 32 bits ends the same way. A
    // polygon of n corners gives n - 2 triangles that share its first corner: five corners give
    // three.
    const Case cases[] = {
        {"quad fan", v4 + "f 1 2 3 4\n", {{0, 1, 2}, {0, 2, 3}}, 0, ""},
        {"byte-order mark", "\xEF\xBB\xBF" + v4 + "f 1 2 4\n", {{0, 1, 3}}, 0, ""},
        {"negative", v4 + "f -4 -3 -2\n", {{0, 1, 2}}, 0, ""},
        // The last line may end without a line feed, as editors write it.
        {"no final line feed", v4 + "f 1 2 3", {{0, 1, 2}}, 0, ""},
        {"no final CR LF", v4 + "f 1 2 3\r\nv 1 2 3.5", {{0, 1, 2}}, 0, ""},
        {"pentagon, CR LF", v4 + "v 2 2 2\r\nf 1 2 3 4 5\r\n", {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}, 0, ""},
        {"normal-only corners", v4 + "f 1//1 2//2 3//3\n", {{0, 1, 2}}, 0, ""},
        {"normal-only corners beside vt",
         v4 + vt4 + "f 1//1 2//2 3//3\n",
         {{0, 1, 2}},
         1,
         "Warning: 3 invalid uv indices fixed\n"},
        {"faces without v", vt4 + "f 1/1 2/2 3/3\n", {}, 0, ""},
        {"index past the end", v4 + "f 1 2 9\n", {{0, 1, 0}}, 0, "Warning: 1 invalid vertex indices fixed\n"},
        {"huge index",
         v4 + "f 1 2 99999999999999\n",
         {{0, 1, 0}},
         0,
         "Warning: 1 invalid vertex indices fixed\n"},
        {"comments and other keywords",
         "\xEF\xBB\xBF# f 1 2 3\n" + v4 +
             "vn 0 0 1\ng x\no y\ns 1\nl 1 2\nc_interp on\n  # indented\nmtllib a.mtl\n\ng 2\nvendor_x a 1\n"
             "f 1 2 3\n",
         {{0, 1, 2}},
         0,
         ""},
        {"missing uv index",
         v4 + vt4 + "f 1/1 2/2 3/3\nf 1 3 4\n",
         {{0, 1, 2}, {0, 2, 3}},
         2,
         "Warning: 3 invalid uv indices fixed\n"},
    };
    for (const Case& c : cases) {
        const ObjRead r = readText(c.text);
        EXPECT_EQ(facesOf(*r.model), c.faces) << c.what;
        EXPECT_EQ(r.model->texMesh().texFaces.size(), c.texFaces) << c.what;
        EXPECT_EQ(r.printed, c.printed) << c.what;
    }
}

// Colours read as written: from 0 to 1 with the round-off of a printed 1, or as 8-bit values when
// every one is a whole number and some lie above 1.
TEST(ObjMeshReader, VertexColoursReadAsWritten) {
    using Rgb = std::array<int, 3>;
    // The scale is chosen for the whole text, not per vertex: in the third case 255 on the first
    // vertex makes the 1 on the second an 8-bit 1, not 255. On the 0 to 1 scale values are
    // multiplied by 255 and rounded, so 0.5 gives 127.5 and then 128. A tiny overshoot such as
    // 1.00000012 or -0.0000001 is clamped.
    const struct {
        const char* text;
        std::vector<Rgb> colours;
    } cases[] = {
        {"v 0 0 0 1 0.5 0\nv 1 0 0 0 0 1\n", {{255, 128, 0}, {0, 0, 255}}},
        {"v 0 0 0 1.00000012 0 -0.0000001\n", {{255, 0, 0}}},
        {"v 0 0 0 255 128 0\nv 1 0 0 0 1 17\n", {{255, 128, 0}, {0, 1, 17}}},
        {"v 0 0 0 1 0 0 1\nv 1 0 0 0 1 0 0.5\n", {{255, 0, 0}, {0, 255, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ObjRead r = readText(c.text);
        // A refused text empties the model, so it also stops here; the reader's error is added to
        // show which line caused it.
        ASSERT_TRUE(r.model->hasColours()) << r.reader.error;
        std::vector<Rgb> colours;
        for (const MeshVertex& v : r.model->mesh().vertices)
            colours.push_back({v.red, v.green, v.blue});
        EXPECT_EQ(colours, c.colours);
    }
}

// A "v", "vt" or "f" line that does not read whole refuses the text with its line: a vertex is
// never read as 0 where the file holds no number, and a face is never dropped.
TEST(ObjMeshReader, LinesThatDoNotReadRefuseTheText) {
    const std::string v4 = kFourVertices, vt4 = kFourUvs;
    // Some literals are split after \xff because a hex escape swallows any hex digits that follow,
    // and "4" or "8" would become part of it. The texts with NUL bytes pass their length (7 and
    // 28), since a std::string built from a bare pointer would end at the first NUL.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"v 1 abc 0\n", "line 1: \"abc\" is not a number"},
        {v4 + "v 1 2\n", "line 5: a vertex needs three coordinates"},
        {"v 1 2 nan\n", "line 1: \"nan\" is not a number"},
        {"v 1 2 1e999\n", "line 1: \"1e999\" is not a number"},
        {v4 + "vt 0.5 y\n", "line 5: \"y\" is not a number"},
        {v4 + "vt\n", "line 5: a texture vertex needs a coordinate"},
        {v4 + "# a comment\nf 2\xff"
              "4 3\n",
         "line 6: \"2\xff"
         "4\" is not a face corner"},
        {v4 + "f 2 4\n", "line 5: a face of 2 corners is no polygon"},
        // Indices count from 1: a 0 is damage, refused without a repair warning first.
        {v4 + "f 2 4 0\n", "line 5: \"0\" is not a face corner: indices count from 1"},
        {v4 + vt4 + "f 1/0 2/2 3/3\n", "line 9: \"1/0\" is not a face corner: indices count from 1"},
        {v4 + "f -0 2 3\n", "line 5: \"-0\" is not a face corner: indices count from 1"},
        // After the coordinates only numbers may follow (w, or a colour).
        {"v 1 0 0 x\n", "line 1: \"x\" follows the coordinates of a vertex"},
        {"v 1 0 0 0.5 0.5 0.5 x\n", "line 1: \"x\" follows the coordinates of a vertex"},
        {"v 1 0 0 1 0.5 0.5 0.5 1\n", "line 1: \"1\" follows the coordinates of a vertex"},
        {"v 1 0 0 nan\n", "line 1: \"nan\" follows the coordinates of a vertex"},
        // A colour is three numbers from 0 to 1 (and an alpha), on every vertex: a vertex without
        // the others' colour, or with a part of one, is a line cut.
        {"v 1 0 0 0.5 0.5\n",
         "line 1: a vertex gives 2 values after its coordinates, neither a weight nor a colour"},
        {"v 1 0 0 0.5 0.5 0.5\nv 0 1 0\n",
         "line 2: a vertex gives 0 values after its coordinates where the first gives 3"},
        {"v 1 0 0\nv 0 1 0 1 1 1\n",
         "line 2: a vertex gives 3 values after its coordinates where the first gives 0"},
        {"v 1 0 0 0.5 0.5 0.5\nv 0 1 0 0.5\n",
         "line 2: a vertex gives 1 values after its coordinates where the first gives 3"},
        {"v 1 0 0 0.5 1.5 0.5\n", "line 1: a vertex colour of 1.5 lies outside 0 to 1"},
        {"v 1 0 0 0.5 0.5 -0.1 1\n", "line 1: a vertex colour of -0.1 lies outside 0 to 1"},
        {"v 1 0 0 0.5 0.5 0.5\nv 0 0 0 1 256 0\n", "line 2: a vertex colour of 256 lies outside 0 to 1"},
        {"v 1 0 0 0.5 0.5 0.5\nv 0 0 0 1 255 0\n", "line 2: a vertex colour of 255 lies outside 0 to 1"},
        // A corner that lost its '/' would add a corner; a damaged keyword would drop its item
        // and shift the indices after it.
        {v4 + vt4 + "f 1/1 3/2 4 3\n",
         "line 9: \"4\" breaks with the texture index of the face's first corner"},
        {v4 + vt4 + "f 1 3/2 4\n",
         "line 9: \"3/2\" breaks with the texture index of the face's first corner"},
        {v4 + "usemtx Solid\nf 1 2 3\n", "line 5: \"usemtx\" is no statement"},
        {v4 + "usemtl Solidf 1 2 3\n", "line 5: \"1\" follows the material name"},
        {v4 + "w 1 2 3\n", "line 5: \"w\" is no statement"},
        {v4 + "vt 0 0 vt 0.1 0\n", "line 5: \"vt\" is not a number"},
        {v4 + "vt 0 0 0 1\n", "line 5: \"1\" follows the coordinates of a texture vertex"},
        {v4 + "vtx 0.5 0.25\n", "line 5: \"vtx\" is no statement"},
        {v4 + "7 1 2 3\n", "line 5: \"7\" is no statement"},
        {v4 + vt4 + "g 1/1 2/2 3/3\n", "line 9: \"g\" is no statement"},
        {v4 + "f\n", "line 5: a face of 0 corners is no polygon"},
        {v4 + "f 2 4 x\n", "line 5: \"x\" is not a face corner"},
        {v4 + "f 1 2 3.5\n", "line 5: \"3.5\" is not a face corner"},
        {v4 + vt4 + "f 1/x 2/2 3/3\n", "line 9: \"1/x\" is not a face corner"},
        {v4 + vt4 + "f 1/1/1/1 2/2 3/3\n", "line 9: \"1/1/1/1\" is not a face corner"},
        {v4 + vt4 + "f 1/ 2/2 3/3\n", "line 9: \"1/\" is not a face corner"},
        {v4 + "f /1 2 3\n", "line 5: \"/1\" is not a face corner"},
        // A face line whose keyword was overwritten or cut into is no statement to skip.
        {v4 + "f\xd0\xe2 1 2 3\n", "line 5: \"f\xd0\xe2\" is no statement"},
        {v4 + std::string("\0\0 2 3\n", 7), std::string("line 5: \"\0\0\" is no statement", 28)},
        {v4 + "\xff\xff"
              "8/5594 2 3\n",
         "line 5: \"\xff\xff"
         "8/5594\" is no statement"},
        {v4 + "f8615 1 2 3\n", "line 5: \"f8615\" is no statement"},
        {v4 + vt4 + "vt12 0.5\nf 1/1 2/2 3/3\n", "line 9: \"vt12\" is no statement"},
    };
    // Each case gets its own reader and model, so an error or vertices left by one case cannot
    // make the next one pass.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        MeshReaderOBJ reader;
        const auto model = MeshModel::create();
        std::istringstream in(c.text);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(readObjText(reader, *model, in, nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no repair is said before the refusal";
        EXPECT_EQ(reader.error, c.error);
        // Holds also where four good vertices were read before the bad line: a refusal leaves no
        // partial geometry.
        EXPECT_TRUE(model->mesh().vertices.empty() && model->mesh().faces.empty());
    }
}

TEST(ObjMeshReader, TextureCornersAndPositions) {
    matrix4d M;
    // Only the diagonal is set, so the test counts on the other entries being zero after
    // construction.
    for (int i = 0; i < 4; ++i)
        M(i, i) = 1;
    M(0, 3) = 100;  // output x = internal x + 100
    const WorldTransform wt(M);
    // Mixes the corner forms i/t/n and i/t in one face, and numbers with a plus sign or an
    // exponent. The third corner is 3/1, so it reuses the first UV vertex and its expected index
    // is 0.
    const ObjRead r = readText(
        "v 101 2 3 0.5 0.5 0.5\nv 100.5 0 0 1 0 0.2\nv 100 +1e1 -2.5 0 1.0 1\nvt 0.25 0.75 0\nvt 1\n"
        "f 1/1/1 2/2/1 3/1\n",
        &wt);
    const Mesh& m = r.model->mesh();
    ASSERT_EQ(m.vertices.size(), 3u);
    // The file's 101 minus the offset of 100. The coordinates here are exactly representable as
    // floats, which is why plain equality is enough.
    EXPECT_EQ(m.vertices[0].x, 1.0f);
    EXPECT_EQ(m.vertices[0].z, 3.0f);
    EXPECT_EQ(m.vertices[0].red, 128);
    EXPECT_EQ(m.vertices[1].red, 255);
    // 0.2 * 255 = 51.
    EXPECT_EQ(m.vertices[1].blue, 51);
    EXPECT_EQ(m.vertices[2].green, 255);
    EXPECT_EQ(m.vertices[1].x, 0.5f);
    EXPECT_EQ(m.vertices[2].y, 10.0f);
    const TexMesh& t = r.model->texMesh();
    ASSERT_EQ(t.texVertices.size(), 2u);
    EXPECT_EQ(t.texVertices[0].v, 0.75f);
    EXPECT_EQ(t.texVertices[1].v, 0.0f);  // "vt u" has v 0
    ASSERT_EQ(t.texFaces.size(), 1u);
    EXPECT_EQ(t.texFaces[0].texVertices[1], 1);
    EXPECT_EQ(t.texFaces[0].texVertices[2], 0);
    EXPECT_TRUE(r.model->hasColours());
    EXPECT_EQ(r.printed, "");
}

TEST(ObjMeshReader, MaterialsGivePagesInOrderOfUse) {
    const std::string v4 = kFourVertices, vt4 = kFourUvs;
    // Returns to A after B, to show that a material seen again takes its earlier page instead of a
    // new one.
    const std::string abA = "usemtl A\nf 1/1 2/2 3/3\nusemtl B\nf 1/1 2/2 3/3\nusemtl A\nf 1/1 3/3 4/4\n";
    ObjRead r = readText(v4 + vt4 + abA);
    EXPECT_EQ(pagesOf(*r.model), (std::vector<int32_t>{0, 1, 0}));
    EXPECT_EQ(r.reader.materials, (std::vector<std::string>{"A", "B"}));
    // The face before the first "usemtl" takes page 0 under the empty name, which moves A to 1 and
    // B to 2.
    r = readText(v4 + vt4 + "f 1/1 2/2 3/3\n" + abA);
    EXPECT_EQ(pagesOf(*r.model), (std::vector<int32_t>{0, 1, 2, 1}));
    EXPECT_EQ(r.reader.materials, (std::vector<std::string>{"", "A", "B"}));
    // A material named but never used by a face takes no page.
    r = readText(v4 + vt4 + "usemtl Unused\nusemtl A\nf 1/1 2/2 3/3\n");
    EXPECT_EQ(r.reader.materials, std::vector<std::string>{"A"});
}

TEST(ObjMeshReader, StreamsFilesAndProgress) {
    auto model = MeshModel::create();
    // Gives the model something to lose: the size check below would prove nothing on an empty
    // model.
    model->mesh().vertices.resize(2);
    MeshReaderOBJ reader;
    std::istringstream failed("v 1 2 3\n");
    failed.setstate(std::ios::failbit);
    EXPECT_FALSE(readObjText(reader, *model, failed, nullptr));
    EXPECT_FALSE(reader.readFile(*model, "/nonexistent/folder/model.obj", nullptr));
    EXPECT_EQ(model->mesh().vertices.size(), 2u);  // untouched

    Percentages progress;
    // The comment line comes first so that the count of four shows that reports come from the
    // vertex lines alone.
    std::istringstream in(std::string("# comment\n") + kFourVertices);
    EXPECT_TRUE(readObjText(reader, *model, in, &progress));
    ASSERT_EQ(progress.seen.size(), 4u);  // the comment line reports nothing
    EXPECT_DOUBLE_EQ(progress.seen.back(), 100.0);
    EXPECT_LT(progress.seen.front(), progress.seen.back());
}

class ObjMaterialFiles : public TempFolderTest {
protected:
    void write(const std::string& name, const std::string& text) const {
        // Binary mode keeps line ends and image bytes as given. The stream is a temporary, so the
        // file is flushed and closed when the statement ends, before a reader opens it.
        std::ofstream(path(name), std::ios::binary) << text;
    }
    void writeImage(const std::string& name, unsigned char grey) const {
        write(name, texture_test::jpegBytes(grey));
    }
};

// The pages a textured OBJ takes from its material libraries: by material, whatever the order of
// the libraries and materials, with map options skipped; a material without an image, an image
// that fails and an untextured model take no page.
TEST_F(ObjMaterialFiles, PagesComeFromTheMapsOfTheNamedMaterials) {
    writeImage("a.jpg", 40);
    writeImage("b b.jpg", 200);
    // Lists B before A while the model uses A first: pages must follow the order of use, not that
    // of the library. B's image name contains a space, and A's map has options with numbers that
    // must not be taken for its name.
    write("one.mtl", "newmtl B\nmap_Kd b b.jpg\nnewmtl A\nmap_Kd -o 0 0 0 -s 1 1 1 a.jpg\n");
    write("first.mtl", "newmtl A\nmap_Kd a.jpg\n");
    write("second.mtl", "newmtl B\r\nmap_Kd b b.jpg\r\nnewmtl C\r\nmap_Kd missing.jpg\r\n");
    // Three materials are used, so C holds position 2, yet page 2 is never expected: one.mtl does
    // not define C, and second.mtl gives it an image that does not exist, which adds the warning.
    const std::string faces = std::string(kFourVertices) + kFourUvs +
                              "usemtl A\nf 1/1 2/2 3/3\nusemtl B\nf 1/1 3/3 4/4\nusemtl C\nf 2/2 3/3 4/4\n";
    struct Case {
        const char* what;
        std::string libraries;
        std::vector<uint64_t> pages;
        const char* printed;
    } const cases[] = {
        {"one library", "mtllib one.mtl\n", {0, 1}, ""},
        {"two on one line",
         "mtllib first.mtl second.mtl\n",
         {0, 1},
         "warning: failed to load texture missing.jpg\n"},
        {"no library", "", {}, ""},
        {"a library outside the folder", "mtllib ../one.mtl\n", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("model.obj", c.libraries + faces);
        MeshReaderOBJ reader;
        const auto model = MeshModel::create();
        testing::internal::CaptureStdout();
        ASSERT_TRUE(reader.readFile(*model, path("model.obj"), nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        // The set is ordered, so its copy compares directly with the ascending page list of the
        // case.
        const std::set<uint64_t> pages = model->textureIndices();
        EXPECT_EQ(std::vector<uint64_t>(pages.begin(), pages.end()), c.pages);
        for (uint64_t page : c.pages)
            EXPECT_EQ(model->texture(page)->storedFormat(), 3) << page;  // decoded, kept as PNG
    }
    // Without texture coordinates the libraries are not read.
    write("plain.obj", "mtllib one.mtl\n" + std::string(kFourVertices) + "usemtl A\nf 1 2 3\n");
    MeshReaderOBJ reader;
    const auto model = MeshModel::create();
    ASSERT_TRUE(reader.readFile(*model, path("plain.obj"), nullptr));
    EXPECT_EQ(model->textureCount(), 0u);
}

// A page's encode takes seconds on a large page after the text is read: it reports, so that a
// cancel there stops the import without the page.
TEST_F(ObjMaterialFiles, APagesEncodeIsHeardAndACancelThereStopsTheImport) {
    image<unsigned char> pixels(64, 64, 3);
    // Fills the interleaved samples with a gradient, three per pixel; the cast wraps sums above
    // 255, the largest being 63 * 3 + 191 = 380, stored as 124.
    for (uint64_t r = 0; r < 64; ++r)
        for (uint64_t c = 0; c < 64 * 3; ++c)
            pixels.row(r)[c] = static_cast<unsigned char>(r * 3 + c);
    pixels.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    std::ostringstream jpeg;
    ASSERT_TRUE(saveImage(jpeg, 1, pixels));
    write("page.jpg", jpeg.str());
    write("page.mtl", "newmtl A\nmap_Kd page.jpg\n");
    write("model.obj", "mtllib page.mtl\n" + std::string(kFourVertices) + kFourUvs + "usemtl A\nf 1/1 2/2 3/3\n");

    // Counts the reports made once the text was read whole; throws at the one numbered cancelAt.
    struct AfterTheText : ProgressCallback {
        explicit AfterTheText(int at) : cancelAt(at) {}
        void progress(double percent) override {
            // Tested before textRead is updated, so the report that first reaches 100 is not
            // counted itself. The count starts at 1 for the next report, so a cancelAt of 0 never
            // throws.
            if (textRead && ++after == cancelAt)
                throw aborted();
            // Relies on the text's last line reporting 100 percent; model.obj therefore ends with
            // a face line, as a comment line would report nothing.
            textRead = textRead || percent >= 100.0;
        }
        void subrange(double, double) override {}
        void status(const char*) override {}
        const int cancelAt;
        bool textRead = false;
        int after = 0;
    };
    MeshReaderOBJ reader;
    AfterTheText whole(0);
    const auto read = MeshModel::create();
    ASSERT_TRUE(reader.readFile(*read, path("model.obj"), &whole));
    ASSERT_TRUE(read->hasTexture(0));
    // Guards the second half: with no report after the text, the callback below would never get to
    // throw.
    ASSERT_GT(whole.after, 0) << "the page's encode makes no report";

    AfterTheText cancel(1);
    const auto cancelled = MeshModel::create();
    // The exception has to leave readFile: were it handled like an image that fails to load, the
    // import would go on with only a warning.
    EXPECT_THROW(MeshReaderOBJ().readFile(*cancelled, path("model.obj"), &cancel), aborted);
    EXPECT_FALSE(cancelled->hasTexture(0));
}
