#include "numerics/kernels/binomial_halving.h"

#include <immintrin.h>
#include <omp.h>

#include <algorithm>
#include <vector>

#include "numerics/cpu_features.h"

namespace binomial_halving {
namespace {

constexpr int kTaps[5] = {1, 4, 6, 4, 1};

// Output rows per parallel chunk. The float form refilters the three input rows shared with the
// chunk before, so chunks stay long.
constexpr std::int64_t kChunkRows = 32;

// Output columns whose five taps all fall inside a row of w samples: [1, innerEnd(w, ow)).
std::int64_t innerEnd(std::int64_t w, std::int64_t ow) {
    return std::max<std::int64_t>(1, std::min(ow, (w - 3) / 2 + 1));
}

// Sum of the taps of output sample k that fall inside an axis of n samples.
int tapWeight(std::int64_t k, std::int64_t n) {
    int weight = 0;
    for (int t = 0; t < 5; ++t) {
        const std::int64_t x = 2 * k - 2 + t;
        if (x >= 0 && x < n)
            weight += kTaps[t];
    }
    return weight;
}

// Runs rows(first, end) over chunks of the output rows, in parallel when asked and not already in
// a parallel region.
template <class Rows>
void forEachChunk(std::int64_t oh, std::int64_t rowSamples, bool parallel, Rows rows) {
    const std::int64_t chunks = (oh + kChunkRows - 1) / kChunkRows;
    const bool threads =
        parallel && chunks > 1 && rowSamples >= 1024 && !omp_in_parallel() && omp_get_max_threads() > 1;
#pragma omp parallel for schedule(dynamic, 1) if (threads)
    for (std::int64_t chunk = 0; chunk < chunks; ++chunk)
        rows(chunk * kChunkRows, std::min(oh, (chunk + 1) * kChunkRows));
}

// ---- 8-bit -------------------------------------------------------------------------------------
// A vertical sum is at most 16 * 255 and a full 5 x 5 sum at most 256 * 255, so both fit 16-bit
// lanes; over the full weight 256 the truncated quotient is a shift.

inline __attribute__((always_inline)) void verticalFullBody(const unsigned char* __restrict r0,
                                                            const unsigned char* __restrict r1,
                                                            const unsigned char* __restrict r2,
                                                            const unsigned char* __restrict r3,
                                                            const unsigned char* __restrict r4,
                                                            std::uint16_t* __restrict v, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint16_t>(r0[i] + r4[i] + 4 * (r1[i] + r3[i]) + 6 * r2[i]);
}

// The rows outside the image are null.
void verticalPartial(const unsigned char* const rows[5], std::uint16_t* v, std::int64_t n) {
    std::fill(v, v + n, std::uint16_t(0));
    for (int t = 0; t < 5; ++t)
        if (rows[t])
            for (std::int64_t i = 0; i < n; ++i)
                v[i] = static_cast<std::uint16_t>(v[i] + kTaps[t] * rows[t][i]);
}

// Inner columns [k0, k1) of a row whose five vertical taps are all inside; NC channels, or any
// count n when NC is 0.
template <int NC>
inline __attribute__((always_inline)) void horizontalInner(const std::uint16_t* __restrict v,
                                                           unsigned char* __restrict o, std::int64_t k0,
                                                           std::int64_t k1, int n) {
    const std::int64_t C = NC > 0 ? NC : n;
    for (std::int64_t k = k0; k < k1; ++k) {
        const std::uint16_t* p = v + (2 * k - 2) * C;
        unsigned char* q = o + k * C;
        for (std::int64_t c = 0; c < C; ++c)
            q[c] = static_cast<unsigned char>(static_cast<std::uint16_t>(p[c] + p[4 * C + c] +
                                                                         4 * (p[C + c] + p[3 * C + c]) +
                                                                         6 * p[2 * C + c]) >>
                                              8);
    }
}

// The same loops compiled twice, for the SSE2 baseline and for AVX2; the compiler vectorises both
// over 16-bit lanes. Chosen at run time from the processor's features.
#define LUMAK_HALVING_BYTE_LOOPS(SUFFIX, TARGET)                                                   \
    TARGET void verticalFull##SUFFIX(const unsigned char* r0, const unsigned char* r1,             \
                                     const unsigned char* r2, const unsigned char* r3,             \
                                     const unsigned char* r4, std::uint16_t* v, std::int64_t n) {  \
        verticalFullBody(r0, r1, r2, r3, r4, v, n);                                                \
    }                                                                                              \
    TARGET void horizontalInner##SUFFIX(const std::uint16_t* v, unsigned char* o, std::int64_t k0, \
                                        std::int64_t k1, int n) {                                  \
        switch (n) {                                                                               \
            case 1:                                                                                \
                return horizontalInner<1>(v, o, k0, k1, n);                                        \
            case 3:                                                                                \
                return horizontalInner<3>(v, o, k0, k1, n);                                        \
            case 4:                                                                                \
                return horizontalInner<4>(v, o, k0, k1, n);                                        \
            default:                                                                               \
                return horizontalInner<0>(v, o, k0, k1, n);                                        \
        }                                                                                          \
    }

LUMAK_HALVING_BYTE_LOOPS(Base, )
LUMAK_HALVING_BYTE_LOOPS(Avx2Auto, __attribute__((target("avx2"))))
#undef LUMAK_HALVING_BYTE_LOOPS

// Three channels, eight output pixels at a time: the filter at all 48 samples of sixteen input
// pixels in 16-bit lanes, then the bytes of the even pixels picked out. The stride-6 gather the
// compiler would otherwise build sample by sample is what this saves. Reads v up to sample
// 6 k + 53 of a block, so blocks stop where that passes the row (n samples).
// The filter at sixteen consecutive samples of three-channel vertical sums, over 256.
__attribute__((target("avx2"))) inline __m256i filterRgbAvx2(const std::uint16_t* p) {
    const __m256i centre = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i outer = _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 6)),
                                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 6)));
    const __m256i inner = _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 3)),
                                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 3)));
    const __m256i six = _mm256_add_epi16(_mm256_slli_epi16(centre, 2), _mm256_slli_epi16(centre, 1));
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(outer, _mm256_slli_epi16(inner, 2)), six), 8);
}

__attribute__((target("avx2"))) std::int64_t horizontalInnerRgbAvx2(const std::uint16_t* v, unsigned char* o,
                                                                    std::int64_t k, std::int64_t k1,
                                                                    std::int64_t n) {
    const __m128i pick0 = _mm_setr_epi8(0, 1, 2, 6, 7, 8, 12, 13, 14, -1, -1, -1, -1, -1, -1, -1);
    const __m128i pick1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 3, 4, 8, 9, 10, 14);
    const __m128i pick1b = _mm_setr_epi8(15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i pick2 = _mm_setr_epi8(-1, 0, 4, 5, 6, 10, 11, 12, -1, -1, -1, -1, -1, -1, -1, -1);
    for (; k + 8 <= k1 && 6 * k + 54 <= n; k += 8) {
        const std::uint16_t* p = v + 6 * k;
        const __m256i h0 = filterRgbAvx2(p), h1 = filterRgbAvx2(p + 16), h2 = filterRgbAvx2(p + 32);
        const __m256i b01 = _mm256_permute4x64_epi64(_mm256_packus_epi16(h0, h1), 0xD8);
        const __m128i c0 = _mm256_castsi256_si128(b01), c1 = _mm256_extracti128_si256(b01, 1);
        const __m128i c2 = _mm_packus_epi16(_mm256_castsi256_si128(h2), _mm256_extracti128_si256(h2, 1));
        const __m128i first = _mm_or_si128(_mm_shuffle_epi8(c0, pick0), _mm_shuffle_epi8(c1, pick1));
        const __m128i second = _mm_or_si128(_mm_shuffle_epi8(c1, pick1b), _mm_shuffle_epi8(c2, pick2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 3 * k), first);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 3 * k + 16), second);
    }
    return k;
}

__attribute__((target("avx2"))) void horizontalInnerAvx2(const std::uint16_t* v, unsigned char* o,
                                                         std::int64_t k0, std::int64_t k1, int n,
                                                         std::int64_t rowSamples) {
    if (n == 3)
        k0 = horizontalInnerRgbAvx2(v, o, k0, k1, rowSamples);
    horizontalInnerAvx2Auto(v, o, k0, k1, n);
}

void horizontalInnerBaseOf(const std::uint16_t* v, unsigned char* o, std::int64_t k0, std::int64_t k1, int n,
                           std::int64_t) {
    horizontalInnerBase(v, o, k0, k1, n);
}

struct ByteLoops {
    void (*verticalFull)(const unsigned char*, const unsigned char*, const unsigned char*,
                         const unsigned char*, const unsigned char*, std::uint16_t*, std::int64_t);
    void (*horizontalInner)(const std::uint16_t*, unsigned char*, std::int64_t, std::int64_t, int,
                            std::int64_t);
};

ByteLoops byteLoops() {
    if (cpuFeatures() & kCpuAvx2)
        return {verticalFullAvx2Auto, horizontalInnerAvx2};
    return {verticalFullBase, horizontalInnerBaseOf};
}

// Output column k from the taps inside, over the total weight columnWeight * rowWeight.
void columnWithTapsInside(const std::uint16_t* v, unsigned char* o, std::int64_t k, std::int64_t w, int n,
                          int rowWeight) {
    const std::int32_t total = tapWeight(k, w) * rowWeight;
    for (int c = 0; c < n; ++c) {
        std::int32_t sum = 0;
        for (int t = 0; t < 5; ++t) {
            const std::int64_t x = 2 * k - 2 + t;
            if (x >= 0 && x < w)
                sum += kTaps[t] * v[x * n + c];
        }
        o[k * n + c] = total == 0 ? 0 : static_cast<unsigned char>(sum / total);
    }
}

}  // namespace

void halve(const unsigned char* src, std::ptrdiff_t srcStride, std::int64_t width, std::int64_t height,
           int channels, unsigned char* dst, std::ptrdiff_t dstStride, bool parallel) {
    const std::int64_t w = width, h = height, n = channels;
    const std::int64_t ow = halvedLength(w), oh = halvedLength(h);
    const std::int64_t inner1 = innerEnd(w, ow);
    const ByteLoops loops = byteLoops();
    forEachChunk(oh, ow * n, parallel, [&](std::int64_t first, std::int64_t end) {
        std::vector<std::uint16_t> v(static_cast<std::size_t>(std::max<std::int64_t>(w * n, 1)));
        for (std::int64_t j = first; j < end; ++j) {
            const unsigned char* rows[5];
            bool full = true;
            for (int t = 0; t < 5; ++t) {
                const std::int64_t y = 2 * j - 2 + t;
                rows[t] = y >= 0 && y < h ? src + y * srcStride : nullptr;
                full = full && rows[t];
            }
            unsigned char* o = dst + j * dstStride;
            if (full) {
                loops.verticalFull(rows[0], rows[1], rows[2], rows[3], rows[4], v.data(), w * n);
                loops.horizontalInner(v.data(), o, 1, inner1, static_cast<int>(n), w * n);
                for (std::int64_t k = 0; k < std::min<std::int64_t>(1, ow); ++k)
                    columnWithTapsInside(v.data(), o, k, w, static_cast<int>(n), 16);
                for (std::int64_t k = inner1; k < ow; ++k)
                    columnWithTapsInside(v.data(), o, k, w, static_cast<int>(n), 16);
                continue;
            }
            verticalPartial(rows, v.data(), w * n);
            const int rowWeight = tapWeight(j, h);
            for (std::int64_t k = 0; k < ow; ++k)
                columnWithTapsInside(v.data(), o, k, w, static_cast<int>(n), rowWeight);
        }
    });
}

// ---- float -------------------------------------------------------------------------------------
// Rows first: each input row is filtered horizontally once per chunk into a ring of five rows,
// each output sample then sums the ring's rows in tap order, starting from 0. The order of the
// additions is fixed (vector lanes only run samples side by side, and neither path contracts to
// fused multiply-adds), so every path and thread count gives the same bits. Over the full weight
// 256 the quotient is a product by an exact power of two: the same float.

namespace {

struct FloatJob {
    const float* src;
    std::ptrdiff_t srcStride;
    std::int64_t w, h, n, ow, inner1;
    const float* columnWeight;
    float* dst;
    std::ptrdiff_t dstStride;
};

// The inner columns [1, inner1) of one row, pixel by pixel in four lanes for three and four
// channels: five unaligned loads of a pixel (with the next pixel's first sample in the fourth lane
// for three channels) and the same sums in the same order as one sample at a time. The spare lane
// is stored into the next output pixel, written after it; a row's last pixel and one whose loads
// would pass the row's end are done one sample at a time. The row comes from memory: a prefetch
// 2 KB ahead keeps the loads from waiting on it.
template <int NC>
inline __attribute__((always_inline)) void filterInnerFloat(const float* __restrict in, float* __restrict row,
                                                            std::int64_t inner1, std::int64_t w,
                                                            std::int64_t ow, std::int64_t n) {
    std::int64_t k = 1;
    if (NC == 3 || NC == 4) {
        const __m128 four = _mm_set1_ps(4.0f), six = _mm_set1_ps(6.0f);
        // Loads end at sample NC (2k + 2) + 4 of w NC samples, stores at NC k + 4 of ow NC.
        const std::int64_t loads = NC * w - 4 - 2 * NC, stores = NC * ow - 4;
        const std::int64_t end =
            loads < 0 || stores < 0 ? 1 : std::min({inner1, loads / (2 * NC) + 1, stores / NC + 1});
        for (; k < end; ++k) {
            const float* p = in + (2 * k - 2) * NC;
            _mm_prefetch(reinterpret_cast<const char*>(p + 512), _MM_HINT_T0);
            __m128 s = _mm_add_ps(_mm_loadu_ps(p), _mm_mul_ps(four, _mm_loadu_ps(p + NC)));
            s = _mm_add_ps(s, _mm_mul_ps(six, _mm_loadu_ps(p + 2 * NC)));
            s = _mm_add_ps(s, _mm_mul_ps(four, _mm_loadu_ps(p + 3 * NC)));
            s = _mm_add_ps(s, _mm_loadu_ps(p + 4 * NC));
            _mm_storeu_ps(row + k * NC, s);
        }
    }
    for (; k < inner1; ++k) {
        const float* p = in + (2 * k - 2) * n;
        float* o = row + k * n;
        for (std::int64_t c = 0; c < n; ++c)
            o[c] = p[c] + 4 * p[n + c] + 6 * p[2 * n + c] + 4 * p[3 * n + c] + p[4 * n + c];
    }
}

template <int NC>
inline __attribute__((always_inline)) void floatChunk(const FloatJob& job, std::int64_t first,
                                                      std::int64_t end) {
    const std::int64_t w = job.w, h = job.h, n = NC > 0 ? NC : job.n, ow = job.ow, inner1 = job.inner1;
    const std::int64_t rowSize = ow * n;
    std::vector<float> ring(static_cast<std::size_t>(5 * rowSize));
    std::vector<float> acc(static_cast<std::size_t>(rowSize));
    std::int64_t ringRow[5] = {-1, -1, -1, -1, -1};
    auto edgeColumn = [&](const float* in, float* row, std::int64_t k) {
        for (std::int64_t c = 0; c < n; ++c) {
            float s = 0;
            for (int t = 0; t < 5; ++t) {
                const std::int64_t x = 2 * k - 2 + t;
                if (x >= 0 && x < w)
                    s += static_cast<float>(kTaps[t]) * in[x * n + c];
            }
            row[k * n + c] = s;
        }
    };
    auto filteredRow = [&](std::int64_t y) -> const float* {
        float* __restrict row = ring.data() + (y % 5) * rowSize;
        if (ringRow[y % 5] == y)
            return row;
        ringRow[y % 5] = y;
        const float* __restrict in = job.src + y * job.srcStride;
        for (std::int64_t k = 0; k < std::min<std::int64_t>(1, ow); ++k)
            edgeColumn(in, row, k);
        filterInnerFloat<NC>(in, row, inner1, w, ow, n);
        for (std::int64_t k = inner1; k < ow; ++k)
            edgeColumn(in, row, k);
        return row;
    };
    for (std::int64_t j = first; j < end; ++j) {
        const float* rows[5];
        float rowWeight = 0;
        bool full = true;
        for (int t = 0; t < 5; ++t) {
            const std::int64_t y = 2 * j - 2 + t;
            rows[t] = y >= 0 && y < h ? filteredRow(y) : nullptr;
            if (rows[t])
                rowWeight += static_cast<float>(kTaps[t]);
            full = full && rows[t];
        }
        float* __restrict o = job.dst + j * job.dstStride;
        float* __restrict a = acc.data();
        if (full) {
            const float* __restrict r0 = rows[0], * __restrict r1 = rows[1], * __restrict r2 = rows[2], * __restrict r3 = rows[3], * __restrict r4 = rows[4];
            // Inner columns straight to the output; the edge columns' sums wait for their weights.
            auto sums = [&](std::int64_t i0, std::int64_t i1) {
                for (std::int64_t i = i0; i < i1; ++i)
                    a[i] = 0.0f + r0[i] + 4.0f * r1[i] + 6.0f * r2[i] + 4.0f * r3[i] + r4[i];
            };
            sums(0, std::min<std::int64_t>(1, ow) * n);
            for (std::int64_t i = n; i < inner1 * n; ++i)
                o[i] = (0.0f + r0[i] + 4.0f * r1[i] + 6.0f * r2[i] + 4.0f * r3[i] + r4[i]) * 0.00390625f;
            sums(inner1 * n, rowSize);
        } else {
            std::fill(acc.begin(), acc.end(), 0.0f);
            for (int t = 0; t < 5; ++t) {
                if (!rows[t])
                    continue;
                const float tap = static_cast<float>(kTaps[t]);
                const float* __restrict row = rows[t];
                for (std::int64_t i = 0; i < rowSize; ++i)
                    a[i] += tap * row[i];
            }
        }
        // The columns divided by their own weight: all of them, or only the edges of a full row.
        auto divided = [&](std::int64_t k0, std::int64_t k1) {
            for (std::int64_t k = k0; k < k1; ++k) {
                const float total = job.columnWeight[k] * rowWeight;
                for (std::int64_t c = 0; c < n; ++c)
                    o[k * n + c] = total == 0 ? 0.0f : a[k * n + c] / total;
            }
        };
        if (full) {
            divided(0, std::min<std::int64_t>(1, ow));
            divided(inner1, ow);
        } else {
            divided(0, ow);
        }
    }
}

#define LUMAK_HALVING_FLOAT_LOOPS(SUFFIX, TARGET)                                               \
    TARGET void floatChunk##SUFFIX(const FloatJob& job, std::int64_t first, std::int64_t end) { \
        switch (job.n) {                                                                        \
            case 1:                                                                             \
                return floatChunk<1>(job, first, end);                                          \
            case 3:                                                                             \
                return floatChunk<3>(job, first, end);                                          \
            case 4:                                                                             \
                return floatChunk<4>(job, first, end);                                          \
            default:                                                                            \
                return floatChunk<0>(job, first, end);                                          \
        }                                                                                       \
    }

LUMAK_HALVING_FLOAT_LOOPS(Base, )
LUMAK_HALVING_FLOAT_LOOPS(Avx2, __attribute__((target("avx2"))))
#undef LUMAK_HALVING_FLOAT_LOOPS

}  // namespace

void halve(const float* src, std::ptrdiff_t srcStride, std::int64_t width, std::int64_t height, int channels,
           float* dst, std::ptrdiff_t dstStride, bool parallel) {
    const std::int64_t w = width, h = height, n = channels;
    const std::int64_t ow = halvedLength(w), oh = halvedLength(h);
    std::vector<float> columnWeight(static_cast<std::size_t>(ow));
    for (std::int64_t k = 0; k < ow; ++k)
        columnWeight[k] = static_cast<float>(tapWeight(k, w));
    const FloatJob job{src, srcStride, w, h, n, ow, innerEnd(w, ow), columnWeight.data(), dst, dstStride};
    void (*chunk)(const FloatJob&, std::int64_t, std::int64_t) =
        cpuFeatures() & kCpuAvx2 ? floatChunkAvx2 : floatChunkBase;
    forEachChunk(oh, ow * n, parallel, [&](std::int64_t first, std::int64_t end) { chunk(job, first, end); });
}

}  // namespace binomial_halving
