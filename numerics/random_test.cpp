#include "numerics/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

std::vector<int> draws(int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i)
        v.push_back(random15());
    return v;
}

TEST(Random15, SeededSequencesRepeatAndStayInRange) {
    seedRandom15(42);
    const std::vector<int> a = draws(1000);
    seedRandom15(42);
    EXPECT_EQ(draws(1000), a);
    int lo = kRandom15Max, hi = 0;
    for (int x : a) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    EXPECT_GE(lo, 0);
    EXPECT_LE(hi, kRandom15Max);
    EXPECT_GT(hi - lo, kRandom15Max / 2);  // spans the range, not a few low bits
}

TEST(Random15, ThreadsHaveTheirOwnState) {
    seedRandom15(7);
    const std::vector<int> expected = draws(100);
    seedRandom15(7);
    std::vector<int> other;
    std::thread t([&] {
        seedRandom15(7);
        other = draws(100);
    });
    t.join();
    // Draws on another thread leave this thread's sequence where it was.
    EXPECT_EQ(draws(100), expected);
    EXPECT_EQ(other, expected);
}

}  // namespace
