/*
 * Checks SparseLu from both sides: systems it must solve and input it must refuse. Solutions are
 * chosen first and multiplied by the matrix to get the right-hand side, so the solver's answer has
 * a known value to meet. Refusals are checked with a marker value in x, which would show a write
 * by a failed solve. The last part follows one factorisation through a move and a failed
 * refactorisation.
 */
#include "numerics/sparse_lu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace sparse_lu {
namespace {

// y = A x for the entries of A, duplicates adding up.
std::vector<double> product(std::int32_t n, const std::vector<Triplet>& a, const std::vector<double>& x) {
    std::vector<double> y(static_cast<std::size_t>(n), 0.0);
    for (const Triplet& e : a) {
        y[static_cast<std::size_t>(e.row)] += e.value * x[static_cast<std::size_t>(e.column)];
    }
    return y;
}

TEST(SparseLuTest, SolvesUnsymmetricSystemsForSeveralRightHandSides) {
    // An unsymmetric 3 x 3 matrix that needs pivoting (zero first diagonal entry), the entry (1, 1)
    // given as two halves, and a 1 x 1 one.
    const struct {
        const char* what;
        std::int32_t n;
        std::vector<Triplet> a;
    } cases[] = {
        {"pivoting, duplicates",
         3,
         {{0, 1, 2.0},
          {0, 2, 1.0},
          {1, 0, 3.0},
          {1, 1, 0.5},
          {1, 1, 0.5},
          {2, 0, -1.0},
          {2, 2, 4.0},
          {2, 1, 1.0}}},
        {"one unknown", 1, {{0, 0, -4.0}}},
    };
    for (const auto& c : cases) {
        SparseLu lu;
        ASSERT_TRUE(lu.factorize(c.n, c.a)) << c.what;
        EXPECT_EQ(lu.size(), c.n);
        for (double scale : {1.0, -2.5}) {
            std::vector<double> truth(static_cast<std::size_t>(c.n));
            for (std::size_t k = 0; k < truth.size(); ++k) {
                // For three unknowns and scale 1 this gives 1, 2, 5. Row 1 of the first case then
                // yields 3 * 1 + 0.5 * 2 + 0.5 * 2 = 5.
                truth[k] = scale * (1.0 + double(k) * double(k));
            }
            std::vector<double> x;
            ASSERT_TRUE(lu.solve(product(c.n, c.a, truth), x)) << c.what;
            ASSERT_EQ(x.size(), truth.size());
            for (std::size_t k = 0; k < x.size(); ++k) {
                EXPECT_NEAR(x[k], truth[k], 1e-13) << c.what << " " << k;
            }
        }
    }
}

TEST(SparseLuTest, RefusesBadInputAndSingularMatrices) {
    // The last three cases pass the index checks and fail as singular: column 1 has no entry, the
    // determinant is 1 * 4 - 2 * 2 = 0, and the entry (1, 1) sums to 1 - 1 = 0.
    const struct {
        const char* what;
        std::int32_t n;
        std::vector<Triplet> a;
    } cases[] = {
        {"no unknowns", 0, {}},
        {"row outside", 2, {{0, 0, 1.0}, {2, 1, 1.0}}},
        {"column below zero", 2, {{0, 0, 1.0}, {1, -1, 1.0}}},
        {"empty column", 2, {{0, 0, 1.0}, {1, 0, 1.0}}},
        {"numerically singular", 2, {{0, 0, 1.0}, {0, 1, 2.0}, {1, 0, 2.0}, {1, 1, 4.0}}},
        {"cancelling duplicates", 2, {{0, 0, 1.0}, {1, 1, 1.0}, {1, 1, -1.0}}},
    };
    for (const auto& c : cases) {
        SparseLu lu;
        EXPECT_FALSE(lu.factorize(c.n, c.a)) << c.what;
        std::vector<double> x = {7.0};
        EXPECT_FALSE(lu.solve(std::vector<double>(static_cast<std::size_t>(std::max(c.n, 1)), 1.0), x))
            << c.what;
        EXPECT_EQ(x, std::vector<double>{7.0}) << c.what;
    }
    // A good factorisation refuses a right-hand side of the wrong length, leaving x alone; a
    // failed refactorisation forgets it.
    SparseLu lu;
    ASSERT_TRUE(lu.factorize(2, {{0, 0, 2.0}, {1, 1, 4.0}, {0, 1, 1.0}}));
    std::vector<double> x = {7.0};
    EXPECT_FALSE(lu.solve({1.0, 2.0, 3.0}, x));
    EXPECT_FALSE(lu.solve({1.0}, x));
    EXPECT_EQ(x, std::vector<double>{7.0});
    SparseLu moved = std::move(lu);
    // The matrix is {2, 1; 0, 4}, so x[1] = 4 / 4 = 1 and x[0] = (3 - 1) / 2 = 1.
    ASSERT_TRUE(moved.solve({3.0, 4.0}, x));
    EXPECT_NEAR(x[0], 1.0, 1e-15);
    EXPECT_NEAR(x[1], 1.0, 1e-15);
    // Row 1 and column 1 are empty here, so the matrix is singular.
    EXPECT_FALSE(moved.factorize(2, {{0, 0, 1.0}}));
    EXPECT_FALSE(moved.solve({3.0, 4.0}, x));
}

}  // namespace
}  // namespace sparse_lu
