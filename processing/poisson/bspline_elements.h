#pragma once

#include <array>
#include <vector>

#include "processing/poisson/polynomial.h"

// The per-cell form of the solver's B-spline basis: the unit-cell pieces of the quadratic and
// linear B-splines, one basis function as integer coefficients of those pieces on a grid of
// cells, and the integrals of products of pieces from which exact inner products are assembled.

namespace poisson6 {

// The quadratic B-spline on one cell, local coordinate x in [0, 1]: piece 0 = x^2 / 2 (rising),
// 1 = 1/2 + x - x^2 (middle), 2 = (1 - x)^2 / 2 (falling). j below 1 gives piece 0, j above 1
// piece 2.
Polynomial<2> quadraticPiece(int j);

// The linear B-spline on one cell: x (rising) for j <= 0, 1 - x (falling) for j > 0.
Polynomial<1> linearPiece(int j);

// A function on a grid of equal cells of [0, 1]: on cell i it is
// (sum over j of rows[i][j] * piece j) / denominator, with the unit-cell pieces of its degree (2:
// quadraticPiece, 1: linearPiece) in the cell's local coordinate.
template <int Degree>
struct ElementList {
    static_assert(Degree == 1 || Degree == 2, "element lists hold linear or quadratic pieces");
    using Row = std::array<int, Degree + 1>;

    std::vector<Row> rows;
    int denominator = 1;

    // cells zero rows, denominator 1.
    explicit ElementList(int cells = 0) : rows(static_cast<std::size_t>(cells), Row{}) {}

    // Quadratic lists only: the basis function centred on cell offset of a grid of cells (offset
    // may lie outside the grid), with its copies reflected at the grid's two faces with weight 1,
    // so that it is even about each face. The base function covers cells offset - 1, offset and
    // offset + 1 with the rising, middle and falling piece; then copies at offset - 2R,
    // offset + 2R, -1 - offset and 2R - 1 - offset are added, each left copy followed by the next
    // one 2R further left while it still touches the grid, each right copy likewise to the
    // right. Only cells inside the grid are stored.
    ElementList(int cells, int offset);
};

template <>
ElementList<2>::ElementList(int cells, int offset);

// Integrals over [0, 1] of the products of two unit-cell pieces, row = first piece, column =
// second: quadratic x quadratic, quadratic x linear, linear x quadratic, linear x linear.
struct PieceIntegrals {
    double quadraticQuadratic[3][3];
    double quadraticLinear[3][2];
    double linearQuadratic[2][3];
    double linearLinear[2][2];

    // Fills all four tables from the pieces.
    PieceIntegrals();
};

}  // namespace poisson6
