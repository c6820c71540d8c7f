#pragma once

// Descriptors of one byte per element and their exact integer distance kernels: the form photo
// matching compares descriptors in (a quarter of the float rows' memory, integer sums that give
// the same bits on every processor and at any thread count).

#include <immintrin.h>

#include <cstdint>

// Scales a descriptor of d floats so that its largest element (at least 0) becomes 255:
// byte = min(255, trunc(255 / m * value + 0.5)), negative values 0; a descriptor whose largest
// element is not positive becomes zeros. A unit-length expansion of such bytes
// (expandKeypoints) gives back the same bytes.
void quantiseDescriptor(const float* v, int d, std::uint8_t* out);

// The sum of a[k] b[k] over d bytes, exact: d up to 66,000 keeps it below 2^32. Inline, so that
// the searches' leaves take them without a call.
inline std::uint32_t byteDotPortable(const std::uint8_t* a, const std::uint8_t* b, int d) {
    std::uint32_t sum = 0;
    for (int k = 0; k < d; ++k)
        sum += static_cast<std::uint32_t>(a[k]) * b[k];
    return sum;
}

// 32 bytes a step: widened to 16 bits and multiplied in pairs summed to 32 bits (each pair at
// most 2 x 255^2), lane sums added up at the end; integer sums in any order are the same value.
__attribute__((target("avx2"))) inline std::uint32_t byteDotAvx2(const std::uint8_t* a, const std::uint8_t* b,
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

// byteDotAvx2 where the processor has AVX2 (cpuFeatures()), else byteDotPortable: the same value.
std::uint32_t byteDot(const std::uint8_t* a, const std::uint8_t* b, int d);

// A byte descriptor with what its distances need: the bytes, 1 / its Euclidean length and
// whether it has any length (an all-zero descriptor stays the zero vector).
struct ByteRow {
    const std::uint8_t* bytes = nullptr;
    double inverseLength = 0.0;
    double unit = 0.0;  // 1 for a non-zero descriptor, else 0
};

// 1 / sqrt(sum of squares) of d bytes, 0 for an all-zero descriptor.
double inverseByteLength(const std::uint8_t* b, int d);

// The byte form of query q of d floats: its stored bytes where given (they must be
// quantiseDescriptor of q), else q quantised into buffer.
ByteRow byteQuery(const float* q, const std::uint8_t* stored, int d, std::uint8_t* buffer);

// The squared distance between the unit-length forms of two byte descriptors from their exact
// dot product: |a/|a| - b/|b||^2 = ua + ub - 2 dot / (|a| |b|), in double, rounded to float.
inline float unitSquaredDistance(const ByteRow& a, const ByteRow& b, std::uint32_t dot) {
    return static_cast<float>(a.unit + b.unit -
                              2.0 * static_cast<double>(dot) * a.inverseLength * b.inverseLength);
}
