#pragma once

#include <cstddef>
#include <cstdint>

#include "numerics/random.h"

// Sampling for the robust estimators, from the per-thread 15-bit generator.

// An index below n (n >= 1). Sets larger than the generator's range take two
// draws, so that every element can be sampled.
inline std::size_t drawIndex(std::size_t n) {
    if (n <= static_cast<std::size_t>(kRandom15Max) + 1)
        return static_cast<std::size_t>(random15()) % n;
    const std::uint64_t v =
        (static_cast<std::uint64_t>(random15()) << 15) | static_cast<std::uint64_t>(random15());
    return static_cast<std::size_t>(v % n);
}

// Draws m distinct indices below count into sample; an index that repeats an
// earlier one is redrawn, at most 1000 times, after which the result is false and
// the caller skips the trial.
template <typename Index>
bool drawDistinctSample(Index* sample, int m, std::size_t count) {
    for (int i = 0; i < m; ++i) {
        for (int redraws = 0;; ++redraws) {
            const Index index = static_cast<Index>(drawIndex(count));
            bool repeated = false;
            for (int j = 0; j < i; ++j)
                repeated = repeated || sample[j] == index;
            if (!repeated) {
                sample[i] = index;
                break;
            }
            if (redraws == 1000)
                return false;
        }
    }
    return true;
}
