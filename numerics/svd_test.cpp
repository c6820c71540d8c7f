/*
 * Checks computeSvd and the solvers built on it through properties a decomposition must have,
 * since the signs of singular vectors are in general free: the factors multiply back to A, their
 * rows are orthonormal, and the values descend. The helper decompose takes its matrix by value and
 * returns full factors, which the other helpers then measure. Tests that concern strides, an
 * untouched input or omitted factors call computeSvd directly with their own buffers. Random
 * inputs come from fixed seeds, so a failure can be repeated.
 */
#include "numerics/svd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace {

// Row k of U (m values) and row k of V (n values) belong to w[k]. U and V are square, so one of
// them has rows with no value of their own when m and n differ.
struct Svd {
    std::vector<double> w, U, V;
};

// Decomposes a copy of the m×n matrix a (row stride n) with full factors.
Svd decompose(std::vector<double> a, int m, int n) {
    Svd s;
    // The -1 fill makes an entry that was not written visible: a negative w fails the sign check,
    // and stale factor rows fail the orthonormality check.
    s.w.assign(std::min(m, n), -1.0);
    s.U.assign(m * m, -1.0);
    s.V.assign(n * n, -1.0);
    std::vector<double> work(2 * std::min(m, n));
    // A tall or square input is destroyed here, but a is this function's own copy, so callers can
    // still compare their matrix with the result.
    computeSvd(a.data(), n, m, n, s.w.data(), s.U.data(), m, s.V.data(), n, work.data());
    return s;
}

// The generator is passed by reference, so successive calls continue one sequence and give
// different matrices.
std::vector<double> randomMatrix(int m, int n, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> a(m * n);
    for (double& e : a)
        e = u(rng);
    return a;
}

// Rows of the k×k matrix Q (row stride k) are orthonormal.
void expectOrthonormalRows(const std::vector<double>& Q, int k, double tol) {
    for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j) {
            double d = 0;
            for (int c = 0; c < k; ++c)
                d += Q[i * k + c] * Q[j * k + c];
            // The diagonal case checks unit length, the others check that two different rows are
            // perpendicular.
            EXPECT_NEAR(d, i == j ? 1.0 : 0.0, tol) << "rows " << i << ", " << j;
        }
}

// max |a − Σ w_k u_k v_kᵀ| over the elements.
double reconstructionError(const std::vector<double>& a, int m, int n, const Svd& s) {
    double err = 0;
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) {
            double r = 0;
            // Only min(m, n) terms exist. For 7x9 the last two rows of V have no w and must stay
            // out of the sum.
            for (int k = 0; k < std::min(m, n); ++k)
                r += s.w[k] * s.U[k * m + i] * s.V[k * n + j];
            err = std::max(err, std::fabs(r - a[i * n + j]));
        }
    return err;
}

// Values are non-negative, so the sign of -3 has to go into a factor: -3 = 3 · (-1) · 1. The test
// fixes that it goes into U, with exact results.
TEST(Svd, OneByOneKeepsTheSignInTheLeftFactor) {
    const Svd s = decompose({-3.0}, 1, 1);
    EXPECT_EQ(s.w[0], 3.0);
    EXPECT_EQ(s.U[0], -1.0);
    EXPECT_EQ(s.V[0], 1.0);
}

// diag(1, 2) has its values in ascending order, so the sort must exchange them and move the rows
// of U and V along with them.
TEST(Svd, ValuesDescendWithTheirVectors) {
    const Svd s = decompose({1, 0, 0, 2}, 2, 2);
    EXPECT_DOUBLE_EQ(s.w[0], 2.0);
    EXPECT_DOUBLE_EQ(s.w[1], 1.0);
    // The vectors of 2 lie along the second axis.
    EXPECT_DOUBLE_EQ(std::fabs(s.U[1]), 1.0);
    EXPECT_DOUBLE_EQ(std::fabs(s.V[1]), 1.0);
    // Index 2 is row 1, column 0: the vectors of the value 1 lie along the first axis. Magnitudes
    // are compared because a pair u, v may change sign together without changing the product.
    EXPECT_DOUBLE_EQ(std::fabs(s.U[2]), 1.0);
    EXPECT_DOUBLE_EQ(std::fabs(s.V[2]), 1.0);
}

TEST(Svd, RandomShapesReconstruct) {
    std::mt19937 rng(11);
    // Square, wide and tall shapes, with a single row and a single column among them, so that both
    // the direct route and the transposed one are taken.
    const int shapes[][2] = {{9, 9}, {7, 9}, {3, 3}, {4, 4}, {12, 5}, {2, 6}, {1, 4}, {5, 1}, {40, 36}};
    for (const auto& shape : shapes) {
        const int m = shape[0], n = shape[1];
        SCOPED_TRACE(testing::Message() << m << "x" << n);
        for (int trial = 0; trial < 5; ++trial) {
            const std::vector<double> a = randomMatrix(m, n, rng);
            const Svd s = decompose(a, m, n);
            // The bound is absolute, which is fair because the entries lie between -1 and 1.
            EXPECT_LT(reconstructionError(a, m, n, s), 1e-12);
            expectOrthonormalRows(s.U, m, 1e-12);
            expectOrthonormalRows(s.V, n, 1e-12);
            for (size_t k = 0; k < s.w.size(); ++k) {
                EXPECT_GE(s.w[k], 0.0);
                if (k > 0) {
                    EXPECT_GE(s.w[k - 1], s.w[k]);
                }
            }
        }
    }
}

TEST(Svd, RowStridesAreHonoured) {
    std::mt19937 rng(13);
    // One tall and one wide shape, because the wide one goes through a transposed copy and so uses
    // the strides differently.
    for (const auto& shape : {std::make_pair(5, 3), std::make_pair(3, 5)}) {
        const int m = shape.first, n = shape.second;
        const std::vector<double> a = randomMatrix(m, n, rng);
        const Svd compact = decompose(a, m, n);
        // Padded strides, with sentinels in the padding.
        const int lda = n + 2, ldu = m + 3, ldv = n + 1;
        std::vector<double> padded(m * lda, 99.0), U(m * ldu, 77.0), V(n * ldv, 77.0), w(std::min(m, n));
        std::vector<double> work(2 * std::min(m, n));
        for (int i = 0; i < m; ++i)
            std::copy(a.begin() + i * n, a.begin() + (i + 1) * n, padded.begin() + i * lda);
        computeSvd(padded.data(), lda, m, n, w.data(), U.data(), ldu, V.data(), ldv, work.data());
        // Exact equality is intended: a stride may change only where elements are stored, not the
        // arithmetic done on them.
        EXPECT_EQ(w, compact.w);
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < ldu; ++j)
                EXPECT_EQ(U[i * ldu + j], j < m ? compact.U[i * m + j] : 77.0);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < ldv; ++j)
                EXPECT_EQ(V[i * ldv + j], j < n ? compact.V[i * n + j] : 77.0);
        // Only the padding of A can be checked here, since the elements of the tall matrix are
        // overwritten.
        for (int i = 0; i < m; ++i)
            for (int j = n; j < lda; ++j)
                EXPECT_EQ(padded[i * lda + j], 99.0);
    }
}

TEST(Svd, WideMatrixGivesFullRightFactorAndStaysIntact) {
    std::vector<double> a = {1, 2, 3, 4, 5, 6};
    const std::vector<double> original = a;
    double w[2], U[4], V[9], work[4];
    // work needs 2·min(2, 3) = 4 doubles, while V needs all 9 although there are only two singular
    // values.
    computeSvd(a.data(), 3, 2, 3, w, U, 2, V, 3, work);
    EXPECT_EQ(a, original);
    expectOrthonormalRows(std::vector<double>(V, V + 9), 3, 1e-14);
    // The last row of V spans the null space: (1, −2, 1)/√6.
    for (int i = 0; i < 2; ++i)
        EXPECT_NEAR(a[3 * i] * V[6] + a[3 * i + 1] * V[7] + a[3 * i + 2] * V[8], 0.0, 1e-14);
    // The null vector is fixed only up to its sign, hence the magnitude here and a ratio, in which
    // the sign cancels, below.
    EXPECT_NEAR(std::fabs(V[6]), 1 / std::sqrt(6.0), 1e-14);
    EXPECT_NEAR(V[7] / V[6], -2.0, 1e-13);
}

TEST(Svd, RankDeficientMatrixPutsZerosLastWithNullVectors) {
    // 6x4 of rank 2: the sum of two outer products.
    std::mt19937 rng(5);
    const std::vector<double> x = randomMatrix(6, 2, rng), y = randomMatrix(2, 4, rng);
    std::vector<double> a(24, 0.0);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 4; ++j)
            a[i * 4 + j] = x[i * 2] * y[j] + x[i * 2 + 1] * y[4 + j];
    const Svd s = decompose(a, 6, 4);
    // The second value must be clearly above zero, otherwise the matrix would have rank below 2
    // and the checks on the last two would prove less.
    EXPECT_GT(s.w[1], 1e-3);
    EXPECT_LT(s.w[2], 1e-14);
    EXPECT_LT(s.w[3], 1e-14);
    // Rows 2 and 3 of V must each be mapped to zero by A, whichever basis of the two-dimensional
    // null space was chosen.
    for (int k = 2; k < 4; ++k)
        for (int i = 0; i < 6; ++i) {
            double r = 0;
            for (int j = 0; j < 4; ++j)
                r += a[i * 4 + j] * s.V[k * 4 + j];
            EXPECT_NEAR(r, 0.0, 1e-14);
        }
}

// Any orthogonal factors would be valid for a zero matrix; the test fixes the identity, including
// the fourth row of U, which has no singular value.
TEST(Svd, ZeroMatrixGivesZerosAndIdentityFactors) {
    const Svd s = decompose(std::vector<double>(12, 0.0), 4, 3);
    for (double v : s.w)
        EXPECT_EQ(v, 0.0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(s.U[i * 4 + j], i == j ? 1.0 : 0.0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(s.V[i * 3 + j], i == j ? 1.0 : 0.0);
}

TEST(Svd, OmittedFactorsLeaveTheValuesUnchanged) {
    std::mt19937 rng(7);
    const std::vector<double> a = randomMatrix(8, 5, rng);
    const Svd full = decompose(a, 8, 5);
    std::vector<double> copy = a, w(5), V(25), work(10);
    computeSvd(copy.data(), 5, 8, 5, w.data(), nullptr, 0, V.data(), 5, work.data());
    EXPECT_EQ(w, full.w);
    EXPECT_EQ(V, full.V);
    // The first call destroyed the 8x5 matrix, so it has to be loaded again before the second.
    copy = a;
    computeSvd(copy.data(), 5, 8, 5, w.data(), nullptr, 0, nullptr, 0, work.data());
    EXPECT_EQ(w, full.w);
}

TEST(Svd, PseudoInverseDropsZeroValues) {
    std::vector<double> a = {2, 0, 0, 0};
    double w[2], U[4], V[4], work[4], X[4];
    computeSvd(a.data(), 2, 2, 2, w, U, 2, V, 2, work);
    // With B null, nb is taken as 2 and the zeros passed for ldb and nb do not matter. The value 2
    // gives 1/2, while the value 0 is dropped instead of being divided by.
    svdBackSubstitute(2, 2, w, U, 2, V, 2, nullptr, 0, 0, X, 2, work);
    EXPECT_DOUBLE_EQ(X[0], 0.5);
    EXPECT_EQ(X[1], 0.0);
    EXPECT_EQ(X[2], 0.0);
    EXPECT_EQ(X[3], 0.0);
}

TEST(Svd, BackSubstitutionSolvesLeastSquares) {
    // Overdetermined 7x3 with two right-hand sides; the residual of the answer
    // is orthogonal to the columns of A (the normal equations hold).
    std::mt19937 rng(9);
    const int m = 7, n = 3, nb = 2;
    const std::vector<double> a = randomMatrix(m, n, rng), b = randomMatrix(m, nb, rng);
    const Svd s = decompose(a, m, n);
    std::vector<double> X(n * nb), x1(n), work(nb);
    svdBackSubstitute(m, n, s.w.data(), s.U.data(), m, s.V.data(), n, b.data(), nb, nb, X.data(), nb,
                      work.data());
    for (int k = 0; k < nb; ++k)
        for (int j = 0; j < n; ++j) {
            double g = 0;
            for (int i = 0; i < m; ++i) {
                double r = b[i * nb + k];
                for (int c = 0; c < n; ++c)
                    r -= a[i * n + c] * X[c * nb + k];
                // g gathers column j of A times the residual, that is one element of Aᵀ(b − A·X).
                g += a[i * n + j] * r;
            }
            EXPECT_NEAR(g, 0.0, 1e-13);
        }
    // One column through the single right-hand-side path gives the same answer.
    svdPseudoInverse(m, n, s.w.data(), s.U.data(), m, s.V.data(), n, b.data() + 1, nb, 1, x1.data(), 1,
                     work.data());
    for (int j = 0; j < n; ++j)
        EXPECT_NEAR(x1[j], X[j * nb + 1], 1e-14);
}

TEST(Svd, PseudoInverseOfWideMatrixIsMinimumNorm) {
    // A = [1 1] has pseudo-inverse (0.5, 0.5)ᵀ.
    std::vector<double> a = {1, 1};
    // X is n×m, here 2x1 with stride 1. Every x with x0 + x1 = 1 solves the system, and (0.5, 0.5)
    // is the shortest.
    double w[1], U[1], V[4], work[2], X[2];
    computeSvd(a.data(), 2, 1, 2, w, U, 1, V, 2, work);
    svdBackSubstitute(1, 2, w, U, 1, V, 2, nullptr, 0, 0, X, 1, work);
    EXPECT_NEAR(X[0], 0.5, 1e-15);
    EXPECT_NEAR(X[1], 0.5, 1e-15);
}

}  // namespace
