#include <gtest/gtest.h>

#include <vector>

#include "processing/poisson/cube_numbering.h"
#include "processing/poisson/octree.h"
#include "processing/poisson/position_keys.h"
#include "processing/poisson/system_test_util.h"

namespace poisson6 {
namespace {

using testing::NodeStateScope;

int slotOf(const SliceTable& table, const OctNode* node, int entry) {
    return 4 * (node->nodeIndex - table.indexTables.nodeOffset) + entry;
}

// The slice z = 1/2 of a complete depth-1 tree with the function -1 on the face x = 0 and 1 at
// x = 1/2 and x = 1: the crossed edges are the three x edges from x = 0 to 1/2; each is shared by
// two or four leaves and gets one vertex, at its middle, numbered in node order at any thread count.
TEST(IsoVerticesTest, SharedEdgeGetsOneVertex) {
    std::vector<std::vector<float>> positions;
    for (const int threads : {1, 3}) {
        NodeStateScope scope;
        Octree tree;
        testing::completeTree(tree, 1, threads);
        tree.sliceGrain = 1;
        std::vector<SlabTables> tables(2);
        SliceTable& slice = tables[1].sliceTable(1);
        tree.buildSliceIndexTable(slice.indexTables, 1, 1);
        slice.reset(false);
        for (int l = 0; l < slice.indexTables.tableNodeCount; ++l) {
            const OctNode* node = tree.sortedNodes.nodes[slice.indexTables.nodeOffset + l];
            int d, o[3];
            decodeKey(node->key, d, o[0], o[1], o[2]);
            float values[4];
            for (int q = 0; q < 4; ++q) {
                values[q] = o[0] + (q & 1) == 0 ? -1.0f : 1.0f;
                const int i = slice.indexTables.cornerIndex[4 * l + q];
                slice.cornerValue[i] = values[q];
                slice.cornerDone[i] = 1;
            }
            slice.squareIndex[l] = static_cast<unsigned char>(squareCase(values, 0));
        }
        CoredVectorMeshData<MeshVertex> mesh;
        int vertexCount = 0;
        tree.placeSliceRoots(nullptr, 0, 1, 1, 1, vertexCount, mesh, tables);
        EXPECT_EQ(vertexCount, 3);
        tree.placeSliceRoots(nullptr, 0, 1, 1, 0, vertexCount, mesh, tables);
        EXPECT_EQ(vertexCount, 3);
        ASSERT_EQ(mesh.storedVertexCount(), 3);
        std::vector<float> xyz;
        MeshVertex v;
        mesh.rewind();
        while (mesh.readVertex(v)) {
            EXPECT_EQ(v.x, 0.25f);
            EXPECT_EQ(v.z, 0.5f);
            xyz.insert(xyz.end(), {v.x, v.y, v.z});
        }
        // Every crossed edge is done, with the key of its vertex.
        std::uint32_t coords[3];
        for (int l = 0; l < slice.indexTables.tableNodeCount; ++l) {
            const OctNode* node = tree.sortedNodes.nodes[slice.indexTables.nodeOffset + l];
            int d, o[3];
            decodeKey(node->key, d, o[0], o[1], o[2]);
            const int side = o[2] == 0 ? 1 : 0;
            for (const int edge : {0, 2}) {
                const int e = slice.indexTables.edgeIndex[4 * l + edge];
                EXPECT_EQ(slice.edgeDone[e] != 0, o[0] == 0);
                if (o[0] == 0) {
                    int orientation, offset;
                    squareEdgeParts(edge, orientation, offset);
                    const std::uint64_t key =
                        edgeKey(node, cubeEdgeIndex(orientation, offset, side), 1, coords);
                    EXPECT_EQ(slice.edgeRootKey[e], key);
                    EXPECT_EQ(slice.rootsByKey.at(key).vertex.y, (o[1] + offset) * 0.5f);
                }
            }
        }
        positions.push_back(xyz);
    }
    EXPECT_TRUE(testing::sameBits(positions[0], positions[1]));
}

// A coarse slice edge whose two halves belong to finer leaves: one vertex on them makes the coarse
// edge done with that vertex; two make them twins, in the coarse table and in the tables of the
// ancestors that share the edge, and leave the coarse edge not done.
TEST(IsoVerticesTest, FinerHalvesCopyUpOrTwin) {
    for (const bool both : {false, true}) {
        NodeStateScope scope;
        Octree tree;
        tree.root.refineToDepth(1);
        tree.root.children[0].initChildren();
        testing::finishTree(tree, 2, 2);
        std::vector<SlabTables> tables(3);
        for (int d = 0; d <= 2; ++d) {
            SliceTable& slice = tables[d].sliceTable(0);
            tree.buildSliceIndexTable(slice.indexTables, d, 0);
            slice.reset(false);
        }
        SliceTable& fine = tables[2].sliceTable(0);
        const OctNode* coarseNode = &tree.root.children[0];
        const OctNode* halves[2] = {&coarseNode->children[0], &coarseNode->children[1]};
        const std::uint64_t keys[2] = {1001, 1002};
        for (int h = 0; h < (both ? 2 : 1); ++h) {
            const int e = fine.indexTables.edgeIndex[slotOf(fine, halves[h], 0)];
            fine.edgeDone[e] = 1;
            fine.edgeRootKey[e] = keys[h];
            fine.rootsByKey[keys[h]].index = 7 + h;
        }
        tree.copyFinerSliceRoots(1, 0, 0, tables);
        const SliceTable& coarse = tables[1].sliceTable(0);
        const int e = coarse.indexTables.edgeIndex[slotOf(coarse, coarseNode, 0)];
        if (!both) {
            EXPECT_TRUE(coarse.edgeDone[e]);
            EXPECT_EQ(coarse.edgeRootKey[e], keys[0]);
            EXPECT_EQ(coarse.rootsByKey.at(keys[0]).index, 7);
            EXPECT_TRUE(coarse.rootTwin.empty());
        } else {
            EXPECT_FALSE(coarse.edgeDone[e]);
            EXPECT_TRUE(coarse.rootsByKey.empty());
            for (const SliceTable* t : {&coarse, static_cast<const SliceTable*>(&tables[0].sliceTable(0))}) {
                EXPECT_EQ(t->rootTwin.size(), 2u);
                EXPECT_EQ(t->rootTwin.at(keys[0]), keys[1]);
                EXPECT_EQ(t->rootTwin.at(keys[1]), keys[0]);
            }
        }
        // Only the split edge is touched.
        int done = 0;
        for (int i = 0; i < coarse.indexTables.edgeCount; ++i) {
            done += coarse.edgeDone[i];
        }
        EXPECT_EQ(done, both ? 0 : 1);
    }
}

}  // namespace
}  // namespace poisson6
