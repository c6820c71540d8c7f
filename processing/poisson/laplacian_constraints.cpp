#include <cstddef>
#include <memory>

#include "processing/poisson/octree.h"
#include "processing/poisson/parallel_loop.h"
#include "processing/poisson/position_keys.h"

// The right-hand side of the Poisson system: for every node, the divergence of the splatted normal
// field tested against the node's function. Contributions come from normals at the node's own
// depth (a 5 x 5 x 5 neighbourhood), from finer normals (pushed to the parent depth exactly, then
// restricted down to the root) and from coarser normals (prolonged to the node's parent depth,
// then tested).

namespace poisson6 {

namespace {

const Point3f* normalOf(const NormalField& field, const OctNode* node) {
    const int index = lookupIndex(field.indices, node);
    return index >= 0 ? &field.normals[static_cast<std::size_t>(index)] : nullptr;
}

// A component other than 0 (NaN counts as other than 0).
bool nonZero(const Point3f& n) {
    return !(n.x == 0) || !(n.y == 0) || !(n.z == 0);
}

void offsetsOf(const OctNode* node, int offsets[3]) {
    int d;
    decodeKey(node->key, d, offsets[0], offsets[1], offsets[2]);
}

bool inside(const int offsets[3], int depth, int margin) {
    const int count = 1 << depth;
    for (int a = 0; a < 3; ++a) {
        if (offsets[a] < margin || offsets[a] >= count - margin) {
            return false;
        }
    }
    return true;
}

// Whether position i of a parent's 5 x 5 x 5 block overlaps a child with the given bit: 0..3 for
// bit 0, 1..4 for bit 1.
bool overlapsChild(int position, int childBit) {
    return childBit ? position >= 1 : position <= 3;
}

}  // namespace

void Octree::computeDivergenceConstraints(const NormalField& normalField, std::vector<float>& constraints,
                                          Progress* progress) const {
    std::vector<DepthIntegralTable> tables;
    buildIntegralTables(basis, tables);
    const int deepest = deepestDepth();
    // A pass over the finest depth of a large tree takes seconds: every pass reports a span of
    // nodes at a time, the share counted over the nodes of all of them.
    std::int64_t passNodes = 0;
    for (int d = deepest; d >= 0; --d) {
        passNodes += nodesOfDepth(d) + (d > minDepth ? nodesOfDepth(d - 1) : 0);
    }
    for (int d = deepest - 1; d >= 1; --d) {
        passNodes += nodesOfDepth(d - 1);
    }
    for (int d = deepest - 1; d >= 0; --d) {
        passNodes += nodesOfDepth(d);
    }
    for (int d = 1; d < deepest; ++d) {
        passNodes += d > minDepth ? nodesOfDepth(d) : 0;
    }
    for (int d = 1; d <= deepest; ++d) {
        passNodes += nodesOfDepth(d);
    }
    PassProgress passes(progress, passNodes);
    PassProgress* const heard = progress != nullptr ? &passes : nullptr;
    constraints.assign(static_cast<std::size_t>(sortedNodes.size()), 0.0f);
    const std::size_t coarserCount =
        deepest > 0 ? static_cast<std::size_t>(sortedNodes.nodeCount[deepest]) : 0;
    std::vector<float> coarser(coarserCount, 0.0f);
    std::unique_ptr<DivergenceStencil> stencil(new DivergenceStencil());
    std::unique_ptr<DivergenceChildStencils> childStencils(new DivergenceChildStencils());
    std::vector<NeighbourKey> keys = makeNeighbourKeys();

    // Same depth, and finer normals pushed one depth up, from the finest depth to the root.
    for (int d = deepest; d >= 0; --d) {
        setDivergenceStencil(tables, d, *stencil, DivergenceSide::second);
        setDivergenceChildStencils(tables, d, *childStencils, DivergenceSide::first);
        forEachNodeOfDepth(
            d,
            [&](const OctNode* node, int thread) {
                Neighbours5 neighbours;
                keys[static_cast<std::size_t>(thread)].getNeighbours5(node, neighbours);
                int o[3];
                offsetsOf(node, o);
                const bool interior = inside(o, d, 2);
                float& constraint = constraints[static_cast<std::size_t>(node->nodeIndex)];
                for (int i = 0; i < 5; ++i) {
                    for (int j = 0; j < 5; ++j) {
                        for (int k = 0; k < 5; ++k) {
                            const OctNode* m = neighbours.entries[i][j][k];
                            const Point3f* normal = m != nullptr ? normalOf(normalField, m) : nullptr;
                            if (normal == nullptr) {
                                continue;
                            }
                            Point3d s;
                            if (interior) {
                                s = stencil->entries[i][j][k];
                            } else {
                                int mo[3];
                                offsetsOf(m, mo);
                                s = divergenceVector(tables, d, o, mo, false, DivergenceSide::second);
                            }
                            constraint += static_cast<float>(divergenceDot(*normal, s));
                        }
                    }
                }
            },
            heard);
        if (d > minDepth) {
            pushFinerDivergence(d, normalField, tables, *childStencils, keys, coarser.data(), heard);
        }
    }

    for (int d = deepest - 1; d >= 1; --d) {
        restrictToCoarser(d, coarser.data(), coarser.data(), heard);
    }
    parallelFor(
        threads, 0, static_cast<std::int64_t>(coarserCount),
        [&](std::int64_t i, int) {
            constraints[static_cast<std::size_t>(i)] += coarser[static_cast<std::size_t>(i)];
        },
        copyGrain);
    std::vector<float>().swap(coarser);

    // Every node's own normal plus the prolongation of all coarser ones, below the finest depth.
    std::vector<Point3f> coarserNormals(coarserCount);
    for (int d = deepest - 1; d >= 0; --d) {
        forEachNodeOfDepth(
            d,
            [&](const OctNode* node, int) {
                if (const Point3f* normal = normalOf(normalField, node)) {
                    coarserNormals[static_cast<std::size_t>(node->nodeIndex)] = *normal;
                }
            },
            heard);
    }
    for (int d = 1; d < deepest; ++d) {
        prolongToFiner(d, coarserNormals.data(), coarserNormals.data(), heard);
    }

    // Coarser normals tested against each node's function.
    std::unique_ptr<DivergenceChildStencils> parentStencils(new DivergenceChildStencils());
    for (int d = 1; d <= deepest; ++d) {
        setDivergenceChildStencils(tables, d, *parentStencils, DivergenceSide::second);
        forEachNodeOfDepth(
            d,
            [&](const OctNode* node, int thread) {
                Neighbours5 parentNeighbours;
                keys[static_cast<std::size_t>(thread)].getNeighbours5(node->parent, parentNeighbours);
                int o[3];
                offsetsOf(node, o);
                const bool interior = inside(o, d, 4);
                const int child = node->childPosition();
                const int bits[3] = {child & 1, (child >> 1) & 1, (child >> 2) & 1};
                const DivergenceStencil& parentStencil = parentStencils->child[bits[0]][bits[1]][bits[2]];
                float sum = 0;
                for (int i = 0; i < 5; ++i) {
                    for (int j = 0; j < 5; ++j) {
                        for (int k = 0; k < 5; ++k) {
                            const OctNode* q = parentNeighbours.entries[i][j][k];
                            if (q == nullptr || !overlapsChild(i, bits[0]) || !overlapsChild(j, bits[1]) ||
                                !overlapsChild(k, bits[2])) {
                                continue;
                            }
                            Point3d s;
                            if (interior) {
                                s = parentStencil.entries[i][j][k];
                            } else {
                                int qo[3];
                                offsetsOf(q, qo);
                                s = divergenceVector(tables, d, o, qo, true, DivergenceSide::second);
                            }
                            sum += static_cast<float>(
                                divergenceDot(coarserNormals[static_cast<std::size_t>(q->nodeIndex)], s));
                        }
                    }
                }
                constraints[static_cast<std::size_t>(node->nodeIndex)] += sum;
            },
            heard);
    }
}

void Octree::pushFinerDivergence(int d, const NormalField& normalField,
                                 const std::vector<DepthIntegralTable>& tables,
                                 const DivergenceChildStencils& childStencils,
                                 std::vector<NeighbourKey>& keys, float* coarser,
                                 PassProgress* passes) const {
    // Each parent-depth node q gathers, in a fixed order, the normals of the depth-d nodes whose
    // functions overlap its own: the children of the parent-depth nodes within two cells of q.
    forEachNodeOfDepth(
        d - 1,
        [&](const OctNode* q, int thread) {
            Neighbours5 around;
            keys[static_cast<std::size_t>(thread)].getNeighbours5(q, around);
            int qo[3];
            offsetsOf(q, qo);
            float& target = coarser[q->nodeIndex];
            for (int a = 0; a < 5; ++a) {
                for (int b = 0; b < 5; ++b) {
                    for (int c = 0; c < 5; ++c) {
                        const OctNode* parent = around.entries[a][b][c];
                        if (parent == nullptr || parent->children == nullptr) {
                            continue;
                        }
                        // q's position in this parent's 5 x 5 x 5 block.
                        const int i = 4 - a;
                        const int j = 4 - b;
                        const int k = 4 - c;
                        for (int child = 0; child < 8; ++child) {
                            const int bits[3] = {child & 1, (child >> 1) & 1, (child >> 2) & 1};
                            if (!overlapsChild(i, bits[0]) || !overlapsChild(j, bits[1]) ||
                                !overlapsChild(k, bits[2])) {
                                continue;
                            }
                            const OctNode* n = parent->children + child;
                            const Point3f* normal = normalOf(normalField, n);
                            if (normal == nullptr || !nonZero(*normal)) {
                                continue;
                            }
                            int o[3];
                            offsetsOf(n, o);
                            Point3d s;
                            if (inside(o, d, 4)) {
                                s = childStencils.child[bits[0]][bits[1]][bits[2]].entries[i][j][k];
                            } else {
                                s = divergenceVector(tables, d, o, qo, true, DivergenceSide::first);
                            }
                            target += static_cast<float>(divergenceDot(*normal, s));
                        }
                    }
                }
            }
        },
        passes);
}

}  // namespace poisson6
