/*
 * Checks the spline pieces, the reflected basis rows and the integral tables against values worked
 * out by hand. The row tests compare integers exactly, while the integrals are compared with
 * fractions within a tiny tolerance. Because the pieces sum to one, the expected tables can be
 * cross-checked by their row sums.
 */
#include "processing/poisson/bspline_elements.h"

#include <gtest/gtest.h>

#include <map>

namespace poisson6 {
namespace {

TEST(ElementListTest, BasisRowsWithReflections) {
    using Row = ElementList<2>::Row;
    struct Case {
        int cells, offset;
        std::map<int, Row> rows;  // every other row is zero
    };
    // In the case of 2 cells and offset 1, the base puts rising in cell 0 and middle in cell 1;
    // the copy centred on 4 - 1 - 1 = 2 adds rising to cell 1, giving {1, 1, 0}.
    const Case cases[] = {
        {8, 3, {{2, {1, 0, 0}}, {3, {0, 1, 0}}, {4, {0, 0, 1}}}},
        {8, 0, {{0, {0, 1, 1}}, {1, {0, 0, 1}}}},
        {8, 7, {{6, {1, 0, 0}}, {7, {1, 1, 0}}}},
        {1, 0, {{0, {1, 1, 1}}}},                   // reflected at both faces: the constant 1
        {8, -1, {{0, {0, 1, 1}}, {1, {0, 0, 1}}}},  // outside the grid: the same function as offset 0
        {2, 1, {{0, {1, 0, 0}}, {1, {1, 1, 0}}}},
    };
    for (const Case& c : cases) {
        const ElementList<2> list(c.cells, c.offset);
        // Fatal on mismatch, since the loop below indexes rows up to c.cells.
        ASSERT_EQ(list.rows.size(), static_cast<std::size_t>(c.cells));
        EXPECT_EQ(list.denominator, 1);
        for (int i = 0; i < c.cells; ++i) {
            const auto found = c.rows.find(i);
            const Row expected = found == c.rows.end() ? Row{0, 0, 0} : found->second;
            EXPECT_EQ(list.rows[i], expected) << c.cells << " cells, offset " << c.offset << ", row " << i;
        }
    }
}

TEST(ElementListTest, UnitCellPiecesPartitionUnity) {
    // Steps of 0.125 are exact in binary, so x reaches 1.0 itself and both cell ends are tested.
    for (double x = 0; x <= 1.0; x += 0.125) {
        EXPECT_DOUBLE_EQ(quadraticPiece(0)(x) + quadraticPiece(1)(x) + quadraticPiece(2)(x), 1.0) << x;
        EXPECT_DOUBLE_EQ(linearPiece(0)(x) + linearPiece(1)(x), 1.0) << x;
    }
    // Indices beyond the ends clamp to the outer pieces.
    EXPECT_EQ(quadraticPiece(-3)(0.5), quadraticPiece(0)(0.5));
    EXPECT_EQ(quadraticPiece(5)(0.25), quadraticPiece(2)(0.25));
    EXPECT_EQ(linearPiece(-1)(0.25), 0.25);
    EXPECT_EQ(linearPiece(3)(0.25), 0.75);
}

TEST(PieceIntegralsTest, Values) {
    const PieceIntegrals integrals;
    // The first entry is the integral of x^4 / 4, 1/20. The middle row sums to 80/120 = 2/3, the
    // integral of the middle piece alone.
    const double quadraticQuadratic[3][3] = {{1.0 / 20, 13.0 / 120, 1.0 / 120},
                                             {13.0 / 120, 9.0 / 20, 13.0 / 120},
                                             {1.0 / 120, 13.0 / 120, 1.0 / 20}};
    const double quadraticLinear[3][2] = {{1.0 / 8, 1.0 / 24}, {1.0 / 3, 1.0 / 3}, {1.0 / 24, 1.0 / 8}};
    const double linearLinear[2][2] = {{1.0 / 3, 1.0 / 6}, {1.0 / 6, 1.0 / 3}};
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
            // Near 0.45 adjacent doubles lie about 5.6e-17 apart, so this tolerance admits a
            // difference of one step but not two; reordering the arithmetic can matter.
            EXPECT_NEAR(integrals.quadraticQuadratic[a][b], quadraticQuadratic[a][b], 1e-16) << a << b;
        }
        for (int b = 0; b < 2; ++b) {
            EXPECT_NEAR(integrals.quadraticLinear[a][b], quadraticLinear[a][b], 1e-16) << a << b;
            // The linear piece comes first here, so the same expected table is read transposed.
            EXPECT_NEAR(integrals.linearQuadratic[b][a], quadraticLinear[a][b], 1e-16) << b << a;
        }
    }
    for (int a = 0; a < 2; ++a) {
        for (int b = 0; b < 2; ++b) {
            EXPECT_NEAR(integrals.linearLinear[a][b], linearLinear[a][b], 1e-16) << a << b;
        }
    }
}

}  // namespace
}  // namespace poisson6
