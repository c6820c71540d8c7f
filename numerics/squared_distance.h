#pragma once

// Squared Euclidean distances between float vectors, the inner loop of the descriptor searches.
// Sums are in single precision; the grouping below fixes their order, so both forms give the
// same value for the same pair when the bounded one runs to the end, and the SSE2, AVX2 and
// portable paths give the same value bit for bit (none of them fuses a multiply and an add).

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace squared_distance_detail {

#if defined(__SSE2__)
inline float horizontalSum(__m128 v) {
    const __m128 high = _mm_movehl_ps(v, v);
    const __m128 pair = _mm_add_ps(v, high);
    return _mm_cvtss_f32(_mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1)));
}

// Adds the squared differences of 16 floats to four four-lane accumulators.
inline __m128 sixteenSquares(const float* a, const float* b) {
    const __m128 d0 = _mm_sub_ps(_mm_loadu_ps(a), _mm_loadu_ps(b));
    const __m128 d1 = _mm_sub_ps(_mm_loadu_ps(a + 4), _mm_loadu_ps(b + 4));
    const __m128 d2 = _mm_sub_ps(_mm_loadu_ps(a + 8), _mm_loadu_ps(b + 8));
    const __m128 d3 = _mm_sub_ps(_mm_loadu_ps(a + 12), _mm_loadu_ps(b + 12));
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(d0, d0), _mm_mul_ps(d1, d1)),
                      _mm_add_ps(_mm_mul_ps(d2, d2), _mm_mul_ps(d3, d3)));
}
#endif

// One group of 16 floats summed as the four-lane path sums it: lane l holds
// (d[l]^2 + d[4+l]^2) + (d[8+l]^2 + d[12+l]^2), and the lanes add as (l0 + l2) + (l1 + l3).
inline float sixteenPortable(const float* a, const float* b) {
    float lane[4];
    for (int l = 0; l < 4; ++l) {
        const float d0 = a[l] - b[l], d1 = a[4 + l] - b[4 + l];
        const float d2 = a[8 + l] - b[8 + l], d3 = a[12 + l] - b[12 + l];
        const float s01 = d0 * d0 + d1 * d1;
        const float s23 = d2 * d2 + d3 * d3;
        lane[l] = s01 + s23;
    }
    return (lane[0] + lane[2]) + (lane[1] + lane[3]);
}

#if defined(__x86_64__) || defined(__i386__)
// The same group with AVX2 (and no FMA, which would round differently): the squares of
// elements 0-7 and 8-15 in two registers, whose halves add into the four lanes above.
__attribute__((target("avx2"))) inline float sixteenAvx2(const float* a, const float* b) {
    const __m256 d01 = _mm256_sub_ps(_mm256_loadu_ps(a), _mm256_loadu_ps(b));
    const __m256 d23 = _mm256_sub_ps(_mm256_loadu_ps(a + 8), _mm256_loadu_ps(b + 8));
    const __m256 s01 = _mm256_mul_ps(d01, d01);
    const __m256 s23 = _mm256_mul_ps(d23, d23);
    const __m128 low = _mm_add_ps(_mm256_castps256_ps128(s01), _mm256_extractf128_ps(s01, 1));
    const __m128 high = _mm_add_ps(_mm256_castps256_ps128(s23), _mm256_extractf128_ps(s23, 1));
    const __m128 v = _mm_add_ps(low, high);
    const __m128 pair = _mm_add_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1)));
}

// The eight groups of 128 floats side by side, each summed as sixteenAvx2 sums it: lane l of
// group g, (s01[l] + s01[4+l]) + (s23[l] + s23[4+l]), lands in lane l of a transposed row, so
// that one pass of vector adds forms all eight group sums; the groups then add in order.
__attribute__((target("avx2"))) inline float hundredTwentyEightAvx2(const float* a, const float* b) {
    __m256 v[4];
    for (int p = 0; p < 4; ++p) {
        const float* x = a + 32 * p;
        const float* y = b + 32 * p;
        const __m256 d0 = _mm256_sub_ps(_mm256_loadu_ps(x), _mm256_loadu_ps(y));
        const __m256 d1 = _mm256_sub_ps(_mm256_loadu_ps(x + 8), _mm256_loadu_ps(y + 8));
        const __m256 d2 = _mm256_sub_ps(_mm256_loadu_ps(x + 16), _mm256_loadu_ps(y + 16));
        const __m256 d3 = _mm256_sub_ps(_mm256_loadu_ps(x + 24), _mm256_loadu_ps(y + 24));
        const __m256 s0 = _mm256_mul_ps(d0, d0), s1 = _mm256_mul_ps(d1, d1);  // group 2p
        const __m256 s2 = _mm256_mul_ps(d2, d2), s3 = _mm256_mul_ps(d3, d3);  // group 2p + 1
        // Halves of groups 2p and 2p + 1 in the low and high lanes.
        const __m256 low = _mm256_add_ps(_mm256_permute2f128_ps(s0, s2, 0x20), _mm256_permute2f128_ps(s0, s2, 0x31));
        const __m256 high = _mm256_add_ps(_mm256_permute2f128_ps(s1, s3, 0x20), _mm256_permute2f128_ps(s1, s3, 0x31));
        v[p] = _mm256_add_ps(low, high);
    }
    // A 4 x 4 transpose in each half: row l holds lane l of groups 0, 2, 4, 6 | 1, 3, 5, 7.
    const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]), t1 = _mm256_unpackhi_ps(v[0], v[1]);
    const __m256 t2 = _mm256_unpacklo_ps(v[2], v[3]), t3 = _mm256_unpackhi_ps(v[2], v[3]);
    const __m256 l0 = _mm256_shuffle_ps(t0, t2, 0x44), l1 = _mm256_shuffle_ps(t0, t2, 0xee);
    const __m256 l2 = _mm256_shuffle_ps(t1, t3, 0x44), l3 = _mm256_shuffle_ps(t1, t3, 0xee);
    alignas(32) float g[8];
    _mm256_store_ps(g, _mm256_add_ps(_mm256_add_ps(l0, l2), _mm256_add_ps(l1, l3)));
    float sum = 0.0f;
    for (int k = 0; k < 4; ++k)
        sum = (sum + g[k]) + g[k + 4];
    return sum;
}
#endif

// The sum of squared differences of count floats from sum on, in groups of four while stopping
// once bound <= sum (never when bounded is false), then one at a time.
inline float tail(const float* a, const float* b, int count, float sum, float bound, bool bounded) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const float d0 = a[i] - b[i], d1 = a[i + 1] - b[i + 1];
        const float d2 = a[i + 2] - b[i + 2], d3 = a[i + 3] - b[i + 3];
        sum += (d0 * d0 + d1 * d1) + (d2 * d2 + d3 * d3);
        if (bounded && bound <= sum)
            return sum;
    }
    for (; i < count; ++i) {
        const float d = a[i] - b[i];
        sum += d * d;
    }
    return sum;
}

// The distance with Sixteen(a, b) summing each whole group of 16 floats.
template <typename Sixteen>
inline float grouped(const float* a, const float* b, int count, float bound, bool bounded, Sixteen sixteen) {
    float sum = 0.0f;
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        sum += sixteen(a + i, b + i);
        if (bounded && bound <= sum)
            return sum;
    }
    return tail(a + i, b + i, count - i, sum, bound, bounded);
}

inline float distance(const float* a, const float* b, int count, float bound, bool bounded) {
#if defined(__SSE2__)
    return grouped(a, b, count, bound, bounded,
                   [](const float* x, const float* y) { return horizontalSum(sixteenSquares(x, y)); });
#else
    return grouped(a, b, count, bound, bounded, sixteenPortable);
#endif
}

}  // namespace squared_distance_detail

// The squared distance of two vectors of count floats (no alignment needed).
inline float squaredDistance(const float* a, const float* b, int count) {
    return squared_distance_detail::distance(a, b, count, 0.0f, false);
}

// The squared distance of two vectors of count floats while it stays below bound; once the
// running sum reaches bound it returns that partial sum, which is then some value not below
// bound. Whole groups of 16 (then of 4) floats are added between the bound tests; the last
// count mod 4 floats are added without a test. Callers compare the result with bound only.
inline float squaredDistanceBounded(const float* a, const float* b, int count, float bound) {
    return squared_distance_detail::distance(a, b, count, bound, true);
}

// The two forms without vector instructions, giving the same values as the ones above.
inline float squaredDistancePortable(const float* a, const float* b, int count) {
    return squared_distance_detail::grouped(a, b, count, 0.0f, false,
                                            squared_distance_detail::sixteenPortable);
}
inline float squaredDistanceBoundedPortable(const float* a, const float* b, int count, float bound) {
    return squared_distance_detail::grouped(a, b, count, bound, true,
                                            squared_distance_detail::sixteenPortable);
}

#if defined(__x86_64__) || defined(__i386__)
// The two forms with AVX2, for callers that checked the processor has it (cpuFeatures()); the
// same values as the ones above. Inline only into functions compiled for AVX2.
__attribute__((target("avx2"))) inline float squaredDistanceAvx2(const float* a, const float* b, int count) {
    return squared_distance_detail::grouped(
        a, b, count, 0.0f, false, [](const float* x, const float* y) __attribute__((target("avx2"))) {
            return squared_distance_detail::sixteenAvx2(x, y);
        });
}
__attribute__((target("avx2"))) inline float squaredDistanceBoundedAvx2(const float* a, const float* b,
                                                                        int count, float bound) {
    return squared_distance_detail::grouped(
        a, b, count, bound, true, [](const float* x, const float* y) __attribute__((target("avx2"))) {
            return squared_distance_detail::sixteenAvx2(x, y);
        });
}
// squaredDistanceAvx2(a, b, 128) bit for bit with the eight groups summed side by side; the
// bounded form's callers may take it in place of that form, as its full sum is not below any
// partial sum that reached the bound.
__attribute__((target("avx2"))) inline float squaredDistance128Avx2(const float* a, const float* b) {
    return squared_distance_detail::hundredTwentyEightAvx2(a, b);
}
#endif
