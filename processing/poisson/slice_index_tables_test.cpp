/*
 * Checks the slice and slab index tables in two ways. The first test collects the index each node
 * stores for its corners, edges and faces, pairs it with the position key of the same element, and
 * has a helper verify that keys and indices correspond one to one without gaps. This proves the
 * sharing but not who owns a slot, so the second test pins owners, order and counts on a complete
 * tree of depth 1, small enough to count by hand.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "processing/poisson/cube_numbering.h"
#include "processing/poisson/octree.h"
#include "processing/poisson/position_keys.h"
#include "processing/poisson/system_test_util.h"

namespace poisson6 {
namespace {

using testing::NodeStateScope;

// Entries of one kind name the same index exactly when they name the same position key, and the
// indices run densely from 0.
void expectIndicesFollowKeys(const std::vector<std::pair<std::uint64_t, int>>& entries, int count,
                             const char* what) {
    std::map<std::uint64_t, int> indexOfKey;
    std::map<int, std::uint64_t> keyOfIndex;
    for (const auto& [key, index] : entries) {
        ASSERT_GE(index, 0) << what;
        ASSERT_LT(index, count) << what;
        // emplace leaves an existing entry alone and returns it, so a first sighting is compared
        // with itself and each later one with the first. This direction catches one position that
        // was given two indices.
        const auto k = indexOfKey.emplace(key, index);
        EXPECT_EQ(k.first->second, index) << what;
        // The reverse map catches two different positions that were merged into one index.
        const auto i = keyOfIndex.emplace(index, key);
        EXPECT_EQ(i.first->second, key) << what;
    }
    // All indices seen lie in [0, count), so finding count distinct ones means that none is
    // skipped. With no entries, the count must be 0.
    EXPECT_EQ(static_cast<int>(keyOfIndex.size()), count) << what;
}

// On random graded trees, every slice and slab of every depth, at one and at three threads.
TEST(SliceIndexTablesTest, SharedIndicesAreSharedPositions) {
    for (const std::uint32_t seed : {3u, 8u}) {
        for (const int threads : {1, 3}) {
            NodeStateScope scope;
            Octree tree;
            testing::randomTree(tree, 4, seed, 0.45, threads);
            tree.sliceGrain = 1;
            const int deepest = tree.deepestDepth();
            std::uint32_t coords[3];
            for (int d = 0; d <= deepest; ++d) {
                // A depth has one more slice than it has slabs: at d = 2 the slices run from 0 to
                // 4, the slabs from 0 to 3.
                for (int s = 0; s <= (1 << d); ++s) {
                    SliceIndexTable table;
                    tree.buildSliceIndexTable(table, d, s);
                    std::vector<std::pair<std::uint64_t, int>> corners, edges, faces;
                    for (int l = 0; l < table.tableNodeCount; ++l) {
                        const OctNode* node = tree.sortedNodes.nodes[table.nodeOffset + l];
                        int depth, o[3];
                        decodeKey(node->key, depth, o[0], o[1], o[2]);
                        // The offset must lead into the nodes of this depth; a wrong one would
                        // pair indices with unrelated nodes.
                        ASSERT_EQ(depth, d);
                        // The table holds the nodes on both sides of the plane. For s = 2, a node
                        // with z offset 1 touches it from below (side 1, cube corners 4 to 7), one
                        // with offset 2 from above (side 0, corners 0 to 3). Both must yield the
                        // same keys for what they share.
                        const int side = o[2] + 1 == s ? 1 : 0;
                        for (int q = 0; q < 4; ++q) {
                            corners.emplace_back(cornerKey(node, q + 4 * side, deepest, coords),
                                                 table.cornerIndex[4 * l + q]);
                            // The square edge is split into its direction and offset and rebuilt
                            // as a cube edge at this side, because keys are made from cube
                            // numbering while the table uses square numbering.
                            int orientation, offset;
                            squareEdgeParts(q, orientation, offset);
                            edges.emplace_back(
                                edgeKey(node, cubeEdgeIndex(orientation, offset, side), deepest, coords),
                                table.edgeIndex[4 * l + q]);
                        }
                        faces.emplace_back(faceKey(node, 4 + side, deepest, coords), table.faceIndex[l]);
                    }
                    // Each kind is checked on its own, since corners, edges and faces are each
                    // numbered from 0.
                    expectIndicesFollowKeys(corners, table.cornerCount, "slice corners");
                    expectIndicesFollowKeys(edges, table.edgeCount, "slice edges");
                    expectIndicesFollowKeys(faces, table.faceCount, "slice faces");
                }
                for (int s = 0; s < (1 << d); ++s) {
                    CrossSlabIndexTable table;
                    tree.buildCrossSlabIndexTable(table, d, s);
                    std::vector<std::pair<std::uint64_t, int>> edges, faces;
                    // The table orders side faces as y = 0, x = 1, y = 1, x = 0, whereas faceKey
                    // numbers them x = 0, x = 1, y = 0, y = 1. Hence square edge 0 becomes face 2,
                    // and square edge 3 becomes face 0.
                    static const int sideFaceOfSquareEdge[4] = {2, 1, 3, 0};
                    for (int l = 0; l < table.tableNodeCount; ++l) {
                        const OctNode* node = tree.sortedNodes.nodes[table.nodeOffset + l];
                        for (int q = 0; q < 4; ++q) {
                            int x, y;
                            squareCornerCoords(q, x, y);
                            edges.emplace_back(edgeKey(node, cubeEdgeIndex(2, x, y), deepest, coords),
                                               table.edgeIndex[4 * l + q]);
                            faces.emplace_back(faceKey(node, sideFaceOfSquareEdge[q], deepest, coords),
                                               table.faceIndex[4 * l + q]);
                        }
                    }
                    expectIndicesFollowKeys(edges, table.edgeCount, "slab edges");
                    expectIndicesFollowKeys(faces, table.faceCount, "slab faces");
                }
            }
        }
    }
}

// The owners: an isolated node has everything to itself in corner and edge order; of two nodes
// stacked across a slice, the lower owns the face; of four nodes around a z edge, the one with the
// smallest x and y owns it.
TEST(SliceIndexTablesTest, Owners) {
    NodeStateScope scope;
    Octree tree;
    testing::completeTree(tree, 1);
    // The root has no neighbours, so it owns all its slots in both of its slices, and slots 0 to 3
    // are numbered as themselves.
    for (const int s : {0, 1}) {
        SliceIndexTable root;
        tree.buildSliceIndexTable(root, 0, s);
        EXPECT_EQ(root.cornerCount, 4);
        EXPECT_EQ(root.edgeCount, 4);
        EXPECT_EQ(root.faceCount, 1);
        EXPECT_EQ(root.cornerIndex, (std::vector<int>{0, 1, 2, 3}));
        EXPECT_EQ(root.edgeIndex, (std::vector<int>{0, 1, 2, 3}));
        EXPECT_EQ(root.faceIndex, (std::vector<int>{0}));
    }
    // Slice 1 is the middle plane, with four nodes below it and four above. Its 2 x 2 squares have
    // 3 x 3 = 9 corners, 4 faces, and 2 directions x 3 lines x 2 pieces = 12 edges.
    SliceIndexTable table;
    tree.buildSliceIndexTable(table, 1, 1);
    EXPECT_EQ(table.tableNodeCount, 8);
    EXPECT_EQ(table.cornerCount, 9);
    EXPECT_EQ(table.edgeCount, 12);
    EXPECT_EQ(table.faceCount, 4);
    const testing::NodeLookup lookup(tree);
    for (int x = 0; x < 2; ++x) {
        for (int y = 0; y < 2; ++y) {
            const int below = lookup.find(1, x, y, 0)->nodeIndex - table.nodeOffset;
            const int above = lookup.find(1, x, y, 1)->nodeIndex - table.nodeOffset;
            for (int q = 0; q < 4; ++q) {
                // Stacked nodes see the plane with the same x and y, so the same q must name the
                // same element from either side.
                EXPECT_EQ(table.cornerIndex[4 * below + q], table.cornerIndex[4 * above + q]);
                EXPECT_EQ(table.edgeIndex[4 * below + q], table.edgeIndex[4 * above + q]);
            }
            EXPECT_EQ(table.faceIndex[below], table.faceIndex[above]);
            // After the build an owner slot holds its dense number, and 0 is a valid one; the mark
            // for a slot that is not owned is -1.
            EXPECT_GE(table.faceOwner[below], 0);
            EXPECT_EQ(table.faceOwner[above], -1);
        }
    }
    CrossSlabIndexTable slab;
    tree.buildCrossSlabIndexTable(slab, 1, 0);
    const int node00 = lookup.find(1, 0, 0, 0)->nodeIndex - slab.nodeOffset;
    // Corner 3 of node (0, 0) is (1, 1), the z edge in the middle of the layer. The other three
    // nodes see that line from the opposite side: as corner 2 from (1, 0), 1 from (0, 1) and 0
    // from (1, 1).
    const int middle = slab.edgeIndex[4 * node00 + 3];
    EXPECT_EQ(slab.edgeIndex[4 * (lookup.find(1, 1, 0, 0)->nodeIndex - slab.nodeOffset) + 2], middle);
    EXPECT_EQ(slab.edgeIndex[4 * (lookup.find(1, 0, 1, 0)->nodeIndex - slab.nodeOffset) + 1], middle);
    EXPECT_EQ(slab.edgeIndex[4 * (lookup.find(1, 1, 1, 0)->nodeIndex - slab.nodeOffset) + 0], middle);
    // For this edge node (0, 0) has no earlier sharer to look for, so it owns the slot; the other
    // three each find it at place 0 and give way.
    EXPECT_GE(slab.edgeOwner[4 * node00 + 3], 0);
    EXPECT_EQ(slab.edgeOwner[4 * (lookup.find(1, 1, 0, 0)->nodeIndex - slab.nodeOffset) + 2], -1);
    EXPECT_EQ(slab.edgeOwner[4 * (lookup.find(1, 0, 1, 0)->nodeIndex - slab.nodeOffset) + 1], -1);
    EXPECT_EQ(slab.edgeOwner[4 * (lookup.find(1, 1, 1, 0)->nodeIndex - slab.nodeOffset) + 0], -1);
    // There is one z edge for each of the 3 x 3 corners. The four nodes have 16 side faces between
    // them, 4 of which are shared by two nodes, leaving 12.
    EXPECT_EQ(slab.edgeCount, 9);
    EXPECT_EQ(slab.faceCount, 12);
}

}  // namespace
}  // namespace poisson6
