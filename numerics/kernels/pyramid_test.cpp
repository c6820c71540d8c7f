/*
 * Checks the 5 x 5 halving filter, its vertical row step and its index helpers against plain
 * scalar arithmetic. mirror supplies border positions to referencePyramid, whose output is the
 * expected image for random sources; mirror also serves as the oracle for borderIndex in mode 3.
 * The remaining tests use hand-computed values or, for larger images, recorded digests. Tests
 * share no state, and each seeds its own generator, so they can run in any order.
 */
#include "numerics/kernels/pyramid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "numerics/kernels/kernel_test_support.h"

namespace {

// Mirroring without the edge sample, repeated until inside.
int mirror(int i, int n) {
    // With n = 1 both reflections turn i into -i, so the loop below would swing between 1 and -1
    // forever.
    if (n == 1)
        return 0;
    // One reflection can land beyond the opposite edge: for n = 4, i = -5 becomes 5, then 8 - 5 -
    // 2 = 1.
    while (i < 0 || i >= n)
        i = i < 0 ? -i : 2 * n - i - 2;
    return i;
}

// Sums all 25 taps directly around source pixel (2x, 2y), with no separate row and column passes.
// Both images are tightly packed, so strides play no part here.
std::vector<unsigned char> referencePyramid(const std::vector<unsigned char>& src, int sw, int sh, int ch,
                                            int dw, int dh) {
    // The weights add up to 16, so the products w[i] * w[j] add up to 256, which the final shift
    // by 8 divides out.
    static const int w[5] = {1, 4, 6, 4, 1};
    std::vector<unsigned char> out(std::size_t(dw) * dh * ch);
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
            for (int q = 0; q < ch; ++q) {
                int s = 0;
                for (int i = 0; i < 5; ++i)
                    for (int j = 0; j < 5; ++j)
                        s += w[i] * w[j] *
                             src[(mirror(2 * y + i - 2, sh) * sw + mirror(2 * x + j - 2, sw)) * ch + q];
                // Adding 128 rounds to nearest. The largest sum, 255 * 256 + 128 = 65408, shifts
                // to 255, so the cast loses nothing.
                out[(y * dw + x) * ch + q] = static_cast<unsigned char>((s + 128) >> 8);
            }
    return out;
}

TEST(PyramidDown, MatchesFormula) {
    // Sizes are halves rounded up, except 20x11 -> 7x4, which stops short of the right and bottom
    // borders.
    const struct {
        int sw, sh, ch, dw, dh;
    } cases[] = {
        {1, 1, 1, 1, 1}, {2, 2, 1, 1, 1},   {3, 1, 1, 2, 1},   {1, 5, 3, 1, 3},
        {4, 4, 1, 2, 2}, {5, 7, 3, 3, 4},   {37, 9, 1, 19, 5}, {33, 6, 4, 17, 3},
        {9, 9, 2, 5, 5}, {20, 11, 1, 7, 4}, {70, 5, 1, 35, 3}, {13, 13, 5, 7, 7},
    };
    std::mt19937 rng(12);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + "x" + std::to_string(c.ch) + " -> " +
                     std::to_string(c.dw) + "x" + std::to_string(c.dh));
        std::vector<unsigned char> src(std::size_t(c.sw) * c.sh * c.ch);
        for (auto& v : src)
            v = static_cast<unsigned char>(rng() % 256);
        if (src.size() > 3)
            src[1] = 255, src[2] = 255;
        // Strides exceed the row length by different amounts, so mixing up the two, or stride and
        // width, shifts rows.
        const int srcStride = c.sw * c.ch + 3, dstStride = c.dw * c.ch + 2;
        std::vector<unsigned char> padded(std::size_t(srcStride) * c.sh, 0);
        for (int y = 0; y < c.sh; ++y)
            std::copy_n(src.begin() + std::size_t(y) * c.sw * c.ch, c.sw * c.ch,
                        padded.begin() + y * srcStride);
        std::vector<unsigned char> dst(std::size_t(dstStride) * c.dh, 7);
        pyramidDown(padded.data(), srcStride, c.sw, c.sh, dst.data(), dstStride, c.dw, c.dh, c.ch);
        const std::vector<unsigned char> want = referencePyramid(src, c.sw, c.sh, c.ch, c.dw, c.dh);
        for (int y = 0; y < c.dh; ++y) {
            for (int t = 0; t < c.dw * c.ch; ++t)
                ASSERT_EQ(int(dst[y * dstStride + t]), int(want[std::size_t(y) * c.dw * c.ch + t]))
                    << y << "," << t;
            // The padding must still hold the fill value 7; a write past the row's end shows up
            // here.
            for (int t = c.dw * c.ch; t < dstStride; ++t)
                ASSERT_EQ(dst[y * dstStride + t], 7);
        }
    }
}

TEST(PyramidDown, ConstantStaysConstantAndCornerWeight) {
    std::vector<unsigned char> level(23 * 17 * 3, 201);
    int w = 23, h = 17;
    // A side that reaches 1 stays there, as (1 + 1) / 2 = 1, so the loop ends: 23x17, 12x9, 6x5,
    // 3x3, 2x2, 1x1.
    while (w > 1 || h > 1) {
        const int dw = (w + 1) / 2, dh = (h + 1) / 2;
        std::vector<unsigned char> next(std::size_t(dw) * dh * 3);
        pyramidDown(level.data(), w * 3, w, h, next.data(), dw * 3, dw, dh, 3);
        EXPECT_EQ(next, std::vector<unsigned char>(next.size(), 201)) << dw << "x" << dh;
        level.swap(next);
        w = dw, h = dh;
    }

    // Mirrored taps -1 and -2 read columns and rows 1 and 2, not the corner.
    std::vector<unsigned char> img(16, 0);
    img[0] = 200;
    unsigned char out[4];
    pyramidDown(img.data(), 4, 4, 4, out, 2, 2, 2, 1);
    // Only the centre tap, 6 * 6 = 36, meets the bright corner, giving 7328 >> 8 = 28. Repeating
    // the edge sample instead would weigh it 11 * 11 and give 95.
    EXPECT_EQ(out[0], (36 * 200 + 128) >> 8);
}

TEST(PyramidDownRows, VectorStepsEqualFormula) {
    std::mt19937 rng(2);
    std::vector<std::vector<std::uint16_t>> store(5, std::vector<std::uint16_t>(72));
    // Samples span 0..4080, where 4080 = 16 * 255 is the largest sum of one 1-4-6-4-1 pass over
    // bytes.
    for (auto& r : store)
        for (auto& v : r)
            v = static_cast<std::uint16_t>(rng() % 4081);
    // Five rows of 4080 give 4080 * 16 + 128 = 65408, which fits 16 bits only when unsigned.
    for (int x : {0, 57})  // the largest sums, in either half of a 32-sample step
        for (auto& r : store)
            r[x] = 4080;
    const std::uint16_t* rows[5] = {store[0].data(), store[1].data(), store[2].data(), store[3].data(),
                                    store[4].data()};
    for (int count = 0; count <= 72; ++count) {
        // One element more than the largest count, so that dst[count] exists even at 72.
        std::vector<unsigned char> dst(73, 9);
        const int done = pyramidDownRows(rows, dst.data(), count);
        ASSERT_LE(done, count);
        ASSERT_EQ(done % 4, 0);
#if defined(__SSE2__)
        // Whole groups of four must be taken, so count 7 gives 4 and the caller finishes the other
        // three.
        ASSERT_EQ(done, count - count % 4);
#endif
        for (int x = 0; x < done; ++x) {
            const int want =
                (store[0][x] + 4 * store[1][x] + 6 * store[2][x] + 4 * store[3][x] + store[4][x] + 128) >> 8;
            ASSERT_EQ(dst[x], want) << "count " << count << " x " << x;
        }
        // Samples from done on, including the one just past count, must be untouched.
        for (int x = done; x <= count; ++x)
            ASSERT_EQ(dst[x], 9);
    }
}

// Mode 3 may need several reflections: -9 with n = 5 goes to 9, then -1, then 1. Mode 5 wraps, so
// 12 gives 2. A result of -1 means no source index, as for mode 1 outside the range or an empty
// range.
TEST(BorderIndex, Modes) {
    const struct {
        int i, n, mode, want;
    } cases[] = {
        {-1, 5, 3, 1}, {5, 5, 3, 3},  {-1, 5, 2, 0},  {-6, 5, 5, 4},  {7, 5, 0, 4},
        {2, 5, 1, 2},  {-1, 5, 0, 0}, {-3, 5, 1, -1}, {5, 5, 2, 4},   {-2, 5, 3, 2},
        {6, 5, 3, 2},  {-9, 5, 3, 1}, {-1, 1, 3, 0},  {3, 1, 2, 0},   {12, 5, 5, 2},
        {-5, 5, 5, 0}, {9, 5, 4, 0},  {3, 5, 9, 3},   {-1, 0, 5, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(borderIndex(c.i, c.n, c.mode), c.want) << c.i << " " << c.n << " mode " << c.mode;
    // Far outside, the one-step reflections repeated.
    for (int i = -40; i < 45; ++i)
        EXPECT_EQ(borderIndex(i, 4, 3), mirror(i, 4)) << i;
}

TEST(AlignUp, RoundsToMultiple) {
    EXPECT_EQ(alignUp(0, 16), 0u);
    EXPECT_EQ(alignUp(1, 16), 16u);
    EXPECT_EQ(alignUp(16, 16), 16u);
    EXPECT_EQ(alignUp(17, 4), 20u);
    EXPECT_EQ(alignUp(5, 1), 5u);
}

TEST(PyramidDown, RecordedOutputAtEveryThreadCount) {
    const int sw = 203, sh = 157;
    // Indexed by ch - 1. The values belong to these sizes, seeds, strides and the fill of 7;
    // changing the destination layout or fill calls for new ones.
    const std::uint64_t expected[5] = {0xb03c1fbb88a82911, 0x677511f7ced80ff3, 0xbb17f54d65dcc0b3,
                                       0xedabac1af70a6b51, 0xb42ba7eff63630a9};
    for (int ch = 1; ch <= 5; ++ch) {
        SCOPED_TRACE(ch);
        const std::size_t stride = static_cast<std::size_t>(sw) * ch + 9;
        const auto src = kernel_test::scene<unsigned char>(sw, sh, ch, stride, 50 + ch);
        const int dw = (sw + 1) / 2, dh = (sh + 1) / 2;
        const std::size_t dstStride = static_cast<std::size_t>(dw) * ch + 1;
        // The destination is built inside the callback, so each run starts from the same fill. The
        // digest takes the whole buffer, including the padding byte that ends each row.
        kernel_test::expectDigestAtEveryThreadCount(expected[ch - 1], [&] {
            std::vector<unsigned char> dst(dstStride * dh, 7);
            pyramidDown(src.data(), stride, sw, sh, dst.data(), dstStride, dw, dh, ch);
            return kernel_test::digest(dst);
        });
    }
}

}  // namespace
