#pragma once

// Image gradients and what is built on them: Sobel derivatives of 8-bit and float images, Canny
// edges, and binarisation against the local mean.

#include <cstddef>

// 3 x 3 Sobel derivatives with the edge pixels repeated beyond the border,
// per interleaved channel. sobelDx correlates with -1 0 1 / -2 0 2 / -1 0 1
// (right minus left), sobelDy with -1 -2 -1 / 0 0 0 / 1 2 1 (below minus
// above). 8-bit input gives signed 16-bit output (within -1020..1020).
// The source step counts bytes; the destination step counts elements. Rows
// are spread over OpenMP threads; the destination must not overlap the source.
void sobelDx(const unsigned char* src, std::ptrdiff_t srcStep, short* dst, std::ptrdiff_t dstStep, int width,
             int height, int channels);
void sobelDy(const unsigned char* src, std::ptrdiff_t srcStep, short* dst, std::ptrdiff_t dstStep, int width,
             int height, int channels);

// The same for float images; both steps count elements.
void sobelDxFloat(const float* src, std::ptrdiff_t srcStep, float* dst, std::ptrdiff_t dstStep, int width,
                  int height, int channels);
void sobelDyFloat(const float* src, std::ptrdiff_t srcStep, float* dst, std::ptrdiff_t dstStep, int width,
                  int height, int channels);

// Canny edges of a one-channel float image (source step in elements): L1
// gradient magnitude of the Sobel derivatives, non-maximum suppression in four
// directions, hysteresis between the thresholds (given in either order). The
// destination (step in bytes) holds 255 on edges and 0 elsewhere. Row bands
// on OpenMP threads do the derivatives, the suppression, the hysteresis
// inside each band and the band's output rows; the calling thread then follows
// the edges that cross from band to band and sets the pixels they add. The
// edge map and the point lists stay with their threads for the next call.
void cannyEdges(const float* src, std::ptrdiff_t srcStep, unsigned char* dst, std::ptrdiff_t dstStep,
                int width, int height, float lowThreshold, float highThreshold);

// One-channel binarisation against the rounded mean of the blockSize x
// blockSize box around each pixel (edge rows and columns repeated beyond the border, also when
// the image is smaller than the box): 255 where source > mean - offset, else 0. Does nothing when
// blockSize is even or negative.
void adaptiveThresholdMean(const unsigned char* src, std::ptrdiff_t srcStep, unsigned char* dst,
                           std::ptrdiff_t dstStep, int width, int height, int blockSize, int offset);
