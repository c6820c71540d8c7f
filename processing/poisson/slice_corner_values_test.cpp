#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "processing/poisson/cube_numbering.h"
#include "processing/poisson/octree.h"
#include "processing/poisson/position_keys.h"
#include "processing/poisson/system_test_util.h"

namespace poisson6 {
namespace {

using testing::NodeStateScope;

// What setSliceCornerValues reads, for a sorted tree and its solution.
struct Evaluation {
    std::vector<float> coarseSolution;
    std::vector<CornerValueTable> valueTables;
    std::vector<EvaluationStencils> stencils;
    std::vector<SlabTables> slabTables;

    Evaluation(const Octree& tree, const std::vector<float>& solution) {
        tree.accumulateCoarseSolution(solution, coarseSolution);
        tree.basis.buildCornerValueTables(valueTables);
        stencils.resize(static_cast<std::size_t>(tree.deepestDepth()) + 1);
        for (int d = 0; d <= tree.deepestDepth(); ++d) {
            setCornerStencils(valueTables, d, stencils[d]);
            setCornerGradientStencils(valueTables, d, stencils[d]);
        }
        slabTables.resize(stencils.size());
    }
    SliceTable& open(const Octree& tree, int d, int s, bool gradients) {
        SliceTable& table = slabTables[d].sliceTable(s);
        tree.buildSliceIndexTable(table.indexTables, d, s);
        table.reset(gradients);
        return table;
    }
    void run(const Octree& tree, const std::vector<float>& solution, float iso, int d, int s, int side) {
        tree.setSliceCornerValues(solution.data(), coarseSolution.data(), iso, d, s, side, slabTables,
                                  valueTables, stencils[d]);
    }
};

// The plane z = 1/2 at every depth of a random tree, finer depths first as the sweep does: every
// leaf's face corner holds the function and its gradient, summed over the depths up to that of the
// finest leaf with that corner (which evaluated it; coarser tables got copies), the square cases
// follow the values, and the tables come out the same at one and at three threads.
TEST(SliceCornerValuesTest, ValuesGradientsAndCasesAtAnyThreadCount) {
    NodeStateScope scope;
    Octree tree;
    testing::randomTree(tree, 4, 12, 0.5);
    const int deepest = tree.deepestDepth();
    const std::vector<float> solution =
        testing::randomValues(static_cast<std::size_t>(tree.sortedNodes.size()), 4);
    const testing::NodeLookup lookup(tree);
    const float iso = 0.05f;
    // The finest leaf depth at each face corner in the plane.
    std::map<std::uint64_t, int> finestAt;
    std::uint32_t coords[3];
    for (int i = 0; i < tree.sortedNodes.size(); ++i) {
        const OctNode* node = tree.sortedNodes.nodes[i];
        int d, o[3];
        decodeKey(node->key, d, o[0], o[1], o[2]);
        if (node->children != nullptr || d < 1 || (o[2] + 1 != (1 << (d - 1)) && o[2] != (1 << (d - 1)))) {
            continue;
        }
        const int side = o[2] + 1 == (1 << (d - 1)) ? 1 : 0;
        for (int q = 0; q < 4; ++q) {
            int& finest = finestAt[cornerKey(node, q + 4 * side, deepest, coords)];
            finest = std::max(finest, d);
        }
    }
    std::vector<std::vector<float>> valuesByThreads;
    for (const int threads : {1, 3}) {
        tree.threads = threads;
        tree.sliceGrain = 1;
        Evaluation e(tree, solution);
        for (int d = deepest; d >= 1; --d) {
            e.open(tree, d, 1 << (d - 1), true);
        }
        for (int d = deepest; d >= 1; --d) {
            e.run(tree, solution, iso, d, 1 << (d - 1), 1);
            e.run(tree, solution, iso, d, 1 << (d - 1), 0);
        }
        std::vector<float> all;
        for (int d = deepest; d >= 1; --d) {
            const SliceTable& table = e.slabTables[d].sliceTable(1 << (d - 1));
            const SliceIndexTable& index = table.indexTables;
            for (int l = 0; l < index.tableNodeCount; ++l) {
                const OctNode* node = tree.sortedNodes.nodes[index.nodeOffset + l];
                if (node->children != nullptr) {
                    continue;
                }
                int depth, o[3];
                decodeKey(node->key, depth, o[0], o[1], o[2]);
                const int side = o[2] + 1 == (1 << (d - 1)) ? 1 : 0;
                float values[4];
                for (int q = 0; q < 4; ++q) {
                    const int i = index.cornerIndex[4 * l + q];
                    ASSERT_TRUE(table.cornerDone[i]);
                    values[q] = table.cornerValue[i];
                    const double p[3] = {(o[0] + (q & 1)) / double(1 << d),
                                         (o[1] + (q >> 1)) / double(1 << d), (o[2] + side) / double(1 << d)};
                    const int finest = finestAt.at(cornerKey(node, q + 4 * side, deepest, coords));
                    EXPECT_NEAR(values[q], testing::bruteForceValue(tree, lookup, solution.data(), p, finest),
                                1e-4);
                    for (int a = 0; a < 3; ++a) {
                        EXPECT_NEAR(table.cornerGradient[3 * i + a],
                                    testing::bruteForceValue(tree, lookup, solution.data(), p, finest, a),
                                    1e-4 * (1 << finest));
                    }
                    all.push_back(values[q]);
                    all.insert(all.end(), &table.cornerGradient[3 * i], &table.cornerGradient[3 * i + 3]);
                }
                EXPECT_EQ(table.squareIndex[l], squareCase(values, iso));
            }
        }
        valuesByThreads.push_back(all);
    }
    EXPECT_TRUE(testing::sameBits(valuesByThreads[0], valuesByThreads[1]));
}

// The cases at the iso-value's edge: all corners below it give 15, all at or above it 0; a leaf
// that is child 7 of a child 7 copies its corner (1, 1) into the slice tables of both ancestors.
TEST(SliceCornerValuesTest, CasesAtTheEdgeAndCopiesUp) {
    NodeStateScope scope;
    Octree tree;
    testing::completeTree(tree, 2);
    const std::vector<float> zero(static_cast<std::size_t>(tree.sortedNodes.size()), 0.0f);
    for (const float iso : {0.0f, 1e-6f}) {
        Evaluation e(tree, zero);
        e.open(tree, 1, 1, false);  // receives copies
        const SliceTable& table = e.open(tree, 2, 2, false);
        e.run(tree, zero, iso, 2, 2, 1);
        for (int l = 0; l < 16; ++l) {
            EXPECT_EQ(table.squareIndex[l], iso > 0 ? 15 : 0);
        }
    }
    const std::vector<float> solution =
        testing::randomValues(static_cast<std::size_t>(tree.sortedNodes.size()), 9);
    Evaluation e(tree, solution);
    const SliceTable& fine = e.open(tree, 2, 4, true);
    const SliceTable& parent = e.open(tree, 1, 2, true);
    const SliceTable& root = e.open(tree, 0, 1, true);
    e.run(tree, solution, 0, 2, 4, 1);
    const testing::NodeLookup lookup(tree);
    const auto cornerOf = [](const SliceTable& t, const OctNode* node, int q) {
        return t.indexTables.cornerIndex[4 * (node->nodeIndex - t.indexTables.nodeOffset) + q];
    };
    const int i = cornerOf(fine, lookup.find(2, 3, 3, 3), 3);
    const int j = cornerOf(parent, lookup.find(1, 1, 1, 1), 3);
    const int k = cornerOf(root, &tree.root, 3);
    ASSERT_TRUE(parent.cornerDone[j]);
    ASSERT_TRUE(root.cornerDone[k]);
    EXPECT_EQ(parent.cornerValue[j], fine.cornerValue[i]);
    EXPECT_EQ(root.cornerValue[k], fine.cornerValue[i]);
    EXPECT_EQ(std::memcmp(&root.cornerGradient[3 * k], &fine.cornerGradient[3 * i], 3 * sizeof(float)), 0);
    // The root's corner (0, 0) is the corner of child 4 of child 4, not of child 7.
    EXPECT_TRUE(root.cornerDone[cornerOf(root, &tree.root, 0)]);
    EXPECT_EQ(root.cornerValue[cornerOf(root, &tree.root, 0)],
              fine.cornerValue[cornerOf(fine, lookup.find(2, 0, 0, 3), 0)]);
}

}  // namespace
}  // namespace poisson6
