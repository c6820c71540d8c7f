/*
 * Compares the networks, the selection and the three-way partition with standard library sorting,
 * on hand-picked cases and on random data with fixed seeds. Since the functions reorder their
 * input, each call gets a fresh copy where the original order still matters, and several tests
 * also confirm that the values were only permuted. Strided data carries filler between the
 * elements to show up stray reads and writes. NaN inputs are tested apart, because they have no
 * place in a sorted order.
 */
#include "numerics/median.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(Median, DefinedCases) {
    struct Case {
        std::vector<double> values;
        double median;
    };
    const std::vector<Case> cases = {
        {{3, 1, 2}, 2},
        {{5, 1, 4, 100}, 4},  // even count: the last value is left out
        {{7}, 7},
        {{7, 9}, 7},
        {{}, 0},
        {std::vector<double>(11, 2.5), 2.5},
        {{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, -1, 100}, 4},  // h = 6: the 6th smallest of the first 11
    };
    for (const Case& c : cases) {
        // median reorders its argument, so it gets a copy and the failure message can still print
        // the original values.
        std::vector<double> v = c.values;
        EXPECT_EQ(median(v.data(), static_cast<int>(v.size())), c.median)
            << ::testing::PrintToString(c.values);
    }
}

// Each network must give the median of every ordering; by the 0-1 principle it
// suffices to try all inputs of zeros and ones, plus random values.
TEST(Median, NetworksMatchSorting) {
    using Network = double (*)(double*);
    const std::vector<std::pair<int, Network>> networks = {
        {3, median3}, {5, median5}, {7, median7}, {9, median9}};
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> dist(-10.0, 10.0);
    for (const auto& [size, network] : networks) {
        SCOPED_TRACE("median" + std::to_string(size));
        // Bit i of the counter becomes element i, so all 2^size patterns are tried, at most 512.
        for (int bits = 0; bits < (1 << size); ++bits) {
            std::vector<double> v(size);
            for (int i = 0; i < size; ++i)
                v[i] = (bits >> i) & 1;
            std::vector<double> sorted = v;
            std::sort(sorted.begin(), sorted.end());
            ASSERT_EQ(network(v.data()), sorted[size / 2]) << "bits " << bits;
        }
        for (int trial = 0; trial < 200; ++trial) {
            std::vector<double> v(size);
            for (double& e : v)
                e = dist(rng);
            std::vector<double> sorted = v;
            std::sort(sorted.begin(), sorted.end());
            const double m = network(v.data());
            ASSERT_EQ(m, sorted[size / 2]);
            // The networks need not leave the values sorted, so the output is sorted before it is
            // compared.
            std::sort(v.begin(), v.end());
            ASSERT_EQ(v, sorted);  // a permutation of the input
        }
    }
}

TEST(Median, SelectKthMatchesSorting) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 300; ++trial) {
        const int count = 1 + static_cast<int>(rng() % 200);
        const int stride = 1 + static_cast<int>(rng() % 3);
        // Few distinct values in some trials, to exercise the runs of equal values.
        const int distinct = trial % 3 == 0 ? 4 : 1000000;
        // The filler lies far below every real value, so reading a gap by mistake would distort
        // the small ranks.
        std::vector<double> v(static_cast<size_t>(count) * stride, -1e300);
        std::vector<double> values(count);
        for (int i = 0; i < count; ++i) {
            // The cast comes before the subtraction, which would otherwise wrap in unsigned
            // arithmetic. Four distinct values give −2 to 1.
            values[i] = static_cast<double>(rng() % distinct) - distinct / 2;
            v[static_cast<size_t>(i) * stride] = values[i];
        }
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        // Covers both ends and the middle as well as a random rank; for small counts some of these
        // coincide.
        for (int k : {0, count / 3, count / 2, count - 1, static_cast<int>(rng() % count)}) {
            std::vector<double> work = v;
            ASSERT_EQ(selectKth(work.data(), count, k, stride), sorted[k])
                << "count " << count << " stride " << stride << " k " << k;
            // Only the strided elements moved, and they are a permutation.
            std::vector<double> after(count);
            for (int i = 0; i < count; ++i)
                after[i] = work[static_cast<size_t>(i) * stride];
            std::sort(after.begin(), after.end());
            ASSERT_EQ(after, sorted);
            for (size_t i = 0; i < work.size(); ++i) {
                if (i % stride != 0) {
                    ASSERT_EQ(work[i], -1e300);
                }
            }
        }
        std::vector<double> work = values;
        const int h = (count + 1) / 2;
        // For an even count the last value is left out: count = 6 gives h = 3, the first five
        // values and their third smallest.
        std::vector<double> head(values.begin(), values.begin() + 2 * h - 1);
        std::sort(head.begin(), head.end());
        ASSERT_EQ(median(work.data(), count), head[h - 1]) << "count " << count;
    }
}

TEST(Median, SelectKthExtremesOfEqualValues) {
    // The first pivot equals everything, so its run covers all 37 values and any rank is answered
    // in one round.
    std::vector<double> v(37, 4.0);
    EXPECT_EQ(selectKth(v.data(), 37, 0, 1), 4.0);
    EXPECT_EQ(selectKth(v.data(), 37, 36, 1), 4.0);
    // Both the smallest and the largest value occur twice, so the extreme ranks fall within runs
    // of equal values.
    std::vector<double> w = {3, -1, 8, 8, 0, 2, -1, 5};
    EXPECT_EQ(selectKth(w.data(), 8, 0, 1), -1);
    EXPECT_EQ(selectKth(w.data(), 8, 7, 1), 8);
}

TEST(Median, PartitionThreeWay) {
    std::vector<double> v = {2, 1, 2, 3};
    EXPECT_EQ(partitionThreeWay(v.data(), 4, 2.0, 1), 1);
    EXPECT_EQ(v, (std::vector<double>{1, 2, 2, 3}));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> w = {5, nan, -1, 2, 9, 2, 0};
    EXPECT_EQ(partitionThreeWay(w.data(), 7, 2.0, 1), 2);
    // The order within a region is not promised, so the two smaller values are checked through
    // their maximum.
    EXPECT_LT(std::max(w[0], w[1]), 2.0);
    EXPECT_EQ(w[2], 2.0);
    EXPECT_EQ(w[3], 2.0);
    for (int i = 4; i < 7; ++i)
        EXPECT_TRUE(std::isnan(w[i]) || w[i] > 2.0);
}

// A not-a-number value must not stall the selection.
TEST(Median, NotANumberTerminates) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::mt19937 rng(9);
    for (int trial = 0; trial < 50; ++trial) {
        // 31 values form seven groups, enough for a NaN to reach the recursive choice of pivot.
        std::vector<double> v(31);
        for (double& e : v)
            e = static_cast<double>(rng() % 100);
        v[rng() % v.size()] = nan;
        // Odd trials place a second NaN, which may land on the first.
        if (trial % 2)
            v[rng() % v.size()] = nan;
        // The results are ignored, since what matters is that both calls return. The second one
        // works on the order the first has left.
        selectKth(v.data(), 31, static_cast<int>(rng() % 31), 1);
        median(v.data(), 31);
    }
    std::vector<double> allNan(25, nan);
    // Here every candidate pivot is NaN, so the early return is certain to be taken and NaN comes
    // back.
    EXPECT_TRUE(std::isnan(selectKth(allNan.data(), 25, 12, 1)));
}

TEST(MedianFloat, MedianOfOddCases) {
    struct Case {
        std::vector<float> values;
        float median;
    };
    const std::vector<Case> cases = {
        {{4, 1, 3, 2}, 3},  // only the first three count
        {{6.5f}, 6.5f},
        {{8, 2}, 8},  // two values: the first
        {{}, 0},
        {{5, 9, 1, 7, 3}, 5},
        {{9, 1, 8, 2, 7, 3, 6, 4, 5}, 5},
        {{30, 10, 20, 60, 50, 40, 0, 80, 70, 90, 100}, 50},  // 11 values: by selection
    };
    for (const Case& c : cases) {
        std::vector<float> v = c.values;
        EXPECT_EQ(medianOfOdd(v.data(), static_cast<int>(v.size())), c.median)
            << ::testing::PrintToString(c.values);
        // Built from c.values because v has been reordered, which would change the outcome when
        // the last value is left out. 6.5 is truncated to 6 on both sides of the comparison.
        std::vector<std::int32_t> w(c.values.begin(), c.values.end());
        EXPECT_EQ(medianOfOdd(w.data(), static_cast<int>(w.size())), static_cast<std::int32_t>(c.median));
    }
}

// Interleaved data with stride 3: only every third value takes part, and runs of equal values
// are frequent.
TEST(MedianFloat, SelectKthMatchesNthElementWithStride) {
    std::mt19937 rng(23);
    for (int trial = 0; trial < 200; ++trial) {
        const int count = 1 + static_cast<int>(rng() % 120);
        // Even trials draw from only 0, 0.25 and 0.5, which gives long runs of equal values.
        const int distinct = trial % 2 == 0 ? 3 : 1000;
        std::vector<float> interleaved(static_cast<size_t>(count) * 3, -7.5f);
        std::vector<float> values(count);
        for (int i = 0; i < count; ++i) {
            // Multiples of a quarter in this range are exact in float, so the results can be
            // compared for equality.
            values[i] = static_cast<float>(rng() % distinct) * 0.25f;
            interleaved[static_cast<size_t>(i) * 3] = values[i];
        }
        const int k = static_cast<int>(rng() % count);
        std::vector<float> expected = values;
        // nth_element puts the k-th smallest value at position k and leaves the others only
        // partitioned, so no other position is compared.
        std::nth_element(expected.begin(), expected.begin() + k, expected.end());
        std::vector<float> work = interleaved;
        ASSERT_EQ(selectKth(work.data(), count, k, 3), expected[k]) << "count " << count << " k " << k;
        // The two fillers after each value must survive, which shows that the writes kept to the
        // stride.
        for (size_t i = 0; i < work.size(); ++i) {
            if (i % 3 != 0) {
                ASSERT_EQ(work[i], -7.5f);
            }
        }
    }
}

}  // namespace
