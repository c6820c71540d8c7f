/*
 * Checks the tables, stencils and Octree evaluations against direct evaluation of the basis
 * functions. The table tests need only a BasisFunctionData, while the fixture builds a random tree
 * with coefficients, coarse solution, tables and stencils for the rest. Those tests fill the
 * shared key for a node, evaluate there, and compare with a brute-force sum over nodes up to a
 * chosen depth. Interior leaves are evaluated a second time through the stencils. Lower bounds on
 * the number of checked nodes keep a test from passing on a tree that hardly exercises it.
 */
#include "processing/poisson/solution_evaluation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "processing/poisson/octree.h"
#include "processing/poisson/system_test_util.h"

namespace poisson6 {
namespace {

using testing::NodeStateScope;

// Every lookup of both tables, inside and outside its ranges, equals the basis function itself at
// the sample position (or 0).
TEST(ValueTableTest, LookupsEqualTheBasisFunctions) {
    const int maxDepth = 5;
    BasisFunctionData basis;
    basis.set(maxDepth, 1);
    std::vector<CentreValueTable> centres;
    std::vector<CornerValueTable> corners;
    basis.buildCentreValueTables(centres);
    basis.buildCornerValueTables(corners);
    for (int d = 0; d <= maxDepth; ++d) {
        const int count = 1 << d;
        const double width = 1.0 / count;
        // Both offsets run one step past each end, so lookups outside the depth are tested too. At
        // d = 2 they go from -1 to 4, and 16 of the 36 pairs are inside.
        for (int b = -1; b <= count; ++b) {
            for (int o = -1; o <= count; ++o) {
                for (int k = 0; k < 2; ++k) {
                    const bool inside = b >= 0 && b < count && o >= 0 && o < count;
                    const double centre = (b + 0.5) * width;
                    // A centre is reached only by the functions of its own cell and the two beside
                    // it, so anything farther must read as 0.
                    const double expectedCentre =
                        inside && std::abs(b - o) <= 1 ? basis.basisValue(d, o, centre, k == 1) : 0.0;
                    // The tolerance grows with the cell count because derivatives scale with the
                    // inverse of the cell width.
                    EXPECT_NEAR(CentreValueTable::value(centres, d, b, o, k, false), expectedCentre,
                                1e-12 * count)
                        << d << " " << b << " " << o;
                    for (int t = 0; t < 2; ++t) {
                        const double face = (b + t) * width;
                        // The wider limit of 2 still compares against the basis function itself,
                        // which must agree with the table even where it vanishes at the face.
                        const double expectedCorner =
                            inside && std::abs(b - o) <= 2 ? basis.basisValue(d, o, face, k == 1) : 0.0;
                        EXPECT_NEAR(CornerValueTable::value(corners, d, b, t, o, k, false), expectedCorner,
                                    1e-12 * count);
                    }
                    // Depth 0 has no parent depth to look up.
                    if (d == 0) {
                        continue;
                    }
                    // Child-parent: function o of depth d - 1 at cell b of depth d.
                    const bool parentInside = b >= 0 && b < count && o >= 0 && o < count / 2;
                    const double expectedParent = parentInside && std::abs(b / 2 - o) <= 1
                                                      ? basis.basisValue(d - 1, o, centre, k == 1)
                                                      : 0.0;
                    EXPECT_NEAR(CentreValueTable::value(centres, d, b, o, k, true), expectedParent,
                                1e-12 * count)
                        << d << " " << b << " parent " << o;
                    for (int t = 0; t < 2; ++t) {
                        const double face = (b + t) * width;
                        const double expected = parentInside && std::abs(b / 2 - o) <= 2
                                                    ? basis.basisValue(d - 1, o, face, k == 1)
                                                    : 0.0;
                        EXPECT_NEAR(CornerValueTable::value(corners, d, b, t, o, k, true), expected,
                                    1e-12 * count);
                    }
                }
            }
        }
    }
    // Depths above and below the tabulated range must also give 0.
    EXPECT_EQ(CentreValueTable::value(centres, maxDepth + 1, 0, 0, 0, false), 0.0);
    EXPECT_EQ(CornerValueTable::value(corners, -1, 0, 0, 0, 0, false), 0.0);
}

TEST(ValueTableTest, CornerBitOutsideZeroOneIsClampedWithAWarning) {
    BasisFunctionData basis;
    basis.set(3, 1);
    std::vector<CornerValueTable> corners;
    basis.buildCornerValueTables(corners);
    ::testing::internal::CaptureStderr();
    // At depth 3 the upper face of cell 4 is at 5/8, inside the support of function 5, which runs
    // from 4/8 to 7/8. Its lower face is at 4/8, where that function vanishes. The non-zero check
    // below thus shows that 2 was clamped to 1 and not to 0.
    const double clamped = CornerValueTable::value(corners, 3, 4, 2, 5, 0, false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[WARNING] Clamping corner to {0,1}\n");
    EXPECT_EQ(clamped, CornerValueTable::value(corners, 3, 4, 1, 5, 0, false));
    EXPECT_NE(clamped, 0.0);
}

// A random adaptive tree with random coefficients, its coarse solution, and the tables and
// stencils of every depth.
class EvaluationTest : public ::testing::Test {
protected:
    // The order matters: the lookup and the coefficient count depend on the finished tree, the
    // coarse solution on the coefficients, and the stencils on the tables.
    void SetUp() override {
        testing::randomTree(tree, 6, 31, 0.5, 1);
        lookup.reset(new testing::NodeLookup(tree));
        solution = testing::randomValues(static_cast<std::size_t>(tree.sortedNodes.size()), 77);
        tree.accumulateCoarseSolution(solution, coarse);
        tree.basis.buildCentreValueTables(centreTables);
        tree.basis.buildCornerValueTables(cornerTables);
        // One entry per depth, indexed by the depth itself, hence the extra one. The shallowest
        // entries keep their zeros.
        stencils.resize(static_cast<std::size_t>(tree.maxDepth) + 1);
        for (int d = 0; d <= tree.maxDepth; ++d) {
            setCentreStencils(centreTables, d, stencils[static_cast<std::size_t>(d)]);
            setCornerStencils(cornerTables, d, stencils[static_cast<std::size_t>(d)]);
            setCornerGradientStencils(cornerTables, d, stencils[static_cast<std::size_t>(d)]);
        }
        key.set(tree.deepestDepth());
    }

    // Tells which leaves may use the stencils. At depth 3, last is 6 and offsets 2 to 5 qualify on
    // each axis, 64 of 512 cells. At depth 2 and below none do, so an unfilled stencil set is
    // never used for an interior leaf.
    static bool interior(const OctNode* node) {
        int d, o[3];
        decodeKey(node->key, d, o[0], o[1], o[2]);
        const int last = (1 << d) - 2;
        return o[0] >= 2 && o[0] < last && o[1] >= 2 && o[1] < last && o[2] >= 2 && o[2] < last;
    }

    // Declared ahead of the tree so that it is constructed before it and destroyed after it.
    NodeStateScope scope;
    Octree tree;
    std::unique_ptr<testing::NodeLookup> lookup;
    std::vector<float> solution;
    std::vector<float> coarse;
    std::vector<CentreValueTable> centreTables;
    std::vector<CornerValueTable> cornerTables;
    std::vector<EvaluationStencils> stencils;
    NeighbourKey key;
};

// Corner values and gradients equal the sum over every node of depth at most the leaf's of its
// coefficient times its basis function (the finer depths are the leaf's finer neighbours' to
// evaluate); the stencils of interior leaves give the same as the table lookups.
TEST_F(EvaluationTest, CornerValuesEqualTheBruteForceSum) {
    int interiorLeaves = 0;
    int leaves = 0;
    for (int i = 0; i < tree.sortedNodes.size(); ++i) {
        const OctNode* leaf = tree.sortedNodes.nodes[i];
        if (leaf->children != nullptr) {
            continue;
        }
        ++leaves;
        int d, o[3];
        decodeKey(leaf->key, d, o[0], o[1], o[2]);
        const EvaluationStencils& s = stencils[static_cast<std::size_t>(d)];
        // Both evaluations below read the key's rows, so this has to run anew for each leaf.
        key.getNeighbours(leaf);
        const bool inside = interior(leaf);
        interiorLeaves += inside ? 1 : 0;
        // Every fourth node is tested at all eight corners, the others at one, which limits the
        // number of brute-force sums. Node 8 runs corners 0 to 7; node 13 runs corner 5 only, as
        // the step of 8 ends the loop.
        for (int corner = (i % 4 == 0 ? 0 : i % 8); corner < 8; corner += (i % 4 == 0 ? 1 : 8)) {
            const double p[3] = {double(o[0] + (corner & 1)) / (1 << d),
                                 double(o[1] + ((corner >> 1) & 1)) / (1 << d),
                                 double(o[2] + ((corner >> 2) & 1)) / (1 << d)};
            const double expected = testing::bruteForceValue(tree, *lookup, solution.data(), p, d);
            const float tables = tree.getCornerValue(key, leaf, corner, solution.data(), coarse.data(),
                                                     cornerTables, s, false);
            EXPECT_NEAR(tables, expected, 1e-5) << i << " " << corner;
            const CornerSample sample = tree.getCornerValueAndGradient(key, leaf, corner, solution.data(),
                                                                       coarse.data(), cornerTables, s, false);
            // Exact equality is intended: both calls add the same terms in the same order.
            EXPECT_EQ(sample.value, tables);
            for (int axis = 0; axis < 3; ++axis) {
                const double slope = testing::bruteForceValue(tree, *lookup, solution.data(), p, d, axis);
                // Slopes grow with 2^d, and the permitted error grows with them.
                EXPECT_NEAR(sample.gradient[axis], slope, 1e-4 * (1 << d))
                    << i << " " << corner << " " << axis;
            }
            if (inside) {
                // Compared with a tolerance because stencil weights were computed at the middle of
                // the depth, not at this leaf, and may round differently.
                EXPECT_NEAR(tree.getCornerValue(key, leaf, corner, solution.data(), coarse.data(),
                                                cornerTables, s, true),
                            tables, 1e-5);
                const CornerSample stencilled = tree.getCornerValueAndGradient(
                    key, leaf, corner, solution.data(), coarse.data(), cornerTables, s, true);
                for (int axis = 0; axis < 3; ++axis) {
                    EXPECT_NEAR(stencilled.gradient[axis], sample.gradient[axis], 1e-4 * (1 << d));
                }
            }
        }
    }
    EXPECT_GT(leaves, 1000);
    EXPECT_GT(interiorLeaves, 100);
}

TEST_F(EvaluationTest, CentreValuesEqualTheBruteForceSum) {
    int interiorLeaves = 0;
    // Every third node is enough here, each leaf having a single centre.
    for (int i = 0; i < tree.sortedNodes.size(); i += 3) {
        const OctNode* leaf = tree.sortedNodes.nodes[i];
        if (leaf->children != nullptr) {
            continue;
        }
        int d, o[3];
        decodeKey(leaf->key, d, o[0], o[1], o[2]);
        key.getNeighbours(leaf);
        const double p[3] = {(o[0] + 0.5) / (1 << d), (o[1] + 0.5) / (1 << d), (o[2] + 0.5) / (1 << d)};
        const double expected = testing::bruteForceValue(tree, *lookup, solution.data(), p, d);
        const EvaluationStencils& s = stencils[static_cast<std::size_t>(d)];
        const float tables =
            tree.getCenterValue(key, leaf, solution.data(), coarse.data(), centreTables, s, false);
        EXPECT_NEAR(tables, expected, 1e-5) << i;
        if (interior(leaf)) {
            ++interiorLeaves;
            EXPECT_NEAR(tree.getCenterValue(key, leaf, solution.data(), coarse.data(), centreTables, s, true),
                        tables, 1e-5);
        }
    }
    EXPECT_GT(interiorLeaves, 30);

    // A node with children is evaluated as a leaf, with a warning.
    const OctNode* inner = tree.sortedNodes.nodes[0];
    // Done before stderr is captured, so that the captured text comes from getCenterValue alone.
    key.getNeighbours(inner);
    ::testing::internal::CaptureStderr();
    const float rootValue =
        tree.getCenterValue(key, inner, solution.data(), coarse.data(), centreTables, stencils[0], false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[WARNING] getCenterValue assumes leaf node\n");
    const double centre[3] = {0.5, 0.5, 0.5};
    // The limit of depth 0 leaves only the root's own term, which is what evaluating it as a leaf
    // yields.
    EXPECT_NEAR(rootValue, testing::bruteForceValue(tree, *lookup, solution.data(), centre, 0), 1e-6);
}

TEST_F(EvaluationTest, EmptyNeighbourhoodsEvaluateToZero) {
    const OctNode* leaf = nullptr;
    // Searches from the end of the depth-sorted nodes, so the leaf found is at the deepest level.
    for (int i = tree.sortedNodes.size() - 1; i >= 0 && leaf == nullptr; --i) {
        if (tree.sortedNodes.nodes[i]->children == nullptr) {
            leaf = tree.sortedNodes.nodes[i];
        }
    }
    // This key is sized but never given a node, so its rows hold no neighbours. Both the table
    // path and the stencil path must skip the null entries.
    NeighbourKey empty;
    empty.set(tree.deepestDepth());
    const int d = leaf->depth();
    const EvaluationStencils& s = stencils[static_cast<std::size_t>(d)];
    for (bool inside : {false, true}) {
        EXPECT_EQ(
            tree.getCornerValue(empty, leaf, 5, solution.data(), coarse.data(), cornerTables, s, inside),
            0.0f);
        EXPECT_EQ(tree.getCenterValue(empty, leaf, solution.data(), coarse.data(), centreTables, s, inside),
                  0.0f);
        const CornerSample sample = tree.getCornerValueAndGradient(empty, leaf, 2, solution.data(),
                                                                   coarse.data(), cornerTables, s, inside);
        EXPECT_EQ(sample.value, 0.0f);
        EXPECT_EQ(sample.gradient[1], 0.0f);
    }
}

// The finer value at a point is its weight times the function of the next finer depth alone; a
// point on the node's centre plane goes to the lower child.
TEST_F(EvaluationTest, FinerValueAtPoint) {
    int checked = 0;
    // nodeCount[d] is the index of the first node of depth d, so the loop stays above the deepest
    // depth and nodeCount[d + 2] below remains a valid index.
    for (int i = 0; i < tree.sortedNodes.nodeCount[tree.deepestDepth()]; i += 5) {
        const OctNode* node = tree.sortedNodes.nodes[i];
        if (node->children == nullptr) {
            continue;
        }
        int d, o[3];
        decodeKey(node->key, d, o[0], o[1], o[2]);
        const double width = 1.0 / (1 << d);
        ScreeningPoint point;
        point.x = static_cast<float>((o[0] + 0.5) * width);  // on the centre plane
        // With y at 0.2 and z at 0.9 of the cell, and x on the tie, the point belongs to the child
        // with bits 0, 0 and 1, which is number 4.
        point.y = static_cast<float>((o[1] + 0.2) * width);
        point.z = static_cast<float>((o[2] + 0.9) * width);
        point.weight = 1.5f;
        key.getNeighbours(node);
        // The brute-force sum covers every depth up to its limit, so all coefficients outside
        // depth d + 1 are zeroed to isolate that depth. finerValueAtPoint gets the full solution
        // and has to pick out the depth by itself.
        std::vector<float> finer(solution.size(), 0.0f);
        for (int n = tree.sortedNodes.nodeCount[d + 1]; n < tree.sortedNodes.nodeCount[d + 2]; ++n) {
            finer[static_cast<std::size_t>(n)] = solution[static_cast<std::size_t>(n)];
        }
        // Reads back the float coordinates, so both sides evaluate at the same rounded position.
        const double at[3] = {point.x, point.y, point.z};
        const double expected = 1.5 * testing::bruteForceValue(tree, *lookup, finer.data(), at, d + 1);
        EXPECT_NEAR(tree.finerValueAtPoint(point, key, node, solution.data()), expected, 1e-5) << i;
        ++checked;
    }
    EXPECT_GT(checked, 20);

    // With no neighbours recorded around the node, the result has to be 0.
    NeighbourKey empty;
    empty.set(tree.deepestDepth());
    EXPECT_EQ(tree.finerValueAtPoint(ScreeningPoint(), empty, tree.sortedNodes.nodes[3], solution.data()),
              0.0f);
}

}  // namespace
}  // namespace poisson6
