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
#endif
