#include "processing/dense/kd_search_tree.h"

#include "numerics/squared_distance.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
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
            // The lattice makes many distances equal: those come in ascending index, as sorted.
            for (int i = 0; i < found; ++i) {
                EXPECT_EQ(distances[i], all[i].first);
                EXPECT_EQ(indices[i], all[i].second);
            }
            std::sort(indices.begin(), indices.begin() + found);
            EXPECT_EQ(std::unique(indices.begin(), indices.begin() + found) - indices.begin(), found);
        }
    }
}

// One check visits exactly the leaf that plain descent from the root reaches (the nearer side of
// every split): the result is the k nearest of that bucket.
TEST(KdSearchTree, OneCheckReturnsTheFirstLeaf) {
    const auto points = latticePoints(400, 2, 3);
    KdSearchTree tree;
    ASSERT_TRUE(tree.build(points.data(), 2, 400));
    KdSearchHeap heap;
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> coord(0.0f, 4.5f);
    const auto& nodes = tree.nodes();
    for (int query = 0; query < 100; ++query) {
        const float q[2] = {coord(rng), coord(rng)};
        std::size_t node = 0;
        while (nodes[node].dim >= 0) {
            const float v = q[nodes[node].dim];
            node = (v - nodes[node].leftHigh) + (v - nodes[node].rightLow) < 0.0f
                       ? node + 1
                       : std::size_t(nodes[node].right);
        }
        std::vector<std::pair<float, int>> bucket;
        for (std::int32_t i = nodes[node].begin; i < nodes[node].end; ++i) {
            const std::int32_t p = tree.order()[std::size_t(i)];
            bucket.push_back({squaredDistance(&points[2 * std::size_t(p)], q, 2), p});
        }
        ASSERT_LE(bucket.size(), std::size_t(kd_search::kBucketSize));
        std::sort(bucket.begin(), bucket.end());
        std::int32_t index[3];
        float distance[3];
        ASSERT_EQ(tree.knnSearch(q, index, distance, 3, 1, &heap), std::min<int>(3, int(bucket.size())));
        for (int i = 0; i < std::min<int>(3, int(bucket.size())); ++i)
            EXPECT_EQ(index[i], bucket[std::size_t(i)].second);
    }
}

// Planar points build from coordinate lists sorted once, other dimensions by median selection:
// with a flat third coordinate (never the widest, and after x and y among equals) both must
// give the same nodes and the same point set in every leaf, ties in the coordinates included.
TEST(KdSearchTree, PlanarBuildMatchesTheSelectingBuild) {
    for (const int n : {17, 500, 5000}) {
        SCOPED_TRACE(n);
        const auto xy = latticePoints(n, 2, 11);
        std::vector<float> xyz;
        for (int i = 0; i < n; ++i)
            xyz.insert(xyz.end(), {xy[2 * std::size_t(i)], xy[2 * std::size_t(i) + 1], 0.0f});
        KdSearchTree planar, spatial;
        ASSERT_TRUE(planar.build(xy.data(), 2, n));
        ASSERT_TRUE(spatial.build(xyz.data(), 3, n));
        ASSERT_EQ(planar.nodes().size(), spatial.nodes().size());
        for (std::size_t i = 0; i < planar.nodes().size(); ++i) {
            const auto &a = planar.nodes()[i], &b = spatial.nodes()[i];
            ASSERT_EQ(a.dim, b.dim) << i;
            EXPECT_EQ(a.right, b.right);
            EXPECT_EQ(a.leftHigh, b.leftHigh);
            EXPECT_EQ(a.rightLow, b.rightLow);
            ASSERT_EQ(a.begin, b.begin);
            ASSERT_EQ(a.end, b.end);
            if (a.dim >= 0)
                continue;
            std::vector<std::int32_t> leafA(planar.order().begin() + a.begin, planar.order().begin() + a.end);
            std::vector<std::int32_t> leafB(spatial.order().begin() + b.begin,
                                            spatial.order().begin() + b.end);
            std::sort(leafA.begin(), leafA.end());
            std::sort(leafB.begin(), leafB.end());
            EXPECT_EQ(leafA, leafB) << i;
        }
    }
}

// Uniform points (no two distances alike in practice) from a fixed generator, and a digest of
// every point's 9 nearest with the filter's budget of 50 leaves and with an unlimited one.
std::vector<float> uniformPlanarPoints(int n, std::uint64_t state) {
    std::vector<float> xy(2 * static_cast<std::size_t>(n));
    for (float& v : xy) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        v = static_cast<float>(state >> 40) / 16777216.0f * 250.0f;
    }
    return xy;
}

std::uint64_t neighbourDigest(const KdSearchTree& tree, const std::vector<float>& xy, int maxChecks) {
    KdSearchHeap heap;
    std::uint64_t d = 1469598103934665603ULL;
    auto add = [&](const void* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            d ^= static_cast<const unsigned char*>(p)[i];
            d *= 1099511628211ULL;
        }
    };
    for (std::size_t i = 0; i < xy.size() / 2; ++i) {
        std::int32_t indices[9];
        float distances[9];
        const int found = tree.knnSearch(&xy[2 * i], indices, distances, 9, maxChecks, &heap);
        add(&found, sizeof found);
        add(indices, sizeof(std::int32_t) * static_cast<std::size_t>(found));
        add(distances, sizeof(float) * static_cast<std::size_t>(found));
    }
    return d;
}

// Digests recorded from the single-point-leaf, best-first search this one replaced, on points
// without ties: the same neighbours, in the same order, with the same distances. The larger set
// builds its subtrees in parallel, so it is checked at one and at eight threads.
TEST(KdSearchTree, SameNeighboursAsBeforeAtAnyThreadCount) {
    struct Case {
        int n;
        std::uint64_t digest;
    };
    const int threads = omp_get_max_threads();
    for (const Case c : {Case{1000, 0x2ed6713fb50e2e4dULL}, Case{30000, 0x5565cfa6b81a5c46ULL},
                         Case{140000, 0x117b9153c808227eULL}}) {
        SCOPED_TRACE(c.n);
        const auto xy = uniformPlanarPoints(c.n, 5);
        for (const int t : {1, 8}) {
            omp_set_num_threads(t);
            KdSearchTree tree;
            ASSERT_TRUE(tree.build(xy.data(), 2, c.n));
            const std::uint64_t limited = neighbourDigest(tree, xy, 50);
            EXPECT_EQ(neighbourDigest(tree, xy, 1 << 30), limited);
            EXPECT_EQ(limited, c.digest) << t << " threads";
        }
    }
    omp_set_num_threads(threads);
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
