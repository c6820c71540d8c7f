/*
 * Feeds PLY files built as strings to MeshReaderPLY and checks the triangles, colours, welded
 * texture coordinates and exact error texts that come out. In the other direction, models from
 * sample() and its variants go through MeshWriterPLY, whose header and records are compared as
 * text or read back by the reader. Comparisons go through triangles(), cornerCoordinates() and
 * PlyOutcome, which turn a model into plain values; memcmp serves where the bits themselves must
 * agree. The tests share no state but constants, so they can run in any order. One fixture writes
 * real files; the others stay in memory.
 */
#include "document/products/mesh_ply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "document/products/archive_entries.h"
#include "document/products/archive_entries_test_util.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/products/texture_test_util.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/world_transform.h"
#include "foundation/imageio/image_io.h"
#include "foundation/progress.h"

namespace {

// The model is returned even when the parse refuses the text, so a test that cares must pass ok or
// look at what the model holds. Each call starts from a new model, so nothing carries over between
// inputs.
std::shared_ptr<MeshModel> read(const std::string& text, bool* ok = nullptr) {
    const auto model = MeshModel::create();
    std::istringstream in(text);
    const bool result = MeshReaderPLY::parse(*model, in, nullptr);
    if (ok)
        *ok = result;
    return model;
}

// Nested vectors compare with == and can be printed by the test library when they differ, and
// leave out the flags of each face, so tests of geometry don't depend on them.
std::vector<std::vector<int32_t>> triangles(const MeshModel& m) {
    std::vector<std::vector<int32_t>> out;
    for (const MeshFace& f : m.mesh().faces)
        out.push_back({f.vertices[0], f.vertices[1], f.vertices[2]});
    return out;
}

// The piece after the format line: header, then the vertex lines. It declares five faces but
// carries none, so a user must change "face 5" to the number of face lines it appends, as a count
// that differs from the body is refused. There is no z property.
const std::string kFiveVertices =
    "element vertex 5\nproperty float x\nproperty float y\n"
    "element face 5\nproperty list uchar int vertex_indices\nend_header\n"
    "0 0\n1 0\n1 1\n0 1\n2 2\n";

// Faces of fewer than three corners refuse the file (ply_bodies_test has the cases).
TEST(MeshReaderPLY, PolygonsBecomeFans) {
    // The count in the header is that of polygons in the file, not of the triangles they become:
    // three lines follow, giving six triangles.
    std::string head = kFiveVertices;
    head.replace(head.find("face 5"), 6, "face 3");
    bool ok = false;
    const auto m = read("ply\nformat ascii 1.0\n" + head + "4 0 1 2 3\n5 0 1 2 3 4\n3 4 3 2\n", &ok);
    EXPECT_TRUE(ok);
    // Each polygon is split from its first corner into (first, k, k + 1), so n corners give n - 2
    // triangles. The quad gives two, the pentagon 0 1 2 3 4 gives three, and the triangle 4 3 2
    // passes through with its corner order kept.
    EXPECT_EQ(triangles(*m), (std::vector<std::vector<int32_t>>{
                                 {0, 1, 2}, {0, 2, 3}, {0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {4, 3, 2}}));
    EXPECT_EQ(m->mesh().vertices[2].z, 0.0f);  // no "z": 0
    EXPECT_EQ(m->mesh().faces[0].flags, 0);
}

TEST(MeshReaderPLY, ColoursNeedAllThreeChannelsAndAreNotScaled) {
    const auto partial = read(
        "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty uchar red\nproperty uchar "
        "green\n"
        "end_header\n1 200 100\n");
    EXPECT_FALSE(partial->hasColours());
    // Red was 200 in the file, yet the vertex stays at 0: with blue absent, none of the channels
    // are stored, not even those that were read.
    EXPECT_EQ(partial->mesh().vertices[0].red, 0);
    const auto floats = read(
        "ply\nformat ascii 1.0\nelement vertex 1\nproperty float red\nproperty float green\nproperty float "
        "blue\n"
        "end_header\n0.5 1.0 255.9\n");
    EXPECT_TRUE(floats->hasColours());
    // A float channel is cut to a whole number and not multiplied by 255, so 0.5 becomes 0, 1.0
    // becomes 1 and 255.9 becomes 255.
    EXPECT_EQ(floats->mesh().vertices[0].red, 0);
    EXPECT_EQ(floats->mesh().vertices[0].green, 1);
    EXPECT_EQ(floats->mesh().vertices[0].blue, 255);
}

TEST(MeshReaderPLY, PerVertexTextureCoordinatesWeldTheGeometry) {
    // Vertices 1 and 3 share a place but not their texture coordinates.
    const auto m = read(
        "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float s\n"
        "property float t\nproperty int texnumber\nelement face 2\nproperty list uchar int vertex_indices\n"
        "end_header\n0 0 0 0 7\n1 0 0.5 0 0\n0 1 0 1 0\n1 0 1 1 0\n3 0 1 2\n3 3 2 0\n");
    ASSERT_EQ(m->mesh().vertices.size(), 3u);  // welded and sorted by position
    ASSERT_EQ(m->texMesh().texVertices.size(), 4u);
    ASSERT_EQ(m->texMesh().texFaces.size(), 2u);
    // Vertex 0 carries texnumber 7 and the face's other two corners carry 0, so taking the page
    // from another corner would give 0 here.
    EXPECT_EQ(m->texMesh().texFaces[0].page, 7);  // the page of the face's first vertex
    // Texture vertices keep the numbers of the file's vertices, so file vertex 3 is still 3,
    // although the geometry was welded from four vertices to three and renumbered.
    EXPECT_EQ(m->texMesh().texFaces[1].texVertices[0], 3);
    // Corner 1 of the first face is file vertex 1 and corner 0 of the second is file vertex 3.
    // Both lie at (1, 0), so after the weld the two corners must name one mesh vertex while their
    // texture vertices differ.
    EXPECT_EQ(m->mesh().faces[0].vertices[1], m->mesh().faces[1].vertices[0]);
}

TEST(MeshReaderPLY, FaceTextureCoordinatesAndPages) {
    // The faces come first, so their indices refer to vertices that are not read yet, and the
    // reader can't judge their range until the whole body is in. The edge element has a list in
    // the middle of the file, so skipping it needs the list's own count: "5 2 8 9" is a = 5, then
    // two items.
    const std::string head =
        "ply\nformat ascii 1.0\nelement face 1\nproperty list uchar int vertex_indices\n"
        "property list uchar float texcoord\nproperty int texnumber\nelement edge 1\nproperty int a\n"
        "property list uchar int b\nelement vertex 4\nproperty float x\nproperty float y\nend_header\n";
    // A quad with page 2 (a face whose list holds too few values refuses the file: ply_bodies_test);
    // the edge element is skipped with its list; vertices come after the faces.
    const auto m = read(head + "4 0 1 2 3 8 0 0 1 0 1 1 0 1 2\n5 2 8 9\n" + "0 0\n1 0\n1 1\n0 1\n");
    ASSERT_EQ(m->mesh().faces.size(), 2u);
    ASSERT_EQ(m->texMesh().texFaces.size(), 2u);
    EXPECT_EQ(m->texMesh().texFaces[0].page, 2);
    // Both triangles of the quad take its page, so the second one must not be left at page 0.
    EXPECT_EQ(m->texMesh().texFaces[1].page, 2);
    EXPECT_EQ(m->texMesh().texVertices.size(), 4u);  // six corners welded to four
    EXPECT_EQ(m->mesh().vertices[3].y, 1.0f);
}

TEST(MeshReaderPLY, OutOfRangeIndicesAreRepairedWithAWarning) {
    // Five vertices make 0 to 4 the valid indices, so the 5 in the face line is the first value
    // out of range.
    std::string oneFace = kFiveVertices;
    oneFace.replace(oneFace.find("face 5"), 6, "face 1");
    ::testing::internal::CaptureStdout();
    const auto m = read("ply\nformat ascii 1.0\n" + oneFace + "3 0 1 5\n");
    // The whole captured output is compared, so the parse may print nothing else, and one bad
    // corner is counted once.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Warning: 1 invalid vertex indices fixed\n");
    // The bad corner is set to 0, a valid index as long as the mesh has a vertex, and the face is
    // kept and not dropped.
    EXPECT_EQ(m->mesh().faces[0].vertices[2], 0);
}

TEST(MeshReaderPLY, BigEndianReadsLikeLittleEndianAndShortBodiesAreRefused) {
    // Builds three float vertices and one triangle: 36 bytes, then a one-byte count and three
    // 4-byte indices, 49 bytes in all. The bytes in memory are taken as the little-endian form, so
    // the test expects to run on a little-endian machine.
    const auto body = [](bool big) {
        std::string b;
        const auto put = [&](const void* p, size_t n) {
            std::string bytes(static_cast<const char*>(p), n);
            // Byte order applies to each value by itself, so every value is reversed on its own
            // before it is appended. Reversing the finished body would also reverse the order of
            // the values.
            if (big)
                std::reverse(bytes.begin(), bytes.end());
            b += bytes;
        };
        const float v[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0.5f};
        for (float f : v)
            put(&f, 4);
        const uint8_t three = 3;
        const int32_t idx[3] = {0, 1, 2};
        put(&three, 1);
        for (int32_t i : idx)
            put(&i, 4);
        return b;
    };
    const std::string header =
        "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
        "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
    const auto little = read("ply\nformat binary_little_endian 1.0\n" + header + body(false));
    const auto big = read("ply\nformat binary_big_endian 1.0\n" + header + body(true));
    ASSERT_EQ(little->mesh().faces.size(), 1u);
    EXPECT_EQ(little->mesh().vertices[2].z, 0.5f);
    // Compares whole vertex records bit for bit, so the colours must agree as well as the
    // positions.
    EXPECT_EQ(
        std::memcmp(little->mesh().vertices.data(), big->mesh().vertices.data(), 3 * sizeof(MeshVertex)), 0);
    EXPECT_EQ(triangles(*little), triangles(*big));

    // 100000 vertices of 12 bytes need 1,200,000 bytes, while the body is cut to 30: two whole
    // vertices and half of the third.
    const std::string huge =
        "element vertex 100000\nproperty float x\nproperty float y\nproperty float z\n"
        "end_header\n";
    bool ok = true;
    const auto cut = read("ply\nformat binary_little_endian 1.0\n" + huge + body(false).substr(0, 30), &ok);
    EXPECT_FALSE(ok);
    // The two vertices that were whole are not kept: a refused body leaves the model as it was
    // before the parse, here empty.
    EXPECT_TRUE(cut->mesh().vertices.empty());

    // A binary format must name its byte order; plain "binary" is refused even though this header
    // declares no elements to read.
    const auto refused = read("ply\nformat binary 1.0\nend_header\n", &ok);
    EXPECT_FALSE(ok);
}

// The values of one binary body and their types, written in either byte order.
struct TypedBody {
    // A double holds each 32-bit integer, signed or unsigned, and each float without loss, so one
    // list can carry the values of all these types until bytes() narrows them.
    std::vector<std::pair<char, double>>
        values;  // f float, d double, i int, u uint, s short, b uchar, c char

    // Values are laid end to end with no padding, which is how binary PLY records are packed. Like
    // the body built above, it takes the machine's own order as little-endian.
    std::string bytes(bool big) const {
        std::string out;
        for (const auto& [type, value] : values) {
            // Room for a double, the widest type stored below.
            char raw[8];
            size_t n = 0;
            // The type of the argument sets the size, so the cast in each case of the switch
            // decides both the bits and how many bytes are written.
            const auto store = [&](auto typed) {
                n = sizeof typed;
                std::memcpy(raw, &typed, n);
            };
            switch (type) {
                case 'f':
                    store(float(value));
                    break;
                case 'd':
                    store(double(value));
                    break;
                case 'i':
                    store(int32_t(value));
                    break;
                case 'u':
                    store(uint32_t(value));
                    break;
                case 's':
                    store(int16_t(value));
                    break;
                case 'b':
                    store(uint8_t(value));
                    break;
                default:
                    store(int8_t(value));
                    break;
            }
            // Only the first n bytes belong to this value. The rest of raw is unset, and reversing
            // all eight would move those bytes to the front. For a one-byte value the call changes
            // nothing.
            if (big)
                std::reverse(raw, raw + n);
            out.append(raw, n);
        }
        return out;
    }
};

// A stream that cannot seek: the header cannot weigh the body, so the items are read up to
// wherever it ends.
struct UnseekableBuffer : std::streambuf {
    // The stream reads straight out of this string, so it must not change or move while a stream
    // uses the buffer.
    std::string bytes;
    explicit UnseekableBuffer(std::string b) : bytes(std::move(b)) {
        // The get area covers the whole file, and no other method is overridden: the base class
        // answers every seek with failure and has no more data to give once the area is used up.
        // Taking the address of element 0 is valid for an empty string too.
        setg(&bytes[0], &bytes[0], &bytes[0] + bytes.size());
    }
};

// All that must agree between two byte orders of one file. The error text is part of it, so a
// refusal has to give the same reason in both, and the colours are kept even when hasColours is
// false.
struct PlyOutcome {
    bool ok = false;
    std::string error;
    std::vector<float> positions;
    std::vector<int> colours;
    std::vector<std::vector<int32_t>> faces;
    bool hasColours = false;

    // Positions compare as floats, so -0 equals 0, and an outcome holding a NaN would not even
    // equal itself. Accepted models hold no NaN, since the reader refuses such coordinates.
    bool operator==(const PlyOutcome& o) const {
        return ok == o.ok && error == o.error && positions == o.positions && colours == o.colours &&
               faces == o.faces && hasColours == o.hasColours;
    }
};

// Lets the test library print a failed comparison as a short line with counts in place of a dump
// of every byte. Positions hold three floats per vertex, hence the division.
std::ostream& operator<<(std::ostream& out, const PlyOutcome& o) {
    return out << (o.ok ? "read" : "refused") << " \"" << o.error << "\", " << o.positions.size() / 3
               << " vertices, " << o.faces.size() << " faces";
}

// Starts from a new model each time, so a refused file should leave all the lists empty and two
// refusals differ by their error text alone.
PlyOutcome parseUnseekable(const std::string& file) {
    UnseekableBuffer buffer(file);
    std::istream in(&buffer);
    const auto model = MeshModel::create();
    PlyOutcome o;
    o.ok = MeshReaderPLY::parse(*model, in, nullptr, nullptr, nullptr, &o.error);
    for (const MeshVertex& v : model->mesh().vertices) {
        o.positions.insert(o.positions.end(), {v.x, v.y, v.z});
        o.colours.insert(o.colours.end(), {v.red, v.green, v.blue});
    }
    o.faces = triangles(*model);
    o.hasColours = model->hasColours();
    return o;
}

// Little-endian records are read in bulk where their layout allows, big-endian ones value by
// value: the same file in both orders gives the same model, or the same refusal, whole and cut
// at every byte.
TEST(MeshReaderPLY, BothByteOrdersReadTheSameModelsAndRefusals) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The layouts are picked to strain reading in bulk. In the second case a vertex is 8 + 4 + 8 +
    // 8 + 1 + 2 + 1 + 1 = 33 bytes, with y at byte 12 and z at byte 20, so the second record
    // starts at an odd offset and its doubles are not aligned. A face's length depends on its
    // corner count, as the triangle and quad of the first case show.
    const struct {
        const char* name;
        std::string header;
        TypedBody body;
        // What the uncut file must give. Cut files are refused whatever this says.
        bool ok;
    } cases[] = {
        {"float positions, triangles and a quad",
         "element vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
         "element face 2\nproperty list uchar int vertex_indices\n",
         {{{'f', 0}, {'f', 0},  {'f', 0}, {'f', 1}, {'f', 0}, {'f', 0.5}, {'f', 1},
           {'f', 1}, {'f', -2}, {'f', 0}, {'f', 1}, {'f', 3}, {'b', 3},   {'i', 0},
           {'i', 1}, {'i', 2},  {'b', 4}, {'i', 0}, {'i', 1}, {'i', 2},   {'i', 3}}},
         true},
        {"double positions among normals, colours and a short; unsigned corners",
         "element vertex 3\nproperty double x\nproperty float nx\nproperty double y\nproperty double z\n"
         "property uchar red\nproperty short extra\nproperty uchar green\nproperty uchar blue\n"
         "element face 1\nproperty list uchar uint vertex_index\n",
         {{{'d', 0.1}, {'f', 1}, {'d', 0.2}, {'d', 0.3}, {'b', 200}, {'s', -7},   {'b', 10},
           {'b', 255}, {'d', 1}, {'f', 0},   {'d', 2},   {'d', 3},   {'b', 1},    {'s', 1},
           {'b', 2},   {'b', 3}, {'d', -1},  {'f', 0},   {'d', -2},  {'d', 1e10}, {'b', 0},
           {'s', 0},   {'b', 0}, {'b', 9},   {'b', 3},   {'u', 2},   {'u', 1},    {'u', 0}}},
         true},
        {"two colour channels only, a second longer vertex element first",
         "element vertex 3\nproperty float x\nproperty float y\nproperty uchar red\nproperty uchar green\n"
         "element vertex 2\nproperty float x\nproperty float y\nproperty uchar red\nproperty uchar green\n"
         "element face 1\nproperty list char int vertex_indices\n",
         {{{'f', 1},  {'f', 2},  {'b', 3},  {'b', 4},  {'f', 5},  {'f', 6},  {'b', 7},  {'b', 8},
           {'f', 9},  {'f', 10}, {'b', 11}, {'b', 12}, {'f', -1}, {'f', -2}, {'b', 13}, {'b', 14},
           {'f', -3}, {'f', -4}, {'b', 15}, {'b', 16}, {'c', 3},  {'i', 0},  {'i', 1},  {'i', 1}}},
         true},
        {"a face of two corners",
         "element vertex 3\nproperty float x\nproperty float y\n"
         "element face 2\nproperty list uchar int vertex_indices\n",
         {{{'f', 0},
           {'f', 0},
           {'f', 1},
           {'f', 0},
           {'f', 0},
           {'f', 1},
           {'b', 3},
           {'i', 0},
           {'i', 1},
           {'i', 2},
           {'b', 2},
           {'i', 0},
           {'i', 1}}},
         false},
        {"a negative corner count",
         "element vertex 3\nproperty float x\nproperty float y\n"
         "element face 1\nproperty list char int vertex_indices\n",
         {{{'f', 0},
           {'f', 0},
           {'f', 1},
           {'f', 0},
           {'f', 0},
           {'f', 1},
           {'c', -3},
           {'i', 0},
           {'i', 1},
           {'i', 2}}},
         false},
        {"a coordinate that is no number",
         "element vertex 3\nproperty float x\nproperty float y\n"
         "element face 1\nproperty list uchar int vertex_indices\n",
         {{{'f', 0},
           {'f', 0},
           {'f', nan},
           {'f', 0},
           {'f', 0},
           {'f', 1},
           {'b', 3},
           {'i', 0},
           {'i', 1},
           {'i', 2}}},
         false},
        {"a corner past the vertices",
         "element vertex 3\nproperty float x\nproperty float y\n"
         "element face 1\nproperty list uchar int vertex_indices\n",
         {{{'f', 0},
           {'f', 0},
           {'f', 1},
           {'f', 0},
           {'f', 0},
           {'f', 1},
           {'b', 3},
           {'i', 0},
           {'i', 1},
           {'i', 3}}},
         false},
    };
    for (const auto& c : cases) {
        // Both bodies have the same length and the same value at each offset; only the bytes
        // inside a value differ in order.
        const std::string little = c.body.bytes(false), big = c.body.bytes(true);
        const std::string headLittle = "ply\nformat binary_little_endian 1.0\n" + c.header + "end_header\n";
        const std::string headBig = "ply\nformat binary_big_endian 1.0\n" + c.header + "end_header\n";
        const PlyOutcome whole = parseUnseekable(headLittle + little);
        EXPECT_EQ(whole.ok, c.ok) << c.name << ": " << whole;
        // The two headers differ in length and in the name of the order, so this equality also
        // means the error text can't name the byte order or count bytes from the start of the
        // file.
        EXPECT_EQ(whole, parseUnseekable(headBig + big)) << c.name;
        // One byte past the declared items is refused too. The other cases are skipped because
        // they fail already without it.
        if (c.ok) {
            EXPECT_FALSE(parseUnseekable(headLittle + little + '\0').ok) << c.name;
        }
        // The full length is left out, as it was read above. In the first case the body is 48 + 13
        // + 17 = 78 bytes, so the cuts run from 0 to 77 and fall between records, between values
        // and inside values.
        for (size_t cut = 0; cut < little.size(); ++cut) {
            const PlyOutcome fromLittle = parseUnseekable(headLittle + little.substr(0, cut));
            EXPECT_FALSE(fromLittle.ok) << c.name << " cut at " << cut;
            // The same cut leaves the same number of whole values in both orders, so the two ways
            // of reading must stop at the same item with the same words.
            EXPECT_EQ(fromLittle, parseUnseekable(headBig + big.substr(0, cut)))
                << c.name << " cut at " << cut;
        }
    }
    // The bulk records of a large file, read across many buffer refills.
    TypedBody body;
    // The vertices take 360,000 bytes and the faces 413,974, enough to outgrow a buffer of
    // ordinary size several times. Both counts must match the loops below, or the file is refused.
    std::string header =
        "element vertex 30000\nproperty float x\nproperty float y\nproperty float z\n"
        "element face 29998\nproperty list uchar int vertex_indices\n";
    // The three coordinates differ in how they change with i, and i stays below 30000, which a
    // float holds exactly. A record read twice, dropped or shifted by a value therefore shows up
    // in the comparison of positions.
    for (int i = 0; i < 30000; ++i)
        body.values.insert(body.values.end(), {{'f', i}, {'f', i % 7}, {'f', -i}});
    // Runs i from 0 to 29997, which gives the 29998 faces declared. The largest corner index is
    // 29999, the last vertex.
    for (int i = 0; i + 2 < 30000; ++i) {
        // Every fifth face is a quad of 17 bytes among triangles of 13, so a reader that assumes
        // one fixed length for face records loses its place at once.
        body.values.push_back({'b', i % 5 == 0 ? 4 : 3});
        for (int k = 0; k < (i % 5 == 0 ? 4 : 3); ++k)
            body.values.push_back({'i', (i + k) % 30000});
    }
    const PlyOutcome large = parseUnseekable("ply\nformat binary_little_endian 1.0\n" + header +
                                             "end_header\n" + body.bytes(false));
    EXPECT_TRUE(large.ok) << large;
    // A quad becomes two triangles, so each of the 6000 quads (i = 0, 5, ... 29995) adds one to
    // the 29998 faces.
    EXPECT_EQ(large.faces.size(), 29998u + 6000u);
    EXPECT_EQ(large, parseUnseekable("ply\nformat binary_big_endian 1.0\n" + header + "end_header\n" +
                                     body.bytes(true)));
}

// A file that does not hold what its header declares is refused, and the model keeps what it had:
// a reader that went on would give a model with faces missing, or read faces as vertices.
TEST(MeshReaderPLY, FilesThatDoNotHoldWhatTheyDeclareAreRefused) {
    // The pieces of a valid file. Each refused case keeps most of them and spoils one thing, so
    // the first case shows that the pieces themselves are accepted.
    const std::string vertices = "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n";
    const std::string faces = "element face 2\nproperty list uchar int vertex_indices\n";
    const std::string threeVertices = "0 0 0\n1 0 0\n0 1 0\n";
    const std::string twoFaces = "3 0 1 2\n3 2 1 0\n";
    // Some of these bodies would parse for a while before they go wrong. With "vertex 5" over
    // three vertex lines, the two face lines would have to serve as the last two vertices, and
    // nothing would be left for the faces.
    const struct {
        const char* what;
        std::string text;
        bool accepted;
    } cases[] = {
        {"whole", "ply\nformat ascii 1.0\n" + vertices + faces + "end_header\n" + threeVertices + twoFaces,
         true},
        {"one face of two",
         "ply\nformat ascii 1.0\n" + vertices + faces + "end_header\n" + threeVertices + "3 0 1 2\n", false},
        {"second face cut inside its list",
         "ply\nformat ascii 1.0\n" + vertices + faces + "end_header\n" + threeVertices + "3 0 1 2\n3 2 1\n",
         false},
        {"vertex count past the data: faces read as vertices",
         "ply\nformat ascii 1.0\nelement vertex 5\nproperty float x\nproperty float y\nproperty float z\n" +
             faces + "end_header\n" + threeVertices + twoFaces,
         false},
        {"a 64-bit property",
         "ply\nformat ascii 1.0\n" + vertices + "property int64 id\n" + faces + "end_header\n" +
             "0 0 0 7\n1 0 0 8\n0 1 0 9\n" + twoFaces,
         false},
        {"a list of unknown item type",
         "ply\nformat ascii 1.0\n" + vertices +
             "element face 2\nproperty list uchar uint64 vertex_indices\n" + "end_header\n" + threeVertices +
             twoFaces,
         false},
        {"a count that is not a plain number",
         "ply\nformat ascii 1.0\n" + vertices + "element face 2x\nproperty list uchar int vertex_indices\n" +
             "end_header\n" + threeVertices + twoFaces,
         false},
        {"an element after the faces cut short",
         "ply\nformat ascii 1.0\n" + vertices + faces + "element edge 2\nproperty int a\nend_header\n" +
             threeVertices + twoFaces + "5\n",
         false},
        // Items of no bytes never reach the end of the body: refused before any is read.
        {"vertices without properties",
         "ply\nformat binary_little_endian 1.0\nelement vertex 2147483647\nend_header\nx", false},
        {"faces without properties",
         "ply\nformat ascii 1.0\n" + vertices + "element face 2147483647\nend_header\n" + threeVertices,
         false},
        {"a face count the body cannot hold",
         "ply\nformat ascii 1.0\n" + vertices + "element face 100000\n" +
             "property list uchar int vertex_indices\nend_header\n" + threeVertices + twoFaces,
         false},
    };
    for (const auto& c : cases) {
        // All cases share the same checks, so without the trace a failure would not say which one
        // it belongs to.
        SCOPED_TRACE(c.what);
        const auto model = MeshModel::create();
        // Two vertices beforehand tell the outcomes apart: a refusal must leave exactly these two,
        // and an accepted file must replace them, giving 3 and not 5.
        model->mesh().vertices = {MeshVertex(), MeshVertex()};
        std::istringstream in(c.text);
        EXPECT_EQ(MeshReaderPLY::parse(*model, in, nullptr), c.accepted);
        EXPECT_EQ(model->mesh().vertices.size(), c.accepted ? 3u : 2u);
        EXPECT_EQ(model->mesh().faces.size(), c.accepted ? 2u : 0u);
    }
}

// A name the model needs changed by one byte, or a value that is no place, is refused with the
// name or the item, never skipped to leave a coordinate at 0 or the texture out.
TEST(MeshReaderPLY, DamagedNamesAndValuesThatAreNoPlaceAreRefused) {
    const std::string whole =
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
        "element face 1\nproperty list uchar int vertex_indices\nproperty list uchar float texcoord\n"
        "property int texnumber\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2 6 0 0 1 0 0 1 2\n";
    // Replaces the first match only, so the searched text must be long enough to hit the intended
    // place: "\n1 0 0\n" with its newlines is the second vertex line. The text must occur, since
    // replace throws when given npos.
    const auto changed = [&whole](const std::string& from, const std::string& to) {
        std::string text = whole;
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        // replace returns a reference to the local text, but the lambda's return type is deduced
        // as a plain string, so the caller gets a copy made before text goes away.
        return text.replace(at, from.size(), to);
    };
    // The last two cases add "property uchar flags\n", which is 21 characters. The first leaves
    // the face line one value short. The second replaces the closing newline, now at whole.size()
    // + 20, by " 5\n" and so supplies that value.
    const struct {
        // Where an unknown name stands matters as well as what is absent: "confidence" is refused
        // in the place of z straight after y, but passes after x, y and three colours in a file
        // without z.
        std::string text;
        std::string why;  // empty: accepted
    } cases[] = {
        {whole, ""},
        {changed("float x", "float |"),
         "element vertex: property \"|\" is unknown where the needed property x is absent"},
        {changed("float z", "float |"),
         "element vertex: property \"|\" is unknown where property z is absent"},
        {changed("float y", "float x"), "element vertex: property x is declared twice"},
        {changed("float y", "float u"), "element vertex: property y is absent before a later coordinate"},
        {changed("float texcoord", "float texcoorx"),
         "element face: property \"texcoorx\" is unknown where property texcoord is absent"},
        {changed("float texcoord", "float uvs"),
         "element face: list property \"uvs\" is unknown where property "
         "texcoord is absent"},
        {changed("int texnumber", "int texnumbex"),
         "element face: property \"texnumbex\" is unknown where property texnumber is absent"},
        {changed("vertex_indices", "vertex_indicex"),
         "element face: property \"vertex_indicex\" is unknown where the needed property vertex_indices is "
         "absent"},
        // The format's own description and other writers name the corners "vertex_index".
        {changed("vertex_indices", "vertex_index"), ""},
        {changed("property list uchar float texcoord", "property list uchar int vertex_index"),
         "element face: property vertex_indices is declared twice, once as vertex_index"},
        {changed("property float z", "property float float z"),
         "element vertex: the line of property \"float\" holds 4 fields, not 3"},
        {changed("property float z\n",
                 "property float z\nproperty uchar red\nproperty uchar q\nproperty uchar blue\n"),
         "element vertex: property \"q\" is unknown where property green is absent"},
        {changed("property float z\n", "property float z\nproperty float u\nproperty float |\n"),
         "element vertex: property \"|\" is unknown where property v is absent"},
        {changed("element vertex", "element vertey"),
         "element \"vertey\" is unknown where the needed element vertex is absent"},
        {changed("element face", "element fabe"), "element \"fabe\" is unknown where element face is absent"},
        {changed("\n1 0 0\n", "\n1 nan 0\n"), "line 13: a coordinate is not a finite number"},
        {changed("\n1 0 0\n", "\n1 0 inf\n"), "line 13: a coordinate is not a finite number"},
        {changed("\n1 0 0\n", "\n-Infinity 0 0\n"), "line 13: a coordinate is not a finite number"},
        {changed("6 0 0 1", "6 0 nan 1"), "line 15: a texture coordinate is not a finite number"},
        // Other programs' properties pass while nothing the model needs is missing.
        {changed("property float z\n", "property float confidence\n"),
         "element vertex: property \"confidence\" is unknown where property z is absent"},
        {"ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty uchar red\n"
         "property uchar green\nproperty uchar blue\nproperty float confidence\nelement face 1\n"
         "property list uchar int vertex_indices\nend_header\n0 0 1 2 3 0.5\n1 0 1 2 3 0.5\n0 1 1 2 3 0.5\n"
         "3 0 1 2\n",
         ""},
        {changed("property int texnumber\n", "property int texnumber\nproperty uchar flags\n") + "",
         "line 16: the line ends before a value of type uchar (element face, property flags)"},
        {changed("property int texnumber\n", "property int texnumber\nproperty uchar flags\n")
             .replace(whole.size() + 20, 1, " 5\n"),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto model = MeshModel::create();
        std::istringstream in(c.text);
        std::string error;
        // An empty error goes with success and a filled one with refusal, so a successful parse
        // must leave the string empty.
        EXPECT_EQ(MeshReaderPLY::parse(*model, in, nullptr, nullptr, nullptr, &error), c.why.empty());
        EXPECT_EQ(error, c.why);
    }
    // A binary vertex of NaN names its item.
    const auto m = MeshModel::create();
    m->mesh().vertices.resize(3);
    m->mesh().vertices[1].x = 1;
    // Only the third vertex is spoiled, so the item number in the message is checked and not just
    // the refusal.
    m->mesh().vertices[2].y = std::numeric_limits<float>::quiet_NaN();
    MeshFace face;
    face.vertices[1] = 1;
    face.vertices[2] = 2;
    m->mesh().faces = {face};
    std::ostringstream out;
    // The writer does not look for NaN and reports success; it is the reader that turns the value
    // away.
    ASSERT_TRUE(MeshWriterPLY().writePly(*m, out, nullptr));
    std::istringstream in(out.str());
    std::string error;
    EXPECT_FALSE(MeshReaderPLY::parse(*MeshModel::create(), in, nullptr, nullptr, nullptr, &error));
    // A binary body has no lines to name, so the message counts items, starting from 1: index 2 is
    // "vertex 3 of 3".
    EXPECT_EQ(error, "vertex 3 of 3: a coordinate is not a finite number");
}

// A textured triangle pair with colours and a selection bit (which files do not carry).
std::shared_ptr<MeshModel> sample(bool pages) {
    const auto m = MeshModel::create();
    // The fourth vertex is used by no face. The writer must still write it, and it is the case of
    // a vertex without a normal.
    const float positions[4][3] = {{1, 2.5f, -0.25f}, {3, 0, 0}, {0, 4, 0}, {9, 9, 9}};
    for (int i = 0; i < 4; ++i) {
        MeshVertex v;
        v.x = positions[i][0];
        v.y = positions[i][1];
        v.z = positions[i][2];
        // Gives 0, 10, 20 and 30, so each vertex can be told from the others by its colour too.
        v.red = static_cast<uint8_t>(10 * i);
        v.green = 1;
        v.blue = 200;
        m->mesh().vertices.push_back(v);
    }
    // Corner 0 of a keeps its default of 0. Face b is the same triangle with its corners turned by
    // one, (1, 2, 0), so both have the same normal but different index lists.
    MeshFace a, b;
    b.vertices[0] = 1;
    b.vertices[1] = 2;
    b.vertices[2] = 0;
    a.vertices[1] = 1;
    a.vertices[2] = 2;
    m->mesh().faces = {a, b};
    // No two of these are at the same place and the faces use all three, so a weld has nothing to
    // merge or drop. Tests that want such work add vertices of their own.
    m->texMesh().texVertices = {{0, 0}, {0.5f, 0.25f}, {1, 1}};
    MeshTexFace t;
    t.texVertices[1] = 1;
    t.texVertices[2] = 2;
    m->texMesh().texFaces = {t, t};
    // With pages false every face is on page 0, the case in which the writer leaves texnumber out.
    m->texMesh().texFaces[1].page = pages ? 3 : 0;
    return m;
}

// The 11 is the length of "end_header" and its newline, so the result ends where the records
// begin. The file must contain that line: without it the sum wraps round to 10 and the first ten
// characters come back.
std::string headerOf(const std::string& file) {
    return file.substr(0, file.find("end_header\n") + 11);
}

TEST(MeshWriterPLY, AsciiHeaderAndRecords) {
    MeshWriterPLY writer;
    writer.binary = false;
    writer.colors = true;
    writer.uv = true;
    writer.normals = true;
    std::ostringstream out;
    ASSERT_TRUE(writer.writePly(*sample(true), out, nullptr));
    const std::string file = out.str();
    // Pins the order of the properties, which is also the order of the values in each record. In
    // ASCII the coordinates are declared as double, while the binary header in the next test
    // declares float.
    EXPECT_EQ(
        headerOf(file),
        "ply\nformat ascii 1.0\nelement vertex 4\nproperty double x\nproperty double y\nproperty double z\n"
        "property double nx\nproperty double ny\nproperty double nz\nproperty uchar red\n"
        "property uchar green\nproperty uchar blue\nelement face 2\nproperty list uchar int vertex_indices\n"
        "property list uchar float texcoord\nproperty int texnumber\nend_header\n");
    std::istringstream body(file.substr(headerOf(file).size()));
    std::string line;
    // Takes the first vertex, (1, 2.5, -0.25). The edges to the other corners are (2, -2.5, 0.25)
    // and (-1, 1.5, 0.25), and their cross product is (-1, -0.75, 0.5) of length 1.346, which
    // gives the normal (-0.743, -0.557, 0.371).
    std::getline(body, line);
    // Positions keep 4 decimals at precision 3; normals take the precision.
    EXPECT_EQ(line, "1.0000 2.5000 -0.2500 -0.743 -0.557 0.371 0 1 200");
    // Moves on to the fourth vertex line, the one no face uses.
    for (int i = 0; i < 3; ++i)
        std::getline(body, line);
    EXPECT_EQ(line, "9.0000 9.0000 9.0000 0.000 0.000 0.000 30 1 200");  // an isolated vertex has no normal
    std::getline(body, line);
    // The 3 counts the corners and the 6 counts texture values, two per corner. The last value is
    // the page, written as 0 for this face because the header declares texnumber for all faces
    // once one needs it.
    EXPECT_EQ(line, "3 0 1 2 6 0.000 0.000 0.500 0.250 1.000 1.000 0");
}

TEST(MeshWriterPLY, OptionalPropertiesFollowTheModel) {
    MeshWriterPLY writer;
    writer.uv = true;
    std::ostringstream allZero;
    ASSERT_TRUE(writer.writePly(*sample(false), allZero, nullptr));
    EXPECT_EQ(headerOf(allZero.str()).find("texnumber"), std::string::npos);
    EXPECT_NE(headerOf(allZero.str()).find("property float x\n"), std::string::npos);

    // One texture face for two mesh faces: the coordinates can't be matched to the faces, so the
    // write succeeds without them. The page goes too, which leaves 4 * 12 + 2 * 13 = 74 bytes of
    // plain positions and indices.
    const auto fewer = sample(true);
    fewer->texMesh().texFaces.pop_back();
    std::ostringstream noUv;
    ASSERT_TRUE(writer.writePly(*fewer, noUv, nullptr));
    EXPECT_EQ(headerOf(noUv.str()).find("texcoord"), std::string::npos);
    // Binary records: 12 bytes a vertex, 13 a face.
    EXPECT_EQ(noUv.str().size() - headerOf(noUv.str()).size(), 4u * 12 + 2 * 13);

    // A model without geometry is refused before anything is written, so the stream does not even
    // hold a header.
    std::ostringstream empty;
    EXPECT_FALSE(writer.writePly(*MeshModel::create(), empty, nullptr));
    EXPECT_TRUE(empty.str().empty());
}

TEST(MeshWriterPLY, BinaryRoundTripGivesTheSameModel) {
    const auto model = sample(true);
    MeshWriterPLY writer;
    writer.colors = true;
    writer.uv = true;
    std::stringstream stream;
    ASSERT_TRUE(writer.writePly(*model, stream, nullptr));
    const auto back = MeshModel::create();
    ASSERT_TRUE(MeshReaderPLY::parse(*back, stream, nullptr));
    ASSERT_EQ(back->mesh().vertices.size(), 4u);
    // The order of the vertices is compared as well as their values. With coordinates stored per
    // face there is no weld of the geometry, so nothing is sorted or renumbered.
    EXPECT_EQ(
        std::memcmp(back->mesh().vertices.data(), model->mesh().vertices.data(), 4 * sizeof(MeshVertex)), 0);
    EXPECT_EQ(triangles(*back), triangles(*model));
    EXPECT_EQ(back->mesh().faces[0].flags, 0);
    ASSERT_EQ(back->texMesh().texFaces.size(), 2u);
    EXPECT_EQ(back->texMesh().texFaces[1].page, 3);
    EXPECT_EQ(back->texMesh().texVertices.size(), 3u);  // equal corners merged
    // Looks each coordinate up through its index, since the reader builds its own list of texture
    // vertices and may number them differently from the model.
    for (int f = 0; f < 2; ++f)
        for (int k = 0; k < 3; ++k) {
            const MeshTexVertex& got =
                back->texMesh().texVertices[back->texMesh().texFaces[f].texVertices[k]];
            const MeshTexVertex& want =
                model->texMesh().texVertices[model->texMesh().texFaces[f].texVertices[k]];
            EXPECT_EQ(got.u, want.u);
            EXPECT_EQ(got.v, want.v);
        }
}

// The corners' coordinates of every face.
std::vector<std::vector<float>> cornerCoordinates(const MeshModel& m) {
    std::vector<std::vector<float>> out;
    for (const MeshTexFace& t : m.texMesh().texFaces) {
        out.emplace_back();
        for (int k = 0; k < 3; ++k) {
            // Follows the index to the coordinates, so two models compare equal however their
            // texture vertices are numbered. Every index must lie inside texVertices; nothing here
            // checks it.
            const MeshTexVertex& v = m.texMesh().texVertices[static_cast<size_t>(t.texVertices[k])];
            out.back().insert(out.back().end(), {v.u, v.v});
        }
    }
    return out;
}

TEST(MeshWriterPLY, ASaveKeepsTheTextureVerticesItsFileGivesBack) {
    // Distinct and all used: nothing to change, the order stays.
    const auto plain = sample(false);
    // The result says whether the model was changed, not whether the call worked: false here means
    // there was nothing to do.
    EXPECT_FALSE(keepTexMeshAsStored(*plain));
    EXPECT_EQ(plain->texMesh().texVertices.size(), 3u);
    EXPECT_EQ(plain->texMesh().texVertices[1].u, 0.5f);

    // One at the place of another and one unused: kept as reading will give them.
    const auto model = sample(false);
    // Becomes number 3, at the place of number 1, and the next one, number 4, is used by no face.
    // Of five texture vertices three remain once the copy is merged and the unused one dropped.
    model->texMesh().texVertices.push_back({0.5f, 0.25f});
    model->texMesh().texVertices.push_back({7, 7});
    model->texMesh().texFaces[1].texVertices[1] = 3;
    // Taken before the call, so that the check after it can show that indices may change but the
    // coordinates at each corner do not.
    const auto corners = cornerCoordinates(*model);
    EXPECT_TRUE(keepTexMeshAsStored(*model));
    EXPECT_EQ(model->texMesh().texVertices.size(), 3u);
    EXPECT_EQ(cornerCoordinates(*model), corners);
    MeshWriterPLY writer;
    writer.uv = true;
    std::stringstream stream;
    ASSERT_TRUE(writer.writePly(*model, stream, nullptr));
    const auto back = MeshModel::create();
    ASSERT_TRUE(MeshReaderPLY::parse(*back, stream, nullptr));
    EXPECT_EQ(back->texMesh().texVertices.size(), 3u);
    EXPECT_EQ(cornerCoordinates(*back), corners);
    EXPECT_FALSE(keepTexMeshAsStored(*model));  // once kept, a later save changes nothing

    // Without a texture face per face the file holds no coordinates: left alone.
    const auto partial = sample(false);
    // Would be dropped as unused if the call did its work here, so the count of 4 further down
    // shows that the model was left alone.
    partial->texMesh().texVertices.push_back({7, 7});
    partial->texMesh().texFaces.pop_back();
    EXPECT_FALSE(keepTexMeshAsStored(*partial));
    EXPECT_EQ(partial->texMesh().texVertices.size(), 4u);
}

// A model of `faces` copies of the sample's first face whose every corner has its own texture
// vertex, at uvOf(face, corner): what a per-corner file gives before the weld.
template <class UV>
std::shared_ptr<MeshModel> perCornerModel(std::size_t faces, UV uvOf) {
    const auto model = sample(false);
    model->mesh().faces.assign(faces, model->mesh().faces[0]);
    auto& tex = model->texMesh();
    tex.texVertices.clear();
    tex.texFaces.assign(faces, MeshTexFace{});
    for (std::size_t f = 0; f < faces; ++f)
        for (int k = 0; k < 3; ++k) {
            // The index is taken before the push, when the size equals the number the new vertex
            // is about to get. The numbers therefore run without gaps, three per face.
            tex.texFaces[f].texVertices[k] = static_cast<int32_t>(tex.texVertices.size());
            tex.texVertices.push_back(uvOf(f, k));
        }
    return model;
}

// On millions of faces keeping the stored texture vertices takes most of a second: it passes its
// work point every so many corners, and what the point throws leaves the model as it was.
TEST(MeshWriterPLY, KeepingTheStoredTextureVerticesPassesWorkPointsAndAThrowThereChangesNothing) {
    const std::size_t faces = 100000;  // 300,000 corners: several points in every pass over them
    // u repeats every 1000 faces and v is the corner number, so the 300,000 corners lie at 1000 *
    // 3 = 3000 distinct places.
    const auto model = perCornerModel(faces, [](std::size_t f, int k) {
        return MeshTexVertex{static_cast<float>(f % 1000) / 1000.0f, static_cast<float>(k)};
    });
    auto& tex = model->texMesh();
    // Full copies, since tex refers to the arrays that the call is about to rewrite.
    const std::vector<MeshTexVertex> vertices = tex.texVertices;
    const std::vector<MeshTexFace> texFaces = tex.texFaces;
    // Compares bits, so a change of numbering counts as well as a change of place. The vertex
    // counts are compared first, and && stops there if they differ, so memcmp does not run past a
    // shortened list.
    const auto unchanged = [&] {
        return tex.texVertices.size() == vertices.size() &&
               std::memcmp(tex.texVertices.data(), vertices.data(),
                           vertices.size() * sizeof(MeshTexVertex)) == 0 &&
               std::memcmp(tex.texFaces.data(), texFaces.data(), texFaces.size() * sizeof(MeshTexFace)) == 0;
    };

    // Throwing at the third call and not at the first stops the work when part of it is done,
    // which is where a method that edits the model as it goes would leave it half changed.
    std::size_t thrownAt = 0;
    EXPECT_THROW(keepTexMeshAsStored(*model,
                                     [&thrownAt] {
                                         if (++thrownAt == 3)
                                             throw aborted();
                                     }),
                 aborted);
    EXPECT_TRUE(unchanged()) << "a throw from the work point changed the model";

    std::size_t points = 0;
    // Copied before the weld, so the run without a work point starts from the same model. The copy
    // must have its own texture arrays, or there would be nothing left to change and the call on
    // it would return false.
    const auto copy = model->copy();
    EXPECT_TRUE(keepTexMeshAsStored(*model, [&points] { ++points; }));
    EXPECT_GE(points, 6u);  // the corners, their keys and their sorted order: 300,000 each
    // 1000 values of u times 3 of v: each distinct place keeps one vertex.
    EXPECT_EQ(tex.texVertices.size(), 3000u);
    // The point changes nothing in the result.
    EXPECT_TRUE(keepTexMeshAsStored(*copy));
    EXPECT_EQ(cornerCoordinates(*copy), cornerCoordinates(*model));
}

// The weld sorts in spans merged in pairs when it has a work point, at once without one: the index
// breaks ties, so both give the same texture vertices and faces bit for bit, signed zeros (one
// key) and NaN (never merged) among them.
TEST(MeshWriterPLY, TheStoredTextureVerticesAreTheSameWithAWorkPointAndWithout) {
    const std::size_t faces = 100000;  // 300,000 corners: five spans to sort and four merges
    const auto model = perCornerModel(faces, [](std::size_t f, int k) {
        // 7919 shares no factor with 1000, so u still takes all 1000 values in every 1000 faces,
        // but in scattered order. The corners then arrive unsorted and the sort has real work to
        // do.
        float u = static_cast<float>(f * 7919 % 1000) / 1000.0f;
        if (u == 0.0f && f % 2 == 1)
            u = -0.0f;
        // Corner 2 of every 13th face, from face 0 to face 99996, gets the NaN: (100000 + 12) / 13
        // = 7693 corners. Each stays a vertex of its own, so 3000 + 7693 = 10693 remain.
        const float v = f % 13 == 0 && k == 2 ? std::nanf("") : static_cast<float>(k);
        return MeshTexVertex{u, v};
    });
    const auto copy = model->copy();
    // 100,000 faces pass 65536 once and 300,000 corners pass it four times. The corners fill four
    // spans of 65536 and part of a fifth, and each merge makes one span of two, so five need four
    // merges: 1 + 4 + 4 + 5 + 4 = 18.
    std::size_t points = 0;
    EXPECT_TRUE(keepTexMeshAsStored(*model, [&points] { ++points; }));
    EXPECT_TRUE(keepTexMeshAsStored(*copy));
    // Every 65536: a face's corners (1), keys (4) and sorted records (4); and five spans, four merges.
    EXPECT_EQ(points, 18u);
    const TexMesh& a = model->texMesh();
    const TexMesh& b = copy->texMesh();
    // The sizes must agree first, because the comparisons below take their length from a alone.
    ASSERT_EQ(a.texVertices.size(), b.texVertices.size());
    ASSERT_EQ(a.texFaces.size(), b.texFaces.size());
    // Bits and not floats are compared, since a NaN is unequal to itself under == and would fail
    // even in identical arrays.
    EXPECT_EQ(
        std::memcmp(a.texVertices.data(), b.texVertices.data(), a.texVertices.size() * sizeof(MeshTexVertex)),
        0);
    EXPECT_EQ(std::memcmp(a.texFaces.data(), b.texFaces.data(), a.texFaces.size() * sizeof(MeshTexFace)), 0);
    // The NaN corners stay one each; the rest weld to a vertex per distinct position.
    EXPECT_EQ(a.texVertices.size(), 3000u + (faces + 12) / 13);
}

// A texture face naming a texture vertex the model lacks (a damaged model) has that corner
// written at (0, 0), where keepTexMeshAsStored places it too, and not read from past the array.
TEST(MeshWriterPLY, ACornerWithoutATextureVertexIsWrittenAtTheOrigin) {
    const auto damaged = sample(false);
    // An index far beyond the three texture vertices there are, so a writer that followed it would
    // read far outside the array.
    damaged->texMesh().texFaces[1].texVertices[2] = 1 << 28;
    // The same model with the corner pointing at a real vertex at (0, 0), so the file read back
    // must give these coordinates in all six corners.
    const auto origin = sample(false);
    origin->texMesh().texFaces[1].texVertices[2] = 0;  // the sample's (0, 0)
    MeshWriterPLY writer;
    writer.uv = true;
    std::stringstream stream;
    ASSERT_TRUE(writer.writePly(*damaged, stream, nullptr));
    const auto back = MeshModel::create();
    ASSERT_TRUE(MeshReaderPLY::parse(*back, stream, nullptr));
    EXPECT_EQ(cornerCoordinates(*back), cornerCoordinates(*origin));
}

using texture_test::jpegBytes;

// sample(true) with JPEG pages 0 and 2.
std::shared_ptr<MeshModel> paged() {
    const auto m = sample(true);
    // Page 1 is left out on purpose of the tests that follow: with pages 0 and 2 held, a page's
    // number and its place in the list differ.
    m->texMesh().texFaces[1].page = 2;
    // Different arguments for the two pages, so a test can tell if their files were swapped.
    m->setTexture(0, makeTexture(jpegBytes(10)));
    m->setTexture(2, makeTexture(jpegBytes(200)));
    return m;
}

// One comment per page held, in page order; a face's texnumber is its page's place among them.
const char* const kPageComments =
    "ply\nformat binary_little_endian 1.0\ncomment TextureFile model.jpg\n"
    "comment TextureFile model2.jpg\nelement vertex 4\n";

TEST(MeshWriterPLY, FilesInMemoryCarryThePagesAndRefuseTakenNames) {
    MeshWriterPLY writer;
    EXPECT_EQ(writer.capabilities(), 55);
    writer.uv = true;
    // With this value the pages go out as .jpg files, and the checks below want the stored bytes
    // unchanged, so a JPEG page is copied and not encoded again.
    writer.textureFormat = 1;
    const auto model = paged();
    std::map<std::string, std::string> files;
    ASSERT_TRUE(writer.writeFiles(*model, files, "model.ply", nullptr));
    ASSERT_EQ(files.size(), 3u);
    // rfind with position 0 can match only at the start, so a result of 0 means that the file
    // begins with these lines.
    EXPECT_EQ(files["model.ply"].rfind(kPageComments, 0), 0u) << headerOf(files["model.ply"]);
    // Page 0 takes the model's name and another page adds its number, so page 2 becomes model2.jpg
    // although it is the second file.
    EXPECT_EQ(files["model.jpg"], model->texture(0)->bytes);
    EXPECT_EQ(files["model2.jpg"], model->texture(2)->bytes);

    // The model's name taken: nothing is added. A page name taken: the write fails.
    std::map<std::string, std::string> taken = {{"model.ply", "mine"}};
    EXPECT_FALSE(writer.writeFiles(*model, taken, "model.ply", nullptr));
    EXPECT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken["model.ply"], "mine");
    std::map<std::string, std::string> pageTaken = {{"model2.jpg", "mine"}};
    EXPECT_FALSE(writer.writeFiles(*model, pageTaken, "model.ply", nullptr));
    EXPECT_EQ(pageTaken["model2.jpg"], "mine");

    // Texture format 0: no comments and no page files, whatever pages the model has.
    writer.textureFormat = 0;
    std::map<std::string, std::string> plain;
    ASSERT_TRUE(writer.writeFiles(*model, plain, "model.ply", nullptr));
    EXPECT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain["model.ply"].find("comment"), std::string::npos);
}

// The comments follow the pages the model holds and those its faces use, never counting up to the
// largest page number (page 100000 is one line); a face's page without a file gets a bare one.
TEST(MeshWriterPLY, TextureFileCommentsFollowThePagesNotTheLargestNumber) {
    MeshWriterPLY writer;
    writer.uv = true;
    writer.textureFormat = 1;
    const auto model = sample(true);
    model->texMesh().texFaces[0].page = 7;
    model->texMesh().texFaces[1].page = 100000;
    // The model holds pages 0 and 100000 and its faces use 7 and 100000. Together these are 0, 7
    // and 100000: three comment lines, the middle one bare because page 7 has no texture.
    model->setTexture(0, makeTexture(jpegBytes(10)));
    model->setTexture(100000, makeTexture(jpegBytes(200)));
    std::map<std::string, std::string> files;
    ASSERT_TRUE(writer.writeFiles(*model, files, "model.ply", nullptr));
    EXPECT_EQ(files["model.ply"].rfind("ply\nformat binary_little_endian 1.0\ncomment TextureFile model.jpg\n"
                                       "comment TextureFile\ncomment TextureFile model100000.jpg\n"
                                       "element vertex 4\n",
                                       0),
              0u)
        << headerOf(files["model.ply"]);
    std::istringstream in(files["model.ply"]);
    const auto back = MeshModel::create();
    ASSERT_TRUE(MeshReaderPLY::parse(*back, in, nullptr));
    // Places are counted from 0 among the comment lines, so page 7 comes back as 1 and page 100000
    // as 2. The bare line must be there, or the second face would be given 1.
    EXPECT_EQ(back->texMesh().texFaces[0].page, 1);
    EXPECT_EQ(back->texMesh().texFaces[1].page, 2);
}

class MeshWriterPLYFiles : public TempFolderTest {};

TEST_F(MeshWriterPLYFiles, PagesGoBesideTheFileInsideDottedFolders) {
    // The dot in the folder's name is the point: a writer that cut the path at its first dot would
    // put the page at out.jpg, outside the folder.
    std::filesystem::create_directories(path("out.v2"));
    MeshWriterPLY writer;
    writer.uv = true;
    writer.textureFormat = 1;
    const auto model = paged();
    ASSERT_TRUE(writer.writeFile(*model, path("out.v2/model.ply"), nullptr));
    for (const char* name : {"out.v2/model.ply", "out.v2/model.jpg", "out.v2/model2.jpg"})
        EXPECT_TRUE(std::filesystem::exists(path(name))) << name;
    EXPECT_FALSE(std::filesystem::exists(path("out.jpg")));
    std::ifstream in(path("out.v2/model.ply"), std::ios::binary);
    const auto back = MeshModel::create();
    ASSERT_TRUE(MeshReaderPLY().readFile(*back, path("out.v2/model.ply"), nullptr));
    EXPECT_EQ(back->texMesh().texFaces[1].page, 1);  // the second TextureFile

    // A file that cannot be written, a full device and a failing page are failures.
    EXPECT_FALSE(writer.writeFile(*model, path("absent/model.ply"), nullptr));
    // This Linux device opens normally and fails on writing. A small file can sit in the stream's
    // buffer, so the error may show only when it is flushed, and writePly has to notice it before
    // it returns. Where the device doesn't exist the check is skipped.
    if (std::filesystem::exists("/dev/full")) {
        std::ofstream full("/dev/full", std::ios::binary);
        EXPECT_FALSE(writer.writePly(*model, full, "model.ply", nullptr));
    }
    // The model's file is written before this page fails, so a false result does not mean that
    // nothing was left on the disk.
    model->setTexture(2, makeTexture("not an image"));
    writer.textureFormat = 3;
    EXPECT_FALSE(writer.writeFile(*model, path("bad.ply"), nullptr));
    EXPECT_TRUE(std::filesystem::exists(path("bad.ply")));  // the model stays
}

using archive_test::MemoryArchive;

TEST(MeshWriterPLY, ArchiveEntriesRoundTripThroughTheTransform) {
    // Output = 2 * internal + (10, 0, 0).
    matrix4d m;
    // Scales by 2 on the diagonal and moves by 10 along x in the last column. The entries not set
    // here have to be zero for that.
    m(0, 0) = m(1, 1) = m(2, 2) = 2;
    m(0, 3) = 10;
    m(3, 3) = 1;
    const WorldTransform world(m);
    MeshWriterPLY writer;
    // The writer is given a pointer, so world must live as long as the writer is used; the same
    // holds for the reader below.
    writer.transform = &world;
    writer.textureFormat = 1;
    writer.binary = false;
    const auto model = paged();
    MemoryArchive zip;
    ASSERT_TRUE(writer.writeArchive(*model, zip, "models/model.ply", nullptr));
    ASSERT_EQ(zip.entries.size(), 3u);
    // Pages go beside the model inside the archive too, so the entry keeps the "models/" in front.
    EXPECT_EQ(zip.entries["models/model2.jpg"]->str(), model->texture(2)->bytes);
    const std::string file = zip.entries["models/model.ply"]->str();
    // The first vertex (1, 2.5, -0.25) becomes (2 * 1 + 10, 2 * 2.5, 2 * -0.25). The transform is
    // applied on writing, and the model itself stays in internal coordinates.
    EXPECT_NE(file.find("end_header\n12.0000 5.0000 -0.5000\n"), std::string::npos);

    MeshReaderPLY reader;
    // The same transform is given to the reader, which applies it backwards: y is 5 in the file
    // and 5 / 2 = 2.5 in the model.
    reader.transform = &world;
    const auto back = MeshModel::create();
    ASSERT_TRUE(reader.readArchive(*back, zip, "models/model.ply", nullptr));
    ASSERT_EQ(back->mesh().vertices.size(), 4u);
    EXPECT_FLOAT_EQ(back->mesh().vertices[0].y, 2.5f);
    EXPECT_FALSE(reader.readArchive(*back, zip, "absent.ply", nullptr));
    zip.refuse = true;
    EXPECT_FALSE(writer.writeArchive(*model, zip, "again.ply", nullptr));
}

TEST(MeshWriterPLY, NormalsTurnWithTheLocalFrame) {
    // A quarter turn about z: the face normal (0, 0, 1) stays, so turn the model on its side first.
    const auto model = MeshModel::create();
    // A triangle in the plane x = 0. Its edges (0, 1, 0) and (0, 0, 1) give the normal (1, 0, 0),
    // which a turn about z does move.
    model->mesh().vertices = {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    MeshFace f;
    f.vertices[1] = 1, f.vertices[2] = 2;
    model->mesh().faces = {f};
    matrix4d turn;
    // A quarter turn about z combined with a scale of 3. It takes (1, 0, 0) to (0, 3, 0), so the
    // writer must bring the normal back to unit length after turning it.
    turn(0, 1) = -3, turn(1, 0) = 3, turn(2, 2) = 3, turn(3, 3) = 1;
    const WorldTransform world(turn);
    MeshWriterPLY writer;
    writer.transform = &world;
    writer.normals = true;
    writer.binary = false;
    std::ostringstream out;
    ASSERT_TRUE(writer.writePly(*model, out, nullptr));
    std::istringstream body(out.str().substr(headerOf(out.str()).size()));
    std::string line;
    std::getline(body, line);
    EXPECT_EQ(line, "0.0000 0.0000 0.0000 0.000 1.000 0.000");  // (1, 0, 0) turned to (0, 1, 0), unit length
}

}  // namespace
