#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "processing/poisson/bspline_elements.h"
#include "processing/poisson/polynomial.h"

// The one-dimensional basis of the Poisson solver for every depth: function (d, o), 0 <= o < 2^d,
// is the quadratic B-spline B((t - c) / w) of width w = 1 / 2^d centred on c = (o + 0.5) w, with
// copies reflected at the faces of the unit cube (boundary type 1) for the two outermost offsets.
// Functions of all depths are numbered consecutively: (d, o) has index 2^d - 1 + o.

namespace poisson6 {

// The index of function (depth, offset).
inline std::int64_t functionIndexOf(int depth, int offset) {
    return (std::int64_t(1) << depth) - 1 + offset;
}

// The depth and offset of function index: depth = bit length of index + 1, minus 1.
inline void functionDepthAndOffset(std::int64_t index, int& depth, int& offset) {
    depth = 0;
    while ((index + 1) >> (depth + 1)) {
        ++depth;
    }
    offset = static_cast<int>(index + 1 - (std::int64_t(1) << depth));
}

// The offset that stands for offset class c (0..4) at depth d: 0, 1, 2, 2^d - 2, 2^d - 1. Away
// from the faces every function is a shifted copy of the one at offset 2.
inline int representativeOffset(int offsetClass, int depth) {
    const int count = 1 << depth;
    static const int lowOffsets[3] = {0, 1, 2};
    return offsetClass < 3 ? lowOffsets[offsetClass] : count - 5 + offsetClass;
}

// The offset class of offset o at depth d: o for 0 and 1, 2 for every interior offset, 3 for
// 2^d - 2 and 4 for 2^d - 1. A function of class c behaves like the one at representativeOffset(c).
inline int offsetClass(int offset, int depth) {
    const int count = 1 << depth;
    if (offset < 2) {
        return offset;
    }
    if (offset < count - 2) {
        return 2;
    }
    return offset - count + 5;
}

// The three pieces of a basis function over its own cell and the cells left and right of it, in
// cube coordinates.
struct FunctionComponents {
    Polynomial<2> pieces[3];
};

// Values of the functions of one depth at the centres of cells near their own: entry
// [k][c][s + 1][q] is derivative k (0 value, 1 first derivative) of the function at
// representative offset r_c, at ((r_c + s + 0.5 + (q - 1) / 4) / 2^d): q = 1 is the centre of cell
// r_c + s, q = 0 and 2 the centres of its lower and upper child cells.
struct CentreValueTable {
    double values[2][5][3][3] = {};

    // Derivative k of a function at a cell centre, from the table of its depth; 0 for a depth
    // without a table and for arguments outside the ranges below.
    // - Same depth: function (d, o) at the centre of cell b; 0 <= b, o < 2^d, |b - o| <= 1.
    // - childParent: function (d - 1, o) at the centre of cell b of depth d; d >= 1, b, o >= 0,
    //   b / 2 and o below 2^(d - 1), |b / 2 - o| <= 1.
    static double value(const std::vector<CentreValueTable>& tables, int d, int b, int o, int k,
                        bool childParent);
};

// Values at the faces and midpoints of the cells from two below to three above the function's
// own cell: entry [k][c][q] is derivative k of the function at r_c at (r_c - 2 + q / 2) / 2^d.
struct CornerValueTable {
    double values[2][5][11] = {};

    // Derivative k of a function at the lower (t = 0) or upper (t = 1) face of a cell, from the
    // table of its depth; 0 for a depth without a table and for arguments outside the ranges
    // below. Another t prints "[WARNING] Clamping corner to {0,1}" on standard error and is
    // clamped into [0, 1].
    // - Same depth: function (d, o) at (b + t) / 2^d; 0 <= b, o < 2^d, |b - o| <= 2.
    // - childParent: function (d - 1, o) at face t of cell b of depth d; d >= 1, b, o >= 0, b / 2
    //   and o below 2^(d - 1), |b / 2 - o| <= 2.
    static double value(const std::vector<CornerValueTable>& tables, int d, int b, int t, int o, int k,
                        bool childParent);
};

// The basis functions of all depths up to maxDepth, built once per solve and read-only
// afterwards (from any number of threads).
struct BasisFunctionData {
    // The weight of the reflected copies at the cube's faces (1 in every solve).
    int boundaryType = 1;
    // Integrals of products of unit-cell pieces, filled on construction.
    PieceIntegrals pieceIntegrals;
    int maxDepth = -1;
    // 2^(maxDepth + 1) - 1.
    std::uint64_t functionCount = 0;

    // The base B-spline B(t), support [-1.5, 1.5], and its boundary-adapted forms
    // B(t) + b B(t + 1), B(t) + b B(t - 1) and B(t) + b B(t + 1) + b B(t - 1).
    PiecewisePolynomial<2> baseFunction;
    PiecewisePolynomial<2> leftFunction;
    PiecewisePolynomial<2> rightFunction;
    PiecewisePolynomial<2> leftRightFunction;
    PiecewisePolynomial<1> baseDerivative;
    PiecewisePolynomial<1> leftDerivative;
    PiecewisePolynomial<1> rightDerivative;
    PiecewisePolynomial<1> leftRightDerivative;

    // Each function's pieces on the unit cells [-1.5, -0.5], [-0.5, 0.5] and [0.5, 1.5].
    FunctionComponents baseComponents;
    FunctionComponents leftComponents;
    FunctionComponents rightComponents;
    FunctionComponents leftRightComponents;

    // Function i in cube coordinates, and its pieces over the cells c - 1.5w .. c - 0.5w,
    // c - 0.5w .. c + 0.5w and c + 0.5w .. c + 1.5w; functionCount entries each.
    std::unique_ptr<PiecewisePolynomial<2>[]> functions;
    std::unique_ptr<FunctionComponents[]> components;

    // Builds every field but pieceIntegrals for depths 0 to maxDepth; boundaryType weights the
    // reflected copies in the functions and their components alike. Throws BadAllocation when
    // the per-function arrays cannot be had, leaving them released and functionCount 0.
    void set(int maxDepth, int boundaryType);

    // The value (or first derivative) of function (depth, offset) at cube coordinate t; 0 for an
    // offset outside [0, 2^depth). The depth must lie in [0, maxDepth].
    double basisValue(int depth, int offset, double t, bool derivative) const;

    // Resizes tables to maxDepth + 1 and fills them; offsets outside a depth's range (the
    // representatives 1, 2, 3 at depth 0, 2 at depth 1) give rows of zeros.
    void buildCentreValueTables(std::vector<CentreValueTable>& tables) const;
    void buildCornerValueTables(std::vector<CornerValueTable>& tables) const;
};

}  // namespace poisson6
