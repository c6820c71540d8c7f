/*
 * Checks the correction against values worked out by hand or recomputed from the formula. Small
 * helpers build corrections with a single constant term or a full polynomial, and fill writes a
 * repeatable pattern; most tests then correct an image in place and compare it with a copy or with
 * expected numbers. Byte images cover clamping, truncation and NaN, float images cover
 * coordinates, channel choice, row stride and the match between the serial and parallel forms.
 */
#include "camera/channel_correction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// A constant exponent, so every sample is multiplied by exp(−e0): a negative e0 brightens.
ChannelCorrection gainOnly(float e0) {
    ChannelCorrection c;
    c.e[0] = e0;
    return c;
}

// The offset is a share of full scale: 0.1 takes 0.1 from a float sample but 25.5 from a byte.
ChannelCorrection offsetOnly(float o0) {
    ChannelCorrection c;
    c.o[0] = o0;
    return c;
}

// A smooth correction using every monomial, varied by seed.
ChannelCorrection fullCorrection(int seed) {
    ChannelCorrection c;
    // Exponent coefficients run from −0.1 to 0.1 in steps of 0.05 and offsets from −0.03 to 0.03
    // in steps of 0.01. Different seeds shift the cycles, so using the wrong correction from a
    // list changes the result.
    for (int i = 0; i < 10; ++i) {
        c.e[i] = 0.05f * static_cast<float>((i + seed) % 5 - 2);
        c.o[i] = 0.01f * static_cast<float>((i * 3 + seed) % 7 - 3);
    }
    return c;
}

// Whole numbers from 20 to 219, which fit a byte and are exact as floats. Writing through row()
// leaves any padding alone.
template <class T>
void fill(image<T>& img, int seed) {
    for (uint64_t j = 0; j < img.height; ++j)
        for (uint64_t i = 0; i < img.width * static_cast<uint64_t>(img.channels); ++i)
            img.row(j)[i] = static_cast<T>((i * 37 + j * 11 + static_cast<uint64_t>(seed)) % 200 + 20);
}

TEST(ChannelCorrection, PolynomialsUseMonomialOrder) {
    // At (x, y) = (2, 3): 1, x, y, x^2, y^2, xy, x^3, y^3, x^2 y, x y^2.
    const double monomials[10] = {1, 2, 3, 4, 9, 6, 8, 27, 12, 18};
    // One coefficient is set at a time and the ten monomial values all differ, so two swapped
    // terms cannot cancel out. The numbers are exact in binary, which allows EXPECT_EQ.
    for (int k = 0; k < 10; ++k) {
        ChannelCorrection c;
        c.e[k] = 1.0f;
        c.o[k] = 0.5f;
        EXPECT_EQ(c.gainExponent(2.0, 3.0), monomials[k]) << "monomial " << k;
        EXPECT_EQ(c.offset(2.0, 3.0), 0.5 * monomials[k]) << "monomial " << k;
    }
}

TEST(ChannelCorrection, EightBitWorkedValuesClampAndTruncate) {
    struct Case {
        unsigned char sample;
        ChannelCorrection correction;
        unsigned char expected;
    };
    const Case cases[] = {
        {250, gainOnly(-0.1f), 255},  // 250 * exp(0.1) = 276.3
        {10, offsetOnly(0.1f), 0},    // 10 - 25.5 < 0
        {100, gainOnly(-0.1f), 110},  // 110.5 truncated
        {100, offsetOnly(0.1f), 74},  // 74.5 truncated
        {200, gainOnly(0.5f), 121},   // 200 * exp(-0.5) = 121.3
    };
    for (const Case& c : cases) {
        // Cast to int so that the trace prints a number, not a character.
        SCOPED_TRACE(static_cast<int>(c.sample));
        image<unsigned char> img(1, 1, 1);
        img.data[0] = c.sample;
        applyChannelCorrection({c.correction}, img);
        EXPECT_EQ(img.data[0], c.expected);
    }
}

TEST(ChannelCorrection, EightBitNaNCorrectionGivesZeroNotUndefined) {
    image<unsigned char> img(1, 1, 1);
    img.data[0] = 100;
    // The NaN exponent makes the gain and then the product NaN, which must become 0 in the
    // conversion to a byte.
    applyChannelCorrection({gainOnly(std::numeric_limits<float>::quiet_NaN())}, img);
    EXPECT_EQ(img.data[0], 0);
}

TEST(ChannelCorrection, PixelCentresAreNormalisedPerAxis) {
    // E = x * ln 2 and O = y, on a 4 x 2 float image of ones:
    // sample = (1 - y) * 2^-x with x in {-0.75, -0.25, 0.25, 0.75} and y in {-0.5, 0.5}.
    ChannelCorrection c;
    // Rounding ln 2 to a float shifts the result by far less than the 1e-6 allowed below.
    c.e[1] = static_cast<float>(std::log(2.0));
    c.o[2] = 1.0f;
    image<float> img(4, 2, 1);
    for (int i = 0; i < 8; ++i)
        img.data[i] = 1.0f;
    applyChannelCorrection({c}, img);
    const double xs[4] = {-0.75, -0.25, 0.25, 0.75};
    const double ys[2] = {-0.5, 0.5};
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(img.row(j)[i], (1.0 - ys[j]) * std::exp2(-xs[i]), 1e-6) << i << "," << j;
}

TEST(ChannelCorrection, OneCorrectionPerChannelOnRgb) {
    image<float> img(3, 2, 3);
    fill(img, 0);
    // Correction overwrites its input, so the original samples are kept for the expected values.
    const image<float> before(img);
    // As many entries as channels: each channel has its own kind of correction, so a mixed-up
    // index shows.
    const std::vector<ChannelCorrection> list = {gainOnly(0.1f), offsetOnly(0.2f), gainOnly(-0.3f)};
    applyChannelCorrection(list, img);
    for (uint64_t p = 0; p < 6; ++p) {
        const float* s = before.data + 3 * p;
        const float* d = img.data + 3 * p;
        EXPECT_FLOAT_EQ(d[0], s[0] * std::exp(-0.1));
        EXPECT_FLOAT_EQ(d[1], s[1] - 0.2f);
        EXPECT_FLOAT_EQ(d[2], s[2] * std::exp(0.3));
    }

    image<unsigned char> bytes(2, 1, 3);
    const unsigned char samples[6] = {250, 100, 100, 10, 80, 200};
    std::memcpy(bytes.data, samples, 6);
    applyChannelCorrection({gainOnly(0.1f), offsetOnly(0.25f), gainOnly(-0.3f)}, bytes);
    // 250 e^-0.1 = 226.2, 100 - 63.75, 100 e^0.3 = 134.99; 10 e^-0.1 = 9.05, 80 - 63.75, 200 e^0.3 = 270
    const unsigned char expected[6] = {226, 36, 134, 9, 16, 255};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(bytes.data[i], expected[i]) << "sample " << i;
}

TEST(ChannelCorrection, FirstCorrectionAppliesToAllChannelsOtherwise) {
    // One, two or four corrections on three channels, one on five channels
    // (a whole block of four plus a remainder), three on one channel.
    struct Case {
        int32_t channels;
        std::vector<ChannelCorrection> list;
    };
    const Case cases[] = {
        {3, {fullCorrection(1)}},
        {3, {fullCorrection(1), fullCorrection(2)}},
        {5, {fullCorrection(1)}},
        {3, {fullCorrection(1), fullCorrection(2), fullCorrection(3), fullCorrection(4)}},
        {1, {fullCorrection(1), fullCorrection(2), fullCorrection(3)}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.channels << " channels, " << tc.list.size() << " corrections");
        image<float> img(5, 3, tc.channels);
        fill(img, 3);
        const image<float> before(img);
        applyChannelCorrection(tc.list, img);
        const ChannelCorrection& c = tc.list.front();
        for (uint64_t j = 0; j < 3; ++j) {
            // The pixel-centre formula written out again: three rows give −2/3, 0 and 2/3, and
            // five columns run from −0.8 to 0.8.
            const double y = (j + 0.5 - 1.5) / 1.5;
            for (uint64_t i = 0; i < 5; ++i) {
                const double x = (i + 0.5 - 2.5) / 2.5;
                for (int32_t k = 0; k < tc.channels; ++k) {
                    const uint64_t at = i * tc.channels + k;
                    const double expected =
                        (before.row(j)[at] - c.offset(x, y)) * std::exp(-c.gainExponent(x, y));
                    EXPECT_FLOAT_EQ(img.row(j)[at], static_cast<float>(expected));
                }
            }
        }
    }
}

TEST(ChannelCorrection, EmptyListLeavesImageBitExact) {
    image<float> img(7, 5, 3);
    fill(img, 1);
    // NaN differs from itself and −0.0 equals 0.0 under ordinary comparison, so only a bytewise
    // check can show that both were left as they were.
    img.data[4] = std::numeric_limits<float>::quiet_NaN();
    img.data[5] = -0.0f;
    const image<float> before(img);
    applyChannelCorrection({}, img);
    EXPECT_EQ(std::memcmp(img.data, before.data, 7 * 5 * 3 * sizeof(float)), 0);
    applyChannelCorrectionParallel({}, img);
    EXPECT_EQ(std::memcmp(img.data, before.data, 7 * 5 * 3 * sizeof(float)), 0);

    image<unsigned char> bytes(7, 5, 3);
    fill(bytes, 1);
    const image<unsigned char> bytesBefore(bytes);
    applyChannelCorrection({}, bytes);
    EXPECT_EQ(std::memcmp(bytes.data, bytesBefore.data, 7 * 5 * 3), 0);
}

TEST(ChannelCorrection, RowStrideIsHonoured) {
    // A view with two padding samples per row: the padding stays untouched.
    const uint64_t stride = 2 * 3 + 2;
    // The filler −7 would turn into −8 if the correction ran over the padding.
    std::vector<float> memory(stride * 3, -7.0f);
    // The stride is counted in samples: each row has six used ones and two spare.
    image<float> view(2, 3, 3, memory.data(), stride);
    for (uint64_t j = 0; j < 3; ++j)
        for (uint64_t i = 0; i < 6; ++i)
            view.row(j)[i] = 10.0f;
    applyChannelCorrection({offsetOnly(1.0f)}, view);
    for (uint64_t j = 0; j < 3; ++j) {
        for (uint64_t i = 0; i < 6; ++i)
            EXPECT_EQ(view.row(j)[i], 9.0f);
        EXPECT_EQ(view.row(j)[6], -7.0f);
        EXPECT_EQ(view.row(j)[7], -7.0f);
    }
}

TEST(ChannelCorrection, ParallelEqualsSerial) {
    // The single correction and the list of three take the two different branches of correctRow.
    for (const std::vector<ChannelCorrection>& list :
         {std::vector<ChannelCorrection>{fullCorrection(1)},
          std::vector<ChannelCorrection>{fullCorrection(1), fullCorrection(2), fullCorrection(3)}}) {
        SCOPED_TRACE(list.size());
        // 47 rows is a prime number, so two or more threads, up to 46, receive blocks of unequal
        // size.
        image<float> serial(61, 47, 3);
        fill(serial, 5);
        image<float> parallel(serial);
        applyChannelCorrection(list, serial);
        applyChannelCorrectionParallel(list, parallel);
        // Bytewise equality, not closeness: both forms must run the same arithmetic on each row.
        EXPECT_EQ(std::memcmp(serial.data, parallel.data, 61 * 47 * 3 * sizeof(float)), 0);
    }
}

}  // namespace
