// Normalised Gaussian kernel for the separable convolution.
#pragma once

#include <cmath>

#include "document/filter_kernels.h"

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
