#include "numerics/kernels/minmax_filter.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "numerics/cpu_features.h"
#include "numerics/kernels/row_bands.h"
#include "numerics/kernels/scratch_buffer.h"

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

// Float samples are ordered by IEEE 754 totalOrder: -NaN < -inf < ... < -0 <
// +0 < ... < +inf < +NaN, NaNs by their payload. As signed integers these keys
// keep that order, every bit pattern in a place of its own.
std::int32_t orderKey(float v) {
    std::int32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits ^ ((bits >> 31) & 0x7FFFFFFF);
}

float fromOrderKey(std::int32_t key) {
    const std::int32_t bits = key ^ ((key >> 31) & 0x7FFFFFFF);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// ---------------------------------------------------------------------------
// Exact extremes. When every set of equal samples is bitwise equal (no NaN,
// no -0 beside +0) the extreme of a window is one definite value, whatever
// the order of the comparisons, so any split of the rows, and any vector
// path, gives the same bits; for such floats the comparison operators agree
// with totalOrder. Windows up to seven samples (rows) compare directly;
// longer ones by doubling: level k holds the extreme of 2^k consecutive
// samples (rows), each level one comparison from the one below, and a window
// of w >= 2^K is the extreme of two overlapping level-K blocks.

constexpr int kDirectWindow = 2 * kDirectRadius + 1;

int floorLog2(int w) {
    int k = 0;
    while ((2 << k) <= w)
        ++k;
    return k;
}

// The loops of the exact form; compiled once plainly and once for AVX2.
template <typename Order, typename T>
struct ExactKernels {
    // a[i] = extreme(a[i], a[i + d]) for i < count, in place front to back.
    __attribute__((always_inline)) static void doubling(T* a, std::ptrdiff_t count, std::ptrdiff_t d) {
        for (std::ptrdiff_t i = 0; i < count; ++i)
            a[i] = pick<Order>(a[i], a[i + d]);
    }
    // out[i] = extreme over j < K of rows[j][i], in one pass.
    template <int K>
    __attribute__((always_inline)) static void extremeOfFixed(const T* const* rows, T* out,
                                                              std::ptrdiff_t count) {
        const T* r[K];
        for (int j = 0; j < K; ++j)
            r[j] = rows[j];
        for (std::ptrdiff_t i = 0; i < count; ++i) {
            T best = r[0][i];
            for (int j = 1; j < K; ++j)
                best = pick<Order>(best, r[j][i]);
            out[i] = best;
        }
    }
    // The same for 1 <= k <= 7 rows.
    __attribute__((always_inline)) static void extremeOf(const T* const* rows, int k, T* out,
                                                         std::ptrdiff_t count) {
        switch (k) {
            case 1:
                return extremeOfFixed<1>(rows, out, count);
            case 2:
                return extremeOfFixed<2>(rows, out, count);
            case 3:
                return extremeOfFixed<3>(rows, out, count);
            case 4:
                return extremeOfFixed<4>(rows, out, count);
            case 5:
                return extremeOfFixed<5>(rows, out, count);
            case 6:
                return extremeOfFixed<6>(rows, out, count);
            default:
                return extremeOfFixed<7>(rows, out, count);
        }
    }
    // 1 when a float sample is a NaN or a -0, else 0; 0 for other types.
    __attribute__((always_inline)) static std::uint32_t specialFlag(const T* p) {
        if (!std::is_same<T, float>::value)
            return 0;
        std::uint32_t bits;
        std::memcpy(&bits, p, sizeof bits);
        // Negative zero, or an exponent of all ones with a nonzero mantissa.
        return static_cast<std::uint32_t>(bits == 0x80000000u) |
               static_cast<std::uint32_t>((bits & 0x7FFFFFFFu) > 0x7F800000u);
    }
    // Whether a float row holds a NaN or a -0.
    __attribute__((always_inline)) static bool special(const T* row, std::ptrdiff_t count) {
        if (!std::is_same<T, float>::value)
            return false;
        std::uint32_t flagged = 0;
        for (std::ptrdiff_t i = 0; i < count; ++i)
            flagged |= specialFlag(row + i);
        return flagged != 0;
    }
    // One output row of a K x K window (K <= 7) in one sweep over samples
    // from .. to - 1 (their horizontal windows inside the row): the row pass
    // of the incoming source row into its ring row, the extreme of that and
    // the K - 1 older ring rows into out, and the NaN / -0 test of the
    // incoming samples. Reading the source, the ring and writing the output in
    // the same loop keeps the memory reads and writes going together.
    template <int K>
    __attribute__((always_inline)) static std::uint32_t fusedRowFixed(const T* src, T* incoming,
                                                                      const T* const* older, T* out,
                                                                      std::ptrdiff_t c, std::ptrdiff_t from,
                                                                      std::ptrdiff_t to) {
        const T* o[K - 1];
        for (int j = 0; j < K - 1; ++j)
            o[j] = older[j];
        const std::ptrdiff_t r = (K - 1) / 2;
        std::uint32_t flagged = 0;
#pragma GCC ivdep
        for (std::ptrdiff_t i = from; i < to; ++i) {
            T h = src[i - r * c];
            for (int j = 1; j < K; ++j)
                h = pick<Order>(h, src[i + (j - r) * c]);
            incoming[i] = h;
            T best = h;
            for (int j = 0; j < K - 1; ++j)
                best = pick<Order>(best, o[j][i]);
            out[i] = best;
            flagged |= specialFlag(src + i);
        }
        return flagged;
    }
    __attribute__((always_inline)) static std::uint32_t fusedRow(int k, const T* src, T* incoming,
                                                                 const T* const* older, T* out,
                                                                 std::ptrdiff_t c, std::ptrdiff_t from,
                                                                 std::ptrdiff_t to) {
        switch (k) {
            case 3:
                return fusedRowFixed<3>(src, incoming, older, out, c, from, to);
            case 5:
                return fusedRowFixed<5>(src, incoming, older, out, c, from, to);
            default:
                return fusedRowFixed<7>(src, incoming, older, out, c, from, to);
        }
    }
};

template <typename Order, typename T>
void doublingDefault(T* a, std::ptrdiff_t count, std::ptrdiff_t d) {
    ExactKernels<Order, T>::doubling(a, count, d);
}
template <typename Order, typename T>
__attribute__((target("avx2"))) void doublingAvx2(T* a, std::ptrdiff_t count, std::ptrdiff_t d) {
    ExactKernels<Order, T>::doubling(a, count, d);
}
template <typename Order, typename T>
void extremeOfDefault(const T* const* rows, int k, T* out, std::ptrdiff_t count) {
    ExactKernels<Order, T>::extremeOf(rows, k, out, count);
}
template <typename Order, typename T>
__attribute__((target("avx2"))) void extremeOfAvx2(const T* const* rows, int k, T* out,
                                                   std::ptrdiff_t count) {
    ExactKernels<Order, T>::extremeOf(rows, k, out, count);
}
template <typename Order, typename T>
std::uint32_t fusedRowDefault(int k, const T* src, T* incoming, const T* const* older, T* out,
                              std::ptrdiff_t c, std::ptrdiff_t from, std::ptrdiff_t to) {
    return ExactKernels<Order, T>::fusedRow(k, src, incoming, older, out, c, from, to);
}
template <typename Order, typename T>
__attribute__((target("avx2"))) std::uint32_t fusedRowAvx2(int k, const T* src, T* incoming,
                                                           const T* const* older, T* out, std::ptrdiff_t c,
                                                           std::ptrdiff_t from, std::ptrdiff_t to) {
    return ExactKernels<Order, T>::fusedRow(k, src, incoming, older, out, c, from, to);
}
template <typename Order, typename T>
bool specialDefault(const T* row, std::ptrdiff_t count) {
    return ExactKernels<Order, T>::special(row, count);
}
template <typename Order, typename T>
__attribute__((target("avx2"))) bool specialAvx2(const T* row, std::ptrdiff_t count) {
    return ExactKernels<Order, T>::special(row, count);
}

template <typename Order, typename T>
struct ExactLoops {
    void (*doubling)(T*, std::ptrdiff_t, std::ptrdiff_t);
    void (*extremeOf)(const T* const*, int, T*, std::ptrdiff_t);
    bool (*special)(const T*, std::ptrdiff_t);
    std::uint32_t (*fusedRow)(int, const T*, T*, const T* const*, T*, std::ptrdiff_t, std::ptrdiff_t,
                              std::ptrdiff_t);

    static ExactLoops forThisProcessor() {
        if (cpuFeatures() & kCpuAvx2)
            return {doublingAvx2<Order, T>, extremeOfAvx2<Order, T>, specialAvx2<Order, T>,
                    fusedRowAvx2<Order, T>};
        return {doublingDefault<Order, T>, extremeOfDefault<Order, T>, specialDefault<Order, T>,
                fusedRowDefault<Order, T>};
    }
};

// Row pass of the exact form on the row widened by rx repeated edge samples
// on either side (pad holds (width + 2 rx) * channels samples). False, with
// nothing written, when the row holds a NaN or a -0.
template <typename Order, typename T>
bool exactRowPass(const ExactLoops<Order, T>& loops, const T* src, T* out, T* pad, int width, int channels,
                  int rx) {
    const std::ptrdiff_t c = channels, n = static_cast<std::ptrdiff_t>(width) * c;
    if (loops.special(src, n))
        return false;
    if (rx == 0) {
        std::memcpy(out, src, static_cast<std::size_t>(n) * sizeof(T));
        return true;
    }
    const int w = 2 * rx + 1;
    if (w <= kDirectWindow) {
        // Columns whose window lies inside the row straight from it; the rx
        // at either end clipped.
        const int inner0 = std::min(rx, width), inner1 = std::max(inner0, width - rx);
        auto clipped = [&](int x) {
            for (std::ptrdiff_t q = 0; q < c; ++q) {
                T best = src[x * c + q];
                for (int k = std::max(0, x - rx); k <= std::min(width - 1, x + rx); ++k)
                    best = pick<Order>(best, src[k * c + q]);
                out[x * c + q] = best;
            }
        };
        for (int x = 0; x < inner0; ++x)
            clipped(x);
        for (int x = inner1; x < width; ++x)
            clipped(x);
        if (inner1 > inner0) {
            const T* shifted[kDirectWindow];
            for (int j = 0; j < w; ++j)
                shifted[j] = src + (inner0 + j - rx) * c;
            loops.extremeOf(shifted, w, out + inner0 * c, (inner1 - inner0) * c);
        }
        return true;
    }
    for (std::ptrdiff_t q = 0; q < c; ++q) {
        for (int j = 0; j < rx; ++j) {
            pad[j * c + q] = src[q];
            pad[(rx + width + j) * c + q] = src[n - c + q];
        }
    }
    std::memcpy(pad + rx * c, src, static_cast<std::size_t>(n) * sizeof(T));
    const int levels = floorLog2(w);
    const std::ptrdiff_t total = n + 2 * rx * c;
    for (int k = 0; k < levels; ++k)
        loops.doubling(pad, total - (std::ptrdiff_t(2) << k) * c + c, (std::ptrdiff_t(1) << k) * c);
    const T* blocks[2] = {pad, pad + (w - (1 << levels)) * c};
    loops.extremeOf(blocks, 2, out, n);
    return true;
}

// The exact form over the output rows y0 .. y1 - 1, reading virtual rows
// (source row v clamped to the image). Short windows keep the row passes of
// the window in a ring of wh rows. Long ones keep level k of virtual row v
// (the extreme of the row passes of v .. v + 2^k - 1) in a ring of 2^k + 1
// rows (the top level in one of wh - 2^K + 1), filled as each incoming row
// completes one more row of every level. Stops at the first source row holding
// a NaN or a -0, or when stop is set.
enum class BandResult { kDone, kSpecial, kNoMemory };

template <typename Order, typename T>
BandResult exactBand(const T* src, std::ptrdiff_t srcStride, T* dst, std::ptrdiff_t dstStride, int width,
                     int height, int channels, int rx, int ry, int y0, int y1,
                     const std::atomic<bool>& stop) {
    const ExactLoops<Order, T> loops = ExactLoops<Order, T>::forThisProcessor();
    const std::size_t n = static_cast<std::size_t>(width) * channels;
    const int wh = 2 * ry + 1;
    const bool direct = wh <= kDirectWindow;
    const int top = direct ? 0 : floorLog2(wh);
    int ringRows[32], ringStart[32];
    int rows = 0;
    for (int k = 0; k <= top; ++k) {
        ringRows[k] = direct ? wh : k < top ? (1 << k) + 1 : wh - (1 << top) + 1;
        ringStart[k] = rows;
        rows += ringRows[k];
    }
    thread_local ScratchBuffer scratch;
    const std::size_t padSamples = n + 2 * static_cast<std::size_t>(rx) * channels;
    T* block = scratch.get<T>(static_cast<std::size_t>(rows) * n + padSamples);
    if (!block)
        return BandResult::kNoMemory;
    T* pad = block + static_cast<std::size_t>(rows) * n;
    auto level = [&](int k, int v) {
        const int slot = ((v % ringRows[k]) + ringRows[k]) % ringRows[k];
        return block + static_cast<std::size_t>(ringStart[k] + slot) * n;
    };
    const int first = y0 - ry;
    // Brings in virtual row v and the rows of every level it completes.
    auto incoming = [&](int v) {
        const int row = std::min(std::max(v, 0), height - 1);
        if (!exactRowPass(loops, src + row * srcStride, level(0, v), pad, width, channels, rx))
            return false;
        for (int k = 1; k <= top; ++k) {
            const int u = v - (1 << k) + 1;
            if (u < first)
                break;
            const T* halves[2] = {level(k - 1, u), level(k - 1, u + (1 << (k - 1)))};
            loops.extremeOf(halves, 2, level(k, u), static_cast<std::ptrdiff_t>(n));
        }
        return true;
    };
    // Square windows of 3, 5 or 7 take each output row in one sweep (the
    // clipped columns at either end one sample at a time); what they compute
    // is what the row pass and the direct extreme below compute.
    const bool fused = rx == ry && rx >= 1 && rx <= kDirectRadius && width > 2 * rx;
    auto fusedOutputRow = [&](int y, T* out) {
        const int v = y + ry;
        const int row = std::min(std::max(v, 0), height - 1);
        const T* s = src + row * srcStride;
        // The next output row reads the next source row: asking for its
        // cache lines a row ahead, span by span, hides most of the wait for
        // memory that the hardware prefetcher leaves at every page.
        const char* next = reinterpret_cast<const char*>(src + std::min(row + 1, height - 1) * srcStride);
        T* in = level(0, v);
        const T* older[kDirectWindow];
        for (int j = 0; j < wh - 1; ++j)
            older[j] = level(0, y - ry + j);
        const std::ptrdiff_t c = channels, inner0 = rx * c, inner1 = (width - rx) * c;
        constexpr std::ptrdiff_t kSpan = 512;
        std::uint32_t flagged = 0;
        for (std::ptrdiff_t a = inner0; a < inner1; a += kSpan) {
            const std::ptrdiff_t b = std::min(inner1, a + kSpan);
            for (std::ptrdiff_t byte = a * std::ptrdiff_t(sizeof(T)); byte < b * std::ptrdiff_t(sizeof(T));
                 byte += 64)
                __builtin_prefetch(next + byte, 0, 3);
            flagged |= loops.fusedRow(wh, s, in, older, out, c, a, b);
        }
        auto clipped = [&](std::ptrdiff_t i) {
            const int x = static_cast<int>(i / c);
            const std::ptrdiff_t q = i % c;
            T h = s[i];
            for (int k = std::max(0, x - rx); k <= std::min(width - 1, x + rx); ++k)
                h = pick<Order>(h, s[k * c + q]);
            in[i] = h;
            for (int j = 0; j < wh - 1; ++j)
                h = pick<Order>(h, older[j][i]);
            out[i] = h;
            flagged |= ExactKernels<Order, T>::specialFlag(s + i);
        };
        for (std::ptrdiff_t i = 0; i < inner0; ++i)
            clipped(i);
        for (std::ptrdiff_t i = inner1; i < static_cast<std::ptrdiff_t>(n); ++i)
            clipped(i);
        return flagged == 0;
    };
    for (int v = first; v < y0 + ry; ++v)
        if (!incoming(v))
            return BandResult::kSpecial;
    for (int y = y0; y < y1; ++y) {
        if (stop.load(std::memory_order_relaxed))
            return BandResult::kSpecial;
        T* out = dst + y * dstStride;
        if (fused) {
            if (!fusedOutputRow(y, out))
                return BandResult::kSpecial;
            continue;
        }
        if (!incoming(y + ry))
            return BandResult::kSpecial;
        if (ry == 0) {
            std::memcpy(out, level(0, y), n * sizeof(T));
        } else if (direct) {
            const T* window[kDirectWindow];
            for (int j = 0; j < wh; ++j)
                window[j] = level(0, y - ry + j);
            loops.extremeOf(window, wh, out, static_cast<std::ptrdiff_t>(n));
        } else {
            const T* blocks[2] = {level(top, y - ry), level(top, y - ry + wh - (1 << top))};
            loops.extremeOf(blocks, 2, out, static_cast<std::ptrdiff_t>(n));
        }
    }
    return BandResult::kDone;
}

bool overlapping(const void* a, const void* aEnd, const void* b, const void* bEnd) {
    const auto pa = reinterpret_cast<std::uintptr_t>(a), pae = reinterpret_cast<std::uintptr_t>(aEnd);
    const auto pb = reinterpret_cast<std::uintptr_t>(b), pbe = reinterpret_cast<std::uintptr_t>(bEnd);
    return pa < pbe && pb < pae;
}

template <typename Order, typename T>
void extremeFilter(const T* src, std::ptrdiff_t srcStride, T* dst, std::ptrdiff_t dstStride, int width,
                   int height, int channels, int windowWidth, int windowHeight);

// A float image holding a NaN or a -0, filtered as its totalOrder keys.
template <typename Order>
void keyedExtremeFilter(const float* src, std::ptrdiff_t srcStride, float* dst, std::ptrdiff_t dstStride,
                        int width, int height, int channels, int windowWidth, int windowHeight) {
    const std::size_t n = static_cast<std::size_t>(width) * channels;
    std::vector<std::int32_t> keys(n * height), filtered(n * height);
    for (int y = 0; y < height; ++y)
        for (std::size_t i = 0; i < n; ++i)
            keys[y * n + i] = orderKey(src[y * srcStride + i]);
    extremeFilter<Order>(keys.data(), static_cast<std::ptrdiff_t>(n), filtered.data(),
                         static_cast<std::ptrdiff_t>(n), width, height, channels, windowWidth, windowHeight);
    for (int y = 0; y < height; ++y)
        for (std::size_t i = 0; i < n; ++i)
            dst[y * dstStride + i] = fromOrderKey(filtered[y * n + i]);
}

// The exact form over row bands; when some float source row holds a NaN or a
// -0 the keyed form redoes the whole image. A filter in place reads a copy,
// since bands read rows around their own and the keyed form may need the
// source again.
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
    if (overlapping(src, src + (height - 1) * srcStride + n, dst, dst + (height - 1) * dstStride + n)) {
        thread_local ScratchBuffer copyScratch;
        T* copy = copyScratch.get<T>(n * height);
        if (!copy)
            throw std::bad_alloc();
        for (int y = 0; y < height; ++y)
            std::memcpy(copy + y * n, src + y * srcStride, n * sizeof(T));
        src = copy;
        srcStride = static_cast<std::ptrdiff_t>(n);
    }
    std::atomic<bool> special{false};
    forEachRowBand(height, 8, [&](int y0, int y1) {
        const BandResult result = exactBand<Order>(src, srcStride, dst, dstStride, width, height, channels,
                                                   rx, ry, y0, y1, special);
        if (result == BandResult::kSpecial)
            special = true;
        return result != BandResult::kNoMemory;
    });
    if constexpr (std::is_same<T, float>::value) {
        if (special)
            keyedExtremeFilter<Order>(src, srcStride, dst, dstStride, width, height, channels, windowWidth,
                                      windowHeight);
    }
}

// A float row as its totalOrder keys.
template <typename Order>
void keyedRowPass(const float* src, float* dst, int width, int channels, int radius) {
    const std::size_t n = static_cast<std::size_t>(std::max(width, 0)) * std::max(channels, 0);
    std::vector<std::int32_t> keys(n), filtered(n);
    for (std::size_t i = 0; i < n; ++i)
        keys[i] = orderKey(src[i]);
    rowPass<Order>(keys.data(), filtered.data(), width, channels, radius);
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = fromOrderKey(filtered[i]);
}

}  // namespace

void rowMinFilter(const std::int32_t* src, std::int32_t* dst, int width, int channels, int radius) {
    rowPass<MinOrder>(src, dst, width, channels, radius);
}

void rowMinFilter(const std::uint16_t* src, std::uint16_t* dst, int width, int channels, int radius) {
    rowPass<MinOrder>(src, dst, width, channels, radius);
}

void rowMinFilter(const float* src, float* dst, int width, int channels, int radius) {
    keyedRowPass<MinOrder>(src, dst, width, channels, radius);
}

void rowMaxFilter(const float* src, float* dst, int width, int channels, int radius) {
    keyedRowPass<MaxOrder>(src, dst, width, channels, radius);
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
