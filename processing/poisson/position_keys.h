#pragma once

#include <cstddef>
#include <cstdint>

#include "processing/poisson/basis_functions.h"
#include "processing/poisson/neighbour_key.h"
#include "processing/poisson/node_arrays.h"
#include "processing/poisson/octree_node.h"
#include "processing/poisson/point3.h"

// Small functions the solver's stages share: integer keys of node centres, corners, edges and
// faces on one common grid, the per-axis index of a node's basis function, tests on nodes and
// points, and the value of a coarser depth's solution at a screening point.
//
// Position keys: with D the octree's maximum depth, every centre, corner, edge midpoint and face
// centre of a node of depth d <= D lies on the grid of spacing 1 / 2^(D + 1); its grid coordinates
// c in [0, 2^(D + 1)] are packed as x + y 2^21 + z 2^42. Nodes of any depths that share a corner
// (edge, face) therefore share its key. The fields are not masked: D must be at most 19.

namespace poisson6 {

using PositionKey = std::uint64_t;

inline PositionKey packPositionKey(const std::uint32_t coords[3]) {
    return PositionKey(coords[0]) | (PositionKey(coords[1]) << 21) | (PositionKey(coords[2]) << 42);
}

// Every coordinate (2o + 1) 2^(D - d).
PositionKey centreKey(const OctNode* node, int maxDepth, std::uint32_t out[3]);
// Corner bits (bx, by, bz) of the cube numbering: every coordinate (o + b) 2^(D - d + 1).
PositionKey cornerKey(const OctNode* node, int corner, int maxDepth, std::uint32_t out[3]);
PositionKey cornerKey(int depth, const int offsets[3], int corner, int maxDepth, std::uint32_t out[3]);
// The edge's axis a and positions (i1, i2) on the other two axes: along a (2o + 1) 2^(D - d), on
// the other two, in axis order, (o + i) 2^(D - d + 1).
PositionKey edgeKey(const OctNode* node, int edge, int maxDepth, std::uint32_t out[3]);
// The face's axis a and side b: along a (o + b) 2^(D - d + 1), the other two (2o + 1) 2^(D - d).
PositionKey faceKey(const OctNode* node, int face, int maxDepth, std::uint32_t out[3]);

// The index of the node's basis function along each axis: 2^d - 1 + o.
void functionIndex(const OctNode* node, int out[3]);

// Every coordinate in [0, 1], bounds included (NaN is outside).
inline bool inDomain(const Point3f& p) {
    return p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1 && p.z >= 0 && p.z <= 1;
}

// The part of the parent's 5 x 5 x 5 neighbourhood that overlaps the node: per axis, child bit 1
// raises the start to 1, bit 0 lowers the end to 4; the other bound keeps the caller's value. A
// node without parent changes nothing.
void childRanges(const OctNode* node, int& startX, int& endX, int& startY, int& endY, int& startZ, int& endZ);

// The value at a screening point of the solution of the depth above node's, times the point's
// weight: the sum over the existing depth-(d - 1) nodes of key's row d - 1 (the block around
// node's parent; getNeighbours(node) must have been called) of coefficient x the product of the
// three one-dimensional basis functions at the point, in double precision. coefficients is
// indexed by nodeIndex (the caller offsets it by the depth's first index). 0 for d <= minDepth.
float coarserValueAtPoint(const ScreeningPoint& point, const NeighbourKey& key, const OctNode* node,
                          const float* coefficients, const BasisFunctionData& basis, int minDepth);

// The mean of count floats summed in single precision in index order (0 / 0 for none).
float vectorMean(const float* values, std::size_t count);
// (sum of x_i^p)^(1 / p) with single-precision powers; the elements are not made positive, so p
// should be even when they can be negative.
float vectorNorm(const float* values, std::size_t count, int p);

}  // namespace poisson6
