/*
 * Places a mesh vertex where the iso surface crosses an edge of a leaf cell, and can attach a
 * sampling depth to it. Both edge methods look up the values at the edge's two corners, and slopes
 * if the tables have them, then let fitEdgeRoot find the crossing as a fraction from 0 to 1.
 * LeafCell turns that fraction into a position. When density weights are given, vertexSampleDepth
 * climbs from the leaf and asks sampleWeightAt for the local density. The neighbour key is changed
 * along the way, so concurrent callers need separate ones.
 */
#include "processing/poisson/edge_roots.h"

#include <cmath>
#include <cstdio>

#include "processing/poisson/cube_numbering.h"
#include "processing/poisson/octree.h"
#include "processing/poisson/polynomial.h"

namespace poisson6 {

float fitEdgeRoot(float x0, float x1, float g0, float g1, bool withSlopes, float isoValue) {
    double d0 = 0;
    double d1 = 0;
    float t = 0;
    int averaged = 0;
    const double meanSlope = (double(g0) + double(g1)) / 2;
    // A mean slope of 0 cannot be scaled to the difference of the values, so that case falls to
    // the straight line below.
    if (withSlopes && meanSlope != 0) {
        // Scales the slopes so that their mean equals x1 - x0. The cubic through both values and
        // slopes then has no cubic term, and the quadratic below meets both ends. For values -1
        // and 3 with slopes 1 and 3, m = 2 gives -1 + 2t + 2t^2, which is 3 at t = 1.
        const double m = (double(x1) - double(x0)) / meanSlope;
        d0 = g0 * m;
        d1 = g1 * m;
        Polynomial<2> q;
        q.coefficients[0] = x0;
        q.coefficients[1] = d0;
        q.coefficients[2] = 3 * (double(x1) - double(x0)) - d1 - 2 * d0;
        double roots[2];
        const int count = q.roots(isoValue, 1e-6, roots);
        float sum = 0;
        for (int r = 0; r < count; ++r) {
            // Roots outside the edge are ignored, and two inside are averaged into one vertex. The
            // quadratic above has roots of about 0.366 and -1.366 at iso value 0, so t is 0.366.
            if (roots[r] >= 0 && roots[r] <= 1) {
                sum += static_cast<float>(roots[r]);
                ++averaged;
            }
        }
        if (averaged > 0) {
            t = sum / static_cast<float>(averaged);
        }
    }
    if (averaged == 0) {
        // Without a usable root the crossing is that of a straight line: -1 and 3 at iso value 0
        // give -1 / -4 = 0.25.
        t = (x0 - isoValue) / (x0 - x1);
    }
    // Reports a crossing outside the edge and moves it to the nearer end, so the vertex does not
    // leave the cell.
    if (t < 0 || t > 1) {
        std::fprintf(stderr, "[WARNING] Bad average root: %f\n", t);
        std::fprintf(stderr, "\t(%f %f) , (%f %f) (%f)\n", x0, x1, d0, d1, isoValue);
        t = t < 0 ? 0.0f : 1.0f;
    }
    return t;
}

namespace {

// The leaf's cell: c - w / 2 + b w along an axis is its face at bit b.
struct LeafCell {
    float centre[3];
    float width;

    // The unit cube is split into 2^d cells per axis. At depth 3, offset 5 gives width 0.125 and
    // centre 0.6875, so the cell runs from 0.625 to 0.75.
    explicit LeafCell(const OctNode* leaf) {
        int d, o[3];
        decodeKey(leaf->key, d, o[0], o[1], o[2]);
        width = static_cast<float>(1.0 / double(std::int64_t(1) << d));
        for (int a = 0; a < 3; ++a) {
            centre[a] = (static_cast<float>(o[a]) + 0.5f) * width;
        }
    }
    float at(int axis, float t) const { return centre[axis] - width / 2 + t * width; }
};

}  // namespace

bool Octree::getSliceEdgeRoot(const std::vector<float>* densityWeights, float isoValue, NeighbourKey& key,
                              const OctNode* leaf, int edge, int face, const SliceTable& table,
                              MeshVertex& out) const {
    const SliceIndexTable& index = table.indexTables;
    // The tables cover a run of nodes starting at nodeOffset, with four corner entries per node,
    // so the leaf must belong to the run of this table.
    const std::size_t local = static_cast<std::size_t>(leaf->nodeIndex - index.nodeOffset);
    int axis, offset, c0, c1;
    squareEdgeParts(edge, axis, offset);
    squareEdgeCorners(edge, c0, c1);
    const int i0 = index.cornerIndex[4 * local + static_cast<std::size_t>(c0)];
    const int i1 = index.cornerIndex[4 * local + static_cast<std::size_t>(c1)];
    const LeafCell cell(leaf);
    const bool slopes = table.cornerGradient != nullptr;
    float g0 = 0, g1 = 0;
    if (slopes) {
        // The table holds three gradient components per corner. Multiplying by the cell width
        // turns a slope per unit length into one per edge length, matching t from 0 to 1.
        g0 = table.cornerGradient[3 * static_cast<std::size_t>(i0) + static_cast<std::size_t>(axis)] *
             cell.width;
        g1 = table.cornerGradient[3 * static_cast<std::size_t>(i1) + static_cast<std::size_t>(axis)] *
             cell.width;
    }
    const float t = fitEdgeRoot(table.cornerValue[i0], table.cornerValue[i1], g0, g1, slopes, isoValue);
    // Edges of a square run along x or y, so 1 - axis is the other of the two; offset tells on
    // which side the edge lies.
    const int across = 1 - axis;
    float p[3];
    p[axis] = cell.at(axis, t);
    p[across] = cell.at(across, static_cast<float>(offset));
    p[2] = cell.at(2, static_cast<float>(face));
    out.x = p[0];
    out.y = p[1];
    out.z = p[2];
    // Without density weights out.value is left as the caller had it.
    if (densityWeights != nullptr) {
        out.value = vertexSampleDepth(*densityWeights, leaf, Point3f(p[0], p[1], p[2]), key);
    }
    return true;
}

bool Octree::getSlabEdgeRoot(const std::vector<float>* densityWeights, float isoValue, NeighbourKey& key,
                             const OctNode* leaf, int corner, const SliceTable& lower,
                             const SliceTable& upper, MeshVertex& out) const {
    const std::size_t q = static_cast<std::size_t>(corner);
    // The edge runs along z between the same corner of two slices. Each table has its own node
    // offset and corner numbering, so the leaf is looked up in both.
    const int i0 =
        lower.indexTables
            .cornerIndex[4 * static_cast<std::size_t>(leaf->nodeIndex - lower.indexTables.nodeOffset) + q];
    const int i1 =
        upper.indexTables
            .cornerIndex[4 * static_cast<std::size_t>(leaf->nodeIndex - upper.indexTables.nodeOffset) + q];
    const LeafCell cell(leaf);
    // The fit needs slopes at both ends, so a gradient missing from either slice turns them off.
    const bool slopes = lower.cornerGradient != nullptr && upper.cornerGradient != nullptr;
    float g0 = 0, g1 = 0;
    if (slopes) {
        g0 = lower.cornerGradient[3 * static_cast<std::size_t>(i0) + 2] * cell.width;
        g1 = upper.cornerGradient[3 * static_cast<std::size_t>(i1) + 2] * cell.width;
    }
    const float t = fitEdgeRoot(lower.cornerValue[i0], upper.cornerValue[i1], g0, g1, slopes, isoValue);
    int x, y;
    squareCornerCoords(corner, x, y);
    out.x = cell.at(0, static_cast<float>(x));
    out.y = cell.at(1, static_cast<float>(y));
    out.z = cell.at(2, t);
    if (densityWeights != nullptr) {
        out.value = vertexSampleDepth(*densityWeights, leaf, Point3f(out.x, out.y, out.z), key);
    }
    return true;
}

float Octree::sampleWeightAt(const std::vector<float>& densityWeights, const OctNode* node,
                             const Point3f& position, NeighbourKey& key) const {
    const Neighbours3& neighbours = key.getNeighbours(node);
    Point3f centre;
    float width;
    node->centreAndWidth(centre, width);
    double dx[3][3];
    splatKernelWeights(centre, width, position, dx);
    float sum = 0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                const OctNode* n = neighbours.entries[i][j][k];
                if (n == nullptr) {
                    continue;
                }
                const std::size_t index = static_cast<std::size_t>(n->nodeIndex);
                // Nodes added after the density weights were sized have no entry and count as
                // density 0.
                const double density = index < densityWeights.size() ? densityWeights[index] : 0.0;
                sum += static_cast<float>(density * (dx[2][k] * (dx[0][i] * dx[1][j])));
            }
        }
    }
    // Returns the reciprocal of the kernel-weighted density, which vertexSampleDepth inverts again
    // to get its estimate.
    return static_cast<float>(1.0 / sum);
}

float Octree::vertexSampleDepth(const std::vector<float>& densityWeights, const OctNode* leaf,
                                const Point3f& position, NeighbourKey& key) const {
    const OctNode* q = leaf;
    // Density is looked up no deeper than splatDepth, so a finer leaf is replaced by its ancestor
    // at that depth.
    while (splatDepth < q->depth() && q->parent != nullptr) {
        q = q->parent;
    }
    const float perNode = samplesPerNode;
    float estimate = 1.0f / sampleWeightAt(densityWeights, q, position, key);
    // With enough samples the result lies at or below this node's depth, taking a fourfold drop in
    // count per level as for a surface. With perNode 1, an estimate of 16 at depth 6 gives 6 + 2 =
    // 8.
    if (perNode <= estimate) {
        return static_cast<float>(std::log(estimate / perNode) / std::log(4.0) + q->depth());
    }
    float previous = estimate;
    // With too few samples it climbs until a node has enough, keeping the estimate of the level
    // before to interpolate between the two. With perNode 2, an estimate of 1 at depth 6 and 4 at
    // depth 5 gives 5 + log 2 / log 4 = 5.5.
    while (perNode > estimate && q->parent != nullptr) {
        previous = estimate;
        q = q->parent;
        estimate = 1.0f / sampleWeightAt(densityWeights, q, position, key);
    }
    return std::log(estimate / perNode) / std::log(estimate / previous) + static_cast<float>(q->depth());
}

}  // namespace poisson6
