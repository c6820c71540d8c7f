// Area resizing and integer block means of raw interleaved images, for 8-bit, 16-bit and float
// samples. Strides count samples; source and target must not overlap. Integer results are the
// single-precision value truncated toward zero; float results are stored as computed. 8-bit images
// are resized by the kernels of resample.h (resampleImageWith and blockMeanBytes, truncating), whose
// enlargement blends in 10-bit fixed point: at most one level from the single-precision value
// truncated; their block and area means are those described here.
#pragma once

#include <cstddef>
#include <cstdint>

// Resizes the whole sw x sh source into the whole dw x dh target, cn channels, by one of three
// paths chosen from the sizes:
//  - both ratios whole numbers: each target sample the mean of its kx x ky block, summed in single
//    precision block row by block row;
//  - either side enlarged: separable linear interpolation whose weights repeat each source pixel
//    for whole enlargement factors and blend only target pixels that straddle two source pixels;
//  - otherwise: every source pixel shared between the target pixels it overlaps, by area.
// Runs on the calling thread, so it may be called inside parallel regions. Does nothing when any
// size or cn is 0. Throws std::bad_alloc when its row tables cannot be allocated.
void resizeArea(const unsigned char* src, std::ptrdiff_t srcStride, int64_t sw, int64_t sh,
                unsigned char* dst, std::ptrdiff_t dstStride, int64_t dw, int64_t dh, int cn);
void resizeArea(const unsigned short* src, std::ptrdiff_t srcStride, int64_t sw, int64_t sh,
                unsigned short* dst, std::ptrdiff_t dstStride, int64_t dw, int64_t dh, int cn);
void resizeArea(const float* src, std::ptrdiff_t srcStride, int64_t sw, int64_t sh, float* dst,
                std::ptrdiff_t dstStride, int64_t dw, int64_t dh, int cn);

// Block means of whole size: fx = sw / dw and fy = sh / dh (integer division; the right and bottom
// remainders are not read), each target sample the mean of its fx x fy block with the same sums
// as the whole-ratio path of resizeArea. Target rows are split over OpenMP threads. Does nothing
// when a size or cn is 0 or the target is larger than the source in either direction.
void boxDownsample(const unsigned char* src, std::ptrdiff_t srcStride, int64_t sw, int64_t sh,
                   unsigned char* dst, std::ptrdiff_t dstStride, int64_t dw, int64_t dh, int cn);
void boxDownsample(const unsigned short* src, std::ptrdiff_t srcStride, int64_t sw, int64_t sh,
                   unsigned short* dst, std::ptrdiff_t dstStride, int64_t dw, int64_t dh, int cn);
void boxDownsample(const float* src, std::ptrdiff_t srcStride, int64_t sw, int64_t sh, float* dst,
                   std::ptrdiff_t dstStride, int64_t dw, int64_t dh, int cn);
