/*
 * Checks the dense Cholesky, Gaussian and LU solvers against small systems whose solutions,
 * failures and overwritten matrices are known in advance. The table test sends its rows through
 * one dispatcher, which calls the chosen solver on private copies and hands back what became of A,
 * b and x. The other tests call the solvers directly, because they depend on things the table
 * cannot express: NaN in the unused triangle, the raw layout of the index buffer, or the alignment
 * of the arrays. Random matrices come from fixed seeds, and paths that must agree each work on
 * their own copy of the same input, since solving overwrites it.
 */
#include "numerics/dense_solvers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

enum class Solver { Cholesky, Gauss, GaussParallel, Lu };

const char* solverName(Solver s) {
    switch (s) {
        case Solver::Cholesky:
            return "cholesky";
        case Solver::Gauss:
            return "gauss";
        case Solver::GaussParallel:
            return "gauss-parallel";
        case Solver::Lu:
            return "lu";
    }
    return "?";
}

// The arrays as the solver left them, so a test can check the side effects on A and b as well as
// the solution.
struct SolveResult {
    bool ok;
    std::vector<double> A, b, x;
};

// A and b are taken by value because the solvers work in place; the shared constants below must
// survive from one case to the next.
SolveResult runSolver(Solver solver, std::vector<double> A, std::vector<double> b, int n) {
    // One spare slot past the system shows that nothing writes beyond it.
    std::vector<double> x(n + 1, -777.0);
    // The extra elements also keep data() usable when n = 0: an empty vector may return null
    // there, and the elimination would then report a null pointer instead of success.
    A.push_back(0.0);
    b.push_back(0.0);
    bool ok = false;
    switch (solver) {
        case Solver::Cholesky:
            ok = choleskySolve(A.data(), b.data(), x.data(), n);
            break;
        case Solver::Gauss:
            ok = gaussianEliminationSolve(A.data(), b.data(), x.data(), n);
            break;
        case Solver::GaussParallel:
            ok = gaussianEliminationSolveParallel(A.data(), b.data(), x.data(), n);
            break;
        case Solver::Lu: {
            // Three 32-bit slots per row make the 12 * n bytes needed: one for the pivot row, two
            // for the double scale. The extra slot keeps the buffer non-empty at n = 0.
            std::vector<std::int32_t> index(3 * n + 1);
            ok = luDecomposeSolve(A.data(), b.data(), x.data(), n, index.data()) == 1;
            break;
        }
    }
    EXPECT_EQ(x.back(), -777.0);
    // With the spare slots removed, the vectors have their n and n * n lengths again and compare
    // equal to the expected ones.
    x.pop_back();
    A.pop_back();
    b.pop_back();
    return {ok, A, b, x};
}

const std::vector<double> kIdentity3 = {1, 0, 0, 0, 1, 0, 0, 0, 1};
const std::vector<double> kZero3(9, 0.0);
// Symmetric with leading minors 4, 16 and 44.8, all positive, so it is positive definite and
// Cholesky must accept it.
const std::vector<double> kSpd3 = {4, 2, 0.4, 2, 5, 1, 0.4, 1, 3};
// Written as the row products, so the chosen solution stays visible; the values come to about 0.2,
// -7.5 and -0.1.
const std::vector<double> kSpd3Rhs = {4 * 1 + 2 * -2 + 0.4 * 0.5, 2 * 1 + 5 * -2 + 1 * 0.5,
                                      0.4 * 1 + 1 * -2 + 3 * 0.5};  // x = (1, -2, 0.5)
// Needs row exchanges: x = (1, 2, 3).
const std::vector<double> kPivoting3 = {0, 2, 1, 1, -1, 0, 3, 0, 2};
// Row by row: 2*2 + 3 = 7, 1 - 2 = -1 and 3*1 + 2*3 = 9.
const std::vector<double> kPivoting3Rhs = {7, -1, 9};

// Size of the solution in the singular case. Both rows scale to 0.5 in column 0, so the later row
// (2, 4) is the pivot row and the multiplier is 0.5. The right-hand side becomes 3 and 1 - 0.5*3 =
// -0.5, and -0.5 divided by 2^-52 is -2^51.
const double kTwo51 = std::ldexp(1.0, 51);

// One row of the table. An empty x on a failing case, or an empty afterA, means that nothing is
// claimed about that output.
struct Case {
    const char* name;
    Solver solver;
    int n;
    std::vector<double> A, b;
    bool ok;
    std::vector<double> x;       // expected solution (checked when ok)
    double tolerance;            // 0: exact
    std::vector<double> afterA;  // expected matrix afterwards, when not empty
};

TEST(DenseSolvers, KnownSystems) {
    // clang-format off
    const std::vector<Case> cases = {
        {"identity", Solver::Cholesky, 3, kIdentity3, {1, 2, 3}, true, {1, 2, 3}, 0, {}},
        {"identity", Solver::Gauss, 3, kIdentity3, {1, 2, 3}, true, {1, 2, 3}, 0, kIdentity3},
        {"identity", Solver::Lu, 3, kIdentity3, {1, 2, 3}, true, {1, 2, 3}, 0, kIdentity3},
        {"spd", Solver::Cholesky, 3, kSpd3, kSpd3Rhs, true, {1, -2, 0.5}, 1e-14, {}},
        {"spd", Solver::Gauss, 3, kSpd3, kSpd3Rhs, true, {1, -2, 0.5}, 1e-14, {}},
        {"spd", Solver::GaussParallel, 3, kSpd3, kSpd3Rhs, true, {1, -2, 0.5}, 1e-14, {}},
        {"spd", Solver::Lu, 3, kSpd3, kSpd3Rhs, true, {1, -2, 0.5}, 1e-14, {}},
        {"pivoting", Solver::Gauss, 3, kPivoting3, kPivoting3Rhs, true, {1, 2, 3}, 1e-14, {}},
        {"pivoting", Solver::Lu, 3, kPivoting3, kPivoting3Rhs, true, {1, 2, 3}, 1e-14, {}},
        {"zero leading minor", Solver::Cholesky, 2, {0, 1, 1, 0}, {1, 1}, false, {}, 0, {}},
        {"negative second minor", Solver::Cholesky, 2, {1, 2, 2, 1}, {1, 1}, false, {}, 0, {}},
        {"n = 0", Solver::Cholesky, 0, {}, {}, false, {}, 0, {}},
        {"n = 0", Solver::Gauss, 0, {}, {}, true, {}, 0, {}},
        {"n = 0", Solver::Lu, 0, {}, {}, true, {}, 0, {}},
        {"all zero", Solver::Gauss, 3, kZero3, {1, 2, 3}, true, {0, 0, 0}, 0, {}},
        {"all zero", Solver::GaussParallel, 3, kZero3, {1, 2, 3}, true, {0, 0, 0}, 0, {}},
        // |1| and |-1| tie in column 0: the later row becomes the pivot row.
        {"pivot tie", Solver::Gauss, 2, {1, 1, -1, 1}, {2, 0}, true, {1, 1}, 0, {-1, 1, 1, 2}},
        // A zero row stops at once: A untouched, x holding b.
        {"zero row", Solver::Lu, 2, {1, 2, 0, 0}, {5, 6}, false, {5, 6}, 0, {1, 2, 0, 0}},
        // Singular without a zero row: the vanishing pivot becomes 2^-52.
        {"singular", Solver::Lu, 2, {1, 2, 2, 4}, {1, 3}, true, {(3.0 + 4.0 * kTwo51) / 2.0, -kTwo51}, 0,
         {2, 4, 0.5, std::ldexp(1.0, -52)}},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The same case name occurs with several solvers, so the trace needs both to identify a
        // failing row.
        SCOPED_TRACE(std::string(c.name) + " / " + solverName(c.solver));
        const SolveResult r = runSolver(c.solver, c.A, c.b, c.n);
        EXPECT_EQ(r.ok, c.ok);
        // A failing case is compared too when it lists an x, as the zero row does: there the
        // contents of x after the failure are part of the contract.
        if (c.ok || !c.x.empty()) {
            // The sizes must match before the loop indexes both vectors.
            ASSERT_EQ(r.x.size(), c.x.size());
            for (size_t i = 0; i < c.x.size(); ++i)
                EXPECT_NEAR(r.x[i], c.x[i], c.tolerance) << "x[" << i << "]";
        }
        if (!c.afterA.empty()) {
            EXPECT_EQ(r.A, c.afterA);
        }
        // A failed Cholesky case belongs in the other branch: the factorisation stops before the
        // substitution, so b still has its input values.
        if (c.solver == Solver::Cholesky && c.ok) {
            EXPECT_EQ(r.b, r.x);  // the solution also replaces b
        } else {
            EXPECT_EQ(r.b, c.b);  // the other solvers leave b alone
        }
    }
}

TEST(DenseSolvers, CholeskyReadsAndWritesOnlyItsTriangle) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (bool upper : {false, true}) {
        SCOPED_TRACE(upper ? "upper" : "lower");
        // The unused triangle holds NaN: it must be neither read nor written.
        std::vector<double> A = kSpd3;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                // Strictly the opposite triangle; the diagonal belongs to both orientations and
                // keeps its values.
                if (upper ? j < i : j > i)
                    A[i * 3 + j] = nan;
            }
        }
        ASSERT_TRUE(choleskyDecompose(A.data(), 3, upper));
        // The factor reproduces the matrix.
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                if (upper ? j < i : j > i) {
                    EXPECT_TRUE(std::isnan(A[i * 3 + j]));
                    continue;
                }
                double sum = 0.0;
                for (int k = 0; k < 3; ++k) {
                    // Entry k of row i of L, or of column i of U. Past the diagonal the factor is
                    // zero by definition, and the stored value there is NaN, so it must be
                    // replaced by 0 and not read. For the lower entry (2, 0), only k = 0
                    // contributes.
                    const double f1 = upper ? (k <= i ? A[k * 3 + i] : 0.0) : (k <= i ? A[i * 3 + k] : 0.0);
                    const double f2 = upper ? (k <= j ? A[k * 3 + j] : 0.0) : (k <= j ? A[j * 3 + k] : 0.0);
                    sum += f1 * f2;
                }
                EXPECT_NEAR(sum, kSpd3[i * 3 + j], 1e-14);
            }
        }
        // The factor still has NaN in its other triangle, so the substitution is shown to stay out
        // of it as well.
        std::vector<double> b = kSpd3Rhs, x(3);
        ASSERT_TRUE(choleskyBackSubstitute(A.data(), b.data(), 3, upper, x.data()));
        EXPECT_NEAR(x[0], 1.0, 1e-14);
        EXPECT_NEAR(x[1], -2.0, 1e-14);
        EXPECT_NEAR(x[2], 0.5, 1e-14);
    }
}

// A pivot must be positive: an exactly singular matrix fails in both orientations,
// the least positive pivots pass.
TEST(DenseSolvers, CholeskyPivotMustBePositive) {
    // The smallest positive double. It shows that the pivot is compared with 0 itself and not with
    // some small threshold; likewise 1 + 2^-52 leaves a second pivot of just 2^-52.
    const double tiny = std::numeric_limits<double>::denorm_min();
    const struct {
        std::vector<double> A;
        bool ok;
    } cases[] = {
        {{1, 1, 1, 1}, false},
        {{1, 1, 1, 1 + std::ldexp(1.0, -52)}, true},
        {{1, 0, 0, tiny}, true},
        {{tiny, 0, 0, 1}, true},
    };
    for (const auto& c : cases) {
        for (bool upper : {false, true}) {
            std::vector<double> A = c.A;
            EXPECT_EQ(choleskyDecompose(A.data(), 2, upper), c.ok)
                << c.A[0] << " " << c.A[3] << (upper ? " upper" : " lower");
        }
    }
}

TEST(DenseSolvers, CholeskyBackSubstituteRefusesBeforeTouchingB) {
    // Read as a lower factor, the diagonal is 2 and 0. The zero comes last, so a check made during
    // the forward pass would already have changed b[0].
    const double factor[4] = {2, 0, 1, 0};  // zero diagonal entry
    double b[2] = {3, 4}, x[2] = {9, 9};
    EXPECT_FALSE(choleskyBackSubstitute(factor, b, 2, false, x));
    EXPECT_FALSE(choleskyBackSubstitute(factor, b, 0, false, x));
    EXPECT_EQ(b[0], 3);
    EXPECT_EQ(b[1], 4);
    EXPECT_EQ(x[0], 9);
    EXPECT_FALSE(choleskyDecompose(nullptr, 2, false));
    EXPECT_FALSE(choleskyDecompose(b, -1, false));
    EXPECT_FALSE(gaussianEliminationSolve(nullptr, b, x, 2));
    // x merely fills the buffer argument here. Its 16 bytes are fewer than the 24 that n = 2
    // requires, so the null matrix has to be refused before the buffer is used.
    EXPECT_EQ(luDecomposeSolve(nullptr, b, x, 2, x), 0);
}

// The parallel row updates must reproduce the serial result bit for bit.
TEST(DenseSolvers, ParallelEliminationEqualsSerial) {
    const int n = 24;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> A(n * n), b(n);
    for (double& v : A)
        v = dist(rng);
    for (double& v : b)
        v = dist(rng);
    // The untouched A is needed again below, to compute the residual from the original
    // coefficients.
    std::vector<double> A1 = A, A2 = A, x1(n), x2(n);
    ASSERT_TRUE(gaussianEliminationSolve(A1.data(), b.data(), x1.data(), n));
    ASSERT_TRUE(gaussianEliminationSolveParallel(A2.data(), b.data(), x2.data(), n));
    EXPECT_EQ(x1, x2);
    EXPECT_EQ(A1, A2);
    // And the solution is one.
    for (int i = 0; i < n; ++i) {
        // Residual of equation i, A x - b. It guards against both variants agreeing on a wrong
        // answer.
        double r = -b[i];
        for (int j = 0; j < n; ++j)
            r += A[i * n + j] * x1[j];
        EXPECT_NEAR(r, 0.0, 1e-10);
    }
}

// The index buffer packs 32-bit rows and doubles back to back; with an odd n
// the doubles sit off their natural boundary.
TEST(DenseSolvers, LuIndexBufferLayout) {
    // With n = 3 the scales start at byte 12, which is not a multiple of 8.
    const int n = 3;
    std::vector<double> A = kPivoting3, x(n);
    // The aligned start makes the misalignment of the doubles certain instead of leaving it to the
    // stack layout.
    alignas(8) unsigned char buffer[12 * n];
    ASSERT_EQ(luDecomposeSolve(A.data(), kPivoting3Rhs.data(), x.data(), n, buffer), 1);
    std::int32_t rows[n];
    std::memcpy(rows, buffer, sizeof rows);
    // Column 0 scaled by row maxima (2, 1, 3): 0, 1, 1 -> tie, the later row 2.
    EXPECT_EQ(rows[0], 2);
    for (int i = 0; i < n; ++i) {
        double scale;
        // Copied out bytewise, because reading a double through a pointer to this address would be
        // a misaligned access.
        std::memcpy(&scale, buffer + 4 * n + 8 * i, sizeof scale);
        EXPECT_GT(scale, 0.0);
        // The scales are the reciprocals of the row maxima 2, 1 and 3. Each slot may hold any of
        // the three, so the test does not fix their order after the row exchanges.
        EXPECT_TRUE(scale == 0.5 || scale == 1.0 || scale == 1.0 / 3.0) << scale;
    }
    EXPECT_NEAR(x[0], 1.0, 1e-14);
    EXPECT_NEAR(x[1], 2.0, 1e-14);
    EXPECT_NEAR(x[2], 3.0, 1e-14);
}

// The fixed-size solves (3, 6, 9) must give the general path's bits, whatever
// the alignment of the matrix and right-hand side, and fail the same way.
TEST(DenseSolvers, FixedSizeCholeskySolvesMatchGeneralPathBitForBit) {
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Size 4 has no fixed-size solve and serves as a control beside the three that do.
    for (int n : {3, 4, 6, 9}) {
        for (int offset : {0, 1}) {  // in doubles from a 16-byte boundary
            for (bool definite : {true, false}) {
                SCOPED_TRACE(::testing::Message()
                             << n << " offset " << offset << (definite ? "" : " indefinite"));
                std::vector<double> M(n * n);
                for (double& v : M)
                    v = u(rng);
                // First index: which of the two runs; second: matrix or right-hand side. Each
                // block of 96 doubles is 768 bytes, so all four start on a 16-byte boundary, and
                // the largest matrix with its offset (81 + 1) fits.
                alignas(16) double storage[2][2][96] = {};
                double* A[2] = {storage[0][0] + offset, storage[1][0] + offset};
                double* b[2] = {storage[0][1] + offset, storage[1][1] + offset};
                for (int i = 0; i < n; ++i) {
                    for (int j = 0; j < n; ++j) {
                        // The sum below adds Mt M, which is never negative definite; 0.5 on the
                        // diagonal makes it definite. For the other case, a diagonal entry of Mt M
                        // is at most n, so adding -3n leaves at most -2n and the first pivot
                        // already fails.
                        double sum = i == j ? (definite ? 0.5 : -3.0 * n) : 0.0;
                        for (int k = 0; k < n; ++k)
                            sum += M[k * n + i] * M[k * n + j];
                        A[0][i * n + j] = A[1][i * n + j] = sum;
                    }
                    b[0][i] = b[1][i] = u(rng);
                }
                double x[2][9] = {};
                const bool fixed = choleskySolve(A[0], b[0], x[0], n);
                const bool general =
                    choleskyDecompose(A[1], n, false) && choleskyBackSubstitute(A[1], b[1], n, false, x[1]);
                EXPECT_EQ(fixed, definite);
                EXPECT_EQ(fixed, general);
                // Comparing bytes is stricter than ==, as it also tells -0.0 from 0.0. It runs
                // after failures too, so both paths must leave the same partial results.
                EXPECT_EQ(0, std::memcmp(A[0], A[1], sizeof(double) * n * n));
                EXPECT_EQ(0, std::memcmp(b[0], b[1], sizeof(double) * n));
                EXPECT_EQ(0, std::memcmp(x[0], x[1], sizeof(double) * n));
            }
        }
    }
}

}  // namespace
