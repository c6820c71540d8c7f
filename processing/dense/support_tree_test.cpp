#include "processing/dense/support_tree.h"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

namespace {

std::vector<MlsPoint> randomPoints(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-5, 5), rad(0.05f, 0.6f);
    std::vector<MlsPoint> points(static_cast<size_t>(n));
    for (MlsPoint& p : points) {
        for (float& v : p.position)
            v = pos(rng);
        p.normal[2] = 1;
        p.radius = rad(rng);
    }
    return points;
}

std::vector<int32_t> bruteForce(const std::vector<MlsPoint>& points, float scale, const float q[3]) {
    std::vector<int32_t> out;
    for (size_t i = 0; i < points.size(); ++i) {
        const MlsPoint& p = points[i];
        const float dx = q[0] - p.position[0], dy = q[1] - p.position[1], dz = q[2] - p.position[2];
        const float r = p.radius * scale;
        if (r * r > dx * dx + dy * dy + dz * dz)
            out.push_back(static_cast<int32_t>(i));
    }
    return out;
}

std::vector<int32_t> treeIndices(const SupportTree& tree, const float q[3]) {
    MlsNeighbourhood n;
    tree.neighbours(q, n);
    std::vector<int32_t> out;
    for (const MlsNeighbour& m : n)
        out.push_back(m.index);
    std::sort(out.begin(), out.end());
    return out;
}

// Split values along the path of q, to place queries exactly on split planes.
std::vector<std::pair<int, float>> splitsOnPath(const SupportTree& tree, const float q[3]) {
    std::vector<std::pair<int, float>> out;
    for (const SupportTreeNode* node = tree.root(); !node->leaf;
         node = &node->children[q[node->axis] - node->split < 0 ? 0 : 1])
        out.push_back({node->axis, node->split});
    return out;
}

}  // namespace

// Neighbours equal a brute-force search, at random positions, on split planes, and after a rebuild
// with another radius scale.
TEST(SupportTree, NeighboursEqualBruteForce) {
    const std::vector<MlsPoint> points = randomPoints(2000, 7);
    SupportTree tree(points);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pos(-6, 6);
    for (float scale : {3.0f, 1.0f}) {
        tree.radiusScale = scale;
        tree.build();
        ASSERT_FALSE(tree.root()->leaf);
        int onPlanes = 0;
        for (int k = 0; k < 300; ++k) {
            float q[3] = {pos(rng), pos(rng), pos(rng)};
            EXPECT_EQ(treeIndices(tree, q), bruteForce(points, scale, q)) << "scale " << scale;
            for (const auto& [axis, split] : splitsOnPath(tree, q)) {
                float onPlane[3] = {q[0], q[1], q[2]};
                onPlane[axis] = split;
                EXPECT_EQ(treeIndices(tree, onPlane), bruteForce(points, scale, onPlane))
                    << "on a split plane";
                ++onPlanes;
            }
        }
        EXPECT_GT(onPlanes, 300);
    }
}

TEST(SupportTree, LeavesAndBallEdges) {
    // Fewer points than the leaf size: one leaf listing all.
    const std::vector<MlsPoint> few = randomPoints(23, 3);
    SupportTree small(few);
    small.build();
    ASSERT_TRUE(small.root()->leaf);
    EXPECT_EQ(small.root()->count, 23u);
    const std::vector<MlsPoint> more = randomPoints(24, 3);
    SupportTree split(more);
    split.build();
    EXPECT_FALSE(split.root()->leaf);

    // Many large balls in a small box: the box is less than five mean radii across, so one leaf.
    std::vector<MlsPoint> crowded = randomPoints(200, 5);
    for (MlsPoint& p : crowded) {
        for (float& v : p.position)
            v *= 0.01f;
        p.radius = 1;
    }
    SupportTree crowd(crowded);
    crowd.build();
    ASSERT_TRUE(crowd.root()->leaf);
    EXPECT_EQ(crowd.root()->count, 200u);

    // A query at exactly radius × scale from a point does not list it; just inside does.
    std::vector<MlsPoint> one(1);
    one[0].radius = 0.5f;
    SupportTree edge(one);
    edge.radiusScale = 3;
    edge.build();
    const float at[3] = {1.5f, 0, 0}, inside[3] = {std::nextafter(1.5f, 0.0f), 0, 0};
    EXPECT_TRUE(treeIndices(edge, at).empty());
    EXPECT_EQ(treeIndices(edge, inside), std::vector<int32_t>{0});
}
