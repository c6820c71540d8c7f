#pragma once

#include <cstddef>
#include <functional>

// Edge-preserving smoothing of images with one or three interleaved channels:
// each output pixel is the mean of the pixels in a disc around it, weighted by
// a Gaussian of the distance (sigmaSpace) times a Gaussian of the value
// difference (sigmaColor; for three channels the sum of the absolute channel
// differences). Borders repeat the edge pixels. A sigma not above 0 counts as
// 1. The radius is diameter / 2, or 1.5 * sigmaSpace + 0.5 when the diameter
// is 0, and at least 1. The destination may be the source (it then reads a
// copy kept by the calling thread). Rows are spread over OpenMP threads, with
// the same result for any thread count; each pixel sums its taps in the
// disc's row order.

// 8-bit samples, strides in bytes. Other channel counts write nothing.
void bilateralFilter8u(const unsigned char* src, std::ptrdiff_t srcStride, unsigned char* dst,
                       std::ptrdiff_t dstStride, int width, int height, int channels, int diameter,
                       double sigmaColor, double sigmaSpace);

// Float samples, strides in samples. The value weight is interpolated in a
// table spread over the image's value range. Other channel counts write
// nothing. heard, when given, runs on the calling thread after the value range
// is found, before each piece of rows (about 2^16 pixels a thread) and between
// pieces of the source's copy:
// a large map is many seconds on one loaded thread. What it throws is raised
// here, the destination then partly written. The same bits with or without it.
void bilateralFilterFloat(const float* src, std::ptrdiff_t srcStride, float* dst, std::ptrdiff_t dstStride,
                          int width, int height, int channels, int diameter, double sigmaColor,
                          double sigmaSpace, const std::function<void()>& heard = nullptr);

// The radius both filters use for these parameters.
int bilateralRadius(int diameter, double sigmaSpace);
