/*
 * Fills one side of a slice in three passes over the nodes of a single layer: a serial pass picks
 * one leaf and square corner to evaluate each missing corner, a parallel pass computes just those
 * picks, and a serial pass spreads the values to coarser depths and derives each leaf's square
 * case. The done flags connect separate calls: what one side or a finer depth has filled, a later
 * call reads instead of evaluating again. The passes cannot be merged, because a leaf's four
 * values may come from leaves handled by other threads.
 */
#include <cstring>

#include "processing/poisson/cube_numbering.h"
#include "processing/poisson/octree.h"

// The function at the face corners of the leaves on one side of a slice. A corner shared by
// several leaves is evaluated once, by the first of them in node order, so the stored value (a sum
// whose rounding depends on which leaf's neighbourhood it is taken from) is the same at any thread
// count; the copies into coarser tables and the square cases are then made on the calling thread.

namespace poisson6 {

// Side 1 takes the nodes below the plane, which touch it with their upper faces, and side 0 those
// above it. Slice s must already have its index table built and its value table reset, and so must
// each coarser slice that receives copies: the parity slots are written without checking which
// slice they hold. Running finer depths first lets their copies stand in for evaluations by
// coarser leaves.
void Octree::setSliceCornerValues(const float* solution, const float* coarseSolution, float isoValue, int d,
                                  int s, int side, std::vector<SlabTables>& slabTables,
                                  const std::vector<CornerValueTable>& valueTables,
                                  const EvaluationStencils& stencils) const {
    SliceTable& table = slabTables[static_cast<std::size_t>(d)].sliceTable(s);
    const SliceIndexTable& index = table.indexTables;
    int first, end;
    sortedNodes.sliceRange(d, s - side, d, first, end);
    OctNode* const* nodes = sortedNodes.nodes.get();
    const auto cornerOf = [&](const OctNode* node, int q) {
        return index.cornerIndex[4 * static_cast<std::size_t>(node->nodeIndex - index.nodeOffset) +
                                 static_cast<std::size_t>(q)];
    };

    // The evaluating leaf of every corner not yet done: slot 4 x position + square corner.
    std::vector<std::int64_t> evaluator(static_cast<std::size_t>(index.cornerCount), -1);
    for (int position = first; position < end; ++position) {
        const OctNode* node = nodes[position];
        if (node->children != nullptr) {
            continue;
        }
        for (int q = 0; q < 4; ++q) {
            const std::size_t i = static_cast<std::size_t>(cornerOf(node, q));
            // Corners done by an earlier call keep -1, which matches no leaf below, so their
            // values stay as they are.
            if (!table.cornerDone[i] && evaluator[i] < 0) {
                // Position and corner pack into one number without clashes because q is below 4:
                // position 10 with q = 3 gives 43.
                evaluator[i] = 4 * std::int64_t(position) + q;
            }
        }
    }

    // Interior nodes have at least two cells of their depth between them and the boundary on each
    // axis. At d = 3 last is 6, so offsets 2 to 5 qualify; at d = 2 last is 2 and none do.
    const int last = (1 << d) - 2;
    std::vector<NeighbourKey> keys = makeNeighbourKeys();
    parallelFor(
        threads, first, end,
        [&](std::int64_t position, int thread) {
            const OctNode* node = nodes[position];
            if (node->children != nullptr) {
                return;
            }
            NeighbourKey& key = keys[static_cast<std::size_t>(thread)];
            bool filled = false;
            for (int q = 0; q < 4; ++q) {
                const std::size_t i = static_cast<std::size_t>(cornerOf(node, q));
                // Exactly one pair of position and q matches each pending corner, so no two
                // threads write the same entry and no lock is needed.
                if (evaluator[i] != 4 * position + q) {
                    continue;
                }
                // The neighbours are looked up at most once per leaf, and not at all for a leaf
                // that evaluates nothing.
                if (!filled) {
                    key.getNeighbours(node);
                    filled = true;
                }
                int depth, o[3];
                decodeKey(node->key, depth, o[0], o[1], o[2]);
                const bool interior =
                    o[0] >= 2 && o[0] < last && o[1] >= 2 && o[1] < last && o[2] >= 2 && o[2] < last;
                const int corner = q + 4 * side;
                // The presence of the array decides, not the latest reset: gradients kept from an
                // earlier, larger reset are still filled.
                if (table.cornerGradient != nullptr) {
                    const CornerSample sample = getCornerValueAndGradient(
                        key, node, corner, solution, coarseSolution, valueTables, stencils, interior);
                    table.cornerValue[i] = sample.value;
                    std::memcpy(&table.cornerGradient[3 * i], sample.gradient, sizeof sample.gradient);
                } else {
                    table.cornerValue[i] = getCornerValue(key, node, corner, solution, coarseSolution,
                                                          valueTables, stencils, interior);
                }
                table.cornerDone[i] = 1;
            }
        },
        sliceGrain);

    // Several leaves can reach the same coarse entry through the loop below, which is why this
    // pass stays serial.
    for (int position = first; position < end; ++position) {
        const OctNode* node = nodes[position];
        if (node->children != nullptr) {
            continue;
        }
        float values[4];
        for (int q = 0; q < 4; ++q) {
            const std::size_t i = static_cast<std::size_t>(cornerOf(node, q));
            values[q] = table.cornerValue[i];
            // Up to every ancestor whose corner this is.
            const int corner = q + 4 * side;
            const OctNode* m = node;
            int t = s;
            // A child in octant c shares corner c with its parent, so the climb goes on while the
            // octant equals the corner, and q stays the same on the way up. The plane number is
            // then even and halves exactly: slice 4 of depth 2 is slice 2 of depth 1 and slice 1
            // of depth 0.
            while (m->parent != nullptr && m->childPosition() == corner) {
                const OctNode* parent = m->parent;
                t >>= 1;
                SliceTable& coarse = slabTables[static_cast<std::size_t>(parent->depth())].sliceTable(t);
                const SliceIndexTable& coarseIndex = coarse.indexTables;
                const std::size_t j = static_cast<std::size_t>(
                    coarseIndex.cornerIndex[4 * static_cast<std::size_t>(parent->nodeIndex -
                                                                         coarseIndex.nodeOffset) +
                                            static_cast<std::size_t>(q)]);
                coarse.cornerValue[j] = table.cornerValue[i];
                if (coarse.cornerGradient != nullptr && table.cornerGradient != nullptr) {
                    std::memcpy(&coarse.cornerGradient[3 * j], &table.cornerGradient[3 * i],
                                3 * sizeof(float));
                }
                // Marking the copy as done keeps a coarser leaf with this corner from replacing it
                // by its own evaluation.
                coarse.cornerDone[j] = 1;
                m = parent;
            }
        }
        // Only leaves get a case; the entries of nodes with children are left untouched.
        table.squareIndex[static_cast<std::size_t>(position - index.nodeOffset)] =
            static_cast<unsigned char>(squareCase(values, isoValue));
    }
}

}  // namespace poisson6
