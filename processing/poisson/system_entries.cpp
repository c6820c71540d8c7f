/*
 * Computes the entries of the linear system over the octree's node functions: the matrix rows of
 * one depth, and the corrections that a coarser depth's solution makes to the right-hand side.
 * Each entry is a three-dimensional integral, put together from one-dimensional integrals that
 * integralValue reads from per-depth tables. The stencil setters evaluate these products once
 * around a node in the middle of a depth. For nodes far enough from the border, setMatrixRow and
 * updateConstraintFromCoarser copy the stencil values, so the stencil must be set for the node's
 * depth beforehand; for the others they compute each entry. With constrainValues both also bring
 * in terms from the screening points.
 */
#include "processing/poisson/system_entries.h"

#include <cstddef>

#include "processing/poisson/octree.h"
#include "processing/poisson/position_keys.h"

namespace poisson6 {

// Looks up the integral of the product of two one-dimensional functions: o1 at depth d, and o2 at
// depth d or, with childParent, at depth d - 1. A depth without a table, an offset outside its
// depth or a pair more than 2 apart gives 0, so callers may pass neighbour positions that do not
// exist.
double integralValue(const std::vector<DepthIntegralTable>& tables, int d, int o1, int o2, bool derivative1,
                     bool derivative2, bool childParent) {
    if (d < 0 || static_cast<std::size_t>(d) >= tables.size()) {
        return 0;
    }
    // 0 is value times value, 1 differentiates only the first function, 2 only the second, 3 both.
    const int kind = int(derivative1) + 2 * int(derivative2);
    if (!childParent) {
        const int count = 1 << d;
        if (o1 < 0 || o2 < 0 || o1 >= count || o2 >= count || o2 - o1 > 2 || o1 - o2 > 2) {
            return 0;
        }
        // The column is the signed distance moved from -2..2 to 0..4: o1 = 5 and o2 = 4 read
        // column 1.
        return tables[d].values[kind][offsetClass(o1, d)][o2 - o1 + 2];
    }
    // The sign test must precede the halving: -1 / 2 is 0 in C++, so a child offset of -1 would
    // otherwise pass as a child of parent 0.
    if (d < 1 || o1 < 0 || o2 < 0) {
        return 0;
    }
    // Distances are taken at the parent's depth, which has half as many offsets; p >= count also
    // rejects an o1 beyond depth d.
    const int count = 1 << (d - 1);
    const int p = o1 / 2;
    if (p >= count || o2 >= count || o2 - p > 2 || p - o2 > 2) {
        return 0;
    }
    // Child-parent rows start at 5, two per class of the parent, the even child first. With d = 3,
    // o1 = 5 and o2 = 3, p is 2, the row is 5 + 2 * offsetClass(2, 2) + 1 and the column is 3.
    return tables[d].values[kind][5 + 2 * offsetClass(p, d - 1) + o1 % 2][o2 - p + 2];
}

namespace {

// Per axis: value.value, derivative.derivative and the divergence integral of the pair.
struct AxisIntegrals {
    double vv[3];
    double dd[3];
};

AxisIntegrals axisIntegrals(const std::vector<DepthIntegralTable>& tables, int d, const int u[3],
                            const int v[3], bool childParent) {
    AxisIntegrals result;
    for (int a = 0; a < 3; ++a) {
        result.vv[a] = integralValue(tables, d, u[a], v[a], false, false, childParent);
        result.dd[a] = integralValue(tables, d, u[a], v[a], true, true, childParent);
    }
    return result;
}

}  // namespace

// The integral of the dot product of the two functions' gradients. Each function is a product of
// one function per axis, so the integral splits into three products, each with the derivatives on
// one axis and plain values on the other two.
double laplacianEntry(const std::vector<DepthIntegralTable>& tables, int d, const int u[3], const int v[3],
                      bool childParent) {
    const AxisIntegrals i = axisIntegrals(tables, d, u, v, childParent);
    return i.dd[0] * i.vv[1] * i.vv[2] + i.vv[0] * i.dd[1] * i.vv[2] + i.vv[0] * i.vv[1] * i.dd[2];
}

// Component a integrates one function times the derivative along axis a of the other; which names
// the function that is differentiated.
Point3d divergenceVector(const std::vector<DepthIntegralTable>& tables, int d, const int u[3], const int v[3],
                         bool childParent, DivergenceSide which) {
    double vv[3];
    double g[3];
    const bool first = which == DivergenceSide::first;
    for (int a = 0; a < 3; ++a) {
        vv[a] = integralValue(tables, d, u[a], v[a], false, false, childParent);
        g[a] = integralValue(tables, d, u[a], v[a], first, !first, childParent);
    }
    return Point3d(g[0] * vv[1] * vv[2], vv[0] * g[1] * vv[2], vv[0] * vv[1] * g[2]);
}

namespace {

// Calls fill(node offsets, neighbour offsets, i, j, k) for every position of a stencil of depth d:
// the node at c + child bits, its neighbours at base - 2 + (i, j, k).
template <class Fill>
void forStencilPositions(int nodeOffset, const int bits[3], int base, Fill&& fill) {
    const int u[3] = {nodeOffset + bits[0], nodeOffset + bits[1], nodeOffset + bits[2]};
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) {
            for (int k = 0; k < 5; ++k) {
                // Some of these offsets may lie outside the depth: at d = 2 the centre 2 has
                // neighbours 0 to 4, and 4 does not exist. Their entries become 0 through
                // integralValue.
                const int v[3] = {base - 2 + i, base - 2 + j, base - 2 + k};
                fill(u, v, i, j, k);
            }
        }
    }
}

}  // namespace

void setLaplacianStencil(const std::vector<DepthIntegralTable>& tables, int d, LaplacianStencil& out) {
    // Below depth 2 out is left untouched. setMatrixRow does not read it there, since a margin of
    // 2 on both sides first leaves interior nodes at depth 3.
    if (d < 2) {
        return;
    }
    const int c = 1 << (d - 1);
    const int bits[3] = {0, 0, 0};
    forStencilPositions(c, bits, c, [&](const int* u, const int* v, int i, int j, int k) {
        out.entries[i][j][k] = laplacianEntry(tables, d, u, v, false);
    });
}

void setLaplacianChildStencils(const std::vector<DepthIntegralTable>& tables, int d,
                               LaplacianChildStencils& out) {
    if (d < 2) {
        return;
    }
    // From depth 2 on c is even, so c + bit has the parity of the bit and all eight children share
    // the parent at c / 2, around which the coarser neighbours are centred.
    const int c = 1 << (d - 1);
    for (int child = 0; child < 8; ++child) {
        const int bits[3] = {child & 1, (child >> 1) & 1, (child >> 2) & 1};
        LaplacianStencil& stencil = out.child[bits[0]][bits[1]][bits[2]];
        forStencilPositions(c, bits, c / 2, [&](const int* u, const int* v, int i, int j, int k) {
            stencil.entries[i][j][k] = laplacianEntry(tables, d, u, v, true);
        });
    }
}

// The centre node is the first function and the neighbour the second, so DivergenceSide::first
// differentiates the centre node's function.
void setDivergenceStencil(const std::vector<DepthIntegralTable>& tables, int d, DivergenceStencil& out,
                          DivergenceSide which) {
    if (d < 2) {
        return;
    }
    const int c = 1 << (d - 1);
    const int bits[3] = {0, 0, 0};
    forStencilPositions(c, bits, c, [&](const int* u, const int* v, int i, int j, int k) {
        out.entries[i][j][k] = divergenceVector(tables, d, u, v, false, which);
    });
}

// Here the first function is the child's, at depth d, and the second is the coarser neighbour's,
// at depth d - 1.
void setDivergenceChildStencils(const std::vector<DepthIntegralTable>& tables, int d,
                                DivergenceChildStencils& out, DivergenceSide which) {
    if (d < 2) {
        return;
    }
    const int c = 1 << (d - 1);
    for (int child = 0; child < 8; ++child) {
        const int bits[3] = {child & 1, (child >> 1) & 1, (child >> 2) & 1};
        DivergenceStencil& stencil = out.child[bits[0]][bits[1]][bits[2]];
        forStencilPositions(c, bits, c / 2, [&](const int* u, const int* v, int i, int j, int k) {
            stencil.entries[i][j][k] = divergenceVector(tables, d, u, v, true, which);
        });
    }
}

namespace {

void nodeOffsets(const OctNode* node, int& depth, int offsets[3]) {
    decodeKey(node->key, depth, offsets[0], offsets[1], offsets[2]);
}

// True when every offset keeps at least margin cells from both ends: margin 2 at depth 3 accepts
// offsets 2 to 5.
bool allInside(const int offsets[3], int depth, int margin) {
    const int count = 1 << depth;
    for (int a = 0; a < 3; ++a) {
        if (offsets[a] < margin || offsets[a] >= count - margin) {
            return false;
        }
    }
    return true;
}

// The values at a screening point's coordinates of the depth-d functions around the cell at
// offsets cell: values[a][t] is function cell[a] - 1 + t along axis a on that cell (the upper piece
// of the left function, the middle piece of its own, the lower piece of the right one); 0 for an
// offset outside the depth.
void screeningValues(const BasisFunctionData& basis, int depth, const int cell[3],
                     const ScreeningPoint& point, float values[3][3]) {
    const double coords[3] = {point.x, point.y, point.z};
    const int count = 1 << depth;
    for (int a = 0; a < 3; ++a) {
        for (int t = 0; t < 3; ++t) {
            const int offset = cell[a] - 1 + t;
            // The cell lies 1 - t cells from the function's own cell, and piece 1 is the one on
            // its own cell, hence piece 2 - t. The range test comes first so that no function
            // index is formed for an offset outside the depth.
            values[a][t] =
                offset >= 0 && offset < count
                    ? static_cast<float>(
                          basis.components[functionIndexOf(depth, offset)].pieces[2 - t](coords[a]))
                    : 0.0f;
        }
    }
}

}  // namespace

// Writes the node's row, diagonal first, and returns the number of entries, at most 125, for which
// row must have room. The centre of neighbours must not be null. Columns are node indices relative
// to columnBase.
int Octree::setMatrixRow(const ScreeningPoints& screening, const Neighbours5& neighbours, MatrixEntry* row,
                         int columnBase, const std::vector<DepthIntegralTable>& tables,
                         const LaplacianStencil& stencil, bool symmetric) const {
    const OctNode* node = neighbours.centre();
    int depth, o[3];
    nodeOffsets(node, depth, o);
    // With a margin of 2 all five neighbour offsets on each axis lie inside the depth, so the
    // values computed around the middle node apply here too.
    const bool interior = allInside(o, depth, 2);

    // The screening term between the node and each neighbour: the weighted products of the two
    // functions at the screening points of the 27 cells the node's function covers.
    NeighbourBlock<float, 5> screeningTerms;
    if (constrainValues) {
        float centreTerm = 0;
        for (int i = 1; i <= 3; ++i) {
            for (int j = 1; j <= 3; ++j) {
                for (int k = 1; k <= 3; ++k) {
                    const OctNode* q = neighbours.entries[i][j][k];
                    const int index = q != nullptr ? lookupIndex(screening.indices, q) : -1;
                    if (index < 0) {
                        continue;
                    }
                    const ScreeningPoint& point = screening.points[static_cast<std::size_t>(index)];
                    const int cell[3] = {o[0] - 2 + i, o[1] - 2 + j, o[2] - 2 + k};
                    float values[3][3];
                    screeningValues(basis, depth, cell, point, values);
                    // The node sits at position 2, so its function is t = 3 - (q's position).
                    const float beta = values[0][3 - i] * values[1][3 - j] * values[2][3 - k];
                    // For i = 1 the cell is o[0] - 1, its functions are o[0] - 2 to o[0], and the
                    // node's own is t = 2. Function a therefore belongs to block position i - 1 +
                    // a, which is where the loops below add it.
                    const float scale = point.weight * beta;
                    for (int a = 0; a < 3; ++a) {
                        for (int b = 0; b < 3; ++b) {
                            for (int c = 0; c < 3; ++c) {
                                screeningTerms.entries[i - 1 + a][j - 1 + b][k - 1 + c] +=
                                    scale * (values[0][a] * values[1][b] * values[2][c]);
                            }
                        }
                    }
                    centreTerm += point.weight * beta * beta;
                }
            }
        }
        // Assigned, not added: the loops above have already put the same products into the centre,
        // and adding would count them twice.
        screeningTerms.centre() = centreTerm;
    }

    float diagonal =
        static_cast<float>(interior ? stencil.centre() : laplacianEntry(tables, depth, o, o, false));
    if (constrainValues) {
        diagonal += screeningTerms.centre();
    }
    // The symmetric form stores each pair of nodes once. A product that applies every entry both
    // as stored and transposed meets the diagonal twice, so a diagonal of 6 is stored as 3.
    if (symmetric) {
        diagonal *= 0.5f;
    }
    int count = 0;
    row[count].column = node->nodeIndex - columnBase;
    row[count].value = diagonal;
    ++count;

    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) {
            for (int k = 0; k < 5; ++k) {
                const OctNode* m = neighbours.entries[i][j][k];
                // The node itself is skipped because its diagonal is already written; in the
                // symmetric form a neighbour with a lower index is left to that neighbour's own
                // row.
                if (m == nullptr || m == node || (!interior && m->nodeIndex < 0) ||
                    (symmetric && m->nodeIndex < node->nodeIndex)) {
                    continue;
                }
                double value;
                if (interior) {
                    value = stencil.entries[i][j][k];
                } else {
                    int md, mo[3];
                    nodeOffsets(m, md, mo);
                    value = laplacianEntry(tables, depth, o, mo, false);
                }
                if (constrainValues) {
                    value += screeningTerms.entries[i][j][k];
                }
                row[count].column = m->nodeIndex - columnBase;
                row[count].value = static_cast<float>(value);
                ++count;
            }
        }
    }
    return count;
}

// Subtracts from the node's constraint what the coarser solution already accounts for, so that
// this depth solves only for the remainder. parentNeighbours must be centred on the node's parent,
// and childStencil must be the one for this node's position among its parent's children.
void Octree::updateConstraintFromCoarser(const ScreeningPoints& screening, const Neighbours5& neighbours,
                                         const Neighbours5& parentNeighbours, const OctNode* node,
                                         float* constraints, const float* coarseSolution,
                                         const std::vector<DepthIntegralTable>& tables,
                                         const LaplacianStencil& childStencil) const {
    int depth, o[3];
    nodeOffsets(node, depth, o);
    if (depth <= minDepth) {
        return;
    }
    // A margin of 4 here is a margin of 2 at the parent's depth: at depth 4 it accepts offsets 4
    // to 11, whose parents 2 to 5 have all their neighbours within 0 to 7.
    const bool interior = allInside(o, depth, 4);
    int start[3] = {0, 0, 0};
    int end[3] = {5, 5, 5};
    // A child's function does not reach all five parent neighbours on an axis. The even child 2p
    // covers cells 2p - 1 to 2p + 1, inside parent cells p - 1 and p, so it misses the function at
    // p + 2; the odd child misses the one at p - 2.
    childRanges(node, start[0], end[0], start[1], end[1], start[2], end[2]);

    float& constraint = constraints[node->nodeIndex];
    for (int i = start[0]; i < end[0]; ++i) {
        for (int j = start[1]; j < end[1]; ++j) {
            for (int k = start[2]; k < end[2]; ++k) {
                const OctNode* m = parentNeighbours.entries[i][j][k];
                // A node with a negative index has no slot in coarseSolution.
                if (m == nullptr || m->nodeIndex < 0) {
                    continue;
                }
                const float c = coarseSolution[m->nodeIndex];
                double laplacian;
                if (interior) {
                    laplacian = childStencil.entries[i][j][k];
                } else {
                    int md, mo[3];
                    nodeOffsets(m, md, mo);
                    laplacian = laplacianEntry(tables, depth, o, mo, true);
                }
                constraint -= static_cast<float>(c * laplacian);
            }
        }
    }

    if (!constrainValues) {
        return;
    }
    // The coarser solution's values at the screening points of the cells the node's function
    // covers, weighted by that function.
    const FunctionComponents* own[3];
    for (int a = 0; a < 3; ++a) {
        own[a] = &basis.components[functionIndexOf(depth, o[a])];
    }
    double sum = 0;
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) {
            for (int k = 1; k <= 3; ++k) {
                const OctNode* q = neighbours.entries[i][j][k];
                const int index = q != nullptr ? lookupIndex(screening.indices, q) : -1;
                if (index < 0) {
                    continue;
                }
                const ScreeningPoint& point = screening.points[static_cast<std::size_t>(index)];
                // The cell at position i is o[0] - 2 + i, where the node's function has piece i -
                // 1, the same piece that screeningValues picks with t = 3 - i. point.weight is not
                // applied here, unlike in setMatrixRow, so point.value has to carry it already.
                const double value = own[0]->pieces[i - 1](point.x) * own[1]->pieces[j - 1](point.y) *
                                     own[2]->pieces[k - 1](point.z);
                sum += value * point.value;
            }
        }
    }
    constraint -= static_cast<float>(sum);
}

}  // namespace poisson6
