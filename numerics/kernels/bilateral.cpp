#include "numerics/kernels/bilateral.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "numerics/kernels/filter_kernels.h"

namespace {

double positiveSigma(double sigma) {
    return sigma > 0.0 ? sigma : 1.0;
}

// The disc of offsets around a pixel of the bordered copy, as element offsets,
// with their spatial weights.
struct SpatialKernel {
    std::vector<std::ptrdiff_t> offsets;
    std::vector<float> weights;
};

template <typename Inside>
SpatialKernel spatialKernel(int radius, double sigmaSpace, std::ptrdiff_t rowElements, int channels,
                            Inside inside) {
    SpatialKernel k;
    const double denominator = 2.0 * sigmaSpace * sigmaSpace;
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            if (!inside(dx, dy))
                continue;
            k.offsets.push_back(dy * rowElements + static_cast<std::ptrdiff_t>(dx) * channels);
            k.weights.push_back(static_cast<float>(std::exp(-(dx * dx + dy * dy) / denominator)));
        }
    }
    return k;
}

// The source copied into a buffer enlarged by the radius on every side.
template <typename T>
std::vector<T> borderedCopy(const T* src, std::ptrdiff_t srcStrideBytes, int width, int height, int channels,
                            int radius) {
    const std::size_t paddedWidth = static_cast<std::size_t>(width) + 2 * radius;
    const std::size_t paddedHeight = static_cast<std::size_t>(height) + 2 * radius;
    std::vector<T> padded(paddedWidth * paddedHeight * channels);
    padImageReplicate(src, srcStrideBytes, width, height, padded.data(),
                      static_cast<std::ptrdiff_t>(paddedWidth * channels * sizeof(T)), paddedWidth,
                      paddedHeight, radius, radius, channels * sizeof(T));
    return padded;
}

}  // namespace

int bilateralRadius(int diameter, double sigmaSpace) {
    int radius = diameter != 0 ? diameter / 2 : static_cast<int>(1.5 * positiveSigma(sigmaSpace) + 0.5);
    return std::max(radius, 1);
}

void bilateralFilter8u(const unsigned char* src, std::ptrdiff_t srcStride, unsigned char* dst,
                       std::ptrdiff_t dstStride, int width, int height, int channels, int diameter,
                       double sigmaColor, double sigmaSpace) {
    if (channels != 1 && channels != 3)
        return;
    if (width <= 0 || height <= 0)
        return;
    sigmaColor = positiveSigma(sigmaColor);
    sigmaSpace = positiveSigma(sigmaSpace);
    const int r = bilateralRadius(diameter, sigmaSpace);
    const std::ptrdiff_t rowElements = (static_cast<std::ptrdiff_t>(width) + 2 * r) * channels;

    const std::vector<unsigned char> padded = borderedCopy(src, srcStride, width, height, channels, r);
    const SpatialKernel kernel = spatialKernel(r, sigmaSpace, rowElements, channels,
                                               [r](int dx, int dy) { return dx * dx + dy * dy <= r * r; });
    std::vector<float> colour(256 * channels);
    for (std::size_t i = 0; i < colour.size(); ++i)
        colour[i] =
            static_cast<float>(std::exp(-static_cast<double>(i * i) / (2.0 * sigmaColor * sigmaColor)));

    // Taps outermost, pixels of a row innermost: each tap streams through one
    // row of the bordered copy. Every pixel still sums its taps in order.
    const std::size_t taps = kernel.offsets.size();
    std::vector<float> sums(static_cast<std::size_t>(width) * channels), weightSums(width);
    for (int y = 0; y < height; ++y) {
        const unsigned char* centre =
            padded.data() + (y + r) * rowElements + static_cast<std::ptrdiff_t>(r) * channels;
        std::fill(sums.begin(), sums.end(), 0.0f);
        std::fill(weightSums.begin(), weightSums.end(), 0.0f);
        for (std::size_t k = 0; k < taps; ++k) {
            const unsigned char* p = centre + kernel.offsets[k];
            const float spatial = kernel.weights[k];
            if (channels == 1) {
                for (int x = 0; x < width; ++x) {
                    const int v = p[x];
                    const float w = spatial * colour[std::abs(v - centre[x])];
                    sums[x] += w * static_cast<float>(v);
                    weightSums[x] += w;
                }
            } else {
                for (int x = 0; x < width; ++x) {
                    const unsigned char* q = p + 3 * x;
                    const unsigned char* c = centre + 3 * x;
                    const float w =
                        spatial *
                        colour[std::abs(q[0] - c[0]) + std::abs(q[1] - c[1]) + std::abs(q[2] - c[2])];
                    sums[3 * x] += w * static_cast<float>(q[0]);
                    sums[3 * x + 1] += w * static_cast<float>(q[1]);
                    sums[3 * x + 2] += w * static_cast<float>(q[2]);
                    weightSums[x] += w;
                }
            }
        }
        unsigned char* out = dst + y * dstStride;
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                out[x * channels + c] = static_cast<unsigned char>(
                    static_cast<int>(sums[x * channels + c] / weightSums[x] + 0.5f));
    }
}

void bilateralFilterFloat(const float* src, std::ptrdiff_t srcStride, float* dst, std::ptrdiff_t dstStride,
                          int width, int height, int channels, int diameter, double sigmaColor,
                          double sigmaSpace) {
    if (channels != 1 && channels != 3)
        return;
    if (width <= 0 || height <= 0)
        return;
    sigmaColor = positiveSigma(sigmaColor);
    sigmaSpace = positiveSigma(sigmaSpace);
    const int r = bilateralRadius(diameter, sigmaSpace);
    const std::ptrdiff_t rowElements = (static_cast<std::ptrdiff_t>(width) + 2 * r) * channels;
    const std::size_t rowSamples = static_cast<std::size_t>(width) * channels;

    float lo = src[0], hi = src[0];
    for (int y = 0; y < height; ++y) {
        const float* s = src + y * srcStride;
        for (std::size_t i = 0; i < rowSamples; ++i) {
            lo = std::min(lo, s[i]);
            hi = std::max(hi, s[i]);
        }
    }

    const std::vector<float> padded =
        borderedCopy(src, srcStride * static_cast<std::ptrdiff_t>(sizeof(float)), width, height, channels, r);
    const SpatialKernel kernel = spatialKernel(r, sigmaSpace, rowElements, channels, [r](int dx, int dy) {
        return std::sqrt(static_cast<double>(dx * dx + dy * dy)) <= r;
    });

    const int steps = 4096 * channels;
    const float length = std::max((hi - lo) * static_cast<float>(channels), 1.1920929e-7f);
    const float scale = static_cast<float>(steps) / length;
    std::vector<float> colour(steps + 2, 0.0f);
    colour[0] = 1.0f;
    for (int i = 1; i < steps + 2 && colour[i - 1] > 0.0f; ++i) {
        const double t = i / static_cast<double>(scale);
        colour[i] = static_cast<float>(std::exp(-t * t / (2.0 * sigmaColor * sigmaColor)));
    }
    const float limit = static_cast<float>(steps);

    const std::size_t taps = kernel.offsets.size();
    const std::ptrdiff_t* offsets = kernel.offsets.data();
    const float* spatial = kernel.weights.data();
    const float* table = colour.data();
    const float* base = padded.data();

#pragma omp parallel
    {
        // Per-thread row accumulators; taps outermost as in the 8-bit filter.
        std::vector<float> sums(rowSamples), weightSums(width);
#pragma omp for schedule(static)
        for (int y = 0; y < height; ++y) {
            const float* centre = base + (y + r) * rowElements + static_cast<std::ptrdiff_t>(r) * channels;
            std::fill(sums.begin(), sums.end(), 0.0f);
            std::fill(weightSums.begin(), weightSums.end(), 0.0f);
            for (std::size_t k = 0; k < taps; ++k) {
                const float* p = centre + offsets[k];
                for (int x = 0; x < width; ++x) {
                    const float* q = p + x * channels;
                    const float* c = centre + x * channels;
                    float difference = std::fabs(q[0] - c[0]);
                    if (channels == 3)
                        difference += std::fabs(q[1] - c[1]) + std::fabs(q[2] - c[2]);
                    // Differences never exceed the table in a finite image; the
                    // clamp keeps a NaN or infinite sample from indexing outside it.
                    float alpha = difference * scale;
                    if (!(alpha <= limit))
                        alpha = limit;
                    const int i = static_cast<int>(alpha);
                    const float f = alpha - static_cast<float>(i);
                    const float w = spatial[k] * (table[i] + f * (table[i + 1] - table[i]));
                    for (int ch = 0; ch < channels; ++ch)
                        sums[x * channels + ch] += w * q[ch];
                    weightSums[x] += w;
                }
            }
            float* out = dst + y * dstStride;
            for (int x = 0; x < width; ++x)
                for (int ch = 0; ch < channels; ++ch)
                    out[x * channels + ch] = sums[x * channels + ch] / weightSums[x];
        }
    }
}
