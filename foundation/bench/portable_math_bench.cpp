// The program's elementary functions (foundation/portable_math.h) beside the C library's on the
// same arguments: the system's forms are looked up in libm by name, so that each row times what a
// call costs on either side. One thread; the arguments are made and touched before timing.
//
// Where the two still differ: the C library picks an FMA and AVX2 form on processors that have
// them and is correctly rounded in most cases; ours is one form for every processor, within the
// bounds its header gives.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cmath>
#include <random>
#include <vector>

#include "foundation/portable_math.h"

namespace {

using Unary = double (*)(double);
using Binary = double (*)(double, double);

template <class F>
F systemForm(const char* name) {
    static void* libm = dlopen("libm.so.6", RTLD_NOW);
    return libm ? reinterpret_cast<F>(dlsym(libm, name)) : nullptr;
}

std::vector<double> arguments(double lo, double hi) {
    std::mt19937_64 rng(5);
    std::vector<double> v(4096);
    for (double& x : v)
        x = lo + (hi - lo) * (static_cast<double>(rng() >> 11) * 0x1p-53);
    return v;
}

void runUnary(benchmark::State& state, Unary f, double lo, double hi) {
    if (f == nullptr) {
        state.SkipWithError("libm.so.6 not found");
        return;
    }
    const std::vector<double> x = arguments(lo, hi);
    double sum = 0;
    for (auto _ : state) {
        for (double v : x)
            sum += f(v);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(x.size()));
}

void runBinary(benchmark::State& state, Binary f, double lo, double hi) {
    if (f == nullptr) {
        state.SkipWithError("libm.so.6 not found");
        return;
    }
    const std::vector<double> x = arguments(lo, hi), y = arguments(-hi, hi);
    double sum = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < x.size(); ++i)
            sum += f(x[i], y[i]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(x.size()));
}

#define UNARY_ROWS(name, lo, hi)                                                                          \
    BENCHMARK_CAPTURE(runUnary, name##_ours, portable_math::name, lo, hi);                             \
    BENCHMARK_CAPTURE(runUnary, name##_system, systemForm<Unary>(#name), lo, hi)

UNARY_ROWS(sin, -10, 10);
UNARY_ROWS(cos, -10, 10);
UNARY_ROWS(tan, -1.5, 1.5);
UNARY_ROWS(atan, -10, 10);
UNARY_ROWS(asin, -1, 1);
UNARY_ROWS(exp, -50, 50);
UNARY_ROWS(log, 1e-3, 1e3);
UNARY_ROWS(log10, 1e-3, 1e3);
BENCHMARK_CAPTURE(runBinary, atan2_ours, portable_math::atan2, 1e-3, 10);
BENCHMARK_CAPTURE(runBinary, atan2_system, systemForm<Binary>("atan2"), 1e-3, 10);
BENCHMARK_CAPTURE(runBinary, pow_ours, portable_math::pow, 1e-3, 10);
BENCHMARK_CAPTURE(runBinary, pow_system, systemForm<Binary>("pow"), 1e-3, 10);

}  // namespace
