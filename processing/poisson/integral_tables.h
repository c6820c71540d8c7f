#pragma once

#include <vector>

#include "processing/poisson/basis_functions.h"
#include "processing/poisson/bspline_elements.h"

// Exact one-dimensional inner products of the solver's basis functions and their derivatives,
// within one depth and between a depth and its parent, precomputed per depth. Away from the
// cube's faces an integral depends only on the difference of the offsets, so five
// representative offsets and five neighbour offsets per depth cover every lookup.

namespace poisson6 {

// The integrals of one depth d: values[kind][row][column], kinds 0 value.value,
// 1 derivative.value (the first function differentiated), 2 value.derivative,
// 3 derivative.derivative.
// - Rows 0..4, column c: functions (d, r_f) and (d, r_f + c - 2), r as representativeOffset.
// - Rows 5 + 2k + m, column c: functions (d, 2 p_k + m) and (d - 1, p_k + c - 2), p_k the
//   representative offsets of depth d - 1 and m the lower or upper child; zero at depth 0.
// Entries whose second offset lies outside its depth are computed from the reflected element
// lists like the others; lookups never read them.
struct DepthIntegralTable {
    double values[4][15][5] = {};
};

// The same function on the grid twice as fine (two-scale relation of the uniform B-splines:
// weights 1, 3, 3, 1 over 4 for quadratics, 1, 2, 1 over 2 for linears).
ElementList<2> upSampleElements(const ElementList<2>& list);
ElementList<1> upSampleElements(const ElementList<1>& list);

// The derivative with respect to the cell coordinate: per cell (c0 - c1, c1 - c2), same
// denominator.
ElementList<1> differentiateElements(const ElementList<2>& list);

// The integral over [0, 1] of B1^(derivative1) * B2^(derivative2), B1 = basis function
// (depth1, offset1), B2 = (depth2, offset2), derivatives with respect to the cube coordinate.
// Exact: integer sums of piece products on the finer depth's grid times pieceIntegrals. The
// depths may differ by at most 14, which keeps the element denominators within 32 bits.
double dotBasis(const PieceIntegrals& pieceIntegrals, int depth1, int offset1, int depth2, int offset2,
                bool derivative1, bool derivative2);

// Resizes tables to basis.maxDepth + 1 and fills them from basis.pieceIntegrals.
void buildIntegralTables(const BasisFunctionData& basis, std::vector<DepthIntegralTable>& tables);

}  // namespace poisson6
