#include "numerics/kernels/area_resize.h"

#include "numerics/kernels/resample.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// Results of integer types are truncated toward zero; they stay in range because every result is
// a weighted mean of samples.
template <class T>
inline T convertSample(float v) {
    return static_cast<T>(v);
}

// ---- Whole-ratio block means (shared by resizeArea and boxDownsample) ----

// Integer samples are summed in 32-bit integers while every block sum stays within 2^24, where the
// single-precision sums are exact as well: the same result, without a conversion per sample.
template <class T>
bool exactWholeSums(int64_t kx, int64_t ky) {
    if (std::is_floating_point<T>::value)
        return false;
    return kx * ky <= (int64_t(1) << 24) / static_cast<int64_t>(std::numeric_limits<T>::max());
}

// One target row: each sample r times the single-precision sum of its kx x ky block, added block
// row by block row and left to right. src points at the block's first source row. C is the channel
// count and K the block size when fixed at compile time, 0 otherwise.
template <class T, class Sum, int C, int K>
void blockMeanRowFor(const T* src, std::ptrdiff_t srcStride, int64_t kx, int64_t ky, T* dst, int64_t dw,
                     int channels, float r) {
    const int cn = C > 0 ? C : channels;
    const int64_t bx = K > 0 ? K : kx, by = K > 0 ? K : ky;
    for (int64_t x = 0; x < dw; ++x, dst += cn) {
        const T* block = src + x * bx * cn;
        for (int c = 0; c < cn; ++c) {
            Sum sum = 0;
            for (int64_t i = 0; i < by; ++i) {
                const T* p = block + i * srcStride + c;
                for (int64_t j = 0; j < bx; ++j)
                    sum += static_cast<Sum>(p[j * cn]);
            }
            dst[c] = convertSample<T>(r * static_cast<float>(sum));
        }
    }
}

template <class T, class Sum, int C>
void blockMeanRowSized(const T* src, std::ptrdiff_t srcStride, int64_t kx, int64_t ky, T* dst, int64_t dw,
                       int cn, float r) {
    if (kx == 2 && ky == 2)
        blockMeanRowFor<T, Sum, C, 2>(src, srcStride, kx, ky, dst, dw, cn, r);
    else
        blockMeanRowFor<T, Sum, C, 0>(src, srcStride, kx, ky, dst, dw, cn, r);
}

template <class T, class Sum>
void blockMeanRowWith(const T* src, std::ptrdiff_t srcStride, int64_t kx, int64_t ky, T* dst, int64_t dw,
                      int cn, float r) {
    switch (cn) {
        case 1:
            return blockMeanRowSized<T, Sum, 1>(src, srcStride, kx, ky, dst, dw, cn, r);
        case 3:
            return blockMeanRowSized<T, Sum, 3>(src, srcStride, kx, ky, dst, dw, cn, r);
        case 4:
            return blockMeanRowSized<T, Sum, 4>(src, srcStride, kx, ky, dst, dw, cn, r);
        default:
            return blockMeanRowSized<T, Sum, 0>(src, srcStride, kx, ky, dst, dw, cn, r);
    }
}

template <class T>
void blockMeanRow(const T* src, std::ptrdiff_t srcStride, int64_t kx, int64_t ky, T* dst, int64_t dw, int cn,
                  float r) {
    if (exactWholeSums<T>(kx, ky))
        blockMeanRowWith<T, uint32_t>(src, srcStride, kx, ky, dst, dw, cn, r);
    else
        blockMeanRowWith<T, float>(src, srcStride, kx, ky, dst, dw, cn, r);
}

template <class T>
void resizeWholeRatio(const T* src, std::ptrdiff_t srcStride, int64_t sw, int64_t sh, T* dst,
                      std::ptrdiff_t dstStride, int64_t dw, int64_t dh, int cn) {
    const int64_t kx = sw / dw, ky = sh / dh;
    const float r = 1.0f / static_cast<float>(kx * ky);
    for (int64_t y = 0; y < dh; ++y)
        blockMeanRow(src + y * ky * srcStride, srcStride, kx, ky, dst + y * dstStride, dw, cn, r);
}

// ---- Enlarging: separable linear interpolation ----

// Fraction of the next source pixel for target index i at source index s: (i + 1) - (s + 1) x
// inverse, 0 when not positive, else its fractional part.
inline float enlargeFraction(int64_t i, int64_t s, float inverse) {
    float f = static_cast<float>(i + 1) - static_cast<float>(s + 1) * inverse;
    if (f <= 0.0f)
        return 0.0f;
    return f - std::trunc(f);
}

struct LinearColumn {
    std::ptrdiff_t offset;  // first sample of the source column
    float fraction;
};

// One source row interpolated across: columns before limit blend with their right neighbour,
// the others repeat the last source column.
template <class T>
void interpolateRow(const T* s, float* out, const std::vector<LinearColumn>& columns, int64_t limit, int cn) {
    const int64_t dw = static_cast<int64_t>(columns.size());
    for (int64_t x = 0; x < limit; ++x, out += cn) {
        const T* p = s + columns[x].offset;
        const float f = columns[x].fraction;
        for (int c = 0; c < cn; ++c) {
            const float a = static_cast<float>(p[c]);
            out[c] = (static_cast<float>(p[c + cn]) - a) * f + a;
        }
    }
    for (int64_t x = limit; x < dw; ++x, out += cn) {
        const T* p = s + columns[x].offset;
        for (int c = 0; c < cn; ++c)
            out[c] = static_cast<float>(p[c]);
    }
}

template <class T>
void resizeEnlarge(const T* src, std::ptrdiff_t srcStride, int64_t sw, int64_t sh, T* dst,
                   std::ptrdiff_t dstStride, int64_t dw, int64_t dh, int cn) {
    const float scaleX = static_cast<float>(sw) / static_cast<float>(dw);
    const float scaleY = static_cast<float>(sh) / static_cast<float>(dh);
    const float inverseX = static_cast<float>(dw) / static_cast<float>(sw);
    const float inverseY = static_cast<float>(dh) / static_cast<float>(sh);

    std::vector<LinearColumn> columns(static_cast<std::size_t>(dw));
    int64_t limit = dw;
    for (int64_t x = 0; x < dw; ++x) {
        int64_t sx = static_cast<int64_t>(static_cast<float>(x) * scaleX);
        float f = enlargeFraction(x, sx, inverseX);
        if (sx >= sw - 1) {
            sx = sw - 1;
            f = 0.0f;
            if (limit == dw)
                limit = x;
        }
        columns[x] = {static_cast<std::ptrdiff_t>(sx) * cn, f};
    }

    const std::size_t n = static_cast<std::size_t>(dw) * cn;
    std::vector<float> buffers(2 * n);
    float* rowA = buffers.data();
    float* rowB = rowA + n;
    int64_t haveA = -1, haveB = -1;  // source rows interpolated into rowA and rowB

    for (int64_t y = 0; y < dh; ++y) {
        // Rounding of y x scaleY must not pick a row past the source.
        const int64_t sy = std::min(static_cast<int64_t>(static_cast<float>(y) * scaleY), sh - 1);
        const float fy = enlargeFraction(y, sy, inverseY);
        const int64_t sy2 = (fy > 0.0f && sy < sh - 1) ? sy + 1 : sy;
        if (haveA != sy) {
            if (haveB == sy) {
                std::swap(rowA, rowB);
                std::swap(haveA, haveB);
            } else {
                interpolateRow(src + sy * srcStride, rowA, columns, limit, cn);
                haveA = sy;
            }
        }
        if (sy2 != sy && haveB != sy2) {
            interpolateRow(src + sy2 * srcStride, rowB, columns, limit, cn);
            haveB = sy2;
        }
        T* out = dst + y * dstStride;
        if (sy2 == sy) {
            for (std::size_t i = 0; i < n; ++i)
                out[i] = convertSample<T>(rowA[i]);
        } else {
            for (std::size_t i = 0; i < n; ++i)
                out[i] = convertSample<T>((rowB[i] - rowA[i]) * fy + rowA[i]);
        }
    }
}

// ---- Reducing by a ratio that is not whole ----

struct AreaEntry {
    std::ptrdiff_t source;  // first sample of the source column
    std::ptrdiff_t target;  // first sample of the target column
    float weight;
};

// Each target column's share of the source columns it overlaps, already scaled by r.
std::vector<AreaEntry> areaColumns(int64_t sw, int64_t dw, int cn, float scaleX, float r) {
    std::vector<AreaEntry> entries;
    entries.reserve(static_cast<std::size_t>(2 * sw));
    // Rounding of a + scaleX may put a tail one column past the row on very wide images.
    auto add = [&](int64_t column, int64_t x, float weight) {
        if (column >= 0 && column < sw)
            entries.push_back(
                {static_cast<std::ptrdiff_t>(column) * cn, static_cast<std::ptrdiff_t>(x) * cn, weight});
    };
    for (int64_t x = 0; x < dw; ++x) {
        const float a = static_cast<float>(x) * scaleX;
        const float b = a + scaleX;
        const int64_t i1 = static_cast<int64_t>(a + 1.0f);
        const int64_t i2 = static_cast<int64_t>(b);
        if (static_cast<float>(i1) > a)
            add(i1 - 1, x, (static_cast<float>(i1) - a) * r);
        for (int64_t i = i1; i < i2; ++i)
            add(i, x, r);
        const float tail = b - static_cast<float>(i2);
        if (tail > 0.001)
            add(i2, x, tail * r);
    }
    return entries;
}

template <class T, int C>
void accumulateAreaRowFor(const T* s, float* sums, const std::vector<AreaEntry>& entries, int channels) {
    const int cn = C > 0 ? C : channels;
    for (const AreaEntry& e : entries) {
        const T* p = s + e.source;
        float* o = sums + e.target;
        for (int c = 0; c < cn; ++c)
            o[c] += static_cast<float>(p[c]) * e.weight;
    }
}

template <class T>
void accumulateAreaRow(const T* s, float* sums, const std::vector<AreaEntry>& entries, int cn) {
    switch (cn) {
        case 1:
            return accumulateAreaRowFor<T, 1>(s, sums, entries, cn);
        case 3:
            return accumulateAreaRowFor<T, 3>(s, sums, entries, cn);
        case 4:
            return accumulateAreaRowFor<T, 4>(s, sums, entries, cn);
        default:
            return accumulateAreaRowFor<T, 0>(s, sums, entries, cn);
    }
}

template <class T>
void resizeReduce(const T* src, std::ptrdiff_t srcStride, int64_t sw, int64_t sh, T* dst,
                  std::ptrdiff_t dstStride, int64_t dw, int64_t dh, int cn) {
    const float scaleX = static_cast<float>(sw) / static_cast<float>(dw);
    const float scaleY = static_cast<float>(sh) / static_cast<float>(dh);
    const float r = 1.0f / (scaleY * scaleX);
    const std::vector<AreaEntry> entries = areaColumns(sw, dw, cn, scaleX, r);

    const std::size_t n = static_cast<std::size_t>(dw) * cn;
    std::vector<float> buffers(2 * n, 0.0f);
    float* S = buffers.data();  // the current source row
    float* C = S + n;           // the carried part of the current target row

    int64_t y = 0;
    for (int64_t sy = 0; sy < sh && y < dh; ++sy) {
        accumulateAreaRow(src + sy * srcStride, S, entries, cn);
        const float bound = static_cast<float>(y + 1) * scaleY;
        if (static_cast<float>(sy + 1) >= bound || sy == sh - 1) {
            const float beta = std::max(static_cast<float>(sy + 1) - bound, 0.0f);
            T* out = dst + y * dstStride;
            if (std::fabs(beta) < 0.001f) {
                for (std::size_t i = 0; i < n; ++i) {
                    out[i] = convertSample<T>(S[i] + C[i]);
                    C[i] = 0.0f;
                    S[i] = 0.0f;
                }
            } else {
                for (std::size_t i = 0; i < n; ++i) {
                    out[i] = convertSample<T>((1.0f - beta) * S[i] + C[i]);
                    C[i] = beta * S[i];
                    S[i] = 0.0f;
                }
            }
            ++y;
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                C[i] += S[i];
                S[i] = 0.0f;
            }
        }
    }
    // On ratios just above 1 the single-precision bound of the last-but-one row can reach the last
    // source row; what remains carried is the last row's share.
    for (; y < dh; ++y) {
        T* out = dst + y * dstStride;
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = convertSample<T>(C[i]);
            C[i] = 0.0f;
        }
    }
}

template <class T>
void resizeAreaImpl(const T* src, std::ptrdiff_t srcStride, int64_t sw, int64_t sh, T* dst,
                    std::ptrdiff_t dstStride, int64_t dw, int64_t dh, int cn) {
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || cn <= 0)
        return;
    if (sw % dw == 0 && sh % dh == 0)
        resizeWholeRatio(src, srcStride, sw, sh, dst, dstStride, dw, dh, cn);
    else if (sw < dw || sh < dh)
        resizeEnlarge(src, srcStride, sw, sh, dst, dstStride, dw, dh, cn);
    else
        resizeReduce(src, srcStride, sw, sh, dst, dstStride, dw, dh, cn);
}

template <class T>
void boxDownsampleImpl(const T* src, std::ptrdiff_t srcStride, int64_t sw, int64_t sh, T* dst,
                       std::ptrdiff_t dstStride, int64_t dw, int64_t dh, int cn) {
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || cn <= 0 || dw > sw || dh > sh)
        return;
    const int64_t kx = sw / dw, ky = sh / dh;
    const float r = 1.0f / static_cast<float>(kx * ky);
#pragma omp parallel for schedule(static)
    for (int64_t y = 0; y < dh; ++y)
        blockMeanRow(src + y * ky * srcStride, srcStride, kx, ky, dst + y * dstStride, dw, cn, r);
}

}  // namespace

// 8-bit images go through the kernels of resample.h, truncating: the same paths and, for whole
// ratios, the same bytes as the templates here, with vector code and fixed-point enlargement.
// Sizes beyond their int range take the templates.
bool fitsByteKernels(int64_t sw, int64_t sh, int64_t dw, int64_t dh) {
    const int64_t most = std::numeric_limits<int>::max();
    return sw <= most && sh <= most && dw <= most && dh <= most;
}

void resizeArea(const unsigned char* src, std::ptrdiff_t srcStride, int64_t sw, int64_t sh,
                unsigned char* dst, std::ptrdiff_t dstStride, int64_t dw, int64_t dh, int cn) {
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || cn <= 0)
        return;
    if (!fitsByteKernels(sw, sh, dw, dh))
        return resizeAreaImpl(src, srcStride, sw, sh, dst, dstStride, dw, dh, cn);
    resampleImageWith(src, srcStride, static_cast<int>(sw), static_cast<int>(sh), dst, dstStride,
                      static_cast<int>(dw), static_cast<int>(dh), cn, ByteRounding::TowardZero, false);
}

void resizeArea(const unsigned short* src, std::ptrdiff_t srcStride, int64_t sw, int64_t sh,
                unsigned short* dst, std::ptrdiff_t dstStride, int64_t dw, int64_t dh, int cn) {
    resizeAreaImpl(src, srcStride, sw, sh, dst, dstStride, dw, dh, cn);
}

void resizeArea(const float* src, std::ptrdiff_t srcStride, int64_t sw, int64_t sh, float* dst,
                std::ptrdiff_t dstStride, int64_t dw, int64_t dh, int cn) {
    resizeAreaImpl(src, srcStride, sw, sh, dst, dstStride, dw, dh, cn);
}

void boxDownsample(const unsigned char* src, std::ptrdiff_t srcStride, int64_t sw, int64_t sh,
                   unsigned char* dst, std::ptrdiff_t dstStride, int64_t dw, int64_t dh, int cn) {
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || cn <= 0 || dw > sw || dh > sh)
        return;
    if (!fitsByteKernels(sw, sh, dw, dh))
        return boxDownsampleImpl(src, srcStride, sw, sh, dst, dstStride, dw, dh, cn);
    blockMeanBytes(src, srcStride, dst, dstStride, static_cast<int>(dw), static_cast<int>(dh), cn,
                   static_cast<int>(sw / dw), static_cast<int>(sh / dh), ByteRounding::TowardZero, true);
}

void boxDownsample(const unsigned short* src, std::ptrdiff_t srcStride, int64_t sw, int64_t sh,
                   unsigned short* dst, std::ptrdiff_t dstStride, int64_t dw, int64_t dh, int cn) {
    boxDownsampleImpl(src, srcStride, sw, sh, dst, dstStride, dw, dh, cn);
}

void boxDownsample(const float* src, std::ptrdiff_t srcStride, int64_t sw, int64_t sh, float* dst,
                   std::ptrdiff_t dstStride, int64_t dw, int64_t dh, int cn) {
    boxDownsampleImpl(src, srcStride, sw, sh, dst, dstStride, dw, dh, cn);
}
