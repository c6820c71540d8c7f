#pragma once

// The step of an 8-bit image pyramid (halving with the 5 x 5 binomial filter) with its vertical
// inner loop, and the index rules it is built on: border modes for indices outside a row, and
// sizes rounded up to an alignment.

#include <cstddef>
#include <cstdint>

// Halves an 8-bit image with the 5 x 5 binomial filter (1 4 6 4 1 in each
// direction, weights summing to 256), the step of an image pyramid:
// out(x, y) = (sum of w[i] w[j] src(2x + j - 2, 2y + i - 2) + 128) >> 8, with
// source indices beyond the edge mirrored without repeating the edge sample.
// Strides count bytes; channels are interleaved. Pyramid levels are
// (width + 1) / 2 by (height + 1) / 2; smaller destinations are fine. Rows
// are spread over OpenMP threads; the destination must not overlap the source.
void pyramidDown(const unsigned char* src, std::ptrdiff_t srcStride, int srcWidth, int srcHeight,
                 unsigned char* dst, std::ptrdiff_t dstStride, int dstWidth, int dstHeight, int channels);

// The vertical step of pyramidDown: dst[i] = (r0 + 4 r1 + 6 r2 + 4 r3 + r4 +
// 128) >> 8 over rows[0..4], for horizontal sums of at most 4080. Handles
// thirty-two (AVX2), sixteen and then four samples at a time and returns how
// many of the count samples it wrote (a multiple of four); the caller does the
// rest.
int pyramidDownRows(const std::uint16_t* const* rows, unsigned char* dst, int count);

// Border rules for an index i of a row of n samples; i itself when inside.
enum BorderMode : int {
    kBorderReplicate = 0,      // nearest end
    kBorderConstant = 1,       // -1: the caller substitutes a constant
    kBorderReflect = 2,        // mirrored with the edge sample repeated
    kBorderReflectNoEdge = 3,  // mirrored without repeating the edge sample
    kBorderWrap = 5,           // i modulo n
};

// The index a border mode gives for i; 0 for an unknown mode, -1 when n < 1.
int borderIndex(int i, int n, int mode);

// size rounded up to a multiple of alignment (a power of two).
std::size_t alignUp(std::size_t size, std::size_t alignment);
