#include "processing/poisson/multigrid.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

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

// The state of the parallel schedule, guarded by one mutex. Stage 0 builds slices, stage k + 1
// is the slices' k-th sweep; every stage walks the slices from the top down. Sweeps of one stage
// run one at a time (each reads the slice above as that stage left it); builds may overlap.
class SliceTaskBoard {
public:
    struct Task {
        int stage = -1;  // -1: none
        int slice = 0;
    };

    SliceTaskBoard(int slices, int sweeps, int ringSize)
        : slices_(slices),
          sweeps_(sweeps),
          ring_(ringSize),
          swept_(static_cast<std::size_t>(sweeps), 0),
          sweeping_(static_cast<std::size_t>(sweeps), 0),
          built_(static_cast<std::size_t>(slices), 0) {}

    bool finished() const { return swept_.back() == slices_; }

    // The lowest stage's ready task (the front first, so that the later stages always have work
    // waiting behind it), marked as taken; stage -1 when none is ready.
    Task take() {
        if (started_ < slices_) {
            const int slice = slices_ - 1 - started_;
            const int previous = slice + ring_;
            if (previous >= slices_ || sweptDown(sweeps_ - 1, previous)) {
                ++started_;
                return Task{0, slice};
            }
        }
        for (int k = 0; k < sweeps_; ++k) {
            const std::size_t at = static_cast<std::size_t>(k);
            if (sweeping_[at] != 0 || swept_[at] == slices_) {
                continue;
            }
            const int slice = slices_ - 1 - swept_[at];
            const bool ready = k == 0 ? built_[static_cast<std::size_t>(slice)] != 0
                                      : sweptDown(k - 1, std::max(slice - 2, 0));
            if (ready) {
                sweeping_[at] = 1;
                return Task{k + 1, slice};
            }
        }
        return Task{};
    }

    void complete(const Task& task) {
        if (task.stage == 0) {
            built_[static_cast<std::size_t>(task.slice)] = 1;
            while (builtDown_ < slices_ && built_[static_cast<std::size_t>(slices_ - 1 - builtDown_)] != 0) {
                ++builtDown_;
            }
        } else {
            const std::size_t at = static_cast<std::size_t>(task.stage - 1);
            ++swept_[at];
            sweeping_[at] = 0;
        }
    }

    // The steps of the serial schedule whose work is all done: step t builds slice slices - t and
    // sweeps slice slices - t + 2k for the k-th time.
    int stepsDone(int totalSteps) const {
        int steps = builtDown_ < slices_ ? builtDown_ : totalSteps;
        for (int k = 0; k < sweeps_; ++k) {
            const int swept = swept_[static_cast<std::size_t>(k)];
            if (swept < slices_) {
                steps = std::min(steps, swept + 2 * k);
            }
        }
        return std::min(steps, totalSteps);
    }

private:
    // Whether the k-th sweep has passed slice (done it and every slice above).
    bool sweptDown(int k, int slice) const { return swept_[static_cast<std::size_t>(k)] >= slices_ - slice; }

    int slices_;
    int sweeps_;
    int ring_;
    std::vector<int> swept_;
    std::vector<char> sweeping_;
    std::vector<char> built_;
    int started_ = 0;
    int builtDown_ = 0;
};

}  // namespace

void runSlicePipelineParallel(int slices, int sweeps, int ringSize, int team,
                              const std::function<void(int, int)>& build,
                              const std::function<void(int, int)>& relax,
                              const std::function<void(int, int)>& stepDone,
                              const std::function<void()>& heard) {
    team = std::min(team, slices);
    if (team <= 1 || sweeps <= 0) {
        runSlicePipeline(
            slices, sweeps, [&](int s) { build(s, 0); }, [&](int s) { relax(s, 0); }, stepDone);
        return;
    }
    const int totalSteps = slices + 2 * sweeps - 2;
    SliceTaskBoard board(slices, sweeps, std::max(ringSize, sliceWindow(slices, sweeps)));
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    bool failed = false;
    LoopFailure failure;
    int reported = 0;
    // Waiting threads sleep on the condition variable, so a busy machine gives their cores to others.
#pragma omp parallel num_threads(team)
    {
        const int thread = omp_get_thread_num();
        SliceTaskBoard::Task task;
        for (bool stop = false; !stop;) {
            int report = 0;
            bool beat = false;
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (task.stage >= 0) {
                    board.complete(task);
                    if (waiting > 0) {
                        changed.notify_all();
                    }
                }
                for (;;) {
                    task = SliceTaskBoard::Task();
                    stop = failed || board.finished();
                    if (stop) {
                        break;
                    }
                    task = board.take();
                    if (task.stage >= 0 || (thread == 0 && board.stepsDone(totalSteps) > reported)) {
                        break;
                    }
                    ++waiting;
                    if (thread == 0 && heard) {
                        beat = changed.wait_for(lock, std::chrono::milliseconds(slicePipelineHeardMs)) ==
                               std::cv_status::timeout;
                        --waiting;
                        if (beat) {
                            break;
                        }
                        continue;
                    }
                    changed.wait(lock);
                    --waiting;
                }
                if (thread == 0) {
                    report = board.stepsDone(totalSteps);
                }
            }
            try {
                // Progress goes to the caller's sink from the calling thread only.
                while (thread == 0 && reported < report) {
                    stepDone(++reported, totalSteps);
                }
                if (beat) {
                    heard();
                }
                if (task.stage == 0) {
                    build(task.slice, thread);
                } else if (task.stage > 0) {
                    relax(task.slice, thread);
                }
            } catch (...) {
                failure.keep(std::current_exception());
                std::lock_guard<std::mutex> lock(mutex);
                failed = true;
                changed.notify_all();
                stop = true;
            }
        }
    }
    failure.rethrow();
    while (reported < totalSteps) {
        stepDone(++reported, totalSteps);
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

namespace {

// Hands a depth's slice matrices and colour lists to the releaser when an exception unwinds the
// relaxation; a normal return frees them in place.
class SliceHoldingsReleasedOnUnwind {
public:
    SliceHoldingsReleasedOnUnwind(std::vector<SparseMatrix>& matrices,
                                  std::vector<std::vector<std::vector<int>>>& colours,
                                  const std::function<void(std::function<void()>)>& releaser)
        : matrices_(matrices), colours_(colours), releaser_(releaser) {}
    SliceHoldingsReleasedOnUnwind(const SliceHoldingsReleasedOnUnwind&) = delete;
    SliceHoldingsReleasedOnUnwind& operator=(const SliceHoldingsReleasedOnUnwind&) = delete;
    ~SliceHoldingsReleasedOnUnwind() {
        if (!releaser_ || std::uncaught_exceptions() <= exceptions_) {
            return;
        }
        try {
            struct Held {
                std::vector<SparseMatrix> matrices;
                std::vector<std::vector<std::vector<int>>> colours;
            };
            auto held = std::make_shared<Held>();
            held->matrices.swap(matrices_);
            held->colours.swap(colours_);
            releaser_([held] {
                std::vector<SparseMatrix>().swap(held->matrices);
                std::vector<std::vector<std::vector<int>>>().swap(held->colours);
            });
        } catch (...) {
            // Freed here as the stack unwinds.
        }
    }

private:
    std::vector<SparseMatrix>& matrices_;
    std::vector<std::vector<std::vector<int>>>& colours_;
    const std::function<void(std::function<void()>)>& releaser_;
    const int exceptions_ = std::uncaught_exceptions();
};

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

    // The coarser solution at depth d - 1, and its values at this depth's screening points: a
    // second on the finest depths of a large tree, heard at the depth's start.
    double evaluated = 0;
    ProgressAdaptor atStart(progress, 0, 0);
    PassProgress setUp(progress != nullptr ? &atStart : nullptr, 1);
    if (d > minDepth) {
        const double start = wallSeconds();
        if (d - 2 >= minDepth) {
            prolongToFiner(d - 1, coarseSolution.data(), coarseSolution.data(), &setUp);
        }
        parallelFor(
            threads, sortedNodes.nodeCount[d - 1], first,
            [&](std::int64_t i, int) { coarseSolution[i] += solution[i]; }, copyGrain);
        if (constrainValues) {
            pointValuesFromCoarser(screening, d, coarseSolution.data(), &setUp);
            evaluated = wallSeconds() - start;
        }
    }
    parallelFor(
        threads, 0, count, [&](std::int64_t i, int) { x[i] = solution[first + i]; }, copyGrain);

    // Each build and sweep runs on one thread; the team works on several slices at once.
    const int team = std::max(1, std::min(threads, slices));
    const int ringSize = sliceRingSize(slices, sweeps, team);
    std::vector<SparseMatrix> matrices(static_cast<std::size_t>(ringSize));
    std::vector<int> matrixSlice(static_cast<std::size_t>(ringSize), -1);
    std::vector<std::vector<std::vector<int>>> colours(static_cast<std::size_t>(ringSize));
    const SliceHoldingsReleasedOnUnwind releasedOnUnwind(matrices, colours, asideReleaser);
    if (trace != nullptr) {
        *trace = SliceRelaxationTrace();
        trace->ringSize = ringSize;
        trace->builds.assign(static_cast<std::size_t>(slices), 0);
        trace->sweeps.assign(static_cast<std::size_t>(slices), 0);
        trace->rowsBuilt.assign(static_cast<std::size_t>(slices), 0);
        trace->rowsRelaxed.assign(static_cast<std::size_t>(slices), 0);
    }
    const float* coarse = d > minDepth ? coarseSolution.data() : nullptr;
    // Seconds spent building and relaxing, per thread (summed over the team when printed).
    std::vector<double> got(static_cast<std::size_t>(team), 0.0);
    std::vector<double> solved(static_cast<std::size_t>(team), 0.0);
    std::vector<int> stale(static_cast<std::size_t>(team), 0);

    double reportedPercent = 0;
    // A slice along a large flat surface holds much of a depth: the calling thread (seat 0) reports
    // where it stands as it builds or relaxes one.
    const std::function<void()> rowsHeard = [&] {
        if (progress != nullptr) {
            progress->report(reportedPercent);
        }
    };
    const auto heardOn = [&](int thread) {
        return thread == 0 && progress != nullptr ? &rowsHeard : nullptr;
    };
    const auto build = [&](int slice, int thread) {
        const std::size_t entry = static_cast<std::size_t>(slice % ringSize);
        const int begin = first + sliceStart[static_cast<std::size_t>(slice)];
        const int end = first + sliceStart[static_cast<std::size_t>(slice) + 1];
        const int workers = team > 1 ? 1 : threads;
        double start = wallSeconds();
        assembleDepthMatrixRange(screening, matrices[entry], constraints, tables, d, coarse, begin, end,
                                 workers, heardOn(thread));
        got[static_cast<std::size_t>(thread)] += wallSeconds() - start;
        matrixSlice[entry] = slice;
        for (int i = begin; i < end; ++i) {
            b[i - first] = constraints[static_cast<std::size_t>(i)];
        }
        if (sweeps > 0) {
            start = wallSeconds();
            splitColourClasses(begin, end, colours[entry], workers);
            solved[static_cast<std::size_t>(thread)] += wallSeconds() - start;
        }
        if (trace != nullptr) {
            ++trace->builds[static_cast<std::size_t>(slice)];
            trace->rowsBuilt[static_cast<std::size_t>(slice)] += matrices[entry].rows;
        }
    };
    const auto relax = [&](int slice, int thread) {
        const std::size_t entry = static_cast<std::size_t>(slice % ringSize);
        const double start = wallSeconds();
        const int rows = SparseMatrix::solveGaussSeidel(
            colours[entry], matrices[entry], b.data(), x.data(), false, team > 1 ? 1 : threads,
            sliceStart[static_cast<std::size_t>(slice)], heardOn(thread));
        solved[static_cast<std::size_t>(thread)] += wallSeconds() - start;
        if (trace != nullptr) {
            ++trace->sweeps[static_cast<std::size_t>(slice)];
            trace->rowsRelaxed[static_cast<std::size_t>(slice)] += rows;
            stale[static_cast<std::size_t>(thread)] += matrixSlice[entry] != slice ? 1 : 0;
        }
    };
    const auto stepDone = [&](int step, int steps) {
        if (trace != nullptr) {
            trace->steps = step;
        }
        reportedPercent = step * 100.0 / steps;
        if (progress != nullptr) {
            progress->report(reportedPercent);
        }
    };
    // While the calling thread waits for the others' slices, it reports where it stands.
    const auto heard = [&]() {
        if (progress != nullptr) {
            progress->report(reportedPercent);
        }
    };
    runSlicePipelineParallel(slices, sweeps, ringSize, team, build, relax, stepDone, heard);
    if (trace != nullptr) {
        for (int n : stale) {
            trace->staleMatrices += n;
        }
    }
    double gotTotal = 0;
    double solvedTotal = 0;
    for (int t = 0; t < team; ++t) {
        gotTotal += got[static_cast<std::size_t>(t)];
        solvedTotal += solved[static_cast<std::size_t>(t)];
    }

    parallelFor(
        threads, 0, count, [&](std::int64_t i, int) { solution[first + i] = x[i]; }, copyGrain);
    std::cout << "\tEvaluated / Got / Solved in: " << evaluated << " / " << gotTotal << " / " << solvedTotal
              << "\n";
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
