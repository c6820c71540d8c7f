/*
 * Checks the two selection functions against std::sort: what sits at position k after a call must
 * equal element k of a sorted copy. The index version is also checked for leaving a permutation
 * and for ignoring a k outside the range, the in-place version for the split around k, the empty
 * input and arrays holding NaN. Random inputs come from generators with fixed seeds, and the loops
 * rebuild their arrays before a call because the functions reorder what they are given.
 */
#include "numerics/quick_select.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace {

// Every k of arrays with duplicates, runs and extremes: position k holds the (k+1)-th smallest,
// the sides are split around it, and the indices stay a permutation.
TEST(QuickSelectByValue, PlacesTheKthSmallestAndSplitsTheSides) {
    std::mt19937 rng(7);
    std::vector<std::vector<float>> tables = {
        {3.0f},
        {2.0f, 1.0f},
        {5.0f, 5.0f, 5.0f, 5.0f},
        {1, 2, 3, 4, 5, 6, 7, 8, 9},
        {9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
        {0, 1, 0, 1, 0, 1, 0, 1, 1, 0, 0},
    };
    for (int n : {17, 64, 101}) {
        std::vector<float> v(n);
        // With 13 possible values even the shortest array, 17 long, must hold duplicates.
        for (float& x : v)
            x = static_cast<float>(rng() % 13);
        tables.push_back(v);
    }
    for (const auto& values : tables) {
        const int n = static_cast<int>(values.size());
        std::vector<float> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        for (int k = 0; k < n; ++k) {
            std::vector<std::int32_t> idx(n);
            std::iota(idx.begin(), idx.end(), 0);
            // A shuffled start means that a sorted table does not arrive with its indices already
            // in the right order.
            std::shuffle(idx.begin(), idx.end(), rng);
            quickSelectByValue(values.data(), idx.data(), n, k);
            // Compares values, not indices: among equal values any of their indices may land at k.
            ASSERT_EQ(values[idx[k]], sorted[k]) << "n " << n << " k " << k;
            for (int i = 0; i < k; ++i)
                ASSERT_LE(values[idx[i]], values[idx[k]]);
            for (int i = k + 1; i < n; ++i)
                ASSERT_GE(values[idx[i]], values[idx[k]]);
            // An index lost or written twice could pass the value checks above when values tie;
            // sorted, the indices must be exactly 0 to n - 1.
            std::vector<std::int32_t> check = idx;
            std::sort(check.begin(), check.end());
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(check[i], i);
        }
    }
}

TEST(QuickSelectByValue, LeavesIndicesAloneForAnOutOfRangeK) {
    const float values[3] = {3, 1, 2};
    // The nearest k on either side of the valid range 0 to 2.
    for (int k : {-1, 3}) {
        std::int32_t idx[3] = {0, 1, 2};
        quickSelectByValue(values, idx, 3, k);
        EXPECT_EQ(idx[0], 0);
        EXPECT_EQ(idx[1], 1);
        EXPECT_EQ(idx[2], 2);
    }
}

TEST(QuickSelect, KthSmallestOfFloatsInPlace) {
    const std::vector<float> five = {5, 1, 4, 2, 3};
    for (int k = 0; k < 5; ++k) {
        std::vector<float> v = five;
        EXPECT_EQ(quickSelect(v.data(), 5, k), static_cast<float>(k + 1)) << "k " << k;
        for (int i = 0; i < 5; ++i)  // partitioned around k
            EXPECT_TRUE(i < k ? v[i] <= v[k] : v[i] >= v[k]);
    }
    float single = 7.5f;
    EXPECT_EQ(quickSelect(&single, 1, 0), 7.5f);
    // Count 0 must return before values is read, so a null pointer is accepted here.
    EXPECT_EQ(quickSelect(nullptr, 0, 0), 0.0f);

    std::mt19937 rng(11);
    for (int trial = 0; trial < 300; ++trial) {
        const int count = 1 + static_cast<int>(rng() % 150);
        const int distinct = trial % 3 == 0 ? 3 : 100000;  // runs of equal values in some trials
        std::vector<float> values(count);
        // The cast to int precedes the subtraction, which would otherwise wrap below zero in
        // unsigned arithmetic. With distinct = 3 the values are -1, 0 and 1.
        for (float& v : values)
            v = static_cast<float>(static_cast<int>(rng() % distinct) - distinct / 2);
        std::vector<float> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        // For small counts these positions coincide but stay in range: count 7 gives 0, 0, 3, 6
        // and 6.
        for (int k : {0, count / 10, count / 2, 9 * count / 10, count - 1}) {
            std::vector<float> work = values;
            ASSERT_EQ(quickSelect(work.data(), count, k), sorted[k]) << "count " << count << " k " << k;
            std::sort(work.begin(), work.end());
            ASSERT_EQ(work, sorted);  // a permutation of the input
        }
    }

    // NaN values neither stall the selection nor let the scans leave the array.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int trial = 0; trial < 50; ++trial) {
        std::vector<float> v(23);
        for (float& e : v)
            e = static_cast<float>(rng() % 10);
        // Both draws may pick the same position, so v holds one or two NaNs.
        v[rng() % v.size()] = nan;
        v[rng() % v.size()] = nan;
        quickSelect(v.data(), 23, static_cast<int>(rng() % 23));
    }
}

}  // namespace
