#include "processing/dense/stereo/winner_take_all.h"

#include <immintrin.h>
#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "numerics/cpu_features.h"

namespace {

using Index = std::ptrdiff_t;

// The index range of the entries (u - B + k', k') of one row: the tile pixels whose disparity
// index k' points at the right pixel that pixel u matches at index B.
struct Diagonal {
    int first;
    int end;
};
inline Diagonal leftRightDiagonal(int u, int B, int width, int D) {
    const int first = std::clamp(B - u, 0, D);
    const int end = std::clamp(width + B - u, 0, D);
    return {first, end};
}

inline const std::uint16_t* diagonalEntry(const std::uint16_t* rowVolume, int u, int B, int k, int D) {
    return rowVolume + static_cast<Index>(u - B + k) * D + k;
}

inline float subpixelOffset(std::uint16_t cm, std::uint16_t c0, std::uint16_t cp) {
    const float a = static_cast<float>(cp) - static_cast<float>(c0);
    const float b = static_cast<float>(cm) - static_cast<float>(c0);
    if (static_cast<double>(a + b) <= 0.01)
        return 0.0f;
    if (a > b) {
        const float s = b / a;
        return (s * s + s) * 0.25f - 0.5f;
    }
    const float s = a / b;
    return 0.5f - (s * s + s) * 0.25f;
}

// The least value first, in a loop the compiler turns into vector code, then its first index.
inline int firstMinimum(const std::uint16_t* c, int first, int end) {
    std::uint16_t least = 65535;
    for (int k = first; k < end; ++k)
        least = c[k] < least ? c[k] : least;
    int k = first;
    while (c[k] != least)
        ++k;
    return k;
}

// For every diagonal of one tile row, the pixels u' and indices k' with u' - k' = c (all of which
// match one right pixel): the least entry and the first index k' where it lies, c offset by D - 1.
// One pass in memory order instead of a strided walk per pixel; the left-right check of pixel u at
// index B reads diagonal u - B.
// Lanes in reverse order.
inline __m128i reversed(__m128i v) {
    v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
}

void diagonalMinima(const std::uint16_t* rowVolume, int width, int D, std::uint16_t* least,
                    std::int32_t* first) {
    // A diagonal whose least entry is 65535 keeps first = -1; it is never below C(B).
    std::fill(least, least + width + D - 1, 65535);
    std::fill(first, first + width + D - 1, -1);
    const __m128i sign = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
    for (int u = 0; u < width; ++u) {
        const std::uint16_t* c = rowVolume + static_cast<Index>(u) * D;
        std::uint16_t* l = least + u + D - 1;  // l[-k] is diagonal u - k
        std::int32_t* f = first + u + D - 1;
        int k = 0;
        // Eight indices k .. k + 7 at a time: their diagonals lie at l[-k - 7] .. l[-k], reversed.
        for (; k + 8 <= D; k += 8) {
            const __m128i cost = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + k));
            __m128i* lp = reinterpret_cast<__m128i*>(l - k - 7);
            const __m128i old = reversed(_mm_loadu_si128(lp));
            // Unsigned cost < old, by the signed comparison of both with the sign bit flipped.
            const __m128i lower = _mm_cmplt_epi16(_mm_xor_si128(cost, sign), _mm_xor_si128(old, sign));
            const __m128i value = _mm_or_si128(_mm_and_si128(lower, cost), _mm_andnot_si128(lower, old));
            _mm_storeu_si128(lp, reversed(value));
            // The indices of the lanes that moved, into first (reversed, four at a time).
            const __m128i index = _mm_add_epi32(_mm_set1_epi32(k), lanes);
            const __m128i lowerLo = _mm_unpacklo_epi16(lower, lower);  // lanes 0 .. 3
            const __m128i lowerHi = _mm_unpackhi_epi16(lower, lower);  // lanes 4 .. 7
            __m128i* fHi = reinterpret_cast<__m128i*>(f - k - 3);      // lanes 0 .. 3, reversed
            __m128i* fLo = reinterpret_cast<__m128i*>(f - k - 7);      // lanes 4 .. 7, reversed
            const __m128i oldLo = _mm_shuffle_epi32(_mm_loadu_si128(fHi), _MM_SHUFFLE(0, 1, 2, 3));
            const __m128i oldHi = _mm_shuffle_epi32(_mm_loadu_si128(fLo), _MM_SHUFFLE(0, 1, 2, 3));
            const __m128i newLo =
                _mm_or_si128(_mm_and_si128(lowerLo, index), _mm_andnot_si128(lowerLo, oldLo));
            const __m128i newHi =
                _mm_or_si128(_mm_and_si128(lowerHi, _mm_add_epi32(index, _mm_set1_epi32(4))),
                             _mm_andnot_si128(lowerHi, oldHi));
            _mm_storeu_si128(fHi, _mm_shuffle_epi32(newLo, _MM_SHUFFLE(0, 1, 2, 3)));
            _mm_storeu_si128(fLo, _mm_shuffle_epi32(newHi, _MM_SHUFFLE(0, 1, 2, 3)));
        }
        for (; k < D; ++k) {
            if (c[k] < l[-k]) {
                l[-k] = c[k];
                f[-k] = k;
            }
        }
    }
}

// The AVX-512 forms of firstMinimum and diagonalMinima, with the same results: the least value
// over masked loads, then the first lane that holds it; the diagonal minima thirty-two indices at
// a time, the costs reversed into the diagonals' memory order and stored where strictly lower.
__attribute__((target("avx512f,avx512bw,avx512vl,bmi"))) int firstMinimumAvx512(const std::uint16_t* c,
                                                                                int first, int end) {
    const __m512i none = _mm512_set1_epi16(-1);
    __m512i least = none;
    for (int k = first; k < end; k += 32) {
        const __mmask32 lanes = end - k >= 32 ? ~__mmask32(0) : (__mmask32(1) << (end - k)) - 1;
        least = _mm512_min_epu16(least, _mm512_mask_loadu_epi16(none, lanes, c + k));
    }
    const __m256i quarters = _mm256_min_epu16(_mm512_maskz_extracti64x4_epi64(0xff, least, 0),
                                              _mm512_maskz_extracti64x4_epi64(0xff, least, 1));
    const __m128i halves =
        _mm_min_epu16(_mm256_castsi256_si128(quarters), _mm256_extracti128_si256(quarters, 1));
    const int value = _mm_extract_epi16(_mm_minpos_epu16(halves), 0);
    const __m512i target = _mm512_set1_epi16(static_cast<short>(value));
    for (int k = first;; k += 32) {
        const __mmask32 lanes = end - k >= 32 ? ~__mmask32(0) : (__mmask32(1) << (end - k)) - 1;
        const __mmask32 hit =
            _mm512_mask_cmpeq_epu16_mask(lanes, _mm512_mask_loadu_epi16(none, lanes, c + k), target);
        if (hit)
            return k + static_cast<int>(_tzcnt_u32(hit));
    }
}

// Lanes in reverse order; the indices of the lower and upper sixteen of them.
alignas(64) constexpr short kReverseLanes[32] = {31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21,
                                                 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10,
                                                 9,  8,  7,  6,  5,  4,  3,  2,  1,  0};
alignas(64) constexpr int kLowLanes[16] = {31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16};
alignas(64) constexpr int kHighLanes[16] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};

__attribute__((target("avx512f,avx512bw,avx512vl"))) void diagonalMinimaAvx512(const std::uint16_t* rowVolume,
                                                                               int width, int D,
                                                                               std::uint16_t* least,
                                                                               std::int32_t* first) {
    std::fill(least, least + width + D - 1, 65535);
    std::fill(first, first + width + D - 1, -1);
    const __m512i reverse = _mm512_load_si512(kReverseLanes);
    const __m512i lowIndex = _mm512_load_si512(kLowLanes);
    const __m512i highIndex = _mm512_load_si512(kHighLanes);
    for (int u = 0; u < width; ++u) {
        const std::uint16_t* c = rowVolume + static_cast<Index>(u) * D;
        std::uint16_t* l = least + u + D - 1;  // l[-k] is diagonal u - k
        std::int32_t* f = first + u + D - 1;
        int k = 0;
        // Indices k .. k + 31 go to l[-k - 31] .. l[-k]: memory lane i takes index k + 31 - i.
        for (; k + 32 <= D; k += 32) {
            const __m512i cost = _mm512_permutexvar_epi16(reverse, _mm512_loadu_si512(c + k));
            std::uint16_t* lp = l - k - 31;
            const __mmask32 lower = _mm512_cmplt_epu16_mask(cost, _mm512_loadu_si512(lp));
            _mm512_mask_storeu_epi16(lp, lower, cost);
            const __m512i base = _mm512_set1_epi32(k);
            std::int32_t* fp = f - k - 31;
            _mm512_mask_storeu_epi32(fp, static_cast<__mmask16>(lower), _mm512_add_epi32(base, lowIndex));
            _mm512_mask_storeu_epi32(fp + 16, static_cast<__mmask16>(lower >> 16),
                                     _mm512_add_epi32(base, highIndex));
        }
        for (; k < D; ++k) {
            if (c[k] < l[-k]) {
                l[-k] = c[k];
                f[-k] = k;
            }
        }
    }
}

// The AVX2 forms, with the same results: sixteen indices at a time, the rest one by one.
__attribute__((target("avx2,bmi"))) int firstMinimumAvx2(const std::uint16_t* c, int first, int end) {
    __m256i least = _mm256_set1_epi16(-1);
    int k = first;
    for (; k + 16 <= end; k += 16)
        least = _mm256_min_epu16(least, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + k)));
    const __m128i halves = _mm_min_epu16(_mm256_castsi256_si128(least), _mm256_extracti128_si256(least, 1));
    int value = _mm_extract_epi16(_mm_minpos_epu16(halves), 0);
    for (int j = k; j < end; ++j)
        value = c[j] < value ? c[j] : value;
    const __m256i target = _mm256_set1_epi16(static_cast<short>(value));
    for (k = first; k + 16 <= end; k += 16) {
        const __m256i hit =
            _mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + k)), target);
        const unsigned bits = static_cast<unsigned>(_mm256_movemask_epi8(hit));
        if (bits)
            return k + static_cast<int>(_tzcnt_u32(bits)) / 2;
    }
    while (c[k] != value)
        ++k;
    return k;
}

// The AVX2 form keeps the diagonals in the opposite order, diagonal u - k at least[width - 1 - u +
// k], so that the indices of one pixel fill the lanes in memory order and need no reversal.
__attribute__((target("avx2"))) void diagonalMinimaAscendingAvx2(const std::uint16_t* rowVolume, int width,
                                                                 int D, std::uint16_t* least,
                                                                 std::int32_t* first) {
    std::fill(least, least + width + D - 1, 65535);
    std::fill(first, first + width + D - 1, -1);
    const __m256i lowIndex = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i highIndex = _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15);
    for (int u = 0; u < width; ++u) {
        const std::uint16_t* c = rowVolume + static_cast<Index>(u) * D;
        std::uint16_t* l = least + (width - 1 - u);  // l[k] is diagonal u - k
        std::int32_t* f = first + (width - 1 - u);
        int k = 0;
        for (; k + 16 <= D; k += 16) {
            const __m256i cost = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + k));
            __m256i* lp = reinterpret_cast<__m256i*>(l + k);
            const __m256i old = _mm256_loadu_si256(lp);
            const __m256i value = _mm256_min_epu16(cost, old);
            // Lanes where the cost is not below the old least entry.
            const __m256i same = _mm256_cmpeq_epi16(value, old);
            if (_mm256_testc_si256(same, _mm256_set1_epi16(-1)))
                continue;
            _mm256_storeu_si256(lp, value);
            const __m256i lower = _mm256_andnot_si256(same, _mm256_set1_epi16(-1));  // strictly below
            const __m256i base = _mm256_set1_epi32(k);
            __m256i* fp = reinterpret_cast<__m256i*>(f + k);
            const __m256i lowerLo = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(lower));
            const __m256i lowerHi = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(lower, 1));
            _mm256_storeu_si256(
                fp, _mm256_blendv_epi8(_mm256_loadu_si256(fp), _mm256_add_epi32(base, lowIndex), lowerLo));
            _mm256_storeu_si256(fp + 1, _mm256_blendv_epi8(_mm256_loadu_si256(fp + 1),
                                                           _mm256_add_epi32(base, highIndex), lowerHi));
        }
        for (; k < D; ++k) {
            if (c[k] < l[k]) {
                l[k] = c[k];
                f[k] = k;
            }
        }
    }
}

}  // namespace

StereoOptWTA::StereoOptWTA(int curvatureThreshold, int leftRightCheck)
    : curvatureThreshold_(curvatureThreshold), leftRightCheck_(leftRightCheck) {}

bool StereoOptWTA::prepare32f(const float*, const float*, int W, int H, int channels) {
    W_ = W;
    H_ = H;
    channels_ = channels;
    return true;
}

bool StereoOptWTA::prepare8u(const std::uint8_t*, const std::uint8_t*, int W, int H, int channels) {
    W_ = W;
    H_ = H;
    channels_ = channels;
    return true;
}

void StereoOptWTA::beginRows(int x0, int y0, int dOff, int width, int height, int D, int threads) {
    x0_ = x0;
    y0_ = y0;
    dOff_ = dOff;
    width_ = width;
    height_ = height;
    D_ = D;
    const Index diagonals = static_cast<Index>(width) + D - 1;
    if (leftRightCheck_ != 0) {
        diagonalLeast_.resize(static_cast<std::size_t>(diagonals * threads));
        diagonalFirst_.resize(static_cast<std::size_t>(diagonals * threads));
    }
    wide_ = (cpuFeatures() & kCpuAvx512) != 0;
    avx2_ = (cpuFeatures() & kCpuAvx2) != 0;
}

void StereoOptWTA::selectTileRow(int t, const std::uint16_t* rowVolume, int thread, float* disparityOut,
                                 float* costOut) {
    const int x0 = x0_, dOff = dOff_, width = width_, D = D_, W = W_;
    const int threshold = curvatureThreshold_;
    const bool leftRight = leftRightCheck_ != 0;
    const bool wide = wide_, avx2 = avx2_;
    const bool ascending = !wide && avx2;  // the diagonals' order in least and first
    const Index diagonals = static_cast<Index>(width) + D - 1;
    std::uint16_t* least = nullptr;
    std::int32_t* first = nullptr;
    if (leftRight) {
        least = diagonalLeast_.data() + diagonals * thread;
        first = diagonalFirst_.data() + diagonals * thread;
        if (wide)
            diagonalMinimaAvx512(rowVolume, width, D, least, first);
        else if (avx2)
            diagonalMinimaAscendingAvx2(rowVolume, width, D, least, first);
        else
            diagonalMinima(rowVolume, width, D, least, first);
    }
    for (int u = 0; u < width; ++u) {
        const DisparityRange range = validDisparities(x0 + u, dOff, W, D);
        if (range.first >= range.end)
            continue;
        const std::uint16_t* c = rowVolume + static_cast<Index>(u) * D;
        const int B = wide   ? firstMinimumAvx512(c, range.first, range.end)
                      : avx2 ? firstMinimumAvx2(c, range.first, range.end)
                             : firstMinimum(c, range.first, range.end);
        if (B == range.first || B == range.end - 1)
            continue;
        if (c[B - 1] + c[B + 1] - 2 * c[B] < threshold)
            continue;
        if (leftRight) {
            // Walking the diagonal from its first index, the minimum moves only to strictly
            // smaller entries: it ends at the diagonal's least entry when that is below C(B).
            const Index d =
                ascending ? static_cast<Index>(width) - 1 - u + B : static_cast<Index>(u) - B + D - 1;
            const int best = least[d] < c[B] ? first[d] : B;
            if (std::abs(best - B) > 1)
                continue;
        }
        const Index i = static_cast<Index>(t) * width + u;
        if (!(static_cast<float>(c[B]) < costOut[i]))
            continue;
        costOut[i] = static_cast<float>(c[B]);
        disparityOut[i] =
            static_cast<float>(B) + subpixelOffset(c[B - 1], c[B], c[B + 1]) + static_cast<float>(dOff);
    }
}

bool StereoOptWTA::compute(int x0, int y0, int dOff, int width, int height, int D,
                           const std::uint16_t* volume, float* disparityOut, float* costOut) {
    const int threads = omp_get_max_threads();
    beginRows(x0, y0, dOff, width, height, D, threads);
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int t = 0; t < height; ++t)
        selectTileRow(t, volume + static_cast<Index>(t) * width * D, omp_get_thread_num(), disparityOut,
                      costOut);
    return true;
}

void StereoOptWTA::selectRow(int x0, int dOff, int width, int D, const std::uint16_t* rowVolume,
                             std::int32_t* indexOut, std::int32_t* confidenceOut) const {
    for (int u = 0; u < width; ++u) {
        indexOut[u] = 0;
        confidenceOut[u] = 0;
        const DisparityRange range = validDisparities(x0 + u, dOff, W_, D);
        if (range.end - range.first < 3)
            continue;
        const std::uint16_t* c = rowVolume + static_cast<Index>(u) * D;
        const int B = firstMinimum(c, range.first, range.end);
        if (B == range.first || B == range.end - 1)
            continue;
        const int curvature = c[B - 1] + c[B + 1] - 2 * c[B];
        if (curvature < curvatureThreshold_)
            continue;
        if (leftRightCheck_ != 0) {
            const Diagonal diag = leftRightDiagonal(u, B, width, D);
            bool lower = false;
            for (int k = diag.first; k < diag.end && !lower; ++k)
                lower = *diagonalEntry(rowVolume, u, B, k, D) < c[B];
            if (lower)
                continue;
        }
        indexOut[u] = B;
        confidenceOut[u] = curvature;
    }
}
