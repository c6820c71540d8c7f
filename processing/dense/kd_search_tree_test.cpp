#include "processing/dense/kd_search_tree.h"

#include "numerics/squared_distance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

namespace {

// Points on a coarse lattice so that coordinates and whole points repeat.
std::vector<float> latticePoints(int n, int dim, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> cell(0, 9);
    std::vector<float> points(static_cast<std::size_t>(n) * dim);
    for (float& v : points)
        v = cell(rng) * 0.5f;
    return points;
}

TEST(KdSearchTree, ExactWithALargeBudgetAgainstBruteForce) {
    struct Case {
        int n, dim, k;
    };
    for (const Case c : {Case{500, 2, 9}, Case{300, 3, 16}, Case{200, 5, 4}, Case{5, 2, 9}, Case{1, 2, 3}}) {
        SCOPED_TRACE(c.n * 100 + c.dim);
        const auto points = latticePoints(c.n, c.dim, 7);
        KdSearchTree tree;
        ASSERT_TRUE(tree.build(points.data(), c.dim, c.n));
        KdSearchHeap heap;
        std::mt19937 rng(9);
        std::uniform_real_distribution<float> coord(-1.0f, 5.5f);
        for (int query = 0; query < 50; ++query) {
            std::vector<float> q(c.dim);
            for (float& v : q)
                v = coord(rng);
            std::vector<std::pair<float, int>> all;
            for (int i = 0; i < c.n; ++i)
                all.push_back({squaredDistance(&points[i * c.dim], q.data(), c.dim), i});
            std::sort(all.begin(), all.end());
            std::vector<std::int32_t> indices(c.k, -1);
            std::vector<float> distances(c.k, -1.0f);
            const int found = tree.knnSearch(q.data(), indices.data(), distances.data(), c.k, 1 << 20, &heap);
            ASSERT_EQ(found, std::min(c.k, c.n));
            for (int i = 0; i < found; ++i) {
                // Ties may come in any order, so compare distances and check each index's own one.
                EXPECT_EQ(distances[i], all[i].first);
                EXPECT_EQ(squaredDistance(&points[indices[i] * c.dim], q.data(), c.dim), distances[i]);
            }
            std::sort(indices.begin(), indices.begin() + found);
            EXPECT_EQ(std::unique(indices.begin(), indices.begin() + found) - indices.begin(), found);
        }
    }
}

// One check visits exactly the leaf that plain descent from the root reaches.
TEST(KdSearchTree, OneCheckReturnsTheFirstLeaf) {
    const auto points = latticePoints(400, 2, 3);
    KdSearchTree tree;
    ASSERT_TRUE(tree.build(points.data(), 2, 400));
    KdSearchHeap heap;
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> coord(0.0f, 4.5f);
    for (int query = 0; query < 100; ++query) {
        const float q[2] = {coord(rng), coord(rng)};
        int node = 0;
        const auto& nodes = tree.tree().nodes();
        while (nodes[node].leafCount > 1)
            node = q[nodes[node].dim] - nodes[node].split > 0.0f ? nodes[node].right : nodes[node].left;
        std::int32_t index[3];
        float distance[3];
        ASSERT_EQ(tree.knnSearch(q, index, distance, 3, 1, &heap), 1);
        EXPECT_EQ(index[0], nodes[node].first);
    }
}

TEST(KdSearchTree, RejectsBadInput) {
    const float p[4] = {0, 0, 1, 1};
    KdSearchTree tree;
    EXPECT_FALSE(tree.build(nullptr, 2, 2));
    EXPECT_FALSE(tree.build(p, 0, 2));
    EXPECT_FALSE(tree.build(p, 2, 0));
    ASSERT_TRUE(tree.build(p, 2, 2));
    KdSearchHeap heap;
    std::int32_t index[2];
    float distance[2];
    EXPECT_EQ(tree.knnSearch(p, index, distance, 2, 10, nullptr), -1);
    EXPECT_EQ(tree.knnSearch(nullptr, index, distance, 2, 10, &heap), -1);
    EXPECT_EQ(tree.knnSearch(p, nullptr, distance, 2, 10, &heap), -1);
    EXPECT_EQ(tree.knnSearch(p, index, nullptr, 2, 10, &heap), -1);
    ASSERT_EQ(tree.knnSearch(p + 2, index, distance, 2, 10, &heap), 2);
    EXPECT_EQ(index[0], 1);
    EXPECT_EQ(distance[1], 2.0f);
}

}  // namespace
