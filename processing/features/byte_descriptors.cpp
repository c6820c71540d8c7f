#include "processing/features/byte_descriptors.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "numerics/cpu_features.h"

void quantiseDescriptor(const float* v, int d, std::uint8_t* out) {
    float m = 0.0f;
    for (int j = 0; j < d; ++j)
        m = std::max(m, v[j]);
    if (!(m > 0.0f)) {
        std::fill(out, out + d, std::uint8_t{0});  // all zero (or negative): no division by 0
        return;
    }
    const float scale = 255.0f / m;
    for (int j = 0; j < d; ++j) {
        const float q = scale * v[j] + 0.5f;
        out[j] = q >= 255.0f ? 255 : q > 0.0f ? static_cast<std::uint8_t>(q) : 0;
    }
}

std::uint32_t byteDotPortable(const std::uint8_t* a, const std::uint8_t* b, int d) {
    std::uint32_t sum = 0;
    for (int k = 0; k < d; ++k)
        sum += static_cast<std::uint32_t>(a[k]) * b[k];
    return sum;
}

// 32 bytes a step: widened to 16 bits and multiplied in pairs summed to 32 bits (each pair at
// most 2 x 255^2), lane sums added up at the end; integer sums in any order are the same value.
__attribute__((target("avx2"))) std::uint32_t byteDotAvx2(const std::uint8_t* a, const std::uint8_t* b,
                                                          int d) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i acc = _mm256_setzero_si256();
    int k = 0;
    for (; k + 32 <= d; k += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + k));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k));
        acc = _mm256_add_epi32(
            acc, _mm256_madd_epi16(_mm256_unpacklo_epi8(x, zero), _mm256_unpacklo_epi8(y, zero)));
        acc = _mm256_add_epi32(
            acc, _mm256_madd_epi16(_mm256_unpackhi_epi8(x, zero), _mm256_unpackhi_epi8(y, zero)));
    }
    const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    const __m128i pairs = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0x4e));
    const __m128i one = _mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, 0xb1));
    auto sum = static_cast<std::uint32_t>(_mm_cvtsi128_si32(one));
    for (; k < d; ++k)
        sum += static_cast<std::uint32_t>(a[k]) * b[k];
    return sum;
}

std::uint32_t byteDot(const std::uint8_t* a, const std::uint8_t* b, int d) {
    return (cpuFeatures() & kCpuAvx2) ? byteDotAvx2(a, b, d) : byteDotPortable(a, b, d);
}

double inverseByteLength(const std::uint8_t* b, int d) {
    std::uint64_t squares = 0;
    for (int k = 0; k < d; ++k)
        squares += static_cast<std::uint32_t>(b[k]) * b[k];
    return squares > 0 ? 1.0 / std::sqrt(static_cast<double>(squares)) : 0.0;
}
