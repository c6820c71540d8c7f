/*
 * Checks halve in two independent ways: recorded digests over pseudo-random images pin its output
 * bit for bit, and a direct 25-tap evaluation confirms the border rule on bytes. The digest path
 * goes from a case's seed through fixture and halve to a hash of the packed result, repeated for
 * two CPU feature masks and two OpenMP thread counts. Both of those settings are process-wide, so
 * the digest test saves and restores them around its loops.
 */
#include "numerics/kernels/binomial_halving.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <vector>

#include "numerics/cpu_features.h"

namespace binomial_halving_test {

using binomial_halving::halve;
using binomial_halving::halvedLength;

// A 64-bit linear congruential step that wraps modulo 2^64 and advances the caller's state. The
// low bits of such a generator repeat with short periods, so only the upper 31 are returned. The
// recorded digests depend on this exact sequence.
std::uint64_t nextDraw(std::uint64_t& state) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
}

// Random samples, every seventh byte saturated so the largest sums occur; floats in [-0.5, 2.5).
template <class T>
std::vector<T> fixture(std::int64_t w, std::int64_t h, int c, std::uint64_t seed) {
    std::vector<T> img(static_cast<std::size_t>(w * h * c));
    for (T& v : img) {
        const std::uint64_t r = nextDraw(seed);
        // Both branches compile for both sample types, so a plain if is enough. A draw divisible
        // by 7 becomes 255 wherever it falls, which is about one byte in seven on average.
        if (sizeof(T) == 1)
            v = static_cast<T>(r % 7 == 0 ? 255 : r & 255);
        else
            v = static_cast<T>(static_cast<double>(r % 100003) / 100003.0 * 3.0 - 0.5);
    }
    return img;
}

// FNV-1a over the size and the samples.
template <class T>
std::uint64_t digestOf(const std::vector<T>& img, std::uint64_t w, std::uint64_t h, std::int32_t c) {
    std::uint64_t d = 1469598103934665603ULL;
    auto add = [&](const void* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            d ^= static_cast<const unsigned char*>(p)[i];
            d *= 1099511628211ULL;
        }
    };
    // The dimensions are hashed ahead of the samples, so the same values in another shape give
    // another digest. Samples enter as their bytes in memory, which makes the float comparison
    // exact to the last bit: even 0.0 and -0.0 differ.
    add(&w, 8);
    add(&h, 8);
    add(&c, 4);
    add(img.data(), img.size() * sizeof(T));
    return d;
}

template <class T>
std::uint64_t halvedDigest(const std::vector<T>& src, std::int64_t w, std::int64_t h, int c) {
    const std::int64_t ow = halvedLength(w), oh = halvedLength(h);
    std::vector<T> out(static_cast<std::size_t>(ow * oh * c));
    halve(src.data(), w * c, w, h, c, out.data(), ow * c, true);
    return digestOf(out, static_cast<std::uint64_t>(ow), static_cast<std::uint64_t>(oh), c);
}

// Digests of the texture blender's and the orthomosaic's halvings as they were before they shared
// this kernel (the two agreed on every case), odd sizes and channel counts included.
TEST(BinomialHalving, SameBytesAsBeforeOnEveryPathAndThreadCount) {
    struct Case {
        std::int64_t w, h;
        int c;
        std::uint64_t bytes, floats;
    };
    const Case cases[] = {
        {1, 1, 3, 0x8bf68f21ea1b9000ULL, 0x360e360aacc1dd18ULL},
        {2, 3, 1, 0xa79f2ff46f31d65eULL, 0xa4361cacd071b0a0ULL},
        {5, 7, 3, 0x359676403bb27542ULL, 0x3c1384612bd2d291ULL},
        {6, 4, 4, 0x82b19f2280d89dd5ULL, 0x0794402feb48513eULL},
        {37, 23, 3, 0x2b786faf8d31f9c2ULL, 0xffeb59919340944fULL},
        {64, 65, 1, 0xa22012c5994a2422ULL, 0x2c70738ad298a880ULL},
        {301, 199, 2, 0x1db7233993a8453eULL, 0xe2f4d61009792314ULL},
        {1001, 777, 3, 0x2e61477ebf65bea8ULL, 0x193c72a6f52468c0ULL},
        {2000, 1501, 3, 0xb91cd763b91f1445ULL, 0xf6e35d024eceeb17ULL},
        {513, 1100, 4, 0x068f45b90a7867d6ULL, 0xb7009ad7537bb6acULL},
    };
    const int threads = omp_get_max_threads();
    // The first mask keeps every feature bit and the second clears only the AVX2 bit, so the same
    // digests have to come out with and without it.
    for (const int mask : {~0, ~kCpuAvx2}) {
        const int saved = limitCpuFeatures(mask);
        for (const int t : {1, 8}) {
            omp_set_num_threads(t);
            for (const Case& k : cases) {
                SCOPED_TRACE(testing::Message() << k.w << " x " << k.h << " x " << k.c << ", " << t
                                                << " threads, features " << cpuFeatures());
                // The seed is part of the recorded result: 5 x 7 x 3 gives 5000 + 70 + 3 = 5073
                // for bytes and 5080 for floats. Changing the formula invalidates the digests.
                const std::uint64_t seed = static_cast<std::uint64_t>(k.w * 1000 + k.h * 10 + k.c);
                // EXPECT, not ASSERT: a failing ASSERT would return from the test at once and skip
                // restoring the feature mask and thread count below.
                EXPECT_EQ(halvedDigest(fixture<unsigned char>(k.w, k.h, k.c, seed), k.w, k.h, k.c), k.bytes);
                EXPECT_EQ(halvedDigest(fixture<float>(k.w, k.h, k.c, seed + 7), k.w, k.h, k.c), k.floats);
            }
        }
        limitCpuFeatures(saved);
    }
    omp_set_num_threads(threads);
}

// Padded rows on both sides, and the direct rule: the taps inside, over their weight, truncated
// for bytes. A constant image stays constant to the last column and row.
TEST(BinomialHalving, StridesAndTheBorderRule) {
    static const int kTap[5] = {1, 4, 6, 4, 1};
    const std::int64_t w = 45, h = 13, c = 3, srcStride = w * c + 5;
    const std::int64_t ow = halvedLength(w), oh = halvedLength(h), dstStride = ow * c + 7;
    // The source is drawn srcStride = 140 samples wide as one channel, so its 5 padding samples
    // per row hold random values too and reading them as pixels would disturb the sums. The output
    // starts as 77 throughout, which exposes writes into its 7 padding samples.
    std::vector<unsigned char> src = fixture<unsigned char>(srcStride, h, 1, 99);
    std::vector<unsigned char> out(static_cast<std::size_t>(dstStride * oh), 77);
    halve(src.data(), srcStride, w, h, static_cast<int>(c), out.data(), dstStride, false);
    for (std::int64_t j = 0; j < oh; ++j) {
        for (std::int64_t k = 0; k < ow; ++k)
            for (std::int64_t q = 0; q < c; ++q) {
                int sum = 0, weight = 0;
                for (int b = 0; b < 5; ++b)
                    for (int a = 0; a < 5; ++a) {
                        // The weight cannot be 0, because the last centre lies at most two samples
                        // past the end. Here k = 23 is centred on 46 and reaches x = 44 to 48, of
                        // which only 44 is inside, with tap 1. At the top left corner the taps 6,
                        // 4, 1 remain in each direction, so the weight is 11 * 11 = 121.
                        const std::int64_t x = 2 * k - 2 + a, y = 2 * j - 2 + b;
                        if (x < 0 || x >= w || y < 0 || y >= h)
                            continue;
                        sum += kTap[a] * kTap[b] * src[static_cast<std::size_t>(y * srcStride + x * c + q)];
                        weight += kTap[a] * kTap[b];
                    }
                ASSERT_EQ(out[static_cast<std::size_t>(j * dstStride + k * c + q)], sum / weight)
                    << k << ", " << j;
            }
        for (std::int64_t i = ow * c; i < dstStride; ++i)
            ASSERT_EQ(out[static_cast<std::size_t>(j * dstStride + i)], 77) << "padding written";
    }
    // Sizes 1, 2, 6 and 7 halve to 2, 2, 4 and 5, covering odd and even ends. Bytes must match
    // exactly, since 255 * weight / weight has no remainder; floats get a few units in the last
    // place for rounding.
    for (const std::int64_t n : {1, 2, 6, 7}) {
        std::vector<float> flat(static_cast<std::size_t>(n * n * 2), 0.37f);
        std::vector<unsigned char> bright(static_cast<std::size_t>(n * n * 4), 255);
        const std::int64_t on = halvedLength(n);
        std::vector<float> flatOut(static_cast<std::size_t>(on * on * 2));
        std::vector<unsigned char> brightOut(static_cast<std::size_t>(on * on * 4));
        halve(flat.data(), n * 2, n, n, 2, flatOut.data(), on * 2, true);
        halve(bright.data(), n * 4, n, n, 4, brightOut.data(), on * 4, true);
        for (const float v : flatOut)
            ASSERT_FLOAT_EQ(v, 0.37f) << n;
        for (const unsigned char v : brightOut)
            ASSERT_EQ(v, 255) << n;
    }
}

}  // namespace binomial_halving_test
