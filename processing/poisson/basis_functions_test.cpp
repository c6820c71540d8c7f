/*
 * Checks the one-dimensional basis against closed-form values of the quadratic B-spline. The tests
 * build a basis to a small depth, then compare the forms derived from the one base spline: scaled
 * functions, per-cell components and lookup tables. Most arguments are dyadic fractions, so
 * expected values such as 0.75 and 0.125 are exact in floating point. Looser tolerances appear
 * where reflected copies are summed or polynomials are evaluated at rounded arguments.
 */
#include "processing/poisson/basis_functions.h"

#include <gtest/gtest.h>

#include <vector>

namespace poisson6 {
namespace {

BasisFunctionData basisOfDepth(int depth) {
    BasisFunctionData basis;
    basis.set(depth, 1);
    return basis;
}

TEST(BasisFunctionDataTest, FunctionNumbering) {
    const BasisFunctionData basis = basisOfDepth(2);
    // Depths 0, 1 and 2 hold 1 + 2 + 4 functions. Index 6 decodes through 6 + 1 = 7, whose bit
    // length 3 gives depth 2 and offset 7 - 4 = 3.
    EXPECT_EQ(basis.functionCount, 7u);
    int depth = -1;
    int offset = -1;
    functionDepthAndOffset(3, depth, offset);
    EXPECT_EQ(depth, 2);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(functionIndexOf(2, 0), 3);
    functionDepthAndOffset(6, depth, offset);
    EXPECT_EQ(depth, 2);
    EXPECT_EQ(offset, 3);
    functionDepthAndOffset(0, depth, offset);
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(offset, 0);

    // Index 3 is the left boundary function of depth 2: centre 0.125, width 0.25.
    const PiecewisePolynomial<2>& function = basis.functions[3];
    // Scaled to the base spline these arguments run from -2.5 to 1.5, the full support of B(t) +
    // B(t + 1), in exact steps of 1/8.
    for (double t = -0.5; t <= 0.5; t += 0.03125) {
        EXPECT_DOUBLE_EQ(function(t), basis.leftFunction((t - 0.125) / 0.25)) << t;
    }
    EXPECT_DOUBLE_EQ(function(0.125), 0.75 + 0.125);  // B(0) + B(1)
    EXPECT_DOUBLE_EQ(function(0.5), 0.0);
}

TEST(BasisFunctionDataTest, BoundaryFunctionsAreEvenAboutTheFaces) {
    const BasisFunctionData basis = basisOfDepth(3);
    // An outermost function is centred half a width from its face, so the face lies at -0.5 or 0.5
    // in base coordinates. At s = 2 the arguments reach both ends of the support.
    for (double s = 0; s <= 2.0; s += 0.0625) {
        EXPECT_NEAR(basis.leftFunction(-0.5 + s), basis.leftFunction(-0.5 - s), 1e-15) << s;
        EXPECT_NEAR(basis.rightFunction(0.5 + s), basis.rightFunction(0.5 - s), 1e-15) << s;
    }
    EXPECT_NEAR(basis.leftDerivative(-0.5), 0.0, 1e-15);
    EXPECT_NEAR(basis.rightDerivative(0.5), 0.0, 1e-15);
    EXPECT_NEAR(basis.leftDerivative(0.25), basis.leftFunction.derivative()(0.25), 1e-15);
    // Depth 0: the one function with both reflections is 1 over the whole cube.
    for (double x = 0.0625; x < 1; x += 0.125) {
        // At depth 0 the base argument is x - 0.5, and B(t) + B(t + 1) + B(t - 1) sums to 1 on
        // [-0.5, 0.5], so the slope vanishes.
        EXPECT_NEAR(basis.basisValue(0, 0, x, false), 1.0, 1e-15) << x;
        EXPECT_NEAR(basis.basisValue(0, 0, x, true), 0.0, 1e-15) << x;
    }
}

TEST(BasisFunctionDataTest, Values) {
    const BasisFunctionData basis = basisOfDepth(3);
    EXPECT_DOUBLE_EQ(basis.basisValue(3, 3, 3.5 / 8, false), 0.75);
    EXPECT_DOUBLE_EQ(basis.basisValue(3, 3, 2.5 / 8, false), 0.125);
    EXPECT_DOUBLE_EQ(basis.basisValue(3, 3, 3.0 / 8, true), 8.0);  // B'(-0.5) = 1, times 2^3
    EXPECT_EQ(basis.basisValue(3, 3, 5.0 / 8, false), 0.0);        // the end of its support
    EXPECT_NEAR(basis.basisValue(3, 3, 0.9, false), 0.0, 1e-14);   // the pieces cancel up to rounding
    // The range check matters because the numbering is consecutive: (3, -1) would map to index 6,
    // which is function (2, 3), and (3, 8) to index 15, one past the last entry.
    EXPECT_EQ(basis.basisValue(3, -1, 0.0, false), 0.0);
    EXPECT_EQ(basis.basisValue(3, 8, 0.99, false), 0.0);
}

// The three components reproduce every function on its cells inside the cube (outside it a
// boundary function's reflection folds into the cell at the face), whatever the reflection
// weight.
TEST(BasisFunctionDataTest, ComponentsMatchTheFunctions) {
    for (int boundaryType : {1, 0, 2}) {
        BasisFunctionData basis;
        basis.set(3, boundaryType);
        for (std::uint64_t i = 0; i < basis.functionCount; ++i) {
            int d = 0;
            int o = 0;
            functionDepthAndOffset(static_cast<std::int64_t>(i), d, o);
            const double width = 1.0 / (1 << d);
            for (int j = 0; j < 3; ++j) {
                const int cell = o - 1 + j;
                // The samples stay strictly inside the cell, away from the faces where
                // neighbouring pieces meet.
                for (double u : {0.1, 0.5, 0.9}) {
                    const double t = (cell + u) * width;
                    // For function 0 both outer cells lie outside the cube, so only its middle
                    // piece is compared with the function itself.
                    const double expected = cell < 0 || cell >= (1 << d) ? 0.0 : basis.functions[i](t);
                    EXPECT_NEAR(basis.components[i].pieces[j](t), expected, 1e-12)
                        << "type " << boundaryType << " function " << i << " piece " << j << " at " << u;
                }
            }
        }
    }
}

TEST(BasisFunctionDataTest, CentreAndCornerTables) {
    const BasisFunctionData basis = basisOfDepth(4);
    std::vector<CentreValueTable> centres;
    std::vector<CornerValueTable> corners;
    basis.buildCentreValueTables(centres);
    basis.buildCornerValueTables(corners);
    // These must stop the test on failure, since the code below indexes the tables by depth.
    ASSERT_EQ(centres.size(), 5u);
    ASSERT_EQ(corners.size(), 5u);

    // Depth 0: representatives 1, 2 and -1 lie outside, 0 and 4 are the same function.
    for (int k = 0; k < 2; ++k) {
        for (int s = 0; s < 3; ++s) {
            for (int q = 0; q < 3; ++q) {
                for (int c = 1; c <= 3; ++c) {
                    EXPECT_EQ(centres[0].values[k][c][s][q], 0.0) << k << c << s << q;
                }
                EXPECT_EQ(centres[0].values[k][0][s][q], centres[0].values[k][4][s][q]);
            }
        }
        for (int q = 0; q <= 10; ++q) {
            for (int c = 1; c <= 3; ++c) {
                EXPECT_EQ(corners[0].values[k][c][q], 0.0) << k << c << q;
            }
            EXPECT_EQ(corners[0].values[k][0][q], corners[0].values[k][4][q]);
        }
    }
    // The base argument is 0, so the sum is B(0) + B(1) + B(-1) = 0.75 + 0.125 + 0.125.
    EXPECT_DOUBLE_EQ(centres[0].values[0][0][1][1], 1.0);

    for (int d = 3; d <= 4; ++d) {
        const double scale = 1 << d;
        const auto& centre = centres[d].values;
        EXPECT_DOUBLE_EQ(centre[0][2][1][1], 0.75) << d;
        EXPECT_DOUBLE_EQ(centre[0][2][0][1], 0.125) << d;
        EXPECT_DOUBLE_EQ(centre[0][2][2][1], 0.125) << d;
        EXPECT_DOUBLE_EQ(centre[0][2][1][0], 0.6875) << d;   // B(-0.25)
        EXPECT_DOUBLE_EQ(centre[0][2][2][2], 0.03125) << d;  // B(1.25)
        EXPECT_DOUBLE_EQ(centre[1][2][1][1], 0.0) << d;
        EXPECT_DOUBLE_EQ(centre[1][2][0][1], scale * 0.5) << d;  // B'(-1)
        // Corners: faces and midpoints from two cells below to three above.
        const double expected[11] = {0, 0, 0, 0.125, 0.5, 0.75, 0.5, 0.125, 0, 0, 0};
        // Entry q has base argument q / 2 - 2.5, whatever the depth: q = 5 is the centre, and q =
        // 2 and 8 are the ends of the support.
        for (int q = 0; q <= 10; ++q) {
            EXPECT_DOUBLE_EQ(corners[d].values[0][2][q], expected[q]) << d << " " << q;
        }
        EXPECT_DOUBLE_EQ(corners[d].values[1][2][4], scale) << d;  // B'(-0.5) = 1
        // The boundary classes are mirror images of each other.
        for (int q = 0; q <= 10; ++q) {
            // Swapping q for 10 - q negates the base argument, which keeps values and flips the
            // sign of slopes. The slopes also carry the factor 2^d, which scales their rounding
            // error.
            EXPECT_NEAR(corners[d].values[0][0][q], corners[d].values[0][4][10 - q], 1e-15) << d << " " << q;
            EXPECT_NEAR(corners[d].values[1][0][q], -corners[d].values[1][4][10 - q], 1e-12) << d << " " << q;
        }
    }
}

}  // namespace
}  // namespace poisson6
