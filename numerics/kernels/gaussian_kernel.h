// One-dimensional tap kernels for the separable convolution: the normalised Gaussian and its
// derivative.
#pragma once

#include <cmath>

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

// A symmetric Gaussian of standard deviation sigma whose taps add up to 1 within rounding. size 0
// selects the default size for sigma; otherwise it must be odd and positive.
class gaussian_kernel : public basic_kernel {
public:
    gaussian_kernel(float sigma, int size) {
        allocate(sigma, size);
        float* k = data();
        const int c = this->size / 2;
        const double a = -0.5 / static_cast<double>(sigma * sigma);
        double sum = 0.0;
        for (int i = 0; i <= c; ++i) {
            k[c + i] = static_cast<float>(std::exp(a * i * i));
            sum += k[c + i];
        }
        // The centre tap was counted twice.
        const double scale = 1.0 / (2.0 * sum - 1.0);
        for (int i = 0; i <= c; ++i) {
            const float v = static_cast<float>(scale * k[c + i]);
            k[c + i] = v;
            k[c - i] = v;
        }
    }
};
