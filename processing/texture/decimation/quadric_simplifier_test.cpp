#include "processing/texture/decimation/quadric_simplifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/md5.h"
#include "processing/texture/decimation/decimation_test_meshes.h"
#include "processing/texture/triangle_grid.h"

namespace {

using decimationtest::meshOf;
using decimationtest::Shape;

// The edges in the order the heap gives them up.
std::vector<std::uint32_t> drained(EdgeHeap& heap) {
    std::vector<std::uint32_t> out;
    while (!heap.empty()) {
        out.push_back(heap.top());
        heap.pop();
    }
    return out;
}

// Whatever the order of insertions, moves and removals, and whether queued one by one or built
// at once, the edges come out by cost and then by scrambled number, each once.
TEST(EdgeHeap, GivesUpEdgesByCostThenScrambledNumberWhateverTheOrderOfChanges) {
    const struct {
        std::uint32_t edge;
        std::uint32_t cost;
    } changes[] = {{7, 5},  {3, 5}, {12, 1}, {0, 9},  {5, 5},  {9, 2},  {3, 0},  {11, 5}, {1, 7},
                   {12, 8}, {4, 5}, {8, 3},  {6, 5},  {0, 1},  {10, 4}, {2, 6},  {9, 9},  {13, 5},
                   {14, 0}, {7, 4}, {15, 5}, {16, 5}, {17, 2}, {18, 5}, {19, 1}, {20, 5}};
    const std::uint32_t removed[] = {5, 10, 2, 19};
    constexpr std::uint32_t kEdges = 21;
    std::map<std::uint32_t, std::uint32_t> last;  // the last cost of each edge that stays
    for (const auto& c : changes)
        last[c.edge] = c.cost;
    for (std::uint32_t e : removed)
        last.erase(e);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sorted;
    for (const auto& [edge, cost] : last)
        sorted.push_back({cost, scrambleEdge(edge)});
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::uint32_t> expected;
    for (const auto& p : sorted)
        expected.push_back(unscrambleEdge(p.second));
    // The scrambling, not the number, orders equal costs.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> byNumber;
    for (const auto& [edge, cost] : last)
        byNumber.push_back({cost, edge});
    std::sort(byNumber.begin(), byNumber.end());
    std::vector<std::uint32_t> numbered;
    for (const auto& p : byNumber)
        numbered.push_back(p.second);
    ASSERT_NE(expected, numbered);

    const std::size_t n = std::size(changes);
    for (const bool reversed : {false, true}) {
        // One by one: the changes in order, or in reverse with mirrored costs, then every edge
        // to its last cost and the removals.
        EdgeHeap heap;
        heap.reset(kEdges);
        auto set = [&](std::uint32_t edge, std::uint32_t cost) {
            if (heap.queued(edge))
                heap.change(edge, cost);
            else
                heap.push(edge, cost);
            EXPECT_EQ(heap.cost(edge), cost);
        };
        for (std::size_t i = 0; i < n; ++i) {
            const auto& c = changes[reversed ? n - 1 - i : i];
            set(c.edge, reversed ? 100 - c.cost : c.cost);
        }
        for (const auto& [edge, cost] : last)
            set(edge, cost);
        for (std::uint32_t e : removed) {
            set(e, 3);
            heap.remove(e);
            heap.remove(e);
            EXPECT_FALSE(heap.queued(e));
        }
        EXPECT_EQ(heap.size(), expected.size());
        EXPECT_EQ(drained(heap), expected) << reversed;
        for (std::uint32_t e = 0; e < kEdges; ++e)
            EXPECT_FALSE(heap.queued(e));
    }
    EdgeHeap built;
    built.reset(kEdges);
    for (auto it = last.rbegin(); it != last.rend(); ++it)
        built.append(it->first, it->second);
    built.build();
    EXPECT_EQ(drained(built), expected);
}

TEST(EdgeHeap, CostOrderFollowsTheFloatsAndTheScramblingIsOneToOne) {
    const float costs[] = {-2.0f, -1e-30f, -0.0f, 0.0f, 1e-30f, 1.0f, 3.5f, 1e30f};
    for (std::size_t i = 0; i + 1 < std::size(costs); ++i)
        EXPECT_LT(costOrder(costs[i]), costOrder(costs[i + 1])) << costs[i];
    std::set<std::uint32_t> seen;
    for (std::uint32_t e : {0u, 1u, 2u, 3u, 1000u, 1001u, 123456789u, 0xFFFFFFFFu}) {
        EXPECT_EQ(unscrambleEdge(scrambleEdge(e)), e);
        EXPECT_TRUE(seen.insert(scrambleEdge(e)).second);
    }
}

TEST(QuadricSimplifier, FlatInteriorEdgeTakesTheRemovedVertexPosition) {
    DecimationMesh m = meshOf(decimationtest::flatGrid(4, 4));
    QuadricSimplifier s(m);
    s.setup();
    float p[3];
    EXPECT_EQ(s.collapseCost(5, 6, p), 0.0);  // interior vertices (1, 1) and (2, 1)
    EXPECT_EQ(p[0], 2.0f);
    EXPECT_EQ(p[1], 1.0f);
    EXPECT_EQ(p[2], 0.0f);
    EXPECT_EQ(s.collapseCost(6, 5, p), 0.0);
    EXPECT_EQ(p[0], 1.0f);
}

// Costs taken many edges at once, in any group size, are those of one edge at a time to the bit,
// whichever way each edge's cost goes: its own minimum, the best point on the edge, or an end or
// the midpoint of an edge along which the form is flat.
TEST(QuadricSimplifier, CostsOfManyEdgesAtOnceAreThoseOfOneAtATime) {
    // Flat on the left, gently bent in the middle, jagged on the right.
    Shape shape = decimationtest::flatGrid(15, 6);
    for (auto& p : shape.positions) {
        if (p[0] > 9)
            p[2] = (int(p[0] * 7 + p[1] * 3) % 5) * 0.8f;
        else if (p[0] > 4)
            p[2] = 1e-3f * (p[0] - 4) * (p[0] - 4) + 2e-4f * p[1] * p[1];
    }
    DecimationMesh m = meshOf(shape);
    QuadricSimplifier s(m);
    s.setup();
    std::vector<std::uint32_t> keep, remove;
    int kinds[3] = {0, 0, 0};  // own minimum, best on the edge, flat along it
    for (const auto& f : shape.faces)
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = f[std::size_t(k)], b = f[std::size_t((k + 1) % 3)];
            keep.push_back(a);
            remove.push_back(b);
            ErrorQuadric q = s.quadric(a);
            q.add(s.quadric(b));
            float optimum[3];
            vector3d best;
            const vector3d pa(shape.positions[a][0], shape.positions[a][1], shape.positions[a][2]);
            const vector3d pb(shape.positions[b][0], shape.positions[b][1], shape.positions[b][2]);
            ++kinds[q.solveOptimal(optimum) ? 0 : (q.bestOnSegment(pb, pa, best) ? 1 : 2)];
        }
    for (int kind : kinds)
        EXPECT_GT(kind, 20);
    float position[3];
    for (std::size_t n = 1; n <= 9; ++n)
        for (std::size_t first = 0; first + n <= keep.size(); first += n) {
            std::vector<double> costs(n);
            s.collapseCosts(&keep[first], 1, &remove[first], 1, n, costs.data());
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(costs[i], s.collapseCost(keep[first + i], remove[first + i], position))
                    << n << " " << first + i;
        }
    // One kept end for all, as a collapse asks.
    std::vector<std::uint32_t> ring;
    for (std::size_t i = 0; i < keep.size(); ++i)
        if (keep[i] == keep[40])
            ring.push_back(remove[i]);
    std::vector<double> costs(ring.size());
    s.collapseCosts(&keep[40], 0, ring.data(), 1, ring.size(), costs.data());
    for (std::size_t i = 0; i < ring.size(); ++i)
        EXPECT_EQ(costs[i], s.collapseCost(keep[40], ring[i], position)) << i;
}

TEST(QuadricSimplifier, BorderEdgesAddWeightedPlanes) {
    const Shape triangle{{{0, 0, 0}, {2, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
    DecimationMesh m = meshOf(triangle);
    QuadricSimplifier s(m);
    s.setup();
    // The face plane weighted by its area 1; the border planes through 0-1 (|e|² 4) and 0-2
    // (|e|² 1) weighted 1000 |e|².
    EXPECT_NEAR(s.quadric(0).evaluate(0, 0, 1), 1.0, 1e-12);
    EXPECT_NEAR(s.quadric(0).evaluate(0.5, 0.25, 0), 1000 * 4 * 0.0625 + 1000 * 1 * 0.25, 1e-9);
    EXPECT_NEAR(s.quadric(1).evaluate(2, 0, 0), 0.0, 1e-9);
    EXPECT_NEAR(s.quadric(1).evaluate(2, -0.5, 0), 1000 * 4 * 0.25 + 1000 * 5 * (0.5 * 0.5 * 4 / 5), 1e-9);

    DecimationMesh plain = meshOf(triangle);
    QuadricSimplifier noBorder(plain);
    noBorder.boundaryWeight = 0;
    noBorder.setup();
    EXPECT_NEAR(noBorder.quadric(0).evaluate(0.5, 0.25, 0), 0.0, 1e-12);
}

TEST(QuadricSimplifier, StopsAtOnceOrWhenNoCandidateIsLeft) {
    DecimationMesh grid = meshOf(decimationtest::flatGrid(4, 4));
    QuadricSimplifier s(grid);
    s.setup();
    EXPECT_EQ(s.aliveFaces(), 18);
    EXPECT_TRUE(s.run(18, 0));
    EXPECT_TRUE(s.run(100, 0));
    EXPECT_EQ(s.aliveFaces(), 18);
    for (std::uint32_t v = 0; v < grid.vertexCount(); ++v)
        EXPECT_TRUE(grid.vertexAlive(v));

    // A 3 x 3 torus, where every edge's ends share a neighbour outside the edge's faces, beside
    // a flat patch that can collapse: the patch collapses, then the link condition refuses every
    // candidate left.
    Shape shape;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            const double a = 2 * M_PI * i / 3, b = 2 * M_PI * j / 3;
            shape.positions.push_back({float((3 + std::cos(b)) * std::cos(a)),
                                       float((3 + std::cos(b)) * std::sin(a)), float(std::sin(b))});
        }
    auto at = [](int i, int j) { return std::uint32_t((j % 3) * 3 + i % 3); };
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            shape.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            shape.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    const Shape patch = decimationtest::flatGrid(3, 3);
    for (const auto& p : patch.positions)
        shape.positions.push_back({p[0] + 10, p[1], p[2]});
    for (const auto& f : patch.faces)
        shape.faces.push_back({f[0] + 9, f[1] + 9, f[2] + 9});
    DecimationMesh t = meshOf(shape);
    QuadricSimplifier ts(t);
    ts.setup();
    EXPECT_FALSE(ts.run(0, 0));
    const std::int32_t left = ts.aliveFaces();
    EXPECT_GE(left, 18);
    EXPECT_LT(left, 26);
    for (std::uint32_t f = 0; f < 18; ++f)
        EXPECT_TRUE(t.faceAlive(f));
    EXPECT_TRUE(ts.heap().empty());
    EXPECT_FALSE(ts.run(0, 0));
    EXPECT_EQ(ts.aliveFaces(), left);
    std::int32_t alive = 0;
    for (std::uint32_t f = 0; f < t.faceCount(); ++f)
        alive += t.faceAlive(f) ? 1 : 0;
    EXPECT_EQ(alive, left);
}

struct Result {
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<std::uint32_t, 3>> faces;
};

Result resultOf(DecimationMesh& m) {
    for (std::uint32_t v = 0; v < m.vertexCount(); ++v)
        if (m.vertexAlive(v) && m.listSize(v) == 0)
            m.setVertexAlive(v, false);
    m.compactVertices();
    Result r;
    for (std::uint32_t v = 0; v < m.vertexCount(); ++v)
        r.positions.push_back({m.vertex(v).x, m.vertex(v).y, m.vertex(v).z});
    for (std::uint32_t f = 0; f < m.faceCount(); ++f)
        if (m.faceAlive(f))
            r.faces.push_back({m.face(f).vertex[0], m.face(f).vertex[1], m.face(f).vertex[2]});
    return r;
}

// The largest distance from the points to the surface of the faces.
double farthest(const std::vector<std::array<float, 3>>& points, const Result& surface) {
    std::vector<float> corners;
    box3f box = box3f::empty();
    auto grow = [&](const std::array<float, 3>& p) {
        for (int a = 0; a < 3; ++a) {
            box.min[a] = std::min(box.min[a], p[std::size_t(a)]);
            box.max[a] = std::max(box.max[a], p[std::size_t(a)]);
        }
    };
    for (const auto& f : surface.faces)
        for (std::uint32_t v : f) {
            const auto& p = surface.positions[v];
            corners.insert(corners.end(), p.begin(), p.end());
            grow(p);
        }
    for (const auto& p : points)
        grow(p);
    TriangleGrid grid;
    grid.build(corners.data(), surface.faces.size(), box);
    std::vector<std::int32_t> scratch;
    double worst = 0;
    for (const auto& p : points) {
        const vector3d q(p[0], p[1], p[2]);
        const std::int32_t t = grid.nearestTriangle(q, scratch);
        worst = std::max(worst, std::sqrt(grid.triangles()[std::size_t(t)].squaredDistance(q)));
    }
    return worst;
}

TEST(QuadricSimplifier, SphereKeepsAClosedManifoldNearTheSurface) {
    const Shape sphere = decimationtest::icosphere(5);
    ASSERT_EQ(sphere.faces.size(), 20480u);
    DecimationMesh m = meshOf(sphere);
    QuadricSimplifier s(m);
    s.setup();
    const std::uint32_t target = 2000;
    EXPECT_TRUE(s.run(target, 0));
    EXPECT_LE(s.aliveFaces(), std::int32_t(target));
    EXPECT_GE(s.aliveFaces(), std::int32_t(target) - 1);
    const Result r = resultOf(m);
    ASSERT_EQ(r.faces.size(), std::size_t(s.aliveFaces()));

    // Closed and consistently oriented: every directed edge once, its reverse once.
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
    std::set<std::array<std::uint32_t, 3>> distinct;
    for (const auto& f : r.faces) {
        ASSERT_TRUE(f[0] != f[1] && f[1] != f[2] && f[0] != f[2]);
        for (int k = 0; k < 3; ++k)
            ++directed[{f[std::size_t(k)], f[std::size_t((k + 1) % 3)]}];
        std::array<std::uint32_t, 3> sorted = f;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_TRUE(distinct.insert(sorted).second) << "duplicate face";
    }
    for (const auto& e : directed) {
        EXPECT_EQ(e.second, 1);
        EXPECT_EQ(directed.count({e.first.second, e.first.first}), 1u);
    }
    // Euler characteristic of a sphere, every vertex used.
    const std::size_t edges = directed.size() / 2;
    EXPECT_EQ(std::int64_t(r.positions.size()) - std::int64_t(edges) + std::int64_t(r.faces.size()), 2);

    // Hausdorff distance between the two surfaces, both ways through their vertices.
    Result original{sphere.positions, sphere.faces};
    EXPECT_LT(farthest(sphere.positions, r), 0.01);
    EXPECT_LT(farthest(r.positions, original), 0.01);
}

// The same collapses in the same order give the same mesh to the bit: digests of the positions'
// bytes and the faces recorded from the simplifier, on meshes full of equal costs (a flat grid, a
// regular sphere) and on one where costs rarely meet (a bumpy sphere whose run purges the heap).
TEST(QuadricSimplifier, SimplifiedMeshesMatchTheRecordedDigests) {
    Shape bumpy = decimationtest::icosphere(5);
    for (auto& p : bumpy.positions) {
        const float r =
            1.0f + 0.05f * std::sin(7.0f * p[2]) * std::cos(5.0f * p[0]) + 0.02f * std::sin(23.0f * p[1]);
        for (float& c : p)
            c *= r;
    }
    const struct {
        const char* what;
        Shape shape;
        std::uint32_t target;
        std::string digest;
    } cases[] = {
        {"flat grid", decimationtest::flatGrid(30, 30), 200, "B1CAFEC2D608D466E650FC323F48B981"},
        {"sphere", decimationtest::icosphere(5), 2000, "9B647945B5BCCBC31EF6284C25E27FE3"},
        {"bumpy sphere", bumpy, 1000, "F7FD7331EF17655D5BA73611DCA8DD6E"},
    };
    for (const auto& c : cases) {
        DecimationMesh m = meshOf(c.shape);
        QuadricSimplifier s(m);
        s.setup();
        EXPECT_TRUE(s.run(c.target, 0)) << c.what;
        const Result r = resultOf(m);
        std::string bytes(reinterpret_cast<const char*>(r.positions.data()),
                          r.positions.size() * sizeof(r.positions[0]));
        bytes.append(reinterpret_cast<const char*>(r.faces.data()), r.faces.size() * sizeof(r.faces[0]));
        EXPECT_EQ(md5Hex(bytes), c.digest) << c.what;
    }
}

TEST(QuadricSimplifier, TimeSlicesGiveTheSameMeshAsOneRun) {
    const Shape sphere = decimationtest::icosphere(4);
    DecimationMesh whole = meshOf(sphere), sliced = meshOf(sphere);
    QuadricSimplifier a(whole), b(sliced);
    a.setup();
    b.setup();
    EXPECT_TRUE(a.run(600, 0));
    int calls = 0;
    // A budget far below one collapse ends every call after its first collapse.
    while (b.aliveFaces() > 600) {
        ++calls;
        ASSERT_TRUE(b.run(600, 1e-9f));
    }
    EXPECT_GT(calls, 1000);
    const Result ra = resultOf(whole), rb = resultOf(sliced);
    EXPECT_EQ(ra.positions, rb.positions);
    EXPECT_EQ(ra.faces, rb.faces);
}

}  // namespace
