// The reduced camera system's sparse Cholesky solve (processing/sfm/sparse_cholesky.h) on banded
// systems of 9 x 9 camera blocks, each camera sharing points with the next `band` ones, as a strip
// of photos does: the size of the last stage of every bundle adjustment step. One thread; the
// system is built before timing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "processing/sfm/dense_blocks.h"
#include "processing/sfm/sparse_cholesky.h"

namespace {

using SFM::DenseMatrix;
using SFM::SparseBlockMatrix;
using SFM::solveSparseCholesky;

void solveBanded(benchmark::State& state) {
    const int cameras = static_cast<int>(state.range(0));
    const int band = static_cast<int>(state.range(1));
    const std::vector<std::uint64_t> sizes(static_cast<std::size_t>(cameras), 9);
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(cameras) * cameras, 0);
    for (int r = 0; r < cameras; ++r)
        for (int c = r; c < cameras && c <= r + band; ++c)
            mask[static_cast<std::size_t>(r) * cameras + c] = 1;
    SparseBlockMatrix S;
    S.setPattern(sizes, sizes, mask.data());
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int r = 0; r < cameras; ++r)
        for (int c = r; c < cameras && c <= r + band; ++c) {
            DenseMatrix b = S.block(static_cast<std::uint64_t>(r), static_cast<std::uint64_t>(c));
            for (std::uint64_t i = 0; i < 9; ++i)
                for (std::uint64_t j = 0; j < 9; ++j)
                    b.data[i * 9 + j] = r == c ? (i == j ? 20.0 * (band + 1) : 0.0) : 0.5 * u(rng);
            if (r == c)  // symmetric diagonal blocks
                for (std::uint64_t i = 0; i < 9; ++i)
                    for (std::uint64_t j = i + 1; j < 9; ++j)
                        b.data[j * 9 + i] = b.data[i * 9 + j] = 0.25 * u(rng);
        }
    std::vector<double> rhs(static_cast<std::size_t>(cameras) * 9), x(rhs.size());
    for (double& v : rhs)
        v = u(rng);
    for (auto _ : state) {
        const bool ok = solveSparseCholesky(S, rhs, x, true);
        if (!ok)
            state.SkipWithError("not positive definite");
        benchmark::DoNotOptimize(x.data());
    }
}

BENCHMARK(solveBanded)->Args({100, 10})->Args({500, 20})->Args({2000, 30})->Unit(benchmark::kMillisecond);

}  // namespace
