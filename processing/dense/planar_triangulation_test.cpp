#include "processing/dense/planar_triangulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using Triangulation = PlanarTriangulation<std::int64_t>;

// Links symmetric, faces counter-clockwise, no vertex strictly inside any circumcircle.
void checkDelaunay(const Triangulation& t) {
    const auto& v = t.vertices();
    for (std::size_t f = 0; f < t.faceCount(); ++f) {
        const auto& face = t.faces()[f];
        const double a[2] = {v[face.v[0]].x, v[face.v[0]].y};
        const double b[2] = {v[face.v[1]].x, v[face.v[1]].y};
        const double c[2] = {v[face.v[2]].x, v[face.v[2]].y};
        ASSERT_GT((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]), 0.0) << f;
        for (int k = 0; k < 3; ++k) {
            const auto link = face.link[k];
            if (link.face < 0)
                continue;
            const auto& other = t.faces()[link.face];
            ASSERT_EQ(other.link[link.edge].face, std::int32_t(f));
            ASSERT_EQ(other.link[link.edge].edge, std::uint32_t(k));
            ASSERT_EQ(other.v[link.edge], face.v[(k + 1) % 3]);
            ASSERT_EQ(other.v[(link.edge + 1) % 3], face.v[k]);
        }
        for (const auto& p : v) {
            const double q[2] = {p.x, p.y};
            ASSERT_FALSE(inCircle(a, b, c, q)) << f;
        }
    }
}

Triangulation randomTriangulation(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> coord(0, 400);
    Triangulation t;
    for (int i = 0; i < n; ++i)
        t.insert({coord(rng) * 0.25f, coord(rng) * 0.25f, i}, std::int32_t(t.faceCount()) - 1);
    return t;
}

TEST(PlanarTriangulation, RandomSetsKeepEmptyCircumcircles) {
    for (unsigned seed : {1u, 2u, 3u}) {
        const Triangulation t = randomTriangulation(600, seed);
        // Euler: every vertex on the hull or inside, f = 2n - 2 - hull.
        std::size_t hull = 0;
        for (const auto& face : t.faces())
            for (const auto& link : face.link)
                hull += link.face < 0;
        EXPECT_EQ(t.faceCount(), 2 * t.vertexCount() - 2 - hull);
        checkDelaunay(t);
    }
}

TEST(PlanarTriangulation, StartUpCollectsUntilThreePointsSpanAFace) {
    Triangulation t;
    EXPECT_TRUE(t.insert({0, 0, 10}, 0));
    EXPECT_FALSE(t.insert({0, 0, 11}, 0));  // duplicate before any face
    EXPECT_TRUE(t.insert({1, 1, 12}, 0));
    EXPECT_TRUE(t.insert({2, 2, 13}, 0));
    EXPECT_EQ(t.faceCount(), 0u);
    EXPECT_TRUE(t.insert({2, 0, 14}, 0));
    ASSERT_EQ(t.vertexCount(), 4u);
    // The last three first, then the earlier point through the normal path.
    EXPECT_EQ(t.vertices()[0].payload, 12);
    EXPECT_EQ(t.vertices()[2].payload, 14);
    EXPECT_EQ(t.vertices()[3].payload, 10);
    EXPECT_EQ(t.faceCount(), 2u);
    checkDelaunay(t);
    EXPECT_FALSE(t.insert({1, 1, 15}, 0));  // duplicate of a vertex
    EXPECT_EQ(t.vertexCount(), 4u);
    EXPECT_FALSE(t.insert({std::nanf(""), 1, 16}, 0));
    EXPECT_EQ(t.insertAll({{1, std::nanf(""), 17}, {3, 1, 18}}), 1u);
    EXPECT_EQ(t.vertexCount(), 5u);
    checkDelaunay(t);
}

TEST(PlanarTriangulation, RectangleCornersGiveTwoFaces) {
    Triangulation t;
    for (const auto& p : {Triangulation::Vertex{-1, -2, -1}, Triangulation::Vertex{-1, 3, -2},
                          Triangulation::Vertex{4, -2, -3}, Triangulation::Vertex{4, 3, -4}})
        ASSERT_TRUE(t.insert(p, 0));
    EXPECT_EQ(t.vertexCount(), 4u);
    EXPECT_EQ(t.faceCount(), 2u);
    checkDelaunay(t);
}

// A fine lattice: faces far smaller than any fixed tolerance and every four neighbours
// co-circular. Inserted one by one in scrambled order and in bulk, every point must become a
// vertex of a valid Delaunay mesh on which the weights still reproduce linear functions.
TEST(PlanarTriangulation, FineLatticeTriangulatesCompletely) {
    constexpr int m = 48;
    constexpr float step = 1.0f / 2048;
    std::vector<Triangulation::Vertex> lattice;
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j)
            lattice.push_back({100.0f + j * step, 50.0f + i * step, i * m + j});
    std::mt19937 rng(5);
    std::shuffle(lattice.begin(), lattice.end(), rng);
    for (const bool bulk : {false, true}) {
        SCOPED_TRACE(bulk ? "bulk" : "one by one");
        Triangulation t;
        if (bulk) {
            EXPECT_EQ(t.insertAll(lattice), lattice.size());
        } else {
            for (const auto& p : lattice)
                EXPECT_TRUE(t.insert(p, std::int32_t(t.faceCount()) - 1));
        }
        ASSERT_EQ(t.vertexCount(), lattice.size());
        EXPECT_EQ(t.faceCount(), std::size_t(2 * (m - 1) * (m - 1)));
        checkDelaunay(t);
        EXPECT_EQ(t.insertAll(lattice), 0u);  // all duplicates

        // Linear in lattice units, so that the tolerance is relative to the spacing.
        auto f = [&](double x, double y) { return 3.0 * (x - 100.0) / step - 2.0 * (y - 50.0) / step + 5.0; };
        NaturalNeighbourWeights<std::int64_t> weights(t);
        std::uniform_int_distribution<int> cell(1, 4 * (m - 1) - 1);
        for (int q = 0; q < 200; ++q) {
            // Quarter-lattice points: inside faces, on edges and on vertices.
            const float x = 100.0f + cell(rng) * step / 4, y = 50.0f + cell(rng) * step / 4;
            ASSERT_TRUE(weights.compute(x, y)) << x << " " << y;
            double sum = 0, value = 0;
            for (const auto& w : weights.weights()) {
                sum += w.weight;
                value += w.weight * f(t.vertices()[w.vertex].x, t.vertices()[w.vertex].y);
            }
            ASSERT_GT(sum, 0.0);
            EXPECT_NEAR(value / sum, f(x, y), 1e-6 * (1.0 + std::fabs(f(x, y))));
        }
    }
}

// Sibson weights reproduce linear functions: at random interior points, at interior edge
// midpoints (the edge case of the construction) and at a vertex.
TEST(NaturalNeighbourWeights, ReproduceLinearFunctions) {
    const Triangulation t = randomTriangulation(300, 7);
    const auto& v = t.vertices();
    auto f = [](double x, double y) { return 3.0 * x - 2.0 * y + 5.0; };
    NaturalNeighbourWeights<std::int64_t> weights(t);
    auto check = [&](float x, float y) {
        ASSERT_TRUE(weights.compute(x, y));
        double sum = 0, value = 0;
        for (const auto& w : weights.weights()) {
            ASSERT_TRUE(std::isfinite(w.weight));
            ASSERT_GE(w.weight, 0.0);
            sum += w.weight;
            value += w.weight * f(v[w.vertex].x, v[w.vertex].y);
        }
        ASSERT_GT(sum, 0.0);
        EXPECT_NEAR(value / sum, f(x, y), 1e-6 * (1.0 + std::fabs(f(x, y))));
    };
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> coord(10.0f, 90.0f);
    for (int i = 0; i < 200; ++i)
        check(coord(rng), coord(rng));
    int edges = 0;
    for (const auto& face : t.faces())
        for (int k = 0; k < 3 && edges < 100; ++k) {
            const auto& a = v[face.v[k]];
            const auto& b = v[face.v[(k + 1) % 3]];
            // Lattice coordinates make midpoints exact in float.
            if (face.link[k].face < 0)
                continue;
            const float mx = (a.x + b.x) / 2, my = (a.y + b.y) / 2;
            check(mx, my);
            ++edges;
            const auto& w = weights.weights();
            bool hasA = false, hasB = false;
            for (const auto& e : w) {
                hasA |= e.vertex == face.v[k] && e.weight > 0;
                hasB |= e.vertex == face.v[(k + 1) % 3] && e.weight > 0;
            }
            EXPECT_TRUE(hasA && hasB);
        }
    check(v[5].x, v[5].y);
}

TEST(NaturalNeighbourWeights, FalseOutsideTheHullAndOnAHullEdge) {
    Triangulation t;
    for (const auto& p : {Triangulation::Vertex{0, 0, 0}, Triangulation::Vertex{0, 4, 1},
                          Triangulation::Vertex{4, 0, 2}, Triangulation::Vertex{4, 4, 3}})
        ASSERT_TRUE(t.insert(p, 0));
    NaturalNeighbourWeights<std::int64_t> weights(t);
    EXPECT_FALSE(weights.compute(5, 1));
    EXPECT_FALSE(weights.compute(2, 0));
    EXPECT_FALSE(weights.compute(0, 3));
    EXPECT_TRUE(weights.compute(1, 3));
    EXPECT_TRUE(weights.compute(2, 2));  // on the diagonal, an interior edge
}

}  // namespace
