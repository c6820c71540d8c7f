#pragma once

// Squared Euclidean distances between float vectors, the inner loop of the descriptor searches.
// Sums are in single precision; the grouping below fixes their order, so both forms give the
// same value for the same pair when the bounded one runs to the end.

#if defined(__SSE2__)
#include <emmintrin.h>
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

inline float distance(const float* a, const float* b, int count, float bound, bool bounded) {
    float sum = 0.0f;
    int i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= count; i += 16) {
        sum += horizontalSum(sixteenSquares(a + i, b + i));
        if (bounded && bound <= sum)
            return sum;
    }
#endif
    return tail(a + i, b + i, count - i, sum, bound, bounded);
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
