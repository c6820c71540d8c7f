#include "numerics/kernels/pyramid.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "numerics/cpu_features.h"
#include "numerics/kernels/row_bands.h"
#include "numerics/kernels/scratch_buffer.h"

namespace {

inline int combineRows(int r0, int r1, int r2, int r3, int r4) {
    return (r0 + 4 * r1 + 6 * r2 + 4 * r3 + r4 + 128) >> 8;
}

// Horizontal sums of the destination columns x0..x1-1 whose five taps lie
// inside the source row; Ch is the channel count, or 0 for any count ch. A sum
// is at most 16 * 255, so 16 bits hold it and the ring of five rows stays in
// the first-level cache for rows of a few thousand samples.
template <int Ch>
void horizontalInterior(const unsigned char* row, std::uint16_t* out, int x0, int x1, int ch) {
    const std::ptrdiff_t c = Ch > 0 ? Ch : ch;
    for (int x = x0; x < x1; ++x) {
        const unsigned char* p = row + 2 * x * c;
        std::uint16_t* o = out + x * c;
        for (std::ptrdiff_t q = 0; q < c; ++q)
            o[q] = static_cast<std::uint16_t>(6 * p[q] + 4 * (p[q - c] + p[q + c]) + p[q - 2 * c] +
                                              p[q + 2 * c]);
    }
}

#if defined(__SSE2__)
// One channel, destination columns x0 .. x1 - 1 (all taps inside the row),
// eight at a time: the even and odd source bytes around each output give
// 6 e[x] + 4 (o[x - 1] + o[x]) + e[x - 1] + e[x + 1] in 16 bits. Reads 16
// bytes from 2 x - 2, 2 x and 2 x + 2, so it stops where those would pass the
// row end (rowBytes); returns the column reached.
int horizontalInteriorGrey(const unsigned char* row, std::uint16_t* out, int x0, int x1, int rowBytes) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    int x = x0;
    for (; x + 8 <= x1 && 2 * x + 18 <= rowBytes; x += 8) {
        const unsigned char* p = row + 2 * x;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 2));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
        const __m128i evenB = _mm_and_si128(b, low), oddB = _mm_srli_epi16(b, 8);
        const __m128i evenA = _mm_and_si128(a, low), oddA = _mm_srli_epi16(a, 8);
        const __m128i evenC = _mm_and_si128(c, low);
        const __m128i six = _mm_add_epi16(_mm_slli_epi16(evenB, 2), _mm_slli_epi16(evenB, 1));
        const __m128i sum = _mm_add_epi16(_mm_add_epi16(six, _mm_slli_epi16(_mm_add_epi16(oddA, oddB), 2)),
                                          _mm_add_epi16(evenA, evenC));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), sum);
    }
    return x;
}

// The same sixteen at a time; reads 32 bytes from 2 x - 2, 2 x and 2 x + 2.
__attribute__((target("avx2"))) int horizontalInteriorGreyAvx2(const unsigned char* row, std::uint16_t* out,
                                                               int x0, int x1, int rowBytes) {
    const __m256i low = _mm256_set1_epi16(0x00FF);
    int x = x0;
    for (; x + 16 <= x1 && 2 * x + 34 <= rowBytes; x += 16) {
        const unsigned char* p = row + 2 * x;
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 2));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
        const __m256i evenB = _mm256_and_si256(b, low), oddB = _mm256_srli_epi16(b, 8);
        const __m256i evenA = _mm256_and_si256(a, low), oddA = _mm256_srli_epi16(a, 8);
        const __m256i evenC = _mm256_and_si256(c, low);
        const __m256i six = _mm256_add_epi16(_mm256_slli_epi16(evenB, 2), _mm256_slli_epi16(evenB, 1));
        const __m256i sum =
            _mm256_add_epi16(_mm256_add_epi16(six, _mm256_slli_epi16(_mm256_add_epi16(oddA, oddB), 2)),
                             _mm256_add_epi16(evenA, evenC));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), sum);
    }
    return x;
}

// The vertical combination of eight 16-bit sums. The result stays below
// 65536, so wrapping 16-bit adds and a logical shift give it exactly.
inline __m128i combine(const __m128i* r) {
    __m128i s = _mm_add_epi16(r[0], r[4]);
    s = _mm_add_epi16(s, _mm_slli_epi16(_mm_add_epi16(r[1], r[3]), 2));
    s = _mm_add_epi16(s, _mm_add_epi16(_mm_slli_epi16(r[2], 2), _mm_slli_epi16(r[2], 1)));
    s = _mm_add_epi16(s, _mm_set1_epi16(128));
    return _mm_srli_epi16(s, 8);
}

inline __m128i combine8(const std::uint16_t* const* rows, int x) {
    __m128i r[5];
    for (int i = 0; i < 5; ++i)
        r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i] + x));
    return combine(r);
}

inline __m128i combine4(const std::uint16_t* const* rows, int x) {
    __m128i r[5];
    for (int i = 0; i < 5; ++i)
        r[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[i] + x));
    return combine(r);
}

__attribute__((target("avx2"))) inline __m256i combine16Avx2(const std::uint16_t* const* rows, int x) {
    __m256i r[5];
    for (int i = 0; i < 5; ++i)
        r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[i] + x));
    __m256i s = _mm256_add_epi16(r[0], r[4]);
    s = _mm256_add_epi16(s, _mm256_slli_epi16(_mm256_add_epi16(r[1], r[3]), 2));
    s = _mm256_add_epi16(s, _mm256_add_epi16(_mm256_slli_epi16(r[2], 2), _mm256_slli_epi16(r[2], 1)));
    s = _mm256_add_epi16(s, _mm256_set1_epi16(128));
    return _mm256_srli_epi16(s, 8);
}

// Thirty-two samples at a time; returns how many it wrote.
__attribute__((target("avx2"))) int pyramidDownRowsAvx2(const std::uint16_t* const* rows, unsigned char* dst,
                                                        int count) {
    int x = 0;
    for (; x + 32 <= count; x += 32) {
        // The pack works within 128-bit lanes; the permute puts the bytes back in order.
        const __m256i bytes = _mm256_packus_epi16(combine16Avx2(rows, x), combine16Avx2(rows, x + 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), _mm256_permute4x64_epi64(bytes, 0xD8));
    }
    return x;
}
#endif

// The vertical step from sample x on: sixteen and then four at a time.
int pyramidDownRowsFrom(const std::uint16_t* const* rows, unsigned char* dst, int x, int count) {
#if defined(__SSE2__)
    for (; x + 16 <= count; x += 16) {
        const __m128i bytes = _mm_packus_epi16(combine8(rows, x), combine8(rows, x + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), bytes);
    }
    for (; x + 4 <= count; x += 4) {
        const __m128i v = combine4(rows, x);
        const int packed = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
        std::memcpy(dst + x, &packed, 4);
    }
#else
    (void)rows;
    (void)dst;
    (void)count;
#endif
    return x;
}

// The vector steps this processor has.
struct PyramidLoops {
    bool avx2 = false;

    int horizontalGrey(const unsigned char* row, std::uint16_t* out, int x0, int x1, int rowBytes) const {
        int x = x0;
#if defined(__SSE2__)
        if (avx2)
            x = horizontalInteriorGreyAvx2(row, out, x, x1, rowBytes);
        x = horizontalInteriorGrey(row, out, x, x1, rowBytes);
#else
        (void)row, (void)out, (void)x1, (void)rowBytes;
#endif
        return x;
    }

    int vertical(const std::uint16_t* const* rows, unsigned char* dst, int count) const {
        int x = 0;
#if defined(__SSE2__)
        if (avx2)
            x = pyramidDownRowsAvx2(rows, dst, count);
#endif
        return pyramidDownRowsFrom(rows, dst, x, count);
    }
};

}  // namespace

int pyramidDownRows(const std::uint16_t* const* rows, unsigned char* dst, int count) {
    return PyramidLoops{(cpuFeatures() & kCpuAvx2) != 0}.vertical(rows, dst, count);
}

int borderIndex(int i, int n, int mode) {
    if (i >= 0 && i < n)
        return i;
    if (n < 1)
        return -1;
    // Repeated reflections are periodic, so one modulo gives the index the
    // repetition would reach.
    const long long li = i;
    switch (mode) {
        case kBorderReplicate:
            return i < 0 ? 0 : n - 1;
        case kBorderConstant:
            return -1;
        case kBorderReflect: {
            const long long period = 2LL * n;
            const long long j = ((li % period) + period) % period;
            return static_cast<int>(j < n ? j : period - 1 - j);
        }
        case kBorderReflectNoEdge: {
            if (n == 1)
                return 0;
            const long long period = 2LL * n - 2;
            const long long j = ((li % period) + period) % period;
            return static_cast<int>(j < n ? j : period - j);
        }
        case kBorderWrap:
            return static_cast<int>(((li % n) + n) % n);
        default:
            return 0;
    }
}

std::size_t alignUp(std::size_t size, std::size_t alignment) {
    return (size + alignment - 1) & ~(alignment - 1);
}

void pyramidDown(const unsigned char* src, std::ptrdiff_t srcStride, int srcWidth, int srcHeight,
                 unsigned char* dst, std::ptrdiff_t dstStride, int dstWidth, int dstHeight, int channels) {
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0 || channels <= 0)
        return;
    const int ch = channels;
    const int count = dstWidth * ch;

    // Destination columns 1..interiorEnd-1 have all five taps inside the
    // source; column 0 and the columns from interiorEnd on go through a table
    // of mirrored sample offsets (column * channels + channel).
    const int interiorEnd = std::max(1, std::min(dstWidth, srcWidth >= 3 ? (srcWidth - 3) / 2 + 1 : 0));
    std::vector<int> borderColumns = {0};
    for (int x = interiorEnd; x < dstWidth; ++x)
        borderColumns.push_back(x);
    std::vector<int> taps(borderColumns.size() * ch * 5);
    for (std::size_t b = 0; b < borderColumns.size(); ++b)
        for (int q = 0; q < ch; ++q)
            for (int j = 0; j < 5; ++j)
                taps[(b * ch + q) * 5 + j] =
                    borderIndex(2 * borderColumns[b] + j - 2, srcWidth, kBorderReflectNoEdge) * ch + q;

    // Each band keeps a ring of five rows of horizontal sums; source row r sits
    // in slot (r + 2) mod 5. Integer sums make every split give the same bits.
    const std::size_t ringStride = alignUp(static_cast<std::size_t>(count), 32);
    const PyramidLoops loops{(cpuFeatures() & kCpuAvx2) != 0};
    forEachRowBand(dstHeight, 8, [&](int y0, int y1) {
        thread_local ScratchBuffer scratch;
        std::uint16_t* ring = scratch.get<std::uint16_t>(5 * ringStride);
        if (!ring)
            return false;
        auto horizontal = [&](int r) {
            const unsigned char* row = src + borderIndex(r, srcHeight, kBorderReflectNoEdge) * srcStride;
            std::uint16_t* out = ring + static_cast<std::size_t>((r + 2) % 5) * ringStride;
            switch (ch) {
                case 1:
                    horizontalInterior<1>(row, out, loops.horizontalGrey(row, out, 1, interiorEnd, srcWidth),
                                          interiorEnd, ch);
                    break;
                case 3:
                    horizontalInterior<3>(row, out, 1, interiorEnd, ch);
                    break;
                case 4:
                    horizontalInterior<4>(row, out, 1, interiorEnd, ch);
                    break;
                default:
                    horizontalInterior<0>(row, out, 1, interiorEnd, ch);
                    break;
            }
            for (std::size_t b = 0; b < borderColumns.size(); ++b)
                for (int q = 0; q < ch; ++q) {
                    const int* t = &taps[(b * ch + q) * 5];
                    out[borderColumns[b] * ch + q] = static_cast<std::uint16_t>(
                        row[t[0]] + 4 * (row[t[1]] + row[t[3]]) + 6 * row[t[2]] + row[t[4]]);
                }
        };
        int nextRow = 2 * y0 - 2;
        for (int y = y0; y < y1; ++y) {
            for (; nextRow <= 2 * y + 2; ++nextRow)
                horizontal(nextRow);
            const std::uint16_t* rows[5];
            for (int i = 0; i < 5; ++i)
                rows[i] = ring + static_cast<std::size_t>((2 * y + i) % 5) * ringStride;
            unsigned char* out = dst + y * dstStride;
            for (int x = loops.vertical(rows, out, count); x < count; ++x)
                out[x] = static_cast<unsigned char>(
                    combineRows(rows[0][x], rows[1][x], rows[2][x], rows[3][x], rows[4][x]));
        }
        return true;
    });
}
