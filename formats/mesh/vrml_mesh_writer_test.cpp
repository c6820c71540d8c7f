/*
 * Checks the VRML text against literal fragments, down to spacing and line breaks, and then the
 * three ways of storing it with its texture pages. Most tests build a small model, set writer
 * options, get the text through vrml() and search it for expected pieces. The last one uses a
 * temporary folder, a map and an in-memory archive to check names, order and failures.
 */
#include "formats/mesh/vrml_mesh_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "document/temp_folder_test_util.h"
#include "document/tie_points/world_transform.h"
#include "formats/mesh/scene_mesh_test_models.h"

namespace {

using namespace scene_mesh_test;

// A failed write is recorded but does not stop the test, which goes on with the text produced so
// far. The default name has a folder so that the tests can see it left out of the urls.
std::string vrml(const MeshWriter& writer, const MeshModel& model,
                 const std::string& name = "out/model.wrl") {
    std::ostringstream out;
    EXPECT_TRUE(writeVrmlText(writer, model, out, name, nullptr));
    return out.str();
}

// A model of n faces over five vertices.
std::shared_ptr<MeshModel> fan(int faces) {
    const auto model = MeshModel::create();
    model->mesh().vertices = {vertex(0, 0, 0), vertex(1, 0, 0), vertex(1, 1, 0), vertex(0, 1, 0),
                              vertex(0.5f, 0.5f, 1)};
    // Vertex 4 is the tip of every face, while the other two corners walk round the square: faces
    // 0 to 3 close the circle and face 4 repeats face 0. A single face therefore uses only
    // vertices 4, 0 and 1.
    for (int i = 0; i < faces; ++i)
        model->mesh().faces.push_back(face(4, i % 4, (i + 1) % 4));
    return model;
}

// Seven faces and five vertices are each just enough to pass a group, six faces or four points to
// a line, so both lists have to wrap.
TEST(MeshWriterVRML, PlainModelListsInGroups) {
    MeshWriterVRML writer;
    // 61 has five bits set (32 + 16 + 8 + 4 + 1), one for each flag that capabilities() combines.
    EXPECT_EQ(writer.capabilities(), 61);
    EXPECT_FALSE(writer.normals || writer.colors || writer.uv);
    EXPECT_EQ(writer.precision, 3);
    const std::string text = vrml(writer, *fan(7));
    // The whole document is compared, including the comma and space left before each wrapped line.
    // Coordinates have four decimals although the precision is 3, because positions take their
    // digits from outputPositionDecimals.
    const std::string expected =
        "#VRML V2.0 utf8\n\nNavigationInfo {\n\ttype [ \"EXAMINE\", \"ANY\" ]\n}\n"
        "Transform {\n  scale 1.0 1.0 1.0\n  translation 0.0 0.0 0.0\n  children\n  [\n"
        "    Shape\n    {\n      geometry IndexedFaceSet {\n        creaseAngle .5\n        solid FALSE\n"
        "        coord Coordinate {\n          point\n          [\n"
        "            0.0000 0.0000 0.0000, 1.0000 0.0000 0.0000, 1.0000 1.0000 0.0000, 0.0000 1.0000 0.0000, \n"
        "            0.5000 0.5000 1.0000\n          ]\n        }\n"
        "        coordIndex\n        [\n"
        "          4, 0, 1, -1, 4, 1, 2, -1, 4, 2, 3, -1, 4, 3, 0, -1, 4, 0, 1, -1, 4, 1, 2, -1, \n"
        "          4, 2, 3, -1\n        ]\n      }\n"
        "      appearance Appearance\n      {\n        material Material\n        {\n"
        "\t       ambientIntensity 0.2\n\t       diffuseColor 0.341 0.561 0.878\n"
        "\t       specularColor .1 .1 .1\n\t       shininess .5\n        }\n      }\n    }\n"
        "  ]\n}\n";
    EXPECT_EQ(text, expected);
}

TEST(MeshWriterVRML, PagesGetShapesOfTheirOwn) {
    MeshWriterVRML writer;
    writer.uv = true;
    writer.colors = true;
    writer.textureFormat = 1;
    const auto model = twoPages();
    const std::string text = vrml(writer, *model);
    EXPECT_EQ(countOf(text, "    Shape\n"), 2u);
    // Each page lists its own three vertices; 1 and 2 are on both.
    EXPECT_NE(text.find("          [\n            0.0000 0.0000 0.0000, 1.0000 0.0000 0.0000, 0.0000 1.0000 0.0000\n"),
              std::string::npos);
    // The second page starts at model vertex 1, which becomes its number 0.
    EXPECT_NE(text.find("          [\n            1.0000 0.0000 0.0000, 0.0000 1.0000 0.0000, 1.0000 1.0000 1.0000\n"),
              std::string::npos);
    // A colour byte of 128 gives 128 * 0.003921569, about 0.50196, written as 0.502.
    EXPECT_NE(text.find("            1.000 0.502 0.000, 0.000 0.000 0.000"), std::string::npos);
    // Texture lists open with an empty line; indices are renumbered per page.
    EXPECT_NE(text.find("          point\n          [\n\n          0.500 0.500, 1.000 1.000, 0.250 0.750\n"),
              std::string::npos);
    EXPECT_NE(text.find("        texCoordIndex\n        [\n\n          0, 1, 2, -1\n"), std::string::npos);
    // The same face reads 0, 1, 2 in the texture list and 0, 2, 1 here, which shows that the two
    // lists are numbered independently.
    EXPECT_NE(text.find("        coordIndex\n        [\n          0, 2, 1, -1\n"), std::string::npos);
    EXPECT_NE(text.find("url \"model.jpg\""), std::string::npos);
    EXPECT_NE(text.find("url \"model1.jpg\""), std::string::npos);
    EXPECT_EQ(countOf(text, "diffuseColor 1 1 1"), 2u);

    // Texture coordinates off with a texture format: one Shape, textured from page 0.
    writer.uv = false;
    const std::string single = vrml(writer, *model);
    EXPECT_EQ(countOf(single, "    Shape\n"), 1u);
    // This also rules out texCoordIndex, which begins with the same letters.
    EXPECT_EQ(single.find("texCoord"), std::string::npos);
    EXPECT_NE(single.find("url \"model.jpg\""), std::string::npos);
}

// The contents of the first VRML string after `key`, with its escapes undone; empty when the
// string does not end on that line.
std::string stringAfter(const std::string& text, const std::string& key) {
    // Failures come back as bracketed markers, so a failed comparison shows whether the key was
    // missing, the string never closed or something followed its closing quote.
    size_t at = text.find(key + " \"");
    if (at == std::string::npos)
        return "<missing>";
    std::string value;
    // The 2 skips the space and the opening quote after the key.
    for (at += key.size() + 2; at < text.size() && text[at] != '\n'; ++at) {
        // A backslash passes the next character through unread, so an escaped quote does not end
        // the string: a\"b yields a"b.
        if (text[at] == '\\' && at + 1 < text.size())
            value += text[++at];
        else if (text[at] == '"')
            return text.substr(at + 1, text.find('\n', at) - at - 1).empty() ? value : "<trailing text>";
        else
            value += text[at];
    }
    return "<unterminated>";
}

TEST(MeshWriterVRML, ViewpointsOfCameras) {
    MeshWriterVRML writer;
    matrix3d K;
    // The smaller image side is 4000 and both focal lengths are 4000, so the field of view is 2 *
    // atan(4000 / 8000), the 0.927 expected below.
    K(0, 0) = K(1, 1) = 4000, K(2, 2) = 1;
    // Camera axes diag(1, -1, -1): the scene camera's own orientation, a zero rotation.
    matrix4d pose;
    pose(0, 0) = 1, pose(1, 1) = -1, pose(2, 2) = -1, pose(3, 3) = 1;
    // The last column of the pose is the camera's position and comes out unchanged, since no
    // transform is set.
    pose(0, 3) = 1, pose(1, 3) = 2, pose(2, 3) = 3;
    writer.addCamera(K, pose, 6000, 4000, "IMG \"north\" \\ 1");
    const std::string text = vrml(writer, *fan(1));
    EXPECT_NE(text.find("    Viewpoint {\n      position 1.0000 2.0000 3.0000\n"
                        "      orientation 0.000 0.000 1.000 0.000\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("      fieldOfView 0.927\n    }\n"), std::string::npos);
    EXPECT_EQ(stringAfter(text, "description"), "IMG \"north\" \\ 1");

    // An identity pose turns by pi about x.
    MeshWriterVRML identity;
    // Against the diag(1, -1, -1) axes of the case above, the identity has y and z reversed, which
    // is a half turn about x: 3.142 at three decimals.
    matrix4d eye;
    eye(0, 0) = eye(1, 1) = eye(2, 2) = eye(3, 3) = 1;
    identity.addCamera(K, eye, 100, 100, "a");
    EXPECT_NE(vrml(identity, *fan(1)).find("      orientation 1.000 0.000 0.000 3.142\n"), std::string::npos);
}

TEST(MeshWriterVRML, NormalsTurnAndStayUnit) {
    MeshWriterVRML writer;
    writer.normals = true;
    matrix4d m;
    // The columns are the images of the axes: x goes to (0, 3, 0), y to (-3, 0, 0) and z to (0, 0,
    // 3). The vertex (1, 0, 0) must therefore appear as 0 3 0.
    m(0, 1) = -3, m(1, 0) = 3, m(2, 2) = 3, m(3, 3) = 1;  // a quarter turn about z, scaled by 3
    const WorldTransform world(m);
    writer.transform = &world;
    const auto model = MeshModel::create();
    model->mesh().vertices = {vertex(0, 0, 0), vertex(1, 0, 0), vertex(0, 0, 1)};
    model->mesh().faces = {face(0, 1, 2)};  // normal (0, -1, 0), turned to (1, 0, 0)
    const std::string text = vrml(writer, *model);
    EXPECT_NE(text.find("            0.0000 0.0000 0.0000, 0.0000 3.0000 0.0000, 0.0000 0.0000 3.0000\n"),
              std::string::npos);
    // The turned normal would be (3, 0, 0) with the scale left in; 1.000 shows that it was brought
    // back to unit length. All three vertices share the one face and so its normal.
    EXPECT_NE(text.find("        normal Normal {\n          vector\n          [\n"
                        "            1.000 0.000 0.000, 1.000 0.000 0.000, 1.000 0.000 0.000\n"),
              std::string::npos)
        << text;
}

class MeshWriterVRMLFiles : public TempFolderTest {};

TEST_F(MeshWriterVRMLFiles, FilesPagesAndFailures) {
    MeshWriterVRML writer;
    writer.uv = true;
    writer.textureFormat = 1;
    const auto model = twoPages();
    ASSERT_TRUE(writer.writeFile(*model, path("model.wrl"), nullptr));
    // The expected text is made with the full path as its name, just as writeFile passes it on.
    EXPECT_EQ(readBytes(path("model.wrl")), vrml(writer, *model, path("model.wrl")));
    EXPECT_EQ(readBytes(path("model1.jpg")), model->texture(1)->bytes);
    // The folder does not exist, so the text itself cannot be written and the call stops before
    // any page.
    EXPECT_FALSE(writer.writeFile(*model, path("absent/model.wrl"), nullptr));

    std::map<std::string, std::string> files = {{"model.wrl", "mine"}};
    // The name is taken, so the write is refused; the size of 1 checked next shows that no page
    // was added either.
    EXPECT_FALSE(writer.writeFiles(*model, files, "model.wrl", nullptr));
    EXPECT_EQ(files.size(), 1u);
    ASSERT_TRUE(writer.writeFiles(*model, files, "b.wrl", nullptr));
    EXPECT_EQ(files.count("b.jpg") + files.count("b1.jpg"), 2u);
    MemoryArchive archive;
    ASSERT_TRUE(writer.writeArchive(*model, archive, "a.wrl", nullptr));
    // The archive keeps the order of writing: the text first, then the pages in ascending order.
    EXPECT_EQ(archive.order, (std::vector<std::string>{"a.wrl", "a.jpg", "a1.jpg"}));

    // A page that cannot be encoded fails after the text was written.
    model->setTexture(1, makeTexture("not an image"));
    writer.textureFormat = 3;
    EXPECT_FALSE(writer.writeFile(*model, path("bad.wrl"), nullptr));
    EXPECT_TRUE(std::filesystem::exists(path("bad.wrl")));
    // On Linux this device opens normally but fails every write for lack of space, which tests
    // that a stream failure reaches the return value. The check skips systems without it.
    if (std::filesystem::exists("/dev/full")) {
        std::ofstream full("/dev/full");
        EXPECT_FALSE(writeVrmlText(writer, *model, full, "x.wrl", nullptr));
    }
}

}  // namespace
