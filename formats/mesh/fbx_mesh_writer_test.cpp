/*
 * Writes small models through MeshWriterFBX and checks the files from outside: parsed into an
 * fbx_tree document, read back with MeshReaderFBX, and loaded by Assimp's library and command-line
 * tool. pagedModel and addCamera give the tests their common input, so many literal numbers
 * expected below follow from the arithmetic in those two helpers. The document checks find records
 * with objectsOf, findChild and propertyValue; the pointers these hand out lead into the parsed
 * document, which has to outlive them. A numeric lookup that finds nothing yields NaN or -1, so
 * the comparison fails instead of passing by chance. The last test gives damaged bytes straight to
 * the parser.
 */
#include "formats/mesh/fbx_mesh_writer.h"

#include <gtest/gtest.h>

#include <assimp/scene.h>
#include <assimp/Importer.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "document/products/mesh_model.h"
#include "document/products/mesh_test_util.h"
#include "document/products/texture.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/world_transform.h"
#include "formats/mesh/fbx_mesh_reader.h"
#include "formats/mesh/fbx_node_tree.h"
#include "foundation/image.h"

namespace {

using fbx_tree::Node;

// Opened in binary mode so that no newline is translated and offsets into the result match the
// file. A file that cannot be opened gives an empty string, not an error.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A textured quad strip on two pages, with colours: 6 vertices, 4 faces, 8 UVs.
std::shared_ptr<MeshModel> pagedModel() {
    // Vertices form a 3 by 2 grid: i % 3 picks the column and i / 3 the row. Vertex 4, for
    // example, is (0.25, 1.125, 0) with the colour value 160. The box is therefore x 0 to 0.5, y
    // 0.125 to 1.125, z 0 to 0.5, which the round-trip test expects literally.
    auto model = MeshModel::create();
    for (int i = 0; i < 6; ++i)
        model->mesh().vertices.push_back(mesh_test::vertex(0.25f * float(i % 3), float(i / 3) + 0.125f,
                                                           0.5f * float(i % 2), uint8_t(40 * i)));
    model->mesh().faces = {mesh_test::face(0, 1, 4), mesh_test::face(0, 4, 3), mesh_test::face(1, 2, 5),
                           mesh_test::face(1, 5, 4)};
    // Eight UVs for six vertices: the two pages share none, so UV indices differ from vertex
    // indices and a mix-up of the two shows in the comparison.
    for (int i = 0; i < 8; ++i)
        model->texMesh().texVertices.push_back({0.1f * float(i), 1.0f - 0.1f * float(i)});
    auto texFace = [](int32_t a, int32_t b, int32_t c, int32_t page) {
        MeshTexFace t;
        t.texVertices[0] = a;
        t.texVertices[1] = b;
        t.texVertices[2] = c;
        t.page = page;
        return t;
    };
    // One entry per face, in face order. Faces 0 and 1 lie on page 0, faces 2 and 3 on page 1,
    // which gives the polygon materials {0, 0, 1, 1}.
    model->texMesh().texFaces = {texFace(0, 1, 2, 0), texFace(0, 2, 3, 0), texFace(4, 5, 6, 1),
                                 texFace(4, 6, 7, 1)};
    model->setHasColours(true);
    return model;
}

void addCamera(MeshWriter& writer) {
    // The two focal lengths differ on purpose of the check: their sum 6300 enters the expected
    // focal length, so a writer that took just one of them would be noticed.
    matrix3d K;
    K(0, 0) = 3200;
    K(1, 1) = 3100;
    K(2, 2) = 1;
    matrix4d pose;  // looking along -y from (1, 2, 3)
    // The rotation's second column is (0, 0, -1) and its third (0, 1, 0). With the position (1, 2,
    // 3) this gives the interest point (1, 3, 3) and the up vector (0, 0, 1).
    pose(0, 0) = 1;
    pose(1, 2) = 1;
    pose(2, 1) = -1;
    pose(0, 3) = 1;
    pose(1, 3) = 2;
    pose(2, 3) = 3;
    pose(3, 3) = 1;
    writer.addCamera(K, pose, 4000, 3000, "IMG_0001");
}

// With an empty first, the name alone decides. Otherwise the record's first property must also
// equal it, which is how one P record is told from its siblings, as they share the name "P". The
// first match wins.
const Node* findChild(const Node& parent, const std::string& name, const std::string& first = "") {
    for (const Node& n : parent.children)
        if (n.name == name && (first.empty() || (!n.properties.empty() && n.properties[0].bytes == first)))
            return &n;
    return nullptr;
}

// A P record's first value, by property name.
double propertyValue(const Node& object, const std::string& name, size_t value = 0) {
    // A P record carries four describing properties before its values, so value 0 is properties[4]
    // and the y of a vector, value 1, is properties[5]. A missing object table, record or value
    // gives NaN, which no equality or tolerance check accepts.
    const Node* p70 = object.child("Properties70");
    const Node* p = p70 ? findChild(*p70, "P", name) : nullptr;
    return p && p->properties.size() > 4 + value ? p->properties[4 + value].toDouble() : NAN;
}

// The pointers refer to nodes inside doc and keep document order, so index 1 is the second object
// of that kind as written. Without an "Objects" node the list is empty.
std::vector<const Node*> objectsOf(const fbx_tree::Document& doc, const std::string& kind) {
    std::vector<const Node*> out;
    if (const Node* objects = doc.node("Objects"))
        for (const Node& n : objects->children)
            if (n.name == kind)
                out.push_back(&n);
    return out;
}

// What `assimp info` reports: faces, cameras and the box of the points.
struct AssimpInfo {
    // The start values cannot occur in a good report: a line the tool never printed leaves -1 or
    // NaN behind and the expectation on it fails.
    long faces = -1, cameras = -1;
    double min[3] = {NAN, NAN, NAN}, max[3] = {NAN, NAN, NAN};
};
AssimpInfo assimpInfo(const std::string& path) {
    AssimpInfo info;
    // The quotes keep a path with spaces in one argument, and the tool's error output is dropped
    // so that it does not mix with the test log.
    const std::string command = "assimp info '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return info;
    char line[512];
    while (fgets(line, sizeof(line), pipe)) {
        // Each line is tried against the four patterns; sscanf stores nothing unless the literal
        // text before the number matches, so the other fields keep their values. A blank in a
        // pattern matches a run of spaces of any length, which absorbs the tool's column padding.
        std::sscanf(line, "Minimum point (%lf %lf %lf)", &info.min[0], &info.min[1], &info.min[2]);
        std::sscanf(line, "Maximum point (%lf %lf %lf)", &info.max[0], &info.max[1], &info.max[2]);
        std::sscanf(line, "Faces: %ld", &info.faces);
        std::sscanf(line, "Cameras: %ld", &info.cameras);
    }
    pclose(pipe);
    return info;
}

class MeshWriterFBXTest : public TempFolderTest {};

// Both forms round-trip through our reader, Assimp's library and the assimp tool: positions,
// faces, pages and the camera; the form follows the binary flag.
TEST_F(MeshWriterFBXTest, BinaryAndAsciiFilesReadBack) {
    const auto model = pagedModel();
    for (bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "binary" : "ascii");
        const std::string file = path(binary ? "b.fbx" : "a.fbx");
        MeshWriterFBX writer;
        writer.binary = binary;
        addCamera(writer);
        ASSERT_TRUE(writer.writeFile(*model, file, nullptr));
        const std::string bytes = fileBytes(file);
        // rfind with position 0 can match at the start alone, so this is a prefix test.
        EXPECT_EQ(bytes.rfind(binary ? "Kaydara FBX Binary  " : "; FBX 7.5.0 project file", 0), 0u);

        const auto back = MeshModel::create();
        MeshReaderFBX reader;
        ASSERT_TRUE(reader.readFile(*back, file, nullptr));
        // Fatal, like the check of the UV faces below, because the loop indexes the read arrays
        // with the model's face numbers.
        ASSERT_EQ(back->mesh().faces.size(), model->mesh().faces.size());
        EXPECT_EQ(back->mesh().vertices.size(), model->mesh().vertices.size());
        ASSERT_EQ(back->texMesh().texFaces.size(), 4u);
        for (size_t f = 0; f < 4; ++f) {
            EXPECT_EQ(back->texMesh().texFaces[f].page, model->texMesh().texFaces[f].page) << f;
            for (int k = 0; k < 3; ++k) {
                // Corners are compared through the face indices rather than vertex by vertex, so
                // the reader is free to number vertices and UVs in another order as long as each
                // corner ends up with the same values.
                const MeshVertex& a = model->mesh().vertices[size_t(model->mesh().faces[f].vertices[k])];
                const MeshVertex& b = back->mesh().vertices[size_t(back->mesh().faces[f].vertices[k])];
                EXPECT_FLOAT_EQ(a.x, b.x);
                EXPECT_FLOAT_EQ(a.y, b.y);
                EXPECT_FLOAT_EQ(a.z, b.z);
                // Colours pass through floating-point values on the way, so one step of rounding
                // is allowed.
                EXPECT_NEAR(a.red, b.red, 1);
                const MeshTexVertex& ta =
                    model->texMesh().texVertices[size_t(model->texMesh().texFaces[f].texVertices[k])];
                const MeshTexVertex& tb =
                    back->texMesh().texVertices[size_t(back->texMesh().texFaces[f].texVertices[k])];
                EXPECT_FLOAT_EQ(ta.u, tb.u);
                EXPECT_FLOAT_EQ(ta.v, tb.v);
            }
        }
        EXPECT_TRUE(back->hasColours());

        // The importer owns the scene it returns, so it is declared in the loop body and lives
        // until the last check on that scene.
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(file, 0);
        ASSERT_NE(scene, nullptr) << importer.GetErrorString();
        ASSERT_EQ(scene->mNumCameras, 1u);
        EXPECT_STREQ(scene->mCameras[0]->mName.C_Str(), "IMG_0001");
        EXPECT_NEAR(scene->mCameras[0]->mAspect, 4000.0 / 3000.0, 1e-6);
        EXPECT_EQ(scene->mNumMaterials, 2u);

        const AssimpInfo info = assimpInfo(file);
        // The box of the grid from pagedModel. The camera at (1, 2, 3) lies outside it, so a box
        // that took in the camera would fail here.
        const double min[3] = {0, 0.125, 0}, max[3] = {0.5, 1.125, 0.5};
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(info.min[i], min[i], 1e-6);
            EXPECT_NEAR(info.max[i], max[i], 1e-6);
        }
        EXPECT_EQ(info.faces, 4);
        EXPECT_EQ(info.cameras, 1);
    }
}

// Film 4000/3000 by 1 inch, focal length (fx + fy) * 12.7 / 3000, the camera turned by the
// post-rotation; the scene information, axis system and polygon materials as built.
TEST_F(MeshWriterFBXTest, DocumentHoldsCameraFilmSceneInfoAndPages) {
    const auto model = pagedModel();
    MeshWriterFBX writer;
    writer.comment = "survey \"north\"";
    addCamera(writer);
    ASSERT_TRUE(writer.writeFile(*model, path("m.fbx"), nullptr));
    fbx_tree::Document doc;
    // The binary flag is left at its default here, and parseBinary accepts just the binary form.
    ASSERT_TRUE(fbx_tree::parseBinary(fileBytes(path("m.fbx")), doc));

    const std::vector<const Node*> attributes = objectsOf(doc, "NodeAttribute");
    ASSERT_EQ(attributes.size(), 1u);
    const Node& camera = *attributes[0];
    EXPECT_EQ(camera.properties[2].bytes, "Camera");
    // The film height is fixed at one inch and the width follows the image's aspect, 4000 / 3000.
    EXPECT_DOUBLE_EQ(propertyValue(camera, "FilmHeight"), 1.0);
    EXPECT_DOUBLE_EQ(propertyValue(camera, "FilmWidth"), 4000.0 / 3000.0);
    // The mean focal length is 6300 / 2 = 3150 pixels, and 3000 pixels span one inch of 25.4 mm,
    // so the value is 3150 * 25.4 / 3000 = 26.67 mm. Halving the sum turns 25.4 into 12.7.
    EXPECT_DOUBLE_EQ(propertyValue(camera, "FocalLength"), 6300 * 12.7 / 3000);
    EXPECT_DOUBLE_EQ(propertyValue(camera, "AspectWidth"), 4000);
    EXPECT_DOUBLE_EQ(propertyValue(camera, "InterestPosition", 1), 3.0);  // t + third column
    EXPECT_DOUBLE_EQ(propertyValue(camera, "UpVector", 2), 1.0);          // minus second column
    // The camera has two objects: the attribute checked above holds the film values, and a "Model"
    // of subtype "Camera" holds its place and rotation. The mesh is a "Model" too, hence the test
    // on the third property.
    const Node* cameraNode = nullptr;
    for (const Node* m : objectsOf(doc, "Model"))
        if (m->properties[2].bytes == "Camera")
            cameraNode = m;
    ASSERT_NE(cameraNode, nullptr);
    EXPECT_DOUBLE_EQ(propertyValue(*cameraNode, "PostRotation", 1), -90);
    EXPECT_DOUBLE_EQ(propertyValue(*cameraNode, "Lcl Translation", 2), 3);
    // R diag(1, -1, -1) = Rx(90 degrees).
    EXPECT_NEAR(propertyValue(*cameraNode, "Lcl Rotation", 0), 90, 1e-9);
    EXPECT_NEAR(propertyValue(*cameraNode, "Lcl Rotation", 1), 0, 1e-9);

    const Node* settings = doc.node("GlobalSettings");
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(propertyValue(*settings, "UpAxis"), 2);
    EXPECT_EQ(propertyValue(*settings, "FrontAxisSign"), -1);
    const Node* info = doc.node("FBXHeaderExtension")->child("SceneInfo");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->child("MetaData")->child("Title")->properties[0].bytes, "survey \"north\"");
    const Node* p70 = info->child("Properties70");
    EXPECT_EQ(findChild(*p70, "P", "Original|ApplicationVendor")->properties[4].bytes, "Velmoro");
    EXPECT_EQ(findChild(*p70, "P", "Original|ApplicationName")->properties[4].bytes, "Velmoro Lumakorde");

    const std::vector<const Node*> geometries = objectsOf(doc, "Geometry");
    ASSERT_EQ(geometries.size(), 1u);
    const Node* materials = geometries[0]->child("LayerElementMaterial");
    ASSERT_NE(materials, nullptr);
    EXPECT_EQ(materials->child("MappingInformationType")->properties[0].bytes, "ByPolygon");
    const fbx_tree::Property& pages = materials->child("Materials")->properties[0];
    // Must hold before the copy below, which takes 16 bytes: four faces of one int32 each.
    ASSERT_EQ(pages.arraySize(), 4u);
    std::vector<int32_t> values(4);
    std::memcpy(values.data(), pages.bytes.data(), 16);
    EXPECT_EQ(values, (std::vector<int32_t>{0, 0, 1, 1}));
    const std::vector<const Node*> phong = objectsOf(doc, "Material");
    ASSERT_EQ(phong.size(), 2u);
    // The binary form stores name and class in one string with a two-byte separator, so the
    // expected value is built by objectName instead of being spelled out.
    EXPECT_EQ(phong[1]->properties[1].bytes, fbx_tree::objectName("material1", "Material"));
    EXPECT_EQ(phong[0]->child("ShadingModel")->properties[0].bytes, "phong");
    // Texture format 0: untextured materials of the default colour.
    EXPECT_FLOAT_EQ(float(propertyValue(*phong[1], "DiffuseColor", 0)), 0.341176f);
    EXPECT_TRUE(objectsOf(doc, "Texture").empty());

    // The ASCII form writes the same quote as its entity.
    writer.binary = false;
    ASSERT_TRUE(writer.writeFile(*model, path("m.fbx"), nullptr));
    EXPECT_NE(fileBytes(path("m.fbx")).find("Title: \"survey &quot;north&quot;\""), std::string::npos);
}

// Without UV faces: no UV layer, one material, every polygon on material 0, hard shading.
TEST_F(MeshWriterFBXTest, ModelWithoutUvsHasOneMaterial) {
    const auto model = pagedModel();
    // Three UV faces now stand against four faces. The writer uses UVs only with one texture face
    // per face, so it has to leave out the whole layer rather than write part of it.
    model->texMesh().texFaces.pop_back();  // no longer one per face
    MeshWriterFBX writer;
    writer.normals = true;
    ASSERT_TRUE(writer.writeFile(*model, path("n.fbx"), nullptr));
    fbx_tree::Document doc;
    ASSERT_TRUE(fbx_tree::parseBinary(fileBytes(path("n.fbx")), doc));
    const Node& geometry = *objectsOf(doc, "Geometry").at(0);
    EXPECT_EQ(geometry.child("LayerElementUV"), nullptr);
    EXPECT_NE(geometry.child("LayerElementNormal"), nullptr);
    const fbx_tree::Property& pages =
        geometry.child("LayerElementMaterial")->child("Materials")->properties[0];
    // Four int32 zeros, one for each polygon.
    EXPECT_EQ(pages.bytes, std::string(16, '\0'));
    EXPECT_EQ(objectsOf(doc, "Material").size(), 1u);
    for (const Node* m : objectsOf(doc, "Model")) {
        if (m->properties[2].bytes == "Mesh") {
            EXPECT_EQ(m->child("Shading")->properties[0].bytes, "Y");
        }
    }
}

// Positions leave through the transform's toWorld and come back through the reader's toInternal.
TEST_F(MeshWriterFBXTest, TransformMapsPointsBothWays) {
    const auto model = pagedModel();
    // World = 2 * p + (100, 0, 0). The corner examined below is vertex 2 at (0.5, 0.125, 0), so
    // the file holds x = 2 * 0.5 + 100 = 101.
    matrix4d shift;
    shift(0, 0) = shift(1, 1) = shift(2, 2) = 2;
    shift(3, 3) = 1;
    shift(0, 3) = 100;
    const WorldTransform world(shift);
    MeshWriterFBX writer;
    writer.transform = &world;
    ASSERT_TRUE(writer.writeFile(*model, path("w.fbx"), nullptr));
    // The first read has no transform and shows the coordinates as stored in the file; the second,
    // with the same transform as the writer, has to undo them to the model's own.
    MeshReaderFBX reader;
    const auto plain = MeshModel::create();
    ASSERT_TRUE(reader.readFile(*plain, path("w.fbx"), nullptr));
    const MeshVertex& a = model->mesh().vertices[size_t(model->mesh().faces[2].vertices[1])];
    const MeshVertex& b = plain->mesh().vertices[size_t(plain->mesh().faces[2].vertices[1])];
    EXPECT_FLOAT_EQ(b.x, 2 * a.x + 100);
    EXPECT_FLOAT_EQ(b.z, 2 * a.z);
    reader.transform = &world;
    ASSERT_TRUE(reader.readFile(*plain, path("w.fbx"), nullptr));
    const MeshVertex& c = plain->mesh().vertices[size_t(plain->mesh().faces[2].vertices[1])];
    EXPECT_FLOAT_EQ(c.x, a.x);
    EXPECT_FLOAT_EQ(c.y, a.y);
}

// Pages are written beside the file and named in its textures; the page that cannot be stored
// fails the write after the model file.
TEST_F(MeshWriterFBXTest, TexturePagesBesideTheFile) {
    const auto model = pagedModel();
    // JPEG pages that decode, told apart by their value: written as they are stored.
    auto page = [](unsigned char value) {
        // A uniform image: two pages with different values encode to different bytes, so swapped
        // pages would be caught by the comparison with the files.
        image<unsigned char> img(4, 2, 3);
        std::fill(img.data, img.data + 4 * 2 * 3, value);
        auto t = std::make_shared<Texture>();
        EXPECT_TRUE(t->setImage(&img, 1));
        return t;
    };
    model->setTexture(0, page(40));
    model->setTexture(1, page(200));
    MeshWriterFBX writer;
    writer.textureFormat = 1;
    ASSERT_TRUE(writer.writeFile(*model, path("t.fbx"), nullptr));
    // The first page takes the model file's name without a number and page 1 appends its index:
    // t.jpg, then t1.jpg.
    EXPECT_EQ(fileBytes(path("t.jpg")), model->texture(0)->bytes);
    EXPECT_EQ(fileBytes(path("t1.jpg")), model->texture(1)->bytes);
    fbx_tree::Document doc;
    ASSERT_TRUE(fbx_tree::parseBinary(fileBytes(path("t.fbx")), doc));
    const std::vector<const Node*> textures = objectsOf(doc, "Texture");
    ASSERT_EQ(textures.size(), 2u);
    const std::string all = fileBytes(path("t.fbx"));
    // Strings stand uncompressed in the binary form, so a search through the raw bytes finds them.
    EXPECT_NE(all.find("t1.jpg"), std::string::npos);
    EXPECT_NE(all.find(fbx_tree::objectName("texture1", "Texture")), std::string::npos);

    // Nothing to store, or a page that does not decode: its bytes are not copied as if they did.
    for (const std::string& bytes : {std::string(), std::string("\xff\xd8 no image")}) {
        // Only page 1 is replaced, so page 0 can still be stored and the failure comes from this
        // page. The removal below keeps a u1.jpg from an earlier round from deciding the last
        // check.
        auto stored = std::make_shared<Texture>();
        stored->bytes = bytes;
        model->setTexture(1, stored);
        std::filesystem::remove(path("u1.jpg"));
        EXPECT_FALSE(writer.writeFile(*model, path("u.fbx"), nullptr));
        EXPECT_TRUE(std::filesystem::exists(path("u.fbx")));
        EXPECT_FALSE(std::filesystem::exists(path("u1.jpg")));
    }
}

// A file that cannot be written, a model with an index past its vertices and an empty model fail
// with false; the first prints one error line. One writer serves several writes.
TEST_F(MeshWriterFBXTest, FailuresAreReported) {
    const auto model = pagedModel();
    MeshWriterFBX writer;
    ::testing::internal::CaptureStdout();
    // The folder does not exist, so opening the output fails. The count of newlines proves that
    // one line was printed, not several.
    EXPECT_FALSE(writer.writeFile(*model, path("missing/folder/x.fbx"), nullptr));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Error: ", 0), 0u);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);

    // The same writer succeeds right after a failed write, so a failure must leave nothing behind
    // in the exporter it keeps.
    EXPECT_TRUE(writer.writeFile(*model, path("ok.fbx"), nullptr));
    // Six vertices have the indices 0 to 5, so 6 is the first one past the end. The value is put
    // back before the UV index 8, the first past eight UVs, is tried, so each refusal has a single
    // cause.
    model->mesh().faces[2].vertices[1] = 6;
    EXPECT_FALSE(writer.writeFile(*model, path("bad.fbx"), nullptr));
    model->mesh().faces[2].vertices[1] = 2;
    model->texMesh().texFaces[3].texVertices[2] = 8;
    EXPECT_FALSE(writer.writeFile(*model, path("bad.fbx"), nullptr));
    EXPECT_FALSE(std::filesystem::exists(path("bad.fbx")));
    EXPECT_FALSE(writer.buildScene(nullptr, *std::make_unique<fbx_export::Scene>(), path("x.fbx")));
    // Empty models: nothing to write (and Assimp's exporter would free empty arrays twice).
    const auto empty = MeshModel::create();
    EXPECT_FALSE(writer.writeFile(*empty, path("empty.fbx"), nullptr));
    // Vertices without a face still count as an empty model.
    empty->mesh().vertices = model->mesh().vertices;
    EXPECT_FALSE(writer.writeFile(*empty, path("empty.fbx"), nullptr));
    EXPECT_FALSE(std::filesystem::exists(path("empty.fbx")));
}

// Truncated or corrupted binary documents are refused without reading past the bytes.
TEST(FbxNodeTree, MalformedBinaryIsRefused) {
    const auto model = pagedModel();
    // This test has no fixture folder, so it writes to the system's temporary directory and
    // removes the file as soon as its bytes are in memory.
    std::filesystem::path file = std::filesystem::temp_directory_path() / "lumak_fbx_tree_refused.fbx";
    MeshWriterFBX writer;
    ASSERT_TRUE(writer.writeFile(*model, file.string(), nullptr));
    const std::string bytes = fileBytes(file.string());
    std::filesystem::remove(file);
    fbx_tree::Document whole;
    ASSERT_TRUE(fbx_tree::parseBinary(bytes, whole));
    // Equality byte for byte holds because the parser keeps types, order and payloads, and because
    // arrays were written without compression, as writeBinary would write them again.
    EXPECT_EQ(fbx_tree::writeBinary(whole), bytes);  // our own output is stable
    // 10 ends inside the header; 40 leaves 13 bytes after it, fewer than the 25 a 64-bit record
    // head takes. The closing null record and footer take 185 to 200 bytes, depending on padding,
    // and the parser stops at that null record, so 250 is needed to cut into a real record.
    for (size_t cut : {size_t(10), size_t(40), bytes.size() / 2, bytes.size() - 250}) {
        fbx_tree::Document doc;
        EXPECT_FALSE(fbx_tree::parseBinary(bytes.substr(0, cut), doc)) << cut;
    }
    std::string corrupt = bytes;
    // The header takes bytes 0 to 26, so these are the two low bytes of a little-endian offset,
    // which becomes at least 65535.
    corrupt[27] = '\xff';  // first record's end offset past the file
    corrupt[28] = '\xff';
    fbx_tree::Document doc;
    EXPECT_FALSE(fbx_tree::parseBinary(corrupt, doc));
}

}  // namespace
