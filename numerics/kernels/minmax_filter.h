#pragma once

#include <cstddef>
#include <cstdint>

// Grey-scale erosion and dilation with a rectangular window: every output
// sample is the minimum (maximum) of the samples of its channel inside the
// window centred on it, clipped to the image. Rows hold width * channels
// interleaved samples; strides count samples.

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
// unchanged. Rows are spread over OpenMP threads. Where a window holds equal
// samples of different bits (-0 and +0) or a NaN, which of them comes out
// depends on the order of comparisons: float images holding a NaN or a -0 go
// through the tracked form on the calling thread, which keeps for every
// sample where in the window its extreme lies.
void minFilter(const std::uint16_t* src, std::ptrdiff_t srcStride, std::uint16_t* dst,
               std::ptrdiff_t dstStride, int width, int height, int channels, int windowWidth,
               int windowHeight);
void minFilter(const float* src, std::ptrdiff_t srcStride, float* dst, std::ptrdiff_t dstStride, int width,
               int height, int channels, int windowWidth, int windowHeight);
void maxFilter(const float* src, std::ptrdiff_t srcStride, float* dst, std::ptrdiff_t dstStride, int width,
               int height, int channels, int windowWidth, int windowHeight);
