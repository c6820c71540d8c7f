// Fills of empty pixels of 8-bit images from their neighbours, and colour accumulators. The
// one-dimensional tap kernels live in numerics/kernels/gaussian_kernel.h.
#pragma once

#include <cstddef>

#include "foundation/image.h"

// Set pixel of an 8-bit pixel of cn channels: 1 channel not 0; 3 channels any not 0; 4 channels
// alpha not 0; never for other counts.
bool isPixelSet(const unsigned char* pixel, int cn);

// Copies a set pixel to out; an unset one gets the truncated mean of the set pixels of its 3 x 3
// window (0 when none). The window must lie inside the image; rowStep counts bytes; cn <= 4.
void fillPixelFromNeighbours(const unsigned char* src, unsigned char* out, std::ptrdiff_t rowStep, int cn);

// Grows the set region by one pixel per pass; the outermost rows and columns become 0. False for
// a null image.
bool fillImageHoles(image<unsigned char>* img, int passes);

// Sums of alpha-weighted colours: red, green, blue and alpha.
struct IntColorAccumulator {
    int r = 0, g = 0, b = 0, a = 0;

    // An 8-bit RGBA pixel.
    void add(const unsigned char* rgba);
};

// Sums of weighted colours: red, green, blue and the weight.
struct ColorAccumulator {
    double r = 0.0, g = 0.0, b = 0.0, w = 0.0;

    // An 8-bit RGB pixel with a weight; a null pixel adds nothing.
    void add(const unsigned char* rgb, double weight);
    // A float RGBA pixel weighted by its alpha.
    void add(const float* rgba);
    // A float RGB triple with a weight; a null pointer adds nothing.
    void add(const float* rgb, double weight);
};
