#pragma once

// Parallel sums that give the same bits at any thread count. Floating-point addition is not
// associative, so an OpenMP reduction, whose partial sums follow the team's schedule, moves in the
// last bits with the thread count; those bits then steer accept/reject decisions downstream. Here
// the items are cut into slabs whose bounds depend only on the item count, each slab is summed in
// item order, and the slabs combine in slab order. The slabs are handed out on the foundation's
// crew, whose loop ends with its last slab: a thread the machine has descheduled before it got to
// one holds up nothing.

#include <omp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "foundation/parallel_loop.h"

// Slabs per reduction: enough for eight or more threads to share the work, few enough that
// combining the slab results stays cheap. A constant, never the team size.
constexpr std::int64_t kReductionSlabs = 32;

// The items [first, last) of slab s when n items are cut into `slabs` contiguous slabs of
// near-equal size, in item order.
inline std::pair<std::int64_t, std::int64_t> slabRange(std::int64_t n, std::int64_t slabs, std::int64_t s) {
    if (n <= 0 || slabs <= 0)
        return {0, 0};
    // floor(n k / slabs) without forming n k.
    const auto bound = [&](std::int64_t k) { return n / slabs * k + n % slabs * k / slabs; };
    return {bound(s), bound(s + 1)};
}

// The N sums over items 0 .. n-1 of what term(i, sums) adds into sums (N doubles, zero at each
// slab's start). Runs on up to omp_get_max_threads() threads when n exceeds parallelMinimum; the
// result does not depend on that, nor on the thread count.
template <std::size_t N, class Term>
std::array<double, N> orderedSums(std::int64_t n, std::int64_t parallelMinimum, Term term) {
    std::array<std::array<double, N>, kReductionSlabs> slabs{};
    const int threads = n > parallelMinimum ? omp_get_max_threads() : 1;
    parallel::parallelFor(threads, 0, kReductionSlabs, [&](std::int64_t s, int) {
        const auto range = slabRange(n, kReductionSlabs, s);
        double* sums = slabs[static_cast<std::size_t>(s)].data();
        for (std::int64_t i = range.first; i < range.second; ++i)
            term(i, sums);
    });
    std::array<double, N> total{};
    for (const auto& slab : slabs)
        for (std::size_t k = 0; k < N; ++k)
            total[k] += slab[k];
    return total;
}

// One sum: value(i) over items 0 .. n-1, in the same fixed order.
template <class Value>
double orderedSum(std::int64_t n, std::int64_t parallelMinimum, Value value) {
    return orderedSums<1>(n, parallelMinimum, [&](std::int64_t i, double* sum) { sum[0] += value(i); })[0];
}
