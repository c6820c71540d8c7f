#include "formats/mesh/assimp_scene_import.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <sstream>

#include "document/products/mesh_model.h"
#include "document/products/mesh_test_util.h"
#include "document/temp_folder_test_util.h"
#include "formats/format_factories.h"
#include "formats/mesh/assimp_scene_reply.h"
#include "formats/mesh/fbx_mesh_reader.h"
#include "formats/mesh/hostile_collada_test_files.h"
#include "formats/mesh/scene_mesh_test_models.h"

namespace assimp_scene_import_test {

class ChildImport : public TempFolderTest {
protected:
    // A textured 4 x 3 grid through the writer of the format into name.
    std::string writeGrid(int format, const std::string& name) {
        std::unique_ptr<MeshWriter> writer = createMeshWriter(format);
        EXPECT_TRUE(writer);
        const std::string file = path(name);
        EXPECT_TRUE(writer && writer->writeFile(*scene_mesh_test::grid(4, 3), file, nullptr));
        return file;
    }
    void write(const std::string& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary) << bytes;
    }
    std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
};

std::vector<std::array<int32_t, 3>> facesOf(const MeshModel& model) {
    std::vector<std::array<int32_t, 3>> out;
    for (const MeshFace& f : model.mesh().faces)
        out.push_back({f.vertices[0], f.vertices[1], f.vertices[2]});
    return out;
}

// Damaged copies of our own COLLADA export that make Assimp run away or crash are refused with
// the reason, the model as it was and the program running; a well-formed file reads next. The
// same letter in a list hits the memory bound or the time bound, whichever is lower.
TEST_F(ChildImport, HostileColladaIsRefusedWithItsReason) {
    const std::string good = read(writeGrid(5, "good.dae"));
    const std::string letterInList = hostile_collada::letterInList(good);
    const std::string emptyUvs = hostile_collada::emptyUvArray(good);
    const std::string nested = hostile_collada::nestedNodes(good);
    ASSERT_FALSE(letterInList.empty() || emptyUvs.empty() || nested.empty());
    constexpr uint64_t MiB = uint64_t(1) << 20;
    struct Case {
        const char* name;
        const std::string& text;
        fbx_import::ReaderLimits limits;
        const char* reason;
    } const cases[] = {
        {"letter_in_list.dae",
         letterInList,
         {96 * MiB, 120},
         "the model reader ran out of memory (over 96 MiB)"},
        {"letter_in_list_slow.dae", letterInList, {8192 * MiB, 1}, "the model reader took longer than 1 s"},
        // The default bounds follow the small file: refused in seconds on any machine.
        {"letter_in_list_default.dae", letterInList, fbx_import::defaultReaderLimits(letterInList.size()),
         "the model reader ran out of memory (over 512 MiB)"},
        // An array stated empty that holds values: the file's own check, run before the library,
        // refuses it naming the file, where the library crashed on it.
        {"empty_uvs.dae", emptyUvs, {512 * MiB, 60}, "a float_array states 0 values and holds 40"},
        {"nested.dae", nested, {512 * MiB, 60}, "the model reader crashed (signal 11: Segmentation fault)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(c.name);
        write(file, c.text);
        const auto model = MeshModel::create();
        model->mesh().vertices = {mesh_test::vertex(1, 2, 3)};
        MeshReaderFBX reader;
        reader.limits = c.limits;
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(reader.readFile(*model, file, nullptr));
        const bool checked = std::string(c.reason).find("model reader") == std::string::npos;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "Error: can't import model: " +
                      (checked ? file + ": " + c.reason : std::string(c.reason) + " (" + file + ")") + "\n");
        ASSERT_EQ(model->mesh().vertices.size(), 1u);
        EXPECT_EQ(model->mesh().vertices[0].z, 3);
        EXPECT_TRUE(model->mesh().faces.empty());
    }
    MeshReaderFBX reader;
    reader.limits = fbx_import::ReaderLimits{512 * MiB, 60};
    const auto model = MeshModel::create();
    ASSERT_TRUE(reader.readFile(*model, path("good.dae"), nullptr));
    EXPECT_EQ(model->mesh().faces.size(), 24u);
}

// Files of our writers give through the child the scene Assimp gives in this process, to the
// byte of its encoding, and the same model.
TEST_F(ChildImport, WellFormedFilesMatchTheInProcessImport) {
    struct Case {
        int format;
        const char* name;
    } const cases[] = {{5, "grid.dae"}, {2, "grid.3ds"}, {9, "grid.fbx"}, {13, "grid.dxf"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = writeGrid(c.format, c.name);
        fbx_import::Scene inProcess, inChild;
        bool from3dsInProcess = false, from3dsInChild = true;
        std::string error;
        ASSERT_TRUE(fbx_import::importSceneInProcess(file, inProcess, from3dsInProcess, error)) << error;
        ASSERT_TRUE(fbx_import::importSceneInChild(file, fbx_import::defaultReaderLimits(1 << 20), inChild,
                                                   from3dsInChild, error))
            << error;
        EXPECT_EQ(from3dsInChild, c.format == 2);
        EXPECT_EQ(fbx_import::encodeSceneReply(inChild, from3dsInChild),
                  fbx_import::encodeSceneReply(inProcess, from3dsInProcess));

        const auto direct = MeshModel::create(), throughChild = MeshModel::create();
        MeshReaderFBX reference;
        reference.from3ds = from3dsInProcess;
        ASSERT_TRUE(reference.convertScene(*direct, inProcess, nullptr));
        MeshReaderFBX reader;
        ASSERT_TRUE(reader.readFile(*throughChild, file, nullptr));
        EXPECT_EQ(facesOf(*throughChild), facesOf(*direct));
        ASSERT_EQ(throughChild->mesh().vertices.size(), direct->mesh().vertices.size());
        for (size_t i = 0; i < direct->mesh().vertices.size(); ++i) {
            const MeshVertex &a = direct->mesh().vertices[i], &b = throughChild->mesh().vertices[i];
            EXPECT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z) << i;
        }
        ASSERT_EQ(throughChild->texMesh().texFaces.size(), direct->texMesh().texFaces.size());
        EXPECT_EQ(throughChild->texMesh().texVertices.size(), direct->texMesh().texVertices.size());
    }
    // Assimp's own refusal comes through as its message.
    fbx_import::Scene scene;
    bool from3ds = false;
    std::string inChild, inProcess;
    EXPECT_FALSE(fbx_import::importSceneInChild(path("none.dae"), fbx_import::defaultReaderLimits(0), scene,
                                                from3ds, inChild));
    EXPECT_FALSE(fbx_import::importSceneInProcess(path("none.dae"), scene, from3ds, inProcess));
    EXPECT_FALSE(inChild.empty());
    EXPECT_EQ(inChild, inProcess);
}

// The bounds follow the file, not the machine, up to three quarters of physical memory.
TEST(ReaderLimits, BoundsGrowWithTheFileAndStayFarAboveARealModel) {
    constexpr uint64_t MiB = uint64_t(1) << 20;
    const fbx_import::ReaderLimits small = fbx_import::defaultReaderLimits(0);
    EXPECT_EQ(small.seconds, 30u);
    EXPECT_EQ(small.memoryBytes, 512 * MiB);
    EXPECT_EQ(fbx_import::defaultReaderLimits(MiB).memoryBytes, 576 * MiB);
    EXPECT_EQ(fbx_import::defaultReaderLimits(10 * MiB + 1).memoryBytes, 1152 * MiB + 64);
    EXPECT_EQ(fbx_import::defaultReaderLimits(uint64_t(1) << 30).seconds, 30u + 1024u);
    EXPECT_EQ(fbx_import::defaultReaderLimits(MiB - 1).seconds, 30u);
    EXPECT_EQ(fbx_import::defaultReaderLimits(MiB).seconds, 31u);
    const uint64_t physical = uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE));
    const uint64_t machine = std::max<uint64_t>(2048 * MiB, physical / 4 * 3);
    EXPECT_EQ(fbx_import::defaultReaderLimits(uint64_t(1) << 40).memoryBytes, machine);
    EXPECT_EQ(fbx_import::defaultReaderLimits(UINT64_MAX).memoryBytes, machine);
}

// A scene of every field: two nodes, one without a mesh; a mesh with an element of each kind.
fbx_import::Scene everyField() {
    fbx_import::Scene scene;
    fbx_import::Node empty;
    empty.name = "root";
    empty.globalTransform[0] = 2;
    scene.nodes.push_back(empty);
    fbx_import::Node node;
    node.name = "part";
    for (int i = 0; i < 16; ++i)
        node.globalTransform[i] = 0.5 * i;
    node.mesh = std::make_shared<fbx_import::Mesh>();
    node.mesh->controlPoints = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    node.mesh->polygonSizes = {3};
    node.mesh->polygonVertices = {0, 1, 2};
    fbx_import::LayerElement<std::array<double, 4>> colour;
    colour.mapping = fbx_import::Mapping::ByPolygonVertex;
    colour.reference = fbx_import::Reference::IndexToDirect;
    colour.direct = {{0.25, 0.5, 0.75, 1}};
    colour.index = {0, 0, 0};
    node.mesh->colours.push_back(colour);
    fbx_import::LayerElement<std::array<double, 2>> uv;
    uv.mapping = fbx_import::Mapping::AllSame;
    uv.direct = {{0.125, 0.875}};
    node.mesh->uvs.push_back(uv);
    fbx_import::LayerElement<int32_t> material;
    material.mapping = fbx_import::Mapping::ByPolygon;
    material.index = {4};
    node.mesh->materials.push_back(material);
    node.mesh->textures = {"page 0.png", ""};
    scene.nodes.push_back(node);
    return scene;
}

// Every field comes back; a cut, a byte more, a count past the bytes and values outside their
// ranges are refused.
TEST(SceneReply, CarriesTheSceneAndRefusesDamagedBytes) {
    const std::string bytes = fbx_import::encodeSceneReply(everyField(), true);
    fbx_import::Reply reply;
    ASSERT_TRUE(fbx_import::decodeReply(bytes.data(), bytes.size(), reply));
    EXPECT_TRUE(reply.imported);
    EXPECT_TRUE(reply.from3ds);
    ASSERT_EQ(reply.scene.nodes.size(), 2u);
    EXPECT_FALSE(reply.scene.nodes[0].mesh);
    ASSERT_TRUE(reply.scene.nodes[1].mesh);
    EXPECT_EQ(reply.scene.nodes[1].mesh->uvs.at(0).mapping, fbx_import::Mapping::AllSame);
    EXPECT_EQ(reply.scene.nodes[1].mesh->materials.at(0).index, std::vector<int32_t>{4});
    EXPECT_EQ(reply.scene.nodes[1].mesh->textures, (std::vector<std::string>{"page 0.png", ""}));
    EXPECT_EQ(fbx_import::encodeSceneReply(reply.scene, reply.from3ds), bytes);

    for (size_t size = 0; size < bytes.size(); ++size) {
        // Whole but short: the header states the bytes that are there.
        std::string cut = bytes.substr(0, size);
        if (size >= fbx_import::kReplyHeaderBytes) {
            const uint64_t payload = size - fbx_import::kReplyHeaderBytes;
            cut.replace(8, 8, reinterpret_cast<const char*>(&payload), 8);
        }
        EXPECT_FALSE(fbx_import::decodeReply(cut.data(), cut.size(), reply)) << size;
    }
    std::string longer = bytes + '\0';
    const uint64_t payload = longer.size() - fbx_import::kReplyHeaderBytes;
    longer.replace(8, 8, reinterpret_cast<const char*>(&payload), 8);
    EXPECT_FALSE(fbx_import::decodeReply(longer.data(), longer.size(), reply));
    EXPECT_FALSE(fbx_import::decodeReply(bytes.data(), bytes.size() - 1, reply));

    // Byte offsets into the payload: kind 0, from3ds 1, node count 2, the first name's size 10.
    const size_t at = fbx_import::kReplyHeaderBytes;
    const size_t firstMesh = at + 1 + 1 + 8 + (8 + 4) + 128 + 1 + (8 + 4) + 128 + 1;
    struct Damage {
        const char* what;
        size_t offset;
        uint64_t value;
        size_t width;
    } const damages[] = {
        {"kind", at, 3, 1},
        {"from3ds flag", at + 1, 2, 1},
        {"node count", at + 2, 3, 8},
        {"name size", at + 10, 1000, 8},
        {"mesh flag", at + 1 + 1 + 8 + 12 + 128, 2, 1},
        {"point count", firstMesh, 1000, 8},
        {"point count, wrapping", firstMesh, uint64_t(1) << 61, 8},
        {"colour mapping", firstMesh + 8 + 3 * 12 + 8 + 4 + 8 + 12 + 8, 5, 1},
        {"colour reference", firstMesh + 8 + 3 * 12 + 8 + 4 + 8 + 12 + 8 + 1, 2, 1},
        // The texture names end the payload: a count, "page 0.png" and "".
        {"texture count", bytes.size() - (8 + 8 + 10 + 8), 3, 8},
        {"texture name size", bytes.size() - (8 + 10 + 8), 11 + 8, 8},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        std::string damaged = bytes;
        damaged.replace(d.offset, d.width, reinterpret_cast<const char*>(&d.value), d.width);
        EXPECT_FALSE(fbx_import::decodeReply(damaged.data(), damaged.size(), reply));
    }
    // The offsets name the fields they damage: the values as encoded read back.
    EXPECT_EQ(uint8_t(bytes[firstMesh + 8 + 3 * 12 + 8 + 4 + 8 + 12 + 8]),
              uint8_t(fbx_import::Mapping::ByPolygonVertex));
    EXPECT_EQ(uint8_t(bytes[at + 1 + 1 + 8 + 12 + 128]), 0u);
    EXPECT_EQ(bytes.substr(bytes.size() - 18, 10), "page 0.png");
    uint64_t points = 0;
    std::memcpy(&points, bytes.data() + firstMesh, 8);
    EXPECT_EQ(points, 3u);

    const std::string error = fbx_import::encodeErrorReply("No suitable reader found");
    ASSERT_TRUE(fbx_import::decodeReply(error.data(), error.size(), reply));
    EXPECT_FALSE(reply.imported);
    EXPECT_EQ(reply.error, "No suitable reader found");
}

}  // namespace assimp_scene_import_test
