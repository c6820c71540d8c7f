/*
 * Checks the mesh edits and the planar renderer on small meshes with results worked out by hand,
 * and on large random ones where only agreement between thread counts is tested. The helpers build
 * vertices and faces in one call and measure area, orientation and edge length independently of
 * the mesh code. Tests that change the OpenMP thread count save the old setting first and put it
 * back, because it is shared by the whole process.
 */
#include "processing/ortho/mosaic/uv_mesh.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using Vertex = MeshRenderer::UVMeshVertex;
using Face = MeshRenderer::UVMeshFace;

// Lower-case arguments fill the position and upper-case ones the mapped coordinates, which stay
// zero in tests that do not look at them.
Vertex vertex(float x, float y, float z, float X = 0, float Y = 0, float Z = 0) {
    Vertex v;
    v.position = {x, y, z};
    v.mapped = {X, Y, Z};
    return v;
}

Face face(uint32_t a, uint32_t b, uint32_t c) {
    Face f;
    f.vertices[0] = a;
    f.vertices[1] = b;
    f.vertices[2] = c;
    return f;
}

// Three entries per face in list order, so one comparison covers the face order, the corner order
// and the indices.
std::vector<uint32_t> indices(const UVMesh& mesh) {
    std::vector<uint32_t> out;
    for (const Face& f : mesh.faces)
        out.insert(out.end(), f.vertices, f.vertices + 3);
    return out;
}

// Half the length of the cross product of two edges; a degenerate face gives 0.
double area(const UVMesh& mesh, const Face& f) {
    const vector3f &a = mesh.vertices[f.vertices[0]].position, &b = mesh.vertices[f.vertices[1]].position,
                   &c = mesh.vertices[f.vertices[2]].position;
    const vector3d u(b.x - a.x, b.y - a.y, b.z - a.z), v(c.x - a.x, c.y - a.y, c.z - a.z);
    const vector3d n = cross(u, v);
    return 0.5 * std::sqrt(dot(n, n));
}

// Not scaled to unit length: only its direction matters here, which flips when two corners are
// swapped.
vector3d normal(const UVMesh& mesh, const Face& f) {
    const vector3f &a = mesh.vertices[f.vertices[0]].position, &b = mesh.vertices[f.vertices[1]].position,
                   &c = mesh.vertices[f.vertices[2]].position;
    return cross(vector3d(b.x - a.x, b.y - a.y, b.z - a.z), vector3d(c.x - a.x, c.y - a.y, c.z - a.z));
}

// Uses the same single-precision formula as the splitting code, so rounding cannot make the two
// disagree about an edge close to the limit.
float longestSquaredEdge(const UVMesh& mesh) {
    float longest = 0;
    for (const Face& f : mesh.faces)
        for (int k = 0; k < 3; ++k) {
            const vector3f &a = mesh.vertices[f.vertices[k]].position,
                           &b = mesh.vertices[f.vertices[(k + 1) % 3]].position;
            const float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
            longest = std::max(longest, dx * dx + dy * dy + dz * dz);
        }
    return longest;
}

TEST(UVMesh, NewMeshesAreEmptyAndResizeWithZeros) {
    std::shared_ptr<UVMesh> mesh;
    makeUVMesh(mesh);
    ASSERT_TRUE(mesh);
    EXPECT_TRUE(mesh->vertices.empty());
    EXPECT_TRUE(mesh->faces.empty());
    mesh->vertices.resize(2);
    mesh->faces.resize(1);
    // Comparing bytes checks all six floats at once and would also notice a negative zero.
    const float zeros[6] = {};
    EXPECT_EQ(std::memcmp(&mesh->vertices[1], zeros, sizeof zeros), 0);
    EXPECT_EQ(indices(*mesh), (std::vector<uint32_t>{0, 0, 0}));
}

TEST(UVMesh, CompactKeepsUsedVerticesInOrder) {
    const struct {
        const char* what;
        int vertexCount;
        std::vector<Face> faces;
        std::vector<int> kept;  // old indices, in the new order
        std::vector<uint32_t> renumbered;
    } cases[] = {
        {"one face over three of four", 4, {face(3, 0, 2)}, {0, 2, 3}, {2, 0, 1}},
        {"all used", 3, {face(0, 1, 2), face(2, 1, 0)}, {0, 1, 2}, {0, 1, 2, 2, 1, 0}},
        {"no faces", 3, {}, {}, {}},
        {"gaps", 7, {face(6, 4, 1), face(1, 4, 6)}, {1, 4, 6}, {2, 1, 0, 0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UVMesh mesh;
        // Each float is the old index plus its own offset, so a vertex that was moved only in
        // part, or to the wrong slot, shows up in the comparison below.
        for (int i = 0; i < c.vertexCount; ++i)
            mesh.vertices.push_back(vertex(float(i), 10.f + i, 20.f + i, 30.f + i, 40.f + i, 50.f + i));
        mesh.faces = c.faces;
        mesh.compact();
        ASSERT_EQ(mesh.vertices.size(), c.kept.size());
        for (size_t i = 0; i < c.kept.size(); ++i) {
            const float k = float(c.kept[i]);
            EXPECT_EQ(mesh.vertices[i].position, vector3f(k, 10 + k, 20 + k));
            EXPECT_EQ(mesh.vertices[i].mapped, vector3f(30 + k, 40 + k, 50 + k));
        }
        EXPECT_EQ(indices(mesh), c.renumbered);
    }
}

TEST(UVMesh, CompactIsTheSameAtAnyThreadCount) {
    std::mt19937 rng(5);
    UVMesh source;
    for (int i = 0; i < 120000; ++i)
        source.vertices.push_back(vertex(float(rng() % 1000), float(i), 0, float(i % 7), 0, 0));
    // 70000 faces are well above the 16384 at which compact() starts to renumber in parallel.
    // Their 210000 random corners still leave roughly a sixth of the 120000 vertices unused, so
    // there is something to remove.
    for (int f = 0; f < 70000; ++f)
        source.faces.push_back(face(rng() % 120000, rng() % 120000, rng() % 120000));
    std::vector<uint32_t> reference;
    std::vector<Vertex> referenceVertices;
    const int saved = omp_get_max_threads();
    // One thread has to come first, because that pass stores the reference the others are compared
    // with.
    for (const int threads : {1, 2, 3, 8}) {
        omp_set_num_threads(threads);
        UVMesh mesh = source;
        mesh.compact();
        if (threads == 1) {
            reference = indices(mesh);
            referenceVertices = mesh.vertices;
            // Were no vertex dropped, the renumbering would change nothing and the comparisons
            // would prove little.
            ASSERT_LT(mesh.vertices.size(), source.vertices.size());
            continue;
        }
        EXPECT_EQ(indices(mesh), reference) << threads << " threads";
        ASSERT_EQ(mesh.vertices.size(), referenceVertices.size());
        EXPECT_EQ(std::memcmp(mesh.vertices.data(), referenceVertices.data(),
                              mesh.vertices.size() * sizeof(Vertex)),
                  0);
    }
    omp_set_num_threads(saved);
}

TEST(UVMesh, BoundsOfPositions) {
    UVMesh mesh;
    const box3f empty = mesh.bounds();
    EXPECT_EQ(empty.min, vector3f(3.4028235e38f, 3.4028235e38f, 3.4028235e38f));
    EXPECT_EQ(empty.max, vector3f(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f));
    // The mapped values of ±100 lie far outside the positions, so a box that took them in would
    // fail.
    mesh.vertices = {vertex(1, -2, 3, 100, 100, 100), vertex(-4, 5, 0.5f, -100, -100, -100), vertex(2, 0, 7)};
    const box3f box = mesh.bounds();
    EXPECT_EQ(box.min, vector3f(-4, -2, 0.5f));
    EXPECT_EQ(box.max, vector3f(2, 5, 7));
}

TEST(UVMesh, SplitLongEdgesRefinesUntilEveryEdgeIsShorter) {
    // The face has edges 3, 5 and 4. The first threshold squares to about 25.1, just above the
    // longest edge's 25, so that case must leave the mesh alone; the other two need repeated
    // splits.
    const struct {
        const char* what;
        float threshold;
    } cases[] = {{"threshold above every edge", 5.01f}, {"3-4-5 face at 2.6", 2.6f}, {"fine", 0.3f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UVMesh mesh;
        mesh.vertices = {vertex(0, 0, 0, 0, 0, 1), vertex(3, 0, 0, 3, 0, 2), vertex(0, 4, 0, 0, 4, 3)};
        mesh.faces = {face(0, 1, 2)};
        const vector3d n0 = normal(mesh, mesh.faces[0]);
        mesh.splitLongEdges(c.threshold);
        // Every split adds one face and one vertex.
        EXPECT_EQ(mesh.faces.size() - 1, mesh.vertices.size() - 3);
        // Strictly less, because an edge that just reaches the threshold is split as well.
        EXPECT_LT(longestSquaredEdge(mesh), c.threshold * c.threshold);
        double total = 0;
        for (const Face& f : mesh.faces) {
            total += area(mesh, f);
            EXPECT_GT(dot(normal(mesh, f), n0), 0) << "winding kept";
        }
        // The pieces must cover the original 3 by 4 right triangle, whose area is 6, without gaps
        // or overlaps; the tolerance allows for rounding in the sum.
        EXPECT_NEAR(total, 6.0, 1e-5);
        // Mapped coordinates are interpolated with the positions: here they follow x, y and 1 + x/3 + y/2.
        for (const Vertex& v : mesh.vertices) {
            // Exact equality holds because both values start equal at the corners and go through
            // the same averaging. The third coordinate runs 1, 2, 3 over the corners and contains
            // thirds, so it is compared with a tolerance.
            EXPECT_EQ(v.mapped.x, v.position.x);
            EXPECT_EQ(v.mapped.y, v.position.y);
            EXPECT_NEAR(v.mapped.z, 1 + v.position.x / 3 + v.position.y / 2, 1e-5);
        }
    }
    UVMesh mesh;
    mesh.vertices = {vertex(0, 0, 0), vertex(3, 0, 0), vertex(0, 4, 0)};
    mesh.faces = {face(0, 1, 2)};
    // 5.01 must change nothing, so the second call starts from the same single face and vertex 3
    // is its first midpoint.
    mesh.splitLongEdges(5.01f);
    EXPECT_EQ(mesh.faces.size(), 1u);
    mesh.splitLongEdges(2.6f);
    // The first split is the 5 edge (corner 1 to corner 2).
    EXPECT_EQ(mesh.vertices[3].position, vector3f(1.5f, 2, 0));
}

// The first new vertex shows which edge the first split took.
TEST(UVMesh, SplitLongEdgesTiesGoToTheEarlierEdge) {
    // The squared lengths of the edges A-B, B-C, C-A are 5, 5, 4 in the first case, 4, 5, 5 in the
    // second and 5, 4, 5 in the third, where the tie is between the first and the last edge. In
    // the fourth they are 1, 0.5, 0.5, and the longest equals the squared threshold.
    const struct {
        const char* what;
        vector3f a, b, c;
        vector3f firstMidpoint;
        float threshold;
    } cases[] = {
        {"A-B = B-C", {0, 0, 0}, {1, 2, 0}, {2, 0, 0}, {0.5f, 1, 0}, 2.f},
        {"B-C = C-A", {0, 0, 0}, {2, 0, 0}, {1, 2, 0}, {1.5f, 1, 0}, 2.f},
        {"A-B = C-A", {0, 0, 0}, {1, 2, 0}, {-1, 2, 0}, {0.5f, 1, 0}, 2.f},
        {"equal to the threshold", {0, 0, 0}, {1, 0, 0}, {0.5f, 0.5f, 0}, {0.5f, 0, 0}, 1.f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UVMesh mesh;
        mesh.vertices = {vertex(c.a.x, c.a.y, c.a.z), vertex(c.b.x, c.b.y, c.b.z),
                         vertex(c.c.x, c.c.y, c.c.z)};
        mesh.faces = {face(0, 1, 2)};
        mesh.splitLongEdges(c.threshold);
        // Stops the test here when nothing was split, since the next line reads the fourth vertex.
        ASSERT_GT(mesh.vertices.size(), 3u);
        EXPECT_EQ(mesh.vertices[3].position, c.firstMidpoint);
    }
    // Just below the threshold nothing is split.
    UVMesh mesh;
    // The longest edge squares to about 0.998, just under the limit of 1.
    mesh.vertices = {vertex(0, 0, 0), vertex(0.999f, 0, 0), vertex(0.5f, 0.5f, 0)};
    mesh.faces = {face(0, 1, 2)};
    mesh.splitLongEdges(1.f);
    EXPECT_EQ(mesh.faces.size(), 1u);
}

// Faces whose longest edge cannot get shorter by splitting are left alone, so the walk ends.
TEST(UVMesh, SplitLongEdgesEndsOnEdgesItCannotShorten) {
    const float big = 16777216.f;  // 2^24: neighbouring floats are 2 apart
    // The first case is turned away by the threshold check, while the second reaches the walk and
    // finds no edge longer than zero. In the third the sum 2^25 + 2 is not a float and rounds to
    // 2^25, so the midpoint falls back on the end at 2^24 and the split is refused.
    const struct {
        const char* what;
        vector3f a, b, c;
        float threshold;
    } cases[] = {
        {"coincident corners, zero threshold", {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, 0.f},
        {"coincident corners, positive threshold", {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, 0.5f},
        {"one float step", {big, 0, 0}, {big + 2, 0, 0}, {big, 0, 0}, 0.1f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UVMesh mesh;
        mesh.vertices = {vertex(c.a.x, c.a.y, c.a.z), vertex(c.b.x, c.b.y, c.b.z),
                         vertex(c.c.x, c.c.y, c.c.z)};
        mesh.faces = {face(0, 1, 2)};
        mesh.splitLongEdges(c.threshold);
        EXPECT_EQ(mesh.faces.size(), 1u);
        EXPECT_EQ(mesh.vertices.size(), 3u);
    }
}

TEST(UVMesh, SplitLongEdgesNeedsAPositiveThreshold) {
    // NaN compares false with everything, so one test for "greater than zero" has to turn away all
    // three. The face has real edges, so unchanged counts can only come from that check.
    for (const float threshold : {0.f, -1.f, std::numeric_limits<float>::quiet_NaN()}) {
        UVMesh mesh;
        mesh.vertices = {vertex(0, 0, 0), vertex(3, 0, 0), vertex(0, 4, 0)};
        mesh.faces = {face(0, 1, 2)};
        mesh.splitLongEdges(threshold);
        EXPECT_EQ(mesh.faces.size(), 1u) << threshold;
        EXPECT_EQ(mesh.vertices.size(), 3u) << threshold;
    }
}

// A renderer over the rectangle x 2.7 .. 6.2, y 1.3 .. 5.6 (mapped coordinates, offset by the
// grid's corner 100, 200) at height z, as two faces.
void addRectangle(UVMesh& mesh, float z) {
    // The indices start at the current vertex count, so several rectangles can be added to one
    // mesh.
    const uint32_t b = static_cast<uint32_t>(mesh.vertices.size());
    mesh.vertices.push_back(vertex(0, 0, 0, 102.7f, 201.3f, z));
    mesh.vertices.push_back(vertex(0, 0, 0, 106.2f, 201.3f, z));
    mesh.vertices.push_back(vertex(0, 0, 0, 106.2f, 205.6f, z));
    mesh.vertices.push_back(vertex(0, 0, 0, 102.7f, 205.6f, z));
    mesh.faces.push_back(face(b, b + 1, b + 2));
    mesh.faces.push_back(face(b, b + 2, b + 3));
}

TEST(PlanarRenderer, MaskSamplesCellCentresAndHeightCellCorners) {
    MeshRenderer renderer;
    // Differs from the default 0 and from both rectangle heights, so an uncovered cell cannot be
    // mistaken for a drawn one.
    renderer.emptyValue = -9999.f;
    makeUVMesh(renderer.mesh);
    addRectangle(*renderer.mesh, 2.f);
    // An overlapping higher rectangle, shifted right by 2: the higher face wins in either order.
    addRectangle(*renderer.mesh, 5.f);
    // Vertices 4 to 7 belong to the second rectangle, which then spans x 4.7 to 8.2 and overlaps
    // the first from 4.7 to 6.2.
    for (size_t v = 4; v < 8; ++v)
        renderer.mesh->vertices[v].mapped.x += 2.f;
    // Ten units over ten cells make a cell one unit wide, so the expected values can be written in
    // cell coordinates.
    const std::array<float, 2> lo = {100, 200}, hi = {110, 210};
    const auto mask = renderer.renderMask(10, 10, lo, hi);
    const auto height = renderer.renderHeight(10, 10, lo, hi);
    ASSERT_EQ(mask->width, 10u);
    ASSERT_EQ(height->channels, 1);
    for (int j = 0; j < 10; ++j)
        for (int i = 0; i < 10; ++i) {
            // Centres (i + 0.5, j + 0.5) for the mask, corners (i, j) for the height map.
            const bool inLow = 2.7 < i + 0.5 && i + 0.5 <= 6.2 && 1.3 < j + 0.5 && j + 0.5 <= 5.6;
            // No rectangle side falls on a whole or half number, so the result does not depend on
            // how the scan treats samples lying exactly on an outer edge.
            const bool inHigh = 4.7 < i + 0.5 && i + 0.5 <= 8.2 && 1.3 < j + 0.5 && j + 0.5 <= 5.6;
            EXPECT_EQ(mask->row(j)[i], inLow || inHigh ? 255 : 0) << i << "," << j;
            // The two images differ at the borders. In column 8 the corner 8 is inside 8.2 but the
            // centre 8.5 is not, so the height is 5 where the mask is 0; in row 1 the centre 1.5
            // is inside 1.3 but the corner 1 is not, so it is the other way round.
            const bool lowCorner = 2.7 < i && i <= 6.2 && 1.3 < j && j <= 5.6;
            const bool highCorner = 4.7 < i && i <= 8.2 && 1.3 < j && j <= 5.6;
            EXPECT_EQ(height->row(j)[i], highCorner ? 5.f : lowCorner ? 2.f : -9999.f) << i << "," << j;
        }
    // The same with the higher faces first, and with the rectangle as one box.
    std::rotate(renderer.mesh->faces.begin(), renderer.mesh->faces.begin() + 2, renderer.mesh->faces.end());
    // Spelling out the four-value array selects the box overloads, which must give the same bytes
    // as the two-corner calls.
    const auto swapped = renderer.renderHeight(10, 10, std::array<float, 4>{100, 200, 110, 210});
    const auto boxMask = renderer.renderMask(10, 10, std::array<float, 4>{100, 200, 110, 210});
    EXPECT_EQ(std::memcmp(swapped->data, height->data, 100 * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(boxMask->data, mask->data, 100), 0);

    // Without faces: the cleared images.
    renderer.mesh->faces.clear();
    // The mesh is still set and only its face list is empty; the 4 x 3 grid gives the 12 cells
    // checked below.
    const auto none = renderer.renderHeight(4, 3, lo, hi);
    const auto noMask = renderer.renderMask(4, 3, lo, hi);
    for (int k = 0; k < 12; ++k) {
        EXPECT_EQ(none->data[k], -9999.f);
        EXPECT_EQ(noMask->data[k], 0);
    }
}

TEST(PlanarRenderer, MaskIsTheSameAtAnyThreadCountAndStaysInTheGrid) {
    MeshRenderer renderer;
    makeUVMesh(renderer.mesh);
    std::mt19937 rng(3);
    // The range reaches 20 beyond the 0 to 100 rectangle on every side, so some faces cross its
    // border and some can miss it completely.
    std::uniform_real_distribution<float> xy(-20.f, 120.f);
    for (uint32_t f = 0; f < 4000; ++f) {
        for (int k = 0; k < 3; ++k)
            renderer.mesh->vertices.push_back(vertex(0, 0, 0, xy(rng), xy(rng), 0));
        renderer.mesh->faces.push_back(face(3 * f, 3 * f + 1, 3 * f + 2));
    }
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    // Unequal, odd sizes make the cells neither square nor one unit wide, so a mix-up of width and
    // height would be more likely to show.
    const auto one = renderer.renderMask(97, 61, {0, 0}, {100, 100});
    // Asks for at least four threads even on a machine with fewer processors.
    omp_set_num_threads(std::max(4, omp_get_num_procs()));
    const auto many = renderer.renderMask(97, 61, {0, 0}, {100, 100});
    omp_set_num_threads(saved);
    EXPECT_EQ(std::memcmp(one->data, many->data, 97 * 61), 0);
}

}  // namespace
