#pragma once

#include <cstddef>

// Box filter over a kw x kh window (both odd), per channel, with the edge rows
// and columns repeated beyond the border. Strides count samples; channels are
// interleaved. Source and destination may be the same image. Integer sample
// types spread their rows over OpenMP threads (except in place); float sums
// slide in double precision and stay on the calling thread, since where a
// slide starts changes their rounding.
//
// Stored result per sample type: float the window sum (summed in double);
// int the window sum; unsigned short the window sum saturated at 65535; unsigned
// char the window mean rounded half up.
//
// Nothing is written when kw or kh is even or below 1. A 1 x 1 window, or an
// image narrower than kw or lower than kh, is copied unchanged.
void boxFilter(const float* src, std::ptrdiff_t srcStride, float* dst, std::ptrdiff_t dstStride, int width,
               int height, int channels, int kw, int kh);
void boxFilter(const int* src, std::ptrdiff_t srcStride, int* dst, std::ptrdiff_t dstStride, int width,
               int height, int channels, int kw, int kh);
void boxFilter(const unsigned short* src, std::ptrdiff_t srcStride, unsigned short* dst,
               std::ptrdiff_t dstStride, int width, int height, int channels, int kw, int kh);
void boxFilter(const unsigned char* src, std::ptrdiff_t srcStride, unsigned char* dst,
               std::ptrdiff_t dstStride, int width, int height, int channels, int kw, int kh);

// Horizontal window sums of one row (window 2 rx + 1, edge samples repeated),
// in the accumulator type of the sample type.
void boxRowSum(const float* row, double* sums, int width, int channels, int rx);
void boxRowSum(const int* row, int* sums, int width, int channels, int rx);
void boxRowSum(const unsigned short* row, int* sums, int width, int channels, int rx);
void boxRowSum(const unsigned char* row, int* sums, int width, int channels, int rx);
