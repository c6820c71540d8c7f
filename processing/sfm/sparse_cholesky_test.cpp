/*
 * Checks the conversion of block matrices to CHOLMOD's compressed columns and the solver built on
 * it. Small hand-numbered matrices pin the exact arrays, including which blocks are dropped or
 * refused. Random positive definite systems are compared with a dense Cholesky solve, and failing
 * calls must leave the solution vector as it was. Tests that convert directly own the returned
 * matrix and free it through the workspace that allocated it.
 */
#include "processing/sfm/sparse_cholesky.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "numerics/dense_solvers.h"

namespace SFM {
namespace {

// A CHOLMOD workspace for the tests that call the conversion directly.
class CholmodCommon {
public:
    CholmodCommon() {
        cholmod_start(&common);
        // Keeps CHOLMOD's error handling quiet, as the solver does for its own workspace.
        common.try_catch = 1;
    }
    // Runs at the end of the test body, so matrices allocated through this workspace must be freed
    // before then.
    ~CholmodCommon() { cholmod_finish(&common); }
    cholmod_common common;
};

// A copy of a compressed-column matrix: column starts, row indices and values. Being plain
// vectors, they compare directly with the expected lists and outlive the matrix.
struct Columns {
    std::vector<int> p;
    std::vector<int> i;
    std::vector<double> x;
};

// Reads A as packed with int indices and double values, which is how toCholmodSparse builds it.
// The last column start, p[n], is then the number of entries to copy from i and x.
Columns columnsOf(cholmod_sparse* A) {
    const int n = static_cast<int>(A->ncol);
    const int* p = static_cast<const int*>(A->p);
    Columns c;
    c.p.assign(p, p + n + 1);
    c.i.assign(static_cast<const int*>(A->i), static_cast<const int*>(A->i) + p[n]);
    c.x.assign(static_cast<const double*>(A->x), static_cast<const double*>(A->x) + p[n]);
    return c;
}

TEST(SparseCholesky, DiagonalBlockGivesItsUpperTriangleColumnByColumn) {
    const std::vector<std::uint8_t> mask = {1};
    SparseBlockMatrix S;
    S.setPattern({3}, {3}, mask.data());
    for (std::size_t k = 0; k < 9; ++k)
        S.values[k] = 10.0 + k;  // row-major: (0,0)=10, (0,1)=11, ... (2,2)=18
    CholmodCommon cc;
    cholmod_sparse* A = toCholmodSparse(S, &cc.common);
    ASSERT_NE(A, nullptr);
    EXPECT_EQ(A->stype, -1);
    const Columns c = columnsOf(A);
    // Scalar row m of the block becomes column m and keeps 3 - m entries, so the columns hold 3, 2
    // and 1 entries and start at 0, 3 and 5, with 6 as the end.
    EXPECT_EQ(c.p, (std::vector<int>{0, 3, 5, 6}));
    EXPECT_EQ(c.i, (std::vector<int>{0, 1, 2, 1, 2, 2}));
    // The entries right of the diagonal of each row; the lower part of the block is never read.
    EXPECT_EQ(c.x, (std::vector<double>{10, 11, 12, 14, 15, 18}));
    cholmod_free_sparse(&A, &cc.common);
}

TEST(SparseCholesky, BlocksLeftOfTheDiagonalOrOutsideTheValuesAreIgnored) {
    // Blocks (0,0) 1x1, (0,1) 1x2, (1,0) 2x1 and (1,1) 2x2.
    const std::vector<std::uint8_t> mask = {1, 1, 1, 1};
    SparseBlockMatrix S;
    S.setPattern({1, 2}, {1, 2}, mask.data());
    for (std::size_t k = 0; k < S.values.size(); ++k)
        S.values[k] = 1.0 + k;  // (0,0)=1; (0,1)=2,3; (1,0)=4,5; (1,1)=6,7,8,9
    CholmodCommon cc;
    cholmod_sparse* A = toCholmodSparse(S, &cc.common);
    ASSERT_NE(A, nullptr);
    Columns c = columnsOf(A);
    // Column 0 takes 1 from block (0,0) and 2, 3 from (0,1). Columns 1 and 2 take 6, 7 and 9 from
    // block (1,1); its 8 lies below the diagonal, and 4, 5 belong to the ignored block (1,0).
    EXPECT_EQ(c.p, (std::vector<int>{0, 3, 5, 6}));
    EXPECT_EQ(c.i, (std::vector<int>{0, 1, 2, 1, 2, 2}));
    EXPECT_EQ(c.x, (std::vector<double>{1, 2, 3, 6, 7, 9}));
    cholmod_free_sparse(&A, &cc.common);

    // Cut the storage inside the last block: it counts as absent in the count and the entries.
    S.values.resize(S.values.size() - 1);
    // Block (1,1) starts at offset 5 and needs 4 values, but 8 - 5 leaves 3. It is dropped whole,
    // so columns 1 and 2 are empty and their starts repeat the 3.
    A = toCholmodSparse(S, &cc.common);
    ASSERT_NE(A, nullptr);
    c = columnsOf(A);
    EXPECT_EQ(c.p, (std::vector<int>{0, 3, 3, 3}));
    EXPECT_EQ(c.x, (std::vector<double>{1, 2, 3}));
    cholmod_free_sparse(&A, &cc.common);
}

TEST(SparseCholesky, PartitionsMustMatchBlockByBlock) {
    CholmodCommon cc;
    const std::vector<std::uint8_t> full = {1, 1, 1, 1};
    SparseBlockMatrix S;
    // Equal totals with different blocks would write more entries than counted.
    S.setPattern({2, 3}, {3, 2}, full.data());
    EXPECT_EQ(toCholmodSparse(S, &cc.common), nullptr);

    S.setPattern({2, 3}, {3, 3}, full.data());
    EXPECT_EQ(toCholmodSparse(S, &cc.common), nullptr);
    // b matches the row total 2 + 3 = 5 and x is long enough, so the solver's own size check
    // passes and the failure has to come from the refused conversion.
    std::vector<double> b(5, 1.0), x(6, 7.0);
    EXPECT_FALSE(solveSparseCholesky(S, b, x, true));
    EXPECT_EQ(x, std::vector<double>(6, 7.0));
}

// A random symmetric positive definite matrix over random blocks of 1 to 4 with a random
// block pattern; returns the full dense matrix and fills the upper blocks of S from it.
std::vector<double> randomBlockSpd(std::mt19937& rng, SparseBlockMatrix& S, std::uint64_t& n) {
    std::uniform_int_distribution<int> blockSize(1, 4);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const std::uint64_t blocks = 12;
    std::vector<std::uint64_t> sizes(blocks), start(blocks + 1, 0);
    for (std::uint64_t k = 0; k < blocks; ++k) {
        sizes[k] = blockSize(rng);
        start[k + 1] = start[k] + sizes[k];
    }
    n = start[blocks];
    std::vector<std::uint8_t> mask(blocks * blocks, 0);
    // Only blocks with c >= r are marked, so S stores the upper block triangle. Diagonal blocks
    // are always present; the others appear with a probability of about 0.3.
    for (std::uint64_t r = 0; r < blocks; ++r)
        for (std::uint64_t c = r; c < blocks; ++c)
            mask[r * blocks + c] = (c == r || unit(rng) < 0.3) ? 1 : 0;
    std::vector<double> M(n * n, 0.0);
    for (std::uint64_t r = 0; r < blocks; ++r)
        for (std::uint64_t c = r; c < blocks; ++c)
            if (mask[r * blocks + c])
                for (std::uint64_t i = start[r]; i < start[r + 1]; ++i)
                    for (std::uint64_t j = std::max(i, start[c]); j < start[c + 1]; ++j)
                        M[i * n + j] = M[j * n + i] = unit(rng) - 0.5;
    // Off-diagonal entries are at most 0.5 in size and a row has n - 1 of them, so their sum stays
    // at or below (n - 1) / 2, less than n. That makes M positive definite.
    for (std::uint64_t i = 0; i < n; ++i)
        M[i * n + i] = static_cast<double>(n);  // diagonally dominant
    S.setPattern(sizes, sizes, mask.data());
    for (std::uint64_t r = 0; r < blocks; ++r)
        for (std::uint64_t c = r; c < blocks; ++c) {
            const DenseMatrix blk = S.block(r, c);
            // Blocks missing from the pattern come back with null data and are skipped; M is zero
            // there as well.
            for (std::uint64_t i = 0; blk.data != nullptr && i < blk.rows; ++i)
                for (std::uint64_t j = 0; j < blk.cols; ++j)
                    blk(i, j) = M[(start[r] + i) * n + start[c] + j];
        }
    return M;
}

TEST(SparseCholesky, RandomBlockSystemsMatchADenseSolve) {
    std::mt19937 rng(3);
    for (int trial = 0; trial < 5; ++trial) {
        SparseBlockMatrix S;
        std::uint64_t n = 0;
        std::vector<double> M = randomBlockSpd(rng, S, n);
        std::uniform_real_distribution<double> value(-1.0, 1.0);
        std::vector<double> b(n);
        for (double& v : b)
            v = value(rng);
        std::vector<double> x(n + 3, 0.0);  // the adjuster's step is longer than the system
        ASSERT_TRUE(solveSparseCholesky(S, b, x, true)) << trial;
        std::vector<double> dense(n), rhs = b;
        // The dense solver gets the full symmetric M while S holds just the upper blocks, so
        // agreement also shows that the upper part is enough.
        ASSERT_TRUE(choleskySolve(M.data(), rhs.data(), dense.data(), static_cast<int>(n)));
        for (std::uint64_t i = 0; i < n; ++i)
            EXPECT_NEAR(x[i], dense[i], 1e-10) << trial;
        // The entries of x past the system size must keep their initial value.
        EXPECT_EQ(x[n], 0.0);
    }
}

TEST(SparseCholesky, FailuresLeaveTheSolutionUntouched) {
    // Row-major block mask: (0,0), (0,1) and (1,1) are stored, (1,0) is not.
    const std::vector<std::uint8_t> mask = {1, 1, 0, 1};
    SparseBlockMatrix S;
    S.setPattern({2, 1}, {2, 1}, mask.data());
    S.block(0, 0)(0, 0) = 4.0;
    S.block(0, 0)(1, 1) = 4.0;
    S.block(1, 1)(0, 0) = 0.0;  // a zero diagonal block: not positive definite
    const std::vector<double> b = {1, 2, 3};
    std::vector<double> x(3, 7.0);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(solveSparseCholesky(S, b, x, true));
    // A matrix that is not positive definite is reported through the return value alone, with
    // nothing printed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(x, std::vector<double>(3, 7.0));

    // S can be solved from here on, so the next failure is due to the upper flag alone.
    S.block(1, 1)(0, 0) = 2.0;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(solveSparseCholesky(S, b, x, false));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "lower triangular matrix: not implemented\n");
    EXPECT_EQ(x, std::vector<double>(3, 7.0));

    ASSERT_TRUE(solveSparseCholesky(S, b, x, true));
    // With S now diag(4, 4, 2), the solution is 1/4, 2/4 and 3/2.
    EXPECT_DOUBLE_EQ(x[0], 0.25);
    EXPECT_DOUBLE_EQ(x[1], 0.5);
    EXPECT_DOUBLE_EQ(x[2], 1.5);
}

}  // namespace
}  // namespace SFM
