/*
 * Feeds parseStl byte strings built in memory and checks the resulting mesh or the text of the
 * refusal; the last test goes through files instead, with MeshWriterSTL and MeshReaderSTL. Binary
 * input comes from binaryStl, text facets start with kFacetHead, and parse runs the bytes into a
 * new model, handing back result, model and reason together. Two tests also build the same
 * triangles with a separate vertex per corner and run weldVertices on them directly, which holds
 * the reader's own merging to the same result. Several expected messages carry byte counts and
 * line numbers that follow from the helpers' exact output, so a changed helper changes them too.
 */
#include "formats/mesh/stl_mesh_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <vector>

#include "document/products/mesh_model.h"
#include "document/products/mesh_ply.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/world_transform.h"
#include "formats/mesh/stl_mesh_writer.h"
#include "formats/mesh/tile_obj_stl_test_models.h"

namespace {

// A binary STL of the given triangles (nine floats each) claiming `count` of them.
std::string binaryStl(const std::vector<std::array<float, 9>>& triangles, uint32_t count,
                      const char* header = "") {
    // The zeroed string is the whole 80-byte header, so the header text may take at most 80
    // characters; what it leaves stays zero.
    std::string s(80, '\0');
    std::memcpy(&s[0], header, std::strlen(header));
    // The count is written as given and not checked against the triangles, which is how the tests
    // make a header that disagrees with its body. It goes in host byte order, while countOf takes
    // the lowest byte first, so the two agree on a little-endian machine.
    s.append(reinterpret_cast<const char*>(&count), 4);
    for (const auto& t : triangles) {
        // A record is 12 bytes of normal, 36 of corners and 2 of trailing data, 50 in all. The
        // normal can stay zero because parseBinary skips it.
        s.append(12, '\0');
        s.append(reinterpret_cast<const char*>(t.data()), 36);
        s.append(2, '\0');
    }
    return s;
}

// The unit square cut along the diagonal from (1, 0, 0) to (0, 1, 0): six corners at four
// positions.
const std::vector<std::array<float, 9>> kTwoTriangles = {{0, 0, 0, 1, 0, 0, 0, 1, 0},
                                                         {1, 0, 0, 1, 1, 0, 0, 1, 0}};

// The model is kept after a refusal too, since a failed parse leaves the faces it had read and
// some tests count them.
struct StlRead {
    bool ok;
    std::shared_ptr<MeshModel> model;
    std::string error;
};

// Each call starts with a fresh model and an empty error; parseStl writes the error just when it
// refuses, so it is still empty after a success.
StlRead parse(const std::string& bytes, const WorldTransform* transform = nullptr) {
    StlRead r{false, MeshModel::create(), {}};
    std::istringstream in(bytes);
    r.ok = parseStl(*r.model, in, transform, nullptr, &r.error);
    return r;
}

const char kFacetHead[] = "facet normal 0 0 1\n outer loop\n";

}  // namespace

TEST(StlMeshReader, BinaryWeldsSharedCorners) {
    const StlRead r = parse(binaryStl(kTwoTriangles, 2));
    ASSERT_TRUE(r.ok);
    const Mesh& m = r.model->mesh();
    ASSERT_EQ(m.vertices.size(), 4u);
    ASSERT_EQ(m.faces.size(), 2u);
    // Both faces name the shared corners (1, 0, 0) and (0, 1, 0) by the same vertices.
    EXPECT_EQ(m.faces[0].vertices[1], m.faces[1].vertices[0]);
    EXPECT_EQ(m.faces[0].vertices[2], m.faces[1].vertices[2]);
    EXPECT_FALSE(r.model->hasColours());
}

// The first merging compares bits, so it keeps -0 and +0 apart: the nine corners become five
// records. weldVertices then joins the two zeros, which leaves four.
TEST(StlMeshReader, WeldingMatchesTheSharedWeld) {
    // Repeated corners and -0 beside +0 (merged as equal); NaN corners are refused (below).
    const std::vector<std::array<float, 9>> triangles = {
        {0, 0, 0, 1, 0, 0, 5, 1, 0}, {1, 0, 0, 5, 1, 0, -0.0f, 0, 0}, {2, 2, 2, 1, 0, 0, 0, 0, 0}};
    const StlRead r = parse(binaryStl(triangles, 3));
    ASSERT_TRUE(r.ok);
    std::vector<MeshVertex> vertices;
    std::vector<MeshFace> faces;
    for (const auto& t : triangles) {
        // The face is made before its corners are pushed, while vertices.size() is still the index
        // of the first of them.
        faces.push_back(mesh_file_test::face(int32_t(vertices.size()), int32_t(vertices.size()) + 1,
                                             int32_t(vertices.size()) + 2));
        for (int k = 0; k < 3; ++k)
            vertices.push_back(mesh_file_test::vertex(t[3 * k], t[3 * k + 1], t[3 * k + 2]));
    }
    weldVertices(vertices, faces);
    const Mesh& m = r.model->mesh();
    ASSERT_EQ(m.vertices.size(), vertices.size());
    EXPECT_EQ(m.vertices.size(), 4u);  // (0,0,0), (1,0,0), (5,1,0) and (2,2,2)
    for (size_t f = 0; f < faces.size(); ++f)
        for (int k = 0; k < 3; ++k) {
            // Corners are compared by position, reached through each mesh's own indices. As -0 ==
            // +0 holds for floats, it does not matter which of the two zeros survived in either
            // mesh.
            const MeshVertex& a = m.vertices[size_t(m.faces[f].vertices[k])];
            const MeshVertex& b = vertices[size_t(faces[f].vertices[k])];
            EXPECT_TRUE(a.x == b.x || (std::isnan(a.x) && std::isnan(b.x))) << f << k;
            EXPECT_EQ(a.y, b.y);
        }
    EXPECT_EQ(m.faces[0].vertices[2], m.faces[1].vertices[1]);
}

TEST(StlMeshReader, ManyPositionsMetFarApartWeldAsTheSharedWeld) {
    // A 120 x 120 grid of quads in a scrambled face order, so that corners come back far from
    // their first use and the merging tables grow many times over; binary and ASCII alike.
    constexpr int kSide = 120;
    // 14400 quads make 28800 triangles and 86400 corners at 14641 positions. CornerMerger starts
    // from an eighth of the corners, 10800, rounded up to 16384 slots, and doubles when the 8193rd
    // position makes it more than half full.
    std::vector<std::array<float, 9>> triangles;
    const auto corner = [](uint32_t i, uint32_t j, float* p) {
        p[0] = float(i) * 0.37f - 5.0f, p[1] = float(j) * 0.41f + 3.0f, p[2] = std::sin(p[0]) * p[1];
    };
    // 7919 shares no factor with 14400, so the steps reach every quad exactly once before k would
    // return to 0. The order begins 0, 7919, 1438.
    for (uint32_t q = 0, k = 0; q < kSide * kSide; ++q, k = (k + 7919) % (kSide * kSide)) {
        const uint32_t i = k % kSide, j = k / kSide;
        // Both triangles hold the diagonal from (i, j) to (i + 1, j + 1). The indices reach 120,
        // one past the last quad, hence 121 corners to a side.
        std::array<float, 9> lower, upper;
        corner(i, j, &lower[0]), corner(i + 1, j, &lower[3]), corner(i + 1, j + 1, &lower[6]);
        corner(i, j, &upper[0]), corner(i + 1, j + 1, &upper[3]), corner(i, j + 1, &upper[6]);
        triangles.push_back(lower);
        triangles.push_back(upper);
    }
    std::vector<MeshVertex> vertices;
    std::vector<MeshFace> faces;
    std::string ascii = "solid grid\n";
    for (const auto& t : triangles) {
        const int32_t first = int32_t(vertices.size());
        faces.push_back(mesh_file_test::face(first, first + 1, first + 2));
        ascii += kFacetHead;
        for (int k = 0; k < 3; ++k) {
            vertices.push_back(mesh_file_test::vertex(t[3 * k], t[3 * k + 1], t[3 * k + 2]));
            char line[128];
            // Nine significant digits bring a float back exactly. With fewer, the text could yield
            // other bits than the binary form and fail the memcmp below.
            std::snprintf(line, sizeof line, "vertex %.9g %.9g %.9g\n", t[3 * k], t[3 * k + 1], t[3 * k + 2]);
            ascii += line;
        }
        ascii += "endloop\nendfacet\n";
    }
    ascii += "endsolid grid\n";
    weldVertices(vertices, faces);
    ASSERT_EQ(vertices.size(), size_t(kSide + 1) * (kSide + 1));
    for (const std::string& bytes : {binaryStl(triangles, uint32_t(triangles.size())), ascii}) {
        const StlRead r = parse(bytes);
        ASSERT_TRUE(r.ok);
        const Mesh& m = r.model->mesh();
        ASSERT_EQ(m.vertices.size(), vertices.size());
        ASSERT_EQ(m.faces.size(), faces.size());
        // The bytes must match in full, so this also checks the order of the vertices and every
        // face index: merging before the weld may change neither.
        EXPECT_EQ(std::memcmp(m.vertices.data(), vertices.data(), vertices.size() * sizeof(MeshVertex)), 0);
        EXPECT_EQ(std::memcmp(m.faces.data(), faces.data(), faces.size() * sizeof(MeshFace)), 0);
    }
}

// A binary file is exactly 84 bytes and 50 per triangle its header counts: a count lowered or
// raised, a byte inserted or cut, and the file is refused with the reason, since its records would
// be read as too few or shifted ones. The size tells the form, so a binary header that starts
// with "solid " still reads as binary.
TEST(StlMeshReader, BinaryIsToldByItsExactSize) {
    std::vector<std::array<float, 9>> triangles;
    for (int i = 0; i < 9; ++i)
        triangles.push_back({float(i), 0, 0, float(i) + 1, 0, 0, float(i), 1, float(i)});
    const std::string good = binaryStl(triangles, 9);
    // Replaces just the four count bytes after the header; the nine records, and so the 534 bytes
    // of the file, stay as they are.
    const auto withCount = [&](uint32_t count) {
        std::string bytes = good;
        std::memcpy(&bytes[80], &count, 4);
        return bytes;
    };
    const struct {
        const char* what;
        std::string bytes;
        std::string why;  // empty: read whole
    } cases[] = {
        {"as written", good, ""},
        {"a header starting with solid", binaryStl(triangles, 9, "solid binary"), ""},
        {"count 1", withCount(1),
         "the header counts 1 triangles, which take 84 + 50 x 1 = 134 bytes, but the file holds 534"},
        {"count halved", withCount(4),
         "the header counts 4 triangles, which take 84 + 50 x 4 = 284 bytes, but the file holds 534"},
        {"count one short", withCount(8),
         "the header counts 8 triangles, which take 84 + 50 x 8 = 484 bytes, but the file holds 534"},
        {"count one over", withCount(10),
         "the header counts 10 triangles, which take 84 + 50 x 10 = 584 bytes, but the file holds 534"},
        {"count one short under a solid header",
         [&] {
             // Nine records under a count of 8, so the size does not fit and "solid " makes it
             // text. None of the bytes is a newline, so skipping the name line runs to the end of
             // the file, and the text reading fails for want of "endsolid".
             std::string bytes = binaryStl(triangles, 8, "solid binary");
             return bytes;
         }(),
         "the file reads neither as text (the file ends before \"endsolid\") nor as binary (the header "
         "counts 8 triangles, which take 84 + 50 x 8 = 484 bytes, but the file holds 534)"},
        {"2^31 triangles", withCount(0x80000000u),
         "the header counts 2147483648 triangles, which take 84 + 50 x 2147483648 = 107374182484 bytes, but "
         "the file holds 534"},
        {"a byte inserted", good.substr(0, 300) + "x" + good.substr(300),
         "the header counts 9 triangles, which take 84 + 50 x 9 = 534 bytes, but the file holds 535"},
        {"a record inserted", good.substr(0, 134) + good.substr(84, 50) + good.substr(134),
         "the header counts 9 triangles, which take 84 + 50 x 9 = 534 bytes, but the file holds 584"},
        {"a byte cut", good.substr(0, good.size() - 1),
         "the header counts 9 triangles, which take 84 + 50 x 9 = 534 bytes, but the file holds 533"},
        {"trailing bytes short of a record", good + std::string(49, 'x'),
         "the header counts 9 triangles, which take 84 + 50 x 9 = 534 bytes, but the file holds 583"},
        {"header cut", std::string(60, 'x'), "the file holds 60 bytes, fewer than the 84 of a binary header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream in(c.bytes);
        const auto model = MeshModel::create();
        std::string why;
        EXPECT_EQ(parseStl(*model, in, nullptr, nullptr, &why), c.why.empty());
        // The reason must match word for word; for a file that reads whole, both sides are empty.
        EXPECT_EQ(why, c.why);
        if (c.why.empty()) {
            EXPECT_EQ(model->mesh().faces.size(), 9u);
        }
    }
}

// A stream that cannot tell its size reads as binary and must end where its count says.
TEST(StlMeshReader, BinaryOfUnknownSizeEndsWhereItsCountSays) {
    // Leaves seeking to std::streambuf, whose default fails, so streamSize gives -1 and the
    // reading goes on from the first byte.
    class ForwardOnly : public std::streambuf {
    public:
        explicit ForwardOnly(std::string bytes) : bytes_(std::move(bytes)) {
            // The read pointers go into the buffer's own copy of the bytes, so bytes_ must not
            // change once they are set. Past the last byte the default underflow reports the end.
            setg(&bytes_[0], &bytes_[0], &bytes_[0] + bytes_.size());
        }

    private:
        std::string bytes_;
    };
    // The body holds two records each time. A count of 3 asks for 150 bytes where 100 are left; a
    // count of 1 is read in full, and the peek after it finds the second record.
    const struct {
        std::string bytes;
        std::string why;
    } cases[] = {
        {binaryStl(kTwoTriangles, 2), ""},
        {binaryStl(kTwoTriangles, 3), "the body ends before the 3 triangles the header counts"},
        {binaryStl(kTwoTriangles, 1), "the file holds bytes past the 1 triangles the header counts"},
    };
    for (const auto& c : cases) {
        ForwardOnly buffer(c.bytes);
        std::istream in(&buffer);
        const auto model = MeshModel::create();
        std::string why;
        EXPECT_EQ(parseStl(*model, in, nullptr, nullptr, &why), c.why.empty());
        EXPECT_EQ(why, c.why);
    }
}

TEST(StlMeshReader, AsciiFacets) {
    struct Case {
        const char* what;
        std::string text;
        bool ok;
        // The faces left in the model, after a refusal as well: a facet is added once its
        // "endfacet" is read and its corners pass, so a fault in the second facet leaves 1.
        size_t faces;
    };
    const std::string tri =
        std::string(kFacetHead) + "vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n";
    const std::string quad = std::string(kFacetHead) +
                             "vertex 0 0 0\nvertex 1 0 0\nvertex 1 1 0\nvertex 0 1 0\nendloop\nendfacet\n";
    const std::string two = std::string(kFacetHead) + "vertex 0 0 0\nvertex 1 0 0\nendloop\nendfacet\n";
    // Cutting 9 characters from tri removes "endfacet" and its newline. Text after "endsolid" does
    // no harm because parseAscii returns on that word without reading on.
    const Case cases[] = {
        {"one triangle", "solid name here\n" + tri + "endsolid name\n", true, 1},
        // A facet is a triangle: a corner lost or doubled by damage would drop or split it.
        {"quad", "solid x\n" + quad + "endsolid", false, 0},
        {"two points", "solid x\n" + two + tri + "endsolid x", false, 0},
        {"text after endsolid", "solid x\n" + tri + "endsolid x\nrubbish facet", true, 1},
        {"no endsolid", "solid x\n" + tri, false, 1},
        {"bad token",
         "solid x\n" + tri + "facet normal 0 0 1 outer loop vertex 0 0 0 vertx 1 endloop endfacet", false, 1},
        {"bad number", "solid x\nfacet normal 0 zero 1\n", false, 0},
        {"missing endfacet", "solid x\n" + tri.substr(0, tri.size() - 9) + "endsolid", false, 0},
    };
    for (const Case& c : cases) {
        const StlRead r = parse(c.text);
        EXPECT_EQ(r.ok, c.ok) << c.what;
        EXPECT_EQ(r.model->mesh().faces.size(), c.faces) << c.what;
    }
}

// Every count of corners but three, and every value that is no place, in text and binary.
TEST(StlMeshReader, FacetsOfOtherThanThreeCornersAndPlacesThatAreNotFiniteAreRefused) {
    // Puts x into the first corner alone. The facet takes four lines and one more per corner, so
    // one of three corners fills seven.
    const auto facet = [](int corners, const std::string& x) {
        std::string text = kFacetHead;
        for (int k = 0; k < corners; ++k)
            text += "vertex " + (k == 0 ? x : std::to_string(k)) + " 0 " + std::to_string(k % 2) + "\n";
        return text + "endloop\nendfacet\n";
    };
    for (int corners : {0, 1, 2, 4, 5}) {
        SCOPED_TRACE(corners);
        const StlRead r = parse("solid x\n" + facet(3, "0") + facet(corners, "0") + "endsolid x\n");
        EXPECT_FALSE(r.ok);
        EXPECT_NE(
            r.error.find("(line 9: a facet of " + std::to_string(corners) + " vertices is no triangle)"),
            std::string::npos)
            << r.error;
    }
    // The spelled-out values are read as numbers and then refused as not finite, "+nan" after its
    // plus is skipped; 1e39 is beyond the float range, so std::from_chars itself reports an error.
    for (const std::string value : {"nan", "inf", "-Infinity", "+nan", "1e39"}) {
        SCOPED_TRACE(value);
        const StlRead r = parse("solid x\n" + facet(3, value) + "endsolid x\n");
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find("(line 4: \"" + value + "\" where a finite number belongs)"),
                  std::string::npos)
            << r.error;
    }
    for (const float value : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(value);
        std::string bytes(84 + 2 * 50, '\0');
        bytes[80] = 2;
        // Steps over the head, the first record, the normal and the first corner, then x and y:
        // byte 166 is the z of the second corner of triangle 2. The all-zero first triangle is
        // finite and passes.
        std::memcpy(&bytes[84 + 50 + 12 + 12 + 8], &value, 4);
        const StlRead r = parse(bytes);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "triangle 2 of 2: corner 2 is not a finite place");
    }
}

class StlMeshReaderFiles : public TempFolderTest {};

TEST_F(StlMeshReaderFiles, WrittenFilesReadBackThroughTheTransform) {
    matrix4d M;
    for (int i = 0; i < 4; ++i)
        M(i, i) = 1;
    // An offset on y makes the transform show: the y values checked below come back as 0 and 1
    // just when the reader's mapping undoes the writer's.
    M(1, 3) = -50;
    const WorldTransform wt(M);
    auto model = mesh_file_test::cube(false);
    for (const bool binary : {true, false}) {
        MeshWriterSTL writer;
        writer.binary = binary;
        writer.transform = &wt;
        ASSERT_TRUE(writer.writeFile(*model, path("cube.stl"), nullptr));
        MeshReaderSTL reader;
        reader.transform = &wt;
        auto back = MeshModel::create();
        ASSERT_TRUE(reader.readFile(*back, path("cube.stl"), nullptr)) << binary;
        // Twelve faces bring 36 corners, which must weld to the cube's eight.
        ASSERT_EQ(back->mesh().vertices.size(), 8u) << binary;
        ASSERT_EQ(back->mesh().faces.size(), 12u);
        // Welded vertices come sorted by position: the corners in x, then y, then z order.
        EXPECT_EQ(back->mesh().vertices[0].y, 0.0f);
        EXPECT_EQ(back->mesh().vertices[7].x, 1.0f);
        EXPECT_EQ(back->mesh().vertices[7].y, 1.0f);
    }
    MeshReaderSTL reader;
    auto untouched = mesh_file_test::cube(false);
    // readFile stops at the failed open, before parseStl, which would begin by clearing the model.
    EXPECT_FALSE(reader.readFile(*untouched, path("missing.stl"), nullptr));
    EXPECT_EQ(untouched->mesh().faces.size(), 12u);
}
