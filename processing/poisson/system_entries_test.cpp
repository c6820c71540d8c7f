/*
 * Checks the Poisson system's numbers from the bottom up. One-dimensional integral lookups are
 * compared with exact integrals, then Laplacian and divergence entries with known values and with
 * the stencils, and finally the octree's matrix rows and constraint corrections with brute-force
 * sums. The later tests use laplacianEntry as their reference, so when several fail, the lookup
 * and entry tests are the ones to read first. The fixture tests share a solver tree grown from a
 * sampled sphere, integral tables built from that tree's own basis, and a lookup of nodes by key.
 */
#include "processing/poisson/system_entries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "processing/poisson/octree.h"
#include "processing/poisson/system_test_util.h"

namespace poisson6 {
namespace {

using testing::NodeStateScope;

// Builds the tables for depths 0 to depth from a temporary basis. Asking for a greater depth is
// how the tests reach the "no table" case.
std::vector<DepthIntegralTable> tablesTo(int depth) {
    BasisFunctionData basis;
    basis.set(depth, 1);
    std::vector<DepthIntegralTable> tables;
    buildIntegralTables(basis, tables);
    return tables;
}

// Every lookup the system makes, same depth and child-parent, near the faces and inside, equals
// the exact integral of the two functions.
TEST(IntegralValueTest, LookupsEqualTheExactIntegrals) {
    const int maxDepth = 6;
    const std::vector<DepthIntegralTable> tables = tablesTo(maxDepth);
    const PieceIntegrals pieces;
    for (int d = 0; d <= maxDepth; ++d) {
        const int count = 1 << d;
        for (int o1 = 0; o1 < count; ++o1) {
            // Two functions that each cover three cells overlap only when their offsets differ by
            // at most 2, so these five deltas visit each pair that can be nonzero.
            for (int delta = -2; delta <= 2; ++delta) {
                // The two bits of kind choose the derivatives: 0 differentiates neither function,
                // 1 the first, 2 the second, 3 both.
                for (int kind = 0; kind < 4; ++kind) {
                    const bool d1 = kind & 1;
                    const bool d2 = kind & 2;
                    const int o2 = o1 + delta;
                    if (o2 >= 0 && o2 < count) {
                        // The tolerance grows with count because the integral of two derivatives
                        // grows like 2^d while the cells shrink.
                        EXPECT_NEAR(integralValue(tables, d, o1, o2, d1, d2, false),
                                    dotBasis(pieces, d, o1, d, o2, d1, d2), 1e-12 * count)
                            << d << " " << o1 << " " << o2 << " " << kind;
                    }
                    // The reach is counted from the parent of o1. At d = 3, o1 = 5 has parent 2,
                    // so p runs from 0 to 4, and 4 is skipped because depth 2 ends at 3.
                    const int p = o1 / 2 + delta;
                    if (d >= 1 && p >= 0 && p < count / 2) {
                        EXPECT_NEAR(integralValue(tables, d, o1, p, d1, d2, true),
                                    dotBasis(pieces, d, o1, d - 1, p, d1, d2), 1e-12 * count)
                            << d << " " << o1 << " parent " << p << " " << kind;
                    }
                }
            }
        }
    }
}

TEST(IntegralValueTest, OutOfReachPairsAreZero) {
    const std::vector<DepthIntegralTable> tables = tablesTo(4);
    struct Case {
        int d, o1, o2;
        bool childParent;
    };
    // Several cases are within reach and fail only on range: {4, 3, -1, true} has parent 1, just
    // two from -1, and {4, 15, 16, false} has neighbouring offsets, but 16 is past the last cell
    // of depth 4.
    const Case cases[] = {
        {4, 5, 8, false},                                         // three apart
        {4, 8, 5, false},                                         //
        {4, -1, 0, false},                                        // outside the depth
        {4, 15, 16, false}, {4, 10, 8, true},                     // parent 5, three apart
        {4, 10, 2, true},   {4, 3, -1, true}, {4, 30, 15, true},  // parent 15 outside depth 3
        {0, 0, 0, true},                                          // no parent depth
        {5, 1, 1, false},                                         // no table
        {-1, 0, 0, false},
    };
    for (const Case& c : cases) {
        for (int kind = 0; kind < 4; ++kind) {
            // Compared exactly: a rejected pair has to give a plain 0, not a small rounding
            // remainder, whichever functions are differentiated.
            EXPECT_EQ(integralValue(tables, c.d, c.o1, c.o2, kind & 1, kind & 2, c.childParent), 0.0)
                << c.d << " " << c.o1 << " " << c.o2;
        }
    }
    // The nodes differ along y only, by three cells. Each product in the Laplacian and in the
    // three divergence components has a y factor, plain or differentiated, so one axis out of
    // reach makes them all 0.
    const int u[3] = {5, 5, 5};
    const int v[3] = {5, 8, 5};
    EXPECT_EQ(laplacianEntry(tables, 4, u, v, false), 0.0);
    const Point3d g = divergenceVector(tables, 4, u, v, false, DivergenceSide::second);
    EXPECT_EQ(g.x, 0.0);
    EXPECT_EQ(g.y, 0.0);
    EXPECT_EQ(g.z, 0.0);
}

// Away from the faces, a function's integral with itself is 0.55 / 2^d and that of its derivative
// 2^d. Each of the three Laplacian terms is then 0.55 * 0.55 / 2^d, which sums to 0.9075 / 2^d, or
// 0.1134375 at depth 3.
TEST(LaplacianEntryTest, DiagonalAwayFromTheFaces) {
    const std::vector<DepthIntegralTable> tables = tablesTo(9);
    for (int d = 3; d <= 9; ++d) {
        // The offsets are the first and last ones two cells from a face, and the middle: 2, 4 and
        // 5 at depth 3. Depth 3 is the smallest tested.
        const int o[3] = {2, (1 << d) / 2, (1 << d) - 3};
        EXPECT_NEAR(laplacianEntry(tables, d, o, o, false), 0.9075 / (1 << d), 1e-15) << d;
    }
    // Symmetric in its two nodes, near the faces too.
    const int u[3] = {0, 1, 7};
    const int v[3] = {1, 0, 6};
    EXPECT_NEAR(laplacianEntry(tables, 3, u, v, false), laplacianEntry(tables, 3, v, u, false), 1e-15);
}

// The stencils are the entries of any node far enough from the faces; the depth-2 child stencils
// hold 0 where the parent-depth offset falls outside.
TEST(StencilTest, StencilsHoldTheEntriesOfInteriorNodes) {
    // Depth 6 has 64 cells per axis, so the stencils are taken at offset 32 and the nodes below
    // lie far from it.
    const std::vector<DepthIntegralTable> tables = tablesTo(6);
    const int d = 6;
    LaplacianStencil laplacian;
    DivergenceStencil divergence;
    LaplacianChildStencils laplacianChildren;
    DivergenceChildStencils divergenceChildren;
    setLaplacianStencil(tables, d, laplacian);
    setDivergenceStencil(tables, d, divergence, DivergenceSide::second);
    setLaplacianChildStencils(tables, d, laplacianChildren);
    setDivergenceChildStencils(tables, d, divergenceChildren, DivergenceSide::first);
    // The first two nodes sit on the limit for same-depth stencils (2 and 61 = 63 - 2), the third
    // on the limit for child stencils (4 and 59 = 63 - 4). A wrong margin would show at these
    // nodes first.
    const int nodes[][3] = {{2, 2, 2}, {61, 2, 30}, {4, 59, 5}, {8, 9, 10}};
    for (const auto& n : nodes) {
        // Child stencils need 4 cells because the parent neighbourhood reaches two parent cells
        // out: offset 4 has parent 2 and neighbours 0 to 4, while offset 2 has parent 1 and would
        // start at -1.
        const bool childInterior = n[0] >= 4 && n[0] < 60 && n[1] >= 4 && n[1] < 60 && n[2] >= 4 && n[2] < 60;
        for (int i = 0; i < 5; ++i) {
            for (int j = 0; j < 5; ++j) {
                for (int k = 0; k < 5; ++k) {
                    const int m[3] = {n[0] - 2 + i, n[1] - 2 + j, n[2] - 2 + k};
                    // Exact equality is intended: a stencil entry stands in for the direct
                    // computation, so the two must agree to the last bit.
                    EXPECT_EQ(laplacian.entries[i][j][k], laplacianEntry(tables, d, n, m, false));
                    EXPECT_EQ(divergence.entries[i][j][k].y,
                              divergenceVector(tables, d, n, m, false, DivergenceSide::second).y);
                    if (!childInterior) {
                        continue;
                    }
                    const int q[3] = {n[0] / 2 - 2 + i, n[1] / 2 - 2 + j, n[2] / 2 - 2 + k};
                    // The low bit of each offset picks the child position. Node (4, 59, 5) uses
                    // child[0][1][1] and is paired with the neighbours of parent (2, 29, 2).
                    EXPECT_EQ(laplacianChildren.child[n[0] & 1][n[1] & 1][n[2] & 1].entries[i][j][k],
                              laplacianEntry(tables, d, n, q, true));
                    EXPECT_EQ(divergenceChildren.child[n[0] & 1][n[1] & 1][n[2] & 1].entries[i][j][k].z,
                              divergenceVector(tables, d, n, q, true, DivergenceSide::first).z);
                }
            }
        }
    }

    // At depth 2 the centre offset is 2, so index i stands for parent offset i - 1. Depth 1 has
    // only offsets 0 and 1, which leaves indices 1 and 2 as the ones inside.
    LaplacianChildStencils depth2;
    setLaplacianChildStencils(tables, 2, depth2);
    const LaplacianStencil& s = depth2.child[1][0][1];
    EXPECT_EQ(s.entries[0][2][2], 0.0);  // parent offset -1 along x
    EXPECT_EQ(s.entries[2][0][2], 0.0);
    EXPECT_EQ(s.entries[4][4][0], 0.0);  // parent offset 3 along x and y
    EXPECT_NE(s.entries[2][2][2], 0.0);
    EXPECT_NE(s.entries[2][1][2], 0.0);  // parent (1, 0, 1)

    // Below depth 2 nothing is written.
    LaplacianStencil untouched;
    // A marker value that would be lost if the call wrote to the stencil.
    untouched.entries[0][0][0] = 7;
    setLaplacianStencil(tables, 1, untouched);
    EXPECT_EQ(untouched.entries[0][0][0], 7.0);
}

// A solver tree from a sampled sphere, with screening points, and one node of each kind to test.
class MatrixRowTest : public ::testing::Test {
protected:
    // The order matters: the tree must be built before its basis can feed the tables and before
    // the lookup records its nodes. The lookup is filled once, so nodes added later would not be
    // found.
    void SetUp() override {
        solver.treeDepth = 5;
        testing::buildSolverTree(solver, testing::centredSphere(3000, 0.3f, 17));
        tree = &solver.impl->tree;
        buildIntegralTables(tree->basis, tables);
        lookup.reset(new testing::NodeLookup(*tree));
    }

    // The brute-force screening term between n and m: the points of the 27 cells n's function
    // covers, wherever m's function reaches them too.
    double screeningTerm(const OctNode* n, const OctNode* m) const {
        const ScreeningPoints& screening = solver.impl->screeningPoints;
        int d, o[3], md, mo[3];
        decodeKey(n->key, d, o[0], o[1], o[2]);
        decodeKey(m->key, md, mo[0], mo[1], mo[2]);
        double sum = 0;
        for (int i = -1; i <= 1; ++i) {
            for (int j = -1; j <= 1; ++j) {
                for (int k = -1; k <= 1; ++k) {
                    const int q[3] = {o[0] + i, o[1] + j, o[2] + k};
                    const OctNode* cell = lookup->find(d, q[0], q[1], q[2]);
                    // A cell that is missing from the tree or holds no screening point gives -1
                    // and adds nothing.
                    const int index = cell != nullptr ? lookupIndex(screening.indices, cell) : -1;
                    // The function of m also covers one cell either side of its own. With n at 5
                    // and m at 7 along an axis, only points in cell 6 count.
                    if (index < 0 || std::abs(mo[0] - q[0]) > 1 || std::abs(mo[1] - q[1]) > 1 ||
                        std::abs(mo[2] - q[2]) > 1) {
                        continue;
                    }
                    const ScreeningPoint& p = screening.points[static_cast<std::size_t>(index)];
                    const double at[3] = {p.x, p.y, p.z};
                    // The term is the point's weight times both functions at the point, six
                    // one-dimensional values in all. Both are evaluated at depth d, so m must have
                    // the same depth as n.
                    double product = p.weight;
                    for (int a = 0; a < 3; ++a) {
                        product *= tree->basis.basisValue(d, o[a], at[a], false) *
                                   tree->basis.basisValue(d, mo[a], at[a], false);
                    }
                    sum += product;
                }
            }
        }
        return sum;
    }

    // Declared before solver, so it is constructed first and destroyed last. Keep that order.
    NodeStateScope scope;
    PoissonSolver solver;
    // Points into solver.impl and owns nothing.
    Octree* tree = nullptr;
    std::vector<DepthIntegralTable> tables;
    std::unique_ptr<testing::NodeLookup> lookup;
};

// Each entry is the Laplacian plus the screening term of the pair, the diagonal first; the
// symmetric form keeps the entries towards larger node indices and halves the diagonal.
TEST_F(MatrixRowTest, RowsHoldLaplacianPlusScreening) {
    const int d = 5;
    LaplacianStencil stencil;
    setLaplacianStencil(tables, d, stencil);
    NeighbourKey key;
    key.set(d);
    // nodeCount[d] is the position of the first node of depth d. Matrix columns count from there,
    // so adding first to a column gives back the position in sortedNodes.
    const int first = tree->sortedNodes.nodeCount[d];
    int checked = 0;
    // The stride of 97 samples the depth instead of testing each node, which would be slow with
    // brute-force sums.
    for (int position = first; position < tree->sortedNodes.nodeCount[d + 1]; position += 97) {
        const OctNode* n = tree->sortedNodes.nodes[position];
        Neighbours5 neighbours;
        key.getNeighbours5(n, neighbours);
        int o[3];
        int depth;
        decodeKey(n->key, depth, o[0], o[1], o[2]);
        for (bool screening : {true, false}) {
            tree->constrainValues = screening;
            // rowSize sets the buffer length before the row is written, so the count setMatrixRow
            // returns must match it exactly. A larger one would mean a write past the end.
            std::vector<MatrixEntry> full(static_cast<std::size_t>(rowSize(neighbours, false)));
            std::vector<MatrixEntry> upper(static_cast<std::size_t>(rowSize(neighbours, true)));
            const int written = tree->setMatrixRow(solver.impl->screeningPoints, neighbours, full.data(),
                                                   first, tables, stencil, false);
            ASSERT_EQ(written, static_cast<int>(full.size()));
            ASSERT_EQ(tree->setMatrixRow(solver.impl->screeningPoints, neighbours, upper.data(), first,
                                         tables, stencil, true),
                      static_cast<int>(upper.size()));
            EXPECT_EQ(full[0].column, n->nodeIndex - first);
            // Only half the diagonal is kept because a symmetric product applies each stored entry
            // twice, once for the row and once for its transpose. Halving a float is exact here,
            // so the values can be compared with ==.
            EXPECT_EQ(upper[0].value, full[0].value * 0.5f);
            std::size_t u = 1;
            for (std::size_t e = 0; e < full.size(); ++e) {
                const OctNode* m = tree->sortedNodes.nodes[first + full[e].column];
                int md, mo[3];
                decodeKey(m->key, md, mo[0], mo[1], mo[2]);
                const double expected =
                    laplacianEntry(tables, d, o, mo, false) + (screening ? screeningTerm(n, m) : 0.0);
                EXPECT_NEAR(full[e].value, expected, 1e-5 * (1 + std::fabs(expected)));
                // Entries of the symmetric row must appear in the same order as in the full row,
                // so one running index u follows them. The check after the loop then shows that no
                // extra entries were written.
                if (e > 0 && m->nodeIndex >= n->nodeIndex) {
                    ASSERT_LT(u, upper.size());
                    EXPECT_EQ(upper[u].column, full[e].column);
                    EXPECT_EQ(upper[u].value, full[e].value);
                    ++u;
                }
            }
            EXPECT_EQ(u, upper.size());
            if (!screening) {
                // Without screening the row is the Laplacian alone, rounded once.
                EXPECT_EQ(full[0].value, static_cast<float>(laplacianEntry(tables, d, o, o, false)));
            }
        }
        ++checked;
    }
    // Guards against the loop passing because it visited almost no nodes.
    EXPECT_GT(checked, 50);
    tree->constrainValues = true;

    // A node alone in its neighbourhood: one entry, its diagonal, halved in the symmetric form.
    const OctNode* n = tree->sortedNodes.nodes[first];
    Neighbours5 alone;
    // The neighbourhood holds non-const pointers, hence the cast. Only the centre is set, so the
    // row can have no entry but the diagonal.
    alone.centre() = const_cast<OctNode*>(n);
    tree->constrainValues = false;
    MatrixEntry row[2];
    EXPECT_EQ(tree->setMatrixRow(solver.impl->screeningPoints, alone, row, first, tables, stencil, false), 1);
    // Saved before the second call overwrites the same buffer.
    const float diagonal = row[0].value;
    EXPECT_EQ(tree->setMatrixRow(solver.impl->screeningPoints, alone, row, first, tables, stencil, true), 1);
    EXPECT_EQ(row[0].value, diagonal * 0.5f);
    tree->constrainValues = true;
}

// The correction subtracts the coarse solution through the child-parent Laplacian and the
// screening points' coarser values through the node's function; nothing at depth 0.
TEST_F(MatrixRowTest, ConstraintCorrectionFromTheCoarserSolution) {
    const std::vector<float> coarse =
        testing::randomValues(static_cast<std::size_t>(tree->sortedNodes.size()), 5);
    ScreeningPoints& screening = solver.impl->screeningPoints;
    // Gives the points varied values from -0.05 to 0.07, of both signs. The fixture is built anew
    // for each test, so this does not reach the row test.
    for (std::size_t i = 0; i < screening.points.size(); ++i) {
        screening.points[i].value = 0.01f * static_cast<float>(i % 13) - 0.05f;
    }
    NeighbourKey key;
    key.set(5);
    // Depth 0 has no parent, and its child stencils are left unfilled, so the update must return
    // without using either. Depths 3 and 5 exercise the real correction.
    for (int d : {0, 3, 5}) {
        LaplacianChildStencils children;
        setLaplacianChildStencils(tables, d, children);
        for (int position = tree->sortedNodes.nodeCount[d]; position < tree->sortedNodes.nodeCount[d + 1];
             position += d == 5 ? 37 : 1) {
            const OctNode* n = tree->sortedNodes.nodes[position];
            Neighbours5 neighbours, parentNeighbours;
            key.getNeighbours5(n, neighbours);
            if (n->parent != nullptr) {
                key.getNeighbours5(n->parent, parentNeighbours);
            }
            // Bit 0 of the child position is x, bit 1 is y and bit 2 is z: position 5 selects
            // child[1][0][1].
            const int c = n->childPosition();
            // Starting from 1 rather than 0 shows that the update subtracts from the constraint
            // instead of overwriting it.
            std::vector<float> constraints(static_cast<std::size_t>(tree->sortedNodes.size()), 1.0f);
            tree->updateConstraintFromCoarser(screening, neighbours, parentNeighbours, n, constraints.data(),
                                              coarse.data(), tables,
                                              children.child[c & 1][(c >> 1) & 1][(c >> 2) & 1]);
            if (d == 0) {
                EXPECT_EQ(constraints[0], 1.0f);
                continue;
            }
            // Brute force: every parent-depth node whose function overlaps n's, and the screening
            // points of the cells n's function covers.
            int o[3], depth;
            decodeKey(n->key, depth, o[0], o[1], o[2]);
            double expected = 1.0;
            for (int i = -2; i <= 2; ++i) {
                for (int j = -2; j <= 2; ++j) {
                    for (int k = -2; k <= 2; ++k) {
                        // Parent offsets two either side of the node's own parent: offset 13 has
                        // parent 6 and visits 4 to 8. Positions outside the cube or absent from
                        // the tree are found as null and skipped.
                        const int q[3] = {o[0] / 2 + i, o[1] / 2 + j, o[2] / 2 + k};
                        const OctNode* m = lookup->find(d - 1, q[0], q[1], q[2]);
                        if (m != nullptr) {
                            // Only depth d - 1 is read from the coefficients, though the array has
                            // one for each node of the tree.
                            expected -= coarse[static_cast<std::size_t>(m->nodeIndex)] *
                                        laplacianEntry(tables, d, o, q, true);
                        }
                    }
                }
            }
            for (int i = -1; i <= 1; ++i) {
                for (int j = -1; j <= 1; ++j) {
                    for (int k = -1; k <= 1; ++k) {
                        const OctNode* q = lookup->find(d, o[0] + i, o[1] + j, o[2] + k);
                        const int index = q != nullptr ? lookupIndex(screening.indices, q) : -1;
                        if (index < 0) {
                            continue;
                        }
                        const ScreeningPoint& p = screening.points[static_cast<std::size_t>(index)];
                        const double at[3] = {p.x, p.y, p.z};
                        // Here the value is used as it stands, with no multiplication by the
                        // point's weight, and only n's function is applied. The matrix term above
                        // uses the weight and both functions.
                        double b = p.value;
                        for (int a = 0; a < 3; ++a) {
                            b *= tree->basis.basisValue(d, o[a], at[a], false);
                        }
                        expected -= b;
                    }
                }
            }
            // The constraints are floats and the reference is summed in double, so they agree only
            // to rounding.
            EXPECT_NEAR(constraints[static_cast<std::size_t>(n->nodeIndex)], expected, 2e-5)
                << d << " " << position;
        }
    }
}

}  // namespace
}  // namespace poisson6
