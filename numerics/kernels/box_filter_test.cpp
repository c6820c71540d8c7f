/*
 * Tests boxFilter and boxRowSum in three ways: small random images against a brute-force window
 * sum, small images with hand-worked results, and larger images against recorded digests. For the
 * first, checkAgainstDefinition filters each case, gets the plain sum from windowSum and lets the
 * expected overload for the sample type turn it into the stored value. The digest test repeats
 * each filter through kernel_test at varying thread counts, so a change in any output bit shows
 * there even if it falls within the float tolerance used earlier.
 */
#include "numerics/kernels/box_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "numerics/kernels/kernel_test_support.h"

namespace {

// kw and kh must be odd in cases compared by sum: windowSum reaches kw / 2 to each side, which
// covers exactly kw columns only for odd kw.
struct BoxCase {
    int width, height, channels, kw, kh;
    bool inPlace;
};

// Repeats the edge samples: with n = 5, index -2 becomes 0 and 6 becomes 4. n must be at least 1.
int clampIndex(int i, int n) {
    return std::min(std::max(i, 0), n - 1);
}

// The window sum by its definition, in 64 bits.
template <typename T>
long long windowSum(const std::vector<T>& img, std::ptrdiff_t stride, const BoxCase& c, int x, int y, int q) {
    // The integer cast loses nothing for float images, since the test fills them with whole
    // numbers.
    long long s = 0;
    for (int dy = -(c.kh / 2); dy <= c.kh / 2; ++dy)
        for (int dx = -(c.kw / 2); dx <= c.kw / 2; ++dx)
            s += static_cast<long long>(
                img[clampIndex(y + dy, c.height) * stride + clampIndex(x + dx, c.width) * c.channels + q]);
    return s;
}

// The unnamed first argument only selects the overload by sample type; the last is the window
// area, which only the byte mean needs.
double expected(float, long long sum, int) {
    return double(sum);
}
double expected(int, long long sum, int) {
    return double(sum);
}
double expected(unsigned short, long long sum, int) {
    return double(std::min(sum, 65535LL));
}
// Doubling both terms keeps the half in integers: for n = 9, sum 13 gives 35 / 18 = 1 and sum 14
// gives 37 / 18 = 2.
double expected(unsigned char, long long sum, int n) {
    return double((2 * sum + n) / (2 * n));
}  // half up

template <typename T>
void checkAgainstDefinition(int maxValue, unsigned seed) {
    // Includes windows exactly as large as the image (5 x 5) or as high as it (12 x 9 with 9 x 9),
    // the last sizes that are still filtered rather than copied.
    const BoxCase cases[] = {
        {7, 5, 1, 3, 3, false},
        {9, 6, 3, 5, 3, false},
        {4, 7, 2, 1, 5, false},
        {6, 1, 1, 1, 1, false},
        {11, 1, 1, 3, 1, false},
        {1, 9, 1, 1, 3, false},
        {8, 8, 4, 7, 7, false},
        {12, 9, 1, 9, 9, false},
        {5, 5, 1, 5, 5, false},
        {10, 7, 2, 3, 5, true},
        {6, 9, 1, 5, 7, true},
        // Narrower or lower than the window: copied unchanged.
        {2, 5, 1, 3, 3, false},
        {5, 2, 3, 3, 3, false},
        {4, 4, 1, 5, 1, true},
    };
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(0, maxValue);
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                     std::to_string(c.channels) + " window " + std::to_string(c.kw) + "x" +
                     std::to_string(c.kh) + (c.inPlace ? " in place" : ""));
        const int rowSamples = c.width * c.channels;
        // Two padding samples per row, holding 3 in source and destination alike, reveal writes
        // past the row end in both modes.
        const std::ptrdiff_t stride = rowSamples + 2;
        std::vector<T> src(stride * c.height, T(3));
        for (int y = 0; y < c.height; ++y)
            for (int t = 0; t < rowSamples; ++t)
                src[y * stride + t] = T(dist(rng));
        std::vector<T> out(src.size(), T(3));
        // The filter runs on a copy, so src still holds the unfiltered input for windowSum after
        // an in-place run.
        std::vector<T> work = src;
        T* dst = c.inPlace ? work.data() : out.data();
        boxFilter(work.data(), stride, dst, stride, c.width, c.height, c.channels, c.kw, c.kh);
        // A 1 x 1 window needs no exception here: its sum is the sample itself, and the byte mean
        // (2s + 1) / 2 gives s again.
        const bool copy = c.width < c.kw || c.height < c.kh;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x)
                for (int q = 0; q < c.channels; ++q) {
                    const std::ptrdiff_t i = y * stride + x * c.channels + q;
                    const double want = copy ? double(src[i])
                                             : expected(T(), windowSum(src, stride, c, x, y, q), c.kw * c.kh);
                    ASSERT_NEAR(double(dst[i]), want, (std::is_same<T, float>::value ? 1e-2 : 0.0))
                        << "x " << x << " y " << y << " channel " << q;
                }
            for (int t = rowSamples; t < stride; ++t)
                ASSERT_EQ(dst[y * stride + t], T(3)) << "padding written";
        }
    }
}

TEST(BoxFilter, FloatSumsMatchDefinition) {
    checkAgainstDefinition<float>(1000, 1);
}
TEST(BoxFilter, IntSumsMatchDefinition) {
    checkAgainstDefinition<int>(100000, 2);
}
// With samples up to 65535 many window sums pass the limit, while the 1 x 1 and copied cases keep
// their raw values.
TEST(BoxFilter, UShortSumsSaturate) {
    checkAgainstDefinition<unsigned short>(65535, 3);
}
TEST(BoxFilter, ByteMeansRoundHalfUp) {
    checkAgainstDefinition<unsigned char>(255, 4);
}

// A constant byte image is its own mean: 9 * 77 = 693, and (1386 + 9) / 18 = 77. The white image
// sums to 589815 per window and saturates back to 65535.
TEST(BoxFilter, ConstantImages) {
    const std::vector<unsigned char> grey(6 * 5, 77);
    std::vector<unsigned char> g(grey.size());
    boxFilter(grey.data(), 6, g.data(), 6, 6, 5, 1, 3, 3);
    EXPECT_EQ(g, grey);
    const std::vector<unsigned short> white(6 * 5, 65535);
    std::vector<unsigned short> w(white.size());
    boxFilter(white.data(), 6, w.data(), 6, 6, 5, 1, 3, 3);
    EXPECT_EQ(w, white);
}

// At a corner the 3 x 3 window counts the corner four times, each edge
// neighbour twice and the diagonal neighbour once.
TEST(BoxFilter, CornerWeights) {
    // Distinct powers of ten let the decimal digits show each sample's weight: dst[0] is 12024.
    const std::vector<int> src = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
    std::vector<int> dst(9);
    boxFilter(src.data(), 3, dst.data(), 3, 3, 3, 1, 3, 3);
    EXPECT_EQ(dst[0], 4 * 1 + 2 * 10 + 2 * 1000 + 10000);
    EXPECT_EQ(dst[8], 4 * 100000000 + 2 * 10000000 + 2 * 100000 + 10000);
}

// The fill value 9 must survive; either a copy or a mean of the source would leave 200.
TEST(BoxFilter, UnusableWindowLeavesDestination) {
    const std::vector<unsigned char> src(8 * 8, 200);
    for (auto [kw, kh] : std::vector<std::pair<int, int>>{{4, 3}, {3, 2}, {0, 3}, {-1, 3}, {3, -3}}) {
        std::vector<unsigned char> dst(src.size(), 9);
        boxFilter(src.data(), 8, dst.data(), 8, 8, 8, 1, kw, kh);
        EXPECT_EQ(dst, std::vector<unsigned char>(src.size(), 9)) << kw << "x" << kh;
    }
}

// Radius 2 on five samples leaves only the middle sum, 15, without repeated ends.
TEST(BoxRowSum, WindowSumsWithRepeatedEnds) {
    const unsigned char row[] = {1, 2, 3, 4, 5};
    int sums[5];
    boxRowSum(row, sums, 5, 1, 2);
    const int want[] = {1 + 1 + 1 + 2 + 3, 1 + 1 + 2 + 3 + 4, 15, 2 + 3 + 4 + 5 + 5, 3 + 4 + 5 + 5 + 5};
    EXPECT_EQ(std::vector<int>(sums, sums + 5), std::vector<int>(want, want + 5));
}

TEST(BoxFilter, RecordedOutputAtEveryThreadCount) {
    const int w = 97, h = 83;
    struct Case {
        int ch, kw, kh;
        // The order must match the indices passed to check below.
        std::uint64_t digests[4];  // bytes, unsigned short, int, float
    };
    const Case cases[] = {
        {1, 5, 5, {0x1141e375d9b4c48e, 0xd45de3058581de22, 0xcdb069b2676961cf, 0x4264561d64e39297}},
        {3, 3, 7, {0x8e0c5a484cb4e068, 0xa6bd3cd2955ab66, 0x6ec370152f0a40a5, 0xc32ea3f4039babfa}},
        {1, 21, 1, {0x71014e2b6bc6e1f5, 0x66eacd475dcc07a6, 0xac543bd4103b44e2, 0x28079b2b5abcb0a5}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "x" << c.ch << " window " << c.kw << "x" << c.kh);
        const std::size_t stride = static_cast<std::size_t>(w) * c.ch + 3;
        const auto bytes = kernel_test::scene<unsigned char>(w, h, c.ch, stride, 41);
        const auto floats = kernel_test::scene<float>(w, h, c.ch, stride, 42);
        // Byte values keep these sums at 25 * 255 = 6375 or less, so saturation plays no part
        // here.
        const std::vector<unsigned short> shorts(bytes.begin(), bytes.end());
        std::vector<int> ints(bytes.size());
        // Shifts the samples into -70000 to 185000, so negative values can occur too.
        for (std::size_t i = 0; i < ints.size(); ++i)
            ints[i] = bytes[i] * 1000 - 70000;
        // Both modes are held to the same digest.
        for (bool inPlace : {false, true}) {
            SCOPED_TRACE(inPlace ? "in place" : "to another image");
            auto check = [&](std::uint64_t expected, const auto& src) {
                kernel_test::expectDigestAtEveryThreadCount(expected, [&] {
                    // Copied afresh on every call, so an in-place run never filters the result of
                    // an earlier one.
                    auto dst = src;  // the same padding either way
                    boxFilter(inPlace ? dst.data() : src.data(), stride, dst.data(), stride, w, h, c.ch, c.kw,
                              c.kh);
                    return kernel_test::digest(dst);
                });
            };
            check(c.digests[0], bytes);
            check(c.digests[1], shorts);
            check(c.digests[2], ints);
            check(c.digests[3], floats);
        }
    }
}

}  // namespace
