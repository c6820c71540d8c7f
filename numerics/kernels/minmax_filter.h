#pragma once

#include <cstddef>
#include <cstdint>

// Grey-scale erosion and dilation with a rectangular window: every output
// sample is the minimum (maximum) of the samples of its channel inside the
// window centred on it, clipped to the image. Rows hold width * channels
// interleaved samples; strides count samples. Float samples are ordered by
// IEEE 754 totalOrder, in every path and at any thread count: -0 lies below
// +0, a NaN (as quiet_NaN, with the sign bit clear) above +inf and one with
// the sign bit set below -inf, so the minimum of a window holding numbers and
// a positive NaN is its least number and the maximum is the NaN.

// One row: destination sample x of channel c is the extreme of source samples
// x - radius ... x + radius of that channel. Source and destination must not
// overlap.
void rowMinFilter(const std::int32_t* src, std::int32_t* dst, int width, int channels, int radius);
void rowMinFilter(const std::uint16_t* src, std::uint16_t* dst, int width, int channels, int radius);
void rowMinFilter(const float* src, float* dst, int width, int channels, int radius);
void rowMaxFilter(const float* src, float* dst, int width, int channels, int radius);

// A whole image; the destination may be the source (it then reads a copy
// kept by the calling thread). An even window width or height writes nothing;
// a 1 x 1 window, or an image narrower or lower than the window, is copied
// unchanged. Rows are spread over OpenMP threads; the output bits do not
// depend on their number. A float image holding a NaN or a -0 is filtered as
// integer keys of its samples' order, which takes two more passes over it.
void minFilter(const std::uint16_t* src, std::ptrdiff_t srcStride, std::uint16_t* dst,
               std::ptrdiff_t dstStride, int width, int height, int channels, int windowWidth,
               int windowHeight);
void minFilter(const float* src, std::ptrdiff_t srcStride, float* dst, std::ptrdiff_t dstStride, int width,
               int height, int channels, int windowWidth, int windowHeight);
void maxFilter(const float* src, std::ptrdiff_t srcStride, float* dst, std::ptrdiff_t dstStride, int width,
               int height, int channels, int windowWidth, int windowHeight);
