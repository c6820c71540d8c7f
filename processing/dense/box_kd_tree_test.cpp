#include "processing/dense/box_kd_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <random>

namespace {

// Random points on a coarse lattice so that many coincide.
std::vector<float> latticePoints(std::size_t n, int dim, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> cell(0, 12);
    std::vector<float> points(n * dim);
    for (float& v : points)
        v = cell(rng) * 0.25f;
    return points;
}

// Every node's box is tight, its children split its range in two and leaves respect the limit
// unless all their points are equal along every axis.
template <int Dim>
void checkNode(const typename BoxKdTree<Dim>::Node& node, const std::vector<float>& points,
               const std::vector<std::uint32_t>& order) {
    for (int a = 0; a < Dim; ++a) {
        float lo = FLT_MAX, hi = -FLT_MAX;
        for (std::uint64_t i = node.first; i < node.first + node.count; ++i) {
            lo = std::min(lo, points[order[i] * Dim + a]);
            hi = std::max(hi, points[order[i] * Dim + a]);
        }
        EXPECT_EQ(node.boxMin[a], lo);
        EXPECT_EQ(node.boxMax[a], hi);
    }
    if (node.children.empty()) {
        if (node.count > 16) {
            for (int a = 0; a < Dim; ++a)
                EXPECT_EQ(node.boxMin[a], node.boxMax[a]);
        }
        return;
    }
    ASSERT_EQ(node.children.size(), 2u);
    EXPECT_EQ(node.children[0].first, node.first);
    EXPECT_EQ(node.children[1].first, node.first + node.children[0].count);
    EXPECT_EQ(node.children[0].count + node.children[1].count, node.count);
    for (const auto& child : node.children)
        checkNode<Dim>(child, points, order);
}

TEST(BoxKdTree, BuildKeepsTightBoxesAndAPermutation) {
    for (std::size_t n : {0, 1, 16, 17, 3000}) {
        SCOPED_TRACE(n);
        const auto p2 = latticePoints(n, 2, 3), p3 = latticePoints(n, 3, 4);
        BoxKdTree2 t2;
        BoxKdTree3 t3;
        t2.build(p2.data(), n, 16, 64);
        t3.build(p3.data(), n, 16, 64);
        EXPECT_EQ(t2.root.count, n);
        EXPECT_EQ(t2.root.children.empty(), n <= 16);
        auto sorted = t3.order;
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(sorted[i], i);
        checkNode<2>(t2.root, p2, t2.order);
        checkNode<3>(t3.root, p3, t3.order);
    }
}

TEST(BoxKdTree, EqualPointsStayInOneLeafAndEmptyTableHasNoNeighbours) {
    std::vector<float> same(100 * 3, 1.5f);
    BoxKdTree3 tree;
    tree.build(same.data(), 100, 16, 64);
    EXPECT_TRUE(tree.root.children.empty());
    EXPECT_EQ(tree.root.count, 100u);

    BoxKdTree3 empty;
    empty.build(nullptr, 0, 16, 64);
    EXPECT_EQ(empty.root.boxMin[0], FLT_MAX);
    EXPECT_EQ(empty.root.boxMax[2], -FLT_MAX);
    std::vector<BoxKdTree3::Neighbour> result{{1.0f, 7}};
    const float q[3] = {0, 0, 0};
    nearest(empty, nullptr, q, result, 4);
    EXPECT_TRUE(result.empty());
}

// Against brute force on a lattice full of exact ties: the same distances, each index with its
// own distance, and every pair closer than the k-th distance exactly the brute-force one (a tie
// at the k-th distance may come from a leaf the search did not examine).
TEST(BoxKdTree, NearestMatchesBruteForce) {
    struct Case {
        std::size_t n, k;
    };
    for (const Case c : {Case{2000, 16}, Case{40, 16}, Case{10, 16}, Case{1, 3}}) {
        SCOPED_TRACE(c.n);
        const auto points = latticePoints(c.n, 3, 11);
        BoxKdTree3 tree;
        tree.build(points.data(), c.n, 16, 64);
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> coord(-0.5f, 3.5f);
        std::vector<BoxKdTree3::Neighbour> result;
        for (int query = 0; query < 60; ++query) {
            float q[3] = {coord(rng), coord(rng), coord(rng)};
            if (query % 3 == 0)  // a query on a stored point
                std::copy_n(&points[(query % c.n) * 3], 3, q);
            auto distance = [&](std::uint32_t i) {
                const float dx = points[i * 3] - q[0], dy = points[i * 3 + 1] - q[1],
                            dz = points[i * 3 + 2] - q[2];
                return dx * dx + dy * dy + dz * dz;
            };
            std::vector<BoxKdTree3::Neighbour> all;
            for (std::uint32_t i = 0; i < c.n; ++i)
                all.push_back({distance(i), i});
            std::sort(all.begin(), all.end());
            all.resize(std::min(c.k, c.n));
            nearest(tree, points.data(), q, result, c.k);
            ASSERT_TRUE(std::is_heap(result.begin(), result.end()));
            ASSERT_EQ(result.size(), all.size());
            std::sort(result.begin(), result.end());
            for (std::size_t i = 0; i < all.size(); ++i) {
                EXPECT_EQ(result[i].first, all[i].first);
                EXPECT_EQ(result[i].first, distance(result[i].second));
                if (all[i].first < all.back().first) {
                    EXPECT_EQ(result[i].second, all[i].second);
                }
            }
        }
    }
}

// Points examined together keep the smaller index on a tie, wherever it sits in the table.
TEST(BoxKdTree, NearestTieKeepsTheSmallerIndex) {
    const std::vector<float> points = {5, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1, 0, 9, 9, 9};
    BoxKdTree3 tree;
    tree.build(points.data(), 5, 16, 64);
    const float q[3] = {0, 0, 0};
    std::vector<BoxKdTree3::Neighbour> result;
    nearest(tree, points.data(), q, result, 2);
    std::sort(result.begin(), result.end());
    EXPECT_EQ(result, (std::vector<BoxKdTree3::Neighbour>{{1.0f, 1}, {1.0f, 2}}));
    nearest(tree, points.data(), q, result, 1);
    EXPECT_EQ(result, (std::vector<BoxKdTree3::Neighbour>{{1.0f, 1}}));
}

}  // namespace
