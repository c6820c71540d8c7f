/*
 * Converts a node's depth and offsets into integer grid coordinates, and evaluates a coarser
 * depth's solution at a point. The key functions scale offsets by a left shift that depends on the
 * gap between the node's depth and maxDepth, leave the three coordinates in out and return them
 * packed. Nothing is cached or shared between calls. The coarser value instead depends on the
 * caller's NeighbourKey, whose row above the node must already be filled. Two plain reductions
 * over float arrays close the set.
 */
#include "processing/poisson/position_keys.h"

#include <cmath>

#include "processing/poisson/cube_numbering.h"

namespace poisson6 {

namespace {

void nodeDepthAndOffsets(const OctNode* node, int& depth, int offsets[3]) {
    decodeKey(node->key, depth, offsets[0], offsets[1], offsets[2]);
}

}  // namespace

PositionKey centreKey(const OctNode* node, int maxDepth, std::uint32_t out[3]) {
    int depth, o[3];
    nodeDepthAndOffsets(node, depth, o);
    // The node's depth must not exceed maxDepth, as a negative shift is undefined. With maxDepth
    // 3, depth 1 and offset 1 the shift is 2 and the coordinate (2 + 1) << 2 = 12, which is 12 /
    // 16 = 0.75, the middle of [0.5, 1].
    const int shift = maxDepth - depth;
    for (int a = 0; a < 3; ++a) {
        out[a] = static_cast<std::uint32_t>(2 * o[a] + 1) << shift;
    }
    return packPositionKey(out);
}

// Needs no node, so a corner can be named from depth and offsets alone; the node overload ends
// here too.
PositionKey cornerKey(int depth, const int offsets[3], int corner, int maxDepth, std::uint32_t out[3]) {
    int b[3];
    cubeCornerCoords(corner, b[0], b[1], b[2]);
    // One more than the shift for centres, because offsets here count whole cells and not half
    // cells.
    const int shift = maxDepth - depth + 1;
    for (int a = 0; a < 3; ++a) {
        out[a] = static_cast<std::uint32_t>(offsets[a] + b[a]) << shift;
    }
    return packPositionKey(out);
}

PositionKey cornerKey(const OctNode* node, int corner, int maxDepth, std::uint32_t out[3]) {
    int depth, o[3];
    nodeDepthAndOffsets(node, depth, o);
    return cornerKey(depth, o, corner, maxDepth, out);
}

PositionKey edgeKey(const OctNode* node, int edge, int maxDepth, std::uint32_t out[3]) {
    int depth, o[3];
    nodeDepthAndOffsets(node, depth, o);
    int axis, i1, i2;
    cubeEdgeParts(edge, axis, i1, i2);
    const int shift = maxDepth - depth;
    // The two axes other than axis in ascending order: 1, 2 for axis 0; 0, 2 for axis 1; 0, 1 for
    // axis 2. i1 and i2 belong to them in that order.
    const int first = axis == 0 ? 1 : 0;
    const int second = axis == 2 ? 1 : 2;
    out[axis] = static_cast<std::uint32_t>(2 * o[axis] + 1) << shift;
    out[first] = static_cast<std::uint32_t>(o[first] + i1) << (shift + 1);
    out[second] = static_cast<std::uint32_t>(o[second] + i2) << (shift + 1);
    return packPositionKey(out);
}

PositionKey faceKey(const OctNode* node, int face, int maxDepth, std::uint32_t out[3]) {
    int depth, o[3];
    nodeDepthAndOffsets(node, depth, o);
    int axis, side;
    cubeFaceParts(face, axis, side);
    const int shift = maxDepth - depth;
    for (int a = 0; a < 3; ++a) {
        out[a] = a == axis ? static_cast<std::uint32_t>(o[a] + side) << (shift + 1)
                           : static_cast<std::uint32_t>(2 * o[a] + 1) << shift;
    }
    return packPositionKey(out);
}

void functionIndex(const OctNode* node, int out[3]) {
    int depth, o[3];
    nodeDepthAndOffsets(node, depth, o);
    for (int a = 0; a < 3; ++a) {
        // The coarser depths hold 1 + 2 + ... + 2^(depth - 1) = 2^depth - 1 functions per axis, so
        // this depth's indices start right after them.
        out[a] = (1 << depth) - 1 + o[a];
    }
}

void childRanges(const OctNode* node, int& startX, int& endX, int& startY, int& endY, int& startZ,
                 int& endZ) {
    if (node->parent == nullptr) {
        return;
    }
    const int c = node->childPosition();
    int* starts[3] = {&startX, &startY, &startZ};
    int* ends[3] = {&endX, &endY, &endZ};
    for (int a = 0; a < 3; ++a) {
        // Bit 0 of the child position is x, bit 1 is y and bit 2 is z. Child 1 therefore raises
        // startX to 1 and lowers endY and endZ to 4.
        if ((c >> a) & 1) {
            *starts[a] = 1;
        } else {
            *ends[a] = 4;
        }
    }
}

float coarserValueAtPoint(const ScreeningPoint& point, const NeighbourKey& key, const OctNode* node,
                          const float* coefficients, const BasisFunctionData& basis, int minDepth) {
    const int depth = node->depth();
    // For minDepth of 0 or more this also stops the root, which would otherwise ask for row -1
    // below.
    if (depth <= minDepth) {
        return 0;
    }
    const Neighbours3& row = key.neighbours[static_cast<std::size_t>(depth - 1)];
    int parentDepth, p[3];
    nodeDepthAndOffsets(row.centre(), parentDepth, p);
    const int count = 1 << parentDepth;
    const double coords[3] = {point.x, point.y, point.z};

    // The three functions along each axis at the point: the left neighbour's falling piece, the
    // parent column's middle piece, the right neighbour's rising piece.
    double values[3][3];
    // At the domain's border a neighbour's offset can be -1 or count. Such an offset names no
    // function of this depth, so components is not read for it and the column is skipped in the
    // sum.
    bool inside[3][3];
    for (int a = 0; a < 3; ++a) {
        for (int i = 0; i < 3; ++i) {
            const int offset = p[a] - 1 + i;
            inside[a][i] = offset >= 0 && offset < count;
            // Piece numbers run against neighbour numbers: the left neighbour (i = 0) reaches the
            // parent's column with piece 2, the right one (i = 2) with piece 0. This holds only
            // for a point inside the parent's cell.
            values[a][i] =
                inside[a][i] ? basis.components[functionIndexOf(parentDepth, offset)].pieces[2 - i](coords[a])
                             : 0.0;
        }
    }

    double sum = 0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                const OctNode* n = row.entries[i][j][k];
                // The index test comes before the coefficient is read, since a negative nodeIndex
                // would address memory ahead of the node's array position.
                if (n == nullptr || n->nodeIndex < 0 || !inside[0][i] || !inside[1][j] || !inside[2][k]) {
                    continue;
                }
                sum += double(coefficients[n->nodeIndex]) * values[0][i] * values[1][j] * values[2][k];
            }
        }
    }
    return static_cast<float>(sum * point.weight);
}

float vectorMean(const float* values, std::size_t count) {
    float sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += values[i];
    }
    return sum / static_cast<float>(count);
}

// p must not be 0, as the final root uses the exponent 1 / p.
float vectorNorm(const float* values, std::size_t count, int p) {
    const float power = static_cast<float>(p);
    float sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += std::pow(values[i], power);
    }
    return std::pow(sum, 1.0f / power);
}

}  // namespace poisson6
