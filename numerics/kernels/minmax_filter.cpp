#include "numerics/kernels/minmax_filter.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

struct MinOrder {
    template <typename T>
    static bool strictly(T a, T b) {
        return a < b;
    }
    template <typename T>
    static bool atLeast(T a, T b) {
        return a <= b;
    }
};

struct MaxOrder {
    template <typename T>
    static bool strictly(T a, T b) {
        return a > b;
    }
    template <typename T>
    static bool atLeast(T a, T b) {
        return a >= b;
    }
};

template <typename Order, typename T>
T pick(T a, T b) {
    return Order::strictly(b, a) ? b : a;
}

// Small radii: the direct extreme over the window, which the compiler turns
// into vector code over the interior of the row.
template <typename Order, typename T>
void rowPassDirect(const T* src, T* dst, int width, int channels, int radius) {
    const int n = width * channels;
    const int lo = std::min(radius, width) * channels, hi = std::max(width - radius, 0) * channels;
    auto clipped = [&](int i) {
        const int x = i / channels, c = i % channels;
        T best = src[i];
        for (int k = std::max(0, x - radius); k <= std::min(width - 1, x + radius); ++k)
            best = pick<Order>(best, src[k * channels + c]);
        dst[i] = best;
    };
    for (int i = 0; i < std::min(lo, n); ++i)
        clipped(i);
    for (int i = std::max(hi, lo); i < n; ++i)
        clipped(i);
    if (lo >= hi)
        return;
    for (int i = lo; i < hi; ++i)
        dst[i] = src[i];
    for (int k = 1; k <= radius; ++k) {
        const T* left = src - k * channels;
        const T* right = src + k * channels;
        for (int i = lo; i < hi; ++i)
            dst[i] = pick<Order>(pick<Order>(dst[i], left[i]), right[i]);
    }
}

// Radii up to this are filtered directly, in both directions.
constexpr int kDirectRadius = 3;

// Running extreme along a row, per channel. The position of the current
// extreme is kept so that the window is rescanned only when it leaves.
template <typename Order, typename T>
void rowPass(const T* src, T* dst, int width, int channels, int radius) {
    if (width <= 0 || channels <= 0)
        return;
    radius = std::max(radius, 0);
    if (radius <= kDirectRadius)
        return rowPassDirect<Order>(src, dst, width, channels, radius);
    for (int c = 0; c < channels; ++c) {
        const T* s = src + c;
        T* d = dst + c;
        T best = s[0];
        int pos = 0;
        const int initial = std::min(radius, width);
        for (int i = 1; i < initial; ++i) {
            if (Order::atLeast(s[i * channels], best)) {
                best = s[i * channels];
                pos = i;
            }
        }
        for (int x = 0; x < width; ++x) {
            if (x + radius < width) {
                const T v = s[(x + radius) * channels];
                if (Order::atLeast(v, best)) {
                    best = v;
                    pos = x + radius;
                }
            }
            if (pos < x - radius) {
                const int lo = x - radius, hi = std::min(width - 1, x + radius);
                best = s[lo * channels];
                pos = lo;
                for (int i = lo + 1; i <= hi; ++i) {
                    if (Order::atLeast(s[i * channels], best)) {
                        best = s[i * channels];
                        pos = i;
                    }
                }
            }
            d[x * channels] = best;
        }
    }
}

template <typename T>
void copyRows(const T* src, std::ptrdiff_t srcStride, T* dst, std::ptrdiff_t dstStride, std::size_t n,
              int height) {
    if (src == dst && srcStride == dstStride)
        return;
    for (int y = 0; y < height; ++y)
        std::memmove(dst + y * dstStride, src + y * srcStride, n * sizeof(T));
}

// Separable extreme filter: the row pass of every source row goes into a ring
// of window-height rows, and a per-sample index remembers which row of the
// window holds the current extreme. Every source row is consumed before the
// output row ry above it is written, so the filter works in place.
template <typename Order, typename T>
void extremeFilter(const T* src, std::ptrdiff_t srcStride, T* dst, std::ptrdiff_t dstStride, int width,
                   int height, int channels, int windowWidth, int windowHeight) {
    if (windowWidth < 1 || windowHeight < 1 || windowWidth % 2 == 0 || windowHeight % 2 == 0)
        return;
    if (width <= 0 || height <= 0 || channels <= 0)
        return;
    const std::size_t n = static_cast<std::size_t>(width) * channels;
    const int rx = (windowWidth - 1) / 2, ry = (windowHeight - 1) / 2;
    if ((rx == 0 && ry == 0) || width < windowWidth || height < windowHeight) {
        copyRows(src, srcStride, dst, dstStride, n, height);
        return;
    }

    const int wh = windowHeight;
    const std::size_t ptrBytes = wh * sizeof(T*);
    const std::size_t idxBytes = n * sizeof(int);
    const std::size_t bestBytes = n * sizeof(T);
    std::unique_ptr<unsigned char[]> block(
        new unsigned char[ptrBytes + idxBytes + bestBytes + wh * n * sizeof(T)]);
    T** window = reinterpret_cast<T**>(block.get());
    int* index = reinterpret_cast<int*>(block.get() + ptrBytes);
    T* best = reinterpret_cast<T*>(block.get() + ptrBytes + idxBytes);  // value at index, read contiguously
    T* ring = reinterpret_cast<T*>(block.get() + ptrBytes + idxBytes + bestBytes);
    auto slot = [&](int row) { return ring + static_cast<std::size_t>(row % wh) * n; };

    for (int y = 0; y < ry; ++y)
        rowPass<Order>(src + y * srcStride, slot(y), width, channels, rx);
    // Rows above the image repeat the first row.
    for (int j = 0; j <= ry; ++j)
        window[j] = slot(0);
    for (int j = 0; j < ry; ++j)
        window[ry + 1 + j] = slot(j);
    if (ry > 0) {
        for (std::size_t i = 0; i < n; ++i) {
            int k = 0;
            for (int j = 1; j < wh; ++j)
                if (Order::atLeast(window[j][i], window[k][i]))
                    k = j;
            index[i] = k;
            best[i] = window[k][i];
        }
    } else {
        std::fill(index, index + n, 0);
    }

    for (int y = 0; y < height; ++y) {
        std::memmove(window, window + 1, (wh - 1) * sizeof(T*));
        T* incoming;
        if (y + ry < height) {
            incoming = slot(y + ry);
            rowPass<Order>(src + (y + ry) * srcStride, incoming, width, channels, rx);
        } else {
            incoming = window[wh - 2];  // rows below the image repeat the last row
        }
        window[wh - 1] = incoming;

        T* out = dst + y * dstStride;
        if (wh <= 2 * kDirectRadius + 1) {
            // Short windows: the direct extreme of the window rows vectorises
            // and beats tracking positions.
            for (std::size_t i = 0; i < n; ++i)
                best[i] = window[0][i];
            for (int j = 1; j < wh; ++j) {
                const T* row = window[j];
                for (std::size_t i = 0; i < n; ++i)
                    best[i] = pick<Order>(best[i], row[i]);
            }
            std::memcpy(out, best, n * sizeof(T));
            continue;
        }
        for (std::size_t i = 0; i < n; ++i) {
            int k = index[i] - 1;
            if (k < 0) {
                k = 0;
                for (int j = 1; j < wh; ++j)
                    if (Order::atLeast(window[j][i], window[k][i]))
                        k = j;
                best[i] = window[k][i];
            } else if (Order::strictly(incoming[i], best[i])) {
                k = wh - 1;
                best[i] = incoming[i];
            }
            index[i] = k;
            out[i] = best[i];
        }
    }
}

}  // namespace

void rowMinFilter(const std::int32_t* src, std::int32_t* dst, int width, int channels, int radius) {
    rowPass<MinOrder>(src, dst, width, channels, radius);
}

void rowMinFilter(const std::uint16_t* src, std::uint16_t* dst, int width, int channels, int radius) {
    rowPass<MinOrder>(src, dst, width, channels, radius);
}

void rowMinFilter(const float* src, float* dst, int width, int channels, int radius) {
    rowPass<MinOrder>(src, dst, width, channels, radius);
}

void rowMaxFilter(const float* src, float* dst, int width, int channels, int radius) {
    rowPass<MaxOrder>(src, dst, width, channels, radius);
}

void minFilter(const std::uint16_t* src, std::ptrdiff_t srcStride, std::uint16_t* dst,
               std::ptrdiff_t dstStride, int width, int height, int channels, int windowWidth,
               int windowHeight) {
    extremeFilter<MinOrder>(src, srcStride, dst, dstStride, width, height, channels, windowWidth,
                            windowHeight);
}

void minFilter(const float* src, std::ptrdiff_t srcStride, float* dst, std::ptrdiff_t dstStride, int width,
               int height, int channels, int windowWidth, int windowHeight) {
    extremeFilter<MinOrder>(src, srcStride, dst, dstStride, width, height, channels, windowWidth,
                            windowHeight);
}

void maxFilter(const float* src, std::ptrdiff_t srcStride, float* dst, std::ptrdiff_t dstStride, int width,
               int height, int channels, int windowWidth, int windowHeight) {
    extremeFilter<MaxOrder>(src, srcStride, dst, dstStride, width, height, channels, windowWidth,
                            windowHeight);
}
