#include "numerics/kernels/gradients.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "numerics/cpu_features.h"
#include "numerics/kernels/box_filter.h"
#include "numerics/kernels/row_bands.h"
#include "numerics/kernels/scratch_buffer.h"

namespace {

// Horizontal derivative of one output row from its three source rows (the
// row itself standing in above the first and below the last row). At the
// first and last column the pixel itself stands in for its missing neighbour.
// The row loops are always inlined, so that each caller's build (plain or
// AVX2) vectorises them.
template <typename T, typename Acc, typename Out>
__attribute__((always_inline)) inline void sobelDxRow(const T* above, const T* row, const T* below, Out* out,
                                                      int width, int channels) {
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
__attribute__((always_inline)) inline void sobelDyRow(const T* above, const T* below, Out* out, int width,
                                                      int channels) {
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

// The edge map of Canny: 0 candidate, 1 not an edge, 2 edge, 3 edge whose
// neighbours the hysteresis has taken in hand, with a border of 1 that stops
// the hysteresis; stride is width + 2.
struct CannyMap {
    unsigned char* cells;
    std::ptrdiff_t stride;
    std::size_t height;
    unsigned char* row(std::size_t y) const {
        return cells + static_cast<std::ptrdiff_t>(y + 1) * stride + 1;
    }
    // The first cell of image row y (the border cell before it); y = height
    // gives the end of the image rows.
    std::ptrdiff_t rowStart(std::size_t y) const { return static_cast<std::ptrdiff_t>(y + 1) * stride; }
};

// Whether any of the sixteen values from p exceeds t, in vector compares (the
// compiler leaves the plain loop scalar).
__attribute__((always_inline)) inline bool anyAbove16(const float* p, float t) {
#if defined(__SSE2__)
    const __m128 limit = _mm_set1_ps(t);
    const __m128 a = _mm_cmpgt_ps(_mm_loadu_ps(p), limit), b = _mm_cmpgt_ps(_mm_loadu_ps(p + 4), limit);
    const __m128 c = _mm_cmpgt_ps(_mm_loadu_ps(p + 8), limit), d = _mm_cmpgt_ps(_mm_loadu_ps(p + 12), limit);
    return _mm_movemask_ps(_mm_or_ps(_mm_or_ps(a, b), _mm_or_ps(c, d))) != 0;
#else
    int above = 0;
    for (int j = 0; j < 16; ++j)
        above |= p[j] > t;
    return above != 0;
#endif
}

// Classifies the pixels of one row by non-maximum suppression in four
// directions: 1 below the low threshold or not a maximum, else 2 above the
// high threshold and 0 (candidate) between. prev, cur and next are L1
// magnitudes with a zero on either side. Most pixels fall below the low
// threshold, which the first test settles. The map cells of the edges (m[0]
// is cell first) are appended to seeds, in row order.
__attribute__((always_inline)) inline void cannySuppressRow(const float* prev, const float* cur,
                                                            const float* next, const float* gx,
                                                            const float* gy, unsigned char* m, std::size_t w,
                                                            float low, float high, std::ptrdiff_t first,
                                                            std::vector<std::ptrdiff_t>& seeds) {
    const float tan22 = 0.41421357f;
    constexpr std::size_t kRun = 16;
    for (std::size_t x = 0; x < w; ++x) {
        // Runs of pixels all at or below the low threshold are settled in one
        // vector test.
        if (x % kRun == 0 && x + kRun <= w) {
            if (!anyAbove16(cur + x + 1, low)) {
                std::memset(m + x, 1, kRun);
                x += kRun - 1;
                continue;
            }
        }
        const float v = cur[x + 1];
        unsigned char mark = 1;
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
                mark = v > high ? 2 : 0;
                if (mark == 2)
                    seeds.push_back(first + static_cast<std::ptrdiff_t>(x));
            }
        }
        m[x] = mark;
    }
}

// Both derivatives of one row and their L1 magnitudes in one sweep, with the
// operations of sobelDxRow and sobelDyRow in their order (the same bits).
__attribute__((always_inline)) inline void cannyGradientRow(const float* __restrict above,
                                                            const float* __restrict row,
                                                            const float* __restrict below,
                                                            float* __restrict gx, float* __restrict gy,
                                                            float* __restrict magnitude, int width) {
    auto edge = [&](int x, int l, int r, bool first) {
        gx[x] = ((above[r] - above[l]) + 2 * (row[r] - row[l])) + (below[r] - below[l]);
        const float dl = below[l] - above[l], dr = below[r] - above[r];
        gy[x] = first ? 3 * dl + dr : dl + 3 * dr;
        magnitude[x] = std::fabs(gx[x]) + std::fabs(gy[x]);
    };
    if (width == 1)
        return edge(0, 0, 0, true);  // the pixel stands in for both neighbours
    edge(0, 0, 1, true);
    // The output rows never overlap the source rows or one another.
#pragma GCC ivdep
    for (int x = 1; x < width - 1; ++x) {
        const float dx =
            ((above[x + 1] - above[x - 1]) + 2 * (row[x + 1] - row[x - 1])) + (below[x + 1] - below[x - 1]);
        const float dy =
            ((below[x - 1] - above[x - 1]) + 2 * (below[x] - above[x])) + (below[x + 1] - above[x + 1]);
        gx[x] = dx;
        gy[x] = dy;
        magnitude[x] = std::fabs(dx) + std::fabs(dy);
    }
    edge(width - 1, width - 2, width - 1, false);
}

// Derivatives, magnitudes and suppression of the rows y0 .. y1 - 1 into the
// map, the cells of its edges into seeds. The Sobel derivatives are formed row by row as the magnitudes need
// them (slot y % 2 holds those of row y); three rows of L1 magnitudes carry a zero on either side, and the
// rows beyond the image stay zero.
__attribute__((always_inline)) inline bool cannyBand(const float* src, std::ptrdiff_t srcStep, std::size_t w,
                                                     std::size_t h, float low, float high,
                                                     const CannyMap& map, std::size_t y0, std::size_t y1,
                                                     std::vector<std::ptrdiff_t>& seeds) {
    thread_local ScratchBuffer scratch;
    float* derivStore = scratch.get<float>(4 * w + 3 * (w + 2));
    if (!derivStore)
        return false;
    const int width = static_cast<int>(w);
    auto dxRow = [&](std::size_t y) { return derivStore + (y % 2) * w; };
    auto dyRow = [&](std::size_t y) { return derivStore + (2 + y % 2) * w; };
    float* prev = derivStore + 4 * w;
    float* cur = prev + (w + 2);
    float* next = cur + (w + 2);
    std::fill(prev, prev + 3 * (w + 2), 0.0f);
    // Inlined so that the AVX2 build of the band covers the derivatives too.
    auto magnitudes = [&](std::size_t y, float* out) __attribute__((always_inline)) {
        const float* above = src + static_cast<std::ptrdiff_t>(y == 0 ? 0 : y - 1) * srcStep;
        const float* row = src + static_cast<std::ptrdiff_t>(y) * srcStep;
        const float* below = src + static_cast<std::ptrdiff_t>(y + 1 < h ? y + 1 : y) * srcStep;
        float* gx = dxRow(y);
        float* gy = dyRow(y);
        cannyGradientRow(above, row, below, gx, gy, out + 1, width);
    };
    if (y0 > 0)
        magnitudes(y0 - 1, prev);
    magnitudes(y0, cur);
    for (std::size_t y = y0; y < y1; ++y) {
        if (y + 1 < h)
            magnitudes(y + 1, next);
        else
            std::fill(next, next + w + 2, 0.0f);
        cannySuppressRow(prev, cur, next, dxRow(y), dyRow(y), map.row(y), w, low, high, map.rowStart(y) + 1,
                         seeds);
        std::swap(prev, cur);
        std::swap(cur, next);
    }
    return true;
}

bool cannyBandDefault(const float* src, std::ptrdiff_t srcStep, std::size_t w, std::size_t h, float low,
                      float high, const CannyMap& map, std::size_t y0, std::size_t y1,
                      std::vector<std::ptrdiff_t>& seeds) {
    return cannyBand(src, srcStep, w, h, low, high, map, y0, y1, seeds);
}

__attribute__((target("avx2"))) bool cannyBandAvx2(const float* src, std::ptrdiff_t srcStep, std::size_t w,
                                                   std::size_t h, float low, float high, const CannyMap& map,
                                                   std::size_t y0, std::size_t y1,
                                                   std::vector<std::ptrdiff_t>& seeds) {
    return cannyBand(src, srcStep, w, h, low, high, map, y0, y1, seeds);
}

// The eight neighbours of a map cell.
struct Neighbours {
    std::ptrdiff_t offsets[8];
    explicit Neighbours(std::ptrdiff_t ms) : offsets{-1, 1, -ms - 1, -ms, -ms + 1, ms - 1, ms, ms + 1} {}
};

// Hysteresis inside the rows y0 .. y1 - 1 from their edges (seeds, in row
// order): every candidate joined to an edge of these rows through candidates
// of these rows becomes an edge. Candidates beyond the band that touch such an
// edge are noted in crossings, unread, for the pass over the whole map. Only
// the band's own cells are read, so other bands may still be in suppression.
void cannyGrowInBand(const CannyMap& map, std::size_t y0, std::size_t y1,
                     const std::vector<std::ptrdiff_t>& seeds, std::vector<std::ptrdiff_t>& stack,
                     std::vector<std::ptrdiff_t>& crossings) {
    const Neighbours around(map.stride);
    const std::ptrdiff_t bandBegin = map.rowStart(y0), bandEnd = map.rowStart(y1);
    const std::ptrdiff_t imageBegin = map.rowStart(0), imageEnd = map.rowStart(map.height);
    unsigned char* cells = map.cells;
    for (const std::ptrdiff_t seed : seeds) {
        if (cells[seed] != 2)
            continue;
        cells[seed] = 3;
        stack.push_back(seed);
        while (!stack.empty()) {
            const std::ptrdiff_t p = stack.back();
            stack.pop_back();
            for (std::ptrdiff_t d : around.offsets) {
                const std::ptrdiff_t q = p + d;
                if (q >= bandBegin && q < bandEnd) {
                    if (cells[q] == 0) {
                        cells[q] = 3;
                        stack.push_back(q);
                    }
                } else if (q >= imageBegin && q < imageEnd) {
                    crossings.push_back(q);
                }
            }
        }
    }
}

// The destination rows y0 .. y1 - 1 from the map: 255 on edges, else 0.
void cannyWriteRows(const CannyMap& map, std::size_t y0, std::size_t y1, unsigned char* dst,
                    std::ptrdiff_t dstStep) {
    const std::size_t w = static_cast<std::size_t>(map.stride) - 2;
    for (std::size_t y = y0; y < y1; ++y) {
        const unsigned char* m = map.row(y);
        unsigned char* out = dst + static_cast<std::ptrdiff_t>(y) * dstStep;
        for (std::size_t x = 0; x < w; ++x)
            out[x] = m[x] >= 2 ? 255 : 0;
    }
}

// Per-thread working lists of the bands, kept between calls.
struct CannyLists {
    std::vector<std::ptrdiff_t> seeds, stack, crossings;
};

}  // namespace

void cannyEdges(const float* src, std::ptrdiff_t srcStep, unsigned char* dst, std::ptrdiff_t dstStep,
                int width, int height, float lowThreshold, float highThreshold) {
    if (width <= 0 || height <= 0)
        return;
    if (lowThreshold > highThreshold)
        std::swap(lowThreshold, highThreshold);
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);

    // The map and the lists stay with their threads between calls, so large
    // images do not fault in fresh pages every time.
    thread_local ScratchBuffer mapScratch;
    const std::ptrdiff_t ms = static_cast<std::ptrdiff_t>(w) + 2;
    const CannyMap map{mapScratch.get<unsigned char>(static_cast<std::size_t>(ms) * (h + 2)), ms, h};
    if (!map.cells)
        throw std::bad_alloc();
    std::fill(map.cells, map.cells + ms, 1);
    std::fill(map.cells + static_cast<std::ptrdiff_t>(h + 1) * ms,
              map.cells + static_cast<std::ptrdiff_t>(h + 2) * ms, 1);
    for (std::size_t y = 0; y < h; ++y) {
        map.row(y)[-1] = 1;
        map.row(y)[w] = 1;
    }

    // One parallel region: each band is suppressed, grown from its own edges
    // and written out while its rows are still in cache. The crossings between
    // bands are followed over the whole map afterwards, and the few
    // destination pixels they add are set there. The edge map is the set of
    // candidates joined to an edge, whatever the order in which they are
    // reached.
    const auto band = (cpuFeatures() & kCpuAvx2) ? cannyBandAvx2 : cannyBandDefault;
    const int threads = std::max(1, std::min(omp_get_max_threads(), height / 8));
    const int bands = std::max(threads, std::min(4 * threads, height / 8));
    auto rows = [&](int b) {
        return std::pair<std::size_t, std::size_t>(h * static_cast<std::size_t>(b) / bands,
                                                   h * static_cast<std::size_t>(b + 1) / bands);
    };
    std::vector<CannyLists*> lists(static_cast<std::size_t>(threads), nullptr);
    std::atomic<bool> failed{false};
#pragma omp parallel num_threads(threads)
    {
        thread_local CannyLists mine;
        mine.crossings.clear();
        lists[static_cast<std::size_t>(omp_get_thread_num())] = &mine;
#pragma omp for schedule(dynamic, 1)
        for (int b = 0; b < bands; ++b) {
            if (failed)
                continue;
            const auto [y0, y1] = rows(b);
            try {
                mine.seeds.clear();
                if (!band(src, srcStep, w, h, lowThreshold, highThreshold, map, y0, y1, mine.seeds)) {
                    failed = true;
                    continue;
                }
                cannyGrowInBand(map, y0, y1, mine.seeds, mine.stack, mine.crossings);
                cannyWriteRows(map, y0, y1, dst, dstStep);
            } catch (const std::bad_alloc&) {
                failed = true;
            }
        }
    }
    if (failed)
        throw std::bad_alloc();

    std::vector<std::ptrdiff_t>& stack = lists[0]->crossings;
    for (std::size_t t = 1; t < lists.size(); ++t)
        if (lists[t])
            stack.insert(stack.end(), lists[t]->crossings.begin(), lists[t]->crossings.end());
    unsigned char* cells = map.cells;
    auto becomeEdge = [&](std::ptrdiff_t p) {
        cells[p] = 3;
        dst[(p / ms - 1) * dstStep + p % ms - 1] = 255;
    };
    for (std::size_t i = 0; i < stack.size(); ++i)  // the noted candidates become edges first
        if (cells[stack[i]] == 0)
            becomeEdge(stack[i]);
        else
            stack[i] = -1;
    stack.erase(std::remove(stack.begin(), stack.end(), std::ptrdiff_t(-1)), stack.end());
    const Neighbours around(ms);
    while (!stack.empty()) {
        const std::ptrdiff_t p = stack.back();
        stack.pop_back();
        for (std::ptrdiff_t d : around.offsets) {
            if (cells[p + d] == 0) {
                becomeEdge(p + d);
                stack.push_back(p + d);
            }
        }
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
    if (width >= blockSize && height >= blockSize) {
        boxFilter(src, srcStep, mean.data(), width, width, height, 1, blockSize, blockSize);
    } else {
        // The box filter copies an image smaller than its window, which would make every pixel its
        // own mean; half a window of repeated edges on every side gives each pixel its full window.
        const int r = blockSize / 2, pw = width + 2 * r, ph = height + 2 * r;
        std::vector<unsigned char> padded(static_cast<std::size_t>(pw) * static_cast<std::size_t>(ph));
        for (int y = 0; y < ph; ++y) {
            const unsigned char* s = src + std::min(std::max(y - r, 0), height - 1) * srcStep;
            unsigned char* d = padded.data() + static_cast<std::size_t>(y) * pw;
            for (int x = 0; x < pw; ++x)
                d[x] = s[std::min(std::max(x - r, 0), width - 1)];
        }
        std::vector<unsigned char> paddedMean(padded.size());
        boxFilter(padded.data(), pw, paddedMean.data(), pw, pw, ph, 1, blockSize, blockSize);
        for (int y = 0; y < height; ++y)
            std::copy_n(paddedMean.data() + static_cast<std::size_t>(y + r) * pw + r, w, mean.data() + y * w);
    }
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
