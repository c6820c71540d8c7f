/*
 * Computes each inner product by writing both functions as integer piece coefficients on one
 * common grid and combining them with the given piece integrals. dotBasisKinds does the work: it
 * refines the coarser list until the depths agree, intersects the cells where both are non-zero,
 * differentiates, sums through pieceSum and rescales to the cube coordinate. dotBasis picks one of
 * its four results for a single pair, while buildIntegralTables stores all four for each
 * representative pair. No state is kept between calls.
 */
#include "processing/poisson/integral_tables.h"

#include <algorithm>
#include <cstdint>

namespace poisson6 {

ElementList<2> upSampleElements(const ElementList<2>& list) {
    ElementList<2> fine(static_cast<int>(2 * list.rows.size()));
    for (std::size_t i = 0; i < list.rows.size(); ++i) {
        const int c0 = list.rows[i][0];
        const int c1 = list.rows[i][1];
        const int c2 = list.rows[i][2];
        // Cell i splits into fine cells 2i and 2i + 1. The weights in each sum add up to 4, so a
        // constant (1, 1, 1) becomes (4, 4, 4) over a denominator four times as large and keeps
        // its value.
        ElementList<2>::Row& lower = fine.rows[2 * i];
        ElementList<2>::Row& upper = fine.rows[2 * i + 1];
        lower[0] += c0 + 3 * c1;
        lower[1] += 3 * c1 + c2;
        lower[2] += c1 + 3 * c2;
        upper[0] += 3 * c0 + c1;
        upper[1] += c0 + 3 * c1;
        upper[2] += 3 * c1 + c2;
    }
    fine.denominator = list.denominator * 4;
    return fine;
}

ElementList<1> upSampleElements(const ElementList<1>& list) {
    ElementList<1> fine(static_cast<int>(2 * list.rows.size()));
    for (std::size_t i = 0; i < list.rows.size(); ++i) {
        const int c0 = list.rows[i][0];
        const int c1 = list.rows[i][1];
        // The value halfway through the cell is the mean of its ends: (c0, c1) = (2, 0) gives rows
        // (2, 0) and (4, 2), which halved are (1, 0) and (2, 1).
        fine.rows[2 * i][0] += c0 + c1;
        fine.rows[2 * i][1] += 2 * c1;
        fine.rows[2 * i + 1][0] += 2 * c0;
        fine.rows[2 * i + 1][1] += c0 + c1;
    }
    fine.denominator = list.denominator * 2;
    return fine;
}

ElementList<1> differentiateElements(const ElementList<2>& list) {
    ElementList<1> derivative(static_cast<int>(list.rows.size()));
    for (std::size_t i = 0; i < list.rows.size(); ++i) {
        // A lone function's rows (1, 0, 0), (0, 1, 0), (0, 0, 1) become (1, 0), (-1, 1), (0, -1):
        // rising, turning over, falling.
        derivative.rows[i][0] = list.rows[i][0] - list.rows[i][1];
        derivative.rows[i][1] = list.rows[i][1] - list.rows[i][2];
    }
    derivative.denominator = list.denominator;
    return derivative;
}

namespace {

// [first, last) of the cells with a non-zero coefficient; empty as first == last.
void nonZeroCells(const ElementList<2>& list, std::size_t& first, std::size_t& last) {
    const auto nonZero = [](const ElementList<2>::Row& row) { return row[0] || row[1] || row[2]; };
    first = 0;
    while (first < list.rows.size() && !nonZero(list.rows[first])) {
        ++first;
    }
    // For an all-zero list first has already reached the end, so last stays equal to it and the
    // range is empty.
    last = list.rows.size();
    while (last > first && !nonZero(list.rows[last - 1])) {
        --last;
    }
}

// S = sum over the cells of [first, last) of the coefficient products weighted by the piece
// integrals, divided by the two denominators.
template <int A, int B, int RowsA, int RowsB>
double pieceSum(const ElementList<A>& a, const ElementList<B>& b, std::size_t first, std::size_t last,
                const double (&integrals)[RowsA][RowsB]) {
    std::int64_t products[RowsA][RowsB] = {};
    for (std::size_t i = first; i < last; ++i) {
        for (int p = 0; p < RowsA; ++p) {
            for (int q = 0; q < RowsB; ++q) {
                // Widened before multiplying, because repeated refinement makes the coefficients
                // large; rounding starts only in the weighted sum below.
                products[p][q] += std::int64_t(a.rows[i][p]) * b.rows[i][q];
            }
        }
    }
    double sum = 0;
    for (int p = 0; p < RowsA; ++p) {
        for (int q = 0; q < RowsB; ++q) {
            sum += static_cast<double>(products[p][q]) * integrals[p][q];
        }
    }
    return sum / a.denominator / b.denominator;
}

// All four kinds of one pair: out[derivative1 + 2 derivative2].
void dotBasisKinds(const PieceIntegrals& integrals, int depth1, int offset1, int depth2, int offset2,
                   double out[4]) {
    ElementList<2> values1(1 << depth1, offset1);
    ElementList<2> values2(1 << depth2, offset2);
    const int depth = std::max(depth1, depth2);
    // At most one of the two loops runs, since only the coarser function needs refining; each pass
    // doubles its cells.
    for (int d = depth1; d < depth; ++d) {
        values1 = upSampleElements(values1);
    }
    for (int d = depth2; d < depth; ++d) {
        values2 = upSampleElements(values2);
    }
    std::size_t first1 = 0;
    std::size_t last1 = 0;
    std::size_t first2 = 0;
    std::size_t last2 = 0;
    nonZeroCells(values1, first1, last1);
    nonZeroCells(values2, first2, last2);
    // Supports that do not meet give an exact 0.0 for all four kinds, without going through the
    // sums.
    if (first1 == last1 || first2 == last2 || !(first1 < last2 && first2 < last1)) {
        std::fill(out, out + 4, 0.0);
        return;
    }
    const std::size_t first = std::max(first1, first2);
    const std::size_t last = std::min(last1, last2);
    const ElementList<1> derivatives1 = differentiateElements(values1);
    const ElementList<1> derivatives2 = differentiateElements(values2);

    // Back from the cell coordinate to the cube coordinate: dx = dt / 2^D, d/dx = 2^D d/dt.
    const double cells = static_cast<double>(std::int64_t(1) << depth);
    // The integral contributes 1 / cells and each derivative a factor cells, so value.value is
    // divided, the mixed kinds cancel out and derivative.derivative keeps one factor.
    out[0] = pieceSum(values1, values2, first, last, integrals.quadraticQuadratic) / cells;
    out[1] = pieceSum(derivatives1, values2, first, last, integrals.linearQuadratic);
    out[2] = pieceSum(values1, derivatives2, first, last, integrals.quadraticLinear);
    out[3] = pieceSum(derivatives1, derivatives2, first, last, integrals.linearLinear) * cells;
}

}  // namespace

double dotBasis(const PieceIntegrals& pieceIntegrals, int depth1, int offset1, int depth2, int offset2,
                bool derivative1, bool derivative2) {
    double kinds[4];
    dotBasisKinds(pieceIntegrals, depth1, offset1, depth2, offset2, kinds);
    return kinds[int(derivative1) + 2 * int(derivative2)];
}

void buildIntegralTables(const BasisFunctionData& basis, std::vector<DepthIntegralTable>& tables) {
    tables.assign(static_cast<std::size_t>(basis.maxDepth + 1), DepthIntegralTable());
    double kinds[4];
    for (int d = 0; d <= basis.maxDepth; ++d) {
        DepthIntegralTable& table = tables[d];
        for (int f = 0; f < 5; ++f) {
            const int r = representativeOffset(f, d);
            for (int c = 0; c < 5; ++c) {
                dotBasisKinds(basis.pieceIntegrals, d, r, d, r + c - 2, kinds);
                for (int k = 0; k < 4; ++k) {
                    table.values[k][f][c] = kinds[k];
                }
            }
        }
        // Depth 0 has no parent, so its rows 5 to 14 keep the zeros they were created with.
        if (d == 0) {
            continue;
        }
        for (int k = 0; k < 5; ++k) {
            const int p = representativeOffset(k, d - 1);
            for (int c = 0; c < 5; ++c) {
                for (int m = 0; m < 2; ++m) {
                    // The child comes first, so kind 1 differentiates the child and kind 2 the
                    // parent; k = 3, m = 1 fills row 12.
                    dotBasisKinds(basis.pieceIntegrals, d, 2 * p + m, d - 1, p + c - 2, kinds);
                    for (int kind = 0; kind < 4; ++kind) {
                        table.values[kind][5 + 2 * k + m][c] = kinds[kind];
                    }
                }
            }
        }
    }
}

}  // namespace poisson6
