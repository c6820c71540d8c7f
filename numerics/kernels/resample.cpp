#include "numerics/kernels/resample.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "numerics/cpu_features.h"
#include "numerics/kernels/bilinear_rows.h"
#include "numerics/kernels/row_bands.h"
#include "numerics/kernels/scratch_buffer.h"

namespace {

constexpr int kTableSteps = 1024;

// How an 8-bit resizer finishes its values (rounded to the nearest or truncated toward zero) and
// whether its rows go over the OpenMP threads.
struct ByteMode {
    bool round;
    bool parallel;
};

// forEachRowBand, or every row on the calling thread.
template <typename Band>
void forBands(const ByteMode& mode, int rows, Band band) {
    if (mode.parallel)
        return forEachRowBand(rows, 8, band);
    if (rows > 0 && !band(0, rows))
        throw std::bad_alloc();
}

template <typename T>
std::vector<T> buildCubicTable() {
    std::vector<T> table(2 * (kTableSteps + 1));
    for (int i = 0; i <= kTableSteps; ++i) {
        const double f = static_cast<double>(i) / kTableSteps;
        table[2 * i] = static_cast<T>(cubicWeight(f));
        table[2 * i + 1] = static_cast<T>(cubicWeight(1.0 + f));
    }
    return table;
}

// The four tap weights for offsets -1, 0, 1, 2 at fraction index i.
template <typename T>
void cubicTaps(const T* table, int i, T* w) {
    w[0] = table[2 * i + 1];
    w[1] = table[2 * i];
    w[2] = table[2 * (kTableSteps - i)];
    w[3] = table[2 * (kTableSteps - i) + 1];
}

// ---------------------------------------------------------------------------
// Bilinear enlargement with area-style fractions, 10-bit fixed point.

struct LinearTap {
    int index;   // source element of channel 0
    int weight;  // fraction of the next pixel, 0..1024
};

// The fraction (i + 1) - inverse * (s + 1), 0 when not positive, else its
// fractional part, as a 10-bit weight.
int areaFraction(int i, float inverse, int s) {
    float f = static_cast<float>(i + 1) - inverse * static_cast<float>(s + 1);
    if (f <= 0.0f)
        return 0;
    f -= std::trunc(f);
    return static_cast<int>(f * 1024.0f + 0.5f);
}

// C is the channel count when fixed at compile time, 0 otherwise.
template <int C>
void linearRowPassFor(const unsigned char* s, int* out, const LinearTap* taps, int xmax, int dstWidth,
                      int channels) {
    const int c = C > 0 ? C : channels;
    for (int x = 0; x < xmax; ++x, out += c) {
        const unsigned char* p = s + taps[x].index;
        const int w = taps[x].weight;
        for (int ch = 0; ch < c; ++ch)
            out[ch] = p[ch] * 1024 + (p[ch + c] - p[ch]) * w;
    }
    for (int x = xmax; x < dstWidth; ++x, out += c) {
        const unsigned char* p = s + taps[x].index;
        for (int ch = 0; ch < c; ++ch)
            out[ch] = p[ch] * 1024;
    }
}

// The row pass with AVX2, sample-major: blocks of eight output samples whose
// left and right source samples all lie in 16 bytes from a base offset. One
// byte shuffle per block gathers the eight left samples and the eight right
// ones; integer arithmetic gives the scalar loop's values.
struct LinearSampleBlocks {
    std::vector<int> bases;                            // per block, -1 where the scalar loop must do it
    std::vector<std::array<unsigned char, 16>> masks;  // left samples, then right samples
    std::vector<int> weights;                          // per sample
};

LinearSampleBlocks linearSampleBlocks(const std::vector<LinearTap>& taps, int xmax, int sw, int channels) {
    LinearSampleBlocks b;
    if (!(cpuFeatures() & kCpuAvx2))
        return b;
    const int c = channels, count = xmax * c, rowBytes = sw * c;
    for (int i0 = 0; i0 + 8 <= count; i0 += 8) {
        auto offset = [&](int i) { return taps[i / c].index + i % c; };
        const int base = taps[i0 / c].index;  // the columns never go back
        bool fits = base + 16 <= rowBytes;
        std::array<unsigned char, 16> mask{};
        for (int j = 0; j < 8 && fits; ++j) {
            const int left = offset(i0 + j) - base;
            fits = left >= 0 && left + c < 16;
            mask[j] = static_cast<unsigned char>(left);
            mask[8 + j] = static_cast<unsigned char>(left + c);
        }
        b.bases.push_back(fits ? base : -1);
        b.masks.push_back(mask);
        for (int j = 0; j < 8; ++j)
            b.weights.push_back(taps[(i0 + j) / c].weight);
    }
    return b;
}

// Writes the blocks that fit; those marked -1 are left to the scalar loop.
__attribute__((target("avx2"))) void linearRowBlocksAvx2(const unsigned char* s, int* out,
                                                         const LinearSampleBlocks& b) {
    const std::size_t blocks = b.bases.size();
    for (std::size_t k = 0; k < blocks; ++k) {
        if (b.bases[k] < 0)
            continue;
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + b.bases[k]));
        const __m128i picked =
            _mm_shuffle_epi8(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.masks[k].data())));
        const __m256i left = _mm256_cvtepu8_epi32(picked);
        const __m256i right = _mm256_cvtepu8_epi32(_mm_srli_si128(picked, 8));
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.weights.data() + 8 * k));
        const __m256i v = _mm256_add_epi32(_mm256_slli_epi32(left, 10),
                                           _mm256_mullo_epi32(_mm256_sub_epi32(right, left), w));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * k), v);
    }
}

void linearRowPass(const unsigned char* s, int* out, const LinearTap* taps, int xmax, int dstWidth,
                   int channels, const LinearSampleBlocks& blocks) {
    if (blocks.bases.empty()) {
        switch (channels) {
            case 1:
                return linearRowPassFor<1>(s, out, taps, xmax, dstWidth, channels);
            case 3:
                return linearRowPassFor<3>(s, out, taps, xmax, dstWidth, channels);
            case 4:
                return linearRowPassFor<4>(s, out, taps, xmax, dstWidth, channels);
            default:
                return linearRowPassFor<0>(s, out, taps, xmax, dstWidth, channels);
        }
    }
    linearRowBlocksAvx2(s, out, blocks);
    const int c = channels;
    auto sample = [&](int i) {
        const int x = i / c, ch = i % c;
        const unsigned char* p = s + taps[x].index;
        out[i] = p[ch] * 1024 + (p[ch + c] - p[ch]) * taps[x].weight;
    };
    for (std::size_t k = 0; k < blocks.bases.size(); ++k)
        if (blocks.bases[k] < 0)
            for (int i = static_cast<int>(8 * k); i < static_cast<int>(8 * k + 8); ++i)
                sample(i);
    for (int i = static_cast<int>(8 * blocks.bases.size()); i < xmax * c; ++i)
        sample(i);
    for (int x = xmax; x < dstWidth; ++x)
        for (int ch = 0; ch < c; ++ch)
            out[x * c + ch] = s[taps[x].index + ch] * 1024;
}

// One output row from the filtered rows: rowA alone when fy < 0, else rowA
// and rowB mixed by fy / 1024 (20-bit fixed point, rounded when round, else
// truncated). Built plainly and for AVX2; integer arithmetic gives the same
// bytes either way.
__attribute__((always_inline)) inline void linearBlendLoop(const int* rowA, const int* rowB, int fy,
                                                           unsigned char* out, std::size_t n, bool round) {
    const int half10 = round ? 512 : 0, half20 = round ? 524288 : 0;
    if (fy < 0) {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<unsigned char>((rowA[i] + half10) >> 10);
    } else {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<unsigned char>(((rowB[i] - rowA[i]) * fy + rowA[i] * 1024 + half20) >> 20);
    }
}

void linearBlendRowsDefault(const int* rowA, const int* rowB, int fy, unsigned char* out, std::size_t n,
                            bool round) {
    linearBlendLoop(rowA, rowB, fy, out, n, round);
}

__attribute__((target("avx2"))) void linearBlendRowsAvx2(const int* rowA, const int* rowB, int fy,
                                                         unsigned char* out, std::size_t n, bool round) {
    linearBlendLoop(rowA, rowB, fy, out, n, round);
}

void resampleLinear(const unsigned char* src, std::ptrdiff_t srcStride, int sw, int sh, unsigned char* dst,
                    std::ptrdiff_t dstStride, int dw, int dh, int channels, const ByteMode& mode) {
    const float scaleX = static_cast<float>(sw) / static_cast<float>(dw);
    const float inverseX = static_cast<float>(dw) / static_cast<float>(sw);
    const float scaleY = static_cast<float>(sh) / static_cast<float>(dh);
    const float inverseY = static_cast<float>(dh) / static_cast<float>(sh);

    std::vector<LinearTap> taps(dw);
    int xmax = dw;
    for (int dx = 0; dx < dw; ++dx) {
        int sx = static_cast<int>(scaleX * static_cast<float>(dx));
        int w = 0;
        if (sx < sw - 1) {
            w = areaFraction(dx, inverseX, sx);
        } else {
            sx = sw - 1;
            if (xmax == dw)
                xmax = dx;
        }
        taps[dx] = {sx * channels, w};
    }

    const LinearSampleBlocks samples = linearSampleBlocks(taps, xmax, sw, channels);
    const auto blend = (cpuFeatures() & kCpuAvx2) ? linearBlendRowsAvx2 : linearBlendRowsDefault;

    // Each band keeps its own pair of filtered rows; a row's filtered values do
    // not depend on which rows were filtered before it.
    const std::size_t n = static_cast<std::size_t>(dw) * channels;
    forBands(mode, dh, [&](int y0, int y1) {
        thread_local ScratchBuffer scratch;
        int* rowA = scratch.get<int>(2 * n);
        if (!rowA)
            return false;
        int* rowB = rowA + n;
        int haveA = -1, haveB = -1;  // source rows held by rowA and rowB
        for (int dy = y0; dy < y1; ++dy) {
            int sy = std::min(static_cast<int>(scaleY * static_cast<float>(dy)), sh - 1);
            const int fy = areaFraction(dy, inverseY, sy);
            const int sy2 = (fy > 0 && sy < sh - 1) ? sy + 1 : sy;

            if (haveA != sy || haveB != sy2) {
                if (haveB == sy) {
                    std::swap(rowA, rowB);
                    haveA = sy;
                    haveB = -1;
                }
                if (haveA != sy) {
                    linearRowPass(src + sy * srcStride, rowA, taps.data(), xmax, dw, channels, samples);
                    haveA = sy;
                }
                if (sy2 != sy && haveB != sy2) {
                    linearRowPass(src + sy2 * srcStride, rowB, taps.data(), xmax, dw, channels, samples);
                    haveB = sy2;
                }
            }
            blend(rowA, rowB, sy2 == sy ? -1 : fy, dst + dy * dstStride, n, mode.round);
        }
        return true;
    });
}

// ---------------------------------------------------------------------------
// Block mean for integer shrink factors. Each output row sums its ky source
// rows column by column, then kx columns at a time; integer sums are exact in
// any order, and the division is the float product sum * (1 / (kx ky)) + 0.5,
// truncated.

#if defined(__SSE2__)
// 2 x 2 blocks: (a + b + c + d + 2) >> 2 equals the float form, since the
// product by 0.25 and the addition of 0.5 are exact. Each returns how many
// output pixels it wrote.

// One channel: adjacent bytes pair up.
int blockMean2x2Grey(const unsigned char* r0, const unsigned char* r1, unsigned char* out, int dw,
                     short half) {
    const __m128i low = _mm_set1_epi16(0x00FF), two = _mm_set1_epi16(half);
    auto pairs = [&](const unsigned char* p) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return _mm_add_epi16(_mm_and_si128(v, low), _mm_srli_epi16(v, 8));
    };
    int x = 0;
    for (; x + 16 <= dw; x += 16) {
        const __m128i a =
            _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(pairs(r0 + 2 * x), pairs(r1 + 2 * x)), two), 2);
        const __m128i b = _mm_srli_epi16(
            _mm_add_epi16(_mm_add_epi16(pairs(r0 + 2 * x + 16), pairs(r1 + 2 * x + 16)), two), 2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(a, b));
    }
    return x;
}

// Four channels: adjacent 32-bit pixels pair up.
int blockMean2x2Rgba(const unsigned char* r0, const unsigned char* r1, unsigned char* out, int dw,
                     short half) {
    const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(half);
    // Two output pixels (eight 16-bit sums) from four source pixels of each row.
    auto twoPixels = [&](int x) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 8 * x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 8 * x));
        const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
        const __m128i sum = _mm_add_epi16(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
        return _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
    };
    int x = 0;
    for (; x + 4 <= dw; x += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x),
                         _mm_packus_epi16(twoPixels(x), twoPixels(x + 2)));
    return x;
}

// Three channels: F[i] = E[i] + E[i + 3] over the 16-bit column sums E of
// four source pixel pairs, keeping F[0..2], F[6..8], F[12..14], F[18..20].
// Stores 16 bytes for 12, so the caller leaves the last pixels to the scalar
// loop.
int blockMean2x2Rgb(const unsigned char* r0, const unsigned char* r1, unsigned char* out, int dw,
                    short half) {
    const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(half);
    const __m128i keep012 = _mm_setr_epi32(0x00FFFFFF, 0, 0, 0);
    const __m128i keep345 = _mm_slli_si128(keep012, 3), keep678 = _mm_slli_si128(keep012, 6);
    const __m128i keep9ab = _mm_slli_si128(keep012, 9);
    int x = 0;
    // 24 source bytes per row and step; the store writes 16 bytes for 12.
    for (; x + 6 <= dw; x += 4) {
        const unsigned char* p0 = r0 + 6 * x;
        const unsigned char* p1 = r1 + 6 * x;
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p0));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1));
        const __m128i a1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0 + 16));
        const __m128i b1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1 + 16));
        const __m128i L = _mm_add_epi16(_mm_unpacklo_epi8(a0, zero), _mm_unpacklo_epi8(b0, zero));
        const __m128i H = _mm_add_epi16(_mm_unpackhi_epi8(a0, zero), _mm_unpackhi_epi8(b0, zero));
        const __m128i G = _mm_add_epi16(_mm_unpacklo_epi8(a1, zero), _mm_unpacklo_epi8(b1, zero));
        // E shifted by three elements (six bytes).
        const __m128i L3 = _mm_or_si128(_mm_srli_si128(L, 6), _mm_slli_si128(H, 10));
        const __m128i H3 = _mm_or_si128(_mm_srli_si128(H, 6), _mm_slli_si128(G, 10));
        const __m128i G3 = _mm_srli_si128(G, 6);
        auto round = [&](__m128i v) { return _mm_srli_epi16(_mm_add_epi16(v, two), 2); };
        const __m128i f = _mm_packus_epi16(round(_mm_add_epi16(L, L3)), round(_mm_add_epi16(H, H3)));
        const __m128i g = _mm_packus_epi16(round(_mm_add_epi16(G, G3)), zero);
        const __m128i packed = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(f, keep012), _mm_and_si128(_mm_srli_si128(f, 3), keep345)),
            _mm_or_si128(_mm_and_si128(_mm_srli_si128(f, 6), keep678),
                         _mm_and_si128(_mm_slli_si128(g, 7), keep9ab)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), packed);
    }
    return x;
}

// Three channels with AVX2: each 128-bit lane gathers the pixel pairs of four
// source pixels (12 bytes) side by side and sums them with one multiply-add
// against ones. The two output pixels of group g0 go to the low lane, those
// of g1 to the high one.
__attribute__((target("avx2"))) inline __m256i blockMean2x2RgbGroups(const unsigned char* a,
                                                                     const unsigned char* b, int g0, int g1,
                                                                     __m256i half) {
    const __m256i pairUp = _mm256_setr_epi8(0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11, -1, -1, -1, -1,  //
                                            0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11, -1, -1, -1, -1);
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i va = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(a + 12 * g1),
                                           reinterpret_cast<const __m128i*>(a + 12 * g0));
    const __m256i vb = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(b + 12 * g1),
                                           reinterpret_cast<const __m128i*>(b + 12 * g0));
    const __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(va, pairUp), ones),
                                         _mm256_maddubs_epi16(_mm256_shuffle_epi8(vb, pairUp), ones));
    return _mm256_srli_epi16(_mm256_add_epi16(sum, half), 2);
}

// Eight output pixels per step.
__attribute__((target("avx2"))) int blockMean2x2RgbAvx2(const unsigned char* r0, const unsigned char* r1,
                                                        unsigned char* out, int dw, short half) {
    const __m256i bias = _mm256_set1_epi16(half);
    const __m256i compact = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1,  //
                                             0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
    int x = 0;
    // Loads reach 52 bytes into the 48 of a step and stores 28 into its 24.
    for (; x + 10 <= dw; x += 8) {
        const unsigned char* a = r0 + 6 * x;
        const unsigned char* b = r1 + 6 * x;
        // Two source rows stream in at once; fetching ahead keeps both coming.
        _mm_prefetch(reinterpret_cast<const char*>(a + 512), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(b + 512), _MM_HINT_T0);
        const __m256i packed =
            _mm256_shuffle_epi8(_mm256_packus_epi16(blockMean2x2RgbGroups(a, b, 0, 2, bias),
                                                    blockMean2x2RgbGroups(a, b, 1, 3, bias)),
                                compact);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm256_castsi256_si128(packed));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x + 12), _mm256_extracti128_si256(packed, 1));
    }
    return x;
}
#endif

// Output row of 2 x 2 blocks; the vector loops take what they can.
// half is 2 to round the mean of four and 0 to truncate it.
void blockMean2x2Row(const unsigned char* r0, const unsigned char* r1, unsigned char* out, int dw,
                     int channels, short half) {
    int x = 0;
#if defined(__SSE2__)
    if (channels == 1)
        x = blockMean2x2Grey(r0, r1, out, dw, half);
    else if (channels == 3)
        x = (cpuFeatures() & kCpuAvx2) ? blockMean2x2RgbAvx2(r0, r1, out, dw, half)
                                       : blockMean2x2Rgb(r0, r1, out, dw, half);
    else if (channels == 4)
        x = blockMean2x2Rgba(r0, r1, out, dw, half);
#endif
    const std::ptrdiff_t c = channels;
    for (std::ptrdiff_t i = x * c; i < dw * c; ++i) {
        const std::ptrdiff_t p = (i / c) * 2 * c + i % c;
        out[i] = static_cast<unsigned char>((r0[p] + r0[p + c] + r1[p] + r1[p + c] + half) >> 2);
    }
}

// Any block: column sums of the ky rows in sums, then kx of them per output
// sample. Sum is wide enough for kx * ky * 255.
template <typename Sum>
void blockMeanRow(const unsigned char* src, std::ptrdiff_t srcStride, unsigned char* out, Sum* sums, int dw,
                  int channels, int kx, int ky, float inverse, float half) {
    const std::size_t n = static_cast<std::size_t>(dw) * kx * channels;
    for (std::size_t i = 0; i < n; ++i)
        sums[i] = src[i];
    for (int j = 1; j < ky; ++j) {
        const unsigned char* s = src + j * srcStride;
        for (std::size_t i = 0; i < n; ++i)
            sums[i] += s[i];
    }
    const std::ptrdiff_t c = channels, step = static_cast<std::ptrdiff_t>(kx) * c;
    for (std::ptrdiff_t x = 0; x < dw; ++x) {
        const Sum* p = sums + x * step;
        for (std::ptrdiff_t q = 0; q < c; ++q) {
            Sum total = 0;
            for (std::ptrdiff_t k = q; k < step; k += c)
                total += p[k];
            out[x * c + q] = static_cast<unsigned char>(static_cast<float>(total) * inverse + half);
        }
    }
}

template <typename Sum>
void resampleBlockMean(const unsigned char* src, std::ptrdiff_t srcStride, unsigned char* dst,
                       std::ptrdiff_t dstStride, int dw, int dh, int channels, int kx, int ky,
                       const ByteMode& mode) {
    const float inverse = 1.0f / static_cast<float>(static_cast<std::int64_t>(kx) * ky);
    const float half = mode.round ? 0.5f : 0.0f;
    const std::size_t n = static_cast<std::size_t>(dw) * kx * channels;
    forBands(mode, dh, [&](int y0, int y1) {
        if (kx == 2 && ky == 2) {
            for (int y = y0; y < y1; ++y) {
                const unsigned char* s = src + 2 * static_cast<std::ptrdiff_t>(y) * srcStride;
                blockMean2x2Row(s, s + srcStride, dst + y * dstStride, dw, channels, mode.round ? 2 : 0);
            }
            return true;
        }
        thread_local ScratchBuffer scratch;
        Sum* sums = scratch.get<Sum>(n);
        if (!sums)
            return false;
        for (int y = y0; y < y1; ++y)
            blockMeanRow(src + static_cast<std::ptrdiff_t>(y) * ky * srcStride, srcStride,
                         dst + y * dstStride, sums, dw, channels, kx, ky, inverse, half);
        return true;
    });
}

// ---------------------------------------------------------------------------
// Area-weighted mean for other shrink factors.

struct AreaTap {
    int column;
    int output;  // output column
    float weight;
};

// Adds the weighted samples of one source row into sums. C is the channel
// count when it is fixed at compile time, 0 otherwise.
template <int C>
void areaAccumulate(const unsigned char* s, float* sums, const std::vector<AreaTap>& taps, int channels) {
    const int c = C > 0 ? C : channels;
    for (const AreaTap& t : taps) {
        const unsigned char* p = s + static_cast<std::ptrdiff_t>(t.column) * c;
        float* o = sums + static_cast<std::ptrdiff_t>(t.output) * c;
        for (int k = 0; k < c; ++k)
            o[k] += t.weight * static_cast<float>(p[k]);
    }
}

#if defined(__SSE2__)
// Three or four channels: the taps of one output (they are consecutive) are
// summed in the lanes of one register, each lane one product and one sum per
// tap in tap order, as the scalar form does, so the bits are the same. A tap
// loads four bytes, except in the last column of a three-channel row, whose
// fourth byte lies beyond the row.
template <int C>
void areaAccumulateSse2(const unsigned char* s, float* sums, const std::vector<AreaTap>& taps, int width) {
    static_assert(C == 3 || C == 4, "three or four channels");
    const __m128i zero = _mm_setzero_si128();
    const AreaTap* t = taps.data();
    const AreaTap* const end = t + taps.size();
    while (t < end) {
        const int output = t->output;
        float* o = sums + static_cast<std::ptrdiff_t>(output) * C;
        __m128 acc = C == 4 ? _mm_loadu_ps(o)
                            : _mm_movelh_ps(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(o)),
                                            _mm_load_ss(o + 2));
        for (; t < end && t->output == output; ++t) {
            const unsigned char* p = s + static_cast<std::ptrdiff_t>(t->column) * C;
            std::int32_t packed;
            if (C == 4 || t->column + 1 < width)
                std::memcpy(&packed, p, sizeof packed);
            else
                packed = p[0] | (p[1] << 8) | (p[2] << 16);
            const __m128i wide = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(packed), zero), zero);
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(t->weight), _mm_cvtepi32_ps(wide)));
        }
        if (C == 4) {
            _mm_storeu_ps(o, acc);
        } else {
            _mm_storel_pi(reinterpret_cast<__m64*>(o), acc);
            _mm_store_ss(o + 2, _mm_movehl_ps(acc, acc));
        }
    }
}
#endif

// width is the row's length in pixels.
void areaAccumulateRow(const unsigned char* s, float* sums, const std::vector<AreaTap>& taps, int channels,
                       int width) {
    switch (channels) {
        case 1:
            return areaAccumulate<1>(s, sums, taps, channels);
        case 2:
            return areaAccumulate<2>(s, sums, taps, channels);
#if defined(__SSE2__)
        case 3:
            return areaAccumulateSse2<3>(s, sums, taps, width);
        case 4:
            return areaAccumulateSse2<4>(s, sums, taps, width);
#else
        case 3:
            return areaAccumulate<3>(s, sums, taps, channels);
        case 4:
            return areaAccumulate<4>(s, sums, taps, channels);
#endif
        default:
            return areaAccumulate<0>(s, sums, taps, channels);
    }
}

// Where the rows go: output row d is completed by source row last[d], which
// leaves the share carry[d] of its weight to row d + 1 (carry 0 when below
// the 0.001 tolerance). Rows that no source row completes keep last[d] = -1.
struct AreaRowSchedule {
    std::vector<int> last;
    std::vector<float> carry;
};

AreaRowSchedule areaRows(int sh, int dh, float gy) {
    AreaRowSchedule rows{std::vector<int>(dh, -1), std::vector<float>(dh, 0.0f)};
    int d = 0;
    for (int r = 0; r < sh && d < dh; ++r) {
        const float bound = static_cast<float>(d + 1) * gy;
        const float next = static_cast<float>(r + 1);
        // The same 0.001 tolerance as the column table: without it, rounding of
        // (d + 1) * gy can miss a boundary and leave the last output row unwritten.
        if (next + 0.001f >= bound || r == sh - 1) {
            const float beta = std::max(next - bound, 0.0f);
            rows.last[d] = r;
            rows.carry[d] = std::fabs(beta) < 0.001f ? 0.0f : beta;
            ++d;
        }
    }
    return rows;
}

void resampleArea(const unsigned char* src, std::ptrdiff_t srcStride, int sw, int sh, unsigned char* dst,
                  std::ptrdiff_t dstStride, int dw, int dh, int channels, const ByteMode& mode) {
    const float half = mode.round ? 0.5f : 0.0f;
    const float gx = static_cast<float>(sw) / static_cast<float>(dw);
    const float gy = static_cast<float>(sh) / static_cast<float>(dh);
    const float p = 1.0f / (gx * gy);

    std::vector<AreaTap> taps;
    taps.reserve(static_cast<std::size_t>(sw) + 2 * static_cast<std::size_t>(dw));
    // Rounding of f1 + gx can put the tail one column past the row on very wide
    // images; such taps are dropped rather than read.
    auto add = [&](int column, int output, float weight) {
        if (column < sw)
            taps.push_back({column, output, weight});
    };
    for (int dx = 0; dx < dw; ++dx) {
        const float f1 = static_cast<float>(dx) * gx;
        const int i1 = static_cast<int>(f1 + 1.0f);
        const int i2 = static_cast<int>(f1 + gx);
        if (f1 < static_cast<float>(i1))
            add(i1 - 1, dx, (static_cast<float>(i1) - f1) * p);
        for (int i = i1; i < i2; ++i)
            add(i, dx, p);
        const float tail = f1 + gx - static_cast<float>(i2);
        if (tail > 0.001f)
            add(i2, dx, tail * p);
    }
    const AreaRowSchedule schedule = areaRows(sh, dh, gy);
    const std::size_t n = static_cast<std::size_t>(dw) * channels;

    // An output row depends only on the source rows since the previous
    // boundary row, whose carried share a band recomputes at its start, so
    // every split gives the same sums in the same order.
    forBands(mode, dh, [&](int d0, int d1) {
        thread_local ScratchBuffer scratch;
        float* sums = scratch.get<float>(2 * n);
        if (!sums)
            return false;
        float* carry = sums + n;
        std::fill(sums, sums + 2 * n, 0.0f);
        int r = 0;
        if (d0 > 0 && schedule.last[d0 - 1] >= 0) {
            r = schedule.last[d0 - 1];
            const float beta = schedule.carry[d0 - 1];
            if (beta != 0.0f) {
                areaAccumulateRow(src + r * srcStride, sums, taps, channels, sw);
                for (std::size_t i = 0; i < n; ++i) {
                    carry[i] = beta * sums[i];
                    sums[i] = 0.0f;
                }
            }
            ++r;
        }
        for (int d = d0; d < d1 && schedule.last[d] >= 0; ++d) {
            for (; r < schedule.last[d]; ++r) {
                areaAccumulateRow(src + r * srcStride, sums, taps, channels, sw);
                for (std::size_t i = 0; i < n; ++i) {
                    carry[i] += sums[i];
                    sums[i] = 0.0f;
                }
            }
            areaAccumulateRow(src + r * srcStride, sums, taps, channels, sw);
            ++r;
            const float beta = schedule.carry[d];
            unsigned char* out = dst + d * dstStride;
            if (beta == 0.0f) {
                for (std::size_t i = 0; i < n; ++i) {
                    out[i] = static_cast<unsigned char>(static_cast<int>(carry[i] + sums[i] + half));
                    carry[i] = 0.0f;
                    sums[i] = 0.0f;
                }
            } else {
                for (std::size_t i = 0; i < n; ++i) {
                    out[i] = static_cast<unsigned char>(
                        static_cast<int>((1.0f - beta) * sums[i] + carry[i] + half));
                    carry[i] = beta * sums[i];
                    sums[i] = 0.0f;
                }
            }
        }
        return true;
    });
}

// Source index for output index i of an integer nearest-neighbour mapping.
int nearestIndex(int i, int srcSize, int dstSize) {
    const std::int64_t num = 2 * static_cast<std::int64_t>(i) * srcSize + std::min(srcSize, dstSize) - 1;
    int s = static_cast<int>(num / (2 * static_cast<std::int64_t>(dstSize)));
    if (s >= srcSize)
        s = srcSize - 1;
    return s;
}

bool bicubicInside(int width, int height, double x, double y) {
    // Written so that a NaN position counts as outside.
    return x >= 4 && y >= 4 && x <= width - 4 && y <= height - 4;
}

// Sum over the 4x4 neighbourhood of (x, y) for each channel.
template <typename T, typename W, typename Out>
void bicubicSum(const T* data, std::ptrdiff_t stride, int channels, double x, double y, const W* table,
                Out* out) {
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    const int fi = static_cast<int>((x - ix) * kTableSteps);
    const int fj = static_cast<int>((y - iy) * kTableSteps);
    W wx[4], wy[4];
    cubicTaps(table, fi, wx);
    cubicTaps(table, fj, wy);
    for (int c = 0; c < channels; ++c) {
        W sum = 0;
        for (int j = 0; j < 4; ++j) {
            const T* row = data + (iy - 1 + j) * stride + (ix - 1) * channels + c;
            W h = 0;
            for (int i = 0; i < 4; ++i)
                h += wx[i] * static_cast<W>(row[i * channels]);
            sum += wy[j] * h;
        }
        out[c] = static_cast<Out>(sum);
    }
}

template <typename T>
void sampleChannels(const T* data, std::ptrdiff_t stride, int width, int height, int channels, double x,
                    double y, double* out) {
    if (!bicubicInside(width, height, x, y)) {
        for (int c = 0; c < channels; ++c)
            out[c] = 0.0;
        return;
    }
    bicubicSum(data, stride, channels, x, y, cubicWeightTable(), out);
}

}  // namespace

double cubicWeight(double t) {
    const double a = std::fabs(t);
    if (a <= 1.0)
        return (1.25 * a - 2.25) * a * a + 1.0;
    if (a < 2.0)
        return ((-0.75 * a + 3.75) * a - 6.0) * a + 3.0;
    return 0.0;
}

const double* cubicWeightTable() {
    static const std::vector<double> table = buildCubicTable<double>();
    return table.data();
}

const float* cubicWeightTableFloat() {
    static const std::vector<float> table = buildCubicTable<float>();
    return table.data();
}

double cubicBSplineWeight(double t) {
    auto cube = [](double v) { return v > 0.0 ? v * v * v : 0.0; };
    return (cube(t + 2.0) - 4.0 * cube(t + 1.0) + 6.0 * cube(t) - 4.0 * cube(t - 1.0)) / 6.0;
}

int resampleImageWith(const unsigned char* src, std::ptrdiff_t srcStride, int srcWidth, int srcHeight,
                      unsigned char* dst, std::ptrdiff_t dstStride, int dstWidth, int dstHeight, int channels,
                      ByteRounding rounding, bool parallel) {
    if (dstWidth <= 0 || dstHeight <= 0)
        return 0;
    // An empty source has nothing to sample; every method would divide by zero.
    if (srcWidth <= 0 || srcHeight <= 0 || channels <= 0)
        return 0;
    const ByteMode mode{rounding == ByteRounding::Nearest, parallel};
    if (dstWidth > srcWidth || dstHeight > srcHeight)
        resampleLinear(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight, channels,
                       mode);
    else if (srcWidth % dstWidth == 0 && srcHeight % dstHeight == 0)
        blockMeanBytes(src, srcStride, dst, dstStride, dstWidth, dstHeight, channels, srcWidth / dstWidth,
                       srcHeight / dstHeight, rounding, parallel);
    else
        resampleArea(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight, channels,
                     mode);
    return 1;
}

int resampleImage(const unsigned char* src, std::ptrdiff_t srcStride, int srcWidth, int srcHeight,
                  unsigned char* dst, std::ptrdiff_t dstStride, int dstWidth, int dstHeight, int channels) {
    return resampleImageWith(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight,
                             channels, ByteRounding::Nearest, true);
}

int blockMeanBytes(const unsigned char* src, std::ptrdiff_t srcStride, unsigned char* dst,
                   std::ptrdiff_t dstStride, int dw, int dh, int channels, int kx, int ky,
                   ByteRounding rounding, bool parallel) {
    if (dw <= 0 || dh <= 0 || channels <= 0 || kx <= 0 || ky <= 0)
        return 0;
    const ByteMode mode{rounding == ByteRounding::Nearest, parallel};
    // 32-bit sums hold any block of up to 2^24 samples.
    if (static_cast<std::int64_t>(kx) * ky <= (1 << 24))
        resampleBlockMean<std::uint32_t>(src, srcStride, dst, dstStride, dw, dh, channels, kx, ky, mode);
    else
        resampleBlockMean<std::uint64_t>(src, srcStride, dst, dstStride, dw, dh, channels, kx, ky, mode);
    return 1;
}

void resizeNearestByte(const unsigned char* src, std::ptrdiff_t srcStride, int srcWidth, int srcHeight,
                       unsigned char* dst, std::ptrdiff_t dstStride, int dstWidth, int dstHeight,
                       int channels) {
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0 || channels <= 0)
        return;
    std::vector<int> columns;
    try {
        columns.resize(static_cast<std::size_t>(dstWidth));
    } catch (const std::bad_alloc&) {
        return;
    }
    for (int i = 0; i < dstWidth; ++i)
        columns[i] = nearestIndex(i, srcWidth, dstWidth) * channels;
#pragma omp parallel for schedule(static)
    for (int j = 0; j < dstHeight; ++j) {
        const unsigned char* s = src + nearestIndex(j, srcHeight, dstHeight) * srcStride;
        unsigned char* d = dst + j * dstStride;
        if (channels == 1) {
            for (int i = 0; i < dstWidth; ++i)
                d[i] = s[columns[i]];
        } else if (channels == 3) {
            for (int i = 0; i < dstWidth; ++i, d += 3)
                std::memcpy(d, s + columns[i], 3);
        } else if (channels == 4) {
            for (int i = 0; i < dstWidth; ++i, d += 4)
                std::memcpy(d, s + columns[i], 4);
        } else {
            for (int i = 0; i < dstWidth; ++i, d += channels)
                std::memcpy(d, s + columns[i], channels);
        }
    }
}

void resizeNearestInt32(const std::int32_t* src, std::ptrdiff_t srcStride, int srcWidth, int srcHeight,
                        std::int32_t* dst, std::ptrdiff_t dstStride, int dstWidth, int dstHeight) {
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0)
        return;
    std::vector<int> columns(static_cast<std::size_t>(dstWidth));
    for (int i = 0; i < dstWidth; ++i)
        columns[i] = nearestIndex(i, srcWidth, dstWidth);
#pragma omp parallel for schedule(static)
    for (int j = 0; j < dstHeight; ++j) {
        const std::int32_t* s = src + nearestIndex(j, srcHeight, dstHeight) * srcStride;
        std::int32_t* d = dst + j * dstStride;
        for (int i = 0; i < dstWidth; ++i)
            d[i] = s[columns[i]];
    }
}

void sampleBicubicByteChannels(const unsigned char* data, std::ptrdiff_t stride, int width, int height,
                               int channels, double x, double y, double* out) {
    sampleChannels(data, stride, width, height, channels, x, y, out);
}

void sampleBicubicFloatChannels(const float* data, std::ptrdiff_t stride, int width, int height, int channels,
                                double x, double y, double* out) {
    sampleChannels(data, stride, width, height, channels, x, y, out);
}

double sampleBicubicByte(const unsigned char* data, std::ptrdiff_t stride, int width, int height, double x,
                         double y) {
    if (!bicubicInside(width, height, x, y))
        return 0.0;
    float v;
    bicubicSum(data, stride, 1, x, y, cubicWeightTableFloat(), &v);
    return v;
}

float sampleBicubicFloat(const float* data, std::ptrdiff_t stride, int width, int height, double x,
                         double y) {
    if (!bicubicInside(width, height, x, y))
        return 0.0f;
    float v;
    bicubicSum(data, stride, 1, x, y, cubicWeightTableFloat(), &v);
    return v;
}

void resizeBicubicFloat(const float* src, int srcWidth, int srcHeight, float* dst, int dstWidth,
                        int dstHeight) {
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0)
        return;
    const float* table = cubicWeightTableFloat();
    const float scaleX = static_cast<float>(srcWidth) / static_cast<float>(dstWidth);
    const float scaleY = static_cast<float>(srcHeight) / static_cast<float>(dstHeight);

    // Per output column: four clamped source columns and their weights.
    std::vector<int> columns(4 * static_cast<std::size_t>(dstWidth));
    std::vector<float> weights(4 * static_cast<std::size_t>(dstWidth));
    for (int x = 0; x < dstWidth; ++x) {
        const float fx = static_cast<float>(x) * scaleX;
        const int ix = static_cast<int>(fx);
        const int fi = static_cast<int>((fx - static_cast<float>(ix)) * kTableSteps + 0.5f);
        cubicTaps(table, fi, &weights[4 * x]);
        for (int k = 0; k < 4; ++k)
            columns[4 * x + k] = std::clamp(ix - 1 + k, 0, srcWidth - 1);
    }

    auto filterRow = [&](int sy, float* out) {
        const float* s = src + static_cast<std::ptrdiff_t>(sy) * srcWidth;
        for (int x = 0; x < dstWidth; ++x) {
            const int* c = &columns[4 * x];
            const float* w = &weights[4 * x];
            out[x] = w[0] * s[c[0]] + w[1] * s[c[1]] + w[2] * s[c[2]] + w[3] * s[c[3]];
        }
    };

    // Each band keeps a ring of four horizontally filtered rows, tagged by
    // source row; a filtered row is the same whichever band makes it.
    forEachRowBand(dstHeight, 8, [&](int y0, int y1) {
        thread_local ScratchBuffer scratch;
        float* ring = scratch.get<float>(4 * static_cast<std::size_t>(dstWidth));
        if (!ring)
            return false;
        int tags[4] = {-1, -1, -1, -1};
        for (int y = y0; y < y1; ++y) {
            const float fy = static_cast<float>(y) * scaleY;
            const int iy = static_cast<int>(fy);
            const int fj = static_cast<int>((fy - static_cast<float>(iy)) * kTableSteps + 0.5f);
            float wy[4];
            cubicTaps(table, fj, wy);
            int needed[4];
            for (int k = 0; k < 4; ++k)
                needed[k] = std::clamp(iy - 1 + k, 0, srcHeight - 1);
            const float* rows[4];
            for (int k = 0; k < 4; ++k) {
                int slot = -1;
                for (int s = 0; s < 4; ++s)
                    if (tags[s] == needed[k])
                        slot = s;
                if (slot < 0) {
                    // Reuse a slot whose row no tap of this output row needs.
                    for (int s = 0; s < 4 && slot < 0; ++s) {
                        if (std::find(needed, needed + 4, tags[s]) == needed + 4)
                            slot = s;
                    }
                    filterRow(needed[k], ring + static_cast<std::size_t>(slot) * dstWidth);
                    tags[slot] = needed[k];
                }
                rows[k] = ring + static_cast<std::size_t>(slot) * dstWidth;
            }
            float* out = dst + static_cast<std::ptrdiff_t>(y) * dstWidth;
            for (int x = 0; x < dstWidth; ++x)
                out[x] = wy[0] * rows[0][x] + wy[1] * rows[1][x] + wy[2] * rows[2][x] + wy[3] * rows[3][x];
        }
        return true;
    });
}

int resizeBSplineByte(const unsigned char* src, std::ptrdiff_t srcStride, int srcWidth, int srcHeight,
                      unsigned char* dst, std::ptrdiff_t dstStride, int dstWidth, int dstHeight,
                      int channels) {
    if (channels != 1)
        return 0;
    if (srcWidth <= 0 || srcHeight <= 0)
        return 1;
#pragma omp parallel for schedule(static)
    for (int i = 0; i < dstHeight; ++i) {
        const double sy = static_cast<double>(i) * srcHeight / dstHeight;
        const int iy = static_cast<int>(sy);
        const double fy = sy - iy;
        double wy[4];
        const unsigned char* rows[4];
        for (int g = -1; g <= 2; ++g) {
            wy[g + 1] = cubicBSplineWeight(fy - g);
            rows[g + 1] = src + std::clamp(iy + g, 0, srcHeight - 1) * srcStride;
        }
        unsigned char* out = dst + i * dstStride;
        for (int j = 0; j < dstWidth; ++j) {
            const double sx = static_cast<double>(j) * srcWidth / dstWidth;
            const int ix = static_cast<int>(sx);
            const double fx = sx - ix;
            double value = 0.0;
            for (int l = -1; l <= 2; ++l) {
                const double wx = cubicBSplineWeight(l - fx);
                const int column = std::clamp(ix + l, 0, srcWidth - 1);
                for (int g = 0; g < 4; ++g)
                    value += wx * wy[g] * rows[g][column];
            }
            out[j] = static_cast<unsigned char>(static_cast<int>(value));
        }
    }
    return 1;
}

int warpAffineBilinearByte(const unsigned char* src, std::ptrdiff_t srcStride, int srcWidth, int srcHeight,
                           unsigned char* dst, std::ptrdiff_t dstStride, int dstWidth, int dstHeight,
                           int channels, const double* m) {
    if (channels != 1 && channels != 3 && channels != 4)
        return 1;
#pragma omp parallel
    {
        std::vector<double> us(std::max(dstWidth, 0)), vs(std::max(dstWidth, 0));
#pragma omp for schedule(static)
        for (int y = 0; y < dstHeight; ++y) {
            for (int x = 0; x < dstWidth; ++x) {
                us[x] = m[0] * x + m[1] * y + m[2];
                vs[x] = m[3] * x + m[4] * y + m[5];
            }
            // The cells rule is this warp's: 0 <= u < width - 1, v alike; others keep their contents.
            sampleBilinearRowBytes(src, srcStride, srcWidth, srcHeight, channels, us.data(), vs.data(), 0.0,
                                   dstWidth, dst + y * dstStride);
        }
    }
    return 1;
}
