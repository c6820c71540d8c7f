/*
 * Computes weighted sums of octree coefficients: the implicit function at a leaf's centre or
 * corner, and the share that one finer depth adds at a sample point. The set functions each
 * prepare one depth, turning one-dimensional table values into 3 x 3 x 3 weights. The Octree
 * methods then pair those weights, or direct table lookups for leaves near the cube's faces, with
 * the coefficients of the nodes held in a NeighbourKey. They only read that key, so its rows must
 * already be filled for the same node. The finer evaluation uses neither tables nor stencils and
 * evaluates the basis polynomials at the point itself.
 */
#include "processing/poisson/solution_evaluation.h"

#include <cstdio>

#include "processing/poisson/octree.h"

namespace poisson6 {

namespace {

// Reads one axis out of a child or corner number. Corner 5 is binary 101, so axes 0, 1 and 2 give
// 1, 0 and 1: the upper side in x and z, the lower side in y.
inline int bit(int number, int axis) {
    return (number >> axis) & 1;
}

}  // namespace

// Takes one cell in the middle of the depth as representative. Away from the cube's faces the
// basis functions are shifted copies of each other, so its weights hold for every interior leaf of
// that depth.
void setCentreStencils(const std::vector<CentreValueTable>& tables, int d, EvaluationStencils& stencils) {
    // At d = 1 the cell would be c = 1 and its neighbours 0, 1 and 2, but that depth has only
    // offsets 0 and 1. The set is left as it was.
    if (d < 2) {
        return;
    }
    const int c = 1 << (d - 1);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                const double w = CentreValueTable::value(tables, d, c, c - 1 + i, 0, false) *
                                 CentreValueTable::value(tables, d, c, c - 1 + j, 0, false) *
                                 CentreValueTable::value(tables, d, c, c - 1 + k, 0, false);
                // getCenterValue also rounds its table products to float, so both of its paths
                // work with weights of the same precision.
                stencils.centre[i][j][k] = static_cast<float>(w);
            }
        }
    }
    // At d = 2 the parent would be e = 1 with neighbours 0 to 2, one more than depth 1 has.
    if (d < 3) {
        return;
    }
    const int e = 1 << (d - 2);
    for (int child = 0; child < 8; ++child) {
        // c is even here, so adding the child bit yields the two halves of parent e. For d = 3, c
        // = 4 and e = 2: cells 4 and 5 both halve to 2, and the parent neighbours are 1 to 3.
        const int b[3] = {c + bit(child, 0), c + bit(child, 1), c + bit(child, 2)};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                for (int k = 0; k < 3; ++k) {
                    // With the last argument true, the cell offset counts in depth d while the
                    // function offset counts in depth d - 1.
                    const double w = CentreValueTable::value(tables, d, b[0], e - 1 + i, 0, true) *
                                     CentreValueTable::value(tables, d, b[1], e - 1 + j, 0, true) *
                                     CentreValueTable::value(tables, d, b[2], e - 1 + k, 0, true);
                    stencils.centreParent[child][i][j][k] = static_cast<float>(w);
                }
            }
        }
    }
}

namespace {

// The corner products of one position: derivative flags per axis (all 0 for the value).
double cornerProduct(const std::vector<CornerValueTable>& tables, int d, const int b[3], int corner,
                     const int o[3], const int k[3], bool childParent) {
    // Along each axis the corner's bit selects the lower or upper face of cell b, and k selects
    // the function's value or its derivative there.
    return CornerValueTable::value(tables, d, b[0], bit(corner, 0), o[0], k[0], childParent) *
           CornerValueTable::value(tables, d, b[1], bit(corner, 1), o[1], k[1], childParent) *
           CornerValueTable::value(tables, d, b[2], bit(corner, 2), o[2], k[2], childParent);
}

const int valueFlags[3] = {0, 0, 0};
// Row a differentiates along axis a alone. The basis function is a product of one factor per axis,
// so a partial derivative replaces just that one factor.
const int gradientFlags[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// Calls fill(corner, child, i, j, k, cell offsets, function offsets, childParent) for every entry
// of the same-depth (d >= 2; child 0 only) and parent-depth (d >= 3) corner sets.
template <class Fill>
void forCornerStencilEntries(int d, Fill&& fill) {
    if (d < 2) {
        return;
    }
    const int c = 1 << (d - 1);
    for (int corner = 0; corner < 8; ++corner) {
        const int b[3] = {c, c, c};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                for (int k = 0; k < 3; ++k) {
                    const int o[3] = {c - 1 + i, c - 1 + j, c - 1 + k};
                    // The child argument is -1 for this set, so a callback must test childParent
                    // before using it as an index.
                    fill(corner, -1, i, j, k, b, o, false);
                }
            }
        }
    }
    if (d < 3) {
        return;
    }
    const int e = 1 << (d - 2);
    // All 27 positions are filled for each of the 64 corner and child pairs, 1728 entries in
    // total. cornerSums later reads only the positions whose functions reach the corner.
    for (int corner = 0; corner < 8; ++corner) {
        for (int child = 0; child < 8; ++child) {
            const int b[3] = {c + bit(child, 0), c + bit(child, 1), c + bit(child, 2)};
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    for (int k = 0; k < 3; ++k) {
                        const int o[3] = {e - 1 + i, e - 1 + j, e - 1 + k};
                        fill(corner, child, i, j, k, b, o, true);
                    }
                }
            }
        }
    }
}

}  // namespace

// Corner weights stay in double, unlike the centre weights, because cornerSums accumulates in
// double.
void setCornerStencils(const std::vector<CornerValueTable>& tables, int d, EvaluationStencils& stencils) {
    forCornerStencilEntries(
        d, [&](int corner, int child, int i, int j, int k, const int* b, const int* o, bool childParent) {
            const double w = cornerProduct(tables, d, b, corner, o, valueFlags, childParent);
            if (childParent) {
                stencils.cornerParent[corner][child][i][j][k] = w;
            } else {
                stencils.corner[corner][i][j][k] = w;
            }
        });
}

// Visits the same entries as setCornerStencils but stores three products for each, one per row of
// gradientFlags.
void setCornerGradientStencils(const std::vector<CornerValueTable>& tables, int d,
                               EvaluationStencils& stencils) {
    forCornerStencilEntries(
        d, [&](int corner, int child, int i, int j, int k, const int* b, const int* o, bool childParent) {
            for (int axis = 0; axis < 3; ++axis) {
                const double w = cornerProduct(tables, d, b, corner, o, gradientFlags[axis], childParent);
                if (childParent) {
                    stencils.cornerGradientParent[corner][child][i][j][k][axis] = w;
                } else {
                    stencils.cornerGradient[corner][i][j][k][axis] = w;
                }
            }
        });
}

// Adds up to 27 terms from the leaf's own depth and up to 27 from its parent's. The key must hold
// this leaf's neighbours, and isInterior may be true only where the stencils apply: the weights
// are then taken by position, without looking at the leaf's offsets.
float Octree::getCenterValue(const NeighbourKey& key, const OctNode* leaf, const float* solution,
                             const float* coarseSolution, const std::vector<CentreValueTable>& tables,
                             const EvaluationStencils& stencils, bool isInterior) const {
    // The warning does not stop the evaluation. For a node with children the result simply leaves
    // out the depths below it.
    if (leaf->children != nullptr) {
        std::fputs("[WARNING] getCenterValue assumes leaf node\n", stderr);
    }
    int d, o[3];
    decodeKey(leaf->key, d, o[0], o[1], o[2]);
    float value = 0;
    const Neighbours3& row = key.neighbours[static_cast<std::size_t>(d)];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                const OctNode* n = row.entries[i][j][k];
                // The tree is adaptive, so a neighbour position can be without a node; it then
                // adds nothing.
                if (n == nullptr) {
                    continue;
                }
                double w;
                if (isInterior) {
                    w = stencils.centre[i][j][k];
                } else {
                    int nd, no[3];
                    decodeKey(n->key, nd, no[0], no[1], no[2]);
                    w = CentreValueTable::value(tables, d, o[0], no[0], 0, false) *
                        CentreValueTable::value(tables, d, o[1], no[1], 0, false) *
                        CentreValueTable::value(tables, d, o[2], no[2], 0, false);
                }
                // Both the weight and the running sum are float here, so rounding differs from the
                // corner evaluation, which sums in double.
                value += solution[n->nodeIndex] * static_cast<float>(w);
            }
        }
    }
    // At minDepth there is no coarser part to add, and neither the child position nor row d - 1 is
    // read.
    if (d > minDepth) {
        const int child = leaf->childPosition();
        const Neighbours3& parentRow = key.neighbours[static_cast<std::size_t>(d - 1)];
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                for (int k = 0; k < 3; ++k) {
                    const OctNode* m = parentRow.entries[i][j][k];
                    if (m == nullptr) {
                        continue;
                    }
                    double w;
                    if (isInterior) {
                        // The eight children sit differently within the parent, so the same parent
                        // neighbour weighs differently for each; hence the child index.
                        w = stencils.centreParent[child][i][j][k];
                    } else {
                        int md, mo[3];
                        decodeKey(m->key, md, mo[0], mo[1], mo[2]);
                        w = CentreValueTable::value(tables, d, o[0], mo[0], 0, true) *
                            CentreValueTable::value(tables, d, o[1], mo[1], 0, true) *
                            CentreValueTable::value(tables, d, o[2], mo[2], 0, true);
                    }
                    value += coarseSolution[m->nodeIndex] * static_cast<float>(w);
                }
            }
        }
    }
    return value;
}

namespace {

// The value (and, with gradient, the gradient) at a corner of a leaf: the neighbours whose
// functions do not vanish there, with their stencil or table weights, summed in double.
template <bool WithGradient>
void cornerSums(const Octree& tree, const NeighbourKey& key, const OctNode* leaf, int corner,
                const float* solution, const float* coarseSolution,
                const std::vector<CornerValueTable>& tables, const EvaluationStencils& stencils,
                bool isInterior, double sums[4]) {
    int d, o[3];
    decodeKey(leaf->key, d, o[0], o[1], o[2]);
    const int b[3] = {bit(corner, 0), bit(corner, 1), bit(corner, 2)};
    // Slot 0 receives the value and slots 1 to 3 the derivatives along x, y and z. Without
    // WithGradient the last three stay 0.
    for (int s = 0; s < 4; ++s) {
        sums[s] = 0;
    }

    // Same depth: per axis the two functions whose support holds the corner inside.
    int start[3], end[3];
    // A function spans three cells and vanishes at the ends of its support. A lower corner (bit 0)
    // is therefore reached by positions 0 and 1, an upper corner by 1 and 2, which leaves 2 x 2 x
    // 2 = 8 nodes to visit.
    for (int a = 0; a < 3; ++a) {
        start[a] = b[a];
        end[a] = b[a] + 2;
    }
    const Neighbours3& row = key.neighbours[static_cast<std::size_t>(d)];
    for (int i = start[0]; i < end[0]; ++i) {
        for (int j = start[1]; j < end[1]; ++j) {
            for (int k = start[2]; k < end[2]; ++k) {
                const OctNode* n = row.entries[i][j][k];
                if (n == nullptr) {
                    continue;
                }
                const double coefficient = solution[n->nodeIndex];
                if (isInterior) {
                    sums[0] += coefficient * stencils.corner[corner][i][j][k];
                    if (WithGradient) {
                        for (int axis = 0; axis < 3; ++axis) {
                            sums[1 + axis] += coefficient * stencils.cornerGradient[corner][i][j][k][axis];
                        }
                    }
                } else {
                    int nd, no[3];
                    decodeKey(n->key, nd, no[0], no[1], no[2]);
                    sums[0] += coefficient * cornerProduct(tables, d, o, corner, no, valueFlags, false);
                    if (WithGradient) {
                        for (int axis = 0; axis < 3; ++axis) {
                            sums[1 + axis] += coefficient * cornerProduct(tables, d, o, corner, no,
                                                                          gradientFlags[axis], false);
                        }
                    }
                }
            }
        }
    }
    // The same limit as in getCenterValue: a leaf at minDepth has no coarser contribution.
    if (d <= tree.minDepth) {
        return;
    }

    // Parent depth: where the corner lies at the parent cell's middle all three functions count.
    const int child = leaf->childPosition();
    // When corner and child bits agree, the corner lies on the parent's own face and the range
    // from above still fits. When they differ, it is at the parent's middle. Corner 1 of child 0
    // differs in x only, giving ranges 0 to 2, 0 to 1 and 0 to 1: 12 nodes.
    for (int a = 0; a < 3; ++a) {
        if (b[a] != bit(child, a)) {
            start[a] = 0;
            end[a] = 3;
        }
    }
    const Neighbours3& parentRow = key.neighbours[static_cast<std::size_t>(d - 1)];
    for (int i = start[0]; i < end[0]; ++i) {
        for (int j = start[1]; j < end[1]; ++j) {
            for (int k = start[2]; k < end[2]; ++k) {
                const OctNode* m = parentRow.entries[i][j][k];
                if (m == nullptr) {
                    continue;
                }
                // Parent nodes take their coefficients from coarseSolution. Using solution here
                // would count the parent depth alone and lose everything coarser.
                const double coefficient = coarseSolution[m->nodeIndex];
                if (isInterior) {
                    sums[0] += coefficient * stencils.cornerParent[corner][child][i][j][k];
                    if (WithGradient) {
                        for (int axis = 0; axis < 3; ++axis) {
                            sums[1 + axis] +=
                                coefficient * stencils.cornerGradientParent[corner][child][i][j][k][axis];
                        }
                    }
                } else {
                    int md, mo[3];
                    decodeKey(m->key, md, mo[0], mo[1], mo[2]);
                    sums[0] += coefficient * cornerProduct(tables, d, o, corner, mo, valueFlags, true);
                    if (WithGradient) {
                        for (int axis = 0; axis < 3; ++axis) {
                            sums[1 + axis] += coefficient * cornerProduct(tables, d, o, corner, mo,
                                                                          gradientFlags[axis], true);
                        }
                    }
                }
            }
        }
    }
}

}  // namespace

float Octree::getCornerValue(const NeighbourKey& key, const OctNode* leaf, int corner, const float* solution,
                             const float* coarseSolution, const std::vector<CornerValueTable>& tables,
                             const EvaluationStencils& stencils, bool isInterior) const {
    double sums[4];
    cornerSums<false>(*this, key, leaf, corner, solution, coarseSolution, tables, stencils, isInterior, sums);
    return static_cast<float>(sums[0]);
}

// The value comes from the same additions as in getCornerValue, so asking for the gradient as well
// does not change it.
CornerSample Octree::getCornerValueAndGradient(const NeighbourKey& key, const OctNode* leaf, int corner,
                                               const float* solution, const float* coarseSolution,
                                               const std::vector<CornerValueTable>& tables,
                                               const EvaluationStencils& stencils, bool isInterior) const {
    double sums[4];
    cornerSums<true>(*this, key, leaf, corner, solution, coarseSolution, tables, stencils, isInterior, sums);
    CornerSample sample;
    sample.value = static_cast<float>(sums[0]);
    for (int axis = 0; axis < 3; ++axis) {
        sample.gradient[axis] = static_cast<float>(sums[1 + axis]);
    }
    return sample;
}

// Sums the functions of depth d + 1 around the child cell that holds the point, then scales by the
// point's weight. Neither the node's own depth nor coarser ones are included.
float Octree::finerValueAtPoint(const ScreeningPoint& point, const NeighbourKey& key, const OctNode* node,
                                const float* fineSolution) const {
    int d, o[3];
    decodeKey(node->key, d, o[0], o[1], o[2]);
    Neighbours3 children;
    const Point3f p(point.x, point.y, point.z);
    // No child neighbourhood was found for the point, so the finer depth contributes nothing.
    if (!key.getChildNeighbours(p, d, children)) {
        return 0;
    }
    // The child cell holding the point, by the same comparisons the key made.
    Point3f centre;
    float width;
    node->centreAndWidth(centre, width);
    const int bits = childBits(p, centre);
    const double coords[3] = {point.x, point.y, point.z};
    const int count = 1 << (d + 1);
    double values[3][3];
    for (int a = 0; a < 3; ++a) {
        // The child's offset at depth d + 1. A node at offset 2 with bit 1 gives h = 5, and the
        // loop below visits functions 4, 5 and 6.
        const int h = 2 * o[a] + bit(bits, a);
        for (int i = 0; i < 3; ++i) {
            const int offset = h - 1 + i;
            // Each function has one polynomial piece per cell of its support. Cell h is the last
            // cell of function h - 1, the middle one of h and the first of h + 1, hence pieces 2,
            // 1 and 0. The range test comes first so that no function index is formed for an
            // offset outside the depth.
            values[a][i] = offset >= 0 && offset < count
                               ? basis.components[functionIndexOf(d + 1, offset)].pieces[2 - i](coords[a])
                               : 0.0;
        }
    }
    double sum = 0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                const OctNode* n = children.entries[i][j][k];
                // Nodes with a negative index have no entry in fineSolution and must be skipped
                // before the lookup.
                if (n == nullptr || n->nodeIndex < 0) {
                    continue;
                }
                sum += double(fineSolution[n->nodeIndex]) * values[0][i] * values[1][j] * values[2][k];
            }
        }
    }
    return static_cast<float>(point.weight * sum);
}

}  // namespace poisson6
