/*
 * Reduces float descriptors to bytes scaled by their own peak, and pairs such bytes with the
 * inverse length that turns an integer dot product into a unit-length distance.
 */
#include "processing/features/byte_descriptors.h"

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
        // With peak 0.5 the scale is 510, so 0.1 gives 51.5 and is stored as 51. NaN fails both
        // comparisons and becomes 0.
        out[j] = q >= 255.0f ? 255 : q > 0.0f ? static_cast<std::uint8_t>(q) : 0;
    }
}

std::uint32_t byteDot(const std::uint8_t* a, const std::uint8_t* b, int d) {
    return (cpuFeatures() & kCpuAvx2) ? byteDotAvx2(a, b, d) : byteDotPortable(a, b, d);
}

ByteRow byteQuery(const float* q, const std::uint8_t* stored, int d, std::uint8_t* buffer) {
    if (!stored) {
        quantiseDescriptor(q, d, buffer);
        stored = buffer;
    }
    ByteRow row;
    // The row only borrows these bytes, so stored or buffer must outlive it.
    row.bytes = stored;
    row.inverseLength = inverseByteLength(stored, d);
    // A zero row is thus at distance 1 from any non-zero one and 0 from another zero row.
    row.unit = row.inverseLength > 0.0 ? 1.0 : 0.0;
    return row;
}

double inverseByteLength(const std::uint8_t* b, int d) {
    std::uint64_t squares = 0;
    for (int k = 0; k < d; ++k)
        squares += static_cast<std::uint32_t>(b[k]) * b[k];
    return squares > 0 ? 1.0 / std::sqrt(static_cast<double>(squares)) : 0.0;
}
