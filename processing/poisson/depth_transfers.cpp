/*
 * Moves coefficients between a depth and the one above it, adds up the coarser solution, and
 * evaluates that solution at screening points. Prolonging and restricting share the per-axis
 * weights of axisWeights, which makes one the transpose of the other. Each pass runs over the
 * nodes of one depth in parallel and writes only to the current node's value or point, with one
 * neighbour key per thread. Results are added to the target rather than assigned, so callers clear
 * it first if they want the transfer alone.
 */
#include <cstddef>

#include "processing/poisson/octree.h"
#include "processing/poisson/parallel_loop.h"
#include "processing/poisson/position_keys.h"

// Transfers between adjacent depths by the two-scale relation of the quadratic B-spline: a function
// of depth d - 1 is 1/4, 3/4, 3/4, 1/4 times the four depth-d functions under it along each axis,
// and a face function (reflected) gives its outermost child the whole weight 1.

namespace poisson6 {

namespace {

// For a node at offset o of a depth with res offsets: the first of the two parent-depth neighbours
// along the axis that carry it (position 0, 1 or 2 of the parent's 3 x 3 x 3 block) and their
// weights.
struct AxisWeights {
    // Position 1 is the parent itself, so first is 0 or 1 and the pair covers the parent and one
    // neighbour beside it.
    int first;
    float weights[2];
};

AxisWeights axisWeights(int o, int res) {
    // At a face the whole weight goes to the parent, at position 1; the other slot has weight 0.
    // This test comes first, so the root, where offset 0 is also res - 1, takes this branch.
    if (o == 0) {
        return {1, {1.0f, 0.0f}};
    }
    if (o == res - 1) {
        return {0, {0.0f, 1.0f}};
    }
    // An odd child lies in the upper half of its parent, so the next parent-depth function reaches
    // it. Offset 5 of 8 has parent 2 and takes 0.75 from 2 and 0.25 from 3; offset 4 takes 0.25
    // from 1 and 0.75 from 2.
    if (o & 1) {
        return {1, {0.75f, 0.25f}};
    }
    return {0, {0.25f, 0.75f}};
}

void nodeAxisWeights(const OctNode* node, AxisWeights weights[3]) {
    int d, o[3];
    decodeKey(node->key, d, o[0], o[1], o[2]);
    for (int a = 0; a < 3; ++a) {
        weights[a] = axisWeights(o[a], 1 << d);
    }
}

template <class T>
void prolong(const Octree& tree, int d, const T* coarse, T* fine, PassProgress* passes) {
    // At or below the minimum depth no coarser function takes part, so fine stays as it is.
    if (d <= tree.minDepth) {
        return;
    }
    std::vector<NeighbourKey> keys = tree.makeNeighbourKeys();
    tree.forEachNodeOfDepth(
        d,
        [&](const OctNode* node, int thread) {
            const Neighbours3& parentRow = keys[static_cast<std::size_t>(thread)].getNeighbours(node->parent);
            AxisWeights w[3];
            nodeAxisWeights(node, w);
            T sum = T();
            for (int i = 0; i < 2; ++i) {
                for (int j = 0; j < 2; ++j) {
                    for (int k = 0; k < 2; ++k) {
                        const OctNode* q = parentRow.entries[w[0].first + i][w[1].first + j][w[2].first + k];
                        // In an adaptive tree a neighbour may not exist; it has no coefficient and
                        // its share is left out, without rescaling the others.
                        if (q == nullptr) {
                            continue;
                        }
                        const float weight =
                            static_cast<float>(double(w[0].weights[i]) * w[1].weights[j] * w[2].weights[k]);
                        sum += coarse[q->nodeIndex] * weight;
                    }
                }
            }
            // coarse and fine may be the same array, because the pass reads indices of depth d - 1
            // and writes those of depth d.
            fine[node->nodeIndex] += sum;
        },
        passes);
}

}  // namespace

std::vector<NeighbourKey> Octree::makeNeighbourKeys() const {
    // Keeps at least one key even if threads is 0 or less, and a depth of at least 0 for a tree
    // without nodes. getNeighbours changes a key's state, so threads must not share one.
    std::vector<NeighbourKey> keys(static_cast<std::size_t>(std::max(threads, 1)));
    const int depth = std::max(deepestDepth(), 0);
    for (NeighbourKey& key : keys) {
        key.set(depth);
    }
    return keys;
}

void Octree::prolongToFiner(int d, const float* coarse, float* fine, PassProgress* passes) const {
    prolong(*this, d, coarse, fine, passes);
}

void Octree::prolongToFiner(int d, const Point3f* coarse, Point3f* fine, PassProgress* passes) const {
    prolong(*this, d, coarse, fine, passes);
}

void Octree::restrictToCoarser(int d, const float* fine, float* coarse, PassProgress* passes) const {
    // Stops only at the root, whereas prolonging already stops at minDepth.
    if (d <= 0) {
        return;
    }
    // Gathered per coarse node rather than scattered from the fine ones, so that each coarse value
    // is summed in one fixed order and no atomics are needed.
    std::vector<NeighbourKey> keys = makeNeighbourKeys();
    forEachNodeOfDepth(
        d - 1,
        [&](const OctNode* q, int thread) {
            const Neighbours3& row = keys[static_cast<std::size_t>(thread)].getNeighbours(q);
            float& target = coarse[q->nodeIndex];
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    for (int k = 0; k < 3; ++k) {
                        const OctNode* parent = row.entries[i][j][k];
                        if (parent == nullptr || parent->children == nullptr) {
                            continue;
                        }
                        // q as seen from this parent's block.
                        const int position[3] = {2 - i, 2 - j, 2 - k};
                        for (int c = 0; c < 8; ++c) {
                            const OctNode* n = parent->children + c;
                            AxisWeights w[3];
                            nodeAxisWeights(n, w);
                            float weight[3];
                            bool chosen = true;
                            // Leaving early keeps later weights unset, which is harmless as they
                            // are read only if all three axes were chosen.
                            for (int a = 0; a < 3 && chosen; ++a) {
                                const int slot = position[a] - w[a].first;
                                chosen = slot == 0 || slot == 1;
                                weight[a] = chosen ? w[a].weights[slot] : 0.0f;
                            }
                            if (chosen) {
                                target += fine[n->nodeIndex] * weight[0] * weight[1] * weight[2];
                            }
                        }
                    }
                }
            }
        },
        passes);
}

void Octree::pointValuesFromCoarser(ScreeningPoints& screening, int d, const float* coarseSolution,
                                    PassProgress* passes) const {
    std::vector<NeighbourKey> keys = makeNeighbourKeys();
    forEachNodeOfDepth(
        d,
        [&](const OctNode* node, int thread) {
            const int index = lookupIndex(screening.indices, node);
            if (index < 0) {
                return;
            }
            ScreeningPoint& point = screening.points[static_cast<std::size_t>(index)];
            if (d <= minDepth) {
                point.value = 0;
                return;
            }
            NeighbourKey& key = keys[static_cast<std::size_t>(thread)];
            // The result is not used here: the call fills the key with the neighbours around node,
            // which coarserValueAtPoint then reads.
            key.getNeighbours(node);
            point.value = coarserValueAtPoint(point, key, node, coarseSolution, basis, minDepth);
        },
        passes);
}

void Octree::accumulateCoarseSolution(const std::vector<float>& solution, std::vector<float>& coarseSolution,
                                      PassProgress* passes) const {
    const int deepest = deepestDepth();
    // Holds the nodes of every depth above the deepest, since the deepest depth has no finer one
    // to feed. A tree with only a root gives an empty vector.
    coarseSolution.assign(deepest > 0 ? static_cast<std::size_t>(sortedNodes.nodeCount[deepest]) : 0, 0.0f);
    if (deepest <= 0) {
        return;
    }
    // Entries of depths below minDepth stay 0.
    const int first = sortedNodes.nodeCount[minDepth];
    parallelFor(
        threads, first, sortedNodes.nodeCount[deepest],
        [&](std::int64_t i, int) { coarseSolution[i] = solution[i]; }, copyGrain);
    // Must go from coarse to fine, because each step passes on a sum that is already complete.
    // With minDepth 0 and deepest 3, depth 1 gains depth 0, then depth 2 gains both.
    for (int d = minDepth + 1; d < deepest; ++d) {
        prolongToFiner(d, coarseSolution.data(), coarseSolution.data(), passes);
    }
}

}  // namespace poisson6
