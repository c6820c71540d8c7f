/*
 * Assembles and solves the linear system of one octree depth. solveDepthCG carries the coarser
 * solutions up to the depth, assembles the matrix, runs conjugate gradients from the current
 * solution and writes the result back. assembleDepthMatrix and assembleDepthMatrixRange both go
 * through assembleRows, one for a whole depth with symmetric rows, the other for part of a depth
 * with full rows. solution, constraints and coarseSolution are indexed by position in sortedNodes,
 * whereas matrix rows count from the start of the assembled range. Depths have to be solved from
 * coarse to fine, because each one builds on the sum in coarseSolution.
 */
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <iostream>
#include <memory>

#include "processing/poisson/octree.h"
#include "processing/poisson/parallel_loop.h"
#include "processing/poisson/wall_clock.h"

// The system of one depth: its matrix rows (Laplacian plus screening between each node and its
// same-depth neighbours), the constraints lowered by what the solved coarser depths already
// account for, the colour classes of a slice, and the conjugate-gradient solve of a whole depth.

namespace poisson6 {

// Fills one row per sorted position in [first, last). Row numbers start at first, but the column
// base is the start of the depth: with a depth starting at 100 and first = 150, position 160 fills
// row 10 against column base 100.
void Octree::assembleRows(const ScreeningPoints& screening, SparseMatrix& matrix,
                          std::vector<float>& constraints, const std::vector<DepthIntegralTable>& tables,
                          int d, const float* coarseSolution, int first, int last, bool symmetric, int team,
                          const std::function<void()>* heard) const {
    std::unique_ptr<LaplacianStencil> stencil(new LaplacianStencil());
    std::unique_ptr<LaplacianChildStencils> childStencils(new LaplacianChildStencils());
    setLaplacianStencil(tables, d, *stencil);
    setLaplacianChildStencils(tables, d, *childStencils);
    // All rows exist before the loop starts, so the threads fill separate rows without the matrix
    // growing under them.
    matrix.resize(last - first);
    std::vector<NeighbourKey> keys = makeNeighbourKeys();
    const int columnBase = sortedNodes.nodeCount[d];
    // The keys are one per thread of the tree.
    const int workers = std::max(1, std::min(team, std::max(threads, 1)));
    // Only a loop on the calling thread alone may call back into it.
    if (workers > 1) {
        heard = nullptr;
    }
    parallelFor(
        workers, first, last,
        [&](std::int64_t position, int thread) {
            const OctNode* node = sortedNodes.nodes[position];
            const int row = static_cast<int>(position - first);
            // Calls back at every multiple of heardRows except row 0; a range of at most heardRows
            // rows never does.
            if (heard != nullptr && row > 0 && row % heardRows == 0) {
                (*heard)();
            }
            NeighbourKey& key = keys[static_cast<std::size_t>(thread)];
            Neighbours5 neighbours;
            key.getNeighbours5(node, neighbours);
            // The row gets its room from rowSize first, since setMatrixRow writes straight into
            // matrix.row(row). The count it returns then trims the row to the entries really
            // written.
            matrix.setRowSize(row, rowSize(neighbours, symmetric));
            matrix.shrinkRow(row, setMatrixRow(screening, neighbours, matrix.row(row), columnBase, tables,
                                               *stencil, symmetric));
            // The coarsest depth has nothing below it to account for, and solveDepthCG passes a
            // null coarseSolution there, so this test must stay in front of the update.
            if (d > minDepth) {
                const int child = node->childPosition();
                Neighbours5 parentNeighbours;
                key.getNeighbours5(node->parent, parentNeighbours);
                // The child position is split into its x, y and z bits to pick the stencil: child
                // 5 uses child[1][0][1].
                updateConstraintFromCoarser(
                    screening, neighbours, parentNeighbours, node, constraints.data(), coarseSolution, tables,
                    childStencils->child[child & 1][(child >> 1) & 1][(child >> 2) & 1]);
            }
        },
        nodeGrain);
}

void Octree::assembleDepthMatrix(const ScreeningPoints& screening, SparseMatrix& matrix,
                                 std::vector<float>& constraints,
                                 const std::vector<DepthIntegralTable>& tables, int d,
                                 const float* coarseSolution) const {
    assembleRows(screening, matrix, constraints, tables, d, coarseSolution, sortedNodes.nodeCount[d],
                 sortedNodes.nodeCount[d + 1], true, threads);
}

// first and last are positions in sortedNodes, not offsets within the depth. A team of 0 or less
// means the tree's own thread count, and heard is used only if a single worker results.
void Octree::assembleDepthMatrixRange(const ScreeningPoints& screening, SparseMatrix& matrix,
                                      std::vector<float>& constraints,
                                      const std::vector<DepthIntegralTable>& tables, int d,
                                      const float* coarseSolution, int first, int last, int team,
                                      const std::function<void()>* heard) const {
    assembleRows(screening, matrix, constraints, tables, d, coarseSolution, first, last, false,
                 team > 0 ? team : threads, heard);
}

// Sorts the nodes of [start, end) by their coordinates modulo 3, so two nodes of one class are at
// least three cells apart along some axis. A node at (4, 5, 7) gets 1 + 3 * 2 + 9 * 1 = 16. The
// depth is not part of the class, so the range should stay within one depth.
void Octree::splitColourClasses(int start, int end, std::vector<std::vector<int>>& lists, int team) const {
    lists.resize(colourClassCount);
    for (std::vector<int>& list : lists) {
        list.clear();
    }
    std::atomic<int> counts[colourClassCount] = {};
    const auto colourOf = [this](int position) {
        int d, x, y, z;
        decodeKey(sortedNodes.nodes[position]->key, d, x, y, z);
        return x % 3 + 3 * (y % 3) + 9 * (z % 3);
    };
    parallelFor(
        team > 0 ? team : threads, start, end,
        [&](std::int64_t position, int) {
            // Relaxed order is enough: only the totals matter, and they are read after the loop
            // has ended.
            counts[colourOf(static_cast<int>(position))].fetch_add(1, std::memory_order_relaxed);
        },
        copyGrain);
    // The exact counts let the filling below append without reallocating.
    for (int c = 0; c < colourClassCount; ++c) {
        lists[static_cast<std::size_t>(c)].reserve(static_cast<std::size_t>(counts[c].load()));
    }
    // Filled on one thread in ascending order, so the lists do not depend on the threads.
    for (int position = start; position < end; ++position) {
        // Entries are offsets from start, not sorted positions: with start = 100, position 107 is
        // stored as 7.
        lists[static_cast<std::size_t>(colourOf(position))].push_back(position - start);
    }
}

// Returns the number of iterations run, 0 when iterations is 0. Even then the system is assembled,
// which updates constraints, and the solution is written back unchanged.
int Octree::solveDepthCG(ScreeningPoints& screening, int d, const std::vector<DepthIntegralTable>& tables,
                         std::vector<float>& solution, std::vector<float>& constraints,
                         std::vector<float>& coarseSolution, int iterations, double accuracy) const {
    const int first = sortedNodes.nodeCount[d];
    const int count = sortedNodes.nodeCount[d + 1] - first;
    double evaluated = 0;
    if (d > minDepth) {
        // With minDepth 2, depth 2 skips this block, depth 3 only adds the solution of depth 2,
        // and depth 4 first prolongs the sum to depth 3 and then adds that depth's own solution.
        if (d - 2 >= minDepth) {
            prolongToFiner(d - 1, coarseSolution.data(), coarseSolution.data());
        }
        parallelFor(
            threads, sortedNodes.nodeCount[d - 1], first,
            [&](std::int64_t i, int) { coarseSolution[i] += solution[i]; }, copyGrain);
        // The point values are taken from the finished coarse sum and must be ready before the
        // assembly, which reads screening.
        if (constrainValues) {
            const double start = wallSeconds();
            pointValuesFromCoarser(screening, d, coarseSolution.data());
            evaluated = wallSeconds() - start;
        }
    }

    // x starts from the values already in solution, so a good initial guess carries over into the
    // solve.
    FloatVector x(count);
    FloatVector b(count);
    parallelFor(
        threads, 0, count, [&](std::int64_t i, int) { x[i] = solution[first + i]; }, copyGrain);

    double start = wallSeconds();
    SparseMatrix matrix;
    assembleDepthMatrix(screening, matrix, constraints, tables, d,
                        d > minDepth ? coarseSolution.data() : nullptr);
    // b is copied only after the assembly, as the assembly changes constraints in place.
    parallelFor(
        threads, 0, count, [&](std::int64_t i, int) { b[i] = constraints[first + i]; }, copyGrain);
    const double system = wallSeconds() - start;

    start = wallSeconds();
    int iterationsRun = 0;
    if (iterations != 0) {
        // One buffer of the full depth's length per product chunk, not per thread, so the memory
        // grows with productChunkCount times count.
        ProductBuffers buffers(productChunkCount, std::vector<float>(static_cast<std::size_t>(count)));
        // The tolerance grows with the number of unknowns: accuracy 0.001 and 1000 nodes give 1e-8
        // * 1000 = 1e-5.
        const float epsilon = static_cast<float>(accuracy / 100000) * static_cast<float>(count);
        // A complete depth without screening is a pure Neumann problem, defined up to a constant.
        const bool dcTerm =
            static_cast<std::int64_t>(count) == (std::int64_t(1) << (3 * d)) && !constrainValues;
        // dcTerm compares count with 8^d, so depth 3 needs all 512 nodes. The 64-bit shift keeps
        // the power from overflowing an int from depth 11 on.
        iterationsRun =
            SparseMatrix::solveConjugateGradient(matrix, b, iterations, x, buffers, epsilon, dcTerm, threads);
    }
    parallelFor(
        threads, 0, count, [&](std::int64_t i, int) { solution[first + i] = x[i]; }, copyGrain);
    const double solved = wallSeconds() - start;

    // The first figure stays 0 at the coarsest depth and whenever constrainValues is off.
    std::cout << "\tEvaluated / Got / Solved in: " << evaluated << " / " << system << " / " << solved << "\n";
    return iterationsRun;
}

}  // namespace poisson6
