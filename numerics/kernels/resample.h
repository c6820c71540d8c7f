#pragma once

#include <cstddef>
#include <cstdint>

// Resizing and sub-pixel sampling of raw interleaved image buffers. Strides of
// 8-bit images count bytes; those of integer and float images count elements.
// The resizing kernels spread their output rows over OpenMP threads, with the
// same result for any thread count; destinations must not overlap sources.
// No kernel keeps state apart from the two cubic weight tables, which are built
// once on first use, and working rows each thread keeps for its next call.

// The cubic convolution weight with a = -0.75.
double cubicWeight(double t);

// Tables of 1025 pairs (w(i/1024), w(1 + i/1024)), stored as 2050 values. For a
// fraction index i the taps at offsets -1, 0, 1, 2 weigh table[2i + 1],
// table[2i], table[2(1024 - i)] and table[2(1024 - i) + 1].
const double* cubicWeightTable();
const float* cubicWeightTableFloat();

// The uniform cubic B-spline, centred on 0 and nonzero on (-2, 2).
double cubicBSplineWeight(double t);

// General resize of 8-bit images: bilinear when either side grows, block mean
// for integer shrink factors, area-weighted mean otherwise. Returns 0 (writing
// nothing) for an empty output or an empty source, else 1.
int resampleImage(const unsigned char* src, std::ptrdiff_t srcStride, int srcWidth, int srcHeight,
                  unsigned char* dst, std::ptrdiff_t dstStride, int dstWidth, int dstHeight, int channels);

// How resampleImageWith and blockMeanBytes finish each 8-bit value: rounded to
// the nearest (as resampleImage does) or truncated toward zero.
enum class ByteRounding { Nearest, TowardZero };

// resampleImage with the rounding chosen, its rows over OpenMP threads when
// parallel and all on the calling thread otherwise (so that it may run inside a
// parallel region). The same bytes for any thread count.
int resampleImageWith(const unsigned char* src, std::ptrdiff_t srcStride, int srcWidth, int srcHeight,
                      unsigned char* dst, std::ptrdiff_t dstStride, int dstWidth, int dstHeight, int channels,
                      ByteRounding rounding, bool parallel);

// The block-mean path of resampleImageWith on its own: each of the dw x dh
// targets the mean of its kx x ky block (exact integer sums times the single-
// precision 1 / (kx ky)), the source's columns past dw kx and rows past dh ky
// unread. Returns 0 (writing nothing) when a size, a factor or the channel
// count is below 1, else 1.
int blockMeanBytes(const unsigned char* src, std::ptrdiff_t srcStride, unsigned char* dst,
                   std::ptrdiff_t dstStride, int dw, int dh, int channels, int kx, int ky,
                   ByteRounding rounding, bool parallel);

// Nearest-neighbour resize with an integer mapping; nothing is written when
// either image is empty.
void resizeNearestByte(const unsigned char* src, std::ptrdiff_t srcStride, int srcWidth, int srcHeight,
                       unsigned char* dst, std::ptrdiff_t dstStride, int dstWidth, int dstHeight,
                       int channels);
void resizeNearestInt32(const std::int32_t* src, std::ptrdiff_t srcStride, int srcWidth, int srcHeight,
                        std::int32_t* dst, std::ptrdiff_t dstStride, int dstWidth, int dstHeight);

// Bicubic samples at (x, y), one value per channel in out. Positions closer
// than 4 pixels to the border (or not finite) give zeros. Not clamped.
void sampleBicubicByteChannels(const unsigned char* data, std::ptrdiff_t stride, int width, int height,
                               int channels, double x, double y, double* out);
void sampleBicubicFloatChannels(const float* data, std::ptrdiff_t stride, int width, int height, int channels,
                                double x, double y, double* out);
double sampleBicubicByte(const unsigned char* data, std::ptrdiff_t stride, int width, int height, double x,
                         double y);
float sampleBicubicFloat(const float* data, std::ptrdiff_t stride, int width, int height, double x, double y);

// Bicubic resize of one-channel float images with contiguous rows; edges are
// replicated. Nothing is written when either image is empty.
void resizeBicubicFloat(const float* src, int srcWidth, int srcHeight, float* dst, int dstWidth,
                        int dstHeight);

// Cubic B-spline resize of one-channel 8-bit images. Returns 0 (writing
// nothing) for any other channel count, else 1.
int resizeBSplineByte(const unsigned char* src, std::ptrdiff_t srcStride, int srcWidth, int srcHeight,
                      unsigned char* dst, std::ptrdiff_t dstStride, int dstWidth, int dstHeight,
                      int channels);

// Affine warp with bilinear sampling: output (x, y) reads the source at
// (m[0]x + m[1]y + m[2], m[3]x + m[4]y + m[5]) through sampleBilinearRowBytes
// (fixed-point, truncated, at most one level from the double value). Pixels
// mapped outside 0 <= u < width - 1, 0 <= v < height - 1 keep their contents;
// only 1, 3 or 4 channels are written. Rows over OpenMP threads. Returns 1.
int warpAffineBilinearByte(const unsigned char* src, std::ptrdiff_t srcStride, int srcWidth, int srcHeight,
                           unsigned char* dst, std::ptrdiff_t dstStride, int dstWidth, int dstHeight,
                           int channels, const double* m);
