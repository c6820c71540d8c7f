/*
 * Fills unset pixels from their set neighbours and sums weighted colours. fillImageHoles runs
 * fillPixelFromNeighbours over the interior in passes, with isPixelSet deciding which pixels are
 * holes and which may contribute. The accumulators are separate: they keep running weighted
 * channel sums beside the total weight, so dividing one by the other gives a mean.
 */
#include "document/images/filter_kernels.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

bool isPixelSet(const unsigned char* pixel, int cn) {
    switch (cn) {
        case 1:
            return pixel[0] != 0;
        case 3:
            return pixel[0] != 0 || pixel[1] != 0 || pixel[2] != 0;
        // Alpha alone decides here: opaque black is set, while a coloured pixel with zero alpha is
        // a hole.
        case 4:
            return pixel[3] != 0;
        default:
            return false;
    }
}

// src needs all eight neighbours in memory, as no bounds are checked; the caller keeps to interior
// pixels.
void fillPixelFromNeighbours(const unsigned char* src, unsigned char* out, std::ptrdiff_t rowStep, int cn) {
    if (isPixelSet(src, cn)) {
        std::memcpy(out, src, static_cast<size_t>(cn));
        return;
    }
    // Only counts of 1, 3 and 4 have set pixels, so four sums always suffice.
    int sums[4] = {0, 0, 0, 0};
    int count = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        const unsigned char* row = src + dy * rowStep;
        for (int dx = -1; dx <= 1; ++dx) {
            const unsigned char* p = row + dx * cn;
            if (!isPixelSet(p, cn))
                continue;
            for (int c = 0; c < cn; ++c)
                sums[c] += p[c];
            ++count;
        }
    }
    // With no set neighbour the sums are zero, so dividing by 1 leaves the pixel unset. Otherwise
    // the mean truncates: 10 and 13 give 23 / 2 = 11.
    const int divisor = count > 0 ? count : 1;
    for (int c = 0; c < cn; ++c)
        out[c] = static_cast<unsigned char>(c < 4 ? sums[c] / divisor : 0);
}

bool fillImageHoles(image<unsigned char>* img, int passes) {
    if (!img)
        return false;
    if (passes <= 0)
        return true;
    const uint64_t w = img->width, h = img->height;
    const int cn = img->channels;
    if (w == 0 || h == 0 || cn <= 0)
        return true;
    const size_t rowBytes = static_cast<size_t>(w) * static_cast<size_t>(cn);
    std::vector<unsigned char> scratch(checkedSampleCount(w, h, cn, 1));
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(img->stride);
    const int64_t rows = static_cast<int64_t>(h);
    // Each pass reads only img and writes only scratch, so rows can run in parallel and a hole
    // closes by one pixel per pass from its rim.
    for (int pass = 0; pass < passes; ++pass) {
        std::memset(scratch.data(), 0, scratch.size());
        if (w >= 3 && h >= 3) {
#pragma omp parallel for schedule(static)
            for (int64_t y = 1; y < rows - 1; ++y) {
                const unsigned char* src = img->row(static_cast<uint64_t>(y));
                unsigned char* dst = scratch.data() + static_cast<size_t>(y) * rowBytes;
                for (uint64_t x = 1; x + 1 < w; ++x)
                    fillPixelFromNeighbours(src + x * cn, dst + x * cn, step, cn);
            }
        }
        // Scratch rows are packed while image rows lie stride bytes apart, hence the copy row by
        // row.
        for (uint64_t y = 0; y < h; ++y)
            std::memcpy(img->row(y), scratch.data() + y * rowBytes, rowBytes);
    }
    return true;
}

// Red 200 at alpha 128 adds 25600 to r and 128 to a, so r / a is 200 again; transparent pixels add
// nothing.
void IntColorAccumulator::add(const unsigned char* rgba) {
    const int alpha = rgba[3];
    r += rgba[0] * alpha;
    g += rgba[1] * alpha;
    b += rgba[2] * alpha;
    a += alpha;
}

void ColorAccumulator::add(const unsigned char* rgb, double weight) {
    if (!rgb)
        return;
    r += rgb[0] * weight;
    g += rgb[1] * weight;
    b += rgb[2] * weight;
    w += weight;
}

// Alpha serves as the weight, so w grows by it.
void ColorAccumulator::add(const float* rgba) {
    const float alpha = rgba[3];
    r += static_cast<double>(rgba[0] * alpha);
    g += static_cast<double>(rgba[1] * alpha);
    b += static_cast<double>(rgba[2] * alpha);
    w += alpha;
}

void ColorAccumulator::add(const float* rgb, double weight) {
    if (!rgb)
        return;
    r += rgb[0] * weight;
    g += rgb[1] * weight;
    b += rgb[2] * weight;
    w += weight;
}
