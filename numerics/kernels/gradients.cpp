#include "numerics/kernels/gradients.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "numerics/kernels/box_filter.h"

namespace {

// Horizontal derivative of one output row from its three source rows (the
// row itself standing in above the first and below the last row). At the
// first and last column the pixel itself stands in for its missing neighbour.
template <typename T, typename Acc, typename Out>
void sobelDxRow(const T* above, const T* row, const T* below, Out* out, int width, int channels) {
    const std::ptrdiff_t ch = channels;
    auto diff = [&](std::ptrdiff_t l, std::ptrdiff_t r) {
        return static_cast<Out>((static_cast<Acc>(above[r]) - static_cast<Acc>(above[l])) +
                                2 * (static_cast<Acc>(row[r]) - static_cast<Acc>(row[l])) +
                                (static_cast<Acc>(below[r]) - static_cast<Acc>(below[l])));
    };
    const std::ptrdiff_t last = (width - 1) * ch;
    for (std::ptrdiff_t q = 0; q < ch; ++q)
        out[q] = diff(q, std::min(ch, last) + q);
    for (std::ptrdiff_t t = ch; t < last; ++t)
        out[t] = diff(t - ch, t + ch);
    if (width > 1)
        for (std::ptrdiff_t q = 0; q < ch; ++q)
            out[last + q] = diff(last - ch + q, last + q);
}

template <typename T, typename Acc, typename Out>
void sobelDyRow(const T* above, const T* below, Out* out, int width, int channels) {
    const std::ptrdiff_t ch = channels;
    auto d = [&](std::ptrdiff_t t) { return static_cast<Acc>(below[t]) - static_cast<Acc>(above[t]); };
    const std::ptrdiff_t last = (width - 1) * ch;
    for (std::ptrdiff_t q = 0; q < ch; ++q)
        out[q] = static_cast<Out>(3 * d(q) + d(std::min(ch, last) + q));
    for (std::ptrdiff_t t = ch; t < last; ++t)
        out[t] = static_cast<Out>(d(t - ch) + 2 * d(t) + d(t + ch));
    if (width > 1)
        for (std::ptrdiff_t q = 0; q < ch; ++q)
            out[last + q] = static_cast<Out>(d(last - ch + q) + 3 * d(last + q));
}

template <bool Dx, typename T, typename Acc, typename Out>
void sobel(const T* src, std::ptrdiff_t srcStep, Out* dst, std::ptrdiff_t dstStep, int width, int height,
           int channels) {
    if (width <= 0 || height <= 0 || channels <= 0)
        return;
    for (int y = 0; y < height; ++y) {
        const T* above = src + std::max(y - 1, 0) * srcStep;
        const T* row = src + y * srcStep;
        const T* below = src + std::min(y + 1, height - 1) * srcStep;
        if (Dx)
            sobelDxRow<T, Acc>(above, row, below, dst + y * dstStep, width, channels);
        else
            sobelDyRow<T, Acc>(above, below, dst + y * dstStep, width, channels);
    }
}

}  // namespace

void sobelDx(const unsigned char* src, std::ptrdiff_t srcStep, short* dst, std::ptrdiff_t dstStep, int width,
             int height, int channels) {
    sobel<true, unsigned char, short>(src, srcStep, dst, dstStep, width, height, channels);
}

void sobelDy(const unsigned char* src, std::ptrdiff_t srcStep, short* dst, std::ptrdiff_t dstStep, int width,
             int height, int channels) {
    sobel<false, unsigned char, short>(src, srcStep, dst, dstStep, width, height, channels);
}

void sobelDxFloat(const float* src, std::ptrdiff_t srcStep, float* dst, std::ptrdiff_t dstStep, int width,
                  int height, int channels) {
    sobel<true, float, float>(src, srcStep, dst, dstStep, width, height, channels);
}

void sobelDyFloat(const float* src, std::ptrdiff_t srcStep, float* dst, std::ptrdiff_t dstStep, int width,
                  int height, int channels) {
    sobel<false, float, float>(src, srcStep, dst, dstStep, width, height, channels);
}

void cannyEdges(const float* src, std::ptrdiff_t srcStep, unsigned char* dst, std::ptrdiff_t dstStep,
                int width, int height, float lowThreshold, float highThreshold) {
    if (width <= 0 || height <= 0)
        return;
    if (lowThreshold > highThreshold)
        std::swap(lowThreshold, highThreshold);
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);

    // The Sobel derivatives are formed row by row as the magnitudes need them
    // (the same values as whole derivative images, without their memory):
    // slot y % 2 holds the derivatives of row y.
    std::vector<float> derivStore(4 * w);
    auto dxRow = [&](std::size_t y) { return derivStore.data() + (y % 2) * w; };
    auto dyRow = [&](std::size_t y) { return derivStore.data() + (2 + y % 2) * w; };
    auto derivatives = [&](std::size_t y) {
        const float* above = src + static_cast<std::ptrdiff_t>(y == 0 ? 0 : y - 1) * srcStep;
        const float* row = src + static_cast<std::ptrdiff_t>(y) * srcStep;
        const float* below = src + static_cast<std::ptrdiff_t>(y + 1 < h ? y + 1 : y) * srcStep;
        sobelDxRow<float, float>(above, row, below, dxRow(y), width, 1);
        sobelDyRow<float, float>(above, below, dyRow(y), width, 1);
    };

    // Three rows of L1 magnitudes, each with a zero on either side; the rows
    // beyond the image stay zero.
    std::vector<float> magStore(3 * (w + 2), 0.0f);
    float* prev = magStore.data();
    float* cur = prev + (w + 2);
    float* next = cur + (w + 2);
    auto magnitudes = [&](std::size_t y, float* out) {
        derivatives(y);
        const float* gx = dxRow(y);
        const float* gy = dyRow(y);
        for (std::size_t x = 0; x < w; ++x)
            out[x + 1] = std::fabs(gx[x]) + std::fabs(gy[x]);
    };
    magnitudes(0, cur);

    // 0 candidate, 1 not an edge, 2 edge; a border of 1 stops the hysteresis.
    const std::ptrdiff_t ms = static_cast<std::ptrdiff_t>(w) + 2;
    std::vector<unsigned char> map(static_cast<std::size_t>(ms) * (h + 2), 1);
    std::vector<std::ptrdiff_t> stack;
    stack.reserve(std::max<std::size_t>(1024, w * h / 10));

    const float tan22 = 0.41421357f;
    for (std::size_t y = 0; y < h; ++y) {
        if (y + 1 < h)
            magnitudes(y + 1, next);
        else
            std::fill(next, next + w + 2, 0.0f);
        const float* gx = dxRow(y);
        const float* gy = dyRow(y);
        unsigned char* m = map.data() + static_cast<std::ptrdiff_t>(y + 1) * ms + 1;
        bool previousIsEdge = false;
        for (std::size_t x = 0; x < w; ++x) {
            const float v = cur[x + 1];
            if (v > lowThreshold) {
                const float ax = std::fabs(gx[x]), ay = std::fabs(gy[x]);
                bool isMax;
                if (ay < tan22 * ax) {
                    isMax = v > cur[x] && v >= cur[x + 2];
                } else if (ay > (2 + tan22) * ax) {
                    isMax = v > prev[x + 1] && v >= next[x + 1];
                } else {
                    const int s = gx[x] * gy[x] > 0 ? 1 : -1;
                    isMax = v > prev[x + 1 - s] && v > next[x + 1 + s];
                }
                if (isMax) {
                    if (v > highThreshold && !previousIsEdge && m[x - ms] != 2) {
                        m[x] = 2;
                        stack.push_back(m + x - map.data());
                        previousIsEdge = true;
                    } else {
                        m[x] = 0;
                    }
                    continue;
                }
            }
            m[x] = 1;
            previousIsEdge = false;
        }
        std::swap(prev, cur);
        std::swap(cur, next);
    }

    const std::ptrdiff_t neighbours[8] = {-1, 1, -ms - 1, -ms, -ms + 1, ms - 1, ms, ms + 1};
    while (!stack.empty()) {
        const std::ptrdiff_t p = stack.back();
        stack.pop_back();
        for (std::ptrdiff_t d : neighbours) {
            if (map[p + d] == 0) {
                map[p + d] = 2;
                stack.push_back(p + d);
            }
        }
    }

    for (std::size_t y = 0; y < h; ++y) {
        const unsigned char* m = map.data() + static_cast<std::ptrdiff_t>(y + 1) * ms + 1;
        unsigned char* out = dst + static_cast<std::ptrdiff_t>(y) * dstStep;
        for (std::size_t x = 0; x < w; ++x)
            out[x] = m[x] == 2 ? 255 : 0;
    }
}

void adaptiveThresholdMean(const unsigned char* src, std::ptrdiff_t srcStep, unsigned char* dst,
                           std::ptrdiff_t dstStep, int width, int height, int blockSize, int offset) {
    if (blockSize < 0 || blockSize % 2 == 0)
        return;
    if (width <= 0 || height <= 0)
        return;
    const std::size_t w = static_cast<std::size_t>(width);
    std::vector<unsigned char> mean(w * static_cast<std::size_t>(height));
    boxFilter(src, srcStep, mean.data(), width, width, height, 1, blockSize, blockSize);
    // Entry i answers source - mean = i - 255.
    unsigned char table[768];
    for (int i = 0; i < 768; ++i)
        table[i] = static_cast<long long>(i) - 255 + offset > 0 ? 255 : 0;
    for (int y = 0; y < height; ++y) {
        const unsigned char* s = src + y * srcStep;
        const unsigned char* mn = mean.data() + y * w;
        unsigned char* d = dst + y * dstStep;
        for (std::size_t x = 0; x < w; ++x)
            d[x] = table[s[x] - mn[x] + 255];
    }
}
