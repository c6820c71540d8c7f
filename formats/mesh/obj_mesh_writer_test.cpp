/*
 * Checks the OBJ and MTL writer by comparing its text with literal expected lines, then by writing
 * real files and reading them back. The first tests run on string streams and cover number format,
 * face line forms, page groups, derived names and failed output. The fixture tests use a temporary
 * folder to compare the file and map outputs, let the assimp tool count faces and meshes, and send
 * a cube through the project's own OBJ reader. Small helpers supply the texts and models, so each
 * test sets just the writer options it is about.
 */
#include "formats/mesh/obj_mesh_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <streambuf>

#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/temp_folder_test_util.h"
#include "formats/mesh/obj_mesh_reader.h"
#include "formats/mesh/tile_obj_stl_test_models.h"

namespace {

using mesh_file_test::face;
using mesh_file_test::texFace;
using mesh_file_test::vertex;

// The success check is non-fatal, so after a failed write the caller still gets the partial text
// to compare.
std::string objText(const MeshWriterOBJ& writer, const MeshModel& model, const std::string& name = "m.obj") {
    std::ostringstream out;
    EXPECT_TRUE(writeObjText(writer, model, out, name, nullptr));
    return out.str();
}

std::string mtlText(const MeshWriterOBJ& writer, const MeshModel& model, const std::string& name) {
    std::ostringstream out;
    EXPECT_TRUE(writeMtlText(writer, model, name, out));
    return out.str();
}

// The trailing blank line belongs to the block, which lets the same constant serve as the whole
// MTL of an untextured model and as the start of a textured one.
const char kSolid[] =
    "newmtl Solid\n"
    "Ka  1.0 1.0 1.0\n"
    "Kd  1.0 1.0 1.0\n"
    "Ks  0.0 0.0 0.0\n"
    "d  1.0\n"
    "Ns  0.0\n"
    "illum 0\n"
    "\n";

// One triangle, plus a fourth vertex that only a degenerate face uses.
std::shared_ptr<MeshModel> triangleWithLoneVertex() {
    // Face 3, 3, 3 has no area, so vertex 3 gets no direction from it and its normal must come out
    // as zeros.
    auto model = MeshModel::create();
    model->mesh().vertices = {vertex(0, 0, 0), vertex(1, 0, 0), vertex(0, 1, 0), vertex(5, 5, 5)};
    model->mesh().faces = {face(0, 1, 2), face(3, 3, 3)};
    return model;
}

// A stream buffer that takes nothing, like a full disk.
class FullDisk : public std::streambuf {
protected:
    // Both ways into a stream buffer, single characters and blocks, have to refuse; otherwise one
    // kind of write would still seem to succeed.
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

}  // namespace

TEST(ObjMeshWriter, PlainModelGolden) {
    MeshWriterOBJ writer;
    // 21 is Text, TextureFiles and Normals combined.
    EXPECT_EQ(writer.capabilities(), 21);
    auto model = MeshModel::create();
    model->mesh().vertices = {vertex(0, 0, 0), vertex(1.5f, 0, 0), vertex(0, 1, -2)};
    model->mesh().faces = {face(0, 1, 2)};
    // The folder "out/" must not appear in the mtllib line, and vertex indices 0, 1, 2 must appear
    // as 1, 2, 3.
    EXPECT_EQ(objText(writer, *model, "out/model.obj"),
              "mtllib model.mtl\n"
              "usemtl Solid\n"
              "v 0.000000 0.000000 0.000000\n"
              "v 1.500000 0.000000 0.000000\n"
              "v 0.000000 1.000000 -2.000000\n"
              "f 1 2 3\n");
    EXPECT_EQ(mtlText(writer, *model, "out/model.obj"), kSolid);
}

TEST(ObjMeshWriter, FaceLinesByOptions) {
    struct Case {
        bool normals, uv;
        const char* firstFace;
    };
    auto model = mesh_file_test::cube(true);
    // The first face has vertices 0, 2, 3 but texture vertices 0, 1, 2, so a mix-up of the two
    // index lists would show, as would a normal index that did not follow the vertex.
    for (const Case& c : {Case{true, false, "f 1//1 3//3 4//4\n"}, Case{true, true, "f 1/1/1 3/2/3 4/3/4\n"},
                          Case{false, true, "f 1/1 3/2 4/3\n"}, Case{false, false, "f 1 3 4\n"}}) {
        MeshWriterOBJ writer;
        writer.normals = c.normals;
        writer.uv = c.uv;
        const std::string text = objText(writer, *model);
        // The line break in front ties the match to the start of a line; the vn and vt searches do
        // the same.
        EXPECT_NE(text.find(std::string("\n") + c.firstFace), std::string::npos) << text;
        EXPECT_EQ(text.find("\nvn ") != std::string::npos, c.normals);
        EXPECT_EQ(text.find("\nvt ") != std::string::npos, c.uv);
    }
}

TEST(ObjMeshWriter, PagesGiveUsemtlGroupsAndMaterials) {
    // Sides 0 to 2 lie on page 0 and the others on page 2, which leaves page 1 as a gap with
    // neither faces nor a texture.
    auto model = mesh_file_test::cube(true, [](int side) { return side < 3 ? 0 : 2; });
    model->setTexture(0, mesh_file_test::encodedPage(1, 10));
    model->setTexture(2, mesh_file_test::encodedPage(1, 20));
    MeshWriterOBJ writer;
    writer.textureFormat = 1;
    const std::string text = objText(writer, *model, "out/My Model.obj");
    // The 20 characters of the mtllib line are followed directly by a vertex: with several pages
    // no usemtl line stands ahead of the vertices.
    EXPECT_EQ(text.substr(0, 23), "mtllib My Model.mtl\nv 0");
    // The line break at the end of the first pattern keeps it from matching "My_Model2".
    const size_t a = text.find("usemtl My_Model\n"), b = text.find("usemtl Solid\n"),
                 c = text.find("usemtl My_Model2\n");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(c, std::string::npos);
    EXPECT_TRUE(a < b && b < c);
    // Page 1 has no faces: its Solid line is followed at once by page 2's.
    EXPECT_EQ(text.substr(b, 30), "usemtl Solid\nusemtl My_Model2\n");
    // "usemtl My_Model" and its line break take 16 characters, so this looks at the line after it,
    // which must be a face.
    EXPECT_EQ(text.substr(a + 16, 6), "f 1/1 ");
    EXPECT_EQ(
        mtlText(writer, *model, "out/My Model.obj"),
        std::string(kSolid) +
            "newmtl My_Model\nKa  1.0 1.0 1.0\nKd  1.0 1.0 1.0\nKs  0.0 0.0 0.0\nd  1.0\nNs  0.0\nillum 0\n"
            "map_Kd My Model.jpg\n\n"
            "newmtl My_Model2\nKa  1.0 1.0 1.0\nKd  1.0 1.0 1.0\nKs  0.0 0.0 0.0\nd  1.0\nNs  0.0\nillum 0\n"
            "map_Kd My Model2.jpg\n\n");
    // Without a texture format, every group names Solid and the MTL holds it alone.
    writer.textureFormat = 0;
    const std::string plain = objText(writer, *model, "out/My Model.obj");
    EXPECT_EQ(plain.find("My_Model"), std::string::npos);
    EXPECT_EQ(mtlText(writer, *model, "out/My Model.obj"), kSolid);
}

TEST(ObjMeshWriter, NamesDerivedFromTheModelName) {
    MeshWriterOBJ writer;
    writer.textureFormat = 1;
    EXPECT_EQ(mtlFileName("model"), "model.mtl");
    // The dot in the folder "out.v2" must survive, as just the extension of the file name is
    // replaced.
    EXPECT_EQ(mtlFileName("out.v2/My Model.obj"), "out.v2/My Model.mtl");
    // Page 0 adds no number to the name while page 2 adds its "2".
    EXPECT_EQ(objMaterialName(writer, "out/My Model.obj", 0), "My_Model");
    EXPECT_EQ(objMaterialName(writer, "out/My Model.obj", 2), "My_Model2");
    EXPECT_EQ(writer.textureFileName("out/My Model.obj", 2), "out/My Model2.jpg");
    // Nothing is left of this name once folder and extension are gone, which brings in the
    // fallback.
    EXPECT_EQ(objMaterialName(writer, "out/", 0), "Solid");
}

TEST(ObjMeshWriter, NumbersMismatchedUvFacesAndZeroNormals) {
    auto model = triangleWithLoneVertex();
    model->mesh().vertices[0] = vertex(1.0f / 3, 2, -0.5f);
    // Texture vertices are present on purpose: the unequal face counts alone must keep the vt
    // lines out.
    model->texMesh().texVertices.resize(3);
    model->texMesh().texFaces = {texFace(0, 1, 2, 1)};  // one UV face for two faces
    MeshWriterOBJ writer;
    writer.precision = 3;
    std::string text = objText(writer, *model);
    // Positions keep 4 decimals below a precision of 4.
    EXPECT_NE(text.find("\nv 0.3333 2.0000 -0.5000\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("vt "), std::string::npos);
    // Equal first and last positions mean there is no second usemtl line, and the next check rules
    // out that there is none at all.
    EXPECT_EQ(text.find("usemtl"), text.rfind("usemtl"));
    EXPECT_NE(text.find("usemtl Solid\n"), std::string::npos);
    writer.precision = 6;
    writer.normals = true;
    text = objText(writer, *triangleWithLoneVertex());
    // The triangle lies in the plane z = 0 and runs counter-clockwise, so its corners point along
    // +z; the zero normal belongs to the lone vertex.
    EXPECT_NE(text.find("\nvn 0.000000 0.000000 1.000000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nvn 0.000000 0.000000 0.000000\n"), std::string::npos) << text;
}

TEST(ObjMeshWriter, FailedStreamsAreReported) {
    auto model = triangleWithLoneVertex();
    MeshWriterOBJ writer;
    FullDisk full;
    std::ostream out(&full);
    EXPECT_FALSE(writeObjText(writer, *model, out, "m.obj", nullptr));
    // The first stream is already failed by now and would be turned down on entry, so the MTL
    // needs a fresh one to reach its own writing.
    std::ostream mtl(&full);
    EXPECT_FALSE(writeMtlText(writer, *model, "m.obj", mtl));
}

class ObjMeshWriterFiles : public TempFolderTest {};

TEST_F(ObjMeshWriterFiles, FilesMapAndAssimpOpensTheFile) {
    // Even sides go to page 0 and odd ones to page 1, so the faces are regrouped in the file.
    auto model = mesh_file_test::cube(true, [](int side) { return side % 2; });
    model->setTexture(0, mesh_file_test::encodedPage(1, 10));
    model->setTexture(1, mesh_file_test::encodedPage(1, 20));
    MeshWriterOBJ writer;
    writer.textureFormat = 1;
    writer.normals = true;
    const std::string objPath = path("cube model.obj");
    ASSERT_TRUE(writer.writeFile(*model, objPath, nullptr));
    EXPECT_TRUE(std::filesystem::exists(path("cube model.mtl")));
    EXPECT_TRUE(std::filesystem::exists(path("cube model.jpg")));
    EXPECT_TRUE(std::filesystem::exists(path("cube model1.jpg")));
    // A folder that does not exist makes the OBJ itself fail, which must be reported.
    EXPECT_FALSE(writer.writeFile(*model, path("missing/cube.obj"), nullptr));

    std::map<std::string, std::string> files;
    ASSERT_TRUE(writer.writeFiles(*model, files, "cube model.obj", nullptr));
    // The four entries are the OBJ, the MTL and two page images.
    EXPECT_EQ(files.size(), 4u);
    // The file was written under a full path and the map entry under a bare name; equal bytes show
    // that the folder leaves no trace in the text.
    EXPECT_EQ(files.at("cube model.obj"), mesh_file_test::fileBytes(objPath));
    EXPECT_EQ(files.at("cube model.mtl"), mesh_file_test::fileBytes(path("cube model.mtl")));
    // A taken model or MTL name refuses the write and leaves the map as it was.
    for (const char* taken : {"other.obj", "other.mtl"}) {
        std::map<std::string, std::string> map{{taken, "kept"}};
        EXPECT_FALSE(writer.writeFiles(*model, map, "other.obj", nullptr)) << taken;
        EXPECT_EQ(map.size(), 1u) << taken;
        EXPECT_EQ(map.at(taken), "kept");
    }

    // This part comes last because it needs an external tool: without it the test is skipped after
    // the checks above have run.
    const std::string info = mesh_file_test::assimpInfo(objPath);
    if (info.empty())
        GTEST_SKIP() << "assimp info is not available";
    EXPECT_EQ(mesh_file_test::assimpCount(info, "Faces"), 12);
    // Two materials make two meshes, which together hold the cube's 12 triangles.
    EXPECT_EQ(mesh_file_test::assimpCount(info, "Meshes"), 2);
}

TEST_F(ObjMeshWriterFiles, WriteThenReadGivesTheModelBack) {
    // Sides 0 to 5 give pages 0, 0, 1, 1, 2, 2. As the page never falls when the side rises,
    // grouping does not reorder the sides, and face f can be compared with face f below.
    auto model = mesh_file_test::cube(true, [](int side) { return side / 2; });
    MeshWriterOBJ writer;
    writer.normals = true;
    ASSERT_TRUE(writer.writeFile(*model, path("cube.obj"), nullptr));
    auto back = MeshModel::create();
    MeshReaderOBJ reader;
    ASSERT_TRUE(reader.readFile(*back, path("cube.obj"), nullptr));
    ASSERT_EQ(back->mesh().vertices.size(), 8u);
    ASSERT_EQ(back->mesh().faces.size(), 12u);
    // Each of the 6 sides has its own 4 texture vertices, while the 8 mesh vertices are shared
    // between sides.
    ASSERT_EQ(back->texMesh().texVertices.size(), 24u);
    ASSERT_EQ(back->texMesh().texFaces.size(), 12u);
    // Without a texture format every group is "Solid": one material, page 0 throughout.
    EXPECT_EQ(reader.materials, std::vector<std::string>{"Solid"});
    for (size_t f = 0; f < 12; ++f)
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(back->mesh().faces[f].vertices[k], model->mesh().faces[f].vertices[k]);
            EXPECT_EQ(back->texMesh().texFaces[f].texVertices[k],
                      model->texMesh().texFaces[f].texVertices[k]);
        }
    EXPECT_EQ(back->mesh().vertices[7].x, 1.0f);
    // Six decimals round a coordinate by up to half a millionth, so it is compared with a
    // tolerance, whereas 1.0 above survives exactly.
    EXPECT_NEAR(back->texMesh().texVertices[5].u, model->texMesh().texVertices[5].u, 1e-6);
}
