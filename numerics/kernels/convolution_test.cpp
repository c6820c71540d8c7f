/*
 * Checks the separable convolution and its row and column kernels in three ways: against the
 * defining formula summed in double precision, against each other bit for bit, and against
 * recorded digests. Inputs come from generators with fixed seeds, so a failure repeats, but adding
 * or moving a draw changes the data of the draws after it in that test. Tolerances are used where
 * the order or precision of the sums differs, and byte comparison where two routes must do the
 * same arithmetic. Buffers are filled beforehand with a constant outside the random range, which
 * makes writes into padding or beyond the requested count visible.
 */
#include "numerics/kernels/convolution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numerics/cpu_features.h"
#include "numerics/kernels/kernel_test_support.h"

namespace {

// Values lie in [-1, 1), so fill values such as 7.0f, 9.0f and -5.0f used by the tests cannot be
// mistaken for data.
std::vector<float> randomValues(std::mt19937& rng, std::size_t n) {
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& e : v)
        e = dist(rng);
    return v;
}

// Draws all n taps, then overwrites the left half from the right: for n = 5, k[1] is taken from
// k[3] and k[0] from k[4]. The centre tap stays random even for the antisymmetric kind, so tests
// with such kernels also check that the centre is applied. With n = 1 the loop does not run and
// the kind has no effect.
std::vector<float> makeKernel(std::mt19937& rng, int kind, int n) {
    std::vector<float> k = randomValues(rng, n);
    const int c = n / 2;
    for (int i = 1; i <= c; ++i) {
        if (kind == kKernelSymmetric)
            k[c - i] = k[c + i];
        if (kind == kKernelAntisymmetric)
            k[c - i] = -k[c + i];
    }
    return k;
}

// Repeats the edge sample beyond the border: with n = 5, index -2 becomes 0 and 6 becomes 4. n
// must be at least 1, since n = 0 would give -1.
int clampIndex(int i, int n) {
    return std::min(std::max(i, 0), n - 1);
}

// The defining formula in double precision.
std::vector<double> referenceSeparable(const std::vector<float>& src, int w, int h, int ch,
                                       const std::vector<float>& kx, const std::vector<float>& ky) {
    // Rows are filtered first into inter, then columns of inter into out, with no rounding to
    // float in between. The kernel is not flipped: tap cx + i multiplies the pixel at x + i.
    const int cx = static_cast<int>(kx.size()) / 2, cy = static_cast<int>(ky.size()) / 2;
    std::vector<double> inter(src.size()), out(src.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int q = 0; q < ch; ++q) {
                double s = 0;
                // The clamp works on pixels and the channel is added afterwards, so a border never
                // mixes channels. With w = 2, x = 1 and five taps, the pixels read are 0, 0, 1, 1,
                // 1.
                for (int i = -cx; i <= cx; ++i)
                    s += double(kx[cx + i]) * src[(y * w + clampIndex(x + i, w)) * ch + q];
                inter[(y * w + x) * ch + q] = s;
            }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int q = 0; q < ch; ++q) {
                double s = 0;
                for (int j = -cy; j <= cy; ++j)
                    s += double(ky[cy + j]) * inter[(clampIndex(y + j, h) * w + x) * ch + q];
                out[(y * w + x) * ch + q] = s;
            }
    return out;
}

// One image shape with the kind and length of its horizontal and vertical kernels. inPlace makes
// the source buffer the destination as well.
struct SeparableCase {
    int width, height, channels;
    int kindX, nx, kindY, ny;
    bool inPlace;
};

std::string describe(const SeparableCase& c) {
    return std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.channels) +
           " kx" + std::to_string(c.kindX) + "/" + std::to_string(c.nx) + " ky" + std::to_string(c.kindY) +
           "/" + std::to_string(c.ny) + (c.inPlace ? " in place" : "");
}

using Convolver = bool (*)(const float*, std::ptrdiff_t, float*, std::ptrdiff_t, int, int, int, const float*,
                           int, const float*, int, bool);

// Every row kernel (clamped, general, symmetric, antisymmetric; one channel and
// interleaved) and every column kernel, scalar and SSE, serial and parallel,
// against the formula. Rows carry padding so the steps differ from the width.
TEST(ConvolveSeparable, MatchesFormula) {
    const SeparableCase cases[] = {
        {1, 1, 1, kKernelSymmetric, 5, kKernelSymmetric, 5, false},
        {2, 3, 1, kKernelGeneral, 5, kKernelGeneral, 7, false},  // narrower and lower than the kernels
        {3, 2, 3, kKernelAntisymmetric, 7, kKernelSymmetric, 3, false},   // clamped interleaved
        {37, 1, 1, kKernelSymmetric, 9, kKernelAntisymmetric, 9, false},  // one row
        {1, 29, 1, kKernelGeneral, 3, kKernelGeneral, 5, false},          // one column
        {41, 13, 1, kKernelGeneral, 7, kKernelGeneral, 5, false},
        {41, 13, 1, kKernelSymmetric, 7, kKernelSymmetric, 11, false},
        {41, 13, 1, kKernelAntisymmetric, 5, kKernelAntisymmetric, 3, false},
        {23, 11, 2, kKernelGeneral, 5, kKernelSymmetric, 5, false},
        {23, 11, 3, kKernelSymmetric, 9, kKernelGeneral, 3, false},
        {23, 11, 4, kKernelAntisymmetric, 3, kKernelAntisymmetric, 7, false},
        {17, 9, 1, kKernelGeneral, 7, kKernelSymmetric, 5, true},
        {19, 7, 3, kKernelSymmetric, 5, kKernelAntisymmetric, 3, true},
        {3, 4, 2, kKernelAntisymmetric, 9, kKernelGeneral, 9, true},
        {12, 8, 1, kKernelSymmetric, 1, kKernelGeneral, 1, false},
    };
    std::mt19937 rng(11);
    const struct {
        const char* name;
        Convolver fn;
    } variants[] = {{"parallel", convolveSeparable}, {"serial", convolveSeparableSerial}};
    for (const SeparableCase& c : cases) {
        const std::vector<float> kx = makeKernel(rng, c.kindX, c.nx), ky = makeKernel(rng, c.kindY, c.ny);
        // Confirms that the generated kernel really has the kind the case is meant to exercise. A
        // single tap has no pair to compare and is classed as symmetric whatever kind was asked
        // for.
        ASSERT_EQ(kernelSymmetry(kx.data(), c.nx), c.nx == 1 ? int(kKernelSymmetric) : c.kindX);
        const std::vector<float> src = randomValues(rng, std::size_t(c.width) * c.height * c.channels);
        const std::vector<double> want = referenceSeparable(src, c.width, c.height, c.channels, kx, ky);
        const int rowSamples = c.width * c.channels;
        // Counted in floats, not bytes: 41 samples per row give a step of 44, with three padding
        // samples after each row.
        const int step = rowSamples + 3;
        for (const auto& v : variants) {
            for (bool sse : {false, true}) {
                SCOPED_TRACE(describe(c) + " " + v.name + (sse ? " sse" : " scalar"));
                // Both buffers are built anew for each variant, because an in-place run destroys
                // its input. The padding holds 7.0f in both, so the check after the call works for
                // either destination.
                std::vector<float> in(std::size_t(step) * c.height, 7.0f), out(in.size(), 7.0f);
                for (int y = 0; y < c.height; ++y)
                    std::copy_n(src.begin() + std::size_t(y) * rowSamples, rowSamples,
                                in.begin() + std::size_t(y) * step);
                float* dst = c.inPlace ? in.data() : out.data();
                ASSERT_TRUE(v.fn(in.data(), step, dst, step, c.width, c.height, c.channels, kx.data(), c.nx,
                                 ky.data(), c.ny, sse));
                for (int y = 0; y < c.height; ++y) {
                    for (int t = 0; t < rowSamples; ++t)
                        ASSERT_NEAR(dst[std::size_t(y) * step + t], want[std::size_t(y) * rowSamples + t],
                                    2e-5)
                            << "row " << y << " sample " << t;
                    // The padding is compared exactly: a vector store that runs past the row's
                    // last sample would show here.
                    for (int t = rowSamples; t < step; ++t)
                        ASSERT_EQ(dst[std::size_t(y) * step + t], 7.0f);
                }
            }
        }
    }
}

// Multiplying by 1.0f is exact, so both passes must hand back the source without any tolerance.
// The step of 18 is 9 pixels of 2 channels with no padding.
TEST(ConvolveSeparable, UnitKernelsCopyExactly) {
    std::mt19937 rng(3);
    const std::vector<float> src = randomValues(rng, 9 * 5 * 2);
    std::vector<float> dst(src.size());
    const float one = 1.0f;
    for (bool sse : {false, true}) {
        ASSERT_TRUE(convolveSeparable(src.data(), 18, dst.data(), 18, 9, 5, 2, &one, 1, &one, 1, sse));
        EXPECT_EQ(dst, src);
    }
}

// Runs are compared only within one setting of sse; the scalar and SSE column sums round
// differently and are not expected to share bits. memcmp also tells -0.0 from 0.0, which a float
// comparison would not.
TEST(ConvolveSeparable, ParallelSerialAndInPlaceAgreeBitForBit) {
    std::mt19937 rng(5);
    const int w = 131, h = 67;
    for (int ch : {1, 3}) {
        const std::vector<float> src = randomValues(rng, std::size_t(w) * h * ch);
        for (int kind : {kKernelGeneral, kKernelSymmetric, kKernelAntisymmetric}) {
            const std::vector<float> kx = makeKernel(rng, kind, 9), ky = makeKernel(rng, kind, 7);
            for (bool sse : {false, true}) {
                std::vector<float> a(src.size()), b(src.size());
                ASSERT_TRUE(convolveSeparable(src.data(), w * ch, a.data(), w * ch, w, h, ch, kx.data(), 9,
                                              ky.data(), 7, sse));
                ASSERT_TRUE(convolveSeparableSerial(src.data(), w * ch, b.data(), w * ch, w, h, ch, kx.data(),
                                                    9, ky.data(), 7, sse));
                EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)))
                    << "channels " << ch << " kind " << kind << " sse " << sse;
                // In place the rows take another route through memory; the bits must not change.
                std::vector<float> c = src;
                ASSERT_TRUE(convolveSeparable(c.data(), w * ch, c.data(), w * ch, w, h, ch, kx.data(), 9,
                                              ky.data(), 7, sse));
                EXPECT_EQ(0, std::memcmp(a.data(), c.data(), a.size() * sizeof(float)))
                    << "in place, channels " << ch << " kind " << kind << " sse " << sse;
            }
        }
    }
}

// Both entry points must return false and leave the destination as it was.
TEST(ConvolveSeparable, RefusesKernelLengthsThatAreNotPositiveOdd) {
    const std::vector<float> src(6 * 4, 1.0f);
    // Four taps, so that the longest length tried below still lies inside the array.
    const float k[4] = {0.25f, 0.25f, 0.25f, 0.25f};
    for (int nx : {4, 3, 0, -1}) {
        for (int ny : {3, 2}) {
            // 3 by 3 is the only valid pair in the grid. The seven others include 3 by 2, where
            // the vertical length alone is at fault.
            if (nx == 3 && ny == 3)
                continue;
            std::vector<float> dst(src.size(), -5.0f);
            EXPECT_FALSE(convolveSeparable(src.data(), 6, dst.data(), 6, 6, 4, 1, k, nx, k, ny, false));
            EXPECT_FALSE(convolveSeparableSerial(src.data(), 6, dst.data(), 6, 6, 4, 1, k, nx, k, ny, true));
            EXPECT_EQ(dst, std::vector<float>(src.size(), -5.0f)) << nx << " " << ny;
        }
    }
}

// The taps sum to zero, and the repeated edge keeps that true at the borders: 1 * (3.5 - 3.5) = 0.
// If samples outside the image counted as zero, the leftmost output would be 3.5. Each direction
// is tried with a unit kernel in the other.
TEST(ConvolveSeparable, DerivativeOfConstantIsZeroIncludingBorders) {
    const std::vector<float> src(10 * 6 * 2, 3.5f);
    std::vector<float> dst(src.size(), 1.0f);
    const float d[3] = {-1.0f, 0.0f, 1.0f};
    const float one = 1.0f;
    for (bool sse : {false, true}) {
        ASSERT_TRUE(convolveSeparable(src.data(), 20, dst.data(), 20, 10, 6, 2, d, 3, &one, 1, sse));
        EXPECT_EQ(dst, std::vector<float>(src.size(), 0.0f));
        ASSERT_TRUE(convolveSeparable(src.data(), 20, dst.data(), 20, 10, 6, 2, &one, 1, d, 3, sse));
        EXPECT_EQ(dst, std::vector<float>(src.size(), 0.0f));
    }
}

// Ties and odd values settle the class: {0, 1, 0} fits both patterns and must come out symmetric,
// a NaN equals nothing, so a mirrored pair of them is general, and {1, 2, 3, -2, 1} is general
// because its outer pair matches while its inner pair is negated.
TEST(KernelSymmetry, Classes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        std::vector<float> k;
        int want;
    } cases[] = {
        {{-1, 0, 1}, kKernelAntisymmetric},  {{1, 2, 1}, kKernelSymmetric},
        {{1, 2, 3}, kKernelGeneral},         {{5}, kKernelSymmetric},
        {{-2, 7, 2}, kKernelAntisymmetric},  // centre tap not examined
        {{0, 1, 0}, kKernelSymmetric},       {{nan, 1, nan}, kKernelGeneral},
        {{1, 2, 3, 2, 1}, kKernelSymmetric}, {{1, 2, 3, -2, 1}, kKernelGeneral},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kernelSymmetry(c.k.data(), int(c.k.size())), c.want) << c.k.size();
}

// The SSE column kernels step 16, 4 and 1 samples; every count up to 40 runs
// each tail. They must agree with the double-precision scalar kernels.
TEST(ConvolveColumns, SseAgreesWithScalarWithinRounding) {
    std::mt19937 rng(9);
    const int maxCount = 40, length = 7;
    std::vector<std::vector<float>> storage;
    // The four spare floats make each row 44 floats, or 176 bytes, a multiple of 16. With the
    // aligned array, each row therefore starts on 16 bytes, as the aligned loads of the SSE
    // kernels require.
    alignas(16) float rowsData[length][maxCount + 4];
    const float* rows[length];
    for (int j = 0; j < length; ++j) {
        const std::vector<float> v = randomValues(rng, maxCount);
        std::copy(v.begin(), v.end(), rowsData[j]);
        rows[j] = rowsData[j];
    }
    const struct {
        void (*scalar)(const float* const*, float*, int, const float*, int);
        void (*sse)(const float* const*, float*, int, const float*, int);
        int kind;
    } pairs[] = {{convolveColumns, convolveColumnsSse, kKernelGeneral},
                 {convolveColumnsSymmetric, convolveColumnsSymmetricSse, kKernelSymmetric},
                 {convolveColumnsAntisymmetric, convolveColumnsAntisymmetricSse, kKernelAntisymmetric}};
    for (const auto& p : pairs) {
        const std::vector<float> k = makeKernel(rng, p.kind, length);
        for (int count = 0; count <= maxCount; ++count) {
            // One element more than the largest count: it guards the end of a, and in b it makes
            // room for the destination shifted by one float.
            std::vector<float> a(maxCount + 1, 9.0f), b(maxCount + 1, 9.0f);
            p.scalar(rows, a.data(), count, k.data(), length);
            p.sse(rows, b.data() + 1, count, k.data(), length);  // unaligned destination
            for (int x = 0; x < count; ++x) {
                double want = 0;
                // The expected value uses the full kernel, left half included, even for the folded
                // kernels, so it also checks that folding the pairs gives the plain sum.
                for (int j = 0; j < length; ++j)
                    want += double(k[j]) * rows[j][x];
                // The scalar kernel gets the tighter bound because it sums in double precision;
                // the SSE result is held only to the rounding of single-precision sums.
                ASSERT_NEAR(a[x], want, 1e-6) << "kind " << p.kind << " count " << count << " x " << x;
                ASSERT_NEAR(b[x + 1], a[x], 1e-5) << "kind " << p.kind << " count " << count << " x " << x;
            }
            // Nothing may be written just after the scalar output or just before the shifted SSE
            // output, including at count 0.
            EXPECT_EQ(a[count], 9.0f);
            EXPECT_EQ(b[0], 9.0f);
        }
    }
}

// The single-precision column forms (plain, SSE, AVX2) give the same bits on values whose sums
// depend on their order and rounding: cancelling magnitudes, denormals, infinities and NaN, at
// every count up to a few vectors and onto an unaligned destination. A NaN's payload is not
// compared: the compiler may swap the operands of a sum.
TEST(ConvolveColumns, SingleFormsGiveTheSameBitsOnHardValues) {
    std::mt19937 rng(21);
    const int maxCount = 70, length = 9;
    const float inf = std::numeric_limits<float>::infinity();
    const float hard[] = {1e30f, -1e30f, 1.0f, -1.0f, 1e-8f, 1e-40f, -1e-42f, 0.1f, -0.0f, 0.0f, 3.0f,
                          0.5f,  inf,    -inf, std::numeric_limits<float>::quiet_NaN()};
    alignas(32) float rowsData[length][maxCount + 10];  // rows of 80 floats: each on 32 bytes
    const float* rows[length];
    // Without AVX2 on the processor its functions must not be called, and the test then compares
    // only the plain and SSE forms.
    const bool avx2 = (cpuFeatures() & kCpuAvx2) != 0;
    for (int trial = 0; trial < 24; ++trial) {
        // The last three entries of hard are the infinities and the NaN, and 12 leaves them out.
        // With all 15 in play, a column of nine rows is free of them only about 13 times in 100,
        // so too many sums would end as NaN or infinity and say little about order or rounding.
        const int kinds = trial % 3 == 0 ? 15 : 12;  // most trials finite
        for (int j = 0; j < length; ++j) {
            // Scales by 1, 1.25, 1.5, 1.75 or 2, which varies the mantissas. Even 2e30 stays far
            // below the float limit, so the finite trials do not overflow.
            for (int x = 0; x < maxCount + 10; ++x)
                rowsData[j][x] = hard[rng() % kinds] * (1.0f + static_cast<float>(rng() % 5) * 0.25f);
            rows[j] = rowsData[j];
        }
        const struct {
            void (*single)(const float* const*, float*, int, const float*, int);
            void (*sse)(const float* const*, float*, int, const float*, int);
            void (*avx2)(const float* const*, float*, int, const float*, int);
            int kind;
        } forms[] = {{convolution_detail::convolveColumnsSingle, convolveColumnsSse,
                      convolution_detail::convolveColumnsAvx2, kKernelGeneral},
                     {convolution_detail::convolveColumnsSymmetricSingle, convolveColumnsSymmetricSse,
                      convolution_detail::convolveColumnsSymmetricAvx2, kKernelSymmetric},
                     {convolution_detail::convolveColumnsAntisymmetricSingle, convolveColumnsAntisymmetricSse,
                      convolution_detail::convolveColumnsAntisymmetricAvx2, kKernelAntisymmetric}};
        for (const auto& f : forms) {
            const std::vector<float> k = makeKernel(rng, f.kind, length);
            // The range reaches each loop of both vector forms: 70 is four steps of 16, one of 4
            // and two singles with SSE, and 47 is one step of 32, one of 8 and seven singles with
            // AVX2.
            for (int count = 0; count <= maxCount; ++count) {
                // Two extra elements: the vector forms write from index 1, which leaves a guard at
                // index 0 and another at count + 1, at most 71.
                std::vector<float> a(maxCount + 2, 9.0f), b(maxCount + 2, 9.0f), c(maxCount + 2, 9.0f);
                f.single(rows, a.data(), count, k.data(), length);
                f.sse(rows, b.data() + 1, count, k.data(), length);
                if (avx2)
                    f.avx2(rows, c.data() + 1, count, k.data(), length);
                for (int x = 0; x < count; ++x) {
                    // A NaN only has to be a NaN in the other forms too; its bytes are skipped
                    // because the payload may differ.
                    if (std::isnan(a[x])) {
                        ASSERT_TRUE(std::isnan(b[x + 1]) && (!avx2 || std::isnan(c[x + 1]))) << count << " " << x;
                        continue;
                    }
                    // Output x of the plain form sits at x + 1 in the shifted buffers. Comparing
                    // bytes catches a zero of the wrong sign, which the vector and scalar code
                    // could produce if they started their sums differently.
                    ASSERT_EQ(std::memcmp(&a[x], &b[x + 1], sizeof(float)), 0)
                        << "kind " << f.kind << " count " << count << " x " << x;
                    if (avx2) {
                        ASSERT_EQ(std::memcmp(&a[x], &c[x + 1], sizeof(float)), 0)
                            << "kind " << f.kind << " count " << count << " x " << x;
                    }
                }
                EXPECT_EQ(b[0], 9.0f);
                EXPECT_EQ(b[count + 1], 9.0f);
            }
        }
    }
}

// In place, each output's left taps read the outputs already written, with
// the first sample as it was standing in beyond the left edge.
TEST(ConvolveRow, InPlaceFeedsBackFilteredSamples) {
    std::mt19937 rng(13);
    const int w = 256;
    const std::vector<float> orig = randomValues(rng, w);
    // The clamped kernel, given a general set of taps, must follow the same in-place rule as the
    // other three.
    const struct {
        void (*fn)(const float*, float*, int, const float*, int);
        int kind;
    } kernels[] = {{convolveRow, kKernelGeneral},
                   {convolveRowSymmetric, kKernelSymmetric},
                   {convolveRowAntisymmetric, kKernelAntisymmetric},
                   {convolveRowClamped, kKernelGeneral}};
    for (const auto& kr : kernels) {
        std::vector<float> k = makeKernel(rng, kr.kind, 5);
        // Each tap ends within 0.2 of zero, so the two left taps together weigh at most 0.4 and a
        // rounding error fed back through them fades along the row.
        for (float& e : k)
            e *= 0.2f;  // keeps the feedback through the left taps stable
        std::vector<double> want(w);
        for (int x = 0; x < w; ++x) {
            double s = 0;
            for (int i = -2; i <= 2; ++i) {
                const int t = x + i;
                // The order of the tests matters: t < 0 comes before t < x, so positions beyond
                // the left edge use the original first sample, not its filtered value. For x = 1
                // the five taps read orig[0], want[0], orig[1], orig[2] and orig[3].
                s += double(k[2 + i]) * (t < 0 ? orig[0] : t >= w ? orig[w - 1] : t < x ? want[t] : orig[t]);
            }
            want[x] = s;
        }
        std::vector<float> row = orig;
        // Source and destination are the same row, which is what brings about the feedback
        // modelled above.
        kr.fn(row.data(), row.data(), w, k.data(), 5);
        for (int x = 0; x < w; ++x)
            ASSERT_NEAR(row[x], want[x], 1e-4) << "kind " << kr.kind << " x " << x;
    }
}

// The digests pin exact bits, so a change in the order, precision or folding of the sums can fail
// this test even when the results stay within the tolerances used elsewhere.
TEST(ConvolveSeparable, RecordedOutputAtEveryThreadCount) {
    const int w = 131;
    const float gauss[] = {0.0044f, 0.054f, 0.242f, 0.399f, 0.242f, 0.054f, 0.0044f};
    const float derivative[] = {-0.1f, -0.25f, 0.0f, 0.25f, 0.1f};
    const float general[] = {0.1f, 0.3f, 0.5f, -0.2f, 0.05f};
    struct Case {
        int h, ch;
        const float* kx;
        int nx;
        const float* ky;
        int ny;
        // Indexed directly by the sse flag: false picks the first entry, true the second.
        std::uint64_t digests[2];  // scalar, SSE column sums
    };
    // The small images stay on the calling thread; the tall one is split over
    // up to a dozen threads.
    const Case cases[] = {{67, 1, gauss, 7, gauss, 7, {0x641810b62456622d, 0x33172e6767f27adf}},
                          {67, 3, derivative, 5, gauss, 7, {0x9811dea922c20682, 0x4f35210eec944d8e}},
                          {67, 1, general, 5, derivative, 5, {0xa8776f47fa9f8049, 0x697d191ec63e4167}},
                          {360, 3, general, 5, gauss, 7, {0xa01d084285a5d61c, 0x19b5a721f56b496b}}};
    for (const Case& c : cases) {
        const int h = c.h;
        // In floats, with four padding samples per row: 131 pixels of 3 channels give 397.
        const std::size_t stride = static_cast<std::size_t>(w) * c.ch + 4;
        const auto src = kernel_test::scene<float>(w, h, c.ch, stride, 61);
        for (bool sse : {false, true}) {
            SCOPED_TRACE(::testing::Message() << h << " rows x" << c.ch << " sse " << sse);
            // The destination is allocated and filled inside the callback, so each run starts from
            // the same contents. The whole vector goes to the digest, padding included, so a stray
            // write between rows would alter it as well.
            kernel_test::expectDigestAtEveryThreadCount(c.digests[sse], [&] {
                std::vector<float> dst(src.size(), 7.0f);
                convolveSeparable(src.data(), stride, dst.data(), stride, w, h, c.ch, c.kx, c.nx, c.ky, c.ny,
                                  sse);
                return kernel_test::digest(dst);
            });
        }
    }
}

}  // namespace
