#pragma once

// Descriptors of one byte per element and their exact integer distance kernels: the form photo
// matching compares descriptors in (a quarter of the float rows' memory, integer sums that give
// the same bits on every processor and at any thread count).

#include <cstdint>

// Scales a descriptor of d floats so that its largest element (at least 0) becomes 255:
// byte = min(255, trunc(255 / m * value + 0.5)), negative values 0; a descriptor whose largest
// element is not positive becomes zeros. A unit-length expansion of such bytes
// (expandKeypoints) gives back the same bytes.
void quantiseDescriptor(const float* v, int d, std::uint8_t* out);

// The sum of a[k] b[k] over d bytes, exact: d up to 66,000 keeps it below 2^32.
std::uint32_t byteDotPortable(const std::uint8_t* a, const std::uint8_t* b, int d);
__attribute__((target("avx2"))) std::uint32_t byteDotAvx2(const std::uint8_t* a, const std::uint8_t* b,
                                                          int d);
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

// The squared distance between the unit-length forms of two byte descriptors from their exact
// dot product: |a/|a| - b/|b||^2 = ua + ub - 2 dot / (|a| |b|), in double, rounded to float.
inline float unitSquaredDistance(const ByteRow& a, const ByteRow& b, std::uint32_t dot) {
    return static_cast<float>(a.unit + b.unit -
                              2.0 * static_cast<double>(dot) * a.inverseLength * b.inverseLength);
}
