/*
 * Checks the neighbour queries against an independent answer: a map from depth and offsets to
 * node, in which a neighbour is found by adding deltas to the offsets. Random trees put sparse
 * neighbourhoods through the reading queries and through the one that grows the tree. Small
 * hand-built trees then pin down stale cached rows, the root and corner blocks, keys without a
 * centre, and the row count with its symmetric form.
 */
#include "processing/poisson/neighbour_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "processing/poisson/octree_test_util.h"

namespace poisson6 {
namespace {

using testing::NodeAddress;
using testing::NodeStateScope;

// The same-depth neighbour at the given deltas, by lookup.
OctNode* expectedNeighbour(const std::map<NodeAddress, OctNode*>& nodes, const NodeAddress& a, int di, int dj,
                           int dk) {
    return testing::findNode(nodes, a[0], a[1] + di, a[2] + dj, a[3] + dk);
}

// Null entries are compared too, so a neighbour the block misses and one it invents both fail. A
// failed ASSERT leaves only this helper, and the calling loop goes on with the next node.
template <int W>
void expectBlock(const NeighbourBlock<OctNode*, W>& block, const std::map<NodeAddress, OctNode*>& nodes,
                 const NodeAddress& centre) {
    constexpr int half = W / 2;
    for (int i = 0; i < W; ++i) {
        for (int j = 0; j < W; ++j) {
            for (int k = 0; k < W; ++k) {
                ASSERT_EQ(block.entries[i][j][k],
                          expectedNeighbour(nodes, centre, i - half, j - half, k - half))
                    << "centre (" << centre[0] << ": " << centre[1] << ", " << centre[2] << ", " << centre[3]
                    << ") entry " << i << j << k;
            }
        }
    }
}

// The map and the order hold pointers into the tree under root, so they are valid only as long as
// this object. Both are a snapshot: nodes made later by setNeighbours are not in them.
struct RandomTree {
    // Declared first, so it is constructed before root and destroyed after it.
    NodeStateScope scope;
    OctNode root;
    std::map<NodeAddress, OctNode*> nodes;
    std::vector<OctNode*> order;

    RandomTree(int depth, std::uint32_t seed, double split) {
        testing::growRandomTree(root, depth, seed, split);
        testing::collectNodes(&root, nodes);
        // The map iterates by address rather than by pointer value, so the list starts in the same
        // order on each run and the seeded shuffle stays repeatable.
        for (const auto& entry : nodes) {
            order.push_back(entry.second);
        }
        // Visit in a shuffled order so that consecutive queries rarely share their parents.
        std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    }
};

class NeighbourKeyRandomTreeTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(NeighbourKeyRandomTreeTest, ReadingQueriesMatchLookupByOffsets) {
    RandomTree tree(6, GetParam(), 0.35);
    NeighbourKey key;
    key.set(6);
    std::mt19937 random(GetParam());
    std::uniform_real_distribution<float> unit(0, 1);
    for (OctNode* node : tree.order) {
        const NodeAddress a = testing::addressOf(node);
        expectBlock(key.getNeighbours(node), tree.nodes, a);
        Neighbours5 five;
        // This changes rows at the parent's depth and above at most, so the node's own row, filled
        // just before, still has it as centre for the child queries below.
        key.getNeighbours5(node, five);
        expectBlock(five, tree.nodes, a);

        // The child block around a point inside the node; the second point lies on the node's
        // centre planes and takes the lower child on every axis.
        if (a[0] == 6) {
            // Depth 6 is the limit given to the tree and the key, so child blocks are asked for at
            // shallower nodes only.
            continue;
        }
        Point3f centre;
        float width;
        node->centreAndWidth(centre, width);
        // The random offsets lie within half a width of the centre on each axis, which keeps the
        // first point inside the node.
        const Point3f points[2] = {
            Point3f(centre.x + (unit(random) - 0.5f) * width, centre.y + (unit(random) - 0.5f) * width,
                    centre.z + (unit(random) - 0.5f) * width),
            centre};
        for (const Point3f& p : points) {
            Neighbours3 children;
            ASSERT_TRUE(key.getChildNeighbours(p, a[0], children));
            // The centre's bits are written as 0 by hand, so the rule for ties is not checked
            // against childBits itself.
            const int bits = &p == &points[1] ? 0 : childBits(p, centre);
            // Offsets double with each depth and the bit picks the half: the node (3: 2, 5, 1)
            // with bits 5, that is x and z set, has the child (4: 5, 10, 3).
            const NodeAddress child = {a[0] + 1, 2 * a[1] + (bits & 1), 2 * a[2] + ((bits >> 1) & 1),
                                       2 * a[3] + ((bits >> 2) & 1)};
            expectBlock(children, tree.nodes, child);
        }
    }
}

// Each seed drives the growth, the visiting order and the random points together.
INSTANTIATE_TEST_SUITE_P(Seeds, NeighbourKeyRandomTreeTest, ::testing::Values(1u, 2u, 3u));

// setNeighbours leaves every same-depth neighbour inside the cube in place, and the tree it grows
// still answers reading queries as the lookup does.
TEST(NeighbourKeyTest, SetNeighboursCreatesEveryNeighbourInsideTheCube) {
    RandomTree tree(5, 9, 0.3);
    NeighbourKey key;
    key.set(5);
    // The order was fixed before the loop, so nodes created along the way are not visited
    // themselves.
    for (OctNode* node : tree.order) {
        const NodeAddress a = testing::addressOf(node);
        const Neighbours3& row = key.setNeighbours(node);
        // The highest offset at this depth, such as 7 at depth 3. At the root it is 0, which
        // leaves just the centre inside.
        const int last = (1 << a[0]) - 1;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                for (int k = 0; k < 3; ++k) {
                    const int o[3] = {a[1] + i - 1, a[2] + j - 1, a[3] + k - 1};
                    const bool inside = std::all_of(o, o + 3, [&](int v) { return v >= 0 && v <= last; });
                    // Equality checks both directions: nothing is missing inside the cube and
                    // nothing appears outside it.
                    ASSERT_EQ(row.entries[i][j][k] != nullptr, inside);
                }
            }
        }
    }
    std::map<NodeAddress, OctNode*> grown;
    testing::collectNodes(&tree.root, grown);
    // Makes sure the loop really had nodes to create; on a tree that was already complete it would
    // prove little.
    EXPECT_GT(grown.size(), tree.nodes.size());
    // A separate key, because rows of the first may date from before later nodes were added.
    NeighbourKey reader;
    reader.set(5);
    for (const auto& entry : grown) {
        expectBlock(reader.getNeighbours(entry.second), grown, entry.first);
    }
}

TEST(NeighbourKeyTest, CachedRowStaysStaleUntilSetNeighboursRebuildsIt) {
    NodeStateScope scope;
    OctNode root;
    root.initChildren();
    root.children[0].initChildren();
    OctNode* node = root.children[0].children + 1;  // depth 2, offsets (1, 0, 0)
    NeighbourKey key;
    key.set(2);
    // With x bit 1 and i = 2, s is 1 + 2 - 1 = 2, which means child bit 0 of the parent-depth node
    // in slot 2. That node is root.children[1], still childless, hence null.
    EXPECT_EQ(key.getNeighbours(node).entries[2][1][1], nullptr);  // (2, 0, 0) is not there yet

    root.children[1].initChildren();
    OctNode* added = root.children[1].children + 0;
    // The row's centre is still node, so it is returned without a look at the parent's row.
    EXPECT_EQ(key.getNeighbours(node).entries[2][1][1], nullptr);
    // The null entry forces a rebuild. Since root.children[1] already has children, none are made
    // again and the pointer must be the same one.
    EXPECT_EQ(key.setNeighbours(node).entries[2][1][1], added);
    // A new key sees the new node at once.
    NeighbourKey fresh;
    fresh.set(2);
    EXPECT_EQ(fresh.getNeighbours(node).entries[2][1][1], added);
}

TEST(NeighbourKeyTest, RootAndCornerBlocks) {
    NodeStateScope scope;
    OctNode root;
    root.refineToDepth(2);
    NeighbourKey key;
    key.set(2);
    // Generic, so that it takes both the 3-wide and the 5-wide blocks.
    auto nonNull = [](const auto& block) {
        int count = 0;
        for (const auto& plane : block.entries) {
            for (const auto& line : plane) {
                for (const OctNode* n : line) {
                    count += n != nullptr;
                }
            }
        }
        return count;
    };
    EXPECT_EQ(nonNull(key.getNeighbours(&root)), 1);
    EXPECT_EQ(key.getNeighbours(&root).centre(), &root);
    // The root's row has 26 null entries, so this call rebuilds it and must end with the centre
    // alone again.
    EXPECT_EQ(nonNull(key.setNeighbours(&root)), 1);
    Neighbours5 five;
    key.getNeighbours5(&root, five);
    EXPECT_EQ(nonNull(five), 1);
    EXPECT_EQ(five.entries[2][2][2], &root);

    const OctNode* lowCorner = root.children[0].children + 0;   // offsets (0, 0, 0)
    const OctNode* highCorner = root.children[7].children + 7;  // offsets (3, 3, 3)
    // Copies, not references: both corners are at depth 2 and share one row, which the second
    // query overwrites.
    const Neighbours3 low = key.getNeighbours(lowCorner);
    const Neighbours3 high = key.getNeighbours(highCorner);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                // The low corner loses the entries that step to offset -1 on some axis, the high
                // corner those that step to 4.
                EXPECT_EQ(low.entries[i][j][k] == nullptr, i == 0 || j == 0 || k == 0);
                EXPECT_EQ(high.entries[i][j][k] == nullptr, i == 2 || j == 2 || k == 2);
            }
        }
    }

    // A fresh key's row has no centre: no child block.
    NeighbourKey empty;
    empty.set(2);
    Neighbours3 out;
    // A marker that would be lost if the failing call cleared or filled out.
    out.entries[0][0][0] = &root;
    EXPECT_FALSE(empty.getChildNeighbours(Point3f(0.5f, 0.5f, 0.5f), 1, out));
    EXPECT_EQ(out.entries[0][0][0], &root);

    // Copies keep the depth and the rows; set(-1) keeps none.
    NeighbourKey copy = key;
    EXPECT_EQ(copy.depth, 2);
    // The high corner was the last node asked for at depth 2, so the copied row is centred on it.
    EXPECT_EQ(copy.neighbours[2].centre(), highCorner);
    copy.set(-1);
    EXPECT_TRUE(copy.neighbours.empty());
}

TEST(NeighbourKeyTest, RowSizeCountsPresentEntries) {
    NodeStateScope scope;
    OctNode root;
    Neighbours5 block;
    block.centre() = &root;
    EXPECT_EQ(rowSize(block, false), 1);
    EXPECT_EQ(rowSize(block, true), 1);

    root.refineToDepth(3);
    DepthSortedNodes table;
    table.build(&root, nullptr);
    NeighbourKey key;
    key.set(3);
    std::map<NodeAddress, OctNode*> nodes;
    testing::collectNodes(&root, nodes);
    // The nodes of depth 3 occupy this index range of the table; the step of 37 takes a sample of
    // them.
    for (int i = table.nodeCount[3]; i < table.nodeCount[4]; i += 37) {
        key.getNeighbours5(table.nodes[i], block);
        int all = 0, upper = 0;
        for (int a = 0; a < 125; ++a) {
            // Undoes the flat index with x slowest: 62 gives [2][2][2], the centre, and 63 gives
            // [2][2][3].
            const OctNode* n = block.entries[a / 25][(a / 5) % 5][a % 5];
            all += n != nullptr;
            upper += n != nullptr && n->nodeIndex >= table.nodes[i]->nodeIndex;
        }
        EXPECT_EQ(rowSize(block, false), all);
        EXPECT_EQ(rowSize(block, true), upper);
        EXPECT_LE(upper, all);
    }
    // A neighbour with the centre's own index counts in the symmetric form.
    key.getNeighbours5(table.nodes[table.nodeCount[3]], block);
    const int symmetric = rowSize(block, true);
    // The neighbour one step up in z. It must be present and counted at first, or the drop by one
    // below would not show.
    OctNode* lower = block.entries[2][2][3];
    const int saved = lower->nodeIndex;
    lower->nodeIndex = block.centre()->nodeIndex - 1;
    EXPECT_EQ(rowSize(block, true), symmetric - 1);
    // An equal index brings the entry back, which tells "at least" from "greater than".
    lower->nodeIndex = block.centre()->nodeIndex;
    EXPECT_EQ(rowSize(block, true), symmetric);
    // Puts back the index the node had before the test changed it.
    lower->nodeIndex = saved;
}

}  // namespace
}  // namespace poisson6
