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

std::string order(const CandidateHeap& heap) {
    std::string s;
    for (std::size_t i = 0; i < heap.size(); ++i)
        s += char('A' + heap.at(i).keep);
    return s;
}

CollapseCandidate candidate(char name, float cost) {
    return {std::uint32_t(name - 'A'), 0, 0, cost};
}

TEST(CandidateHeap, MovesDecideAmongEqualCosts) {
    CandidateHeap heap;
    const std::pair<char, float> pushes[] = {{'A', 1},    {'B', 1}, {'C', 1},
                                             {'D', 0.5f}, {'E', 1}, {'F', 0.5f}};
    for (const auto& p : pushes)
        heap.push(candidate(p.first, p.second));
    EXPECT_EQ(order(heap), "DAFBEC");
    // The root's hole sinks through the right child unless the left one is cheaper; the last
    // entry then fills the leaf it reached.
    EXPECT_EQ(heap.pop().keep, std::uint32_t('D' - 'A'));
    EXPECT_EQ(order(heap), "FACBE");
    EXPECT_EQ(heap.pop().keep, std::uint32_t('F' - 'A'));
    EXPECT_EQ(order(heap), "CAEB");

    CandidateHeap rebuilt;
    const std::pair<char, float> table[] = {{'P', 2}, {'Q', 1}, {'R', 1}, {'S', 0}, {'T', 2}};
    for (const auto& p : table)
        rebuilt.append(candidate(p.first, p.second));
    rebuilt.makeHeap();
    EXPECT_EQ(order(rebuilt), "SQRPT");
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
        if (m.vertexAlive(v) && m.vertex(v).firstFace == -1)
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
        {"flat grid", decimationtest::flatGrid(30, 30), 200, "00948643404708F2E0CDC0402305FD93"},
        {"sphere", decimationtest::icosphere(5), 2000, "2F1D5A56EDA697BAF965B68144EC1CB0"},
        {"bumpy sphere", bumpy, 1000, "6246B8BB7DBADE413208D1D00AB23F19"},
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
