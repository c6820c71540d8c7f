#pragma once

// Sums over many items whose rounding does not depend on the thread count: the items are cut
// into runs of a fixed length, each run is summed in item order (runs in parallel), and the run
// sums are added in run order. An OpenMP reduction would combine per-thread sums, whose split
// follows the thread count, so the last bits of its result would too.

#include <array>
#include <cstdint>
#include <vector>

namespace SFM {

// Items per run of orderedSums; shorter loops run on the calling thread.
constexpr std::int64_t kOrderedSumRun = 1024;

// N sums over the items 0..count-1: add(i, sums) adds item i's shares to sums[0..N-1].
template <std::size_t N, class Add>
std::array<double, N> orderedSums(std::int64_t count, Add add) {
    std::array<double, N> total{};
    if (count <= 0)
        return total;
    const std::int64_t runs = (count + kOrderedSumRun - 1) / kOrderedSumRun;
    std::vector<std::array<double, N>> partial(static_cast<std::size_t>(runs));
#pragma omp parallel for schedule(static) if (runs > 1)
    for (std::int64_t k = 0; k < runs; ++k) {
        std::array<double, N> s{};
        const std::int64_t end = k + 1 < runs ? (k + 1) * kOrderedSumRun : count;
        for (std::int64_t i = k * kOrderedSumRun; i < end; ++i)
            add(i, s.data());
        partial[static_cast<std::size_t>(k)] = s;
    }
    for (const std::array<double, N>& s : partial) {
        for (std::size_t j = 0; j < N; ++j)
            total[j] += s[j];
    }
    return total;
}

// One sum: value(i) of every item.
template <class Value>
double orderedSum(std::int64_t count, Value value) {
    return orderedSums<1>(count, [&](std::int64_t i, double* s) { s[0] += value(i); })[0];
}

}  // namespace SFM
