/*
 * Builds the unit-cell spline pieces, then two things that rest on their numbering: integer piece
 * counts per grid cell for a reflected basis function, and integrals of piece products. The
 * ElementList constructor never evaluates a polynomial, so the order rising, middle, falling in
 * quadraticPiece must match the j that addCopy counts.
 */
#include "processing/poisson/bspline_elements.h"

namespace poisson6 {

Polynomial<2> quadraticPiece(int j) {
    Polynomial<2> piece;
    if (j < 1) {
        piece.coefficients[2] = 0.5;
    } else if (j == 1) {
        // Starts and ends at 1/2, where the rising piece ends and the falling one starts, so the
        // spline is continuous.
        piece.coefficients[0] = 0.5;
        piece.coefficients[1] = 1.0;
        piece.coefficients[2] = -1.0;
    } else {
        piece.coefficients[0] = 0.5;
        piece.coefficients[1] = -1.0;
        piece.coefficients[2] = 0.5;
    }
    return piece;
}

Polynomial<1> linearPiece(int j) {
    Polynomial<1> piece;
    if (j <= 0) {
        piece.coefficients[1] = 1.0;
    } else {
        piece.coefficients[0] = 1.0;
        piece.coefficients[1] = -1.0;
    }
    return piece;
}

namespace {

// Adds 1 to coefficient j of cell centre - 1 + j, for the cells inside the grid; true when one
// of them was.
bool addCopy(ElementList<2>& list, int centre) {
    const int cells = static_cast<int>(list.rows.size());
    bool touched = false;
    for (int j = 0; j < 3; ++j) {
        const int cell = centre - 1 + j;
        if (cell >= 0 && cell < cells) {
            list.rows[cell][j] += 1;
            touched = true;
        }
    }
    return touched;
}

// A copy at centre and, while the previous one touched the grid, further copies step cells on.
void addCopies(ElementList<2>& list, int centre, int step) {
    // The first copy that misses the grid ends the run, so centre must start at the nearest copy
    // and step must lead away from the grid.
    while (addCopy(list, centre)) {
        centre += step;
    }
}

}  // namespace

template <>
ElementList<2>::ElementList(int cells, int offset) : ElementList(cells) {
    addCopy(*this, offset);
    // Reflection maps cell i to -1 - i at the left face and to 2 * cells - 1 - i at the right;
    // both together shift by 2 * cells.
    const int period = 2 * cells;
    addCopies(*this, offset - period, -period);
    addCopies(*this, offset + period, period);
    // With 1 cell and offset 0, the base gives {0, 1, 0}, this run adds the falling piece from
    // centre -1 and the next the rising piece from centre 1: {1, 1, 1}.
    addCopies(*this, -1 - offset, -period);
    addCopies(*this, period - 1 - offset, period);
}

PieceIntegrals::PieceIntegrals() {
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
            quadraticQuadratic[a][b] = (quadraticPiece(a) * quadraticPiece(b)).integral(0, 1);
        }
        for (int b = 0; b < 2; ++b) {
            quadraticLinear[a][b] = (quadraticPiece(a) * linearPiece(b)).integral(0, 1);
            linearQuadratic[b][a] = (linearPiece(b) * quadraticPiece(a)).integral(0, 1);
        }
    }
    for (int a = 0; a < 2; ++a) {
        for (int b = 0; b < 2; ++b) {
            const Polynomial<1> p = linearPiece(a);
            const Polynomial<1> q = linearPiece(b);
            const double* x = p.coefficients;
            const double* y = q.coefficients;
            // Integrates the expanded product term by term; rising times falling gives 1/2 - 1/3 =
            // 1/6.
            linearLinear[a][b] = x[0] * y[0] + (x[0] * y[1] + x[1] * y[0]) / 2 + x[1] * y[1] / 3;
        }
    }
}

}  // namespace poisson6
