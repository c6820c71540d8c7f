/*
 * Checks the image and row filters against brute-force references that rescan the clipped window
 * for each output sample. Random images hold small whole numbers, so plain equality settles those
 * comparisons; the special-value tests compare digests of the samples instead, because == cannot
 * tell -0 from +0 and never matches a NaN to itself. Padded outputs are packed first, since the
 * reference returns its rows without padding. Seeds are fixed, so a failing image can be
 * reproduced.
 */
#include "numerics/kernels/minmax_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "numerics/kernels/kernel_test_support.h"

namespace {

// Values run from 0 to 49, which uint16_t, int32_t and float all represent exactly, so equality is
// exact for each of them. The n samples include any row padding, which gets random values too.
template <typename T>
std::vector<T> randomImage(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<T> v(n);
    for (auto& x : v)
        x = static_cast<T>(rng() % 50);  // few levels, so ties are common
    return v;
}

// The extreme over the window clipped to the image, sample by sample.
template <typename T, typename Pick>
std::vector<T> reference(const std::vector<T>& src, int stride, int w, int h, int ch, int ww, int wh,
                         Pick pick) {
    // Integer halving gives the reach on each side of the centre: an odd window of 5 reaches 2
    // samples either way.
    const int rx = ww / 2, ry = wh / 2;
    std::vector<T> out(static_cast<std::size_t>(w) * h * ch);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < ch; ++c) {
                // Starting from the centre sample, which the clipped window contains, avoids an
                // initial value that would depend on the pick. With w = 9 and a window 3 wide, x =
                // 0 looks at columns 0 and 1, and x = 8 at columns 7 and 8.
                T best = src[y * stride + x * ch + c];
                for (int j = std::max(0, y - ry); j <= std::min(h - 1, y + ry); ++j)
                    for (int i = std::max(0, x - rx); i <= std::min(w - 1, x + rx); ++i)
                        best = pick(best, src[j * stride + i * ch + c]);
                out[(y * w + x) * ch + c] = best;
            }
    return out;
}

// Keeps the first w * ch samples of each row and skips the rest of the stride, giving the layout
// that reference() returns.
template <typename T>
std::vector<T> packed(const std::vector<T>& img, int stride, int w, int h, int ch) {
    std::vector<T> out;
    for (int y = 0; y < h; ++y)
        out.insert(out.end(), img.begin() + y * stride, img.begin() + y * stride + w * ch);
    return out;
}

// Image width, height and channels, then window width and height. Windows here must be odd and no
// larger than the image: the image filters copy the source for a larger one, while reference()
// would still clip it and take the extreme.
struct Case {
    int w, h, ch, ww, wh;
};

const Case kCases[] = {
    {9, 7, 1, 3, 3},  {12, 10, 3, 5, 3}, {8, 9, 2, 1, 5}, {10, 6, 1, 7, 1},    {1, 9, 1, 1, 3},
    {9, 1, 2, 3, 1},  {16, 12, 4, 9, 7}, {6, 6, 1, 1, 1}, {25, 25, 1, 25, 25}, {13, 11, 3, 3, 11},
    {10, 8, 3, 5, 5}, {7, 9, 2, 7, 7},  // square windows in one sweep a row, the narrowest they take
};

// Runs one filter over kCases, first into a separate image and then in place, against the same
// expected samples. The filter must take the arguments of minFilter, and pick must be the matching
// extreme of two samples.
template <typename T, typename Filter, typename Pick>
void checkImageFilter(Filter filter, Pick pick) {
    unsigned seed = 1;
    for (const Case& k : kCases) {
        SCOPED_TRACE(::testing::Message()
                     << k.w << "x" << k.h << "x" << k.ch << " window " << k.ww << "x" << k.wh);
        // Two padding samples a row make the stride differ from the row length, so code that
        // confuses the two gives wrong samples.
        const int stride = k.w * k.ch + 2;
        const std::vector<T> src = randomImage<T>(static_cast<std::size_t>(stride) * k.h, seed++);
        const std::vector<T> expected = reference(src, stride, k.w, k.h, k.ch, k.ww, k.wh, pick);

        // 99 lies above the random range, so a sample the filter fails to write cannot pass for a
        // correct one.
        std::vector<T> dst(static_cast<std::size_t>(stride) * k.h, T(99));
        filter(src.data(), stride, dst.data(), stride, k.w, k.h, k.ch, k.ww, k.wh);
        EXPECT_EQ(packed(dst, stride, k.w, k.h, k.ch), expected);

        // A fresh copy keeps src intact, as the padding check below still needs the original.
        std::vector<T> inPlace = src;
        filter(inPlace.data(), stride, inPlace.data(), stride, k.w, k.h, k.ch, k.ww, k.wh);
        EXPECT_EQ(packed(inPlace, stride, k.w, k.h, k.ch), expected);
        EXPECT_EQ(inPlace[stride - 1], src[stride - 1]);  // row padding untouched
    }
}

// Generic lambdas can be passed as template arguments, which the bare name of an overloaded
// function template cannot. Their auto return type also copies the result out, where std::min
// returns a reference to a parameter about to end.
auto minPick = [](auto a, auto b) { return std::min(a, b); };
auto maxPick = [](auto a, auto b) { return std::max(a, b); };

TEST(MinMaxFilter, MatchesClippedWindowReference) {
    // The lambda's parameter types select the uint16_t overload of minFilter; the overloaded name
    // alone would leave Filter undeducible.
    checkImageFilter<std::uint16_t>(
        [](const std::uint16_t* s, std::ptrdiff_t ss, std::uint16_t* d, std::ptrdiff_t ds, int w, int h,
           int c, int ww, int wh) { minFilter(s, ss, d, ds, w, h, c, ww, wh); },
        minPick);
}

TEST(MinMaxFilter, FloatMinAndMaxMatchReference) {
    checkImageFilter<float>([](const float* s, std::ptrdiff_t ss, float* d, std::ptrdiff_t ds, int w, int h,
                               int c, int ww, int wh) { minFilter(s, ss, d, ds, w, h, c, ww, wh); },
                            minPick);
    checkImageFilter<float>([](const float* s, std::ptrdiff_t ss, float* d, std::ptrdiff_t ds, int w, int h,
                               int c, int ww, int wh) { maxFilter(s, ss, d, ds, w, h, c, ww, wh); },
                            maxPick);
}

// Covers an even width, an even height and a width of 0, which counts as even. The fill of -1 lies
// outside the sample range, so a single write by either filter would show.
TEST(MinMaxFilter, EvenWindowLeavesDestinationUntouched) {
    const std::vector<float> src = randomImage<float>(8 * 8, 3);
    for (auto [ww, wh] : {std::pair{4, 3}, std::pair{3, 2}, std::pair{0, 3}}) {
        std::vector<float> dst(src.size(), -1.0f);
        minFilter(src.data(), 8, dst.data(), 8, 8, 8, 1, ww, wh);
        maxFilter(src.data(), 8, dst.data(), 8, 8, 8, 1, ww, wh);
        EXPECT_EQ(dst, std::vector<float>(src.size(), -1.0f));
    }
}

// Exceeding the image in one direction is enough for a copy: 5 x 3 is too wide for the 4 columns
// though its height fits, and 3 x 7 is too high for the 6 rows. The 1 x 1 window reaches the same
// result by another rule.
TEST(MinMaxFilter, ImageSmallerThanWindowIsCopied) {
    const std::vector<std::uint16_t> src = randomImage<std::uint16_t>(4 * 6 * 2, 4);
    for (auto [ww, wh] : {std::pair{5, 3}, std::pair{3, 7}, std::pair{1, 1}}) {
        std::vector<std::uint16_t> dst(src.size(), 7);
        minFilter(src.data(), 8, dst.data(), 8, 4, 6, 2, ww, wh);
        EXPECT_EQ(dst, src);
    }
}

// The window is 3 wide and 5 high so that swapping its sides would be noticed: the pixel at (4, 4)
// must grow to columns 3 to 5 and rows 2 to 6.
TEST(MinMaxFilter, BrightPixelVanishesUnderMinAndGrowsUnderMax) {
    std::vector<float> img(9 * 9, 0.0f);
    img[4 * 9 + 4] = 1.0f;
    std::vector<float> eroded(img.size()), dilated(img.size());
    minFilter(img.data(), 9, eroded.data(), 9, 9, 9, 1, 3, 5);
    maxFilter(img.data(), 9, dilated.data(), 9, 9, 9, 1, 3, 5);
    EXPECT_EQ(eroded, std::vector<float>(img.size(), 0.0f));
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(dilated[y * 9 + x], (std::abs(x - 4) <= 1 && std::abs(y - 4) <= 2) ? 1.0f : 0.0f);
}

TEST(RowMinMaxFilter, MatchesReference) {
    // Each entry is width, channels and radius. Radius 0 must reproduce the row, and radii 9 on 5
    // pixels or 3 on 1 reach past both ends: the row filters clip there, unlike the image filters,
    // which copy.
    const int cases[][3] = {{10, 1, 2}, {7, 3, 1}, {5, 2, 9}, {1, 1, 3}, {12, 4, 0}, {6, 1, 5}};
    unsigned seed = 20;
    for (const auto& c : cases) {
        const int w = c[0], ch = c[1], r = c[2];
        SCOPED_TRACE(::testing::Message() << w << "x" << ch << " r " << r);
        const std::vector<std::int32_t> s32 = randomImage<std::int32_t>(w * ch, seed++);
        const std::vector<std::uint16_t> s16(s32.begin(), s32.end());
        const std::vector<float> sf(s32.begin(), s32.end());
        std::vector<std::int32_t> d32(s32.size());
        std::vector<std::uint16_t> d16(s32.size());
        std::vector<float> dmin(s32.size()), dmax(s32.size());
        rowMinFilter(s32.data(), d32.data(), w, ch, r);
        rowMinFilter(s16.data(), d16.data(), w, ch, r);
        rowMinFilter(sf.data(), dmin.data(), w, ch, r);
        rowMaxFilter(sf.data(), dmax.data(), w, ch, r);
        // The row is treated as an image of height 1 with a window 2 * r + 1 wide. One int32_t
        // reference serves the three sample types, since the values convert without loss.
        const auto refMin = reference(s32, w * ch, w, 1, ch, 2 * r + 1, 1, minPick);
        const auto refMax = reference(s32, w * ch, w, 1, ch, 2 * r + 1, 1, maxPick);
        EXPECT_EQ(d32, refMin);
        EXPECT_EQ(std::vector<std::int32_t>(d16.begin(), d16.end()), refMin);
        EXPECT_EQ(std::vector<std::int32_t>(dmin.begin(), dmin.end()), refMin);
        EXPECT_EQ(std::vector<std::int32_t>(dmax.begin(), dmax.end()), refMax);
    }
}

// IEEE 754 totalOrder, the order the filters keep for floats: by sign, then by
// magnitude bits (larger magnitudes lower for negative numbers), so that -0 <
// +0, a NaN lies beyond the infinity of its sign and distinct NaNs differ.
bool totalOrderLess(float a, float b) {
    // The bits are copied out with memcpy because reading a float through an integer pointer would
    // break the aliasing rules.
    std::uint32_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    const bool negativeX = (x >> 31) != 0, negativeY = (y >> 31) != 0;
    if (negativeX != negativeY)
        return negativeX;
    // Signs are equal here. For -2 and -1 the magnitude bits are 0x40000000 and 0x3F800000; the
    // larger belongs to the lesser number, hence the reversed comparison.
    return negativeX ? (x & 0x7FFFFFFFu) > (y & 0x7FFFFFFFu) : x < y;
}

std::uint16_t least(std::uint16_t a, std::uint16_t b) {
    return std::min(a, b);
}
float least(float a, float b) {
    return totalOrderLess(b, a) ? b : a;
}
float greatest(float a, float b) {
    return totalOrderLess(a, b) ? b : a;
}

// Windows reaching over the whole row, so that every output sample is the row's extreme.
TEST(MinMaxFilter, TotalOrderOfSpecialValues) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Negation flips only the sign bit, giving a NaN that must sort below -inf.
    const float negativeNan = -nan;
    const std::vector<float> row = {1.0f, -0.0f, 0.0f, nan, -inf, inf, negativeNan, -2.0f};
    const struct {
        std::vector<float> samples;
        float min, max;
    } cases[] = {
        {{0.0f, -0.0f, 0.0f}, -0.0f, 0.0f},
        {{-0.0f, 0.0f, -0.0f}, -0.0f, 0.0f},
        {{3.0f, nan, 1.0f}, 1.0f, nan},
        {{nan, inf, nan}, inf, nan},
        {{-inf, negativeNan, 2.0f}, negativeNan, 2.0f},
        {row, negativeNan, nan},
    };
    for (const auto& c : cases) {
        const int w = static_cast<int>(c.samples.size());
        std::vector<float> lo(c.samples.size()), hi(c.samples.size());
        rowMinFilter(c.samples.data(), lo.data(), w, 1, w);
        rowMaxFilter(c.samples.data(), hi.data(), w, 1, w);
        for (int x = 0; x < w; ++x) {
            // Comparing the four bytes of each sample makes the sign of a zero or a NaN count.
            EXPECT_EQ(kernel_test::digest(&lo[x], 4), kernel_test::digest(&c.min, 4)) << x;
            EXPECT_EQ(kernel_test::digest(&hi[x], 4), kernel_test::digest(&c.max, 4)) << x;
        }
    }
}

// Exact output bits against a plain reference in the test, in place and not,
// at every thread count and on every vector path, on a clean image and on one
// holding signed zeros, infinities and NaNs of either sign, scattered or only
// at the ends of rows.
TEST(MinMaxFilter, ReferenceOutputAtEveryThreadCount) {
    // Channels and window sides. The windows fit inside the 97 x 83 image, so none of them falls
    // into the copying case.
    struct Case {
        int ch, ww, wh;
    };
    const Case cases[] = {{1, 3, 3},  {3, 5, 5},  {2, 7, 7},   {3, 5, 7}, {1, 25, 25},
                          {3, 25, 3}, {1, 3, 25}, {4, 11, 17}, {1, 1, 25}};
    const int w = 97, h = 83;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float specials[] = {0.0f, -0.0f, nan, -nan, inf, -inf};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "x" << c.ch << " window " << c.ww << "x" << c.wh);
        const std::size_t stride = static_cast<std::size_t>(w) * c.ch + 3;
        const std::vector<float> clean = kernel_test::scene<float>(w, h, c.ch, stride, 11);
        std::vector<float> special = clean;
        std::mt19937 rng(12);
        // About one draw per eight pixels, and draws may coincide. Column offsets stay below w *
        // c.ch, so the padding is left alone.
        for (int i = 0; i < w * h / 8; ++i)
            special[(rng() % h) * stride + rng() % (w * c.ch)] = specials[rng() % 6];
        // Special values only in the first and last pixels of rows, where the
        // filters treat the clipped columns apart.
        std::vector<float> atRowEnds = clean;
        const std::size_t last = static_cast<std::size_t>(w - 1) * c.ch;
        atRowEnds[10 * stride] = nan;
        atRowEnds[40 * stride + last] = -nan;
        // Zeros of opposite sign sit in neighbouring rows, so windows at least 3 high see both and
        // must order them.
        atRowEnds[60 * stride] = -0.0f;
        atRowEnds[61 * stride] = 0.0f;
        for (int which = 0; which < 3; ++which) {
            const std::vector<float>& src = which == 0 ? special : which == 1 ? atRowEnds : clean;
            const int s = static_cast<int>(stride);
            const std::uint64_t minDigest = kernel_test::digest(
                reference(src, s, w, h, c.ch, c.ww, c.wh, [](float a, float b) { return least(a, b); }));
            const std::uint64_t maxDigest = kernel_test::digest(
                reference(src, s, w, h, c.ch, c.ww, c.wh, [](float a, float b) { return greatest(a, b); }));
            for (bool inPlace : {false, true}) {
                if (inPlace && c.ww != c.wh)  // in place: a direct and a doubling window suffice
                    continue;
                SCOPED_TRACE(::testing::Message() << (which == 0   ? "special values, "
                                                      : which == 1 ? "special values at row ends, "
                                                                   : "clean, ")
                                                  << (inPlace ? "in place" : "to another image"));
                // Builds the callable for one filter. The flag is captured by value because the
                // parameter ends when run returns; the other captures outlive the calls.
                auto run = [&](bool minimum) {
                    return [&, minimum] {
                        // Each call starts from a new copy, otherwise a repeated in-place run
                        // would filter its own earlier output.
                        std::vector<float> dst = src;  // the same padding either way
                        const float* from = inPlace ? dst.data() : src.data();
                        if (minimum)
                            minFilter(from, stride, dst.data(), stride, w, h, c.ch, c.ww, c.wh);
                        else
                            maxFilter(from, stride, dst.data(), stride, w, h, c.ch, c.ww, c.wh);
                        return kernel_test::digest(packed(dst, s, w, h, c.ch));
                    };
                };
                kernel_test::expectDigestAtEveryThreadCount(minDigest, run(true));
                kernel_test::expectDigestAtEveryThreadCount(maxDigest, run(false));
            }
        }
    }
    // No padding this time: the stride is exactly three channels times the width. This part covers
    // the uint16_t overload, with a 15 x 21 window.
    const std::size_t stride = 3 * w;
    const auto grey = kernel_test::scene<std::uint16_t>(w, h, 3, stride, 13);
    const std::uint64_t greyDigest =
        kernel_test::digest(reference(grey, static_cast<int>(stride), w, h, 3, 15, 21,
                                      [](std::uint16_t a, std::uint16_t b) { return least(a, b); }));
    kernel_test::expectDigestAtEveryThreadCount(greyDigest, [&] {
        std::vector<std::uint16_t> dst(grey.size());
        minFilter(grey.data(), stride, dst.data(), stride, w, h, 3, 15, 21);
        return kernel_test::digest(packed(dst, static_cast<int>(stride), w, h, 3));
    });
}

}  // namespace
