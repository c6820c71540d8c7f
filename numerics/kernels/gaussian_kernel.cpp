#include "numerics/kernels/gaussian_kernel.h"

#include <cmath>
#include <cstddef>

basic_kernel::~basic_kernel() {
    delete[] heapTaps;
}

int defaultKernelSize(float sigma) {
    const double n = static_cast<double>(sigma * 8.0f) + 1.5;
    // Negative, NaN or absurd sigmas would give sizes no tap array can hold.
    if (!(n >= 1.0))
        return 1;
    if (n > 1e8)
        return 100000001;
    return static_cast<int>(n) | 1;
}

void basic_kernel::allocate(float sigma, int requestedSize) {
    // Callers pass 0 or an odd positive size; anything else is turned into one.
    int n = requestedSize > 0 ? (requestedSize | 1) : defaultKernelSize(sigma);
    size = n;
    if (n > 100)
        heapTaps = new float[static_cast<size_t>(n)];
}

deriv_kernel::deriv_kernel(float sigma, int n) {
    allocate(sigma, n);
    float* k = data();
    const int c = size / 2;
    const double s2 = static_cast<double>(sigma * sigma);
    const double a = -0.5 / s2;
    const double s = sigma;
    const double b = -1.0 / (std::sqrt(6.283185307179586) * s * s * s);
    k[c] = 0.0f;
    for (int i = 1; i <= c; ++i) {
        const float v = static_cast<float>((i * b) * std::exp((i * a) * i));
        k[c + i] = -v;
        k[c - i] = v;
    }
}
