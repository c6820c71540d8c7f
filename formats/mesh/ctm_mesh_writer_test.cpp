/*
 * Exercises OpenCTM export and import mostly through in-memory bytes: a model is written to a
 * string, read back and compared, or bytes made by the library's own exporter are altered at known
 * offsets and must be refused with an exact reason. The helpers build on each other: savedBytes
 * turns an exporter into bytes, craftedFile and libraryFile use it for small meshes, and withU32
 * overwrites one field. The offsets used in the tests follow the order in which LayoutCheck walks
 * the stream, so a change to the helper meshes or that walk changes the expected numbers. Tests on
 * the fixture add real files, archive entries and printed messages.
 */
#include "formats/mesh/ctm_mesh_writer.h"

#include <openctmpp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <utility>

#include "document/temp_folder_test_util.h"
#include "document/tie_points/world_transform.h"
#include "formats/mesh/scene_mesh_test_models.h"

namespace {

using namespace scene_mesh_test;

// Vertex 0 is used by three faces, each with a texture vertex of its own; vertex 4 by none.
std::shared_ptr<MeshModel> seamModel() {
    // With texture coordinates the corners give six distinct (vertex, texture vertex) pairs in
    // order of first use: (0,0), (1,1), (2,2), (0,3), (3,4), (0,5). The pairs (2,2), (3,4) and
    // (1,1) are met twice and must be shared.
    const auto model = MeshModel::create();
    model->mesh().vertices = {vertex(0, 0, 1, 10, 20, 30), vertex(1, 0, 0), vertex(0, 1, 0),
                              vertex(-1, -1, 0), vertex(9, 9, 9)};
    model->mesh().faces = {face(0, 1, 2), face(0, 2, 3), face(0, 3, 1)};
    model->texMesh().texVertices = {{0, 0}, {1, 0}, {0, 1}, {0.5f, 0}, {0, 0.5f}, {0.25f, 0.25f}};
    model->texMesh().texFaces = {texFace(0, 1, 2, 0), texFace(3, 2, 4, 0), texFace(5, 4, 1, 0)};
    return model;
}

// Reads without the error handling of readFile, so a refused stream surfaces as an exception in
// the calling test. Passing a reader lets a test set its transform first or look at its
// texturePath afterwards.
std::shared_ptr<MeshModel> readBack(const std::string& bytes, const std::string& name = "mesh.ctm",
                                    MeshReaderCTM* reader = nullptr) {
    MeshReaderCTM own;
    MeshReaderCTM& r = reader ? *reader : own;
    const auto model = MeshModel::create();
    std::istringstream in(bytes);
    EXPECT_TRUE(r.readStream(*model, in, name));
    return model;
}

std::vector<std::vector<float>> positions(const MeshModel& model) {
    std::vector<std::vector<float>> out;
    for (const MeshVertex& v : model.mesh().vertices)
        out.push_back({v.x, v.y, v.z});
    return out;
}

TEST(MeshWriterCTM, SeamsSplitVerticesAndUnusedOnesGo) {
    MeshWriterCTM writer;
    // 118 is 2 + 4 + 16 + 32 + 64: one bit for each of the five flags the writer combines.
    EXPECT_EQ(writer.capabilities(), 118);
    EXPECT_FALSE(writer.uv || writer.colors || writer.normals);
    writer.uv = true;
    writer.colors = true;
    writer.comment = "survey";
    const auto model = seamModel();
    std::ostringstream out;
    ASSERT_TRUE(writer.writeStream(*model, out, "mesh.ctm"));
    const auto back = readBack(out.str());
    // Model vertex 0 appears at outputs 0, 3 and 5, once per texture vertex it is paired with.
    // Vertex 4 at (9, 9, 9) belongs to no face and is gone.
    EXPECT_EQ(positions(*back), (std::vector<std::vector<float>>{
                                    {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, -1, 0}, {0, 0, 1}}));
    std::vector<std::vector<int32_t>> faces;
    for (const MeshFace& f : back->mesh().faces)
        faces.push_back({f.vertices[0], f.vertices[1], f.vertices[2]});
    // The second face reuses output 2 for the pair (2,2), and the third reuses 4 and 1, so seams
    // split only the corners whose pairs differ.
    EXPECT_EQ(faces, (std::vector<std::vector<int32_t>>{{0, 1, 2}, {3, 2, 4}, {5, 4, 1}}));
    ASSERT_EQ(back->texMesh().texVertices.size(), 6u);
    EXPECT_EQ(back->texMesh().texVertices[5].u, 0.25f);
    EXPECT_EQ(back->texMesh().texFaces[2].texVertices[0], 5);
    EXPECT_TRUE(back->hasColours());
    // Output 3 is a copy of model vertex 0 and keeps its colour. The writer's byte unit is a
    // little above 1/255, so 20 scaled down and up again truncates to 20 and not to 19.
    EXPECT_EQ(back->mesh().vertices[3].green, 20);
    // The file comment sits unpacked in the header, so its text can be found in the bytes
    // directly.
    EXPECT_NE(out.str().find("survey"), std::string::npos);

    // Without texture coordinates every used vertex once, in order of first use.
    model->mesh().faces[0] = face(2, 1, 0);
    // With uv off every corner counts as texture vertex 0, so a model vertex can match only its
    // one earlier output. The reversed first face makes order of first use differ from model
    // order: 2, 1, 0, then 3.
    writer.uv = false;
    std::ostringstream plain;
    ASSERT_TRUE(writer.writeStream(*model, plain, "mesh.ctm"));
    const auto single = readBack(plain.str());
    EXPECT_EQ(positions(*single),
              (std::vector<std::vector<float>>{{0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {-1, -1, 0}}));
    EXPECT_TRUE(single->texMesh().texFaces.empty());
}

TEST(MeshWriterCTM, TransformedPositionsAndNormals) {
    matrix4d m;
    m(0, 1) = -1, m(1, 0) = 1, m(2, 2) = 1, m(3, 3) = 1;  // a quarter turn about z
    // Together with the turn this sends (x, y, z) to (5 - y, x, z).
    m(0, 3) = 5;
    const WorldTransform world(m);
    MeshWriterCTM writer;
    writer.transform = &world;
    writer.normals = true;
    const auto model = seamModel();
    std::ostringstream out;
    ASSERT_TRUE(writer.writeStream(*model, out, "m.ctm"));
    // The library reads the file here because MeshReaderCTM does not take normals, and the stored
    // world values are wanted before any mapping back.
    CTMimporter importer;
    std::istringstream in(out.str());
    importer.LoadCustom(
        [](void* buf, CTMuint n, void* user) -> CTMuint {
            auto& s = *static_cast<std::istream*>(user);
            s.read(static_cast<char*>(buf), n);
            return CTMuint(s.gcount());
        },
        &in);
    const CTMfloat* p = importer.GetFloatArray(CTM_VERTICES);
    // Floats 3 to 5 are output vertex 1, which is also model vertex 1, since the first face visits
    // 0, 1, 2.
    EXPECT_EQ(std::vector<float>(p + 3, p + 6), (std::vector<float>{5, 1, 0}));  // (1, 0, 0) turned, shifted
    std::vector<vector3f> normals;
    model->vertexNormals(normals);
    const CTMfloat* n = importer.GetFloatArray(CTM_NORMALS);
    // A normal turns with the frame but is not shifted: (x, y) becomes (-y, x), without the 5 that
    // positions gain.
    EXPECT_FLOAT_EQ(n[3], -normals[1].y);
    EXPECT_FLOAT_EQ(n[4], normals[1].x);

    // The reader maps positions back.
    MeshReaderCTM reader;
    reader.transform = &world;
    const auto back = readBack(out.str(), "m.ctm", &reader);
    EXPECT_FLOAT_EQ(back->mesh().vertices[1].x, 1);
    EXPECT_FLOAT_EQ(back->mesh().vertices[1].y, 0);
}

// What the library writes for the exporter's mesh, as bytes.
std::string savedBytes(CTMexporter& exporter) {
    std::ostringstream out;
    exporter.SaveCustom(
        [](const void* buf, CTMuint n, void* user) -> CTMuint {
            static_cast<std::ostream*>(user)->write(static_cast<const char*>(buf), n);
            return n;
        },
        &out);
    return out.str();
}

// An OpenCTM file of one triangle with the given colours (four per vertex) and texture name.
std::string craftedFile(const std::vector<float>& colors, const char* textureName) {
    // An empty colour list leaves out the attribute map, and a null texture name leaves out the
    // whole texture map, not just its name. A colour list that is given needs 12 floats, four for
    // each of the three vertices.
    const CTMfloat vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const CTMuint indices[] = {0, 1, 2};
    const CTMfloat uvs[] = {0, 0, 1, 0, 0, 1};
    CTMexporter exporter;
    exporter.CompressionMethod(CTM_METHOD_RAW);
    exporter.DefineMesh(vertices, 3, indices, 1, nullptr);
    if (textureName)
        exporter.AddUVMap(uvs, "UVCoord", textureName);
    if (!colors.empty())
        exporter.AddAttribMap(colors.data(), "Color");
    return savedBytes(exporter);
}

TEST(MeshReaderCTM, ColoursBecomeTruncatedBytes) {
    const auto model =
        readBack(craftedFile({1.0f, 0.5f, 0.0f, 1, 0.2f, 0.99f, 1.0f, 1, 0, 0, 0, 1}, nullptr));
    const MeshVertex& v = model->mesh().vertices[0];
    // 0.5 * 255 is 127.5, which is cut to 127 and not rounded to 128.
    EXPECT_EQ(std::vector<int>({v.red, v.green, v.blue}), std::vector<int>({255, 127, 0}));
    EXPECT_EQ(model->mesh().vertices[1].red, 51);
    // 0.99 * 255 is about 252.45, cut to 252.
    EXPECT_EQ(model->mesh().vertices[1].green, 252);
    EXPECT_TRUE(model->hasColours());
    EXPECT_TRUE(model->texMesh().texVertices.empty());

    const auto plain = readBack(craftedFile({}, nullptr));
    // The reader sets the flag on every successful read, to false when there is no "Color" map, so
    // a reused model does not keep an old value.
    EXPECT_FALSE(plain->hasColours());
}

TEST(MeshReaderCTM, TextureNamesStayInTheModelFolder) {
    struct Case {
        const char* model;
        const char* stored;
        const char* expected;
    };
    // Only the part after the last slash or backslash counts, and it is put behind the model's
    // folder with the model's own separator. The empty results cover a ".." part at any depth, a
    // name ending in a separator, which has no base name, and a base name whose second character
    // is a colon.
    const Case cases[] = {
        {"C:/data/mesh.ctm", "tex.png", "C:/data/tex.png"},
        {"data/mesh.ctm", "sub/tex.png", "data/tex.png"},
        {"data\\mesh.ctm", "sub\\tex.png", "data\\tex.png"},
        {"data/mesh.ctm", "/etc/passwd", "data/passwd"},
        {"mesh.ctm", "tex.png", "tex.png"},
        {"data/mesh.ctm", "../x.png", ""},
        {"data/mesh.ctm", "a/../x.png", ""},
        {"data/mesh.ctm", "..", ""},
        {"data/mesh.ctm", "sub/", ""},
        {"data/mesh.ctm", "C:x.png", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ctm_mesh::texturePathBeside(c.model, c.stored), c.expected) << c.stored;
}

// A stream buffer over bytes that cannot seek, like an archive member being inflated.
class ForwardOnly : public std::streambuf {
public:
    explicit ForwardOnly(std::string bytes) : bytes_(std::move(bytes)) {
        // The get area points into the member, so the bytes live as long as the buffer. Seeking is
        // not overridden, and the default reports failure: tellg gives -1, which sends
        // checkedSource down its copying path.
        setg(&bytes_[0], &bytes_[0], &bytes_[0] + bytes_.size());
    }

private:
    std::string bytes_;
};

// Four triangles over five vertices, through the library's own writer, with every section the
// layout can hold: normals, two texture maps, an attribute map and a comment.
std::string libraryFile(CTMenum method, bool maps, uint32_t vertexCount = 5) {
    std::vector<CTMfloat> vertices, normals, uvs, colours;
    for (uint32_t i = 0; i < vertexCount; ++i) {
        vertices.insert(vertices.end(), {float(i), float(i * i % 7), 0.5f});
        normals.insert(normals.end(), {0, 0, 1});
        uvs.insert(uvs.end(), {0.25f * float(i % 4), 0.5f});
        colours.insert(colours.end(), {1, 0.5f, 0, 1});
    }
    // The highest index is 4, so vertexCount must be at least 5 for the mesh to be valid.
    const CTMuint indices[] = {0, 1, 2, 0, 2, 3, 0, 3, 4, 1, 2, 4};
    CTMexporter exporter;
    exporter.CompressionMethod(method);
    exporter.DefineMesh(vertices.data(), vertexCount, indices, 4, maps ? normals.data() : nullptr);
    if (maps) {
        exporter.AddUVMap(uvs.data(), "UVCoord", "tex.png");
        // The reader takes only the first texture map; the second is there for the layout walk,
        // which must step over it to reach the attribute map.
        exporter.AddUVMap(uvs.data(), "Second", nullptr);
        exporter.AddAttribMap(colours.data(), "Color");
        exporter.FileComment("a comment");
    }
    return savedBytes(exporter);
}

TEST(MeshReaderCTM, TheLayoutCheckTakesEveryMethodAndSection) {
    for (CTMenum method : {CTM_METHOD_RAW, CTM_METHOD_MG1, CTM_METHOD_MG2})
        for (bool maps : {false, true}) {
            SCOPED_TRACE(std::to_string(method) + (maps ? " with maps" : ""));
            const std::string bytes = libraryFile(method, maps);
            const auto model = readBack(bytes);
            // MG2 reorders vertices and rounds them to its precision, so counts are compared,
            // which hold for all three methods, and not exact positions.
            EXPECT_EQ(model->mesh().faces.size(), 4u);
            EXPECT_EQ(model->hasColours(), maps);
            // The same bytes without seeking: the reader must copy them to memory, check the copy
            // and let the library read that copy.
            ForwardOnly buffer(bytes);
            std::istream in(&buffer);
            const auto copied = MeshModel::create();
            ASSERT_TRUE(MeshReaderCTM().readStream(*copied, in, "mesh.ctm"));
            EXPECT_EQ(copied->mesh().vertices.size(), 5u);
        }
}

// The reason a read throws; empty when it reads.
std::string readError(const std::string& bytes) {
    const auto model = MeshModel::create();
    std::istringstream in(bytes);
    // Catching std::exception covers both the layout check's runtime_error and the library's
    // ctm_error.
    try {
        MeshReaderCTM().readStream(*model, in, "mesh.ctm");
    } catch (const std::exception& e) {
        return e.what();
    }
    return std::string();
}

// Works on its own copy, so one valid file can serve several cases. The value is stored in the
// host's byte order, which matches the file's on little-endian machines; at + 4 must not pass the
// end.
std::string withU32(std::string bytes, size_t at, uint32_t value) {
    std::memcpy(&bytes[at], &value, 4);
    return bytes;
}

// Header fields: vertex count at 12, triangle count at 16, map counts at 20 and 24, the comment's
// length at 32. Each forged value is refused by the layout check, before the library allocates.
TEST(MeshReaderCTM, CountsAndLengthsTheStreamCannotHoldAreRefusedFirst) {
    const std::string raw = libraryFile(CTM_METHOD_RAW, true);
    const std::string mg2 = libraryFile(CTM_METHOD_MG2, true);
    // For the raw file, 49 bytes are gone when the triangles are checked: 36 up to the comment's
    // length, 9 of "a comment" and 4 of "INDX". The sizes are count times values times 4, so 2^28
    // triangles need 2^28 * 12 = 3221225472 bytes, and the last map needs 5 * 4 * 4 = 80 with 79
    // left. In MG2 the vertices come before the triangles, so the forged vertex count is reported
    // there; 2^31 * 12 no longer fits 32 bits.
    const struct {
        const char* what;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"2^28 triangles", withU32(raw, 16, 1u << 28),
         "OpenCTM: the triangles of 3221225472 bytes does not fit the " + std::to_string(raw.size() - 49) +
             " bytes left"},
        {"a comment of 2^30 bytes", withU32(raw, 32, 1u << 30),
         "OpenCTM: comment of 1073741824 bytes does not fit the " + std::to_string(raw.size() - 36) +
             " bytes left"},
        {"nine texture maps", withU32(raw, 20, 9), "OpenCTM: too many maps"},
        {"a file cut inside its last map", raw.substr(0, raw.size() - 1),
         "OpenCTM: an attribute map of 80 bytes does not fit the 79 bytes left"},
        {"a packed array of 2^31 vertices", withU32(mg2, 12, 1u << 31),
         "OpenCTM: the vertices of 25769803776 bytes cannot come from "},
        {"another file", "solid x\nendsolid x\n", "OpenCTM: not an OpenCTM file"},
    };
    // Only the start of the message is compared, because the packed case ends with a packed size
    // that depends on the library's compressor.
    for (const auto& c : cases)
        EXPECT_EQ(readError(c.bytes).substr(0, c.error.size()), c.error) << c.what;
}

// A packed array may expand 8192 times its packed bytes: the vertex count that just fits passes
// that bound (and unpacking then finds the data short of it), one more is refused by the bound.
TEST(MeshReaderCTM, PackedArraysExpandAtMost8192Times) {
    const std::string bytes = libraryFile(CTM_METHOD_MG1, false);
    // MG1 without maps: the header, "INDX", the packed triangles, "VERT", the packed vertices.
    const size_t indices = 36 + 4;
    uint32_t packedIndices;
    std::memcpy(&packedIndices, &bytes[indices], 4);
    // Steps over the packed size, the 5 bytes of LZMA properties, the packed triangles and the
    // "VERT" tag, to land on the packed size of the vertices.
    const size_t vertices = indices + 4 + 5 + packedIndices + 4;
    uint32_t packed;
    std::memcpy(&packed, &bytes[vertices], 4);
    // A vertex unpacks to 12 bytes, and the division rounds down. With 50 packed bytes the bound
    // is 409600, so 34133 vertices (409596 bytes) pass and 34134 (409608 bytes) do not. The
    // product is taken in 64 bits to avoid overflow.
    const uint32_t fits = uint32_t(uint64_t(packed) * 8192 / 12);
    EXPECT_EQ(readError(withU32(bytes, 12, fits)), "OpenCTM: the packed data is damaged");
    EXPECT_EQ(readError(withU32(bytes, 12, fits + 1)),
              "OpenCTM: the vertices of " + std::to_string(uint64_t(fits + 1) * 12) +
                  " bytes cannot come from " + std::to_string(packed) + " packed bytes");
}

class MeshWriterCTMFiles : public TempFolderTest {};

TEST_F(MeshWriterCTMFiles, PagesBesideTheModelRoundTrip) {
    MeshWriterCTM writer;
    writer.uv = true;
    // Any value but 0 makes the writer record a texture name in the map and write the pages beside
    // the model.
    writer.textureFormat = 1;
    const auto model = twoPages();
    ASSERT_TRUE(writer.writeFile(*model, path("mesh.ctm"), nullptr));
    EXPECT_EQ(readBytes(path("mesh1.jpg")), model->texture(1)->bytes);
    MeshReaderCTM reader;
    const auto back = MeshModel::create();
    ASSERT_TRUE(reader.readFile(*back, path("mesh.ctm"), nullptr));
    // The file holds only the base name "mesh.jpg"; the reader adds the folder of the path it was
    // given.
    EXPECT_EQ(reader.texturePath, path("mesh.jpg"));
    ASSERT_TRUE(back->hasTexture(0));
    // Page 0 is compared with the same file loaded directly, so the check does not depend on what
    // loading does to the bytes.
    const auto reference = MeshModel::create();
    ASSERT_TRUE(reference->loadTexture(0, path("mesh.jpg")));
    EXPECT_EQ(back->texture(0)->bytes, reference->texture(0)->bytes);
    EXPECT_EQ(back->mesh().faces.size(), 2u);

    // The same through archive entries.
    MemoryArchive archive;
    ASSERT_TRUE(writer.writeArchive(*model, archive, "m/mesh.ctm", nullptr));
    EXPECT_EQ(archive.order, (std::vector<std::string>{"m/mesh.ctm", "m/mesh.jpg", "m/mesh1.jpg"}));
    const auto fromArchive = MeshModel::create();
    ASSERT_TRUE(MeshReaderCTM().readArchive(*fromArchive, archive, "m/mesh.ctm", nullptr));
    ASSERT_TRUE(fromArchive->hasTexture(0));
    EXPECT_EQ(fromArchive->texture(0)->bytes, model->texture(0)->bytes);
    // The name is already taken, so the mesh is refused and no page is added: the map keeps its
    // single entry.
    std::map<std::string, std::string> files = {{"mesh.ctm", "mine"}};
    EXPECT_FALSE(writer.writeFiles(*model, files, "mesh.ctm", nullptr));
    EXPECT_EQ(files.size(), 1u);
}

TEST_F(MeshWriterCTMFiles, StoredTextureNamesCannotReachOutside) {
    std::filesystem::create_directories(path("model"));
    const std::string outside = jpegBytes(99);  // another grey than beside.jpg
    std::ofstream(path("secret.jpg"), std::ios::binary) << outside;
    const auto secret = MeshModel::create();
    ASSERT_TRUE(secret->loadTexture(0, path("secret.jpg")));
    std::ofstream(path("model/beside.jpg"), std::ios::binary) << jpegBytes(5);
    // The link has a harmless name inside the folder, so only resolving it shows that it leads
    // out.
    std::filesystem::create_symlink(path("secret.jpg"), path("model/link.jpg"));
    struct Case {
        std::string stored;
        bool loads;
    };
    // The first name is refused for its "..". The full path to secret.jpg shrinks to
    // model/secret.jpg, which does not exist. The link passes the name check but resolves outside
    // the folder. The last two shrink to beside.jpg, which loads although the folders they name do
    // not exist.
    const Case cases[] = {
        {"../secret.jpg", false},       {path("secret.jpg"), false},        {"link.jpg", false},
        {"elsewhere/beside.jpg", true}, {path("nowhere/beside.jpg"), true},
    };
    for (const Case& c : cases) {
        std::ofstream(path("model/m.ctm"), std::ios::binary) << craftedFile({}, c.stored.c_str());
        const auto model = MeshModel::create();
        testing::internal::CaptureStdout();
        // A texture that is turned down costs only a warning; the mesh itself must still read.
        ASSERT_TRUE(MeshReaderCTM().readFile(*model, path("model/m.ctm"), nullptr)) << c.stored;
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(model->hasTexture(0), c.loads) << c.stored;
        if (model->hasTexture(0)) {
            EXPECT_NE(model->texture(0)->bytes, secret->texture(0)->bytes);
        }
        // The warning must come first in the output exactly when no texture was loaded, and must
        // be absent otherwise.
        EXPECT_EQ(printed.rfind("warning: failed to load texture ", 0) == 0, !c.loads) << printed;
    }
}

// Each refusal names the file and its reason, the layout check's and the library's alike.
TEST_F(MeshWriterCTMFiles, ReadFailuresSayWhy) {
    const std::string mg1 = libraryFile(CTM_METHOD_MG1, false);
    uint32_t packedIndices, packed;
    std::memcpy(&packedIndices, &mg1[40], 4);
    // Offset 40 holds the packed size of the triangles, after the 36-byte header and "INDX"; the
    // second size is found by stepping over that array and the "VERT" tag.
    std::memcpy(&packed, &mg1[40 + 4 + 5 + packedIndices + 4], 4);
    const std::string raw = libraryFile(CTM_METHOD_RAW, true);
    const struct {
        const char* name;
        std::string bytes;  // empty: no file
        std::string reason;
    } cases[] = {
        {"short.ctm", raw.substr(0, raw.size() - 1),
         "OpenCTM: an attribute map of 80 bytes does not fit the 79 bytes left"},
        {"foreign.ctm", "solid x\nendsolid x\n", "OpenCTM: not an OpenCTM file"},
        {"library.ctm", withU32(mg1, 12, uint32_t(uint64_t(packed) * 8192 / 12)),
         "OpenCTM: the packed data is damaged"},
        {"missing.ctm", "", "the file cannot be opened"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.bytes.empty())
            std::ofstream(path(c.name), std::ios::binary) << c.bytes;
        const auto model = MeshModel::create();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(MeshReaderCTM().readFile(*model, path(c.name), nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Error: can't import model: " + c.reason + " (" + path(c.name) + ")\n");
    }
}

TEST_F(MeshWriterCTMFiles, FailuresLeaveNothingBehind) {
    MeshWriterCTM writer;
    const auto empty = MeshModel::create();
    EXPECT_FALSE(writer.writeFile(*empty, path("empty.ctm"), nullptr));
    // A mesh without faces fails while being written, and the folder must not keep even a partial
    // file.
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
    EXPECT_FALSE(writer.writeFile(*seamModel(), path("absent/m.ctm"), nullptr));

    ASSERT_TRUE(writer.writeFile(*seamModel(), path("m.ctm"), nullptr));
    const std::string bytes = readBytes(path("m.ctm"));
    // The file ends with its vertices, four used ones of 12 bytes. Cutting 9 leaves 39 of those 48
    // bytes, so the layout check refuses it.
    std::ofstream(path("short.ctm"), std::ios::binary) << bytes.substr(0, bytes.size() - 9);
    std::ofstream(path("foreign.ctm"), std::ios::binary) << "solid x\nendsolid x\n";
    const auto model = MeshModel::create();
    for (const char* name : {"short.ctm", "foreign.ctm", "missing.ctm"})
        EXPECT_FALSE(MeshReaderCTM().readFile(*model, path(name), nullptr)) << name;
    // Writes to this device fail for lack of space. The whole file is only 128 bytes, which a
    // stream normally holds in its buffer, so the failure may show up only at the flush that
    // writeStream does before it tests the stream.
    if (std::filesystem::exists("/dev/full")) {
        std::ofstream full("/dev/full", std::ios::binary);
        EXPECT_FALSE(writer.writeStream(*seamModel(), full, "x.ctm"));
    }
    // A face index past the vertices is refused even where the library would take it.
    auto bad = seamModel();
    // The model has five vertices, so index 7 makes the vertex splitting throw; writeStream turns
    // that into false, and writeFile leaves no file.
    bad->mesh().faces[1].vertices[2] = 7;
    EXPECT_FALSE(writer.writeFile(*bad, path("bad.ctm"), nullptr));
    EXPECT_FALSE(std::filesystem::exists(path("bad.ctm")));
}

}  // namespace
