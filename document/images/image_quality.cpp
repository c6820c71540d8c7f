/*
 * Measures how sharp an image is and converts images between float and 8-bit samples.
 * estimateImageQuality marks edge pixels on a smoothed intensity copy, compares gradientMagnitude
 * at two scales there, and returns one over the median blur, so a larger result means a sharper
 * image. The two converters work through gamma tables and keep alpha linear. The image functions
 * return a new image that the caller owns, or null for a null input.
 */
#include "document/images/image_quality.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "document/images/filter_kernels.h"
#include "foundation/imageio/channel_mapping.h"
#include "numerics/kernels/convolution.h"
#include "numerics/kernels/gaussian_kernel.h"
#include "numerics/kernels/gradients.h"

namespace {

// The single-precision column form on every processor, so that the quality is the same bits on each.
bool useSse() {
    return true;
}

// The convolution and edge kernels take int sizes.
bool fitsKernels(const image<float>& img) {
    // Must hold before the sizes are cast to int and ptrdiff_t for the kernels; larger values
    // would not survive the cast.
    return img.width <= static_cast<uint64_t>(INT_MAX) && img.height <= static_cast<uint64_t>(INT_MAX) &&
           img.stride <= static_cast<uint64_t>(PTRDIFF_MAX);
}

// The alpha channel by its role, or -1 when the image has none.
int alphaChannel(const ChannelLayout& layout, int32_t channels) {
    // A layout can name a channel the image lacks, such as alpha 3 with 3 channels. The -1 then
    // matches no channel index, so the loops treat every channel as colour.
    return layout.alpha >= 0 && layout.alpha < channels ? layout.alpha : -1;
}

// Index into the gamma table: trunc(x) within [0, last]; NaN gives 0.
int clampedIndex(float x, int last) {
    // Written as a negation so that NaN, which fails every comparison, lands here with the
    // negative values.
    if (!(x >= 0.0f))
        return 0;
    // Tested before the cast, since converting a float beyond the range of int is undefined;
    // infinity gives last.
    if (x >= static_cast<float>(last))
        return last;
    return static_cast<int>(x);
}

}  // namespace

// Filters the image twice, with the derivative and Gaussian kernels swapped between the passes,
// and joins both results as the root of the sum of squares. Takes one channel only; other images
// give null.
image<float>* gradientMagnitude(const image<float>* img, float sigma) {
    if (!img || img->channels != 1 || !fitsKernels(*img))
        return nullptr;
    // The cast drops the fraction, so the kernel is odd and reaches trunc(4 * sigma) to each side:
    // sigma 2 gives 1 + 2 * 8 = 17 taps, sigma 2.8 gives 1 + 2 * 11 = 23.
    const int n = 1 - 2 * static_cast<int>(-4.0f * sigma);
    const gaussian_kernel g(sigma, n);
    const deriv_kernel d(sigma, n);
    const int w = static_cast<int>(img->width), h = static_cast<int>(img->height);
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(img->stride);
    std::unique_ptr<image<float>> gx(new image<float>(img->width, img->height, 1));
    std::unique_ptr<image<float>> gy(new image<float>(img->width, img->height, 1));
    const bool sse = useSse();
    if (!convolveSeparable(img->data, step, gx->data, static_cast<std::ptrdiff_t>(gx->stride), w, h, 1,
                           d.data(), d.size, g.data(), g.size, sse) ||
        !convolveSeparable(img->data, step, gy->data, static_cast<std::ptrdiff_t>(gy->stride), w, h, 1,
                           g.data(), g.size, d.data(), d.size, sse))
        return nullptr;
    // The magnitude overwrites the first gradient in place, which saves a third image.
    for (uint64_t y = 0; y < img->height; ++y) {
        float* a = gx->row(y);
        const float* b = gy->row(y);
        for (uint64_t x = 0; x < img->width; ++x)
            a[x] = std::sqrt(a[x] * a[x] + b[x] * b[x]);
    }
    return gx.release();
}

float estimateImageQuality(const image<float>* img) {
    if (!img)
        return 0.0f;
    std::unique_ptr<image<float>> intensity(
        convertImageChannels<float, float>(img, ChannelLayout::fromPreset(ChannelLayout::Intensity)));
    if (!intensity || intensity->width == 0 || intensity->height == 0 || !fitsKernels(*intensity))
        return 0.0f;
    const uint64_t w = intensity->width, h = intensity->height;

    // Edge pixels of the slightly smoothed image.
    std::unique_ptr<image<float>> blurred(new image<float>(w, h, 1));
    const gaussian_kernel smooth(2.0f, 9);
    if (!convolveSeparable(intensity->data, static_cast<std::ptrdiff_t>(intensity->stride), blurred->data,
                           static_cast<std::ptrdiff_t>(blurred->stride), static_cast<int>(w),
                           static_cast<int>(h), 1, smooth.data(), smooth.size, smooth.data(), smooth.size,
                           useSse()))
        return 0.0f;
    std::unique_ptr<image<unsigned char>> edges(new image<unsigned char>(w, h, 1));
    cannyEdges(blurred->data, static_cast<std::ptrdiff_t>(blurred->stride), edges->data,
               static_cast<std::ptrdiff_t>(edges->stride), static_cast<int>(w), static_cast<int>(h), 0.04f,
               0.4f);
    // Nothing below reads the smoothed image, so its memory is freed before the gradient images
    // are made.
    blurred.reset();

    // Taken from the unsmoothed intensity: smoothing first would add to both sigmas, and the blur
    // formula below would no longer fit.
    std::unique_ptr<image<float>> g2(gradientMagnitude(intensity.get(), 2.0f));
    std::unique_ptr<image<float>> g28(gradientMagnitude(intensity.get(), 2.8f));
    if (!g2 || !g28)
        return 0.0f;

    // NaN values lose the comparison in std::max and are skipped. A flat image leaves 0 here; no
    // pixel then exceeds the threshold and the quality is 0.
    float largest = 0.0f;
    for (uint64_t y = 0; y < h; ++y) {
        const float* row = g28->row(y);
        for (uint64_t x = 0; x < w; ++x)
            largest = std::max(largest, row[x]);
    }
    const float threshold = 0.05f * largest;

    // For a step edge blurred by s the magnitude ratio is sqrt((2.8^2 + s^2) / (2^2 + s^2)); solved
    // for s per edge pixel.
    const double rMax = static_cast<double>(1.4f);
    const double s28 = static_cast<double>(2.8f * 2.8f);
    std::vector<float> blurs;
    for (uint64_t y = 0; y < h; ++y) {
        const float* a = g2->row(y);
        const float* b = g28->row(y);
        const unsigned char* e = edges->row(y);
        for (uint64_t x = 0; x < w; ++x) {
            // The threshold is at least 0, so b[x] is positive past this point and the division is
            // defined.
            if (!(b[x] > threshold) || e[x] == 0)
                continue;
            // The ratio falls from 1.4 for a perfect step towards 1 for a very wide blur. Keeping
            // r strictly between the two keeps the root real and NaN out of the sort. For r = 1.2,
            // s = sqrt((7.84 - 5.76) / (1.44 - 1)), about 2.17, a quality of about 0.46.
            const double r = static_cast<double>(a[x] / b[x]);
            if (r > 1.0 && r < rMax)
                blurs.push_back(static_cast<float>(std::sqrt((s28 - 4.0 * r * r) / (r * r - 1.0))));
        }
    }
    if (blurs.empty())
        return 0.0f;
    std::sort(blurs.begin(), blurs.end());
    // With an even count this is the upper of the two middle values: of 4 blurs, the third
    // smallest.
    const float m = blurs[blurs.size() / 2];
    return m != 0.0f ? 1.0f / m : 0.0f;
}

image<unsigned char>* floatImageToBytes(const image<float>* img) {
    if (!img)
        return nullptr;
    const uint64_t w = img->width, h = img->height;
    const int cn = img->channels;
    const int alpha = alphaChannel(img->channelLayout(), cn);

    // Entry i holds the gamma-coded byte for i / 512: entry 256 gives 186, and the last entry
    // gives 254.
    unsigned char table[512];
    const float exponent = 0.45454544f;  // just below 1 / 2.2
    for (int i = 0; i < 512; ++i) {
        const float v = std::pow(static_cast<float>(i) * (1.0f / 512.0f), exponent) * 255.0f;
        table[i] = static_cast<unsigned char>(clampedIndex(v, 255));
    }

    // Alpha stays out of the mean, so transparency doesn't change the brightness of the colours.
    double sum = 0.0;
    uint64_t count = 0;
    for (uint64_t y = 0; y < h; ++y) {
        const float* row = img->row(y);
        for (uint64_t x = 0; x < w; ++x)
            for (int c = 0; c < cn; ++c)
                if (c != alpha) {
                    sum += row[x * cn + c];
                    ++count;
                }
    }
    const double mean = sum / static_cast<double>(count);
    // Scales the mean colour to 0.5: with a mean of 0.25, k is 2, and a sample of 0.25 reaches
    // table entry 256. In an all-black image k is infinite and 0 * k is NaN, which clampedIndex
    // turns into entry 0, so it stays black.
    const float k = static_cast<float>(0.5 / mean);

    std::unique_ptr<image<unsigned char>> out(new image<unsigned char>(w, h, cn));
    out->setChannelLayout(img->channelLayout());
    // A row writes only to its own row of out and the table and k are just read, so rows can run
    // in any order.
    const int64_t rows = static_cast<int64_t>(h);
#pragma omp parallel for schedule(static)
    for (int64_t y = 0; y < rows; ++y) {
        const float* src = img->row(static_cast<uint64_t>(y));
        unsigned char* dst = out->row(static_cast<uint64_t>(y));
        for (uint64_t i = 0; i < w * cn; ++i) {
            const float v = src[i];
            if (static_cast<int>(i % cn) == alpha)
                dst[i] = static_cast<unsigned char>(clampedIndex(v * 255.0f, 255));
            else
                dst[i] = table[clampedIndex((v * k) * 512.0f, 511)];
        }
    }
    return out.release();
}

// Applies the power 2.2 but can't undo the brightness scaling of floatImageToBytes, since k isn't
// stored: a sample of 0.25 coded as 186 comes back as about 0.5.
image<float>* byteImageToFloat(const image<unsigned char>* img) {
    if (!img)
        return nullptr;
    const uint64_t w = img->width, h = img->height;
    const int cn = img->channels;
    const int alpha = alphaChannel(img->channelLayout(), cn);
    // One entry for each byte value, so the lookup needs no clamping.
    float table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = std::pow(static_cast<float>(i) / 255.0f, 2.2f);

    std::unique_ptr<image<float>> out(new image<float>(w, h, cn));
    out->setChannelLayout(img->channelLayout());
    const int64_t rows = static_cast<int64_t>(h);
#pragma omp parallel for schedule(static)
    for (int64_t y = 0; y < rows; ++y) {
        const unsigned char* src = img->row(static_cast<uint64_t>(y));
        float* dst = out->row(static_cast<uint64_t>(y));
        for (uint64_t i = 0; i < w * cn; ++i)
            dst[i] = static_cast<int>(i % cn) == alpha ? src[i] / 255.0f : table[src[i]];
    }
    return out.release();
}
