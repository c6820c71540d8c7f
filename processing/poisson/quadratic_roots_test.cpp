/*
 * Checks the number, order and values of the roots for each kind of equation, and then how eps
 * separates linear from quadratic.
 */
#include "processing/poisson/quadratic_roots.h"

#include <gtest/gtest.h>

#include <vector>

namespace poisson6 {
namespace {

TEST(SolveQuadraticTest, Cases) {
    struct Case {
        const char* name;
        double a, b, c;
        std::vector<double> expected;  // real, imaginary per root, in order
    };
    const Case cases[] = {
        {"no equation", 1e-12, 1e-12, 5, {}},
        {"linear", 1e-12, 2, -4, {2, 0}},
        {"conjugate pair", 1, 0, 1, {0, -1, 0, 1}},
        {"a = 1", 1, -3, 2, {1, 0, 2, 0}},
        {"a = -1, larger first", -1, 3, -2, {2, 0, 1, 0}},
        {"double root", 1, -4, 4, {2, 0, 2, 0}},
    };
    for (const Case& c : cases) {
        // No expected value is -7, so a root that is counted but never written fails the
        // comparison.
        double roots[2][2] = {{-7, -7}, {-7, -7}};
        const int count = solveQuadratic(c.a, c.b, c.c, roots, 1e-9);
        // Has to stop the test on a mismatch, because the loop below indexes expected by the
        // returned count.
        ASSERT_EQ(count * 2, static_cast<int>(c.expected.size())) << c.name;
        for (int r = 0; r < count; ++r) {
            EXPECT_DOUBLE_EQ(roots[r][0], c.expected[2 * r]) << c.name << " root " << r;
            EXPECT_DOUBLE_EQ(roots[r][1], c.expected[2 * r + 1]) << c.name << " root " << r;
        }
    }
}

TEST(SolveQuadraticTest, EpsDecidesTheLinearCase) {
    double roots[2][2];
    EXPECT_EQ(solveQuadratic(1e-6, 2, -4, roots, 1e-6), 1);  // |a| == eps is linear
    // Just above eps the equation stays quadratic; its discriminant 4 + 3.2e-5 is positive, so two
    // real roots are returned.
    EXPECT_EQ(solveQuadratic(2e-6, 2, -4, roots, 1e-6), 2);
    EXPECT_EQ(solveQuadratic(0, 1e-6, -4, roots, 1e-6), 0);  // so is |b| == eps
    EXPECT_EQ(solveQuadratic(0, 2e-6, -4, roots, 1e-6), 1);
}

}  // namespace
}  // namespace poisson6
