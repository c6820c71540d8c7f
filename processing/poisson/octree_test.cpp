#include "processing/poisson/octree.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <vector>

#include "processing/poisson/octree_test_util.h"

namespace poisson6 {
namespace {

using testing::NodeAddress;
using testing::NodeStateScope;

// Gives node a normal in field.
void setNormal(NormalField& field, const OctNode* node, const Point3f& normal) {
    growIndexTable(field.indices);
    field.indices[static_cast<std::size_t>(node->nodeIndex)] = static_cast<int>(field.normals.size());
    field.normals.push_back(normal);
}

TEST(HasNormalTest, ZeroNormalsDoNotCountNaNDoes) {
    NodeStateScope scope;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        Point3f normal;
        bool has;
    };
    const Case cases[] = {
        {{0.0f, 0.0f, 0.0f}, false},
        {{0.0f, nan, 0.0f}, true},
        {{0.0f, 0.0f, 1e-30f}, true},
        {{-0.0f, 0.0f, -0.0f}, false},
    };
    for (const Case& c : cases) {
        OctNode leaf;
        NormalField field;
        setNormal(field, &leaf, c.normal);
        EXPECT_EQ(hasNormal(&leaf, field.indices, field.normals), c.has);
    }

    // No entry, or an index beyond the table: no normal. A descendant's normal counts.
    OctNode root;
    root.refineToDepth(2);
    NormalField field;
    EXPECT_FALSE(hasNormal(&root, field.indices, field.normals));
    growIndexTable(field.indices);
    EXPECT_FALSE(hasNormal(&root, field.indices, field.normals));
    setNormal(field, root.children[3].children + 5, Point3f(0.0f, 1.0f, 0.0f));
    EXPECT_TRUE(hasNormal(&root, field.indices, field.normals));
    EXPECT_TRUE(hasNormal(root.children + 3, field.indices, field.normals));
    EXPECT_FALSE(hasNormal(root.children + 4, field.indices, field.normals));
    OctNode late;
    late.nodeIndex = static_cast<int>(field.indices.size()) + 5;
    EXPECT_FALSE(hasNormal(&late, field.indices, field.normals));
}

// A tree complete to depth 3 with a chain down to depth 6 under one depth-3 node, pruned at full
// depth 2.
TEST(PruneTreeTest, KeepsTheFullDepthAndTheChainsToNormals) {
    NodeStateScope scope;
    Octree tree;
    tree.fullDepth = 2;
    tree.root.refineToDepth(3);
    // Chain: depth-3 node (0, 0, 0) -> child 7 -> child 0 -> its children carry one normal.
    OctNode* top = tree.root.children[0].children[0].children + 0;
    top->initChildren();
    top->children[7].initChildren();
    top->children[7].children[0].initChildren();
    OctNode* deep = top->children[7].children[0].children + 2;  // depth 6
    // Zero normals under depth-2 node (1, 1, 1) and a NaN normal under (3, 3, 3).
    OctNode* zeroParent = tree.root.children[0].children + 7;
    OctNode* nanParent = tree.root.children[7].children + 7;
    NormalField field;
    setNormal(field, deep, Point3f(0.0f, 0.0f, 1.0f));
    for (int c = 0; c < 8; ++c) {
        setNormal(field, zeroParent->children + c, Point3f(0.0f, 0.0f, 0.0f));
    }
    setNormal(field, nanParent->children + 4, Point3f(std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f));
    // Depth-1 nodes are above the full depth: they keep their children whatever lies below.
    setNormal(field, &tree.root, Point3f(0.0f, 0.0f, 0.0f));

    tree.pruneTree(field);

    std::map<NodeAddress, OctNode*> nodes;
    testing::collectNodes(&tree.root, nodes);
    int withChildren[7] = {};
    for (const auto& entry : nodes) {
        withChildren[entry.first[0]] += entry.second->children != nullptr;
    }
    EXPECT_EQ(withChildren[0], 1);
    EXPECT_EQ(withChildren[1], 8);
    // Depth 2: the chain's ancestor (0, 0, 0) and the NaN normal's parent.
    EXPECT_EQ(withChildren[2], 2);
    EXPECT_NE(tree.root.children[0].children[0].children, nullptr);
    EXPECT_NE(nanParent->children, nullptr);
    EXPECT_EQ(zeroParent->children, nullptr);
    // Below: only the chain, with its eight-child blocks.
    EXPECT_EQ(withChildren[3], 1);
    EXPECT_EQ(withChildren[4], 1);
    EXPECT_EQ(withChildren[5], 1);
    EXPECT_EQ(withChildren[6], 0);
    EXPECT_EQ(top->children[7].children[0].children + 2, deep);
    EXPECT_EQ(tree.root.subtreeNodeCount(), 1 + 8 + 64 + 2 * 8 + 3 * 8);
}

TEST(PruneTreeTest, FullDepthZeroPrunesAnEmptyRoot) {
    NodeStateScope scope;
    Octree tree;
    tree.fullDepth = 0;
    tree.root.refineToDepth(2);
    NormalField field;
    tree.pruneTree(field);
    EXPECT_EQ(tree.root.children, nullptr);
}

}  // namespace
}  // namespace poisson6
