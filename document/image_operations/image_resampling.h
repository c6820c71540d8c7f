// Reduced, resized and quarter-turned copies of images, for unsigned char, unsigned short and float
// samples alike. Each returns a new image owned by the caller with the source's sample type and
// channel count, or null for the inputs listed; integer results are truncated toward zero. Channel
// roles are copied (except by downsampleImageNoData); other properties are not. Pixel (0, 0) is the
// top-left pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/image.h"

// Reduced by an integer factor to width / factor x height / factor (integer division): each result
// pixel the mean of its factor x factor block of the top-left part, the remaining right columns and
// bottom rows unused. Runs on the calling thread. Null when img is null, factor < 1, or factor
// exceeds the width or the height.
template <class T>
std::unique_ptr<image<T>> downsampleImage(const image<T>* img, int factor);

// The same block means with the rows split over OpenMP threads.
template <class T>
std::unique_ptr<image<T>> downsampleImageBox(const image<T>* img, int factor);

// Resized to width x height by area resampling (resizeArea): whole-ratio block means, linear
// interpolation where a side grows, area shares otherwise. Runs on the calling thread. Null when
// img is null or empty, or width or height is 0.
template <class T>
std::unique_ptr<image<T>> resizeImage(const image<T>* img, uint64_t width, uint64_t height);

// Block means of the whole-number ratios source / target in each direction (boxDownsample), rows
// over OpenMP threads. Null as resizeImage, and when the target is wider or higher than the source
// (a block size of 0).
template <class T>
std::unique_ptr<image<T>> resizeImageBox(const image<T>* img, uint64_t width, uint64_t height);

// Quarter turns: 90 clockwise (result pixel (x, y) = source (y, height - 1 - x)), 180, and 270
// counter-clockwise (result (x, y) = source (width - 1 - y, x)). Samples copied unchanged. Null
// when img is null or angle is not 90, 180 or 270. Runs on the calling thread.
template <class T>
std::unique_ptr<image<T>> rotateImage(const image<T>* img, int angle);

// Reduced by factor, each sample the mean (summed in double) of the samples of its factor x factor
// block that differ from noData, or noData when none does. A NaN sample always counts; a NaN noData
// excludes nothing. Rows over OpenMP threads; channel roles are not copied. Null when img is null,
// factor < 1, or factor exceeds the width or the height.
std::unique_ptr<image<float>> downsampleImageNoData(const image<float>* img, int factor, float noData);

// Nearest-neighbour resize of an 8-bit interleaved buffer (strides in bytes), with the exact index
// rule the photo view relies on: destination column i takes source column
// (m + 2 i sw) / (2 dw) in integer division, m = min(sw, dw) - 1, lowered by one when it reaches
// sw; rows alike with sh and dh. All channel bytes of the chosen pixel are copied. Writes nothing
// and returns false when a size or the channel count is not positive or the column table
// (dw * channels offsets) cannot be allocated; true otherwise. Runs on the calling thread.
bool resampleNearest(const unsigned char* src, std::ptrdiff_t srcStride, int sw, int sh, unsigned char* dst,
                     std::ptrdiff_t dstStride, int dw, int dh, int channels);

// The source index of destination index i under that rule, for sizes s (source) and d (target),
// both positive.
int64_t nearestSourceIndex(int64_t i, int64_t s, int64_t d);
