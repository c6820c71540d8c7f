/*
 * Builds the piecewise quadratic basis functions of every depth up to a maximum and tabulates
 * their values and derivatives. set makes one base function on unit cells, with variants for the
 * ends of the range, and scales and shifts a copy for each function index. basisValue evaluates
 * those copies, the two build methods sample it at cell centres and corners, and the static value
 * methods read the tables back. The order is therefore set, then build, then lookup.
 */
#include "processing/poisson/basis_functions.h"

#include <cstddef>
#include <cstdio>

namespace poisson6 {

namespace {

// A function given by its polynomial on consecutive intervals from the first start on (zero
// below the first start and from the last start on): piece k holds the change from target k - 1
// to target k, so the running sums reproduce the targets.
PiecewisePolynomial<2> fromTargets(const double* starts, const Polynomial<2>* targets, int count) {
    std::vector<PolynomialPiece<2>> pieces(static_cast<std::size_t>(count));
    Polynomial<2> sum;
    for (int k = 0; k < count; ++k) {
        pieces[k].start = starts[k];
        // Targets p, q and zero are stored as p, q - p and -q. A closing zero target thus cancels
        // everything before it and ends the function at the last start.
        pieces[k].polynomial = targets[k] - sum;
        sum += pieces[k].polynomial;
    }
    PiecewisePolynomial<2> result;
    result.set(pieces.data(), pieces.size());
    return result;
}

FunctionComponents scaledAndShifted(const FunctionComponents& source, double width, double centre) {
    FunctionComponents result;
    for (int j = 0; j < 3; ++j) {
        // Scaling comes first, while the cell is still centred on 0; the other way round the
        // centre would be scaled too.
        result.pieces[j] = source.pieces[j].scale(width).shift(centre);
    }
    return result;
}

}  // namespace

void BasisFunctionData::set(int depth, int type) {
    functions.reset();
    components.reset();
    boundaryType = type;
    maxDepth = depth;
    // Depths 0 to depth hold 1, 2, 4 and so on functions: depth 2 gives 1 + 2 + 4 = 7.
    functionCount = (std::uint64_t(1) << (depth + 1)) - 1;
    try {
        functions = newArray<PiecewisePolynomial<2>>(functionCount);
        components = newArray<FunctionComponents>(functionCount);
    } catch (...) {
        // If either allocation fails, the object is left with no arrays and a count of 0 before
        // the exception goes on. components needs no reset, being still null from the start of the
        // method.
        functions.reset();
        functionCount = 0;
        throw;
    }

    // The boundary type is the weight of the copy reflected at an end of the range: 0 drops it, 1
    // adds it and -1 subtracts it.
    const double b = type;
    baseFunction = PiecewisePolynomial<2>::bSpline(0.5);
    for (int j = 0; j < 3; ++j) {
        baseComponents.pieces[j] = quadraticPiece(j).shift(j - 1.5);
    }
    baseDerivative = baseFunction.derivative();

    // Polynomials of the base function on its three cells, moved one cell left (L) or right (R).
    const Polynomial<2>* c = baseComponents.pieces;
    Polynomial<2> left[3];
    Polynomial<2> right[3];
    // The base function is symmetric, so reflecting it in the face at -0.5 or 0.5 is the same as
    // moving it by one whole cell.
    for (int j = 0; j < 3; ++j) {
        left[j] = c[j].shift(-1) * b;
        right[j] = c[j].shift(1) * b;
    }
    const Polynomial<2> zero;
    {
        // The copy covers -2.5 to 0.5 and the base function -1.5 to 1.5, so the two cells between
        // -1.5 and 0.5 hold the sum of both.
        const double starts[5] = {-2.5, -1.5, -0.5, 0.5, 1.5};
        const Polynomial<2> targets[5] = {left[0], left[1] + c[0], left[2] + c[1], c[2], zero};
        leftFunction = fromTargets(starts, targets, 5);
    }
    {
        const double starts[5] = {-1.5, -0.5, 0.5, 1.5, 2.5};
        const Polynomial<2> targets[5] = {c[0], c[1] + right[0], c[2] + right[1], right[2], zero};
        rightFunction = fromTargets(starts, targets, 5);
    }
    {
        // With copies on both sides, the middle cell from -0.5 to 0.5 is the only one where all
        // three functions overlap.
        const double starts[6] = {-2.5, -1.5, -0.5, 0.5, 1.5, 2.5};
        const Polynomial<2> targets[6] = {left[0],         left[1] + c[0], left[2] + c[1] + right[0],
                                          c[2] + right[1], right[2],       zero};
        leftRightFunction = fromTargets(starts, targets, 6);
    }
    leftDerivative = leftFunction.derivative();
    rightDerivative = rightFunction.derivative();
    leftRightDerivative = leftRightFunction.derivative();

    // Only the pieces on the cube's side of the face remain; the reflected copy folds into them.
    leftComponents = baseComponents;
    // The copy's last piece, moved one cell left, lands on the middle cell. Piece 0 lies wholly
    // beyond the face at -0.5 and is cleared.
    leftComponents.pieces[1] += baseComponents.pieces[2].shift(-1) * b;
    leftComponents.pieces[0] = zero;
    rightComponents = baseComponents;
    rightComponents.pieces[1] += baseComponents.pieces[0].shift(1) * b;
    rightComponents.pieces[2] = zero;
    leftRightComponents = baseComponents;
    leftRightComponents.pieces[1] +=
        baseComponents.pieces[0].shift(1) * b + baseComponents.pieces[2].shift(-1) * b;
    leftRightComponents.pieces[0] = zero;
    leftRightComponents.pieces[2] = zero;

    for (std::uint64_t i = 0; i < functionCount; ++i) {
        int d = 0;
        int o = 0;
        functionDepthAndOffset(static_cast<std::int64_t>(i), d, o);
        // Depth 2, offset 1 gives width 0.25 and centre 0.375, so the three cells of the base
        // function cover 0 to 0.75.
        const double width = 1.0 / (1 << d);
        const double centre = (o + 0.5) * width;
        const int last = (1 << d) - 1;
        const PiecewisePolynomial<2>* function = &baseFunction;
        const FunctionComponents* pieces = &baseComponents;
        // Only depth 0 has a cell that is both first and last. This case must be tested first, or
        // the left variant would be taken and the right face ignored.
        if (o == 0 && o == last) {
            function = &leftRightFunction;
            pieces = &leftRightComponents;
        } else if (o == 0) {
            function = &leftFunction;
            pieces = &leftComponents;
        } else if (o == last) {
            function = &rightFunction;
            pieces = &rightComponents;
        }
        functions[i] = function->scale(width).shift(centre);
        components[i] = scaledAndShifted(*pieces, width, centre);
    }
}

double BasisFunctionData::basisValue(int depth, int offset, double t, bool derivative) const {
    if (offset < 0 || offset >= (1 << depth)) {
        return 0;
    }
    const PiecewisePolynomial<2>& function = functions[functionIndexOf(depth, offset)];
    if (!derivative) {
        return function.value(t);
    }
    // The value of the differentiated pieces, without building them.
    double sum = 0;
    // Each piece is a change that stays in force beyond its start, so the derivative at t is the
    // sum over all pieces begun before t. Stopping at the first later start relies on ascending
    // starts.
    for (std::size_t i = 0; i < function.size() && t > function[i].start; ++i) {
        sum += function[i].polynomial.derivative()(t);
    }
    return sum;
}

void BasisFunctionData::buildCentreValueTables(std::vector<CentreValueTable>& tables) const {
    tables.assign(static_cast<std::size_t>(maxDepth + 1), CentreValueTable());
    for (int d = 0; d <= maxDepth; ++d) {
        const double scale = 1 << d;
        for (int c = 0; c < 5; ++c) {
            const int r = representativeOffset(c, d);
            for (int s = -1; s <= 1; ++s) {
                for (int q = 0; q < 3; ++q) {
                    // q picks the centre of the cell's first half, of the cell itself or of its
                    // second half: at 0.25, 0.5 and 0.75 of its width. A function reaches 1.5
                    // cells from its centre, so one neighbour on each side is enough.
                    const double t = (r + 0.5 + s + (q - 1) * 0.25) / scale;
                    tables[d].values[0][c][s + 1][q] = basisValue(d, r, t, false);
                    tables[d].values[1][c][s + 1][q] = basisValue(d, r, t, true);
                }
            }
        }
    }
}

void BasisFunctionData::buildCornerValueTables(std::vector<CornerValueTable>& tables) const {
    tables.assign(static_cast<std::size_t>(maxDepth + 1), CornerValueTable());
    for (int d = 0; d <= maxDepth; ++d) {
        const double scale = 1 << d;
        for (int c = 0; c < 5; ++c) {
            const int r = representativeOffset(c, d);
            for (int q = 0; q <= 10; ++q) {
                // Slots run in half cells from two cells before the function's cell to two cells
                // after it: q = 4 is its own left corner and q = 6 its right one.
                const double t = (r - 2 + q / 2.0) / scale;
                tables[d].values[0][c][q] = basisValue(d, r, t, false);
                tables[d].values[1][c][q] = basisValue(d, r, t, true);
            }
        }
    }
}

namespace {

// k selects the table of values (0) or of derivatives (1); other k and depths without a table make
// the lookups return 0.
bool hasTable(std::size_t tableCount, int d, int k) {
    return d >= 0 && static_cast<std::size_t>(d) < tableCount && (k == 0 || k == 1);
}

}  // namespace

double CentreValueTable::value(const std::vector<CentreValueTable>& tables, int d, int b, int o, int k,
                               bool childParent) {
    if (!hasTable(tables.size(), d, k)) {
        return 0;
    }
    if (!childParent) {
        const int count = 1 << d;
        if (b < 0 || o < 0 || b >= count || o >= count || b - o > 1 || o - b > 1) {
            return 0;
        }
        return tables[d].values[k][offsetClass(o, d)][b - o + 1][1];
    }
    if (d < 1 || b < 0 || o < 0) {
        return 0;
    }
    const int count = 1 << (d - 1);
    // In this mode b is a cell at depth d and o a function one level coarser, so b is compared
    // through its parent p and the table of depth d - 1 is used.
    const int p = b / 2;
    if (p >= count || o >= count || p - o > 1 || o - p > 1) {
        return 0;
    }
    // The slot is 0 for a first child and 2 for a second. With d = 3, b = 5 and o = 2, p is 2 and
    // slot 2 gives the point 2.75 / 4, which is the centre 5.5 / 8 of cell 5.
    return tables[d - 1].values[k][offsetClass(o, d - 1)][p - o + 1][2 * (b % 2)];
}

double CornerValueTable::value(const std::vector<CornerValueTable>& tables, int d, int b, int t, int o, int k,
                               bool childParent) {
    // A corner other than 0 or 1 is reported and clamped, not refused; unclamped it could push the
    // slot beyond 0 to 10.
    if (t != 0 && t != 1) {
        std::fputs("[WARNING] Clamping corner to {0,1}\n", stderr);
        t = t < 0 ? 0 : 1;
    }
    if (!hasTable(tables.size(), d, k)) {
        return 0;
    }
    if (!childParent) {
        const int count = 1 << d;
        if (b < 0 || o < 0 || b >= count || o >= count || b - o > 2 || o - b > 2) {
            return 0;
        }
        // Whole cells are two slots apart: b = o + 1 with t = 1 gives 2 + 2 + 4 = 8, two cells
        // right of the function's left corner. The limit of 2 on the distance keeps the slot
        // within 0 to 10.
        return tables[d].values[k][offsetClass(o, d)][2 * (b - o) + 2 * t + 4];
    }
    if (d < 1 || b < 0 || o < 0) {
        return 0;
    }
    const int count = 1 << (d - 1);
    const int p = b / 2;
    if (p >= count || o >= count || p - o > 2 || o - p > 2) {
        return 0;
    }
    // A child is half a parent cell wide, so its index and corner each count one slot. For b = 5,
    // t = 1 and o = 2 the slot is 0 + 1 + 1 + 4 = 6, the parent's right corner.
    return tables[d - 1].values[k][offsetClass(o, d - 1)][2 * (p - o) + (b % 2) + t + 4];
}

}  // namespace poisson6
