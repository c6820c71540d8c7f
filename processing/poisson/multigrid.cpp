#include "processing/poisson/multigrid.h"

#include <cstddef>
#include <iostream>

#include "processing/poisson/octree.h"
#include "processing/poisson/parallel_loop.h"
#include "processing/poisson/wall_clock.h"

namespace poisson6 {

void runSlicePipeline(int slices, int sweeps, const std::function<void(int)>& build,
                      const std::function<void(int)>& relax, const std::function<void(int, int)>& stepDone) {
    const int steps = slices + 2 * sweeps - 2;
    int front = slices - 1;
    int back = front + 2 * (sweeps - 1);
    for (int step = 1; back >= 0; ++step, --front, --back) {
        if (front >= 0 && front < slices) {
            build(front);
        }
        for (int s = front; s <= back; s += 2) {
            if (s >= 0 && s < slices) {
                relax(s);
            }
        }
        stepDone(step, steps);
    }
}

namespace {

// Per z offset, the first position of the slice within the depth's segment; the last entry is
// the depth's node count.
std::vector<int> depthSliceStarts(const DepthSortedNodes& sorted, int d) {
    const int slices = 1 << d;
    std::vector<int> starts(static_cast<std::size_t>(slices) + 1, 0);
    for (int i = sorted.nodeCount[d]; i < sorted.nodeCount[d + 1]; ++i) {
        int depth, x, y, z;
        decodeKey(sorted.nodes[i]->key, depth, x, y, z);
        ++starts[static_cast<std::size_t>(z)];
    }
    for (int z = 1; z <= slices; ++z) {
        starts[static_cast<std::size_t>(z)] += starts[static_cast<std::size_t>(z) - 1];
    }
    for (int z = slices; z >= 1; --z) {
        starts[static_cast<std::size_t>(z)] = starts[static_cast<std::size_t>(z) - 1];
    }
    starts[0] = 0;
    return starts;
}

}  // namespace

int Octree::relaxDepth(ScreeningPoints& screening, int d, const std::vector<DepthIntegralTable>& tables,
                       std::vector<float>& solution, std::vector<float>& constraints,
                       std::vector<float>& coarseSolution, int sweeps, Progress* progress,
                       SliceRelaxationTrace* trace) const {
    const int slices = 1 << d;
    const int first = sortedNodes.nodeCount[d];
    const int count = sortedNodes.nodeCount[d + 1] - first;
    const std::vector<int> sliceStart = depthSliceStarts(sortedNodes, d);
    FloatVector x(count);
    FloatVector b(count);

    // The coarser solution at depth d - 1, and its values at this depth's screening points.
    double evaluated = 0;
    if (d > minDepth) {
        const double start = wallSeconds();
        if (d - 2 >= minDepth) {
            prolongToFiner(d - 1, coarseSolution.data(), coarseSolution.data());
        }
        parallelFor(
            threads, sortedNodes.nodeCount[d - 1], first,
            [&](std::int64_t i, int) { coarseSolution[i] += solution[i]; }, copyGrain);
        if (constrainValues) {
            pointValuesFromCoarser(screening, d, coarseSolution.data());
            evaluated = wallSeconds() - start;
        }
    }
    parallelFor(
        threads, 0, count, [&](std::int64_t i, int) { x[i] = solution[first + i]; }, copyGrain);

    const int window = sliceWindow(slices, sweeps);
    const int ringSize = sliceRingSize(slices, sweeps);
    std::vector<SparseMatrix> matrices(static_cast<std::size_t>(ringSize));
    std::vector<int> matrixSlice(static_cast<std::size_t>(ringSize), -1);
    std::vector<std::vector<std::vector<int>>> colours(static_cast<std::size_t>(window > 0 ? window : 1));
    if (trace != nullptr) {
        *trace = SliceRelaxationTrace();
        trace->ringSize = ringSize;
        trace->builds.assign(static_cast<std::size_t>(slices), 0);
        trace->sweeps.assign(static_cast<std::size_t>(slices), 0);
        trace->rowsBuilt.assign(static_cast<std::size_t>(slices), 0);
        trace->rowsRelaxed.assign(static_cast<std::size_t>(slices), 0);
    }
    const float* coarse = d > minDepth ? coarseSolution.data() : nullptr;
    double got = 0;
    double solved = 0;

    const auto build = [&](int slice) {
        const std::size_t entry = static_cast<std::size_t>(slice % ringSize);
        const int begin = first + sliceStart[static_cast<std::size_t>(slice)];
        const int end = first + sliceStart[static_cast<std::size_t>(slice) + 1];
        double start = wallSeconds();
        assembleDepthMatrixRange(screening, matrices[entry], constraints, tables, d, coarse, begin, end);
        got += wallSeconds() - start;
        matrixSlice[entry] = slice;
        for (int i = begin; i < end; ++i) {
            b[i - first] = constraints[static_cast<std::size_t>(i)];
        }
        if (sweeps > 0) {
            start = wallSeconds();
            splitColourClasses(begin, end, colours[static_cast<std::size_t>(slice % window)]);
            solved += wallSeconds() - start;
        }
        if (trace != nullptr) {
            ++trace->builds[static_cast<std::size_t>(slice)];
            trace->rowsBuilt[static_cast<std::size_t>(slice)] += matrices[entry].rows;
        }
    };
    const auto relax = [&](int slice) {
        const std::size_t entry = static_cast<std::size_t>(slice % ringSize);
        const double start = wallSeconds();
        const int rows = SparseMatrix::solveGaussSeidel(colours[static_cast<std::size_t>(slice % window)],
                                                        matrices[entry], b.data(), x.data(), false, threads,
                                                        sliceStart[static_cast<std::size_t>(slice)]);
        solved += wallSeconds() - start;
        if (trace != nullptr) {
            ++trace->sweeps[static_cast<std::size_t>(slice)];
            trace->rowsRelaxed[static_cast<std::size_t>(slice)] += rows;
            trace->staleMatrices += matrixSlice[entry] != slice ? 1 : 0;
        }
    };
    const auto stepDone = [&](int step, int steps) {
        if (trace != nullptr) {
            trace->steps = step;
        }
        if (progress != nullptr) {
            progress->report(step * 100.0 / steps);
        }
    };
    runSlicePipeline(slices, sweeps, build, relax, stepDone);

    parallelFor(
        threads, 0, count, [&](std::int64_t i, int) { solution[first + i] = x[i]; }, copyGrain);
    std::cout << "\tEvaluated / Got / Solved in: " << evaluated << " / " << got << " / " << solved << "\n";
    return sweeps;
}

void Octree::solveMultigrid(ScreeningPoints& screening, std::vector<float>& constraints,
                            std::vector<float>& solution, int sweeps, Progress* progress) const {
    std::vector<DepthIntegralTable> tables;
    buildIntegralTables(basis, tables);
    const int levels = sortedNodes.levels;
    solution.assign(static_cast<std::size_t>(sortedNodes.size()), 0.0f);
    std::vector<float> coarseSolution(static_cast<std::size_t>(sortedNodes.nodeCount[levels - 1]), 0.0f);

    for (int d = minDepth; d < levels; ++d) {
        // Each depth takes the third of the range above the coarser ones: the finest 1/3 to 1, the
        // next 1/9 to 1/3, and so on.
        double start = 100;
        for (int l = d; l < levels; ++l) {
            start /= 3;
        }
        ProgressAdaptor adaptor(progress, start, 3 * start);
        const int count = sortedNodes.nodeCount[d + 1] - sortedNodes.nodeCount[d];
        std::cout << "Depth[" << d << "/" << levels - 1 << "]: " << count << "\n";
        if (d == minDepth) {
            solveDepthCG(screening, d, tables, solution, constraints, coarseSolution, count, 0);
        } else {
            relaxDepth(screening, d, tables, solution, constraints, coarseSolution, sweeps, &adaptor);
        }
    }
}

}  // namespace poisson6
