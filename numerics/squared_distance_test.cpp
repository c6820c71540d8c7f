#include "numerics/squared_distance.h"

#include "numerics/cpu_features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

double reference(const std::vector<float>& a, const std::vector<float>& b) {
    double s = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        s += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
    return s;
}

// Lengths around the 16- and 4-float groups, including the scalar tail.
TEST(SquaredDistance, MatchesTheExactSumForEveryLength) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int n : {0, 1, 3, 4, 5, 15, 16, 17, 20, 35, 128}) {
        std::vector<float> a(n), b(n);
        for (int i = 0; i < n; ++i) {
            a[i] = u(rng);
            b[i] = u(rng);
        }
        const double exact = reference(a, b);
        EXPECT_NEAR(squaredDistance(a.data(), b.data(), n), exact, 1e-5 * (1.0 + exact)) << n;
        // Below the bound the bounded form runs to the end in the same order.
        EXPECT_EQ(squaredDistanceBounded(a.data(), b.data(), n, static_cast<float>(exact) + 1.0f),
                  squaredDistance(a.data(), b.data(), n))
            << n;
    }
}

// Once a group brings the sum to the bound the rest is not read: a NaN further on would
// otherwise reach the result. The bound is tested after whole groups, so the group that reaches
// it is added in full, and a sum equal to the bound stops too.
TEST(SquaredDistance, BoundedFormStopsAtTheFirstGroupThatReachesTheBound) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        int length;
        int differing;  // leading elements that differ by 1
        float bound;
        float expected;
    };
    const Case cases[] = {
        {128, 16, 16.0f, 16.0f},  // equal to the bound after one group of 16
        {128, 32, 10.0f, 16.0f},  // the first group of 16 already passes it
        {24, 20, 17.0f, 20.0f},   // past the 16-group, then groups of four
        {24, 20, 16.0f, 16.0f},
    };
    for (const Case& c : cases) {
        std::vector<float> a(c.length, 0.0f), b(c.length, 0.0f);
        for (int i = 0; i < c.differing; ++i)
            a[i] = 1.0f;
        for (int i = (c.expected == 16.0f ? 16 : 20); i < c.length; ++i)
            b[i] = nan;
        EXPECT_EQ(squaredDistanceBounded(a.data(), b.data(), c.length, c.bound), c.expected) << c.length;
        EXPECT_TRUE(std::isnan(squaredDistance(a.data(), b.data(), c.length)));
    }
}

// The portable and AVX2 forms (and the AVX2 one of 128 floats) give the value of the SSE2 form
// bit for bit, full and bounded, on
// values whose sums round differently in another order (a fused multiply-add or a regrouping
// would show), and on equal vectors.
TEST(SquaredDistance, EveryInstructionSetGivesTheSameBits) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-300.0f, 300.0f);
    const bool avx2 = (cpuFeatures() & kCpuAvx2) != 0;
    for (int n : {16, 20, 48, 128, 131}) {
        for (int trial = 0; trial < 50; ++trial) {
            std::vector<float> a(n), b(n);
            for (int i = 0; i < n; ++i) {
                a[i] = u(rng) * (i % 3 == 0 ? 1e-3f : 1.0f);
                b[i] = trial == 0 ? a[i] : u(rng);
            }
            const float full = squaredDistance(a.data(), b.data(), n);
            const float bound = trial % 2 ? full : full * 0.3f;
            const float bounded = squaredDistanceBounded(a.data(), b.data(), n, bound);
            ASSERT_EQ(squaredDistancePortable(a.data(), b.data(), n), full) << n << " " << trial;
            ASSERT_EQ(squaredDistanceBoundedPortable(a.data(), b.data(), n, bound), bounded)
                << n << " " << trial;
            if (avx2) {
                ASSERT_EQ(squaredDistanceAvx2(a.data(), b.data(), n), full) << n << " " << trial;
                ASSERT_EQ(squaredDistanceBoundedAvx2(a.data(), b.data(), n, bound), bounded)
                    << n << " " << trial;
                if (n == 128) {
                    ASSERT_EQ(squaredDistance128Avx2(a.data(), b.data()), full) << trial;
                }
            }
        }
    }
}

}  // namespace
