/*
 * Checks the octree's key arithmetic, its walks and counts, the block allocator and the
 * depth-sorted table. Small trees are compared with numbers worked out by hand, random ones with a
 * recursive visit or brute-force counts. Expected node indices depend on the process-wide counter
 * and installed allocator, so the tests that construct nodes open with a NodeStateScope. Where an
 * allocator supplies the children of a root on the stack, the order in which links are dropped,
 * blocks released and the allocator uninstalled matters, and the inner scopes are there to fix it.
 */
#include "processing/poisson/octree_node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "processing/poisson/octree_test_util.h"

namespace poisson6 {
namespace {

using testing::NodeStateScope;

TEST(OctNodeTest, KeysRoundTripAtEveryDepth) {
    std::mt19937 random(7);
    for (int depth = 0; depth <= maxKeyDepth; ++depth) {
        std::uniform_int_distribution<int> offset(0, (1 << depth) - 1);
        for (int trial = 0; trial < 50; ++trial) {
            // The first trial takes the largest offsets, which fill their fields.
            const int x = trial == 0 ? (1 << depth) - 1 : offset(random);
            const int y = trial == 0 ? (1 << depth) - 1 : offset(random);
            const int z = trial == 0 ? (1 << depth) - 1 : offset(random);
            const std::uint64_t key = encodeKey(depth, x, y, z);
            int d, ox, oy, oz;
            decodeKey(key, d, ox, oy, oz);
            ASSERT_EQ(d, depth);
            ASSERT_EQ(ox, x);
            ASSERT_EQ(oy, y);
            ASSERT_EQ(oz, z);
            // The fields take 5 + 3 * 19 = 62 bits, so the top two stay clear even with the
            // largest offsets.
            ASSERT_EQ(key >> 62, 0u);
        }
    }
    // Writes out the layout by hand: depth in the low bits, x from bit 5, y from bit 24, z from
    // bit 43. The casts are needed because the y and z fields reach past 32 bits.
    EXPECT_EQ(encodeKey(2, 1, 2, 3), 2u | (1u << 5) | (std::uint64_t(2) << 24) | (std::uint64_t(3) << 43));
}

TEST(OctNodeTest, ChildrenTakeTheirHalfOfTheParent) {
    NodeStateScope scope;
    OctNode root;
    EXPECT_EQ(root.nodeIndex, 0);
    EXPECT_EQ(root.key, 0u);
    Point3f centre;
    float width;
    root.centreAndWidth(centre, width);
    // Exact comparison is fine here: the widths and centres are sums of powers of two, which a
    // float holds without rounding.
    EXPECT_EQ(width, 1.0f);
    EXPECT_EQ(centre.x, 0.5f);

    root.initChildren();
    // 5 is binary 101, so the child lies in the upper half along x and z and the lower half along
    // y, which gives the centre (0.75, 0.25, 0.75).
    const OctNode& child = root.children[5];
    int d, x, y, z;
    decodeKey(child.key, d, x, y, z);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(z, 1);
    child.centreAndWidth(centre, width);
    EXPECT_EQ(centre.x, 0.75f);
    EXPECT_EQ(centre.y, 0.25f);
    EXPECT_EQ(centre.z, 0.75f);
    EXPECT_EQ(width, 0.5f);
    EXPECT_EQ(child.parent, &root);
    EXPECT_EQ(child.childPosition(), 5);
    // Without an allocator the 8 children take the next counter values.
    EXPECT_EQ(root.children[0].nodeIndex, 1);
    EXPECT_EQ(root.children[7].nodeIndex, 8);
    EXPECT_EQ(OctNode::nodeCounter, 9);

    // Child 7 has offsets (1, 1, 1). Its child 6, binary 110, doubles them and adds (0, 1, 1),
    // giving (2, 3, 3).
    root.children[7].initChildren();
    decodeKey(root.children[7].children[6].key, d, x, y, z);
    EXPECT_EQ(d, 2);
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, 3);
    EXPECT_EQ(z, 3);
}

TEST(OctNodeTest, CountsAndWalkOfOneChildBlock) {
    NodeStateScope scope;
    OctNode root;
    EXPECT_EQ(nextInWalk(&root, nullptr), &root);
    // A root without children is a whole walk by itself: there is nothing to descend into and the
    // climb stops at once.
    EXPECT_EQ(nextInWalk(&root, &root), nullptr);
    EXPECT_EQ(root.subtreeDepth(), 0);
    EXPECT_EQ(root.subtreeNodeCount(), 1);
    EXPECT_EQ(root.subtreeLeafCount(), 1);

    root.initChildren();
    EXPECT_EQ(root.subtreeDepth(), 1);
    EXPECT_EQ(root.subtreeNodeCount(), 9);
    EXPECT_EQ(root.subtreeLeafCount(), 8);
    DepthSortedNodes table;
    table.build(&root, nullptr);
    EXPECT_EQ(table.levels, 2);
    EXPECT_EQ(table.nodeCount[0], 0);
    EXPECT_EQ(table.nodeCount[1], 1);
    EXPECT_EQ(table.nodeCount[2], 9);
    EXPECT_EQ(table.sliceStart[0][0], 0);
    EXPECT_EQ(table.sliceStart[0][1], 1);
    // z is the highest bit of the child number, so children 0 to 3 fill slice 0 and slice 1 starts
    // at 4.
    EXPECT_EQ(table.sliceStart[1][1], 4);
}

// The walk on a random tree equals a recursive pre-order, children in child order; a walk within
// a subtree stays inside it.
TEST(OctNodeTest, WalkIsPreOrderInChildOrder) {
    NodeStateScope scope;
    OctNode root;
    testing::growRandomTree(root, 5, 11, 0.4);
    std::vector<const OctNode*> expected;
    // Held in a std::function so that the lambda can call itself by name through the capture.
    std::function<void(const OctNode*)> visit = [&](const OctNode* node) {
        expected.push_back(node);
        if (node->children != nullptr) {
            for (int c = 0; c < 8; ++c) {
                visit(node->children + c);
            }
        }
    };
    visit(&root);
    std::vector<const OctNode*> walked;
    for (OctNode* node = nextInWalk(&root, nullptr); node != nullptr; node = nextInWalk(&root, node)) {
        walked.push_back(node);
    }
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(static_cast<std::int64_t>(walked.size()), root.subtreeNodeCount());

    // Child 3 has later siblings, so this walk ends correctly only if it stops at its own root
    // instead of going on to child 4.
    const OctNode* subtree = root.children + 3;
    expected.clear();
    visit(subtree);
    walked.clear();
    for (OctNode* node = nextInWalk(subtree, nullptr); node != nullptr; node = nextInWalk(subtree, node)) {
        walked.push_back(node);
    }
    EXPECT_EQ(walked, expected);
}

TEST(OctNodeTest, RefineToDepthMakesACompleteTree) {
    NodeStateScope scope;
    OctNode root;
    root.refineToDepth(0);
    EXPECT_EQ(root.children, nullptr);
    root.refineToDepth(3);
    EXPECT_EQ(root.subtreeDepth(), 3);
    // Each level multiplies the leaves by 8, so three levels give 8 * 8 * 8 = 512.
    EXPECT_EQ(root.subtreeLeafCount(), 512);
    EXPECT_EQ(root.subtreeNodeCount(), 1 + 8 + 64 + 512);
}

TEST(NodeBlockAllocatorTest, HandsOutBlocksWholeAndNeverSplitsARequest) {
    NodeStateScope scope;
    NodeBlockAllocator allocator;
    // 13 is not a multiple of 8, so one request for 8 leaves a rest of 5 that is too small for the
    // next.
    allocator.configure(13);
    EXPECT_EQ(allocator.blockIndex, -1);
    // A request for nothing returns before a block is made, so the list stays empty.
    EXPECT_EQ(allocator.take(0), nullptr);
    EXPECT_TRUE(allocator.blocks.empty());

    OctNode* first = allocator.take(8);
    ASSERT_EQ(allocator.blocks.size(), 1u);
    EXPECT_EQ(first, allocator.blocks[0].get());
    EXPECT_EQ(allocator.remaining, 5);
    // The 13 nodes of the block took their indices when it was made.
    EXPECT_EQ(OctNode::nodeCounter, 13);

    // 5 left, 8 asked: a new block; the 5 are never handed out.
    OctNode* second = allocator.take(8);
    ASSERT_EQ(allocator.blocks.size(), 2u);
    EXPECT_EQ(second, allocator.blocks[1].get());
    // The second block's nodes are constructed after the 13 of the first, so its first node has
    // index 13, although 5 nodes of the first block were not handed out.
    EXPECT_EQ(second->nodeIndex, 13);
    EXPECT_EQ(allocator.blockIndex, 1);
    EXPECT_EQ(allocator.remaining, 5);
    // A request that fits is served from the rest of the current block.
    EXPECT_EQ(allocator.take(5), allocator.blocks[1].get() + 8);
    EXPECT_EQ(allocator.remaining, 0);

    // 13 fits a block exactly, 14 never does.
    OctNode* whole = allocator.take(13);
    ASSERT_EQ(allocator.blocks.size(), 3u);
    EXPECT_EQ(whole, allocator.blocks[2].get());
    // A try block instead of EXPECT_THROW, since the message is checked as well as the type.
    try {
        allocator.take(14);
        FAIL() << "no exception";
    } catch (const std::bad_alloc& e) {
        EXPECT_STREQ(e.what(), "bad allocation");
    }

    allocator.release();
    EXPECT_TRUE(allocator.blocks.empty());
    // With size 0 a request for one node or more throws until configure is called again.
    EXPECT_EQ(allocator.blockSize, 0);
    EXPECT_EQ(allocator.remaining, 0);
}

// Tens of millions of nodes take a second to free: a release hears every 64 blocks freed, and
// what it throws leaves the rest to the next release (a tree linked across blocks included).
TEST(NodeBlockAllocatorTest, AReleaseIsHeardEvery64BlocksAndAThrowLeavesTheRestToTheNext) {
    NodeStateScope scope;
    // 0 means no throw, because heard is already 1 at its first comparison. 1 and 2 throw after 64
    // and 128 freed blocks.
    for (int stopAt : {0, 1, 2}) {
        SCOPED_TRACE(stopAt);
        NodeBlockAllocator allocator;
        // With 8 nodes to a block, each initChildren call uses up a whole block, so the tree's
        // links run from block to block.
        allocator.configure(8);
        OctNode::installAllocator(&allocator);
        {
            OctNode root;
            testing::growRandomTree(root, 5, 7, 0.6);
            const std::size_t blocks = allocator.blocks.size();
            // More than 192 blocks give at least three calls, so a throw at the second still
            // leaves blocks for the next release.
            ASSERT_GT(blocks, 3u * 64u);
            // root lives on the stack, outside the blocks, so release cannot clear its link.
            // Dropping it here leaves no pointer to freed nodes.
            root.children = nullptr;
            int heard = 0;
            struct Stop {};
            const auto release = [&] {
                allocator.release([&] {
                    if (++heard == stopAt)
                        throw Stop();
                });
            };
            if (stopAt == 0) {
                release();
                EXPECT_EQ(heard, static_cast<int>(blocks / 64));
            } else {
                EXPECT_THROW(release(), Stop);
                EXPECT_EQ(heard, stopAt);
                // Passes over the entries already emptied and frees the rest, with no callback to
                // interrupt it.
                allocator.release();
            }
            EXPECT_TRUE(allocator.blocks.empty());
        }
        OctNode::installAllocator(nullptr);
    }
}

TEST(NodeBlockAllocatorTest, InstalledAllocatorSuppliesChildren) {
    NodeStateScope scope;
    {
        NodeBlockAllocator allocator;
        allocator.configure(4096);
        OctNode::installAllocator(&allocator);
        OctNode root;
        // configure allocates nothing, so only root has taken an index so far.
        EXPECT_EQ(OctNode::nodeCounter, 1);
        root.initChildren();
        // The first request constructs the whole block, so the counter moves by 4096 although only
        // 8 nodes are handed out.
        EXPECT_EQ(OctNode::nodeCounter, 1 + 4096);
        EXPECT_EQ(root.children[0].nodeIndex, 1);
        EXPECT_EQ(root.children[0].parent, &root);
        root.children[2].initChildren();
        // The second request is served from the same block, directly behind the first 8 nodes, and
        // so leaves the counter alone.
        EXPECT_EQ(root.children[2].children, root.children + 8);
        EXPECT_EQ(OctNode::nodeCounter, 1 + 4096);
        // Removing children leaves the block with the allocator.
        root.children[2].removeChildren();
        EXPECT_EQ(root.children[2].children, nullptr);
        root.children = nullptr;
    }
    // The allocator uninstalled itself when it went.
    EXPECT_EQ(OctNode::installedAllocator(), nullptr);

    // A block smaller than 8 nodes cannot serve initChildren.
    NodeBlockAllocator small;
    small.configure(7);
    OctNode::installAllocator(&small);
    OctNode root;
    // take refuses 8 nodes from blocks of 7 before children is assigned, so root stays a leaf.
    EXPECT_THROW(root.initChildren(), std::bad_alloc);
    EXPECT_EQ(root.children, nullptr);
}

struct SortedTreeCase {
    int maxDepth;
    std::uint32_t seed;
    double splitProbability;
    // True takes child blocks from a NodeBlockAllocator, false gives each block its own
    // allocation.
    bool allocator;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of SortedTreeCase.
void PrintTo(const SortedTreeCase& c, std::ostream* os) {
    *os << "depth " << c.maxDepth << " seed " << c.seed << (c.allocator ? " with allocator" : "");
}

class DepthSortedNodesTest : public ::testing::TestWithParam<SortedTreeCase> {};

// After build: the depth segments and slice starts equal brute-force counts per depth and z, each
// slice holds its z offset in walk order, node indices are the positions, and oldIndex is a
// permutation of the indices the nodes had.
TEST_P(DepthSortedNodesTest, MatchesBruteForceCounts) {
    const SortedTreeCase& param = GetParam();
    NodeStateScope scope;
    // Declared outside the scope of root, so the blocks outlive the tree that points into them.
    NodeBlockAllocator allocator;
    if (param.allocator) {
        allocator.configure(4096);
        OctNode::installAllocator(&allocator);
    }
    {
        OctNode root;
        testing::growRandomTree(root, param.maxDepth, param.seed, param.splitProbability);
        std::vector<OctNode*> walk;
        std::vector<int> before;
        for (OctNode* node = nextInWalk(&root, nullptr); node != nullptr; node = nextInWalk(&root, node)) {
            walk.push_back(node);
            // before[i] belongs to walk[i]; the lookups further down rely on this pairing.
            before.push_back(node->nodeIndex);
        }
        const int levels = root.subtreeDepth() + 1;
        std::vector<std::vector<int>> perSlice(static_cast<std::size_t>(levels));
        for (int d = 0; d < levels; ++d) {
            perSlice[d].assign(static_cast<std::size_t>(1) << d, 0);
        }
        for (OctNode* node : walk) {
            const testing::NodeAddress a = testing::addressOf(node);
            ++perSlice[a[0]][a[3]];
        }

        // The counting walk gives the recursive counts, heard before every stride nodes but the first.
        int heard = 0;
        const SubtreeCounts counts = countSubtree(&root, 7, [&heard] { ++heard; });
        EXPECT_EQ(counts.depth, root.subtreeDepth());
        EXPECT_EQ(counts.nodes, root.subtreeNodeCount());
        EXPECT_EQ(counts.leaves, root.subtreeLeafCount());
        // The first node is not announced, hence the minus one: 15 nodes at stride 7 are heard
        // before the 8th and the 15th, which is 14 / 7 = 2.
        EXPECT_EQ(heard, (counts.nodes - 1) / 7);

        // A rebuild heard every 16 nodes of its passes makes the same table; the one checked
        // below is made without.
        DepthSortedNodes heardTable;
        std::vector<int> heardOld;
        heard = 0;
        heardTable.build(
            &root, &heardOld, [&heard] { ++heard; }, 16);
        // Four passes visit every node: the counting walk, the placing walk, the copy to oldIndex
        // and the renumbering. The breadth-first fill and the calls between passes add more, so
        // this is a lower bound.
        EXPECT_GE(heard, 4 * ((counts.nodes - 1) / 16));
        const std::vector<OctNode*> heardNodes(heardTable.nodes.get(),
                                               heardTable.nodes.get() + heardTable.size());
        // The first build renumbered the nodes. Their earlier indices are put back so that the
        // second build can fill oldIndex with the same values.
        for (OctNode* node : walk) {
            node->nodeIndex =
                before[static_cast<std::size_t>(std::find(walk.begin(), walk.end(), node) - walk.begin())];
        }

        DepthSortedNodes table;
        std::vector<int> oldIndex;
        table.build(&root, &oldIndex);
        EXPECT_EQ(std::vector<OctNode*>(table.nodes.get(), table.nodes.get() + table.size()), heardNodes);
        EXPECT_EQ(oldIndex, heardOld);
        ASSERT_EQ(table.levels, levels);
        ASSERT_EQ(table.size(), static_cast<int>(walk.size()));
        int start = 0;
        for (int d = 0; d < levels; ++d) {
            ASSERT_EQ(table.nodeCount[d], start);
            int sliceStart = 0;
            for (int z = 0; z < (1 << d); ++z) {
                ASSERT_EQ(table.sliceStart[d][z], sliceStart) << "depth " << d << " slice " << z;
                // Within a slice: this depth and z, in walk order.
                int lastWalkPosition = -1;
                for (int i = start + sliceStart; i < start + sliceStart + perSlice[d][z]; ++i) {
                    const testing::NodeAddress a = testing::addressOf(table.nodes[i]);
                    ASSERT_EQ(a[0], d);
                    ASSERT_EQ(a[3], z);
                    const int walkPosition =
                        static_cast<int>(std::find(walk.begin(), walk.end(), table.nodes[i]) - walk.begin());
                    // Strictly increasing positions prove the walk order and also rule out a node
                    // that appears twice in a slice.
                    ASSERT_GT(walkPosition, lastWalkPosition);
                    lastWalkPosition = walkPosition;
                }
                sliceStart += perSlice[d][z];
            }
            // The entry after the last slice closes the depth, so it equals the number of nodes
            // there.
            ASSERT_EQ(table.sliceStart[d][1 << d], sliceStart);
            start += sliceStart;
        }
        ASSERT_EQ(table.nodeCount[levels], start);

        for (int i = 0; i < table.size(); ++i) {
            ASSERT_EQ(table.nodes[i]->nodeIndex, i);
        }
        // oldIndex holds each node's previous index, so it is a permutation of those indices.
        for (int i = 0; i < table.size(); ++i) {
            const std::size_t walkPosition =
                static_cast<std::size_t>(std::find(walk.begin(), walk.end(), table.nodes[i]) - walk.begin());
            ASSERT_EQ(oldIndex[i], before[walkPosition]);
        }
        std::vector<int> sortedOld = oldIndex;
        std::sort(sortedOld.begin(), sortedOld.end());
        // Sorting before breaks its pairing with walk, so the comparison node by node has to come
        // first.
        std::sort(before.begin(), before.end());
        EXPECT_EQ(sortedOld, before);

        // Slice ranges: a = d gives exactly one slice, a = 0 the whole depth.
        const int d = levels - 1;
        int first, end;
        table.sliceRange(d, 1, d, first, end);
        EXPECT_EQ(first, table.nodeCount[d] + table.sliceStart[d][1]);
        EXPECT_EQ(end, table.nodeCount[d] + table.sliceStart[d][2]);
        table.sliceRange(0, 0, d, first, end);
        EXPECT_EQ(first, table.nodeCount[d]);
        EXPECT_EQ(end, table.nodeCount[d + 1]);
        // Slice 1 of depth 1 is the upper half of the cube along z. At depth d it starts at slice
        // 2^(d - 1) and runs to the end of the segment.
        table.sliceRange(1, 1, d, first, end);
        EXPECT_EQ(first, table.nodeCount[d] + table.sliceStart[d][1 << (d - 1)]);
        EXPECT_EQ(end, table.nodeCount[d + 1]);
        if (param.allocator) {
            // Cuts the link from the stack node into the allocator's blocks before root goes out
            // of scope.
            root.children = nullptr;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RandomTrees, DepthSortedNodesTest,
                         ::testing::Values(SortedTreeCase{4, 1, 0.5, false}, SortedTreeCase{6, 2, 0.3, true},
                                           SortedTreeCase{7, 3, 0.25, true},
                                           SortedTreeCase{3, 4, 1.0, false}),
                         [](const ::testing::TestParamInfo<SortedTreeCase>& info) {
                             // Test names have to be unique within the suite and free of spaces,
                             // so they are built from depth and seed, which differ between the
                             // cases.
                             return "Depth" + std::to_string(info.param.maxDepth) + "Seed" +
                                    std::to_string(info.param.seed);
                         });

TEST(DepthSortedNodesSliceTest, EmptySliceHasTwoEqualStarts) {
    NodeStateScope scope;
    OctNode root;
    root.initChildren();
    root.children[0].initChildren();  // depth 2 only at z offsets 0 and 1
    DepthSortedNodes table;
    table.build(&root, nullptr);
    ASSERT_EQ(table.levels, 3);
    // Depth 2 has 4 slices and one closing entry, hence 5 values.
    const std::vector<int> starts(table.sliceStart[2].get(), table.sliceStart[2].get() + 5);
    // Child 0 puts four nodes in each of slices 0 and 1. Slices 2 and 3 are empty, so their starts
    // repeat the closing value 8.
    EXPECT_EQ(starts, std::vector<int>({0, 4, 8, 8, 8}));
    // Rebuilding after a change replaces the table.
    root.children[4].initChildren();
    table.build(&root, nullptr);
    const std::vector<int> rebuilt(table.sliceStart[2].get(), table.sliceStart[2].get() + 5);
    // Child 4 is the upper half along z, so its children add four nodes each to slices 2 and 3,
    // which now end at 12 and 16.
    EXPECT_EQ(rebuilt, std::vector<int>({0, 4, 8, 12, 16}));
    EXPECT_EQ(table.size(), 1 + 8 + 16);
}

}  // namespace
}  // namespace poisson6
