/*
 * Checks the linear system of a single depth of the screened Poisson solver: assembling its
 * matrix, multiplying by it, colouring its rows, and solving it by Gauss-Seidel or conjugate
 * gradients. The fixture builds one solver tree, its integral tables and two random vectors, from
 * which the tests assemble whole depths or ranges of them. Matrix columns count from the first
 * node of the depth, while the constraint and coarse vectors given to the assembly are indexed
 * over the whole tree. Assembly writes its corrections into the constraint vector it receives, so
 * the tests hand it copies.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "processing/poisson/octree.h"
#include "processing/poisson/system_test_util.h"

namespace poisson6 {
namespace {

using testing::NodeStateScope;

// A screened solver tree from a sampled sphere, with its integral tables.
class DepthSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        solver.treeDepth = 5;
        testing::buildSolverTree(solver, testing::centredSphere(3000, 0.3f, 41));
        // Set once the tree is built, because the tables and the vector lengths below are taken
        // from it. The pointer refers into solver's own state and is good only while solver lives.
        tree = &solver.impl->tree;
        buildIntegralTables(tree->basis, tables);
        // Different seeds keep the constraints and the coarse solution unrelated, so mixing up the
        // two arguments would change the results.
        constraints = testing::randomValues(static_cast<std::size_t>(tree->sortedNodes.size()), 3);
        coarse = testing::randomValues(static_cast<std::size_t>(tree->sortedNodes.size()), 4);
    }

    // nodeCount is cumulative over nodes sorted by depth. With a root and eight nodes at depth 1
    // it starts 0, 1, 9, so depth 1 is the half-open range from 1 to 9.
    int depthBegin(int d) const { return tree->sortedNodes.nodeCount[d]; }
    int depthEnd(int d) const { return tree->sortedNodes.nodeCount[d + 1]; }

    // Members are built in this order and destroyed in reverse, so the scope is entered before the
    // solver exists and left after it is gone.
    NodeStateScope scope;
    PoissonSolver solver;
    Octree* tree = nullptr;
    std::vector<DepthIntegralTable> tables;
    std::vector<float> constraints;
    std::vector<float> coarse;
};

// The symmetric form's product equals the dense product of the full rows of the same depth, whose
// matrix is symmetric; both assemblies correct the constraints alike.
TEST_F(DepthSystemTest, SymmetricAndFullFormsAreOneMatrix) {
    const int d = 4;
    const int count = depthEnd(d) - depthBegin(d);
    SparseMatrix symmetric, full;
    std::vector<float> correctedSymmetric = constraints;
    std::vector<float> correctedFull = constraints;
    tree->assembleDepthMatrix(solver.impl->screeningPoints, symmetric, correctedSymmetric, tables, d,
                              coarse.data());
    tree->assembleDepthMatrixRange(solver.impl->screeningPoints, full, correctedFull, tables, d,
                                   coarse.data(), depthBegin(d), depthEnd(d));
    ASSERT_EQ(symmetric.rows, count);
    ASSERT_EQ(full.rows, count);
    EXPECT_TRUE(testing::sameBits(correctedSymmetric, correctedFull));
    // Guards the comparison above: had neither assembly touched the constraints, the two copies
    // would agree without proving anything.
    EXPECT_FALSE(testing::sameBits(correctedFull, constraints));
    // The symmetric form stores each off-diagonal pair once. With n rows and m full entries that
    // is about (m + n) / 2, which is below 3m / 5 as soon as rows average more than five entries.
    EXPECT_LT(symmetric.entryCount(), full.entryCount() * 3 / 5);

    std::vector<std::map<int, float>> dense(static_cast<std::size_t>(count));
    for (int r = 0; r < count; ++r) {
        // The diagonal comes first in each row; later tests rely on this when they read or skip
        // entry 0.
        ASSERT_EQ(full.row(r)[0].column, r);
        for (int e = 0; e < full.rowSizes[r]; ++e) {
            dense[static_cast<std::size_t>(r)][full.row(r)[e].column] = full.row(r)[e].value;
        }
    }
    for (int r = 0; r < count; ++r) {
        for (const auto& entry : dense[static_cast<std::size_t>(r)]) {
            // Looks up entry (column, row) for each (row, column). A missing mirror is a
            // structural fault and stops the test, while values may differ by rounding.
            const auto mirror = dense[static_cast<std::size_t>(entry.first)].find(r);
            ASSERT_NE(mirror, dense[static_cast<std::size_t>(entry.first)].end());
            EXPECT_NEAR(mirror->second, entry.second, 1e-6 * std::fabs(entry.second) + 1e-9);
        }
    }

    FloatVector x(count);
    for (int i = 0; i < count; ++i) {
        x[i] = static_cast<float>(std::cos(0.01 * i));
    }
    FloatVector y(count);
    ProductBuffers buffers(productChunkCount, std::vector<float>(static_cast<std::size_t>(count)));
    symmetric.multiply(x, y, buffers, false, 4);
    for (int r = 0; r < count; ++r) {
        // The reference is summed in double, and scale adds the absolute terms so that
        // cancellation does not make the tolerance too tight. Terms 5 and -4.9 sum to 0.1 but
        // allow an error of 9.9e-5.
        double expected = 0, scale = 0;
        for (const auto& entry : dense[static_cast<std::size_t>(r)]) {
            expected += double(entry.second) * x[entry.first];
            scale += std::fabs(double(entry.second) * x[entry.first]);
        }
        EXPECT_NEAR(y[r], expected, 1e-5 * scale) << r;
    }
}

// A range covering part of a depth has one row per node of the range, with columns counted from
// the depth's first node; at the minimum depth no constraint moves.
TEST_F(DepthSystemTest, RangesAndTheMinimumDepth) {
    const int d = 5;
    int first, end;
    // Takes the one slice at offset 13 of depth 5, as the slice depth and the node depth are the
    // same.
    tree->sortedNodes.sliceRange(d, 13, d, first, end);
    ASSERT_GT(end, first);
    SparseMatrix slice, whole;
    std::vector<float> scratch = constraints;
    tree->assembleDepthMatrixRange(solver.impl->screeningPoints, slice, scratch, tables, d, coarse.data(),
                                   first, end);
    // Reuses scratch, which already holds the corrections of the slice; only the matrices are
    // compared afterwards.
    tree->assembleDepthMatrixRange(solver.impl->screeningPoints, whole, scratch, tables, d, coarse.data(),
                                   depthBegin(d), depthEnd(d));
    ASSERT_EQ(slice.rows, end - first);
    for (int r = 0; r < slice.rows; ++r) {
        // Row r of the slice is node first + r, whose row in the whole depth is counted from
        // depthBegin(d). The diagonal column has that same number, even in the partial matrix.
        const int wholeRow = first - depthBegin(d) + r;
        ASSERT_EQ(slice.rowSizes[r], whole.rowSizes[wholeRow]);
        EXPECT_EQ(slice.row(r)[0].column, wholeRow);
        for (int e = 0; e < slice.rowSizes[r]; ++e) {
            EXPECT_EQ(slice.row(r)[e].column, whole.row(wholeRow)[e].column);
            EXPECT_EQ(slice.row(r)[e].value, whole.row(wholeRow)[e].value);
        }
    }

    // On one thread the assembly calls back every heardRows rows, to the same rows; a throw there
    // ends it.
    int calls = 0;
    const std::function<void()> heard = [&calls] { ++calls; };
    SparseMatrix heardWhole;
    std::vector<float> heardScratch = constraints;
    tree->assembleDepthMatrixRange(solver.impl->screeningPoints, heardWhole, heardScratch, tables, d,
                                   coarse.data(), depthBegin(d), depthEnd(d), 1, &heard);
    // Without more rows than heardRows the expected number of calls would be 0 and the callback
    // would go untested.
    ASSERT_GT(whole.rows, heardRows);
    // No call falls at the very end. If heardRows were 100, 250 rows would give 249 / 100 = 2
    // calls and 200 rows would give 199 / 100 = 1.
    EXPECT_EQ(calls, (whole.rows - 1) / heardRows);
    ASSERT_EQ(heardWhole.rows, whole.rows);
    for (int r = 0; r < whole.rows; ++r) {
        ASSERT_EQ(heardWhole.rowSizes[r], whole.rowSizes[r]);
        for (int e = 0; e < whole.rowSizes[r]; ++e) {
            EXPECT_EQ(heardWhole.row(r)[e].value, whole.row(r)[e].value);
        }
    }
    const std::function<void()> cancel = [] { throw std::runtime_error("cancelled"); };
    EXPECT_THROW(
        tree->assembleDepthMatrixRange(solver.impl->screeningPoints, heardWhole, heardScratch, tables, d,
                                       coarse.data(), depthBegin(d), depthEnd(d), 1, &cancel),
        std::runtime_error);

    // Depth 0 has no coarser solution, hence the null pointer, and the constraints must come back
    // bit for bit.
    std::vector<float> atRoot = constraints;
    SparseMatrix root;
    tree->assembleDepthMatrix(solver.impl->screeningPoints, root, atRoot, tables, 0, nullptr);
    EXPECT_TRUE(testing::sameBits(atRoot, constraints));
    EXPECT_EQ(root.rows, 1);
}

// Every row of a slice lies in exactly one class, rows of one class share no matrix entry, and a
// sweep gives the same bits on 1 and 8 threads.
TEST_F(DepthSystemTest, ColourClassesAndParallelSweeps) {
    const int d = 5;
    // Starts with the wrong number of lists and stale content, to show that the split resizes them
    // and clears old rows even for an empty range.
    std::vector<std::vector<int>> lists(3, std::vector<int>{7});
    tree->splitColourClasses(depthBegin(d), depthBegin(d), lists);
    ASSERT_EQ(lists.size(), static_cast<std::size_t>(colourClassCount));
    for (const auto& list : lists) {
        EXPECT_TRUE(list.empty());
    }

    int first, end;
    tree->sortedNodes.sliceRange(2, 1, d, first, end);  // eight slices of depth 5
    tree->splitColourClasses(first, end, lists);
    SparseMatrix matrix;
    std::vector<float> scratch = constraints;
    tree->assembleDepthMatrixRange(solver.impl->screeningPoints, matrix, scratch, tables, d, coarse.data(),
                                   first, end);
    // Holds the class of each row of the slice range, with -1 for a row not yet listed. A second
    // listing fails in the loop below, and a row left out fails in the one after it.
    std::vector<int> classOf(static_cast<std::size_t>(end - first), -1);
    for (int c = 0; c < colourClassCount; ++c) {
        int previous = -1;
        for (int row : lists[static_cast<std::size_t>(c)]) {
            ASSERT_EQ(classOf[static_cast<std::size_t>(row)], -1) << row;
            classOf[static_cast<std::size_t>(row)] = c;
            // Rows within a class are listed in strictly ascending order, counted from first.
            EXPECT_GT(row, previous);
            previous = row;
        }
    }
    for (int row = 0; row < end - first; ++row) {
        ASSERT_NE(classOf[static_cast<std::size_t>(row)], -1) << row;
        // Starts at 1 because entry 0 is the diagonal, which would compare the row with itself.
        for (int e = 1; e < matrix.rowSizes[row]; ++e) {
            // Turns a column counted from the depth's start into a row of this range. If first
            // lies 100 nodes into the depth, column 130 is row 30; columns outside the range have
            // no class here and are skipped.
            const int other = matrix.row(row)[e].column - (first - depthBegin(d));
            if (other >= 0 && other < end - first) {
                EXPECT_NE(classOf[static_cast<std::size_t>(other)], classOf[static_cast<std::size_t>(row)]);
            }
        }
    }

    const int count = depthEnd(d) - depthBegin(d);
    const std::vector<float> b = testing::randomValues(static_cast<std::size_t>(count), 8);
    std::vector<float> one = testing::randomValues(static_cast<std::size_t>(count), 9);
    std::vector<float> eight = one;
    const std::vector<float> start = one;
    // The vectors cover the whole depth but the matrix only the range, so the solver needs the
    // distance from the depth's first node to row 0.
    const int offset = first - depthBegin(d);
    for (int sweep = 0; sweep < 3; ++sweep) {
        EXPECT_EQ(SparseMatrix::solveGaussSeidel(lists, matrix, b.data(), one.data(), false, 1, offset),
                  end - first);
        // Rows of one class do not read each other's unknowns, so the order in which threads
        // update them cannot change the bits.
        SparseMatrix::solveGaussSeidel(lists, matrix, b.data(), eight.data(), false, 8, offset);
    }
    EXPECT_TRUE(testing::sameBits(one, eight));
    EXPECT_FALSE(testing::sameBits(one, start));
}

// Conjugate gradients at the root: a complete depth without screening carries the constant-mode
// term, (a + 1) x = b; with screening it solves a x = b.
TEST_F(DepthSystemTest, RootSolveAndTheConstantMode) {
    for (bool screening : {false, true}) {
        tree->constrainValues = screening;
        std::vector<float> solution(static_cast<std::size_t>(tree->sortedNodes.size()), 0.0f);
        std::vector<float> rootConstraints = {2.0f};
        rootConstraints.resize(solution.size(), 0.0f);
        SparseMatrix matrix;
        // Assembled separately just to read the matrix entry; the copy leaves rootConstraints as
        // the solver should see it.
        std::vector<float> scratch = rootConstraints;
        tree->assembleDepthMatrix(solver.impl->screeningPoints, matrix, scratch, tables, 0, nullptr);
        // The symmetric form stores half of the diagonal, so the full coefficient is twice the
        // stored value.
        const float a = 2 * matrix.row(0)[0].value;
        std::vector<float> coarseSolution;
        ::testing::internal::CaptureStdout();
        const int steps = tree->solveDepthCG(solver.impl->screeningPoints, 0, tables, solution,
                                             rootConstraints, coarseSolution, 1, 0);
        const std::string line = ::testing::internal::GetCapturedStdout();
        // A system with one unknown is solved exactly by a single conjugate gradient step.
        EXPECT_EQ(steps, 1);
        // A search that starts and must match at position 0 is a test for a prefix, so the timings
        // that follow are not compared.
        EXPECT_EQ(line.rfind("\tEvaluated / Got / Solved in: 0 / ", 0), 0u) << line;
        // With a = 3, for example, screening gives 2 / 3 and the constant-mode term gives 2 / 4 =
        // 0.5.
        const float expected = screening ? 2.0f / a : 2.0f / (a + 1);
        EXPECT_NEAR(solution[0], expected, 1e-6f * std::fabs(expected)) << screening;

        // With no iterations the previous value stays; the matrix is still built.
        solution[0] = 0.5f;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(tree->solveDepthCG(solver.impl->screeningPoints, 0, tables, solution, rootConstraints,
                                     coarseSolution, 0, 0),
                  0);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(solution[0], 0.5f);
    }
    tree->constrainValues = true;
}

}  // namespace
}  // namespace poisson6
