// The unit-increment dot product and axpy of numerics/vector_kernels.h, both of their forms, on
// the lengths the solvers pass (a 9 x 9 camera block's rows, a Schur row, a long vector).
// One thread; the vectors are made and touched before timing.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "numerics/vector_kernels.h"

namespace {

std::vector<double> vectorOf(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> v(static_cast<std::size_t>(n));
    for (double& x : v)
        x = u(rng);
    return v;
}

template <double (*Dot)(int, const double*, const double*)>
void dotRows(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> x = vectorOf(n, 1), y = vectorOf(n, 2);
    for (auto _ : state) {
        double s = Dot(n, x.data(), y.data());
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void axpyRows(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> x = vectorOf(n, 1);
    std::vector<double> y = vectorOf(n, 2);
    for (auto _ : state) {
        vectorAxpy(n, 1e-9, x.data(), 1, y.data(), 1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK_TEMPLATE(dotRows, vector_kernels_detail::dotSse2)->Arg(9)->Arg(64)->Arg(4096)->Name("dot/sse2");
BENCHMARK_TEMPLATE(dotRows, vector_kernels_detail::dotUnrolled)->Arg(9)->Arg(64)->Arg(4096)->Name("dot/unrolled");
BENCHMARK(axpyRows)->Arg(9)->Arg(64)->Arg(4096)->Name("axpy");

}  // namespace
