/*
 * Checks the integral tables against numeric quadrature of the basis functions, against known
 * interior values and identities, and by evaluating element lists before and after refinement.
 * NumericIntegrals owns one BasisFunctionData that feeds both buildIntegralTables and its own
 * quadrature, so the two results share the basis setup but not the element-list arithmetic. Exact
 * comparisons are kept for cases that must be zero by construction.
 */
#include "processing/poisson/integral_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace poisson6 {
namespace {

// Numeric inner products of the basis functions from BasisFunctionData, independent of the element
// lists.
class NumericIntegrals {
public:
    explicit NumericIntegrals(int maxDepth) { basis_.set(maxDepth, 1); }

    const BasisFunctionData& basis() const { return basis_; }

    // Three-point Gauss-Legendre on every cell of the finer depth: exact for the piecewise
    // products of degree 4.
    double integral(int depth1, int offset1, int depth2, int offset2, bool derivative1,
                    bool derivative2) const {
        const int cells = 1 << std::max(depth1, depth2);
        // Nodes and weights for [-1, 1]; the rule is exact up to degree 5. The weights sum to 2,
        // hence the factor 0.5 / cells below for a cell of width 1 / cells.
        const double nodes[3] = {-std::sqrt(0.6), 0.0, std::sqrt(0.6)};
        const double weights[3] = {5.0 / 9, 8.0 / 9, 5.0 / 9};
        double sum = 0;
        for (int cell = 0; cell < cells; ++cell) {
            for (int g = 0; g < 3; ++g) {
                const double x = (cell + 0.5 + 0.5 * nodes[g]) / cells;
                sum += weights[g] * 0.5 / cells * basis_.basisValue(depth1, offset1, x, derivative1) *
                       basis_.basisValue(depth2, offset2, x, derivative2);
            }
        }
        return sum;
    }

private:
    BasisFunctionData basis_;
};

bool inRange(int depth, int offset) {
    return offset >= 0 && offset < (1 << depth);
}

// Every entry that a lookup can read (both offsets inside their depth's range); the others stand
// for no basis function.
TEST(IntegralTablesTest, EveryEntryMatchesNumericIntegration) {
    const int maxDepth = 4;
    const NumericIntegrals numeric(maxDepth);
    std::vector<DepthIntegralTable> tables;
    buildIntegralTables(numeric.basis(), tables);
    ASSERT_EQ(tables.size(), static_cast<std::size_t>(maxDepth + 1));
    for (int d = 0; d <= maxDepth; ++d) {
        // Products of two derivatives grow with 2^d, so the allowed error does too: 1.6e-11 at
        // depth 4.
        const double tolerance = 1e-12 * (1 << d);
        for (int kind = 0; kind < 4; ++kind) {
            // Bit 0 of kind differentiates the first function and bit 1 the second, matching the
            // table's kinds 0 to 3.
            const bool derivative1 = kind & 1;
            const bool derivative2 = kind & 2;
            for (int c = 0; c < 5; ++c) {
                for (int f = 0; f < 5; ++f) {
                    const int r = representativeOffset(f, d);
                    if (!inRange(d, r) || !inRange(d, r + c - 2)) {
                        continue;
                    }
                    EXPECT_NEAR(tables[d].values[kind][f][c],
                                numeric.integral(d, r, d, r + c - 2, derivative1, derivative2), tolerance)
                        << "depth " << d << " kind " << kind << " row " << f << " column " << c;
                }
                for (int k = 0; k < 5; ++k) {
                    for (int m = 0; m < 2; ++m) {
                        const int row = 5 + 2 * k + m;
                        if (d == 0) {
                            // Without a parent depth these rows are never computed, so they must
                            // be exactly zero and not merely close.
                            EXPECT_EQ(tables[d].values[kind][row][c], 0.0);
                            continue;
                        }
                        const int p = representativeOffset(k, d - 1);
                        if (!inRange(d, 2 * p + m) || !inRange(d - 1, p + c - 2)) {
                            continue;
                        }
                        EXPECT_NEAR(
                            tables[d].values[kind][row][c],
                            numeric.integral(d, 2 * p + m, d - 1, p + c - 2, derivative1, derivative2),
                            tolerance)
                            << "depth " << d << " kind " << kind << " row " << row << " column " << c;
                    }
                }
            }
        }
    }
}

TEST(IntegralTablesTest, InteriorValues) {
    const int maxDepth = 5;
    BasisFunctionData basis;
    basis.set(maxDepth, 1);
    std::vector<DepthIntegralTable> tables;
    buildIntegralTables(basis, tables);
    for (int d = 4; d <= maxDepth; ++d) {
        const double cells = 1 << d;
        const auto& t = tables[d].values;
        // Row 2 is offset 2, columns its neighbours at -2..+2.
        const double valueValue[5] = {1.0 / 120, 13.0 / 60, 11.0 / 20, 13.0 / 60, 1.0 / 120};
        // The value products sum to 1, because the neighbouring functions add up to one, and the
        // slope products sum to 0 for the same reason.
        const double slopeSlope[5] = {-1.0 / 6, -1.0 / 3, 1.0, -1.0 / 3, -1.0 / 6};
        for (int c = 0; c < 5; ++c) {
            EXPECT_NEAR(t[0][2][c], valueValue[c] / cells, 1e-15) << d << " " << c;
            EXPECT_NEAR(t[3][2][c], slopeSlope[c] * cells, 1e-12) << d << " " << c;
        }
        const PieceIntegrals& pieces = basis.pieceIntegrals;
        // Each function covers three cells: offsets 5 and 8 cover cells 4 to 6 and 7 to 9 and do
        // not meet, while 5 and 7 share cell 6 alone.
        EXPECT_EQ(dotBasis(pieces, d, 5, d, 8, false, false), 0.0);
        EXPECT_EQ(dotBasis(pieces, d, 5, d, 8, true, true), 0.0);
        EXPECT_NEAR(dotBasis(pieces, d, 5, d, 7, false, false), 1.0 / 120 / cells, 1e-15);

        // Inside the cube, integration by parts has no boundary term.
        for (int o1 = 1; o1 < cells - 1; ++o1) {
            // Offsets 1 to cells - 2 vanish on both faces of the cube. A reach of 3 also takes in
            // pairs without overlap. The explicit int is needed because cells is a double.
            for (int o2 = std::max(1, o1 - 3); o2 <= std::min<int>(cells - 2, o1 + 3); ++o2) {
                EXPECT_NEAR(dotBasis(pieces, d, o1, d, o2, true, false),
                            -dotBasis(pieces, d, o1, d, o2, false, true), 1e-13)
                    << d << " " << o1 << " " << o2;
            }
            const int parent = o1 / 2;
            // Depth d - 1 has cells / 2 cells, so its last function that vanishes on the upper
            // face is cells / 2 - 2.
            for (int o2 = std::max(1, parent - 3); o2 <= std::min<int>(cells / 2 - 2, parent + 3); ++o2) {
                EXPECT_NEAR(dotBasis(pieces, d, o1, d - 1, o2, true, false),
                            -dotBasis(pieces, d, o1, d - 1, o2, false, true), 1e-13)
                    << d << " " << o1 << " parent " << o2;
            }
        }
    }
    // Supports at depths 5 and 4 that do not meet.
    for (int kind = 0; kind < 4; ++kind) {
        // Offset 3 at depth 5 covers fine cells 2 to 4, offset 5 at depth 4 fine cells 8 to 13.
        EXPECT_EQ(dotBasis(basis.pieceIntegrals, 5, 3, 4, 5, kind & 1, kind & 2), 0.0) << kind;
        // Here the finer function lies on the other side: fine cells 19 to 21 against 12 to 17.
        EXPECT_EQ(dotBasis(basis.pieceIntegrals, 5, 20, 4, 7, kind & 1, kind & 2), 0.0) << kind;
    }
}

TEST(IntegralTablesTest, UpSamplingKeepsTheFunction) {
    // Values of an element list at local positions, for both degrees.
    const auto quadraticAt = [](const ElementList<2>& list, double x) {
        const int cells = static_cast<int>(list.rows.size());
        // x = 1 would give an index one past the last row, so the index is held at the last cell.
        const int i = std::min(cells - 1, static_cast<int>(x * cells));
        const double t = x * cells - i;
        double sum = 0;
        for (int j = 0; j < 3; ++j) {
            sum += list.rows[i][j] * quadraticPiece(j)(t);
        }
        return sum / list.denominator;
    };
    const auto linearAt = [](const ElementList<1>& list, double x) {
        const int cells = static_cast<int>(list.rows.size());
        const int i = std::min(cells - 1, static_cast<int>(x * cells));
        const double t = x * cells - i;
        return (list.rows[i][0] * linearPiece(0)(t) + list.rows[i][1] * linearPiece(1)(t)) / list.denominator;
    };
    // Offsets 0 and 3 sit in the end cells of the four-cell grid; offset 2 vanishes on both faces.
    for (int offset : {0, 2, 3}) {
        const ElementList<2> coarse(4, offset);
        const ElementList<2> fine = upSampleElements(coarse);
        const ElementList<1> slope = differentiateElements(coarse);
        const ElementList<1> fineSlope = upSampleElements(slope);
        ASSERT_EQ(fine.rows.size(), 8u);
        EXPECT_EQ(fine.denominator, 4);
        EXPECT_EQ(fineSlope.denominator, 2);
        for (int sample = 0; sample < 40; ++sample) {
            const double x = (sample + 0.5) / 40;  // never on a cell face
            EXPECT_NEAR(quadraticAt(fine, x), quadraticAt(coarse, x), 1e-14) << offset << " " << x;
            EXPECT_NEAR(linearAt(fineSlope, x), linearAt(slope, x), 1e-14) << offset << " " << x;
            // The derivative with respect to the cell coordinate.
            const double h = 1e-6;
            // The quotient differentiates by x, and the cell coordinate advances by 4 per unit of
            // x, hence the division by 4. Samples stay at least 0.0125 from a coarse cell face,
            // far more than h, so both points use the same piece, where a central difference of a
            // quadratic has no truncation error.
            EXPECT_NEAR(linearAt(slope, x),
                        (quadraticAt(coarse, x + h) - quadraticAt(coarse, x - h)) / (2 * h) / 4, 1e-6)
                << offset << " " << x;
        }
    }
}

}  // namespace
}  // namespace poisson6
