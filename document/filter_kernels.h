// One-dimensional filter kernels for the separable convolution, and fills of empty pixels of
// 8-bit images from their neighbours.
#pragma once

#include <cstddef>

#include "foundation/image.h"

// Tap array of odd length; the centre tap is at size / 2. Kernels of more than 100 taps keep
// their taps on the heap. Kernels are immutable after construction and are not copied.
class basic_kernel {
public:
    float taps[100];
    float* heapTaps = nullptr;
    int size = 0;

    basic_kernel() = default;
    basic_kernel(const basic_kernel&) = delete;
    basic_kernel& operator=(const basic_kernel&) = delete;
    virtual ~basic_kernel();

    // The taps in use.
    float* data() { return heapTaps ? heapTaps : taps; }
    const float* data() const { return heapTaps ? heapTaps : taps; }

protected:
    // Sets size (0 selects the size for sigma) and chooses the tap array.
    void allocate(float sigma, int requestedSize);
};

// The size a kernel of size 0 takes: trunc(8 sigma + 1.5) with its lowest bit set.
int defaultKernelSize(float sigma);

// The negated derivative of the unit-area Gaussian: tap[c + k] = -k exp(-k^2 / 2 sigma^2) /
// (sqrt(2 pi) sigma^3), exactly antisymmetric, not normalised. Convolved with tap c + k on the
// sample at +k it gives the derivative with its natural sign. size 0 selects the default size;
// otherwise it must be odd and positive.
class deriv_kernel : public basic_kernel {
public:
    deriv_kernel(float sigma, int size);
};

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
