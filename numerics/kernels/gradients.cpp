#include "numerics/kernels/gradients.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "numerics/kernels/box_filter.h"
#include "numerics/kernels/row_bands.h"
#include "numerics/kernels/scratch_buffer.h"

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
    // Rows are independent; the destination must not overlap the source.
    forEachRowBand(height, 16, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const T* above = src + std::max(y - 1, 0) * srcStep;
            const T* row = src + y * srcStep;
            const T* below = src + std::min(y + 1, height - 1) * srcStep;
            if (Dx)
                sobelDxRow<T, Acc>(above, row, below, dst + y * dstStep, width, channels);
            else
                sobelDyRow<T, Acc>(above, below, dst + y * dstStep, width, channels);
        }
        return true;
    });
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

namespace {

// The edge map of Canny: 0 candidate, 1 not an edge, 2 edge, with a border of
// 1 that stops the hysteresis; stride is width + 2.
struct CannyMap {
    unsigned char* cells;
    std::ptrdiff_t stride;
    unsigned char* row(std::size_t y) const {
        return cells + static_cast<std::ptrdiff_t>(y + 1) * stride + 1;
    }
};

// Derivatives, magnitudes and non-maximum suppression of the rows y0 .. y1 - 1
// into the map, pushing the strong edges found onto stack. The Sobel
// derivatives are formed row by row as the magnitudes need them (slot y % 2
// holds those of row y); three rows of L1 magnitudes carry a zero on either
// side, and the rows beyond the image stay zero.
bool cannyBand(const float* src, std::ptrdiff_t srcStep, std::size_t w, std::size_t h, float low, float high,
               const CannyMap& map, std::size_t y0, std::size_t y1, std::vector<std::ptrdiff_t>& stack) {
    thread_local ScratchBuffer scratch;
    float* derivStore = scratch.get<float>(4 * w + 3 * (w + 2));
    if (!derivStore)
        return false;
    const int width = static_cast<int>(w);
    auto dxRow = [&](std::size_t y) { return derivStore + (y % 2) * w; };
    auto dyRow = [&](std::size_t y) { return derivStore + (2 + y % 2) * w; };
    auto derivatives = [&](std::size_t y) {
        const float* above = src + static_cast<std::ptrdiff_t>(y == 0 ? 0 : y - 1) * srcStep;
        const float* row = src + static_cast<std::ptrdiff_t>(y) * srcStep;
        const float* below = src + static_cast<std::ptrdiff_t>(y + 1 < h ? y + 1 : y) * srcStep;
        sobelDxRow<float, float>(above, row, below, dxRow(y), width, 1);
        sobelDyRow<float, float>(above, below, dyRow(y), width, 1);
    };
    float* prev = derivStore + 4 * w;
    float* cur = prev + (w + 2);
    float* next = cur + (w + 2);
    std::fill(prev, prev + 3 * (w + 2), 0.0f);
    auto magnitudes = [&](std::size_t y, float* out) {
        derivatives(y);
        const float* gx = dxRow(y);
        const float* gy = dyRow(y);
        for (std::size_t x = 0; x < w; ++x)
            out[x + 1] = std::fabs(gx[x]) + std::fabs(gy[x]);
    };
    if (y0 > 0)
        magnitudes(y0 - 1, prev);
    magnitudes(y0, cur);

    const std::ptrdiff_t ms = map.stride;
    const float tan22 = 0.41421357f;
    for (std::size_t y = y0; y < y1; ++y) {
        if (y + 1 < h)
            magnitudes(y + 1, next);
        else
            std::fill(next, next + w + 2, 0.0f);
        const float* gx = dxRow(y);
        const float* gy = dyRow(y);
        unsigned char* m = map.row(y);
        // A strong maximum next to an edge found already (to its left, or
        // above within this band) is left a candidate: the hysteresis reaches
        // it from that edge, so fewer points go on the stack for the same map.
        const bool checkAbove = y > y0;
        bool previousIsEdge = false;
        for (std::size_t x = 0; x < w; ++x) {
            const float v = cur[x + 1];
            if (v > low) {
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
                    if (v > high && !previousIsEdge && !(checkAbove && m[x - ms] == 2)) {
                        m[x] = 2;
                        stack.push_back(m + x - map.cells);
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
    return true;
}

}  // namespace

void cannyEdges(const float* src, std::ptrdiff_t srcStep, unsigned char* dst, std::ptrdiff_t dstStep,
                int width, int height, float lowThreshold, float highThreshold) {
    if (width <= 0 || height <= 0)
        return;
    if (lowThreshold > highThreshold)
        std::swap(lowThreshold, highThreshold);
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);

    // The map and the stacks stay with their threads between calls, so large
    // images do not fault in fresh pages every time.
    thread_local ScratchBuffer mapScratch;
    const std::ptrdiff_t ms = static_cast<std::ptrdiff_t>(w) + 2;
    const CannyMap map{mapScratch.get<unsigned char>(static_cast<std::size_t>(ms) * (h + 2)), ms};
    if (!map.cells)
        throw std::bad_alloc();
    std::fill(map.cells, map.cells + ms, 1);
    std::fill(map.cells + static_cast<std::ptrdiff_t>(h + 1) * ms,
              map.cells + static_cast<std::ptrdiff_t>(h + 2) * ms, 1);
    for (std::size_t y = 0; y < h; ++y) {
        map.row(y)[-1] = 1;
        map.row(y)[w] = 1;
    }

    // Suppression over row bands; each thread collects the strong edges of
    // its bands. The edge map does not depend on the order in which the
    // hysteresis then visits them.
    const int threads = std::max(1, std::min(omp_get_max_threads(), height / 8));
    const int bands = std::max(threads, std::min(4 * threads, height / 8));
    std::vector<std::vector<std::ptrdiff_t>*> stacks(static_cast<std::size_t>(threads), nullptr);
    std::atomic<bool> failed{false};
#pragma omp parallel num_threads(threads)
    {
        thread_local std::vector<std::ptrdiff_t> mine;
        mine.clear();
        stacks[static_cast<std::size_t>(omp_get_thread_num())] = &mine;
#pragma omp for schedule(dynamic, 1)
        for (int b = 0; b < bands; ++b) {
            const std::size_t y0 = h * static_cast<std::size_t>(b) / bands;
            const std::size_t y1 = h * static_cast<std::size_t>(b + 1) / bands;
            try {
                if (!cannyBand(src, srcStep, w, h, lowThreshold, highThreshold, map, y0, y1, mine))
                    failed = true;
            } catch (const std::bad_alloc&) {
                failed = true;
            }
        }
    }
    if (failed)
        throw std::bad_alloc();

    std::vector<std::ptrdiff_t>& stack = *stacks[0];
    for (std::size_t t = 1; t < stacks.size(); ++t)
        if (stacks[t])
            stack.insert(stack.end(), stacks[t]->begin(), stacks[t]->end());
    unsigned char* cells = map.cells;
    const std::ptrdiff_t neighbours[8] = {-1, 1, -ms - 1, -ms, -ms + 1, ms - 1, ms, ms + 1};
    while (!stack.empty()) {
        const std::ptrdiff_t p = stack.back();
        stack.pop_back();
        for (std::ptrdiff_t d : neighbours) {
            if (cells[p + d] == 0) {
                cells[p + d] = 2;
                stack.push_back(p + d);
            }
        }
    }

#pragma omp parallel for schedule(static) num_threads(threads)
    for (int y = 0; y < height; ++y) {
        const unsigned char* m = map.row(static_cast<std::size_t>(y));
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
