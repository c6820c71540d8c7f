#include "numerics/least_squares_system.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Terms = std::vector<SparseEntry>;  // (coefficient, variable number)

bool addEquation(LeastSquaresSystem& s, Terms terms, double rhs) {
    return s.addEquation(terms.data(), terms.size(), rhs);
}

// Four unknowns on a line, x0 = 1 and x3 = 4 pinned; the equations hold
// exactly for x1 = 2, x2 = 3 and are over-determined.
void addLineEquations(LeastSquaresSystem& s) {
    EXPECT_TRUE(addEquation(s, {{1.0, 1}, {-1.0, 0}}, 1.0));
    EXPECT_TRUE(addEquation(s, {{1.0, 2}, {-1.0, 1}}, 1.0));
    EXPECT_TRUE(addEquation(s, {{1.0, 3}, {-1.0, 2}}, 1.0));
    EXPECT_TRUE(addEquation(s, {{1.0, 1}, {1.0, 2}}, 5.0));
    EXPECT_TRUE(addEquation(s, {{2.0, 0}, {0.5, 1}, {0.5, 1}}, 4.0));  // one variable twice
    EXPECT_TRUE(addEquation(s, {{1.0, 0}, {1.0, 3}}, 5.0));            // all pinned: no row
}

TEST(LeastSquaresSystemTest, SolvesWithPinnedVariablesExactly) {
    LeastSquaresSystem s(6, 4);
    s.variable(0) = {1.0, -1, 1};
    s.variable(3) = {4.0, -1, 1};
    s.variable(1).value = 10.0;
    s.prepare();
    EXPECT_EQ(s.variable(0).index, -1);
    EXPECT_EQ(s.variable(1).index, 0);
    EXPECT_EQ(s.variable(2).index, 1);

    // The terms are rewritten in place: pinned ones dropped, free ones renumbered.
    Terms terms = {{-1.0, 0}, {2.0, 2}, {1.0, 3}};
    ASSERT_TRUE(s.addEquation(terms.data(), terms.size(), 0.0));
    EXPECT_EQ(terms[0].column, 1);
    EXPECT_EQ(terms[0].value, 2.0);

    s.prepare();  // discards that equation
    addLineEquations(s);
    ASSERT_TRUE(s.solve());
    EXPECT_NEAR(s.variable(1).value, 2.0, 1e-12);
    EXPECT_NEAR(s.variable(2).value, 3.0, 1e-12);
    EXPECT_EQ(s.variable(0).value, 1.0);
    EXPECT_EQ(s.variable(3).value, 4.0);

    std::vector<double> values(2, 0.0);
    s.storeValues(values);
    EXPECT_NEAR(values[0], 2.0, 1e-12);
    values = {7.0, 8.0};
    s.loadValues(values);
    EXPECT_EQ(s.variable(1).value, 7.0);
    EXPECT_EQ(s.variable(2).value, 8.0);
}

TEST(LeastSquaresSystemTest, LeastSquaresAnswerOfInconsistentEquations) {
    // x = 1, x = 2, 2x = 9 minimise at x = (1 + 2 + 18) / 6.
    LeastSquaresSystem s(3, 1);
    s.prepare();
    EXPECT_TRUE(addEquation(s, {{1.0, 0}}, 1.0));
    EXPECT_TRUE(addEquation(s, {{1.0, 0}}, 2.0));
    EXPECT_TRUE(addEquation(s, {{2.0, 0}}, 9.0));
    ASSERT_TRUE(s.solve());
    EXPECT_NEAR(s.variable(0).value, 3.5, 1e-14);
}

TEST(LeastSquaresSystemTest, NormalEquationsSolvedApartMatchSolve) {
    LeastSquaresSystem s(6, 4);
    s.variable(0) = {1.0, -1, 1};
    s.variable(3) = {4.0, -1, 1};
    s.prepare();
    addLineEquations(s);
    SparseMatrix normal;
    std::vector<double> rhs;
    ASSERT_TRUE(s.formNormalEquations(normal, rhs));
    // The rows over the free x1, x2: x1 = 2, x2 - x1 = 1, -x2 = -3, x1 + x2 = 5, 0.5 x1 + 0.5 x1 = 2.
    std::vector<double> product;
    ASSERT_TRUE(normal.multiplyVector(std::vector<double>{1.0, 0.0}, product));
    EXPECT_EQ(product, (std::vector<double>{4.0, 0.0}));
    ASSERT_TRUE(normal.multiplyVector(std::vector<double>{0.0, 1.0}, product));
    EXPECT_EQ(product, (std::vector<double>{0.0, 3.0}));
    EXPECT_EQ(rhs, (std::vector<double>{2.0 - 1.0 + 5.0 + 2.0, 1.0 + 3.0 + 5.0}));
    ASSERT_TRUE(s.solveNormalEquations(normal, rhs));
    EXPECT_NEAR(s.variable(1).value, 2.0, 1e-12);
    EXPECT_NEAR(s.variable(2).value, 3.0, 1e-12);

    // Equations of another size are refused and leave the values as they are.
    EXPECT_FALSE(s.solveNormalEquations(SparseMatrix(3, 3), std::vector<double>(3, 1.0)));
    EXPECT_NEAR(s.variable(1).value, 2.0, 1e-12);
}

TEST(LeastSquaresSystemTest, RepinningRenumbersTheFreeVariables) {
    LeastSquaresSystem s(6, 4);
    s.variable(0) = {1.0, -1, 1};
    s.variable(3) = {4.0, -1, 1};
    s.prepare();
    addLineEquations(s);
    ASSERT_TRUE(s.solve());

    // Pin x1 instead of x0: x0 becomes free (index 0), x2 moves to index 1.
    s.variable(0).fixed = 0;
    s.variable(0).value = 0.0;
    s.variable(1) = {2.0, s.variable(1).index, 1};
    s.prepare();
    EXPECT_EQ(s.variable(0).index, 0);
    EXPECT_EQ(s.variable(2).index, 1);
    addLineEquations(s);
    ASSERT_TRUE(s.solve());
    EXPECT_NEAR(s.variable(0).value, 1.0, 1e-12);
    EXPECT_NEAR(s.variable(2).value, 3.0, 1e-12);
}

TEST(LeastSquaresSystemTest, SingularNormalEquationsKeepTheInitialGuess) {
    // Only differences constrain the unknowns: nothing fixes their offset.
    LeastSquaresSystem s(2, 3);
    s.variable(0).value = 5.0;
    s.variable(1).value = 6.0;
    s.variable(2).value = 7.0;
    s.prepare();
    EXPECT_TRUE(addEquation(s, {{1.0, 1}, {-1.0, 0}}, 1.0));
    EXPECT_TRUE(addEquation(s, {{1.0, 2}, {-1.0, 1}}, 1.0));
    EXPECT_FALSE(s.solve());
    EXPECT_EQ(s.variable(0).value, 5.0);
    EXPECT_EQ(s.variable(1).value, 6.0);
    EXPECT_EQ(s.variable(2).value, 7.0);
}

TEST(LeastSquaresSystemTest, RefusesEquationsItHasNoRoomOrVariableFor) {
    LeastSquaresSystem s(1, 2);
    EXPECT_FALSE(addEquation(s, {{1.0, 0}}, 1.0)) << "before prepare";
    s.prepare();
    EXPECT_FALSE(addEquation(s, {{1.0, 2}}, 1.0)) << "variable number at the count";
    EXPECT_FALSE(addEquation(s, {{1.0, -1}}, 1.0)) << "negative variable number";
    EXPECT_TRUE(addEquation(s, {{1.0, 0}, {1.0, 1}}, 3.0));
    EXPECT_FALSE(addEquation(s, {{1.0, 0}}, 1.0)) << "beyond the equation count";

    // A variable freed after prepare() has no column yet.
    LeastSquaresSystem t(2, 2);
    t.variable(1).fixed = 1;
    t.prepare();
    t.variable(1).fixed = 0;
    EXPECT_FALSE(addEquation(t, {{1.0, 1}}, 1.0));
    EXPECT_TRUE(addEquation(t, {{1.0, 0}}, 1.0));
}

}  // namespace
