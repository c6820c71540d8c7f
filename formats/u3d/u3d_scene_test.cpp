/*
 * Checks U3D writing and reading at three levels: single values through the bit coder, scenes
 * through encodeScene and decodeScene, and models through MeshWriterU3D, a file on disk and
 * MeshReaderU3D. The writer tests start from one small quad, look at names, transforms and indices
 * in the decoded scene, then compare the model read back with its source. The decoder tests patch
 * encoded bytes, at computed offsets or at random, and expect a refusal or a scene that is
 * consistent in itself. Random input comes from fixed seeds, so a failing round can be repeated.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/tie_points/world_transform.h"
#include "formats/points/point_export_test_clouds.h"
#include "formats/u3d/u3d_bitstream.h"
#include "formats/u3d/u3d_mesh_reader.h"
#include "formats/u3d/u3d_scene.h"
#include "formats/u3d/u3d_writers.h"
#include "foundation/progress.h"

namespace {

using point_export_test::TempFolder;

// The reader has to make the same calls in the same order as the writer, and has to be given the
// same ranges. The test therefore keeps its own log of what it wrote and replays it.
TEST(U3DBitstream, MixedValuesRoundTripAndRawBytesStayReadable) {
    std::mt19937 random(7);
    u3d::BitWriter w;
    std::vector<uint32_t> values;
    w.writeU32(0x00443355);
    for (int i = 0; i < 5000; ++i) {
        // Kinds 0 to 2 draw from ranges up to 20000, kind 3 from ranges of 1 to 5. A range of 1
        // leaves 0 as the one possible value.
        const uint32_t kind = random() % 4;
        // Small ranges as well as ranges past the coder's precision, sent as words.
        const uint32_t range = kind == 3 ? 1 + random() % 5 : 1 + random() % 20000;
        // For kind 0 the value may exceed a byte. Both sides cut it with the same cast, so 300 is
        // written and expected as 44. For kind 1 a quarter of a whole number below 20000 is exact
        // in a float, so the comparison can be exact too.
        const uint32_t value = random() % range;
        values.push_back(kind);
        values.push_back(range);
        values.push_back(value);
        if (kind == 0)
            w.writeU8(uint8_t(value));
        else if (kind == 1)
            w.writeF32(float(value) * 0.25f);
        else if (kind == 2)
            w.writeStatic(range, value);
        else
            w.writeStatic(range, value);
    }
    // The output is expected to come in whole 32-bit words, whatever the mix of values before it.
    const std::string bytes = w.finish();
    ASSERT_EQ(bytes.size() % 4, 0u);
    // A coder at rest sends uncompressed bytes as they are.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x55\x33\x44\x00", 4));

    u3d::BitReader r(bytes.data(), bytes.size());
    EXPECT_EQ(r.readU32(), 0x00443355u);
    // The log is flat, with three entries per value: kind, range, value.
    for (size_t i = 0; i < values.size(); i += 3) {
        const uint32_t kind = values[i], range = values[i + 1], value = values[i + 2];
        if (kind == 0)
            ASSERT_EQ(r.readU8(), uint8_t(value)) << i;
        else if (kind == 1)
            ASSERT_EQ(r.readF32(), float(value) * 0.25f) << i;
        else if (kind == 2)
            ASSERT_EQ(r.readStatic(range), value) << i;
        else
            ASSERT_EQ(r.readStatic(range), value) << i;
    }
    EXPECT_FALSE(r.failed());
}

// Reading exactly what was written must not count as a failure; reading on beyond it must.
TEST(U3DBitstream, ReadingFarPastTheEndFails) {
    u3d::BitWriter w;
    w.writeU32(5);
    const std::string bytes = w.finish();
    u3d::BitReader r(bytes.data(), bytes.size());
    EXPECT_EQ(r.readU32(), 5u);
    EXPECT_FALSE(r.failed());
    // The test looks at the flag after all eight reads and leaves open which of them sets it.
    for (int i = 0; i < 8; ++i)
        r.readU8();
    EXPECT_TRUE(r.failed());
    // A fresh reader, so that its flag starts clear. When five bytes cannot be had, the result is
    // an empty string and not the shorter piece that is there.
    u3d::BitReader strings(bytes.data(), bytes.size());
    EXPECT_EQ(strings.readBytes(5), "");
    EXPECT_TRUE(strings.failed());
}

TEST(U3DAuthoring, FileColoursAreClampedToBytes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The conversion cuts and does not round: 0.5 * 255 = 127.5 becomes 127. Values outside 0 to
    // 1, the infinities and NaN must also land on a defined byte.
    const struct {
        float in;
        int out;
    } cases[] = {{1.0f, 255},
                 {0.5f, 127},
                 {0.0f, 0},
                 {-0.5f, 0},
                 {7.0f, 255},
                 {nan, 0},
                 {std::numeric_limits<float>::infinity(), 255},
                 {-std::numeric_limits<float>::infinity(), 0}};
    for (const auto& c : cases)
        EXPECT_EQ(u3d_authoring::clampedByte(c.in), c.out) << c.in;
}

// Two triangles over four vertices with colours.
std::shared_ptr<MeshModel> quadModel() {
    auto model = MeshModel::create();
    auto& v = model->mesh().vertices;
    v.resize(4);
    // The box runs from (0, 0, 0) to (2, 4, 6), so its centre is (1, 2, 3). Three different
    // non-zero numbers make swapped axes or a forgotten offset show up. The last vertex is lifted,
    // so that the second triangle leaves the plane z = 0.
    const float p[4][3] = {{0, 0, 0}, {2, 0, 0}, {2, 4, 0}, {0, 4, 6}};
    for (int i = 0; i < 4; ++i) {
        v[i].x = p[i][0];
        v[i].y = p[i][1];
        v[i].z = p[i][2];
        // Red is 0, 10, 20, 30, which tells the vertices apart if their order changes.
        v[i].red = uint8_t(10 * i);
        v[i].green = 100;
        v[i].blue = 255;
    }
    // The triangles share the edge from 0 to 2. Vertex 1 belongs to face 0 alone, so its normal is
    // that of face 0, and a later check relies on this.
    model->mesh().faces.resize(2);
    model->mesh().faces[0].vertices[0] = 0;
    model->mesh().faces[0].vertices[1] = 1;
    model->mesh().faces[0].vertices[2] = 2;
    model->mesh().faces[1].vertices[0] = 0;
    model->mesh().faces[1].vertices[1] = 2;
    model->mesh().faces[1].vertices[2] = 3;
    // The writer looks at this flag as well as at its own option; colour values in the vertices
    // are not enough for a coloured export.
    model->setHasColours(true);
    return model;
}

// Returns void because ASSERT_TRUE needs that in a helper. A failed assertion leaves this function
// but not the test that called it.
void addPages(MeshModel& model, int pages) {
    auto& tex = model.texMesh();
    tex.texVertices = {{0.0f, 0.25f}, {1.0f, 0.25f}, {1.0f, 1.0f}, {0.5f, 0.5f}};
    tex.texFaces.resize(2);
    for (int f = 0; f < 2; ++f) {
        // The same fan as the mesh faces: corners 0, 1, 2 for the first face and 0, 2, 3 for the
        // second.
        tex.texFaces[f].texVertices[0] = 0;
        tex.texFaces[f].texVertices[1] = f + 1;
        tex.texFaces[f].texVertices[2] = f + 2;
        // The second face uses the last page. With three pages no face uses page 1, yet the export
        // must still carry it so that page numbers keep their meaning.
        tex.texFaces[f].page = f == 0 ? 0 : pages - 1;
    }
    for (int i = 0; i < pages; ++i) {
        // Each page is one flat value, 40 * i + 10: page 0 holds 10 and page 2 holds 90. A flat
        // image survives lossy coding closely enough to tell the pages apart.
        image<unsigned char> rgb(8, 4, 3);
        for (uint64_t y = 0; y < 4; ++y)
            for (uint64_t x = 0; x < 8 * 3; ++x)
                rgb.row(y)[x] = uint8_t(40 * i + 10);
        auto page = std::make_shared<Texture>();
        ASSERT_TRUE(page->setImage(&rgb, 3));
        model.setTexture(i, page);
    }
}

std::vector<std::string> materialNames(const std::vector<u3d::Material>& items) {
    std::vector<std::string> names;
    for (const auto& item : items)
        names.push_back(item.name);
    return names;
}

TEST(MeshWriterU3D, ColouredModelRoundTripsThroughTheFile) {
    TempFolder folder("u3d_coloured");
    const auto model = quadModel();
    MeshWriterU3D writer;
    EXPECT_EQ(writer.capabilities(), 54);
    EXPECT_FALSE(writer.normals);
    const std::string path = folder.file("model.u3d");
    ASSERT_TRUE(writer.writeFile(*model, path, nullptr));

    u3d::Scene scene;
    ASSERT_TRUE(u3d::decodeScene(point_export_test::fileBytes(path), scene));
    // The order is that in which buildScene adds the nodes: model, camera, light. The indices
    // below depend on it.
    ASSERT_EQ(scene.nodes.size(), 3u);
    EXPECT_EQ(scene.nodes[0].name, "ModelNode1");
    EXPECT_EQ(scene.nodes[1].name, "Camera1");
    // Elements 12, 13 and 14 of the matrix are the translation, so this is the camera's z.
    EXPECT_EQ(scene.nodes[1].parents[0].transform[14], 50.0f);
    EXPECT_EQ(scene.nodes[2].name, "DirectionalLight1");
    ASSERT_EQ(scene.lights.size(), 1u);
    EXPECT_EQ(scene.lights[0].name, "LightResource1");
    // Positions are relative to the box centre (1, 2, 3) that the node carries.
    const u3d::Matrix4& t = scene.nodes[0].parents[0].transform;
    EXPECT_EQ(t[12], 1.0f);
    EXPECT_EQ(t[13], 2.0f);
    EXPECT_EQ(t[14], 3.0f);
    ASSERT_EQ(scene.meshes.size(), 1u);
    // Vertex 0 has x = 0 and the centre has x = 1, which leaves -1.
    EXPECT_EQ(scene.meshes[0].positions[0], -1.0f);
    EXPECT_TRUE(scene.meshes[0].excludeNormals);
    ASSERT_EQ(scene.materials.size(), 1u);
    EXPECT_EQ(scene.materials[0].name, "Material1");
    // A coloured model gets a white material, and its colours travel with the vertices.
    EXPECT_EQ(scene.materials[0].diffuse[1], 1.0f);
    ASSERT_EQ(scene.nodes[0].shadingModifiers.size(), 1u);
    EXPECT_EQ(scene.nodes[0].shadingModifiers[0].shaderLists[0][0], "ShaderLitTexture1");

    auto back = MeshModel::create();
    MeshReaderU3D reader;
    ASSERT_TRUE(reader.readFile(*back, path, nullptr));
    ASSERT_EQ(back->mesh().vertices.size(), 4u);
    ASSERT_EQ(back->mesh().faces.size(), 2u);
    EXPECT_TRUE(back->hasColours());
    // Positions can be compared exactly: they and the centre are small whole numbers, so taking
    // the centre off and adding it back loses nothing in a float.
    for (size_t i = 0; i < 4; ++i) {
        const MeshVertex& a = model->mesh().vertices[i];
        const MeshVertex& b = back->mesh().vertices[i];
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
        EXPECT_EQ(a.z, b.z);
        EXPECT_EQ(a.red, b.red);
        EXPECT_EQ(a.blue, b.blue);
    }
    EXPECT_EQ(back->mesh().faces[1].vertices[2], 3);
    EXPECT_TRUE(back->texMesh().texVertices.empty());

    // The encoder's quality factors: 1000 for the geometry, 250 for the shading.
    u3d::Scene built;
    // Looks at the scene before it is encoded, which needs no file.
    ASSERT_TRUE(writer.buildScene(*model, built, nullptr));
    EXPECT_EQ(built.meshes[0].quality.position, 1000u);
    EXPECT_EQ(built.materials[0].quality, 250u);
    EXPECT_EQ(built.shaders[0].quality, 250u);

    // Colours off: the default colour and no colours per vertex; normals kept on request.
    writer.colors = false;
    writer.normals = true;
    // Overwrites the first file and decodes into the same scene object, so the checks below must
    // see the new content alone.
    ASSERT_TRUE(writer.writeFile(*model, path, nullptr));
    ASSERT_TRUE(u3d::decodeScene(point_export_test::fileBytes(path), scene));
    EXPECT_FLOAT_EQ(scene.materials[0].diffuse[0], 0.341176f);
    EXPECT_FLOAT_EQ(scene.materials[0].diffuse[2], 0.878431f);
    EXPECT_TRUE(scene.meshes[0].diffuse.empty());
    EXPECT_FALSE(scene.meshes[0].excludeNormals);
    EXPECT_NEAR(scene.meshes[0].normals[5], 1.0f, 1e-6);  // vertex 1 lies on face 0 only, in z = 0
}

// Covers the page path: one material, shader and texture per page, tied together by names that
// carry the page number.
TEST(MeshWriterU3D, TexturedModelNamesEveryPageAndHasNoLight) {
    TempFolder folder("u3d_textured");
    const auto model = quadModel();
    addPages(*model, 3);
    MeshWriterU3D writer;
    const std::string path = folder.file("textured.u3d");
    ASSERT_TRUE(writer.writeFile(*model, path, nullptr));
    u3d::Scene scene;
    ASSERT_TRUE(u3d::decodeScene(point_export_test::fileBytes(path), scene));
    EXPECT_TRUE(scene.lights.empty());
    EXPECT_EQ(materialNames(scene.materials),
              (std::vector<std::string>{"Material0", "Material1", "Material2"}));
    ASSERT_EQ(scene.shaders.size(), 3u);
    ASSERT_EQ(scene.textures.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(scene.shaders[i].name, "ShaderLitTexture" + std::to_string(i));
        EXPECT_EQ(scene.shaders[i].textures, std::vector<std::string>{"Texture" + std::to_string(i)});
        EXPECT_EQ(scene.textures[i].name, "Texture" + std::to_string(i));
        EXPECT_EQ(scene.textures[i].compression, 1);  // JPEG
        // A textured page is lit by its emissive colour, set to 1. This goes with the lack of a
        // light node.
        EXPECT_EQ(scene.materials[i].attributes, 8u);
        EXPECT_EQ(scene.materials[i].emissive[0], 1.0f);
    }
    // Vertex colours are dropped from a textured export; v is stored as 1 - v.
    const u3d::Mesh& mesh = scene.meshes[0];
    EXPECT_TRUE(mesh.diffuse.empty());
    EXPECT_EQ(mesh.texCoords[1], 0.75f);
    // The shading index of a face is its page number, so the second face gets 2 although page 1 is
    // not used.
    EXPECT_EQ(mesh.faceShading, (std::vector<uint32_t>{0, 2}));

    auto back = MeshModel::create();
    MeshReaderU3D reader;
    ASSERT_TRUE(reader.readFile(*back, path, nullptr));
    EXPECT_FALSE(back->hasColours());
    ASSERT_EQ(back->texMesh().texVertices.size(), 4u);
    // The reader has to undo the flip: the file holds 0.75 and the model gets 1 - 0.75 = 0.25
    // back.
    EXPECT_EQ(back->texMesh().texVertices[0].v, 0.25f);
    ASSERT_EQ(back->texMesh().texFaces.size(), 2u);
    EXPECT_EQ(back->texMesh().texFaces[1].page, 2);
    EXPECT_EQ(back->texMesh().texFaces[1].texVertices[2], 3);
    ASSERT_EQ(back->textureCount(), 3u);
    // The decoded image belongs to the caller, hence the unique_ptr. This layout gives four
    // channels, and the opaque fourth one is checked below.
    std::unique_ptr<image<unsigned char>> page2(back->texture(2)->decodeImage(ChannelLayout::fromPreset(2)));
    ASSERT_TRUE(page2);
    EXPECT_EQ(page2->width, 8u);
    EXPECT_EQ(page2->channels, 4);
    EXPECT_NEAR(page2->row(1)[0], 90, 3);  // JPEG keeps a flat page near its value
    EXPECT_EQ(page2->row(1)[3], 255);

    // Without uv the same model is exported untextured, and still without a light.
    writer.uv = false;
    ASSERT_TRUE(writer.writeFile(*model, path, nullptr));
    ASSERT_TRUE(u3d::decodeScene(point_export_test::fileBytes(path), scene));
    // Comparing the whole list also shows that decodeScene replaces what the scene held before:
    // three materials from the first file must be gone.
    EXPECT_EQ(materialNames(scene.materials), std::vector<std::string>{"Material1"});
    EXPECT_TRUE(scene.textures.empty());
    EXPECT_TRUE(scene.lights.empty());
}

class U3dProgressRecorder : public ProgressCallback {
public:
    // Keeps the raw sequence of reports, so a test can look at the last one. Subranges and status
    // texts are ignored.
    void progress(double percent) override { values.push_back(percent); }
    void subrange(double, double) override {}
    void status(const char*) override {}
    std::vector<double> values;
};

// With an output transform the file holds output positions relative to the transformed centre,
// and a reader with the same transform gives the internal positions back.
TEST(MeshWriterU3D, OutputTransformMovesTheCentreIntoTheNode) {
    TempFolder folder("u3d_transform");
    const auto model = quadModel();
    // Texture coordinates without pages: still untextured.
    model->texMesh().texVertices = {{0.5f, 0.5f}};
    // The counts of texture faces and mesh faces match here, so the missing pages are the one
    // condition that keeps the model untextured.
    model->texMesh().texFaces.resize(2);
    matrix4d m;
    // Doubles each coordinate and moves x by 100, so (1, 2, 3) becomes (102, 4, 6). The elements
    // not set are taken to be zero.
    m(0, 0) = m(1, 1) = m(2, 2) = 2;
    m(0, 3) = 100;
    m(3, 3) = 1;
    // Writer and reader hold a pointer to this object, so it has to live until both are done.
    const WorldTransform world(m);
    MeshWriterU3D writer;
    writer.transform = &world;
    const std::string path = folder.file("moved.u3d");
    U3dProgressRecorder progress;
    ASSERT_TRUE(writer.writeFile(*model, path, &progress));
    ASSERT_FALSE(progress.values.empty());
    // Four vertices and two faces make six steps, too few for an intermediate report. The closing
    // report of the mesh gives 6 * 100 / 6 = 100.
    EXPECT_EQ(progress.values.back(), 100.0);

    u3d::Scene scene;
    ASSERT_TRUE(u3d::decodeScene(point_export_test::fileBytes(path), scene));
    const u3d::Matrix4& t = scene.nodes[0].parents[0].transform;
    EXPECT_EQ(t[12], 102.0f);  // toWorld of the box centre (1, 2, 3)
    EXPECT_EQ(t[13], 4.0f);
    EXPECT_EQ(t[14], 6.0f);
    EXPECT_EQ(scene.meshes[0].positions[3], 2.0f);  // vertex (2, 0, 0) -> (104, 0, 0) - centre
    EXPECT_EQ(scene.meshes[0].positions[4], -4.0f);
    EXPECT_TRUE(scene.meshes[0].texCoords.empty());
    EXPECT_EQ(materialNames(scene.materials), std::vector<std::string>{"Material1"});
    EXPECT_EQ(scene.lights.size(), 1u);

    MeshReaderU3D reader;
    reader.transform = &world;
    auto back = MeshModel::create();
    ASSERT_TRUE(reader.readFile(*back, path, nullptr));
    // The positions went through the transform and back, so the comparison allows for a few units
    // of rounding.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(back->mesh().vertices[i].x, model->mesh().vertices[i].x) << i;
        EXPECT_FLOAT_EQ(back->mesh().vertices[i].z, model->mesh().vertices[i].z) << i;
    }
}

// A scene made by hand: two model nodes, the first translated by (10, 0, 0) and coloured.
u3d::Scene twoModelScene() {
    u3d::Scene scene;
    for (int k = 0; k < 2; ++k) {
        u3d::Node node;
        node.kind = u3d::Node::Model;
        node.name = "Model" + std::to_string(k);
        // A node finds its geometry by name: the mesh below must carry exactly this string.
        node.resource = "Mesh" + std::to_string(k);
        node.parents.resize(1);
        node.parents[0].transform[12] = k == 0 ? 10.0f : -5.0f;
        scene.nodes.push_back(node);
        u3d::Mesh mesh;
        mesh.name = node.resource;
        mesh.excludeNormals = true;
        mesh.shadings.resize(1);
        // Attribute 1 says that vertex colours are present, as in the mesh writer. It has to agree
        // with the diffuse arrays filled below.
        mesh.shadings[0].attributes = 1;
        // The third vertex has z = k, so the two meshes can be told apart after reading.
        mesh.positions = {0, 0, 0, 1, 0, 0, 0, 1, float(k)};
        // Three colours of four floats each, indexed by faceDiffuse. The 0.5 in the first one
        // shows how the reader converts to bytes.
        mesh.diffuse = {1, 0.5f, 0, 1, 0, 0, 0, 1, 0.2f, 0.2f, 0.2f, 1};
        mesh.faceShading = {0};
        mesh.facePositions = {0, 1, 2};
        mesh.faceDiffuse = {0, 1, 2};
        scene.meshes.push_back(mesh);
    }
    return scene;
}

TEST(MeshReaderU3D, FirstModelNodeWithItsTranslationAndColours) {
    TempFolder folder("u3d_reader");
    const std::string path = folder.file("two.u3d");
    {
        // The inner scope closes the stream, so that all bytes are on disk before the reader opens
        // the file.
        std::ofstream out(path, std::ios::binary);
        out << u3d::encodeScene(twoModelScene());
    }
    auto model = MeshModel::create();
    MeshReaderU3D reader;
    ASSERT_TRUE(reader.readFile(*model, path, nullptr));
    ASSERT_EQ(model->mesh().vertices.size(), 3u);
    // The mesh has x = 1 and the first node adds 10. The second node would have given 1 - 5 = -4.
    EXPECT_EQ(model->mesh().vertices[1].x, 11.0f);
    EXPECT_EQ(model->mesh().vertices[2].z, 0.0f);  // the second model's mesh would give 1
    const MeshVertex& v = model->mesh().vertices[0];
    EXPECT_EQ(v.x, 10.0f);
    EXPECT_EQ(int(v.red), 255);
    EXPECT_EQ(int(v.green), 127);
    EXPECT_EQ(int(v.blue), 0);
    EXPECT_TRUE(model->hasColours());

    // No model node: success, the model as it was.
    u3d::Scene empty;
    // The model still holds the three vertices read above, which shows that an empty scene does
    // not clear it.
    ASSERT_TRUE(reader.readScene(*model, empty));
    EXPECT_EQ(model->mesh().vertices.size(), 3u);
    EXPECT_FALSE(reader.readFile(*model, folder.file("missing.u3d"), nullptr));
}

// Offset of the first block of a type at the top level or inside chains.
size_t findU3dBlock(const std::string& bytes, uint32_t type) {
    // Looks at aligned words only and returns the first match. Ordinary data with the same value
    // would match as well, so callers need a type that does not turn up earlier by chance. They
    // also check for npos before they add offsets.
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        uint32_t v;
        // Copied because a char buffer need not be aligned for a uint32_t.
        std::memcpy(&v, bytes.data() + i, 4);
        if (v == type)
            return i;
    }
    return std::string::npos;
}

TEST(U3DDecoder, RefusesTruncatedBlocksAndCountsTheBlockCannotHold) {
    const std::string bytes = u3d::encodeScene(twoModelScene());
    u3d::Scene scene;
    ASSERT_TRUE(u3d::decodeScene(bytes, scene));
    // Every cut inside the file leaves some block short.
    for (size_t cut = 0; cut < bytes.size(); cut += 3)
        EXPECT_FALSE(u3d::decodeScene(bytes.substr(0, cut), scene)) << cut;

    // The base mesh's position count, a raw field after its name and chain index.
    const size_t base = findU3dBlock(bytes, u3d::kClodBaseMesh);
    ASSERT_NE(base, std::string::npos);
    // 12 bytes of block header, 2 for the name's length, 5 for the name, 4 for the chain index and
    // 4 for the face count: the field lies 27 bytes into the block. That is no multiple of 4, so
    // it is written with memcpy.
    const size_t positionsField = base + 12 + 2 + std::strlen("Mesh0") + 4 + 4;
    // The mesh has three positions, so 4 is the smallest count that is too large. At 12 bytes a
    // position, 0xFFFFFFFF of them also no longer fit a 32-bit byte count, so a decoder that
    // multiplied in 32 bits would wrap.
    for (uint32_t count : {4u, 0x10000000u, 0xFFFFFFFFu}) {
        // A fresh copy for each count keeps the damage from adding up.
        std::string damaged = bytes;
        std::memcpy(&damaged[positionsField], &count, 4);
        EXPECT_FALSE(u3d::decodeScene(damaged, scene)) << count;
    }
    // A face count far beyond what the block holds.
    std::string damaged = bytes;
    const uint32_t faces = 0x7FFFFFFF;
    // The face count sits directly in front of the position count.
    std::memcpy(&damaged[positionsField - 4], &faces, 4);
    EXPECT_FALSE(u3d::decodeScene(damaged, scene));
    // A block claiming more data than the file has.
    damaged = bytes;
    const uint32_t size = 0x7FFFFFF0;
    // The second word of a block header is the size of its data.
    std::memcpy(&damaged[base + 4], &size, 4);
    EXPECT_FALSE(u3d::decodeScene(damaged, scene));
}

// A node chain that holds a second node block before its shading modifier: the second node grows
// the node vector, and the modifier still goes to the chain's own node, the first one.
TEST(U3DDecoder, ModifierAfterASecondNodeOfTheChainGoesToTheChainsNode) {
    u3d::Scene scene;
    scene.nodes.resize(1);
    scene.nodes[0].name = "A";
    u3d::ShadingModifier modifier;
    modifier.name = "A";
    modifier.shaderLists = {{"Shader"}};
    scene.nodes[0].shadingModifiers.push_back(modifier);
    std::string bytes = u3d::encodeScene(scene);
    // Holds the string by reference, so it also sees the bytes as they are after the insertion
    // below.
    const auto u32At = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, &bytes[at], 4);
        return v;
    };
    // The chain's contained blocks start after its name, type, attributes, padding and count.
    const size_t chain = findU3dBlock(bytes, u3d::kModifierChain);
    ASSERT_NE(chain, std::string::npos);
    const size_t countField = chain + 12 + 12;  // "A": 2 + 1 + 8 bytes padded to 12
    ASSERT_EQ(u32At(countField), 2u);
    const size_t nodeBlock = countField + 4;
    ASSERT_EQ(u32At(nodeBlock), uint32_t(u3d::kGroupNode));
    // A header of 12 bytes plus the data rounded up to a multiple of 4: 45 bytes of data take 48,
    // so the block takes 60. The assertion after this confirms it by finding the modifier there.
    const size_t nodeSize = 12 + ((u32At(nodeBlock + 4) + 3) & ~3u);
    ASSERT_EQ(u32At(nodeBlock + nodeSize), uint32_t(u3d::kShadingModifier));
    // Puts a copy of the node block between the original and the modifier. The chain starts before
    // this point, so its offsets stay valid.
    bytes.insert(nodeBlock + nodeSize, bytes.substr(nodeBlock, nodeSize));
    // Count, chain size and file size must all grow with the insertion. With a count of 2 the
    // modifier would no longer be among the chain's blocks. The file size is taken after the
    // insertion.
    const uint32_t count = 3, chainSize = u32At(chain + 4) + uint32_t(nodeSize);
    const uint64_t fileSize = bytes.size();
    std::memcpy(&bytes[countField], &count, 4);
    std::memcpy(&bytes[chain + 4], &chainSize, 4);
    // 12 bytes of block header, then 12 bytes of the file header's data. The field is 8 bytes
    // wide, hence the uint64_t.
    std::memcpy(&bytes[12 + 12], &fileSize, 8);  // the header's file size field

    u3d::Scene decoded;
    ASSERT_TRUE(u3d::decodeScene(bytes, decoded));
    ASSERT_EQ(decoded.nodes.size(), 2u);
    ASSERT_EQ(decoded.nodes[0].shadingModifiers.size(), 1u);
    EXPECT_EQ(decoded.nodes[0].shadingModifiers[0].shaderLists[0][0], "Shader");
    EXPECT_TRUE(decoded.nodes[1].shadingModifiers.empty());
}

// Damaged bytes anywhere (a textured scene, so that every block kind is there) give false or a
// scene whose indices stay inside their arrays; never a read outside the file.
TEST(U3DDecoder, DamagedFilesNeverIndexOutsideTheirArrays) {
    const auto model = quadModel();
    addPages(*model, 2);
    MeshWriterU3D writer;
    u3d::Scene built;
    ASSERT_TRUE(writer.buildScene(*model, built, nullptr));
    const std::string bytes = u3d::encodeScene(built);
    std::mt19937 random(11);
    // Counts the rounds that got through. Without it a decoder that refused everything would pass.
    int decoded = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string damaged = bytes;
        // One to four bytes are hit per round. A hit may repeat a place or write the value that
        // was there, so a few rounds can leave the file intact.
        for (int k = 0; k < 1 + round % 4; ++k)
            damaged[random() % damaged.size()] = static_cast<char>(random());
        u3d::Scene scene;
        // Refusing is a valid result; the checks below apply to scenes that were accepted.
        if (!u3d::decodeScene(damaged, scene))
            continue;
        ++decoded;
        for (const u3d::Mesh& mesh : scene.meshes) {
            // Indices count whole entries, so the float arrays are divided by their stride: 3 for
            // a position, 4 for a texture coordinate.
            for (uint32_t i : mesh.facePositions)
                ASSERT_LT(i, mesh.positions.size() / 3);
            for (uint32_t i : mesh.faceTexCoords)
                ASSERT_LT(i, mesh.texCoords.size() / 4);
            for (uint32_t s : mesh.faceShading)
                ASSERT_LT(s, mesh.shadings.size());
        }
        auto read = MeshModel::create();
        // The result is not looked at, since either answer is allowed for a damaged scene. The
        // call just has to come back.
        MeshReaderU3D().readScene(*read, scene);
    }
    EXPECT_GT(decoded, 0);  // damage inside floats and names still decodes
}

}  // namespace
