/*
 * Checks the transposed products against plain triple loops and the polynomial fit against known
 * curves. The product cases vary shape, offset kind and scale, with strides wider than the data so
 * that a mixed-up stride shows. The fit is checked by exact recovery where the data allow it, and
 * by the vanishing gradient of the weighted error where noise hides the true coefficients. Marker
 * values in the outputs reveal writes that should not happen.
 */
#include "numerics/kernels/polyfit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Full subtracts a matrix of A's shape; PerRow subtracts the first entry of each row of D from
// that whole row.
enum class Offset { None, Full, PerRow };

struct ProductCase {
    int rows, cols;
    Offset offset;
    double scale;
};

TEST(TransposedProducts, MatchReference) {
    // The left product sums over rows and the right one over columns, so these shapes give sums of
    // length 1, 3, 4, 5, 6, 7 and 9. That covers every remainder after groups of four, as well as
    // sums too short for one group.
    const ProductCase cases[] = {{5, 3, Offset::None, 1.0},  {1, 4, Offset::None, 2.5},
                                 {7, 6, Offset::Full, 0.5},  {4, 9, Offset::PerRow, 1.0},
                                 {3, 1, Offset::Full, -1.0}, {9, 5, Offset::PerRow, 3.0}};
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> d(-2.0, 2.0);
    for (const ProductCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << "x" << c.cols << " offset " << int(c.offset));
        // The two strides differ from each other and from the column count, so using one in place
        // of another reads the wrong elements.
        const int lda = c.cols + 2, ldd = c.cols + 1;
        std::vector<double> A(c.rows * lda), D(c.rows * ldd);
        for (auto& v : A)
            v = d(rng);
        // D is random over its full width even for PerRow, so reading any column but the first
        // would spoil the result.
        for (auto& v : D)
            v = d(rng);
        const double* dPtr = c.offset == Offset::None ? nullptr : D.data();
        // A dCols below the column count is what selects the per-row offset; PerRow cases
        // therefore need more than one column, as both here have.
        const int dCols = c.offset == Offset::PerRow ? 1 : c.cols;
        auto centred = [&](int r, int k) {
            if (c.offset == Offset::None)
                return A[r * lda + k];
            return A[r * lda + k] - D[r * ldd + (c.offset == Offset::PerRow ? 0 : k)];
        };

        const int ldl = c.cols + 1, ldr = c.rows + 1;
        // -7 marks entries not yet written, including the one padding entry at the end of each
        // row.
        std::vector<double> left(c.cols * ldl, -7.0), right(c.rows * ldr, -7.0);
        multiplyTransposedLeft(A.data(), lda, left.data(), ldl, dPtr, ldd, c.cols, c.rows, dCols, c.scale);
        multiplyTransposedRight(A.data(), lda, right.data(), ldr, dPtr, ldd, c.cols, c.rows, dCols, c.scale);
        for (int i = 0; i < c.cols; ++i)
            for (int j = 0; j < c.cols; ++j) {
                double ref = 0.0;
                for (int r = 0; r < c.rows; ++r)
                    ref += centred(r, i) * centred(r, j);
                // The reference adds in plain order while the product may group its terms, so
                // rounding can differ and a tolerance is needed. Symmetry is compared exactly,
                // because one half is a copy of the other.
                EXPECT_NEAR(left[i * ldl + j], c.scale * ref, 1e-12);
                EXPECT_EQ(left[i * ldl + j], left[j * ldl + i]);
            }
        for (int i = 0; i < c.rows; ++i)
            for (int j = 0; j < c.rows; ++j) {
                double ref = 0.0;
                for (int k = 0; k < c.cols; ++k)
                    ref += centred(i, k) * centred(j, k);
                EXPECT_NEAR(right[i * ldr + j], c.scale * ref, 1e-12);
                EXPECT_EQ(right[i * ldr + j], right[j * ldr + i]);
            }
        EXPECT_EQ(left[c.cols], -7.0);  // stride padding untouched
    }
}

TEST(TransposedProducts, OffsetEqualToSourceGivesZero) {
    const std::vector<double> A = {1, 2, 3, 4, 5, 6};
    // Starting from ones shows that zeros are really stored. The 2 x 3 matrix serves as its own
    // full offset, since dCols equals cols.
    std::vector<double> R(9, 1.0);
    multiplyTransposed(A.data(), 3, R.data(), 3, A.data(), 3, 3, 2, 3, 1.0);
    EXPECT_EQ(R, std::vector<double>(9, 0.0));
}

TEST(PolynomialFit, TwoPointsGiveTheLine) {
    // Two samples for two coefficients is the smallest count accepted, and the line passes through
    // both: slope (8 - 2) / (3 - 1) = 3, intercept 2 - 3 = -1.
    const double x[] = {1.0, 3.0}, y[] = {2.0, 8.0};
    double c[2] = {0, 0};
    ASSERT_TRUE(fitPolynomialWeighted(x, y, nullptr, 2, c, 1));
    EXPECT_NEAR(c[0], -1.0, 1e-12);
    EXPECT_NEAR(c[1], 3.0, 1e-12);
}

TEST(PolynomialFit, WeightedFitMatchesNormalEquations) {
    // Noisy quadratic with uneven deviations: the fit must satisfy the weighted
    // normal equations, and an exact cubic is recovered whatever the weights.
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> noise(-0.1, 0.1);
    std::vector<double> x, y, sigma, yExact;
    for (int i = 0; i < 12; ++i) {
        const double xi = -1.5 + 0.3 * i;
        x.push_back(xi);
        y.push_back(0.5 - xi + 2 * xi * xi + noise(rng));
        yExact.push_back(1 - 2 * xi + 0.5 * xi * xi * xi);
        // Deviations cycle through 0.05, 0.07, 0.09 and 0.11, so squared weights run from about
        // 400 down to about 83. A fit that ignored them or applied them once would miss the
        // gradient check.
        sigma.push_back(0.05 + 0.02 * (i % 4));
    }
    double c[3];
    ASSERT_TRUE(fitPolynomialWeighted(x.data(), y.data(), sigma.data(), 12, c, 2));
    for (int k = 0; k < 3; ++k) {
        // This is half the derivative of the weighted squared error with respect to c[k]; at the
        // minimum it is zero for each k.
        double gradient = 0.0;
        for (int i = 0; i < 12; ++i) {
            // The same small term as in the fit, so that the gradient belongs to the very function
            // being minimised.
            const double w = 1.0 / (sigma[i] + 2.220446049250313e-16);
            const double r = c[0] + c[1] * x[i] + c[2] * x[i] * x[i] - y[i];
            gradient += w * w * r * std::pow(x[i], k);
        }
        EXPECT_NEAR(gradient, 0.0, 1e-8) << k;
    }
    double cubic[4];
    // The samples lie on the cubic without noise, so the error is zero at the true coefficients
    // under any positive weights. The missing x^2 term must come back as 0.
    ASSERT_TRUE(fitPolynomialWeighted(x.data(), yExact.data(), sigma.data(), 12, cubic, 3));
    EXPECT_NEAR(cubic[0], 1.0, 1e-9);
    EXPECT_NEAR(cubic[1], -2.0, 1e-9);
    EXPECT_NEAR(cubic[2], 0.0, 1e-9);
    EXPECT_NEAR(cubic[3], 0.5, 1e-9);
}

TEST(PolynomialFit, RefusesDegenerateInput) {
    // With all x = 0 the normal matrix for degree 1 is {4, 0; 0, 0}, and with all x = 2 it is {4,
    // 8; 8, 16}; both are singular, as the slope cannot be told from the data.
    const double x[] = {0, 0, 0, 0}, same[] = {2, 2, 2, 2}, y[] = {1, 2, 3, 4};
    double c[3] = {7, 7, 7};
    EXPECT_FALSE(fitPolynomialWeighted(x, y, nullptr, 4, c, 1));     // all x = 0
    EXPECT_FALSE(fitPolynomialWeighted(same, y, nullptr, 4, c, 1));  // all x equal
    EXPECT_FALSE(fitPolynomialWeighted(same, y, nullptr, 4, c, 2));
    // y doubles as the abscissae here and below: its values are distinct, so the refusal comes
    // from the count or the degree and not from repeated x.
    EXPECT_FALSE(fitPolynomialWeighted(y, y, nullptr, 2, c, 2));  // fewer samples than coefficients
    EXPECT_FALSE(fitPolynomialWeighted(y, y, nullptr, 4, c, -1));
    // The same array went through all the refused calls, so the intact 7s cover each of them.
    EXPECT_EQ(c[0], 7);
    EXPECT_EQ(c[1], 7);
    EXPECT_EQ(c[2], 7);
}

}  // namespace
