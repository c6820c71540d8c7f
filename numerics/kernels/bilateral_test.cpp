/*
 * Checks the 8-bit and float bilateral filters against a slow direct evaluation in double
 * precision, and against recorded digests that pin the exact bits. The small cases in kCases feed
 * both reference comparisons, each of which also repeats the filter in place and demands identical
 * output. Further tests cover flat images, a step edge, rejected channel counts, NaN and infinite
 * samples, and the float filter's progress reports. The last test changes OpenMP's thread count
 * and must set it again when it ends.
 */
#include "numerics/kernels/bilateral.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "numerics/kernels/kernel_test_support.h"

namespace {

// Direct evaluation with clamped coordinates and exact exponentials. For the
// float filter the value Gaussian is evaluated at the difference itself, so
// the table's interpolation shows as a small deviation.
template <typename T>
std::vector<double> reference(const std::vector<T>& src, int w, int h, int ch, int r, double sc, double ss) {
    // src must be tightly packed, w * ch samples a row, and ss and sc must be above 0: unlike the
    // filters, this code does not replace a zero sigma.
    std::vector<double> out(src.size());
    auto at = [&](int x, int y, int c) {
        // Clamping repeats the edge pixels. In a 9x7 single-channel image, at(10, -2, 0) becomes
        // column 8 of row 0 and reads src[8].
        return static_cast<double>(src[(std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1)) * ch + c]);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::vector<double> sum(ch, 0.0);
            double weights = 0.0;
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx) {
                    // The corners of the square are dropped. With r = 2 the offset (2, 0) stays,
                    // since 4 <= 4, while (2, 1) gives 5 and is skipped.
                    if (dx * dx + dy * dy > r * r)
                        continue;
                    // Channel differences are added before squaring, so all channels of a tap
                    // share one weight: differences of 3, 4 and 5 enter the Gaussian as 12.
                    double diff = 0.0;
                    for (int c = 0; c < ch; ++c)
                        diff += std::fabs(at(x + dx, y + dy, c) - at(x, y, c));
                    const double wgt = std::exp(-(dx * dx + dy * dy) / (2 * ss * ss)) *
                                       std::exp(-diff * diff / (2 * sc * sc));
                    for (int c = 0; c < ch; ++c)
                        sum[c] += wgt * at(x + dx, y + dy, c);
                    weights += wgt;
                }
            // The sum of weights cannot be zero, because the centre tap has distance 0 and
            // difference 0 and so contributes exactly 1.
            for (int c = 0; c < ch; ++c)
                out[(y * w + x) * ch + c] = sum[c] / weights;
        }
    return out;
}

struct Case {
    int w, h, ch, diameter;
    double sc, ss;
};

// The radii come out as 2, 2, 4, 1, 2 and 3. Widths 8, 9 and 11 fill one eight-pixel vector step,
// with 9 and 11 leaving a scalar tail; widths 1 and 3 run in the scalar loop alone.
const Case kCases[] = {
    {9, 7, 1, 5, 20, 2},  {8, 6, 3, 0, 30, 1.5}, {3, 2, 1, 9, 15, 3},  // smaller than the kernel
    {11, 1, 3, 3, 25, 1}, {1, 6, 1, 4, 10, 2},   {7, 7, 3, 7, 60, 0},  // sigma 0 counts as 1
};

TEST(BilateralFilter, RadiusRules) {
    // 1.5 * 2 + 0.5 is 3.5, which truncates to 3. A nonzero diameter is halved as an integer and
    // sigma is then ignored.
    EXPECT_EQ(bilateralRadius(0, 2.0), 3);
    EXPECT_EQ(bilateralRadius(4, 2.0), 2);
    EXPECT_EQ(bilateralRadius(1, 2.0), 1);
    EXPECT_EQ(bilateralRadius(5, 9.0), 2);
    EXPECT_EQ(bilateralRadius(0, 0.0), 2);  // sigma 0 counts as 1
    EXPECT_EQ(bilateralRadius(0, 0.2), 1);  // 0.8 truncates to 0, raised to 1
    // Only a diameter of exactly 0 selects the sigma rule; -3 / 2 gives -1, which is raised to 1.
    EXPECT_EQ(bilateralRadius(-3, 2.0), 1);
}

TEST(BilateralFilter, EightBitMatchesReference) {
    unsigned seed = 1;
    for (const Case& k : kCases) {
        SCOPED_TRACE(::testing::Message() << k.w << "x" << k.h << "x" << k.ch << " d " << k.diameter);
        std::mt19937 rng(seed++);
        // Five spare bytes a row make the stride differ from the row length, so a filter that
        // confused the two would read or write shifted rows.
        const int stride = k.w * k.ch + 5;
        std::vector<unsigned char> padded(stride * k.h), packed(k.w * k.h * k.ch);
        for (int y = 0; y < k.h; ++y)
            for (int i = 0; i < k.w * k.ch; ++i)
                packed[y * k.w * k.ch + i] = padded[y * stride + i] = rng() % 256;
        std::vector<unsigned char> dst(padded.size(), 0);
        bilateralFilter8u(padded.data(), stride, dst.data(), stride, k.w, k.h, k.ch, k.diameter, k.sc, k.ss);
        // The reference needs the substitution made by hand; with ss = 0 its centre weight would
        // be exp(-0 / 0), a NaN.
        const double ss = k.ss > 0 ? k.ss : 1.0;
        const auto ref = reference(packed, k.w, k.h, k.ch, bilateralRadius(k.diameter, ss), k.sc, ss);
        // The filter rounds by adding 0.5 and truncating, so the reference is rounded likewise.
        // One level of slack covers float sums that land on the other side of a half.
        for (int y = 0; y < k.h; ++y)
            for (int i = 0; i < k.w * k.ch; ++i)
                ASSERT_NEAR(dst[y * stride + i], std::floor(ref[y * k.w * k.ch + i] + 0.5), 1)
                    << y << ", " << i;

        // Source and destination now overlap, which sends the filter through its copy of the
        // source. Equality is exact, since the same float operations run on the same samples.
        std::vector<unsigned char> inPlace = padded;
        bilateralFilter8u(inPlace.data(), stride, inPlace.data(), stride, k.w, k.h, k.ch, k.diameter, k.sc,
                          k.ss);
        for (int y = 0; y < k.h; ++y)
            for (int i = 0; i < k.w * k.ch; ++i)
                ASSERT_EQ(inPlace[y * stride + i], dst[y * stride + i]);
    }
}

TEST(BilateralFilter, FloatMatchesReference) {
    unsigned seed = 10;
    for (const Case& k : kCases) {
        SCOPED_TRACE(::testing::Message() << k.w << "x" << k.h << "x" << k.ch << " d " << k.diameter);
        std::mt19937 rng(seed++);
        std::vector<float> src(k.w * k.h * k.ch);
        for (auto& v : src)
            v = static_cast<float>(rng() % 1000) / 10.0f;
        std::vector<float> dst(src.size());
        bilateralFilterFloat(src.data(), k.w * k.ch, dst.data(), k.w * k.ch, k.w, k.h, k.ch, k.diameter, k.sc,
                             k.ss);
        const double ss = k.ss > 0 ? k.ss : 1.0;
        const auto ref = reference(src, k.w, k.h, k.ch, bilateralRadius(k.diameter, ss), k.sc, ss);
        // The slack admits the filter's table interpolation and float sums, which the reference
        // does without.
        for (std::size_t i = 0; i < src.size(); ++i)
            ASSERT_NEAR(dst[i], ref[i], 0.05) << i;

        std::vector<float> inPlace = src;
        bilateralFilterFloat(inPlace.data(), k.w * k.ch, inPlace.data(), k.w * k.ch, k.w, k.h, k.ch,
                             k.diameter, k.sc, k.ss);
        EXPECT_EQ(inPlace, dst);
    }
}

TEST(BilateralFilter, ConstantImageIsUnchanged) {
    for (int ch : {1, 3}) {
        std::vector<unsigned char> bytes(10 * 8 * ch, 137), outBytes(bytes.size());
        bilateralFilter8u(bytes.data(), 10 * ch, outBytes.data(), 10 * ch, 10, 8, ch, 5, 10, 2);
        EXPECT_EQ(outBytes, bytes);
        std::vector<float> floats(10 * 8 * ch, 3.25f), outFloats(floats.size());
        // The value range is 0 here, so the filter's lower bound on the table length keeps the
        // scale finite. Every difference is 0 and takes table entry 0, which is 1.
        bilateralFilterFloat(floats.data(), 10 * ch, outFloats.data(), 10 * ch, 10, 8, ch, 0, 10, 2);
        for (float v : outFloats)
            EXPECT_FLOAT_EQ(v, 3.25f);
    }
}

TEST(BilateralFilter, StepEdgeStaysSharp) {
    const int w = 12, h = 6;
    std::vector<unsigned char> bytes(w * h), outBytes(w * h);
    std::vector<float> floats(w * h), outFloats(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bytes[y * w + x] = x < w / 2 ? 20 : 220;
            floats[y * w + x] = x < w / 2 ? 1.0f : 50.0f;
        }
    // Across the edge the 8-bit weight is exp(-200 * 200 / 200) = exp(-200), and the float one
    // about exp(-300). Both underflow to 0 in single precision, so neither side leaks into the
    // other.
    bilateralFilter8u(bytes.data(), w, outBytes.data(), w, w, h, 1, 7, 10, 3);
    bilateralFilterFloat(floats.data(), w, outFloats.data(), w, w, h, 1, 7, 2, 3);
    EXPECT_EQ(outBytes, bytes);
    for (int i = 0; i < w * h; ++i)
        EXPECT_NEAR(outFloats[i], floats[i], 1e-4);

    // A colour difference far beyond sigma colour blurs the edge like a Gaussian.
    bilateralFilter8u(bytes.data(), w, outBytes.data(), w, w, h, 1, 7, 1e5, 3);
    // The value weight is now about exp(-0.000002), almost 1. With radius 3, column 5 averages
    // columns 2 to 8, of which 6 to 8 hold 220.
    EXPECT_GT(outBytes[w / 2 - 1], 40);
    EXPECT_LT(outBytes[w / 2], 200);
}

TEST(BilateralFilter, OtherChannelCountsWriteNothing) {
    for (int ch : {2, 4}) {
        std::vector<unsigned char> src(6 * 6 * ch, 50), dst(src.size(), 9);
        bilateralFilter8u(src.data(), 6 * ch, dst.data(), 6 * ch, 6, 6, ch, 3, 10, 1);
        EXPECT_EQ(dst, std::vector<unsigned char>(src.size(), 9));
        std::vector<float> srcF(6 * 6 * ch, 50), dstF(srcF.size(), 9);
        bilateralFilterFloat(srcF.data(), 6 * ch, dstF.data(), 6 * ch, 6, 6, ch, 3, 10, 1);
        EXPECT_EQ(dstF, std::vector<float>(srcF.size(), 9));
    }
}

TEST(BilateralFilter, NonFiniteSampleStaysInsideTable) {
    std::vector<float> src(8 * 8, 1.0f), dst(src.size());
    // Index 20 is row 2, column 4, and index 40 is row 5, column 0. The infinity makes the value
    // range infinite and the table scale 0, so infinite differences turn into NaN and must be
    // clamped to the table's limit.
    src[20] = NAN;
    src[40] = INFINITY;
    bilateralFilterFloat(src.data(), 8, dst.data(), 8, 8, 8, 1, 5, 2, 2);
    // Pixel 63 is row 7, column 7. Its radius of 2 reaches back to row 5 and column 5, so neither
    // special sample is among its taps.
    EXPECT_FLOAT_EQ(dst[63], 1.0f);
}

TEST(BilateralFilter, RecordedOutputAtEveryThreadCount) {
    struct Case {
        int ch, diameter;
        double sc, ss;
        std::uint64_t byteDigest, floatDigest;
    };
    const Case cases[] = {{1, 9, 30, 3, 0x61b034cac46b841e, 0x3d4b4600cca837c2},
                          {3, 9, 30, 3, 0x2fb2ec1ea1534534, 0xf9ce1cbebe5e807c},
                          {3, 5, 12, 1.5, 0xd1471b8e588875a5, 0xecbd083e75182a3c},
                          {1, 0, 50, 2.2, 0x1556016c8056b431, 0xcb4e022e8517fb2a}};
    // A width of 71 leaves 7 columns after the eight-pixel steps and 3 after the four-pixel steps,
    // so vector and scalar code both shape the digest.
    const int w = 71, h = 67;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "x" << c.ch << " d " << c.diameter);
        // The same number serves both filters, because the 8-bit one takes strides in bytes and
        // the float one in samples.
        const std::size_t stride = static_cast<std::size_t>(w) * c.ch + 5;
        const auto bytes = kernel_test::scene<unsigned char>(w, h, c.ch, stride, 21);
        const auto floats = kernel_test::scene<float>(w, h, c.ch, stride, 22);
        for (bool inPlace : {false, true}) {
            SCOPED_TRACE(inPlace ? "in place" : "to another image");
            kernel_test::expectDigestAtEveryThreadCount(c.byteDigest, [&] {
                std::vector<unsigned char> dst = bytes;  // the same padding either way
                bilateralFilter8u(inPlace ? dst.data() : bytes.data(), stride, dst.data(), stride, w, h, c.ch,
                                  c.diameter, c.sc, c.ss);
                return kernel_test::digest(dst);
            });
            kernel_test::expectDigestAtEveryThreadCount(c.floatDigest, [&] {
                std::vector<float> dst = floats;
                bilateralFilterFloat(inPlace ? dst.data() : floats.data(), stride, dst.data(), stride, w, h,
                                     c.ch, c.diameter, c.sc, c.ss);
                return kernel_test::digest(dst);
            });
        }
    }
}

// The float filter with reports: a report after the value range, before each piece of rows (and
// between pieces of the in-place copy), the bits of the filter without them at any thread count, and a throw
// from a report raised.
TEST(BilateralFilter, FloatReportsBetweenPiecesOfRowsWithTheSameBits) {
    const int w = 512, h = 300;  // 128 rows a piece a thread
    const auto floats = kernel_test::scene<float>(w, h, 1, w, 23);
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        // Must precede the filter calls, as the filter sizes its pieces from OpenMP's maximum
        // thread count.
        omp_set_num_threads(threads);
        // Rounded up: one thread gives 300 rows in pieces of 128, so 3 pieces; four threads give
        // pieces of 512, so 1.
        const int pieces = (h + 128 * threads - 1) / (128 * threads);
        for (bool inPlace : {false, true}) {
            SCOPED_TRACE(inPlace ? "in place" : "to another image");
            std::vector<float> quiet = floats, heard = floats;
            bilateralFilterFloat(inPlace ? quiet.data() : floats.data(), w, quiet.data(), w, w, h, 1, 0, 4,
                                 8);
            int reports = 0;
            bilateralFilterFloat(inPlace ? heard.data() : floats.data(), w, heard.data(), w, w, h, 1, 0, 4, 8,
                                 [&] { ++reports; });
            EXPECT_EQ(heard, quiet);
            // One report follows the value range and one precedes each piece. The in-place copy
            // adds one between pieces, at rows 128 and 256 for one thread: 1 + 2 + 3 = 6, against
            // 4 to another image.
            EXPECT_EQ(reports, 1 + (inPlace ? 2 * pieces - 1 : pieces));
            std::vector<float> cut = floats;
            EXPECT_THROW(bilateralFilterFloat(floats.data(), w, cut.data(), w, w, h, 1, 0, 4, 8,
                                              [] { throw std::runtime_error("stop"); }),
                         std::runtime_error);
        }
    }
    omp_set_num_threads(omp_get_num_procs());
}

}  // namespace
