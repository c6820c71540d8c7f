/*
 * Checks the slab partition first and then the sums built on it. One test walks slabRange slab by
 * slab and requires each slab to start where the last ended; the other runs orderedSums under
 * several thread limits and compares the results byte for byte with the first run.
 */
#include "numerics/ordered_reduction.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

TEST(OrderedReduction, SlabsCoverTheItemsInOrder) {
    // Counts below 32 leave some slabs empty: 5 items in 32 slabs give [0, 0) for slab 0 and [0,
    // 1) for slab 6.
    for (const std::int64_t n : {0, 1, 5, 31, 32, 33, 1000, 1001}) {
        for (const std::int64_t slabs : {1, 7, 32}) {
            std::int64_t next = 0;
            for (std::int64_t s = 0; s < slabs; ++s) {
                const auto range = slabRange(n, slabs, s);
                EXPECT_EQ(range.first, next) << n << " " << slabs << " " << s;
                EXPECT_GE(range.second, range.first);
                EXPECT_LE(range.second - range.first, n / slabs + 1);
                next = range.second;
            }
            EXPECT_EQ(next, n) << n << " " << slabs;
        }
    }
}

TEST(OrderedReduction, SumsHaveTheSameBitsAtAnyThreadCount) {
    // Values of very different sizes, so that the order of the additions shows in the last bits.
    std::vector<double> values(5000);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = std::ldexp(1.0 + 0.37 * static_cast<double>(i % 11), static_cast<int>(i % 60) - 30) *
                    (i % 3 == 0 ? -1.0 : 1.0);
    const auto term = [&](std::int64_t i, double* sum) {
        sum[0] += values[static_cast<std::size_t>(i)];
        sum[1] += values[static_cast<std::size_t>(i)] * values[static_cast<std::size_t>(i)];
    };
    // The OpenMP limit outlives the test, so it is kept here and put back after the runs.
    const int threads = omp_get_max_threads();
    std::vector<std::array<double, 2>> runs;
    for (const int n : {1, 3, 8}) {
        omp_set_num_threads(n);
        runs.push_back(orderedSums<2>(static_cast<std::int64_t>(values.size()), 100, term));
    }
    omp_set_num_threads(threads);
    for (std::size_t r = 1; r < runs.size(); ++r)
        EXPECT_EQ(std::memcmp(runs[r].data(), runs[0].data(), sizeof(runs[0])), 0) << r;
    double plain = 0.0;
    for (const double v : values)
        plain += v;
    // Plain left-to-right addition rounds differently from the slabs, so only closeness can be
    // asked for.
    EXPECT_NEAR(runs[0][0], plain, 1e-9 * std::abs(plain) + 1e-12);
    // Below the parallel minimum the same slabs give the same bits.
    EXPECT_EQ(orderedSums<2>(static_cast<std::int64_t>(values.size()), 1 << 30, term), runs[0]);
}

}  // namespace
