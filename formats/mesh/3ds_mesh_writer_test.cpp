/*
 * Parses the 3DS writer's output with a small chunk walker and checks structure, counts, names and
 * camera values, then has Assimp open the files. chunksOf flattens the nested chunks into a list
 * in file order, find and namesOf pick from it by id, and u16At, u32At and f32At read values
 * relative to a chunk's header. A header takes 6 bytes, two of id and four of length, so payload
 * positions are written as offset + 6 + n. The walker decodes the bytes itself, so a wrong length
 * written by Io3ds cannot cancel out.
 */
#include "formats/mesh/3ds_mesh_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "document/temp_folder_test_util.h"
#include "formats/mesh/io3ds_chunks.h"
#include "formats/mesh/scene_mesh_test_models.h"

namespace {

using namespace scene_mesh_test;

struct Chunk {
    uint16_t id;
    // Counts the header and everything nested in the chunk, so offset + length is where the next
    // sibling starts.
    uint32_t length;
    size_t offset;  // of the header
    // The id of the enclosing chunk; 0 for the outermost one.
    uint16_t parent;
};

uint16_t u16At(const std::string& b, size_t at) {
    // Low byte first, put together by hand so the byte order of the host does not matter. The
    // casts to uint8_t keep bytes from 0x80 up from turning negative where char is signed.
    return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}

uint32_t u32At(const std::string& b, size_t at) {
    return uint32_t(u16At(b, at)) | uint32_t(u16At(b, at + 2)) << 16;
}

float f32At(const std::string& b, size_t at) {
    const uint32_t bits = u32At(b, at);
    float value;
    // Copying the bits avoids reading a float through a pointer to another type, which the
    // aliasing rules forbid.
    std::memcpy(&value, &bits, 4);
    return value;
}

// Bytes of payload before the children of a container; -1 for a leaf.
long childrenStart(const std::string& b, uint16_t id, size_t payload) {
    switch (id) {
        case 0x4D4D:
        case 0x3D3D:
        case 0xAFFF:
        case 0xA010:
        case 0xA020:
        case 0xA030:
        case 0xA040:
        case 0xA041:
        case 0xA050:
        case 0xA052:
        case 0xA053:
        case 0xA200:
        case 0x4100:
        case 0xB000:
        case 0xB002:
        case 0xB003:
        case 0xB004:
            return 0;
        case 0x4000:
            // A named object starts with its zero-terminated name, so "mesh1" puts the children 6
            // bytes into the payload.
            return long(b.find('\0', payload) - payload + 1);
        case 0x4120:
            // A 2-byte count, then four 16-bit values per face; the material group comes after
            // them.
            return long(2 + 8 * size_t(u16At(b, payload)));
        case 0x4700:
            // Eight floats: position, target, roll and lens.
            return 32;
        default:
            // Ids that are not listed count as leaves, so their content is skipped and only their
            // length is checked.
            return -1;
    }
}

// Walks the chunks of [begin, end), checking that every container's children fill it exactly.
void walk(const std::string& b, size_t begin, size_t end, uint16_t parent, std::vector<Chunk>& chunks) {
    size_t at = begin;
    while (at < end) {
        // Checked before the header is read, so the reads of id and length stay inside the data.
        ASSERT_LE(at + 6, end) << "header past the parent at " << at;
        const Chunk chunk{u16At(b, at), u32At(b, at + 2), at, parent};
        // With a length of 0 the loop would never move on, and less than 6 would not even cover
        // the header.
        ASSERT_GE(chunk.length, 6u) << std::hex << chunk.id;
        ASSERT_LE(at + chunk.length, end) << std::hex << chunk.id << " overruns its parent";
        chunks.push_back(chunk);
        const long children = childrenStart(b, chunk.id, at + 6);
        if (children >= 0)
            walk(b, at + 6 + size_t(children), at + chunk.length, chunk.id, chunks);
        at += chunk.length;
    }
    // Also catches a start already past the end, which happens when the payload before the
    // children is larger than the chunk.
    ASSERT_EQ(at, end);
}

std::vector<Chunk> chunksOf(const std::string& bytes) {
    std::vector<Chunk> chunks;
    walk(bytes, 0, bytes.size(), 0, chunks);
    // at() throws on an empty list, so output without chunks fails the test instead of being read
    // out of bounds. The main chunk has to span the whole file.
    EXPECT_EQ(chunks.at(0).id, 0x4D4D);
    EXPECT_EQ(chunks.at(0).length, bytes.size());
    return chunks;
}

// The returned pointers lead into the given list, which must outlive them and stay unchanged.
std::vector<const Chunk*> find(const std::vector<Chunk>& chunks, uint16_t id) {
    std::vector<const Chunk*> found;
    for (const Chunk& c : chunks)
        if (c.id == id)
            found.push_back(&c);
    return found;
}

// The strings of the chunks with that id (name chunks and named objects).
std::vector<std::string> namesOf(const std::string& b, const std::vector<Chunk>& chunks, uint16_t id) {
    std::vector<std::string> names;
    // The payload of these chunks begins with a zero-terminated string, so the pointer past the
    // header is enough to read the name.
    for (const Chunk* c : find(chunks, id))
        names.push_back(b.c_str() + c->offset + 6);
    return names;
}

// Drives Io3ds directly, first without keyframer nodes and then with them, as the mesh writer
// itself adds none.
TEST(Io3dsFile, ChunkTreeOfTheModel) {
    Io3ds::File file("Velmoro");
    Io3ds::Material* material = file.addMaterial("m0");
    Io3ds::Mesh* mesh = file.addMesh("mesh1");
    mesh->points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh->faces = {Io3ds::Face{0, 1, 2, 0}};
    mesh->materialName = material->name;
    const std::string plain = file.bytes();
    std::vector<Chunk> chunks = chunksOf(plain);
    // No nodes: the main chunk holds the version and the editor data only; no map, no UVs.
    EXPECT_EQ(chunks.at(1).id, 0x0002);
    // The last chunk of the file still belongs to the mesh object, so nothing follows the editor
    // data.
    EXPECT_EQ(chunks.back().parent, 0x4100);
    EXPECT_TRUE(find(chunks, 0xB000).empty());
    EXPECT_TRUE(find(chunks, 0xA200).empty());
    EXPECT_TRUE(find(chunks, 0x4140).empty());
    const Chunk* wire = find(chunks, 0xA087).at(0);
    // Pins the order inside the material: the chunk right behind 0xA087 has to be 0xA310.
    EXPECT_EQ(u16At(plain, wire->offset + wire->length), 0xA310);
    // The 9 is the header plus "m0" with its zero byte; a 2-byte count and one 2-byte face number
    // make 13 in all.
    EXPECT_EQ(find(chunks, 0x4130).at(0)->length, 2u + 2 * 1 + 9);  // "m0", one face

    Io3ds::Camera* still = file.addCamera("c0");
    Io3ds::Camera* wide = file.addCamera("c1");
    wide->fieldOfView = 60;
    // Node numbers follow the order of these calls from 0: mesh 0, camera 1, target 2. The parent
    // check below depends on it.
    file.addMeshInstanceNode(mesh, nullptr);
    Io3ds::CameraNode* node = file.addCameraNode(wide, nullptr);
    file.addTargetNode(wide, node);
    (void)still;
    const std::string bytes = file.bytes();
    // Assigning the list anew invalidates the pointers found in it before, so wire must not be
    // used from here on.
    chunks = chunksOf(bytes);
    const Chunk* header = find(chunks, 0xB00A).at(0);
    // The 6 bytes of the header, 2 ahead of the name, 8 for the name with its zero byte and 4
    // after it.
    EXPECT_EQ(header->length, 20u);
    EXPECT_STREQ(bytes.c_str() + header->offset + 8, "Velmoro");
    const std::vector<const Chunk*> cameras = find(chunks, 0x4700);
    ASSERT_EQ(cameras.size(), 2u);
    // The lens is 2400 divided by the field of view: 60 degrees give 40, and 53.33 for the
    // untouched camera corresponds to 45 degrees.
    EXPECT_EQ(f32At(bytes, cameras[0]->offset + 6 + 28), 53.333332f);
    EXPECT_EQ(f32At(bytes, cameras[1]->offset + 6 + 28), 40.0f);
    // Node headers: no parent is FF FF; the target node's parent is the camera node (id 1).
    const std::vector<const Chunk*> headers = find(chunks, 0xB010);
    ASSERT_EQ(headers.size(), 3u);
    // The parent's number is the last two bytes of a node header.
    EXPECT_EQ(u16At(bytes, headers[0]->offset + headers[0]->length - 2), 0xFFFF);
    EXPECT_EQ(u16At(bytes, headers[2]->offset + headers[2]->length - 2), 1);
    // A rotation key stores the angle first.
    const Chunk* rotation = find(chunks, 0xB021).at(0);
    // The chunk header, 14 bytes ahead of the keys, 6 ahead of the key's values and then four
    // floats, so the track has a single key.
    EXPECT_EQ(rotation->length, 6u + 14 + 6 + 16);
}

TEST(MeshWriter3DS, MaterialsPerPageAndSeamPoints) {
    MeshWriter3DS writer;
    EXPECT_EQ(writer.capabilities(), 14);
    writer.textureFormat = 1;
    auto model = twoPages();
    // Leaves page 1 without a face, so there are three materials but only two meshes, and m1 is
    // used by none.
    model->texMesh().texFaces[1].page = 2;
    model->setTexture(2, model->texture(0));
    std::ostringstream out;
    // The folder in the name must not reach the texture names, which are expected below as plain
    // file names.
    ASSERT_TRUE(writer.writeDocument(*model, out, "dir/model.3ds", nullptr));
    const std::string bytes = out.str();
    const std::vector<Chunk> chunks = chunksOf(bytes);
    EXPECT_EQ(namesOf(bytes, chunks, 0xA000), (std::vector<std::string>{"m0", "m1", "m2"}));
    EXPECT_EQ(namesOf(bytes, chunks, 0xA300),
              (std::vector<std::string>{"model.jpg", "model1.jpg", "model2.jpg"}));
    EXPECT_EQ(find(chunks, 0xA310).size(), 3u);
    EXPECT_EQ(namesOf(bytes, chunks, 0x4000), (std::vector<std::string>{"mesh1", "mesh2"}));
    EXPECT_EQ(namesOf(bytes, chunks, 0x4130), (std::vector<std::string>{"m0", "m2"}));
    // Vertices 1 and 2 carry other texture vertices on page 2: each mesh has three points.
    for (const Chunk* points : find(chunks, 0x4110))
        EXPECT_EQ(u16At(bytes, points->offset + 6), 3);
    EXPECT_EQ(find(chunks, 0x4140).size(), 2u);
    EXPECT_TRUE(find(chunks, 0xB000).empty());

    // Texture format 0: a material per page, untextured, while the meshes keep their coordinates.
    writer.textureFormat = 0;
    std::ostringstream untextured;
    ASSERT_TRUE(writer.writeDocument(*model, untextured, "model.3ds", nullptr));
    const std::vector<Chunk> u = chunksOf(untextured.str());
    EXPECT_EQ(find(u, 0xAFFF).size(), 3u);
    EXPECT_TRUE(find(u, 0xA200).empty());
    EXPECT_EQ(find(u, 0x4140).size(), 2u);

    // Texture faces of another count: one untextured material and no texture coordinates.
    model->texMesh().texFaces.pop_back();
    std::ostringstream mismatch;
    ASSERT_TRUE(writer.writeDocument(*model, mismatch, "model.3ds", nullptr));
    const std::string m = mismatch.str();
    const std::vector<Chunk> c = chunksOf(m);
    EXPECT_EQ(namesOf(m, c, 0xA000), std::vector<std::string>{"m0"});
    const Chunk* diffuse = find(c, 0xA020).at(0);
    // 12 skips the chunk's own header and that of the colour chunk nested in it. The bytes are 87,
    // 143 and 224, the plain colour writeDocument gives a material without a texture.
    EXPECT_EQ(m.substr(diffuse->offset + 12, 3), "\x57\x8F\xE0");
    EXPECT_TRUE(find(c, 0x4140).empty());
    EXPECT_TRUE(find(c, 0xA200).empty());
}

TEST(MeshWriter3DS, MeshesStayBelowTheSixteenBitCounts) {
    MeshWriter3DS writer;
    std::ostringstream out;
    ASSERT_TRUE(writer.writeDocument(*separateTriangles(22000), out, "m.3ds", nullptr));
    const std::string bytes = out.str();
    const std::vector<Chunk> chunks = chunksOf(bytes);
    const std::vector<const Chunk*> points = find(chunks, 0x4110);
    ASSERT_EQ(points.size(), 2u);
    // Separate triangles bring three points each. After 21332 faces 63996 points are in use, still
    // below the limit of 63998, so one more face is taken and the mesh ends with 21333 faces and
    // 63999 points.
    EXPECT_EQ(u16At(bytes, points[0]->offset + 6), 63999);
    EXPECT_EQ(u16At(bytes, find(chunks, 0x4120).at(0)->offset + 6), 21333);
    EXPECT_EQ(u16At(bytes, find(chunks, 0x4120).at(1)->offset + 6), 22000 - 21333);
    EXPECT_EQ(namesOf(bytes, chunks, 0x4000), (std::vector<std::string>{"mesh1", "mesh2"}));

    // Without faces: one material, no mesh and no keyframer.
    std::ostringstream empty;
    ASSERT_TRUE(writer.writeDocument(*MeshModel::create(), empty, "m.3ds", nullptr));
    const std::vector<Chunk> none = chunksOf(empty.str());
    EXPECT_EQ(find(none, 0xAFFF).size(), 1u);
    EXPECT_TRUE(find(none, 0x4000).empty());
    EXPECT_TRUE(find(none, 0xB000).empty());
}

TEST(MeshWriter3DS, CameraLabelsAreShortened) {
    struct Case {
        std::vector<std::string> labels;
        std::vector<std::string> expected;
    };
    // In the first case both labels lose their extension and become equal, so both are numbered.
    // "a.b.c.d.e.f" has 11 characters and loses only its last part. In the last case the labels
    // are short, and the repeated "a" renames the unrelated "b" too.
    const Case cases[] = {
        {{"IMG_0001.JPG", "IMG_0001.TIF"}, {"camera1", "camera2"}},
        {{"IMG_0001.JPG", "IMG_0002.JPG"}, {"IMG_0001", "IMG_0002"}},
        {{"DSC_1.jpg", "a.b.c.d.e.f"}, {"DSC_1.jpg", "a.b.c.d.e"}},
        {{"LONGNAMEWITHOUTDOT", "x"}, {"LONGNAMEWI", "x"}},
        {{"a", "b", "a"}, {"camera1", "camera2", "camera3"}},
    };
    for (const Case& c : cases) {
        MeshWriter3DS writer;
        // Only the label matters here, so the matrices and image sizes are placeholders.
        for (const std::string& label : c.labels)
            writer.addCamera(matrix3d(), matrix4d(), 1, 1, label);
        writer.shortenCameraLabels();
        std::vector<std::string> labels;
        for (const MeshCamera& camera : writer.cameras)
            labels.push_back(camera.label);
        EXPECT_EQ(labels, c.expected) << c.labels[0];
    }
}

TEST(MeshWriter3DS, LongTextureNamesAreCutWithAWarning) {
    MeshWriter3DS writer;
    writer.textureFormat = 1;
    const auto model = twoPages();
    // The warning goes to standard output and does not make the export fail, so the text is the
    // only sign of the cut.
    testing::internal::CaptureStdout();
    std::ostringstream out;
    ASSERT_TRUE(writer.writeDocument(*model, out, "MyProjectModel.3ds", nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARNING: texture name is truncated to 12 characters\n"
              "WARNING: texture name is truncated to 12 characters\n");
    const std::string bytes = out.str();
    EXPECT_EQ(namesOf(bytes, chunksOf(bytes), 0xA300),
              (std::vector<std::string>{"MyProjectMod", "MyProjectMod"}));
}

class MeshWriter3DSFiles : public TempFolderTest {};

TEST_F(MeshWriter3DSFiles, CamerasAndFilesOtherReadersOpen) {
    MeshWriter3DS writer;
    writer.textureFormat = 1;
    matrix3d K;
    // Together with the image width of 2000 this focal length gives the field of view of 90
    // degrees expected below.
    K(0, 0) = K(1, 1) = 1000, K(2, 2) = 1;
    matrix4d down, level;
    // Looking straight down (no roll defined) and looking along y.
    down(0, 0) = 1, down(1, 1) = -1, down(2, 2) = -1, down(3, 3) = 1;
    level(0, 0) = 1, level(1, 2) = 1, level(2, 1) = -1, level(3, 3) = 1;
    // The last column holds the camera centre, so this camera stands at (0, 0, 10) and, looking
    // along y, has its target at (0, 1, 10).
    level(2, 3) = 10;
    writer.addCamera(K, down, 2000, 1000, "IMG_0001.JPG");
    writer.addCamera(K, level, 2000, 1000, "IMG_0002.JPG");
    const auto model = twoPages();
    ASSERT_TRUE(writer.writeFile(*model, path("model.3ds"), nullptr));
    // Equal bytes show that the stored page was passed on as it is and not encoded again.
    EXPECT_EQ(readBytes(path("model1.jpg")), model->texture(1)->bytes);
    const std::string bytes = readBytes(path("model.3ds"));
    const std::vector<Chunk> chunks = chunksOf(bytes);
    // The cameras are editor objects only: a keyframer would hold nothing else, and its camera
    // nodes at the root make viewers that count root nodes ask about several meshes.
    EXPECT_EQ(namesOf(bytes, chunks, 0x4000),
              (std::vector<std::string>{"mesh1", "mesh2", "IMG_0001", "IMG_0002"}));
    EXPECT_TRUE(find(chunks, 0xB000).empty());
    const std::vector<const Chunk*> cameras = find(chunks, 0x4700);
    // Behind the header, position starts at 0, target at 12, roll at 24 and lens at 28, so 16 and
    // 20 are the target's y and z.
    ASSERT_EQ(cameras.size(), 2u);
    // Target one unit along the viewing axis; lens 2400 / 90 degrees; the level camera has no roll.
    EXPECT_EQ(f32At(bytes, cameras[1]->offset + 6 + 16), 1.0f);
    EXPECT_EQ(f32At(bytes, cameras[1]->offset + 6 + 20), 10.0f);
    EXPECT_FLOAT_EQ(f32At(bytes, cameras[1]->offset + 6 + 28), 2400.0f / 90.0f);
    EXPECT_FLOAT_EQ(f32At(bytes, cameras[1]->offset + 6 + 24), 0.0f);
    // Any angle would do for this camera, so only a finite number is asked for.
    EXPECT_TRUE(std::isfinite(f32At(bytes, cameras[0]->offset + 6 + 24)));
    std::string summary;
    ASSERT_TRUE(assimpImports(path("model.3ds"), &summary)) << summary;
    // The text is matched with its column spacing, so these checks depend on how the import
    // summary is laid out.
    EXPECT_NE(summary.find("Faces:              2"), std::string::npos) << summary;
    EXPECT_NE(summary.find("Cameras:            2"), std::string::npos) << summary;
    // Each camera gets its node in the reader's scene.
    EXPECT_NE(summary.find("IMG_0001"), std::string::npos) << summary;
    EXPECT_NE(summary.find("IMG_0002"), std::string::npos) << summary;
    // The model is cut into two meshes, and the total of 22000 shows that no face is lost or
    // doubled at the cut.
    ASSERT_TRUE(writer.writeFile(*separateTriangles(22000), path("big.3ds"), nullptr));
    ASSERT_TRUE(assimpImports(path("big.3ds"), &summary)) << summary;
    EXPECT_NE(summary.find("Faces:              22000"), std::string::npos) << summary;
}

TEST_F(MeshWriter3DSFiles, FailedWritesAreFailures) {
    MeshWriter3DS writer;
    writer.textureFormat = 1;
    const auto model = twoPages();
    EXPECT_FALSE(writer.writeFile(*model, path("absent/model.3ds"), nullptr));
    // The document fails first because its folder does not exist, so no page may be attempted.
    EXPECT_FALSE(std::filesystem::exists(path("absent/model.jpg")));
    std::map<std::string, std::string> files = {{"model.3ds", "mine"}};
    EXPECT_FALSE(writer.writeFiles(*model, files, "model.3ds", nullptr));
    // The entry that was there is still the only one: neither the model nor a page was added.
    EXPECT_EQ(files.size(), 1u);
    ASSERT_TRUE(writer.writeFiles(*model, files, "b.3ds", nullptr));
    // The earlier entry plus b.3ds, b.jpg and b1.jpg.
    EXPECT_EQ(files.size(), 4u);
    MemoryArchive archive;
    ASSERT_TRUE(writer.writeArchive(*model, archive, "b.3ds", nullptr));
    EXPECT_EQ(archive.order, (std::vector<std::string>{"b.3ds", "b.jpg", "b1.jpg"}));
    // The archive and the map receive the same document, also when one writer exports twice in a
    // row.
    EXPECT_EQ(archive.entries["b.3ds"]->str(), files["b.3ds"]);
    archive.refuse = true;
    EXPECT_FALSE(writer.writeArchive(*model, archive, "c.3ds", nullptr));
    // On Linux this device refuses all written data as if the disk were full, which tests a stream
    // that opens well and fails later.
    if (std::filesystem::exists("/dev/full")) {
        std::ofstream full("/dev/full", std::ios::binary);
        EXPECT_FALSE(writer.writeDocument(*model, full, "x.3ds", nullptr));
    }
    // Page 1 no longer holds an image, so the export fails after the document is complete, and the
    // model file stays in place.
    model->setTexture(1, makeTexture("not an image"));
    writer.textureFormat = 3;
    EXPECT_FALSE(writer.writeFile(*model, path("bad.3ds"), nullptr));
    EXPECT_TRUE(std::filesystem::exists(path("bad.3ds")));
}

}  // namespace
