#include "numerics/kernels/bilinear_rows.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "numerics/cpu_features.h"

namespace {

constexpr int kFractionBits = 10;
constexpr int kOne = 1 << kFractionBits;
// Positions times kOne, rounded, fit in 32 bits up to this side.
constexpr int64_t kLargestSide = (int64_t(1) << (31 - kFractionBits)) - 1;

// What the row loops read of the source.
struct ByteSource {
    const unsigned char* data;
    std::ptrdiff_t stride;
    double lastX, lastY;       // width - 1 and height - 1
    const unsigned char* end;  // one past the last sample of the last row
};

// The cells of a run of positions, computed in a pass of their own that runs on vector
// instructions: column and row of the cell (column -1 for a position off the cells), the weights
// of the left and right samples as the 16-bit pair (1024 - fx) | fx << 16 that the vector blend
// multiplies by, and fy. The fractions are x * 1024 rounded to the nearest whole; a position that
// rounds up onto the last column or row stays in the cell before it with the fraction 1023 / 1024,
// so the right and lower neighbours exist and a position before the last centre never takes the
// last pixel's value whole (the centre itself is off the cells).
constexpr int kRun = 256;
constexpr int64_t kCountRun = int64_t(1) << 30;

struct CellRun {
    int32_t column[kRun], row[kRun], weights[kRun], fractions[kRun];
};

// Built twice, for the baseline and for AVX2, and chosen by cpuFeatures(): the same integer cells
// and counts on either form.
__attribute__((always_inline, optimize("no-trapping-math"))) inline int64_t cellsOfArraysLoop(
    double lastX, double lastY, const double* __restrict xs, const double* __restrict ys, double shift,
    int64_t n, int32_t* __restrict column, int32_t* __restrict row, int32_t* __restrict weights,
    int32_t* __restrict fractions) {
    const int32_t lastColumn = static_cast<int32_t>(lastX) - 1, lastRow = static_cast<int32_t>(lastY) - 1;
    for (int64_t i = 0; i < n; ++i) {
        const double x = xs[i] - shift, y = ys[i] - shift;
        const bool inside = x >= 0.0 && x < lastX && y >= 0.0 && y < lastY;
        const int32_t qx = static_cast<int32_t>((inside ? x : 0.0) * kOne + 0.5);
        const int32_t qy = static_cast<int32_t>((inside ? y : 0.0) * kOne + 0.5);
        const bool pastX = (qx >> kFractionBits) > lastColumn, pastY = (qy >> kFractionBits) > lastRow;
        const int32_t x0 = pastX ? lastColumn : qx >> kFractionBits,
                      y0 = pastY ? lastRow : qy >> kFractionBits;
        const int32_t fx = pastX ? kOne - 1 : qx & (kOne - 1);
        column[i] = inside ? x0 : -1;
        row[i] = y0;
        weights[i] = fx << 16 | (kOne - fx);
        fractions[i] = pastY ? kOne - 1 : qy & (kOne - 1);
    }
    // Counted apart: a count in the loop above would keep it from vector instructions.
    int64_t off = 0;
    for (int64_t i0 = 0; i0 < n; i0 += kCountRun) {
        const int64_t i1 = std::min(n, i0 + kCountRun);
        int32_t part = 0;  // 32 bits, as wide as the columns, so that the sum is a vector one too
        for (int64_t i = i0; i < i1; ++i)
            part += column[i] < 0 ? 1 : 0;
        off += part;
    }
    return off;
}

__attribute__((noinline, optimize("no-trapping-math"))) int64_t cellsOfArraysPlain(
    double lastX, double lastY, const double* __restrict xs, const double* __restrict ys, double shift,
    int64_t n, int32_t* __restrict column, int32_t* __restrict row, int32_t* __restrict weights,
    int32_t* __restrict fractions) {
    return cellsOfArraysLoop(lastX, lastY, xs, ys, shift, n, column, row, weights, fractions);
}

__attribute__((noinline, optimize("no-trapping-math"), target("avx2"))) int64_t cellsOfArraysAvx2(
    double lastX, double lastY, const double* __restrict xs, const double* __restrict ys, double shift,
    int64_t n, int32_t* __restrict column, int32_t* __restrict row, int32_t* __restrict weights,
    int32_t* __restrict fractions) {
    return cellsOfArraysLoop(lastX, lastY, xs, ys, shift, n, column, row, weights, fractions);
}

int64_t cellsOfArrays(double lastX, double lastY, const double* xs, const double* ys, double shift, int64_t n,
                      int32_t* column, int32_t* row, int32_t* weights, int32_t* fractions) {
    return (cpuFeatures() & kCpuAvx2)
               ? cellsOfArraysAvx2(lastX, lastY, xs, ys, shift, n, column, row, weights, fractions)
               : cellsOfArraysPlain(lastX, lastY, xs, ys, shift, n, column, row, weights, fractions);
}

void cellsOf(const ByteSource& s, const double* xs, const double* ys, double shift, int n, CellRun& run) {
    cellsOfArrays(s.lastX, s.lastY, xs, ys, shift, n, run.column, run.row, run.weights, run.fractions);
}

inline unsigned char blendScalar(const unsigned char* p0, const unsigned char* p1, int cn, int fx, int fy) {
    const int top = p0[0] * kOne + (p0[cn] - p0[0]) * fx;
    const int bottom = p1[0] * kOne + (p1[cn] - p1[0]) * fx;
    return static_cast<unsigned char>((top * kOne + (bottom - top) * fy) >> (2 * kFractionBits));
}

// C is the channel count when fixed at compile time, 0 otherwise.
template <int C>
void sampleCellsScalar(const ByteSource& s, int channels, const int32_t* column, const int32_t* row,
                       const int32_t* weights, const int32_t* fractions, int64_t n, unsigned char* out) {
    const int cn = C > 0 ? C : channels;
    for (int64_t i = 0; i < n; ++i) {
        if (column[i] < 0)
            continue;
        const unsigned char* p0 = s.data + row[i] * s.stride + static_cast<std::ptrdiff_t>(column[i]) * cn;
        const int fx = weights[i] >> 16, fy = fractions[i];
        unsigned char* d = out + i * cn;
        for (int c = 0; c < cn; ++c)
            d[c] = blendScalar(p0 + c, p0 + s.stride + c, cn, fx, fy);
    }
}

#if defined(__SSE2__)
// One pixel of C = 3 or 4 channels: the two samples of each channel side by side as 16-bit pairs,
// one multiply-add per row for the blend across, then the blend down in 32 bits. Reads eight bytes
// from each row's cell start, so the caller keeps the last ones of the image to the scalar loop.
template <int C>
__attribute__((target("sse4.1"))) inline __m128i blendPixelSse41(const unsigned char* p0,
                                                                 const unsigned char* p1, int32_t wx,
                                                                 int fy) {
    const __m128i pairUp = C == 3 ? _mm_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1)
                                  : _mm_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
    const __m128i w = _mm_set1_epi32(wx);
    const __m128i top =
        _mm_madd_epi16(_mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0)), pairUp), w);
    const __m128i bottom =
        _mm_madd_epi16(_mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1)), pairUp), w);
    const __m128i v = _mm_add_epi32(_mm_slli_epi32(top, kFractionBits),
                                    _mm_mullo_epi32(_mm_sub_epi32(bottom, top), _mm_set1_epi32(fy)));
    const __m128i words = _mm_packus_epi32(_mm_srli_epi32(v, 2 * kFractionBits), _mm_setzero_si128());
    return _mm_packus_epi16(words, words);
}

template <int C>
__attribute__((target("sse4.1"))) void sampleCellsSse41(const ByteSource& s, const int32_t* column,
                                                        const int32_t* row, const int32_t* weights,
                                                        const int32_t* fractions, int64_t n,
                                                        unsigned char* out) {
    const unsigned char* const data = s.data;
    const unsigned char* const end = s.end;
    const std::ptrdiff_t stride = s.stride;
    for (int64_t i = 0; i < n; ++i) {
        if (column[i] < 0)
            continue;
        const unsigned char* p0 = data + row[i] * stride + static_cast<std::ptrdiff_t>(column[i]) * C;
        const unsigned char* p1 = p0 + stride;
        unsigned char* d = out + i * C;
        if (p1 + 8 > end) {
            for (int c = 0; c < C; ++c)
                d[c] = blendScalar(p0 + c, p1 + c, C, weights[i] >> 16, fractions[i]);
            continue;
        }
        const int32_t v = _mm_cvtsi128_si32(blendPixelSse41<C>(p0, p1, weights[i], fractions[i]));
        // Four bytes where the next pixel is ours to write anyway, else only this pixel's: the
        // caller filled the others.
        if (C == 4 || (i + 1 < n && column[i + 1] >= 0))
            std::memcpy(d, &v, 4);
        else
            std::memcpy(d, &v, C);
    }
}

// Two pixels per step with AVX2, one in each 128-bit lane, with the arithmetic of blendPixelSse41;
// a pair with a pixel off the cells or at the end of the image goes through that one pixel at a
// time.
template <int C>
__attribute__((target("avx2"))) void sampleCellsAvx2(const ByteSource& s, const int32_t* column,
                                                     const int32_t* row, const int32_t* weights,
                                                     const int32_t* fractions, int64_t n,
                                                     unsigned char* out) {
    const unsigned char* const data = s.data;
    const unsigned char* const end = s.end;
    const std::ptrdiff_t stride = s.stride;
    const __m128i pairUp128 = C == 3 ? _mm_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1)
                                     : _mm_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
    const __m256i pairUp = _mm256_broadcastsi128_si256(pairUp128);
    int64_t i = 0;
    for (; i + 1 < n; i += 2) {
        const int32_t ca = column[i], cb = column[i + 1];
        const unsigned char* pa = data + row[i] * stride + static_cast<std::ptrdiff_t>(ca) * C;
        const unsigned char* pb = data + row[i + 1] * stride + static_cast<std::ptrdiff_t>(cb) * C;
        if (ca < 0 || cb < 0 || pa + stride + 8 > end || pb + stride + 8 > end) {
            sampleCellsSse41<C>(s, column + i, row + i, weights + i, fractions + i, 2, out + i * C);
            continue;
        }
        const __m256i top = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pa))),
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pb)), 1);
        const __m256i bottom = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pa + stride))),
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pb + stride)), 1);
        const __m256i wx = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi32(weights[i])),
                                                   _mm_set1_epi32(weights[i + 1]), 1);
        const __m256i fy = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi32(fractions[i])),
                                                   _mm_set1_epi32(fractions[i + 1]), 1);
        const __m256i t = _mm256_madd_epi16(_mm256_shuffle_epi8(top, pairUp), wx);
        const __m256i b = _mm256_madd_epi16(_mm256_shuffle_epi8(bottom, pairUp), wx);
        const __m256i v = _mm256_add_epi32(_mm256_slli_epi32(t, kFractionBits),
                                           _mm256_mullo_epi32(_mm256_sub_epi32(b, t), fy));
        const __m256i words =
            _mm256_packus_epi32(_mm256_srli_epi32(v, 2 * kFractionBits), _mm256_setzero_si256());
        const __m256i bytes = _mm256_packus_epi16(words, words);
        const int32_t va = _mm256_cvtsi256_si32(bytes);
        const int32_t vb = _mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1));
        unsigned char* d = out + i * C;
        // The first pixel's fourth byte is the second's first, written next.
        std::memcpy(d, &va, 4);
        if (C == 4 || (i + 2 < n && column[i + 2] >= 0))
            std::memcpy(d + C, &vb, 4);
        else
            std::memcpy(d + C, &vb, C);
    }
    if (i < n)
        sampleCellsSse41<C>(s, column + i, row + i, weights + i, fractions + i, n - i, out + i * C);
}
#endif

// Sources too wide or high for 32-bit fixed-point positions: the same arithmetic in 64 bits.
void sampleRowWide(const ByteSource& s, int cn, const double* xs, const double* ys, double shift,
                   int64_t count, unsigned char* out) {
    const int64_t lastColumn = static_cast<int64_t>(s.lastX) - 1, lastRow = static_cast<int64_t>(s.lastY) - 1;
    for (int64_t i = 0; i < count; ++i) {
        const double x = xs[i] - shift, y = ys[i] - shift;
        if (!(x >= 0.0 && x < s.lastX && y >= 0.0 && y < s.lastY))
            continue;
        const int64_t qx = static_cast<int64_t>(x * kOne + 0.5), qy = static_cast<int64_t>(y * kOne + 0.5);
        const bool pastX = (qx >> kFractionBits) > lastColumn, pastY = (qy >> kFractionBits) > lastRow;
        const int64_t x0 = pastX ? lastColumn : qx >> kFractionBits,
                      y0 = pastY ? lastRow : qy >> kFractionBits;
        const unsigned char* p0 = s.data + y0 * s.stride + x0 * cn;
        const int fx = pastX ? kOne - 1 : static_cast<int>(qx & (kOne - 1));
        const int fy = pastY ? kOne - 1 : static_cast<int>(qy & (kOne - 1));
        for (int c = 0; c < cn; ++c)
            out[i * cn + c] = blendScalar(p0 + c, p0 + s.stride + c, cn, fx, fy);
    }
}

void sampleCells(const ByteSource& s, int channels, const int32_t* column, const int32_t* row,
                 const int32_t* weights, const int32_t* fractions, int64_t n, unsigned char* out) {
#if defined(__SSE2__)
    if (cpuFeatures() & kCpuAvx2) {
        if (channels == 3)
            return sampleCellsAvx2<3>(s, column, row, weights, fractions, n, out);
        if (channels == 4)
            return sampleCellsAvx2<4>(s, column, row, weights, fractions, n, out);
    }
    if (cpuFeatures() & kCpuSse41) {
        if (channels == 3)
            return sampleCellsSse41<3>(s, column, row, weights, fractions, n, out);
        if (channels == 4)
            return sampleCellsSse41<4>(s, column, row, weights, fractions, n, out);
    }
#endif
    switch (channels) {
        case 1:
            return sampleCellsScalar<1>(s, channels, column, row, weights, fractions, n, out);
        case 3:
            return sampleCellsScalar<3>(s, channels, column, row, weights, fractions, n, out);
        case 4:
            return sampleCellsScalar<4>(s, channels, column, row, weights, fractions, n, out);
        default:
            return sampleCellsScalar<0>(s, channels, column, row, weights, fractions, n, out);
    }
}

ByteSource byteSource(const unsigned char* src, std::ptrdiff_t stride, int64_t width, int64_t height,
                      int cn) {
    return {src, stride, static_cast<double>(width - 1), static_cast<double>(height - 1),
            src + (height - 1) * stride + width * cn};
}

}  // namespace

bool bilinearCellsFit(int64_t width, int64_t height) {
    return width >= 2 && height >= 2 && width <= kLargestSide && height <= kLargestSide;
}

int64_t bilinearCells(int64_t width, int64_t height, const double* xs, const double* ys, double shift,
                      int64_t count, int32_t* column, int32_t* row, int32_t* weights, int32_t* fractions) {
    if (count <= 0)
        return 0;
    if (!bilinearCellsFit(width, height)) {
        std::fill(column, column + count, -1);
        return count;
    }
    return cellsOfArrays(static_cast<double>(width - 1), static_cast<double>(height - 1), xs, ys, shift,
                         count, column, row, weights, fractions);
}

void sampleBilinearCellsBytes(const unsigned char* src, std::ptrdiff_t srcStride, int64_t width,
                              int64_t height, int channels, const int32_t* column, const int32_t* row,
                              const int32_t* weights, const int32_t* fractions, int64_t count,
                              unsigned char* out) {
    if (!src || !bilinearCellsFit(width, height) || channels <= 0 || count <= 0)
        return;
    sampleCells(byteSource(src, srcStride, width, height, channels), channels, column, row, weights,
                fractions, count, out);
}

void sampleBilinearRowBytes(const unsigned char* src, std::ptrdiff_t srcStride, int64_t width, int64_t height,
                            int channels, const double* xs, const double* ys, double shift, int64_t count,
                            unsigned char* out) {
    if (!src || width < 2 || height < 2 || channels <= 0 || count <= 0)
        return;
    const ByteSource s = byteSource(src, srcStride, width, height, channels);
    if (width > kLargestSide || height > kLargestSide)
        return sampleRowWide(s, channels, xs, ys, shift, count, out);
    CellRun run;
    for (int64_t i0 = 0; i0 < count; i0 += kRun) {
        const int n = static_cast<int>(std::min<int64_t>(kRun, count - i0));
        cellsOf(s, xs + i0, ys + i0, shift, n, run);
        sampleCells(s, channels, run.column, run.row, run.weights, run.fractions, n, out + i0 * channels);
    }
}
