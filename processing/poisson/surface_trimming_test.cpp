#include "processing/poisson/surface_trimming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

// Counts the allocations of the thread that asks, to tell a table freed as a few blocks from one
// freed node by node. Under the address sanitizer through its allocator's hook, so that its own
// operator new keeps checking every other test of this program; otherwise operator new is
// replaced, its nothrow and deleting forms with it so that each allocation is freed by its own
// family.
namespace {
thread_local bool countingAllocations = false;
thread_local std::size_t allocationCount = 0;
}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocator hook (its interface header is not installed here).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));

namespace {
void countAllocation(const volatile void*, std::size_t) {
    if (countingAllocations) {
        ++allocationCount;
    }
}
void ignoreFree(const volatile void*) {}
const int allocationHookInstalled = __sanitizer_install_malloc_and_free_hooks(countAllocation, ignoreFree);
}  // namespace
#else
namespace {
void* allocate(std::size_t size) noexcept {
    if (countingAllocations) {
        ++allocationCount;
    }
    return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
#endif

namespace poisson6 {
namespace {

SolverVertex vertex(float x, float y, float value) {
    return SolverVertex{x, y, 0, value};
}

SolverTriangle triangle(int a, int b, int c) {
    return SolverTriangle{{a, b, c}};
}

double totalArea(const std::vector<SolverTriangle>& triangles, const std::vector<SolverVertex>& vertices) {
    double sum = 0;
    for (const SolverTriangle& t : triangles) {
        sum += triangleArea(t, vertices);
    }
    return sum;
}

// The z component of a triangle's normal in the plane z = 0 (its orientation).
double orientation(const SolverTriangle& t, const std::vector<SolverVertex>& v) {
    const SolverVertex& a = v[t.indices[0]];
    const SolverVertex& b = v[t.indices[1]];
    const SolverVertex& c = v[t.indices[2]];
    return (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
}

// One triangle against trim value 1: corners above 1 go above, a value of exactly 1 counts as
// below; a cut triangle yields pieces of its orientation with their flags set.
TEST(SplitTriangleTest, CornersAboveDecideThePieces) {
    struct Case {
        float values[3];
        std::size_t above;
        std::size_t below;
        bool flagged;
    };
    const Case cases[] = {
        {{2, 3, 4}, 1, 0, false},     // all above
        {{0, 1, 0.5f}, 0, 1, false},  // none above, one equal
        {{1, 1, 1}, 0, 1, false},     // all equal to the trim value
        {{2, 0, 0}, 1, 2, true},      // one corner above: a triangle above, a quadrilateral below
        {{0, 1, 3}, 1, 2, true},      // one above beside one equal
        {{2, 3, 0}, 2, 1, true},      // two above: a quadrilateral above
    };
    for (const Case& c : cases) {
        std::vector<SolverVertex> vertices = {vertex(0, 0, c.values[0]), vertex(1, 0, c.values[1]),
                                              vertex(0, 1, c.values[2])};
        std::vector<SolverTriangle> below, above;
        std::vector<bool> belowFlags, aboveFlags;
        EdgeVertexTable table;
        splitTriangleAtValue(triangle(0, 1, 2), vertices, below, above, belowFlags, aboveFlags, table, 1.0f);
        EXPECT_EQ(above.size(), c.above) << c.values[0] << c.values[1] << c.values[2];
        EXPECT_EQ(below.size(), c.below) << c.values[0] << c.values[1] << c.values[2];
        EXPECT_EQ(aboveFlags.size(), above.size());
        EXPECT_EQ(belowFlags.size(), below.size());
        for (const bool f : aboveFlags) {
            EXPECT_EQ(f, c.flagged);
        }
        for (const bool f : belowFlags) {
            EXPECT_EQ(f, c.flagged);
        }
        EXPECT_EQ(vertices.size(), c.flagged ? 5u : 3u);
        EXPECT_NEAR(totalArea(above, vertices) + totalArea(below, vertices), 0.5, 1e-6);
        // A cut through a corner (value equal to the trim value) leaves a piece without area.
        for (const auto* list : {&above, &below}) {
            for (const SolverTriangle& t : *list) {
                EXPECT_GE(orientation(t, vertices), 0);
            }
        }
        // The cut vertices carry the trim value.
        for (std::size_t i = 3; i < vertices.size(); ++i) {
            EXPECT_FLOAT_EQ(vertices[i].value, 1.0f);
        }
    }
}

// Two triangles that cross the same edge share its cut vertex: one new vertex per cut edge.
TEST(SplitTriangleTest, SharedCutEdgeAddsOneVertex) {
    // Vertex 0 above; the square 0, 1, 3, 2 split along the edge 1-2, which both triangles cut.
    std::vector<SolverVertex> vertices = {vertex(0, 0, 5), vertex(1, 0, 0), vertex(0, 1, 0), vertex(1, 1, 5)};
    std::vector<SolverTriangle> below, above;
    std::vector<bool> belowFlags, aboveFlags;
    EdgeVertexTable table;
    splitTriangleAtValue(triangle(0, 1, 2), vertices, below, above, belowFlags, aboveFlags, table, 1.0f);
    splitTriangleAtValue(triangle(2, 1, 3), vertices, below, above, belowFlags, aboveFlags, table, 1.0f);
    // Cut edges 0-1, 0-2 and 1-3, 2-3; edge 1-2 stays whole.
    EXPECT_EQ(vertices.size(), 8u);
    splitTriangleAtValue(triangle(1, 3, 0), vertices, below, above, belowFlags, aboveFlags, table, 1.0f);
    EXPECT_EQ(vertices.size(), 8u);  // 1-3 and 0-1 were cut before
    // The first triangle to cut an edge interpolates from its own first end.
    const SolverVertex crossing = edgeCrossingVertex(vertices[0], vertices[1], 1.0f);
    EXPECT_FLOAT_EQ(crossing.x, 0.8f);
    EXPECT_FLOAT_EQ(crossing.value, 1.0f);
    const SolverVertex flat = edgeCrossingVertex(vertex(0, 0, 3), vertex(1, 1, 3), 1.0f);
    EXPECT_FLOAT_EQ(flat.x, 0.5f);
    EXPECT_FLOAT_EQ(flat.value, 3.0f);
}

TEST(TrimComponentsTest, EdgesJoinVerticesDoNot) {
    // Triangles 0 and 2 share an edge; triangle 1 touches 0 at a vertex only; 3 stands alone.
    const std::vector<SolverTriangle> triangles = {triangle(0, 1, 2), triangle(2, 5, 6), triangle(1, 3, 2),
                                                   triangle(7, 8, 9)};
    std::vector<std::vector<int>> components;
    triangleComponents(triangles, components);
    // Ordered by their highest triangle.
    EXPECT_EQ(components, (std::vector<std::vector<int>>{{1}, {0, 2}, {3}}));
}

// Random triangle soups, from a few vertices (edges shared many times, corners repeated) to tens
// of thousands of triangles (past a report's worth), against union-find over an ordered edge map:
// the same partition in the same order.
TEST(TrimComponentsTest, RandomMeshesMatchAnEdgeMapUnion) {
    const auto reference = [](const std::vector<SolverTriangle>& triangles) {
        std::vector<int> parent(triangles.size());
        for (std::size_t j = 0; j < parent.size(); ++j) {
            parent[j] = static_cast<int>(j);
        }
        const auto find = [&](int x) {
            while (parent[static_cast<std::size_t>(x)] != x) {
                x = parent[static_cast<std::size_t>(x)];
            }
            return x;
        };
        std::map<std::pair<int, int>, int> firstOfEdge;
        for (std::size_t j = 0; j < triangles.size(); ++j) {
            const std::int32_t* v = triangles[j].indices;
            for (int k = 0; k < 3; ++k) {
                const std::pair<int, int> edge = std::minmax(v[k], v[(k + 1) % 3]);
                const auto inserted = firstOfEdge.emplace(edge, static_cast<int>(j));
                const int a = find(inserted.first->second), b = find(static_cast<int>(j));
                parent[static_cast<std::size_t>(std::min(a, b))] = std::max(a, b);
            }
        }
        std::map<int, std::vector<int>> byRoot;
        for (std::size_t j = 0; j < triangles.size(); ++j) {
            byRoot[find(static_cast<int>(j))].push_back(static_cast<int>(j));
        }
        std::vector<std::vector<int>> components;
        for (auto& entry : byRoot) {
            components.push_back(std::move(entry.second));
        }
        std::sort(components.begin(), components.end(),
                  [](const std::vector<int>& a, const std::vector<int>& b) { return a.back() < b.back(); });
        return components;
    };
    struct Case {
        int triangles, vertices;
    };
    const Case cases[] = {{0, 3}, {1, 3}, {40, 6}, {300, 400}, {3000, 5000}, {5000, 2500}, {70000, 60000}};
    std::mt19937 random(7);
    for (const Case& c : cases) {
        // Corners near a random base, so that large soups share edges too.
        std::uniform_int_distribution<int> base(0, c.vertices - 1), near(0, std::min(c.vertices, 5) - 1);
        std::vector<SolverTriangle> triangles;
        for (int j = 0; j < c.triangles; ++j) {
            const int b = base(random);
            const auto corner = [&] { return (b + near(random)) % c.vertices; };
            triangles.push_back(triangle(corner(), corner(), corner()));
        }
        std::vector<std::vector<int>> components = {{9}};
        triangleComponents(triangles, components);
        const std::vector<std::vector<int>> expected = reference(triangles);
        // The soups join triangles, and the large ones keep several components apart.
        if (c.triangles >= 40) {
            EXPECT_LT(expected.size(), triangles.size()) << c.triangles;
        }
        if (c.vertices >= 400) {
            EXPECT_GT(expected.size(), 1u) << c.triangles;
        }
        EXPECT_EQ(components, expected) << c.triangles << " triangles on " << c.vertices << " vertices";
    }
    // Any key names an edge, the one of two corners -1 too.
    std::vector<std::vector<int>> joined;
    triangleComponents({triangle(-1, -1, 0), triangle(-1, -1, 1)}, joined);
    EXPECT_EQ(joined, (std::vector<std::vector<int>>{{0, 1}}));
}

// The edge table of a mesh of millions of triangles took a second to free, node by node, with no
// report: it is a few blocks now, whatever the number of edges.
TEST(TrimComponentsTest, TheEdgeTableIsAFewBlocks) {
    // A strip of 2 x 100000 triangles over a row of quads: one component.
    const int quads = 100000;
    std::vector<SolverTriangle> triangles;
    for (int q = 0; q < quads; ++q) {
        triangles.push_back(triangle(2 * q, 2 * q + 1, 2 * q + 2));
        triangles.push_back(triangle(2 * q + 1, 2 * q + 3, 2 * q + 2));
    }
    std::vector<std::vector<int>> components;
#if defined(__SANITIZE_ADDRESS__)
    ASSERT_NE(allocationHookInstalled, 0);
#endif
    countingAllocations = true;
    allocationCount = 0;
    triangleComponents(triangles, components);
    countingAllocations = false;
    ASSERT_EQ(components.size(), 1u);
    EXPECT_EQ(components[0].size(), triangles.size());
    EXPECT_LT(allocationCount, 100u);
}

TEST(TrimAveragingTest, NeighboursWeighByEdgeUse) {
    std::vector<SolverVertex> vertices = {vertex(0, 0, 0), vertex(1, 0, 3), vertex(0, 1, 6), vertex(5, 5, 7)};
    averageVertexValues(vertices, {triangle(0, 1, 2)});
    EXPECT_FLOAT_EQ(vertices[0].value, (0 + 3 + 6) / 3.0f);
    EXPECT_FLOAT_EQ(vertices[2].value, (6 + 0 + 3) / 3.0f);
    EXPECT_FLOAT_EQ(vertices[3].value, 7.0f);
    // An edge of two triangles counts twice.
    vertices = {vertex(0, 0, 0), vertex(1, 0, 4), vertex(0, 1, 8), vertex(1, 1, 12)};
    averageVertexValues(vertices, {triangle(0, 1, 2), triangle(2, 1, 3)});
    EXPECT_FLOAT_EQ(vertices[1].value, (4 + 0 + 2 * 8 + 12) / 5.0f);
}

// A unit square of two triangles, (0, 1, 2) and (2, 1, 3), with the value corner at vertex 0 and
// its opposite at vertex 3 and 0 at the two others: five averaging passes turn corner values c and
// -c into c / 243 and -c / 243 and leave the others at 0, so a trim value half way to the corner
// cuts the first triangle at the midpoints of its two edges from vertex 0, which leaves a corner
// piece of area 0.125 on its side and 0.875 on the other. Beside it, a square of the given side
// made of two triangles whose values are all farValue.
void cornerMesh(float corner, float side, float farValue, std::vector<SolverVertex>& vertices,
                std::vector<SolverTriangle>& triangles) {
    vertices = {vertex(0, 0, corner),
                vertex(1, 0, 0),
                vertex(0, 1, 0),
                vertex(1, 1, -corner),
                vertex(10, 0, farValue),
                vertex(10 + side, 0, farValue),
                vertex(10, side, farValue),
                vertex(10 + side, side, farValue)};
    triangles = {triangle(0, 1, 2), triangle(2, 1, 3), triangle(4, 5, 6), triangle(6, 5, 7)};
}

// The whole trim: holes the cut opens are refilled below 0.001 of the area above (strictly), and
// fragments it cuts off are dropped below 0.0001 of it; parts the cut does not touch keep their
// side whatever their size.
TEST(TrimSurfaceTest, HolesAndFragmentsAgainstTheAreaAbove) {
    std::vector<SolverVertex> vertices = {vertex(0, 0, 1)};
    std::vector<SolverTriangle> triangles;
    trimSurface(vertices, triangles, 0);
    EXPECT_TRUE(vertices.empty());
    EXPECT_TRUE(triangles.empty());

    // All above: every triangle stays, the unused vertex goes. None above: nothing stays.
    cornerMesh(486, 2, 10, vertices, triangles);
    vertices.push_back(vertex(5, 5, 100));
    trimSurface(vertices, triangles, -10);
    EXPECT_EQ(triangles.size(), 4u);
    EXPECT_EQ(vertices.size(), 8u);
    trimSurface(vertices, triangles, 20);
    EXPECT_TRUE(triangles.empty());
    EXPECT_TRUE(vertices.empty());

    // A hole: the corner piece below the cut; above it 0.875 and the far square.
    for (const double factor : {0.999, 1.001}) {
        const double farArea = 0.125 / (double(0.001f) * factor) - 0.875;
        const float side = static_cast<float>(std::sqrt(farArea));
        cornerMesh(-486, side, 10, vertices, triangles);
        trimSurface(vertices, triangles, -1);
        const bool refilled = factor < 1;  // 0.125 < 0.001 A = 0.125 / factor
        const double above = double(side) * side + 0.875;
        EXPECT_NEAR(totalArea(triangles, vertices), refilled ? above + 0.125 : above, 1e-4) << factor;
        EXPECT_EQ(vertices.size(), refilled ? 10u : 9u) << factor;
    }

    // A fragment: the corner piece above the cut; below it 0.875 (refilled: less than 0.001 A).
    for (const double factor : {0.999, 1.001}) {
        const double farArea = 0.125 / (double(0.0001f) * factor) - 0.125;
        const float side = static_cast<float>(std::sqrt(farArea));
        cornerMesh(486, side, 10, vertices, triangles);
        trimSurface(vertices, triangles, 1);
        const bool dropped = factor < 1;  // 0.125 < 0.0001 A = 0.125 / factor
        const double kept = double(side) * side + 0.875;
        EXPECT_NEAR(totalArea(triangles, vertices), dropped ? kept : kept + 0.125, 1e-4) << factor;
    }

    // A part that the cut does not touch keeps its side however small: a tiny square above stays,
    // one below goes (the corner piece above stays, the 0.875 below is no hole of 0.125).
    cornerMesh(486, 1e-3f, 10, vertices, triangles);
    trimSurface(vertices, triangles, 1);
    EXPECT_NEAR(totalArea(triangles, vertices), 0.125 + 1e-6, 1e-7);
    cornerMesh(486, 1e-3f, -10, vertices, triangles);
    trimSurface(vertices, triangles, 1);
    EXPECT_NEAR(totalArea(triangles, vertices), 0.125, 1e-7);
}

// Kept vertices count as above whatever their value: the far square below the trim value stays
// when its corners are kept, the cut keeps clear of them, and the flags follow their vertices
// through the renumbering (the cut's new vertices unflagged).
TEST(TrimSurfaceTest, KeptVerticesStayAboveTheCut) {
    std::vector<SolverVertex> vertices;
    std::vector<SolverTriangle> triangles;
    cornerMesh(486, 2, -10, vertices, triangles);
    vertices.insert(vertices.begin(), vertex(7, 7, 100));  // unused: goes, and shifts the rest
    for (SolverTriangle& t : triangles)
        for (std::int32_t& index : t.indices)
            ++index;
    std::vector<std::uint8_t> keep = {1, 0, 0, 0, 0, 1, 1, 1, 1};
    trimSurface(vertices, triangles, 1, &keep);
    ASSERT_EQ(keep.size(), vertices.size());
    // The corner piece above the cut and the whole far square.
    EXPECT_NEAR(totalArea(triangles, vertices), 0.125 + 4, 1e-4);
    std::size_t flagged = 0;
    for (std::size_t v = 0; v < vertices.size(); ++v) {
        flagged += keep[v];
        EXPECT_EQ(keep[v] != 0, vertices[v].x >= 10) << v;
    }
    EXPECT_EQ(flagged, 4u);
    // Without the flags the far square goes.
    cornerMesh(486, 2, -10, vertices, triangles);
    trimSurface(vertices, triangles, 1);
    EXPECT_NEAR(totalArea(triangles, vertices), 0.125, 1e-4);
}

// A trim of millions of faces takes seconds: it reports between its passes and every
// trimItemsPerReport triangles of its split, gives the same mesh as without reports, and a
// cancel at any report ends it there.
TEST(TrimSurfaceTest, PassesReportAndACancelStopsThere) {
    // A grid of 2 x 200 x 200 triangles whose values fall from one side to the other.
    const auto grid = [](std::vector<SolverVertex>& vertices, std::vector<SolverTriangle>& triangles) {
        const int n = 200;
        vertices.clear();
        triangles.clear();
        for (int y = 0; y <= n; ++y)
            for (int x = 0; x <= n; ++x)
                vertices.push_back(vertex(float(x), float(y), float(n / 2 - x)));
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const int a = y * (n + 1) + x;
                triangles.push_back(triangle(a, a + 1, a + n + 1));
                triangles.push_back(triangle(a + n + 1, a + 1, a + n + 2));
            }
    };
    struct Counting : Progress {
        std::size_t reports = 0;
        std::size_t cancelAt = 0;
        void report(double percent) override {
            EXPECT_EQ(percent, 100.0);
            if (++reports == cancelAt)
                throw std::runtime_error("cancelled");
        }
    };
    std::vector<SolverVertex> plainVertices, vertices;
    std::vector<SolverTriangle> plainTriangles, triangles;
    grid(plainVertices, plainTriangles);
    const std::size_t faces = plainTriangles.size();
    trimSurface(plainVertices, plainTriangles, 0);
    grid(vertices, triangles);
    Counting counting;
    trimSurface(vertices, triangles, 0, nullptr, &counting);
    ASSERT_EQ(triangles.size(), plainTriangles.size());
    EXPECT_EQ(std::memcmp(triangles.data(), plainTriangles.data(), triangles.size() * sizeof(SolverTriangle)),
              0);
    ASSERT_EQ(vertices.size(), plainVertices.size());
    // Five averages, the split in spans, the two component searches (before each, and through
    // the two lists in spans, which hold every triangle between them, in each of its four passes,
    // and after freeing each edge table), two summaries, the drop.
    const std::size_t spans = (faces + trimItemsPerReport - 1) / trimItemsPerReport;
    ASSERT_GE(spans, 2u);
    EXPECT_GE(counting.reports, 5 + 1 + spans + 4 + 4 * spans + 2 + 1);
    for (std::size_t at = 1; at <= counting.reports; ++at) {
        grid(vertices, triangles);
        Counting cancel;
        cancel.cancelAt = at;
        EXPECT_THROW(trimSurface(vertices, triangles, 0, nullptr, &cancel), std::runtime_error) << at;
        EXPECT_EQ(cancel.reports, at);
    }
}

}  // namespace
}  // namespace poisson6
