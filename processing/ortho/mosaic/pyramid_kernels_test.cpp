/*
 * Checks the halving at two levels: the row passes on tiny inputs worked out by hand, and
 * reducePyramidLevel on whole images against a constant or a plain loop over the 25 taps. The
 * direct calls keep the order the kernels need, a horizontal pass into a buffer of channel sums
 * plus weight, then a vertical pass over five row pointers. Expected values come from the binomial
 * weights alone, so a slip in edge handling, weight sums or rounding shows up as a wrong sample.
 */
#include "processing/ortho/mosaic/pyramid_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <type_traits>
#include <vector>

namespace {

constexpr double kTap[5] = {1, 4, 6, 4, 1};

// 255 leaves no slack for truncation: the byte sum is 255 times the weight sum, so the division is
// exact, and a weight sum one too large would already fall below 255. Width 1 still yields (1 + 3)
// / 2 = 2 samples; the second, centred on input 2, reaches the single pixel through its outermost
// tap.
TEST(PyramidKernels, ConstantImagesStayConstantBordersIncluded) {
    for (uint64_t w : {1u, 2u, 5u, 6u}) {
        for (uint64_t h : {1u, 4u, 7u}) {
            SCOPED_TRACE(testing::Message() << w << " x " << h);
            image<unsigned char> bytes(w, h, 3);
            std::fill(bytes.data, bytes.data + w * h * 3, static_cast<unsigned char>(255));
            const auto rb = reducePyramidLevel(bytes);
            ASSERT_EQ(rb->width, (w + 3) / 2);
            ASSERT_EQ(rb->height, (h + 3) / 2);
            for (uint64_t i = 0; i < rb->width * rb->height * 3; ++i)
                ASSERT_EQ(rb->data[i], 255);
            image<float> floats(w, h, 2);
            std::fill(floats.data, floats.data + w * h * 2, 0.37f);
            const auto rf = reducePyramidLevel(floats);
            for (uint64_t i = 0; i < rf->width * rf->height * 2; ++i)
                ASSERT_FLOAT_EQ(rf->data[i], 0.37f);
        }
    }
}

// A single row: the last output sample of an even-width row is centred one sample beyond the end,
// that of an odd-width row two samples beyond; the first uses taps 0, +1, +2 only.
TEST(PyramidKernels, EdgeSamplesAreMeansOfTheTapsInside) {
    const std::vector<float> row = {3, 8, 1, 9, 4, 7, 2};
    for (int64_t w : {6, 7}) {
        SCOPED_TRACE(w);
        const int64_t count = (w + 3) / 2;
        // Two floats per sample: the sum of the one channel and its tap weight.
        std::vector<float> buffer(count * 2);
        reduceRowFloat(row.data(), w, buffer.data(), count, 0, 1);
        std::vector<float> out(count);
        // With the centre row alone present, the vertical tap 6 scales sum and weight alike and
        // cancels, leaving the horizontal mean. For w = 6 the last sample is centred on input 6
        // and becomes (4 + 4·7) / 5 = 6.4.
        const float* rows[5] = {nullptr, nullptr, buffer.data(), nullptr, nullptr};
        combineRowsFloat(rows, out.data(), count, 1);
        EXPECT_FLOAT_EQ(out[0], (6 * row[0] + 4 * row[1] + row[2]) / 11.0f);
        if (w % 2 == 0)
            EXPECT_FLOAT_EQ(out[count - 1], (row[w - 2] + 4 * row[w - 1]) / 5.0f);
        else
            EXPECT_FLOAT_EQ(out[count - 1], row[w - 1]);
    }
}

// The direct 5 x 5 binomial over the taps inside, divided by their weight: in doubles for float
// images, in integers (truncating) for 8-bit ones. Wide and tall enough for parallel row chunks.
template <class T>
void expectDirectBinomial(uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    const int64_t w = 800, h = 300, n = 3;
    image<T> src(w, h, n);
    for (int64_t i = 0; i < w * h * n; ++i)
        src.data[i] =
            std::is_same<T, float>::value ? static_cast<T>(value(rng)) : static_cast<T>(255 * value(rng));
    const auto out = reducePyramidLevel(src);
    for (int64_t j = 0; j < static_cast<int64_t>(out->height); ++j)
        for (int64_t i = 0; i < static_cast<int64_t>(out->width); ++i)
            for (int ch = 0; ch < n; ++ch) {
                // Doubles hold the 8-bit sums exactly (at most 255·256), so the floor below equals
                // the integer division.
                double sum = 0, weight = 0;
                for (int b = -2; b <= 2; ++b)
                    for (int a = -2; a <= 2; ++a) {
                        const int64_t x = 2 * i + a, y = 2 * j + b;
                        if (x < 0 || x >= w || y < 0 || y >= h)
                            continue;
                        sum += kTap[a + 2] * kTap[b + 2] * src.row(y)[x * n + ch];
                        weight += kTap[a + 2] * kTap[b + 2];
                    }
                const double got = out->row(j)[i * n + ch];
                if (std::is_same<T, float>::value)
                    ASSERT_NEAR(got, sum / weight, 1e-6) << i << ", " << j;
                else
                    ASSERT_EQ(got, std::floor(sum / weight)) << i << ", " << j;
            }
}

TEST(PyramidKernels, ReductionIsTheNormalisedBinomialOfTheTapsInside) {
    expectDirectBinomial<float>(11);
    expectDirectBinomial<unsigned char>(12);
}

TEST(PyramidKernels, ByteCombinationTruncatesAndZeroWeightGivesZero) {
    // Sample 0 of one row: (6·2 + 4·1 + 1·1) / 11 = 1.55, which truncates to 1.
    const unsigned char row[3] = {2, 1, 1};
    int32_t buffer[2 * 2];
    reduceRowByte(row, 3, buffer, 2, 0, 1);
    EXPECT_EQ(buffer[0], 17);
    EXPECT_EQ(buffer[1], 11);
    // Filled beforehand so that a sample left unwritten cannot pass for a result.
    unsigned char out[2] = {99, 99};
    const int32_t* rows[5] = {nullptr, nullptr, buffer, nullptr, nullptr};
    combineRowsByte(rows, out, 2, 1);
    EXPECT_EQ(out[0], 1);

    const int32_t* none[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    unsigned char zeros[4] = {9, 9, 9, 9};
    combineRowsByte(none, zeros, 2, 2);
    for (unsigned char z : zeros)
        EXPECT_EQ(z, 0);
    // Rows 0 and 2 with taps 1 and 6 add up to 35 and 49 over a weight of 0, which a plain
    // division would turn into infinity.
    const float empty[3] = {5, 7, 0};  // channel sums without weight
    const float* emptyRows[5] = {empty, nullptr, empty, nullptr, nullptr};
    float f[2] = {9, 9};
    combineRowsFloat(emptyRows, f, 1, 2);
    EXPECT_EQ(f[0], 0.0f);
    EXPECT_EQ(f[1], 0.0f);
}

}  // namespace
