// Points per class of a dense cloud's records, as the class dialogs count them when they open.
// Header-only: one pass over the class bytes, nothing else of the cloud.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "document/products/dense_cloud.h"

namespace point_classes {

using ClassCounts = std::array<std::uint64_t, 256>;

// Adds to counts the number of class bytes per class (their low six bits), the bytes lying
// stride bytes apart.
inline void countClassBytes(const std::uint8_t* bytes, std::size_t count, std::size_t stride,
                            ClassCounts& counts) {
    // Four tallies break the store-to-load chain of long runs of one class.
    std::uint64_t tally[4][64] = {};
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4, bytes += 4 * stride) {
        ++tally[0][bytes[0] & kDenseClassMask];
        ++tally[1][bytes[stride] & kDenseClassMask];
        ++tally[2][bytes[2 * stride] & kDenseClassMask];
        ++tally[3][bytes[3 * stride] & kDenseClassMask];
    }
    for (; i < count; ++i, bytes += stride)
        ++tally[0][*bytes & kDenseClassMask];
    for (std::size_t c = 0; c < 64; ++c)
        counts[c] += tally[0][c] + tally[1][c] + tally[2][c] + tally[3][c];
}

// The same over point records.
inline void countClasses(const DensePoint* points, std::size_t count, ClassCounts& counts) {
    if (count > 0)
        countClassBytes(&points->classByte, count, sizeof(DensePoint), counts);
}

}  // namespace point_classes
