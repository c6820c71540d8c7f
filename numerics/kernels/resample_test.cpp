/*
 * Tests the resampling kernels in two complementary ways. Small images are compared with slow
 * references written here, which compute one output sample at a time from the definition of each
 * method, exactly where the arithmetic can be matched and within a tolerance elsewhere. Larger
 * images are reduced to digests and compared with recorded values at several thread counts, so a
 * change in a single output bit shows up. Hand-worked cases, empty sizes and positions near
 * borders cover the edges. Inputs come from fixed seeds and the tests share no mutable state, so
 * they can run in any order.
 */
#include "numerics/kernels/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "numerics/kernels/kernel_test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;
using kernel_test::randomBytes;

// Runs resampleImage on a tightly packed source into a destination filled
// with a marker, with a row padding so that stride handling is exercised.
Bytes resample(const Bytes& src, int sw, int sh, int dw, int dh, int ch, int* result = nullptr) {
    // With three spare bytes per row, a kernel that took rows as contiguous would shift each row
    // after the first. At least one row is allocated even when dh is 0, so the kernel still gets a
    // real buffer.
    const int dstStride = dw * ch + 3;
    Bytes dst(static_cast<std::size_t>(dstStride) * std::max(dh, 1), 0xEE);
    const int r = resampleImage(src.data(), sw * ch, sw, sh, dst.data(), dstStride, dw, dh, ch);
    if (result)
        *result = r;
    // Drops the padding so that the result compares directly with the tightly packed references.
    Bytes packed(static_cast<std::size_t>(std::max(dw, 0)) * ch * std::max(dh, 0));
    for (int y = 0; y < dh; ++y)
        for (int i = 0; i < dw * ch; ++i)
            packed[static_cast<std::size_t>(y) * dw * ch + i] =
                dst[static_cast<std::size_t>(y) * dstStride + i];
    return packed;
}

// Reference of the enlarging method, one output sample at a time.
int areaFractionRef(int i, float inverse, int s) {
    // How far the right edge of output pixel i passes the right edge of source pixel s, in output
    // pixels. Doubling has inverse = 2, so output 1 over source 0 gives 2 - 2 * 1 = 0: the pixel
    // lies wholly inside its source pixel and takes nothing from the next one. That is why
    // doubling yields plain 2x2 blocks.
    float f = static_cast<float>(i + 1) - inverse * static_cast<float>(s + 1);
    if (f <= 0.0f)
        return 0;
    // The neighbour's weight in 1024ths, rounded to nearest. It can reach 1024 itself when the
    // fraction is just below 1.
    return static_cast<int>((f - std::floor(f)) * 1024.0f + 0.5f);
}

// Keep the mapping in single precision, with the same order of operations: the test demands equal
// bytes, and double arithmetic could move a truncated index or a rounded fraction.
Bytes linearReference(const Bytes& src, int sw, int sh, int dw, int dh, int ch) {
    Bytes out(static_cast<std::size_t>(dw) * dh * ch);
    for (int dy = 0; dy < dh; ++dy) {
        int sy = std::min(static_cast<int>(static_cast<float>(sh) / dh * dy), sh - 1);
        const int fy = areaFractionRef(dy, static_cast<float>(dh) / sh, sy);
        // sy2 equals sy when the second row has no weight or does not exist. This also selects the
        // one-row rounding below and keeps the last row from reading past the image.
        const int sy2 = (fy > 0 && sy < sh - 1) ? sy + 1 : sy;
        for (int dx = 0; dx < dw; ++dx) {
            int sx = static_cast<int>(static_cast<float>(sw) / dw * dx), fx = 0, next = 0;
            if (sx < sw - 1) {
                fx = areaFractionRef(dx, static_cast<float>(dw) / sw, sx);
                next = ch;
            } else {
                // In the last column fx and next stay 0, so the blend reads the same pixel twice
                // and touches nothing beyond the row.
                sx = sw - 1;
            }
            for (int c = 0; c < ch; ++c) {
                // Blends two neighbouring pixels of one row and leaves the result scaled by 1024,
                // so no precision is lost before the vertical step.
                auto h = [&](int row) {
                    const unsigned char* p = &src[(static_cast<std::size_t>(row) * sw + sx) * ch + c];
                    return p[0] * 1024 + (p[next] - p[0]) * fx;
                };
                const int r0 = h(sy), r1 = h(sy2);
                // One row carries a scale of 2^10, two blended rows 2^20; 512 and 524288 are half
                // of each, so halves round up. The largest value, about 255 * 2^20, still fits an
                // int.
                out[(static_cast<std::size_t>(dy) * dw + dx) * ch + c] = static_cast<unsigned char>(
                    sy2 == sy ? (r0 + 512) >> 10 : ((r1 - r0) * fy + r0 * 1024 + 524288) >> 20);
            }
        }
    }
    return out;
}

// Exact area average: each output pixel covers [dx·gx, (dx+1)·gx) × [dy·gy, (dy+1)·gy).
Bytes areaReference(const Bytes& src, int sw, int sh, int dw, int dh, int ch) {
    // Source pixels per target pixel along each axis; their product is the area by which each
    // weighted sum is divided.
    const double gx = static_cast<double>(sw) / dw, gy = static_cast<double>(sh) / dh;
    // Length of source pixel i that lies inside [a0, a1), or 0 when they are disjoint. For 10
    // columns to 3, target 1 covers [3.33, 6.67): pixels 3 and 6 weigh 0.67, pixels 4 and 5 weigh
    // 1, and the weights add up to 3.33.
    auto overlap = [](double a0, double a1, int i) {
        return std::max(0.0, std::min(a1, i + 1.0) - std::max(a0, double(i)));
    };
    Bytes out(static_cast<std::size_t>(dw) * dh * ch);
    for (int dy = 0; dy < dh; ++dy)
        for (int dx = 0; dx < dw; ++dx)
            for (int c = 0; c < ch; ++c) {
                double sum = 0.0;
                for (int y = 0; y < sh; ++y) {
                    const double wy = overlap(dy * gy, (dy + 1) * gy, y);
                    // Comparing with exactly 0.0 works because overlap clamps disjoint spans to
                    // that value.
                    if (wy == 0.0)
                        continue;
                    for (int x = 0; x < sw; ++x)
                        sum += wy * overlap(dx * gx, (dx + 1) * gx, x) *
                               src[(static_cast<std::size_t>(y) * sw + x) * ch + c];
                }
                out[(static_cast<std::size_t>(dy) * dw + dx) * ch + c] =
                    static_cast<unsigned char>(std::lround(sum / (gx * gy)));
            }
    return out;
}

// Needs sw only to step between rows; source columns past dw * kx are not read.
Bytes blockReference(const Bytes& src, int sw, int dw, int dh, int ch, int kx, int ky) {
    Bytes out(static_cast<std::size_t>(dw) * dh * ch);
    for (int dy = 0; dy < dh; ++dy)
        for (int dx = 0; dx < dw; ++dx)
            for (int c = 0; c < ch; ++c) {
                std::uint64_t sum = 0;
                for (int j = 0; j < ky; ++j)
                    for (int i = 0; i < kx; ++i)
                        sum += src[((static_cast<std::size_t>(dy) * ky + j) * sw + dx * kx + i) * ch + c];
                // Multiplies by the single-precision reciprocal instead of dividing, because the
                // test asks for identical bytes and the two can differ in the last bit. Adding 0.5
                // before truncation rounds to nearest: a 2x2 sum of 7 gives 1.75 + 0.5 = 2.25,
                // stored as 2.
                out[(static_cast<std::size_t>(dy) * dw + dx) * ch + c] =
                    static_cast<unsigned char>(static_cast<float>(sum) * (1.0f / (kx * ky)) + 0.5f);
            }
    return out;
}

// One resize case: source size, target size, channel count. The float bicubic and B-spline tests
// do not read ch.
struct Size {
    int sw, sh, dw, dh, ch;
};

TEST(ResampleImage, MatchesReferenceForEachMethod) {
    const Size sizes[] = {
        {5, 4, 9, 7, 1},   {3, 3, 8, 8, 3}, {7, 1, 13, 1, 1}, {1, 1, 4, 3, 4},  {10, 6, 4, 9, 2},  // enlarge
        {8, 6, 4, 3, 1},   {9, 9, 3, 3, 3}, {4, 4, 4, 4, 4},  {12, 1, 3, 1, 2},  // block mean
        {10, 7, 3, 5, 1},  {7, 5, 5, 3, 3}, {11, 1, 4, 1, 1}, {13, 9, 6, 2, 4}, {5, 17, 5, 6, 2},  // area
        {20, 20, 1, 1, 3},
    };
    // A new seed for each case gives different pixels while keeping failures repeatable.
    unsigned seed = 1;
    for (const Size& s : sizes) {
        SCOPED_TRACE(::testing::Message()
                     << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh << " ch " << s.ch);
        const Bytes src = randomBytes(static_cast<std::size_t>(s.sw) * s.sh * s.ch, seed++);
        int result = 0;
        const Bytes out = resample(src, s.sw, s.sh, s.dw, s.dh, s.ch, &result);
        EXPECT_EQ(result, 1);
        // The order of these tests matters. 10x6 to 4x9 narrows but grows in height, so it must be
        // caught as an enlargement before divisibility is looked at. Equal sizes, such as 4x4 to
        // 4x4, fall through to the block mean with factors of 1.
        if (s.dw > s.sw || s.dh > s.sh) {
            EXPECT_EQ(out, linearReference(src, s.sw, s.sh, s.dw, s.dh, s.ch));
        } else if (s.sw % s.dw == 0 && s.sh % s.dh == 0) {
            EXPECT_EQ(out, blockReference(src, s.sw, s.dw, s.dh, s.ch, s.sw / s.dw, s.sh / s.dh));
        } else {
            // One level of difference is allowed here: the reference sums in double, and a mean
            // close to a half may round to the other side in the kernel.
            const Bytes ref = areaReference(src, s.sw, s.sh, s.dw, s.dh, s.ch);
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_NEAR(out[i], ref[i], 1) << "element " << i;
        }
    }
}

TEST(ResampleImage, WorkedCases) {
    // Same size: unchanged.
    const Bytes img = randomBytes(5 * 3 * 3, 7);
    // Equal sizes divide evenly, so each block is a single pixel and v * 1 + 0.5 truncates back to
    // v.
    EXPECT_EQ(resample(img, 5, 3, 5, 3, 3), img);

    // Halving: the rounded mean of each 2x2 block.
    const Bytes quad = {0, 0, 1, 1,  //
                        0, 1, 1, 2,  //
                        1, 2, 9, 9,  //
                        2, 2, 9, 9};
    // The block sums are 1, 5, 7 and 36, so the means are 0.25, 1.25, 1.75 and 9.
    EXPECT_EQ(resample(quad, 4, 4, 2, 2, 1), (Bytes{0, 1, 2, 9}));

    // Three columns to two: weights 1, 0.5 and 0.5, 1 over 1.5.
    EXPECT_EQ(resample({30, 60, 90}, 3, 1, 2, 1, 1), (Bytes{40, 80}));
    // A flat image must stay flat when both factors are fractional, which holds only if the
    // weights of each target are normalised by their total.
    EXPECT_EQ(resample(Bytes(3 * 4, 77), 3, 4, 2, 3, 1), Bytes(2 * 3, 77));

    // Doubling: every source pixel becomes a 2x2 block.
    EXPECT_EQ(resample({10, 20, 30, 40}, 2, 2, 4, 4, 1),
              (Bytes{10, 10, 20, 20, 10, 10, 20, 20, 30, 30, 40, 40, 30, 30, 40, 40}));
    // Two columns to three: s0, the rounded mean, s1.
    EXPECT_EQ(resample({0, 1}, 2, 1, 3, 1, 1), (Bytes{0, 1, 1}));
    // Output 1 maps to source 0 with fraction 2 - 1.5 = 0.5, or 512 in 1024ths: 10 * 1024 + 10 *
    // 512 + 512 = 15872, and shifting right by 10 gives 15.
    EXPECT_EQ(resample({10, 20}, 2, 1, 3, 1, 1), (Bytes{10, 15, 20}));
}

TEST(ResampleImage, EmptyOutputOrSourceWritesNothing) {
    Bytes src(16, 5), dst(16, 0xEE);
    EXPECT_EQ(resampleImage(src.data(), 4, 4, 4, dst.data(), 4, 0, 4, 1), 0);
    EXPECT_EQ(resampleImage(src.data(), 4, 4, 4, dst.data(), 4, 4, 0, 1), 0);
    EXPECT_EQ(resampleImage(src.data(), 4, 0, 4, dst.data(), 4, 2, 2, 1), 0);
    // One check after all three calls is enough, since a write by any of them would have replaced
    // a marker byte.
    EXPECT_EQ(dst, Bytes(16, 0xEE));
}

TEST(ResampleImage, AreaMethodStaysInsideVeryWideRows) {
    // 16384 / 7 in single precision puts the last column's tail one column past
    // the row; the exact-size buffer lets the address sanitizer see a stray read.
    const int sw = 16384;
    const Bytes src(sw, 100);
    EXPECT_EQ(resample(src, sw, 1, 7, 1, 1), Bytes(7, 100));
    // Colour taps load whole pixels; the last column's must stop at its third byte.
    const Bytes colour(5 * 3, 40);
    // Target 1 covers source columns [2.5, 5), so its last tap is the final pixel, bytes 12 to 14
    // of a 15-byte buffer.
    EXPECT_EQ(resample(colour, 5, 1, 2, 1, 3), Bytes(2 * 3, 40));
}

TEST(ResampleImage, AreaMethodWritesEveryOutputRow) {
    // (d + 1) * gy rounds above an exact row boundary here; every output row
    // must still be written.
    const int sh = 6846, dh = 6845;
    const Bytes src(sh, 60);
    // A skipped row would keep the 0xEE marker set by resample and differ from 60.
    EXPECT_EQ(resample(src, 1, sh, 1, dh, 1), Bytes(dh, 60));
}

TEST(ResizeNearest, MapsColumnsAndRows) {
    const Bytes src = {1, 2, 3, 4, 5, 6, 7, 8};  // 4 x 2
    Bytes dst(4);
    // Output column 1 maps to (2 * 1 * 4 + 2 - 1) / 4 = 2 in integer arithmetic, so columns 0 and
    // 2 are picked from both rows.
    resizeNearestByte(src.data(), 4, 4, 2, dst.data(), 2, 2, 2, 1);
    EXPECT_EQ(dst, (Bytes{1, 3, 5, 7}));

    const Bytes two = {1, 2};
    Bytes four(4);
    resizeNearestByte(two.data(), 2, 2, 1, four.data(), 4, 4, 1, 1);
    EXPECT_EQ(four, (Bytes{1, 1, 2, 2}));

    // A source width of 0 must leave the destination as it was; the function returns no status, so
    // the contents are the only evidence.
    Bytes untouched(4, 9);
    resizeNearestByte(two.data(), 2, 0, 1, untouched.data(), 4, 4, 1, 1);
    EXPECT_EQ(untouched, Bytes(4, 9));
}

TEST(ResizeNearest, MatchesReference) {
    const Size sizes[] = {
        {7, 5, 3, 9, 3}, {3, 1, 10, 1, 1}, {6, 6, 6, 6, 4}, {9, 4, 2, 2, 2}, {2, 3, 5, 1, 5}};
    auto map = [](int i, int s, int d) {
        // Integer form of i * s / d plus an offset just below a half when shrinking, and smaller
        // when enlarging. For 7 to 3, index 2 gives (28 + 2) / 6 = 5, the nearest to 4.67. The
        // 64-bit factors keep the products from overflowing.
        int v = static_cast<int>((2LL * i * s + std::min(s, d) - 1) / (2LL * d));
        return v >= s ? s - 1 : v;
    };
    unsigned seed = 30;
    for (const Size& s : sizes) {
        const Bytes src = randomBytes(static_cast<std::size_t>(s.sw) * s.sh * s.ch, seed++);
        Bytes dst(static_cast<std::size_t>(s.dw) * s.dh * s.ch);
        resizeNearestByte(src.data(), s.sw * s.ch, s.sw, s.sh, dst.data(), s.dw * s.ch, s.dw, s.dh, s.ch);
        // The same values widened to 32 bits and read as a one-channel image, so only the first sw
        // * sh elements are used. Its strides count elements, hence sw rather than sw * ch.
        std::vector<std::int32_t> src32(src.begin(), src.end()), dst32(static_cast<std::size_t>(s.dw) * s.dh);
        resizeNearestInt32(src32.data(), s.sw, s.sw, s.sh, dst32.data(), s.dw, s.dw, s.dh);
        for (int y = 0; y < s.dh; ++y)
            for (int x = 0; x < s.dw; ++x) {
                const int sx = map(x, s.sw, s.dw), sy = map(y, s.sh, s.dh);
                for (int c = 0; c < s.ch; ++c)
                    ASSERT_EQ(dst[(y * s.dw + x) * s.ch + c], src[(sy * s.sw + sx) * s.ch + c]);
                ASSERT_EQ(dst32[y * s.dw + x], src32[sy * s.sw + sx]);
            }
    }
}

TEST(CubicTables, HoldTheKernelAndSumToOne) {
    const double* t = cubicWeightTable();
    const float* tf = cubicWeightTableFloat();
    // The step of 37 samples the table sparsely; i = 0 also reads the last pair through the index
    // 1024 - i.
    for (int i = 0; i <= 1024; i += 37) {
        const double f = i / 1024.0;
        EXPECT_DOUBLE_EQ(t[2 * i], cubicWeight(f));
        EXPECT_DOUBLE_EQ(t[2 * i + 1], cubicWeight(1 + f));
        EXPECT_FLOAT_EQ(tf[2 * i], static_cast<float>(cubicWeight(f)));
        // The four taps lie at distances 1 + f, f, 1 - f and 2 - f. Their weights must sum to 1,
        // or flat areas would change brightness with the sampling position.
        EXPECT_NEAR(t[2 * i + 1] + t[2 * i] + t[2 * (1024 - i)] + t[2 * (1024 - i) + 1], 1.0, 1e-12);
    }
    // A weight of 1 at distance 0 and of 0 at distances 1 and 2 makes the kernel interpolate:
    // sampling on a pixel returns that pixel.
    EXPECT_EQ(cubicWeight(0), 1.0);
    EXPECT_EQ(cubicWeight(1), 0.0);
    EXPECT_EQ(cubicWeight(2), 0.0);
    EXPECT_EQ(cubicWeight(-1.5), cubicWeight(1.5));
}

// Bicubic reference with the kernel evaluated directly at the truncated fraction.
template <typename T>
double bicubicReference(const std::vector<T>& img, int w, int ch, int c, double x, double y) {
    // The fraction is cut down to 1024ths, not rounded: 5.3 gives 307.2 and uses 307 / 1024. The
    // taps are not clamped, so callers must stay at least one pixel from the left and top edges
    // and two from the right and bottom.
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    const double fx = static_cast<int>((x - ix) * 1024) / 1024.0,
                 fy = static_cast<int>((y - iy) * 1024) / 1024.0;
    double sum = 0.0;
    for (int j = -1; j <= 2; ++j)
        for (int i = -1; i <= 2; ++i)
            sum += cubicWeight(j - fy) * cubicWeight(i - fx) * img[((iy + j) * w + ix + i) * ch + c];
    return sum;
}

TEST(BicubicSamplers, MatchReferenceInsideAndZeroNearBorder) {
    const int w = 12, h = 10, ch = 3;
    const Bytes img = randomBytes(w * h * ch, 3);
    const std::vector<float> imgF(img.begin(), img.end());
    // The first colour channel on its own, as input for the one-channel samplers.
    Bytes grey(w * h);
    for (int i = 0; i < w * h; ++i)
        grey[i] = img[i * ch];
    const std::vector<float> greyF(grey.begin(), grey.end());

    // For a 12x10 image the accepted range is 4 to 8 in x and 4 to 6 in y, both ends included, so
    // {4, 4} and {8, 6} sit exactly on its corners.
    const double positions[][2] = {{4, 4}, {5.3, 4.75}, {7.999, 5.999}, {8, 6}, {6.5, 5.5}};
    for (const auto& p : positions) {
        SCOPED_TRACE(::testing::Message() << p[0] << ", " << p[1]);
        double out[ch], outF[ch];
        sampleBicubicByteChannels(img.data(), w * ch, w, h, ch, p[0], p[1], out);
        sampleBicubicFloatChannels(imgF.data(), w * ch, w, h, ch, p[0], p[1], outF);
        for (int c = 0; c < ch; ++c) {
            const double ref = bicubicReference(img, w, ch, c, p[0], p[1]);
            EXPECT_NEAR(out[c], ref, 1e-9);
            EXPECT_NEAR(outF[c], ref, 1e-9);
        }
        const double ref = bicubicReference(grey, w, 1, 0, p[0], p[1]);
        // The tolerance is wider than for the channel versions. A float result near 200 has steps
        // of about 1.5e-5, so 1e-9 could not be met there.
        EXPECT_NEAR(sampleBicubicByte(grey.data(), w, w, h, p[0], p[1]), ref, 1e-3);
        EXPECT_NEAR(sampleBicubicFloat(greyF.data(), w, w, h, p[0], p[1]), ref, 1e-3);
    }

    // An integer position reads the pixel itself.
    double out[ch];
    // Both fractions are 0, so one tap weighs 1 and the other fifteen 0, and exact equality can be
    // required.
    sampleBicubicByteChannels(img.data(), w * ch, w, h, ch, 5, 5, out);
    for (int c = 0; c < ch; ++c)
        EXPECT_EQ(out[c], img[(5 * w + 5) * ch + c]);

    // Each position leaves the range by a little on one side. NaN has to be turned away before any
    // conversion to int, which would be undefined for it.
    const double outside[][2] = {{3.9, 5}, {5, 3.9}, {8.01, 5}, {5, 6.01}, {NAN, 5}};
    for (const auto& p : outside) {
        // Starts from ones so that the zeros must have been written by the sampler.
        double z[ch] = {1, 1, 1};
        sampleBicubicByteChannels(img.data(), w * ch, w, h, ch, p[0], p[1], z);
        EXPECT_EQ(z[0], 0.0);
        EXPECT_EQ(z[2], 0.0);
        EXPECT_EQ(sampleBicubicByte(grey.data(), w, w, h, p[0], p[1]), 0.0);
        EXPECT_EQ(sampleBicubicFloat(greyF.data(), w, w, h, p[0], p[1]), 0.0f);
    }
}

TEST(ResizeBicubicFloat, MatchesReference) {
    const Size sizes[] = {
        {6, 5, 11, 9, 1}, {9, 7, 4, 3, 1}, {1, 1, 3, 2, 1}, {8, 1, 5, 1, 1}, {5, 5, 5, 5, 1}};
    std::mt19937 rng(11);
    for (const Size& s : sizes) {
        SCOPED_TRACE(::testing::Message() << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh);
        std::vector<float> src(static_cast<std::size_t>(s.sw) * s.sh);
        // The output sequence of std::mt19937 is fixed by the standard, so these values, 0 to 99.9
        // in steps of 0.1, are the same on every platform.
        for (auto& v : src)
            v = static_cast<float>(rng() % 1000) / 10.0f;
        std::vector<float> dst(static_cast<std::size_t>(s.dw) * s.dh);
        resizeBicubicFloat(src.data(), s.sw, s.sh, dst.data(), s.dw, s.dh);
        for (int y = 0; y < s.dh; ++y)
            for (int x = 0; x < s.dw; ++x) {
                // Positions align at the top-left corner, with no half-pixel shift, and are
                // computed in float like the data. From 9 columns to 4 the step is 2.25, so output
                // 1 reads around column 2 with fraction 256 / 1024.
                const float fx = x * (static_cast<float>(s.sw) / s.dw),
                            fy = y * (static_cast<float>(s.sh) / s.dh);
                const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
                // Rounded to the nearest 1024th, unlike the point samplers, which truncate; mixing
                // the two conventions would shift the weights by up to one table step.
                const double ax = static_cast<int>((fx - ix) * 1024 + 0.5f) / 1024.0;
                const double ay = static_cast<int>((fy - iy) * 1024 + 0.5f) / 1024.0;
                double ref = 0.0;
                // Clamping each tap repeats the edge pixels. With a 1x1 source all sixteen taps
                // read the same value, and the weights sum to 1, so the output equals it.
                for (int j = -1; j <= 2; ++j)
                    for (int i = -1; i <= 2; ++i)
                        ref += cubicWeight(j - ay) * cubicWeight(i - ax) *
                               src[std::clamp(iy + j, 0, s.sh - 1) * s.sw + std::clamp(ix + i, 0, s.sw - 1)];
                ASSERT_NEAR(dst[y * s.dw + x], ref, 1e-3) << x << ", " << y;
            }
    }
}

TEST(ResizeBSpline, MatchesReferenceAndRefusesColour) {
    // Unlike the cubic convolution kernel, this one gives neighbours at distance 1 a weight of
    // 1/6, so it smooths even at whole-pixel positions. At 1.5 the value is 0.5^3 / 6 = 1/48.
    EXPECT_NEAR(cubicBSplineWeight(0), 4.0 / 6, 1e-15);
    EXPECT_NEAR(cubicBSplineWeight(1), 1.0 / 6, 1e-15);
    EXPECT_NEAR(cubicBSplineWeight(-1.5), 1.0 / 48, 1e-15);
    EXPECT_EQ(cubicBSplineWeight(2), 0.0);

    // The sources of one row and of one column force the edge clamping on every output pixel.
    const Size sizes[] = {{7, 6, 13, 4, 1}, {5, 1, 2, 1, 1}, {1, 3, 2, 5, 1}};
    unsigned seed = 50;
    for (const Size& s : sizes) {
        const Bytes src = randomBytes(static_cast<std::size_t>(s.sw) * s.sh, seed++);
        Bytes dst(static_cast<std::size_t>(s.dw) * s.dh);
        EXPECT_EQ(resizeBSplineByte(src.data(), s.sw, s.sw, s.sh, dst.data(), s.dw, s.dw, s.dh, 1), 1);
        for (int i = 0; i < s.dh; ++i)
            for (int j = 0; j < s.dw; ++j) {
                const double sx = static_cast<double>(j) * s.sw / s.dw,
                             sy = static_cast<double>(i) * s.sh / s.dh;
                const int ix = static_cast<int>(sx), iy = static_cast<int>(sy);
                double v = 0.0;
                for (int l = -1; l <= 2; ++l)
                    for (int g = -1; g <= 2; ++g)
                        v += cubicBSplineWeight(l - (sx - ix)) * cubicBSplineWeight((sy - iy) - g) *
                             src[std::clamp(iy + g, 0, s.sh - 1) * s.sw + std::clamp(ix + l, 0, s.sw - 1)];
                // The reference is truncated, not rounded, and one level is allowed for sums that
                // land next to an integer.
                ASSERT_NEAR(dst[i * s.dw + j], static_cast<int>(v), 1);
            }
    }
    Bytes src(12, 1), dst(12, 9);
    EXPECT_EQ(resizeBSplineByte(src.data(), 6, 2, 2, dst.data(), 6, 2, 2, 3), 0);
    EXPECT_EQ(dst, Bytes(12, 9));
}

TEST(WarpAffine, BilinearInsideKeepsOutside) {
    const int w = 6, h = 5;
    for (int ch : {1, 3, 4}) {
        SCOPED_TRACE(ch);
        const Bytes src = randomBytes(w * h * ch, 60 + ch);
        // Output (0, 0) maps to u = -0.5 and must keep its 7, while (1, 0) maps to (0.4, 0.2) and
        // is sampled, so both outcomes occur in the first row.
        const double m[6] = {0.9, 0.2, -0.5, -0.1, 1.1, 0.3};
        const int dw = 7, dh = 6;
        Bytes dst(dw * dh * ch, 7);
        EXPECT_EQ(warpAffineBilinearByte(src.data(), w * ch, w, h, dst.data(), dw * ch, dw, dh, ch, m), 1);
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x) {
                const double u = m[0] * x + m[1] * y + m[2], v = m[3] * x + m[4] * y + m[5];
                // The sign must be tested before the casts, since int(-0.5) is 0 and would pass.
                // Requiring int(u) < w - 1 and int(v) < h - 1 guarantees that the right and lower
                // neighbours exist.
                const bool inside =
                    u >= 0 && v >= 0 && u <= w - 1 && v <= h - 1 && int(u) < w - 1 && int(v) < h - 1;
                for (int c = 0; c < ch; ++c) {
                    const unsigned char got = dst[(y * dw + x) * ch + c];
                    if (!inside) {
                        ASSERT_EQ(got, 7);
                        continue;
                    }
                    const int iu = int(u), iv = int(v);
                    const double a = u - iu, b = v - iv;
                    auto s = [&](int dx, int dy) { return src[((iv + dy) * w + iu + dx) * ch + c]; };
                    const double ref = (1 - a) * (1 - b) * s(0, 0) + a * (1 - b) * s(1, 0) +
                                       (1 - a) * b * s(0, 1) + a * b * s(1, 1);
                    ASSERT_NEAR(got, static_cast<int>(ref), 1);
                }
            }
    }
    // Two channels: nothing written. The identity on a flat image: exact copy.
    Bytes src(w * h * 2, 200), dst(w * h * 2, 7);
    // The offsets of a quarter and a half pixel force a real blend of four pixels, so a flat 200
    // survives truncation only if the weights add up to the full scale.
    const double identity[6] = {1, 0, 0.25, 0, 1, 0.5};
    warpAffineBilinearByte(src.data(), w * 2, w, h, dst.data(), w * 2, w, h, 2, identity);
    EXPECT_EQ(dst, Bytes(w * h * 2, 7));
    Bytes flat(w * h, 200), out(w * h, 7);
    warpAffineBilinearByte(flat.data(), w, w, h, out.data(), w, w, h, 1, identity);
    // Only an inside pixel is checked: the last column and row map past the sampled range and keep
    // their 7.
    EXPECT_EQ(out[0], 200);
}

// Every resampling kind keeps its exact output bits at every thread count;
// widths leave vector remainders and the sources have padded rows.
TEST(ResampleImage, RecordedOutputAtEveryThreadCount) {
    struct Case {
        int sw, sh, dw, dh, ch;
        std::uint64_t digest;
    };
    // The sizes alone choose the method. 203x157 to 81x200 narrows but grows in height, so it is
    // bilinear as well.
    const Case cases[] = {
        {203, 157, 254, 196, 1, 0xa9c3ae0600036a4c},  // enlarging: bilinear
        {203, 157, 254, 196, 3, 0xbd8d5ce33d16500},
        {203, 157, 211, 150, 4, 0x295eba66948b0a22},  // one side grows
        {202, 156, 101, 78, 1, 0xdc4f2b4ad566c4a9},   // block mean by 2
        {202, 156, 101, 78, 3, 0xdfefeddb0e0a92b7},
        {202, 156, 101, 78, 4, 0x1431503f3c8c964a},
        {202, 156, 101, 78, 2, 0x9fa72217e0c335e8},
        {202, 156, 101, 78, 5, 0x8f508711c889f99},
        {201, 156, 67, 52, 3, 0x73e5c4fa64d4262f},  // by 3
        {202, 159, 101, 53, 3, 0x5f0fe69c81a813d},  // 2 across, 3 down
        {203, 157, 81, 63, 1, 0x5f888ae8c936b651},  // area-weighted
        {203, 157, 81, 63, 3, 0x5a0e1ccce48a5b28},
        {203, 157, 150, 101, 4, 0x509b0bdd6ad31cd3},
        {203, 157, 81, 63, 5, 0x845072491714c2e8},
        {203, 157, 81, 200, 3, 0x9235ef264df304f7},
        {203, 157, 90, 170, 1, 0xfeecf39077143b5d},  // narrower and taller: bilinear
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " x" << c.ch);
        const std::size_t srcStride = static_cast<std::size_t>(c.sw) * c.ch + 7;
        const Bytes src = kernel_test::scene<unsigned char>(c.sw, c.sh, c.ch, srcStride, 3);
        const std::ptrdiff_t dstStride = static_cast<std::ptrdiff_t>(c.dw) * c.ch + 5;
        kernel_test::expectDigestAtEveryThreadCount(c.digest, [&] {
            // A fresh buffer for each call keeps one run's output from hiding rows that a later
            // run fails to write. The digest covers the padding too, so a write past the end of a
            // row changes it.
            Bytes dst(static_cast<std::size_t>(dstStride) * c.dh, 0xEE);
            resampleImage(src.data(), static_cast<std::ptrdiff_t>(srcStride), c.sw, c.sh, dst.data(),
                          dstStride, c.dw, c.dh, c.ch);
            return kernel_test::digest(dst);
        });
    }
}

TEST(ResizeKernels, RecordedOutputAtEveryThreadCount) {
    const int sw = 203, sh = 157;
    const Bytes bytes = kernel_test::scene<unsigned char>(sw, sh, 3, sw * 3, 4);
    const std::vector<float> floats = kernel_test::scene<float>(sw, sh, 1, sw, 5);
    std::vector<std::int32_t> ints(floats.size());
    // Scaling before the cast keeps three decimals of each float in the integer, so neighbouring
    // pixels stay distinguishable.
    for (std::size_t i = 0; i < ints.size(); ++i)
        ints[i] = static_cast<std::int32_t>(floats[i] * 1000.0f);
    const double m[6] = {0.93, 0.21, 3.5, -0.17, 1.04, 2.25};
    // The callbacks capture the images and the matrix by reference, so they may run only while
    // this test body is active.
    struct Run {
        const char* name;
        std::uint64_t digest;
        std::function<std::uint64_t()> run;
    };
    const Run runs[] = {
        {"bicubic float up", 0x67aebf8c58ae694,
         [&] {
             std::vector<float> dst(254 * 196);
             resizeBicubicFloat(floats.data(), sw, sh, dst.data(), 254, 196);
             return kernel_test::digest(dst);
         }},
        {"bicubic float down", 0x1583f233851471a9,
         [&] {
             std::vector<float> dst(91 * 77);
             resizeBicubicFloat(floats.data(), sw, sh, dst.data(), 91, 77);
             return kernel_test::digest(dst);
         }},
        {"nearest bytes", 0xd110732bcf424b5b,
         [&] {
             // Wider but shorter than the source, while the 32-bit case is narrower but taller;
             // each axis is thus both enlarged and reduced.
             Bytes dst(251 * 3 * 99);
             resizeNearestByte(bytes.data(), sw * 3, sw, sh, dst.data(), 251 * 3, 251, 99, 3);
             return kernel_test::digest(dst);
         }},
        {"nearest int32", 0x2ffe7b99337de884,
         [&] {
             std::vector<std::int32_t> dst(97 * 211);
             resizeNearestInt32(ints.data(), sw, sw, sh, dst.data(), 97, 97, 211);
             return kernel_test::digest(dst);
         }},
        {"B-spline", 0x4095f51a1dba7873,
         [&] {
             // The B-spline kernel accepts one channel only, so the middle channel is copied out
             // first.
             Bytes grey(static_cast<std::size_t>(sw) * sh);
             for (std::size_t i = 0; i < grey.size(); ++i)
                 grey[i] = bytes[3 * i + 1];
             Bytes dst(171 * 190);
             resizeBSplineByte(grey.data(), sw, sw, sh, dst.data(), 171, 171, 190, 1);
             return kernel_test::digest(dst);
         }},
        {"affine", 0x4600dd0ec4479bef,
         [&] {
             // The fill value is part of the digest, because pixels mapped outside the source keep
             // it: (179, 0) gives v = -0.17 * 179 + 2.25, about -28. Changing the 9 would change
             // the recorded number.
             Bytes dst(180 * 3 * 170, 9);
             warpAffineBilinearByte(bytes.data(), sw * 3, sw, sh, dst.data(), 180 * 3, 180, 170, 3, m);
             return kernel_test::digest(dst);
         }},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.name);
        kernel_test::expectDigestAtEveryThreadCount(r.digest, r.run);
    }
}

}  // namespace
