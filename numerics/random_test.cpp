#include "numerics/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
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

TEST(Random15, ItemScopeRepeatsWhateverTheThreadDrewAndRestoresIt) {
    const std::uint32_t seed = itemSeed(3, 17);
    seedRandom15(5);
    std::vector<int> first;
    {
        const ScopedRandom15 scope(seed);
        first = draws(50);
    }
    // The thread's own sequence continues where it was before the scope.
    const std::vector<int> after = draws(20);
    seedRandom15(5);
    EXPECT_EQ(draws(20), after);

    // Another thread, at another state, draws the same sequence for the same item.
    std::vector<int> other;
    std::thread t([&] {
        for (int i = 0; i < 123; ++i)
            random15();
        const ScopedRandom15 scope(seed);
        other = draws(50);
    });
    t.join();
    EXPECT_EQ(other, first);

    // Nested scopes restore the outer item's sequence.
    {
        const ScopedRandom15 outer(seed);
        const std::vector<int> head = draws(10);
        {
            const ScopedRandom15 inner(itemSeed(3, 18));
            draws(10);
        }
        const std::vector<int> tail = draws(40);
        EXPECT_EQ(head, std::vector<int>(first.begin(), first.begin() + 10));
        EXPECT_EQ(tail, std::vector<int>(first.begin() + 10, first.end()));
    }
}

TEST(Random15, ItemSeedsSeparateItemsStagesAndPairOrder) {
    EXPECT_EQ(itemSeed(1, 2, 3), itemSeed(1, 2, 3));
    const std::uint32_t seeds[] = {itemSeed(1, 2, 3), itemSeed(1, 3, 2), itemSeed(2, 2, 3),
                                   itemSeed(1, 2, 4), itemSeed(1, 2),    itemSeed(0, 0)};
    for (std::size_t i = 0; i < std::size(seeds); ++i)
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(seeds[i], seeds[j]) << i << " " << j;
}

}  // namespace
