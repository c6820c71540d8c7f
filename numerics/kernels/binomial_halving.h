#pragma once

// Halving with the 5 x 5 binomial filter (1 4 6 4 1 in each direction) whose taps outside the
// image are left out, every result divided by the weights that remain: borders keep their
// brightness (a constant image stays constant, unlike a mirrored or zero-padded filter). The
// texture blender's low-resolution views and the orthomosaic's coarse blending band both halve
// this way.
//
// Output sample k of an axis of n samples is centred on input sample 2k, so an axis halves to
// (n + 3) / 2 samples; the last ones are centred one or two samples beyond the end.

#include <cstddef>
#include <cstdint>

namespace binomial_halving {

// Samples of a halved axis of n samples.
inline std::int64_t halvedLength(std::int64_t n) {
    return (n + 3) / 2;
}

// Halves width x height samples of interleaved channels into dst, which holds
// halvedLength(width) x halvedLength(height) samples. Strides count samples. The 8-bit form sums in
// integers and truncates the quotient; the float form sums rows first, each in tap order, and
// divides in floats. A sample whose taps all fall outside (an empty axis) is 0. Row bands run on
// the OpenMP threads when parallel is true and no parallel region is active; every output row is
// computed the same way at any thread count. dst must not overlap src.
void halve(const unsigned char* src, std::ptrdiff_t srcStride, std::int64_t width, std::int64_t height,
           int channels, unsigned char* dst, std::ptrdiff_t dstStride, bool parallel);
void halve(const float* src, std::ptrdiff_t srcStride, std::int64_t width, std::int64_t height, int channels,
           float* dst, std::ptrdiff_t dstStride, bool parallel);

}  // namespace binomial_halving
