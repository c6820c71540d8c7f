/*
 * Checks the splatting code against values that can be worked out by hand: kernel weights, density
 * and normal splats, the depth chosen from a density, and tree grading. Most depth tests use a
 * complete tree with one density per depth, because kernel weights that sum to 1 then make an
 * interior sample read back exactly that density. Normals are compared as sums over a whole depth,
 * which shows how much of a sample landed there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "processing/poisson/octree.h"
#include "processing/poisson/octree_test_util.h"

namespace poisson6 {
namespace {

using testing::NodeAddress;
using testing::NodeStateScope;

// Builds a new map of the whole tree on each call, so it sees nodes added since the last one. The
// returned pointer refers to the tree's node and outlives the map.
OctNode* nodeAt(OctNode& root, int depth, int x, int y, int z) {
    std::map<NodeAddress, OctNode*> nodes;
    testing::collectNodes(&root, nodes);
    return testing::findNode(nodes, depth, x, y, z);
}

TEST(SplatKernelTest, WeightsAtCentreAndFaces) {
    struct Case {
        float offsetInWidths;  // sample - centre along x, in node widths
        double lower, own, upper;
    };
    // An offset of 0.25 means (centre - p) / width = -0.25, so lower = 0.5 * 0.25^2 = 0.03125, own
    // = 0.75 - 0.0625 = 0.6875 and upper is the remaining 0.28125.
    const Case cases[] = {
        {0.0f, 0.125, 0.75, 0.125},
        {-0.5f, 0.5, 0.5, 0.0},
        {0.5f, 0.0, 0.5, 0.5},
        {0.25f, 0.03125, 0.6875, 0.28125},
    };
    // Width and coordinates are sums of powers of two, so the float differences in the kernel are
    // exact.
    const float width = 0.125f;
    const Point3f centre(0.3125f, 0.5625f, 0.6875f);
    for (const Case& c : cases) {
        double w[3][3];
        splatKernelWeights(centre, width, Point3f(centre.x + c.offsetInWidths * width, centre.y, centre.z),
                           w);
        EXPECT_DOUBLE_EQ(w[0][0], c.lower) << c.offsetInWidths;
        EXPECT_DOUBLE_EQ(w[0][1], c.own) << c.offsetInWidths;
        // The upper weight is computed as 1 minus the other two, hence a tolerance instead of a
        // direct match.
        EXPECT_NEAR(w[0][2], c.upper, 1e-15) << c.offsetInWidths;
        // The other axes sit at the centre.
        EXPECT_DOUBLE_EQ(w[1][0], 0.125);
        EXPECT_DOUBLE_EQ(w[2][1], 0.75);
    }
}

TEST(SplatDensityTest, CentreSampleOfAnInteriorNode) {
    NodeStateScope scope;
    Octree tree;
    tree.root.refineToDepth(3);
    // Depth 3 has coordinates 0 to 7, so (3, 4, 3) has all 26 neighbours inside the tree.
    OctNode* node = nodeAt(tree.root, 3, 3, 4, 3);
    NeighbourKey key;
    key.set(3);
    std::vector<float> density;
    Point3f centre;
    float width;
    node->centreAndWidth(centre, width);
    tree.splatDensity(density, node, centre, key, 1.0f);
    ASSERT_EQ(density.size(), static_cast<std::size_t>(OctNode::nodeCounter));
    const Neighbours3& n = key.getNeighbours(node);
    // The node's own weight at its centre is 0.75 on each axis, and 0.75^3 = 0.421875.
    EXPECT_EQ(density[node->nodeIndex], 0.421875f);
    EXPECT_FLOAT_EQ(density[n.entries[0][0][0]->nodeIndex], std::pow(0.125 * 32 / 19, 3));
    EXPECT_NEAR(density[n.entries[0][0][0]->nodeIndex], 0.00933, 1e-5);
    // The upper corner is plain 0.125^3; only lower neighbours carry the extra 32 / 19 factor.
    EXPECT_EQ(density[n.entries[2][2][2]->nodeIndex], 0.001953125f);
    EXPECT_FLOAT_EQ(density[n.entries[0][1][1]->nodeIndex], 0.125 * 32 / 19 * 0.75 * 0.75);

    // The weight scales the splat, and nodes outside the neighbourhood get nothing.
    tree.splatDensity(density, node, centre, key, 2.0f);
    // The first splat had weight 1 and this one adds 2, so the node holds three times the single
    // value.
    EXPECT_EQ(density[node->nodeIndex], 3 * 0.421875f);
    EXPECT_EQ(density[tree.root.nodeIndex], 0.0f);
}

// A complete tree with the given density at every node of each depth.
struct UniformDensityTree {
    // Declared before tree, so it is constructed first and destroyed last.
    NodeStateScope scope;
    Octree tree;
    std::vector<float> density;
    NeighbourKey key;

    // perDepth needs depth + 1 entries, one for each depth from the root down.
    UniformDensityTree(int depth, const std::vector<float>& perDepth) {
        tree.root.refineToDepth(depth);
        density.assign(static_cast<std::size_t>(OctNode::nodeCounter), 0.0f);
        for (OctNode* node = nextInWalk(&tree.root, nullptr); node; node = nextInWalk(&tree.root, node)) {
            density[node->nodeIndex] = perDepth[static_cast<std::size_t>(node->depth())];
        }
        // Deeper than the tree itself, because the splat tests go down as far as depth 8.
        key.set(8);
    }
};

TEST(SampleDepthTest, DepthFromTheLocalDensity) {
    struct Case {
        std::vector<float> perDepth;
        float samplesPerNode;
        float expectedDepth;
    };
    const Case cases[] = {
        {{1, 1, 1, 1, 4}, 1.0f, 5.0f},     // e = 4 spn one depth above the next
        {{1, 1, 1, 1, 4}, 4.0f, 4.0f},     // e = spn: this depth
        {{1, 1, 1, 2, 0.5f}, 1.0f, 3.5f},  // climbs one depth: ln(2) / ln(4) + 3
        {{1, 1, 1, 64, 16}, 1.0f, 6.0f},   // 16 = 4^2: two depths deeper
    };
    for (const Case& c : cases) {
        UniformDensityTree t(4, c.perDepth);
        // Both this node and its parent (3, 4, 3) lie away from the tree's border. Their kernels
        // therefore have all 27 nodes, and each estimate equals the density listed for that depth.
        OctNode* node = nodeAt(t.tree.root, 4, 7, 8, 7);
        Point3f centre;
        float width;
        node->centreAndWidth(centre, width);
        EXPECT_FLOAT_EQ(1.0f / t.tree.sampleWeight(t.density, node, centre, t.key), c.perDepth[4]);
        float depth, weight;
        t.tree.sampleDepthAndWeight(t.density, node, centre, t.key, c.samplesPerNode, depth, weight);
        EXPECT_NEAR(depth, c.expectedDepth, 1e-6) << c.expectedDepth;
        EXPECT_FLOAT_EQ(weight, static_cast<float>(std::pow(4.0, -c.expectedDepth)));
    }
    // Nothing around the position: an infinite sample weight.
    UniformDensityTree empty(2, {0, 0, 0});
    EXPECT_TRUE(std::isinf(empty.tree.sampleWeight(empty.density, empty.tree.root.children,
                                                   Point3f(0.2f, 0.2f, 0.2f), empty.key)));
}

// The sum over a depth's nodes of the splatted normals: a splat spreads with weights summing to 1.
Point3f normalSumAtDepth(Octree& tree, const NormalField& field, int depth) {
    Point3f sum;
    for (OctNode* node = nextInWalk(&tree.root, nullptr); node; node = nextInWalk(&tree.root, node)) {
        // A node newer than the index table, or one not reached by a splat, gives -1 and is left
        // out of the sum.
        const int index = lookupIndex(field.indices, node);
        if (node->depth() == depth && index >= 0) {
            sum += field.normals[static_cast<std::size_t>(index)];
        }
    }
    return sum;
}

TEST(SplatOrientedPointTest, FractionalDepthSplitsBetweenTwoDepths) {
    // Density 2^8.5 at splat depth 2 puts the sample at depth 6.25: a quarter at 7, three quarters
    // at 6, each scaled by the node volume's reciprocal.
    UniformDensityTree t(2, {1, 1, static_cast<float>(std::pow(2.0, 8.5))});
    NormalField field;
    const Point3f position(0.375f, 0.375f, 0.375f);  // centre of the interior node (1, 1, 1)
    const Point3f normal(0.0f, 0.6f, 0.8f);
    const float weight = t.tree.SplatOrientedPoint(t.density, position, normal, field, t.key, 2, 1.0f, 0, 8);
    // log4(2^8.5) = 4.25, added to splat depth 2, gives 6.25.
    EXPECT_NEAR(weight, std::pow(4.0, -6.25), 1e-9);
    const Point3f at7 = normalSumAtDepth(t.tree, field, 7);
    const Point3f at6 = normalSumAtDepth(t.tree, field, 6);
    // Dividing by the weight and by 8^7, the reciprocal volume at depth 7, leaves the share of the
    // normal: 0.25 * 0.8 for z.
    EXPECT_NEAR(at7.z / (weight * std::pow(8.0, 7)), 0.25 * 0.8, 1e-5);
    EXPECT_NEAR(at7.y / (weight * std::pow(8.0, 7)), 0.25 * 0.6, 1e-5);
    EXPECT_NEAR(at6.z / (weight * std::pow(8.0, 6)), 0.75 * 0.8, 1e-5);
    EXPECT_EQ(normalSumAtDepth(t.tree, field, 5).z, 0.0f);
    EXPECT_EQ(normalSumAtDepth(t.tree, field, 8).z, 0.0f);
    EXPECT_EQ(at7.x, 0.0f);

    // A node made after the last splat has no normal.
    OctNode* leaf = nodeAt(t.tree.root, 2, 3, 3, 3);
    ASSERT_EQ(leaf->children, nullptr);
    leaf->initChildren();
    EXPECT_EQ(lookupIndex(field.indices, leaf->children), -1);
}

TEST(SplatOrientedPointTest, WholeDepthSplatsOnce) {
    // The density equals the 3 samples per node asked for, so log4(1) = 0 and the depth is exactly
    // 2. The weight is then 4^-2 = 1/16 and the volume factor 8^2 = 64, with no share left for
    // depth 1.
    UniformDensityTree t(2, {1, 1, 3});
    NormalField field;
    const Point3f position(0.625f, 0.375f, 0.375f);
    const float weight = t.tree.SplatOrientedPoint(t.density, position, Point3f(1.0f, 0.0f, 0.0f), field,
                                                   t.key, 2, 3.0f, 0, 8);
    EXPECT_EQ(weight, 1.0f / 16);
    EXPECT_FLOAT_EQ(normalSumAtDepth(t.tree, field, 2).x, weight * 64);
    EXPECT_EQ(normalSumAtDepth(t.tree, field, 1).x, 0.0f);
    EXPECT_EQ(normalSumAtDepth(t.tree, field, 3).x, 0.0f);
}

TEST(SplatOrientedPointTest, DepthIsClampedToTheLimits) {
    struct Case {
        std::vector<float> perDepth;  // spn 1, splat depth 2
        int minDepth, maxDepth;
        int splatAt;
    };
    // In the first case log4(2^16) + 2 = 10 is cut to 5. In the second the density is still below
    // 1 at the root, so the logarithm is negative and the depth is raised to 2.
    const Case cases[] = {
        {{1, 1, float(1 << 16)}, 0, 5, 5},     // asks for depth 10
        {{1, 1.0f / 64, 1.0f / 64}, 2, 8, 2},  // climbs to the root and asks for a negative depth
    };
    for (const Case& c : cases) {
        UniformDensityTree t(2, c.perDepth);
        NormalField field;
        const Point3f position(0.375f, 0.625f, 0.375f);
        t.tree.SplatOrientedPoint(t.density, position, Point3f(0.0f, 0.0f, 1.0f), field, t.key, 2, 1.0f,
                                  c.minDepth, c.maxDepth);
        // A clamped depth is a whole number, so exactly one depth may receive a normal.
        for (int d = 0; d <= 8; ++d) {
            EXPECT_EQ(normalSumAtDepth(t.tree, field, d).z != 0, d == c.splatAt) << "depth " << d;
        }
    }
}

// A density that does not grow towards the root gives an infinite depth; the weight is then that
// of the clamped depth instead of infinity.
TEST(SplatOrientedPointTest, UnreachableDensityKeepsAFiniteWeight) {
    // Splat depth 0 starts at the root, which has no parent to climb to. The density there is
    // 0.75^3 = 0.421875, below the 8 asked for, so the interpolation divides a negative logarithm
    // by ln(1) = 0. The depth becomes minus infinity, is clamped to 0, and the weight is 4^0 = 1.
    UniformDensityTree t(2, {1, 1, 1});
    NormalField field;
    const float weight = t.tree.SplatOrientedPoint(t.density, Point3f(0.5f, 0.5f, 0.5f),
                                                   Point3f(0.0f, 0.0f, 1.0f), field, t.key, 0, 8.0f, 0, 8);
    EXPECT_EQ(weight, 1.0f);
    const Point3f sum = normalSumAtDepth(t.tree, field, 0);
    EXPECT_TRUE(std::isfinite(sum.z));
    EXPECT_GT(sum.z, 0.0f);
}

TEST(SplatOrientedPointTest, MissingPathIsAnError) {
    NodeStateScope scope;
    Octree tree;
    // The path ends at depth 1 while the splat depth is 3, so the call fails before it samples any
    // density or touches the field.
    tree.root.refineToDepth(1);
    std::vector<float> density(static_cast<std::size_t>(OctNode::nodeCounter), 1.0f);
    NeighbourKey key;
    key.set(8);
    NormalField field;
    ::testing::internal::CaptureStderr();
    const float weight = tree.SplatOrientedPoint(density, Point3f(0.1f, 0.1f, 0.1f),
                                                 Point3f(0.0f, 0.0f, 1.0f), field, key, 3, 1.0f, 0, 8);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Octree::SplatOrientedPoint error\n");
    EXPECT_EQ(weight, -1.0f);
    EXPECT_TRUE(field.normals.empty());
}

TEST(SplatNormalTest, SpreadsTheNormalOverTheNeighbourhood) {
    NodeStateScope scope;
    Octree tree;
    tree.root.refineToDepth(2);
    // All 27 nodes around (1, 2, 1) exist at depth 2, so no part of the normal is lost at the
    // border and the sum over the depth equals the input.
    OctNode* node = nodeAt(tree.root, 2, 1, 2, 1);
    NeighbourKey key;
    key.set(2);
    NormalField field;
    Point3f centre;
    float width;
    node->centreAndWidth(centre, width);
    tree.splatNormal(node, centre, Point3f(2.0f, 0.0f, -1.0f), field, key);
    EXPECT_EQ(field.indices.size(), static_cast<std::size_t>(OctNode::nodeCounter));
    EXPECT_EQ(field.normals.size(), 27u);
    EXPECT_EQ(field.normals[lookupIndex(field.indices, node)].x, 2.0f * 0.421875f);
    const Point3f sum = normalSumAtDepth(tree, field, 2);
    EXPECT_FLOAT_EQ(sum.x, 2.0f);
    EXPECT_FLOAT_EQ(sum.z, -1.0f);
    // A second splat reuses the entries.
    tree.splatNormal(node, centre, Point3f(2.0f, 0.0f, -1.0f), field, key);
    EXPECT_EQ(field.normals.size(), 27u);
    // Two equal splats of x = 2 add up to 4 in the same 27 entries.
    EXPECT_FLOAT_EQ(normalSumAtDepth(tree, field, 2).x, 4.0f);
}

// The parameter is the seed for the random tree.
class GradeTreeTest : public ::testing::TestWithParam<std::uint32_t> {};

// After grading, every node of depth d >= 2 finds all same-depth neighbours of its grandparent with
// children, and the table is rebuilt over the graded tree.
TEST_P(GradeTreeTest, GrandparentNeighboursHaveChildren) {
    NodeStateScope scope;
    Octree tree;
    testing::growRandomTree(tree.root, 6, GetParam(), 0.3);
    const std::int64_t before = tree.root.subtreeNodeCount();
    std::vector<int> oldIndex;
    tree.gradeTree(oldIndex);
    EXPECT_GT(tree.root.subtreeNodeCount(), before);
    std::map<NodeAddress, OctNode*> nodes;
    testing::collectNodes(&tree.root, nodes);
    for (const auto& entry : nodes) {
        const NodeAddress& a = entry.first;
        if (a[0] < 2) {
            continue;
        }
        // An address holds depth, x, y and z. The grandparent lies two depths up, so its
        // coordinates are divided by 4: x = 13 at depth 5 becomes x = 3 at depth 3, where last is
        // 7.
        const int d = a[0] - 2;
        const int last = (1 << d) - 1;
        for (int i = -1; i <= 1; ++i) {
            for (int j = -1; j <= 1; ++j) {
                for (int k = -1; k <= 1; ++k) {
                    const int o[3] = {a[1] / 4 + i, a[2] / 4 + j, a[3] / 4 + k};
                    // Positions outside the root cube have no node, so they are exempt.
                    if (o[0] < 0 || o[1] < 0 || o[2] < 0 || o[0] > last || o[1] > last || o[2] > last) {
                        continue;
                    }
                    const OctNode* n = testing::findNode(nodes, d, o[0], o[1], o[2]);
                    // The neighbour has to exist as well as have children: grading must also fill
                    // in nodes that the random tree lacked.
                    ASSERT_NE(n, nullptr);
                    ASSERT_NE(n->children, nullptr);
                }
            }
        }
    }
    // Both sizes are compared with the map collected after grading, so a table built before the
    // last split would fail here.
    EXPECT_EQ(tree.sortedNodes.size(), static_cast<int>(nodes.size()));
    EXPECT_EQ(oldIndex.size(), nodes.size());
}

INSTANTIATE_TEST_SUITE_P(Seeds, GradeTreeTest, ::testing::Values(4u, 5u));

}  // namespace
}  // namespace poisson6
