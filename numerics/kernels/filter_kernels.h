#pragma once

#include <cstddef>
#include <cstdint>

// Inner loops on planar image buffers from which other image operations are
// built. Strides count elements unless stated otherwise. None allocates.

// Column filters: one output row from k input rows prepared by the caller (the
// rows around the current one, clamped at the image edges). The symmetric and
// antisymmetric forms need an odd k and a kernel of that class, c = (k - 1) / 2:
//   general:       out[x] = sum_i kernel[i] * rows[i][x]
//   symmetric:     out[x] = kernel[c] * rows[c][x] + sum_i kernel[c + i] * (rows[c + i][x] + rows[c - i][x])
//   antisymmetric: out[x] = kernel[c] * rows[c][x] + sum_i kernel[c + i] * (rows[c + i][x] - rows[c - i][x])
// Single-precision sums; SSE when the processor has it, no alignment needed.
void filterRowsGeneral(const float* const* rows, float* out, int width, const float* kernel, int k);
void filterRowsSymmetric(const float* const* rows, float* out, int width, const float* kernel, int k);
void filterRowsAntisymmetric(const float* const* rows, float* out, int width, const float* kernel, int k);

// The portable twins of the column filters.
namespace filter_kernels_detail {
void filterRowsGeneralScalar(const float* const* rows, float* out, int width, const float* kernel, int k);
void filterRowsSymmetricScalar(const float* const* rows, float* out, int width, const float* kernel, int k);
void filterRowsAntisymmetricScalar(const float* const* rows, float* out, int width, const float* kernel,
                                   int k);
}  // namespace filter_kernels_detail

// Keeps every factor-th sample of every factor-th row of a one-channel image:
// the destination gets ceil(width / factor) samples per row. False, writing
// nothing, unless channels is 1 and factor at least 1.
bool decimateImage(const float* src, std::ptrdiff_t srcStride, float* dst, std::ptrdiff_t dstStride,
                   std::uint64_t width, std::uint64_t height, int channels, int factor);
bool decimateImageBytes(const unsigned char* src, std::ptrdiff_t srcStride, unsigned char* dst,
                        std::ptrdiff_t dstStride, std::uint64_t width, std::uint64_t height, int channels,
                        int factor);

// Doubles a one-channel image to (2 width - 1) x (2 height - 1) samples: source
// samples on even positions, means of neighbours between them. False unless
// channels is 1 and factor 2; an empty source writes nothing.
bool upsampleImage2x(const float* src, std::ptrdiff_t srcStride, float* dst, std::ptrdiff_t dstStride,
                     std::uint64_t width, std::uint64_t height, int channels, int factor);

// out = a * b element by element. Returns 1.
int multiplyImages(const float* a, int aStride, const float* b, int bStride, float* out, int outStride,
                   int width, int height);

// Copies a width x height image of pixelSize-byte pixels into the destination
// at (left, top) and fills the margins up to dstWidth x dstHeight by repeating
// the nearest edge pixel. Strides count bytes. The destination must hold
// left + width columns and top + height rows at least; the copy is skipped
// when the source already sits at (left, top) of the destination. An empty
// source writes nothing.
void padImageReplicate(const void* src, std::ptrdiff_t srcStride, std::uint64_t width, std::uint64_t height,
                       void* dst, std::ptrdiff_t dstStride, std::uint64_t dstWidth, std::uint64_t dstHeight,
                       std::uint64_t top, std::uint64_t left, std::size_t pixelSize);
