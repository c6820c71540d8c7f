// The per-depth systems of the Poisson solver against Eigen 3.4. One tree is built from oriented
// samples of a sphere (1e6 samples, depth 10 by default; LUMAK_POISSON_BENCH_POINTS and
// LUMAK_POISSON_BENCH_DEPTH change them), its constraints computed, and the matrices of three
// consecutive depths exported one depth at a time, by default 6, 7 and 8 of a depth-10 tree
// (LUMAK_POISSON_BENCH_MATRIX_DEPTH names the deepest; 9 takes 10 GB, the finest depth's full rows
// alone would not fit): our symmetric form (upper triangle, halved diagonal) for the products and
// conjugate gradients, our full rows with the 27 colour classes of the whole depth for
// Gauss-Seidel, and the same matrix as Eigen row-major SparseMatrix, full and upper-stored.
//
// Both sides do the same work at the same thread count (OpenMP threads; Eigen::setNbThreads):
// - product: y = A x; ours over the symmetric form with its 8 fixed row chunks, Eigen over the
//   full matrix (parallel over rows) and over the upper triangle through selfadjointView (serial
//   in Eigen 3.4);
// - conjugate gradients: 20 iterations from x = 0 with tolerance 0 on both sides, no
//   preconditioner (IdentityPreconditioner for Eigen), counted as iterations per second;
// - Gauss-Seidel: one sweep of all 27 colour classes over the whole depth (ours only; Eigen has
//   no Gauss-Seidel), counted as sweeps per second.
// Vectors are allocated and touched before timing on both sides.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/Sparse>
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

#include "processing/poisson/octree.h"
#include "processing/poisson/octree_test_util.h"
#include "processing/poisson/poisson_solver.h"

namespace {

using poisson6::FloatVector;
using poisson6::ProductBuffers;
using poisson6::SparseMatrix;
using EigenMatrix = Eigen::SparseMatrix<float, Eigen::RowMajor, int>;

constexpr int cgIterations = 20;

struct DepthSystem {
    int depth = -1;
    int rows = 0;
    SparseMatrix symmetric;
    SparseMatrix full;
    std::vector<std::vector<int>> colours;
    FloatVector b;
    EigenMatrix eigenFull;
    EigenMatrix eigenUpper;
    Eigen::VectorXf eigenB;
};

int environmentInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr ? static_cast<int>(std::strtol(text, nullptr, 10)) : fallback;
}

// Our full rows as an Eigen row-major matrix (columns sorted per row), whole or its upper triangle.
EigenMatrix toEigen(const SparseMatrix& full, bool upperOnly) {
    EigenMatrix m(full.rows, full.rows);
    m.makeCompressed();
    std::vector<poisson6::MatrixEntry> row;
    std::int64_t count = 0;
    for (int r = 0; r < full.rows; ++r) {
        for (int e = 0; e < full.rowSizes[r]; ++e) {
            count += !upperOnly || full.row(r)[e].column >= r ? 1 : 0;
        }
    }
    m.resizeNonZeros(static_cast<Eigen::Index>(count));
    int* outer = m.outerIndexPtr();
    int* inner = m.innerIndexPtr();
    float* values = m.valuePtr();
    int next = 0;
    for (int r = 0; r < full.rows; ++r) {
        outer[r] = next;
        row.assign(full.row(r), full.row(r) + full.rowSizes[r]);
        std::sort(row.begin(), row.end(), [](const poisson6::MatrixEntry& a, const poisson6::MatrixEntry& b) {
            return a.column < b.column;
        });
        for (const poisson6::MatrixEntry& entry : row) {
            if (!upperOnly || entry.column >= r) {
                inner[next] = entry.column;
                values[next] = entry.value;
                ++next;
            }
        }
    }
    outer[full.rows] = next;
    return m;
}

// The tree with its constraints, built once; the systems of one depth at a time (the finest
// depths of a large tree take gigabytes), rebuilt when a benchmark asks for another depth.
class Fixture {
public:
    static Fixture& get() {
        static Fixture fixture;
        return fixture;
    }

    // The systems of depth d; null when the tree has no such depth.
    const DepthSystem* system(int d) {
        if (d < 1 || d > solver_.impl->tree.deepestDepth()) {
            return nullptr;
        }
        if (current_.depth != d) {
            current_ = DepthSystem();
            build(d);
        }
        return &current_;
    }

private:
    Fixture() {
        const int points = environmentInt("LUMAK_POISSON_BENCH_POINTS", 1000000);
        solver_.treeDepth = environmentInt("LUMAK_POISSON_BENCH_DEPTH", 10);
        poisson6::testing::SampleStream stream(
            poisson6::testing::sphereSamples(points, 0.503f, 0.497f, 0.5011f, 0.3f, 1));
        solver_.setInput(stream, nullptr);
        poisson6::PoissonSolverImpl& impl = *solver_.impl;
        impl.tree.computeDivergenceConstraints(impl.normalField, constraints_);
        poisson6::buildIntegralTables(impl.tree.basis, tables_);
        // The matrices do not depend on the coarser solution; zeros leave the constraints as they are.
        zeros_.assign(constraints_.size(), 0.0f);
    }

    void build(int d) {
        poisson6::PoissonSolverImpl& impl = *solver_.impl;
        const poisson6::Octree& tree = impl.tree;
        const int first = tree.sortedNodes.nodeCount[d];
        const int last = tree.sortedNodes.nodeCount[d + 1];
        DepthSystem& s = current_;
        s.depth = d;
        s.rows = last - first;
        tree.assembleDepthMatrix(impl.screeningPoints, s.symmetric, constraints_, tables_, d, zeros_.data());
        tree.assembleDepthMatrixRange(impl.screeningPoints, s.full, constraints_, tables_, d, zeros_.data(),
                                      first, last);
        tree.splitColourClasses(first, last, s.colours);
        s.b.resize(s.rows);
        s.eigenB.resize(s.rows);
        for (int i = 0; i < s.rows; ++i) {
            s.b[i] = constraints_[static_cast<std::size_t>(first + i)];
            s.eigenB[i] = s.b[i];
        }
        s.eigenFull = toEigen(s.full, false);
        s.eigenUpper = toEigen(s.full, true);
        std::cerr << "depth " << d << ": " << s.rows << " rows, " << s.symmetric.entryCount()
                  << " symmetric entries, " << s.full.entryCount() << " full entries\n";
    }

    PoissonSolver solver_;
    std::vector<float> constraints_;
    std::vector<float> zeros_;
    std::vector<poisson6::DepthIntegralTable> tables_;
    DepthSystem current_;
};

const DepthSystem* systemFor(benchmark::State& state) {
    const DepthSystem* s = Fixture::get().system(static_cast<int>(state.range(0)));
    if (s == nullptr) {
        state.SkipWithError("depth not present in the tree");
    }
    return s;
}

void setThreads(int threads) {
    omp_set_num_threads(threads);
    Eigen::setNbThreads(threads);
}

void countRows(benchmark::State& state, const DepthSystem& s, std::int64_t perIteration) {
    state.counters["rows"] = s.rows;
    state.SetItemsProcessed(state.iterations() * perIteration);
}

void BM_Product_Ours(benchmark::State& state) {
    const DepthSystem* s = systemFor(state);
    if (s == nullptr) {
        return;
    }
    const int threads = static_cast<int>(state.range(1));
    setThreads(threads);
    FloatVector x(s->b);
    FloatVector y(s->rows);
    ProductBuffers buffers(poisson6::productChunkCount,
                           std::vector<float>(static_cast<std::size_t>(s->rows), 1.0f));
    for (auto _ : state) {
        s->symmetric.multiply(x, y, buffers, false, threads);
        benchmark::DoNotOptimize(y.data());
    }
    countRows(state, *s, s->rows);
}

void BM_Product_EigenFull(benchmark::State& state) {
    const DepthSystem* s = systemFor(state);
    if (s == nullptr) {
        return;
    }
    setThreads(static_cast<int>(state.range(1)));
    const Eigen::VectorXf x = s->eigenB;
    Eigen::VectorXf y = Eigen::VectorXf::Ones(s->rows);
    for (auto _ : state) {
        y.noalias() = s->eigenFull * x;
        benchmark::DoNotOptimize(y.data());
    }
    countRows(state, *s, s->rows);
}

void BM_Product_EigenSelfAdjoint(benchmark::State& state) {
    const DepthSystem* s = systemFor(state);
    if (s == nullptr) {
        return;
    }
    setThreads(static_cast<int>(state.range(1)));
    const Eigen::VectorXf x = s->eigenB;
    Eigen::VectorXf y = Eigen::VectorXf::Ones(s->rows);
    for (auto _ : state) {
        y.noalias() = s->eigenUpper.selfadjointView<Eigen::Upper>() * x;
        benchmark::DoNotOptimize(y.data());
    }
    countRows(state, *s, s->rows);
}

void BM_ConjugateGradient_Ours(benchmark::State& state) {
    const DepthSystem* s = systemFor(state);
    if (s == nullptr) {
        return;
    }
    const int threads = static_cast<int>(state.range(1));
    setThreads(threads);
    ProductBuffers buffers(poisson6::productChunkCount,
                           std::vector<float>(static_cast<std::size_t>(s->rows), 1.0f));
    FloatVector x(s->rows);
    for (auto _ : state) {
        x.resize(s->rows);
        const int steps = SparseMatrix::solveConjugateGradient(s->symmetric, s->b, cgIterations, x, buffers,
                                                               0.0f, false, threads);
        if (steps != cgIterations) {
            state.SkipWithError("conjugate gradients stopped early");
        }
        benchmark::DoNotOptimize(x.data());
    }
    state.counters["iterations/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * cgIterations, benchmark::Counter::kIsRate);
    state.counters["rows"] = s->rows;
}

void BM_ConjugateGradient_Eigen(benchmark::State& state) {
    const DepthSystem* s = systemFor(state);
    if (s == nullptr) {
        return;
    }
    setThreads(static_cast<int>(state.range(1)));
    Eigen::ConjugateGradient<EigenMatrix, Eigen::Lower | Eigen::Upper, Eigen::IdentityPreconditioner> cg;
    cg.setMaxIterations(cgIterations);
    cg.setTolerance(0.0f);
    cg.compute(s->eigenFull);
    Eigen::VectorXf x = Eigen::VectorXf::Zero(s->rows);
    const Eigen::VectorXf zero = Eigen::VectorXf::Zero(s->rows);
    for (auto _ : state) {
        x = cg.solveWithGuess(s->eigenB, zero);
        if (cg.iterations() != cgIterations) {
            state.SkipWithError("conjugate gradients stopped early");
        }
        benchmark::DoNotOptimize(x.data());
    }
    state.counters["iterations/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * cgIterations, benchmark::Counter::kIsRate);
    state.counters["rows"] = s->rows;
}

void BM_GaussSeidelSweep_Ours(benchmark::State& state) {
    const DepthSystem* s = systemFor(state);
    if (s == nullptr) {
        return;
    }
    const int threads = static_cast<int>(state.range(1));
    setThreads(threads);
    std::vector<float> x(static_cast<std::size_t>(s->rows), 0.0f);
    for (auto _ : state) {
        poisson6::SparseMatrix::solveGaussSeidel(s->colours, s->full, s->b.data(), x.data(), false, threads,
                                                 0);
        benchmark::DoNotOptimize(x.data());
    }
    state.counters["sweeps/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    countRows(state, *s, s->rows);
}

// Arguments: depth (the deepest matrix depth - 2 + depthIndex, for depthIndex 0, 1, 2), threads.
// The benchmarks run depth by depth, so only one depth's matrices exist at a time.
void threadsAt(benchmark::internal::Benchmark* b, int depthIndex) {
    const int treeDepth = environmentInt("LUMAK_POISSON_BENCH_DEPTH", 10);
    const int depth = environmentInt("LUMAK_POISSON_BENCH_MATRIX_DEPTH", treeDepth - 2) - 2 + depthIndex;
    // One, two and every processor the process may use.
    const int all = omp_get_num_procs();
    for (int threads = 1; threads <= all; threads = threads == 2 ? all : threads + 1) {
        b->Args({depth, threads});
        if (threads == all)
            break;
    }
    b->ArgNames({"depth", "threads"})->UseRealTime()->Unit(benchmark::kMillisecond);
}

#define POISSON_SYSTEM_BENCHMARKS(index)                                                        \
    BENCHMARK(BM_Product_Ours)->Name("poisson_product/ours_symmetric")->Apply([](auto* b) {     \
        threadsAt(b, index);                                                                    \
    });                                                                                         \
    BENCHMARK(BM_Product_EigenFull)->Name("poisson_product/eigen_full")->Apply([](auto* b) {    \
        threadsAt(b, index);                                                                    \
    });                                                                                         \
    BENCHMARK(BM_Product_EigenSelfAdjoint)                                                      \
        ->Name("poisson_product/eigen_selfadjoint_upper")                                       \
        ->Apply([](auto* b) { threadsAt(b, index); });                                          \
    BENCHMARK(BM_ConjugateGradient_Ours)->Name("poisson_cg/ours")->Apply([](auto* b) {          \
        threadsAt(b, index);                                                                    \
    });                                                                                         \
    BENCHMARK(BM_ConjugateGradient_Eigen)->Name("poisson_cg/eigen")->Apply([](auto* b) {        \
        threadsAt(b, index);                                                                    \
    });                                                                                         \
    BENCHMARK(BM_GaussSeidelSweep_Ours)->Name("poisson_gauss_seidel/ours")->Apply([](auto* b) { \
        threadsAt(b, index);                                                                    \
    })

}  // namespace

POISSON_SYSTEM_BENCHMARKS(0);
POISSON_SYSTEM_BENCHMARKS(1);
POISSON_SYSTEM_BENCHMARKS(2);
