#include "processing/dense/stereo/census_cost.h"

#include <immintrin.h>
#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

#include "numerics/cpu_features.h"
#include "processing/dense/heard_blocks.h"

namespace {

using Index = std::ptrdiff_t;

// Collects the bits of one descriptor and stores each word when it is full.
struct BitSink {
    std::uint32_t* out;
    int perWord;  // window pixels per word
    int pixels = 0;
    std::uint32_t acc = 0;

    inline void flushIfFull() {
        if (++pixels == perWord) {
            *out++ = acc;
            acc = 0;
            pixels = 0;
        }
    }
    inline void finish() {
        if (pixels > 0)
            *out = acc;
    }
};

template <typename P, int C>
inline void addPixelBits(BitSink& sink, const P* centre, const P* v) {
    for (int ch = 0; ch < C; ++ch)
        sink.acc = (sink.acc << 1) | static_cast<std::uint32_t>(centre[ch] > v[ch]);
    sink.flushIfFull();
}

// A window wholly inside the image: no bounds tests.
template <typename P, int C>
inline void censusInterior(const P* image, int W, int x, int y, int n, std::uint32_t* out) {
    const int r = (n - 1) / 2;
    const P* centre = image + (static_cast<Index>(y) * W + x) * C;
    BitSink sink{out, 32 / C};
    for (int i = 0; i < n; ++i) {
        const P* row = image + (static_cast<Index>(y - r + i) * W + (x - r)) * C;
        for (int j = 0; j < n; ++j)
            addPixelBits<P, C>(sink, centre, row + j * C);
    }
    sink.finish();
}

// A window reaching over the image border: outside pixels count as 0.
template <typename P, int C>
void censusBorder(const P* image, int W, int H, int x, int y, int n, std::uint32_t* out) {
    const int r = (n - 1) / 2;
    const P* centre = image + (static_cast<Index>(y) * W + x) * C;
    const P zero[C] = {};
    BitSink sink{out, 32 / C};
    for (int yy = y - r; yy <= y + r; ++yy) {
        for (int xx = x - r; xx <= x + r; ++xx) {
            const bool inside = yy >= 0 && yy < H && xx >= 0 && xx < W;
            addPixelBits<P, C>(sink, centre, inside ? image + (static_cast<Index>(yy) * W + xx) * C : zero);
        }
    }
    sink.finish();
}

template <typename P, int C>
void censusRow(const P* image, int W, int H, int y, int n, int words, std::uint32_t* rowOut) {
    const int r = (n - 1) / 2;
    const bool rowInside = y >= r && y < H - r;
    for (int x = 0; x < W; ++x) {
        std::uint32_t* out = rowOut + static_cast<Index>(x) * words;
        std::fill(out, out + words, 0u);
        if (rowInside && x >= r && x < W - r)
            censusInterior<P, C>(image, W, x, y, n, out);
        else
            censusBorder<P, C>(image, W, H, x, y, n, out);
    }
}

template <typename P>
void censusImageRow(const P* image, int W, int H, int channels, int y, int n, std::uint32_t* descriptors) {
    const int words = censusWordsPerPixel(n, channels);
    std::uint32_t* rowOut = descriptors + static_cast<Index>(y) * W * words;
    if (channels == 1)
        censusRow<P, 1>(image, W, H, y, n, words, rowOut);
    else
        censusRow<P, 3>(image, W, H, y, n, words, rowOut);
}

// The AVX-512 form of an image row: sixteen pixels at a time wherever their windows lie inside
// the image, the others by censusImageRow's code. Each channel comes from a plane of its own
// (planes[ch], W x H values); a descriptor word gathers its bits in the order of the scalar form,
// so the descriptors are the same.
inline __attribute__((target("avx512f,avx512bw,avx512vl"))) __mmask16 greaterLanes(const std::uint8_t* centre,
                                                                                   const std::uint8_t* v) {
    return _mm512_cmpgt_epu32_mask(
        _mm512_maskz_cvtepu8_epi32(0xffff, _mm_loadu_si128(reinterpret_cast<const __m128i*>(centre))),
        _mm512_maskz_cvtepu8_epi32(0xffff, _mm_loadu_si128(reinterpret_cast<const __m128i*>(v))));
}
inline __attribute__((target("avx512f,avx512bw,avx512vl"))) __mmask16 greaterLanes(const float* centre,
                                                                                   const float* v) {
    return _mm512_cmp_ps_mask(_mm512_loadu_ps(centre), _mm512_loadu_ps(v), _CMP_GT_OQ);
}

template <typename P>
__attribute__((target("avx512f,avx512bw,avx512vl"))) void censusImageRowAvx512(const P* image,
                                                                               const P* const* planes, int W,
                                                                               int H, int channels, int y,
                                                                               int n,
                                                                               std::uint32_t* descriptors) {
    const int r = (n - 1) / 2;
    const int words = censusWordsPerPixel(n, channels);
    const int perWord = 32 / channels;
    if (y < r || y >= H - r || W - 2 * r < 16) {
        censusImageRow(image, W, H, channels, y, n, descriptors);
        return;
    }
    std::uint32_t* rowOut = descriptors + static_cast<Index>(y) * W * words;
    const __m512i one = _mm512_set1_epi32(1);
    alignas(64) std::uint32_t lanes[16];
    int x = r;
    for (; x + 16 <= W - r; x += 16) {
        for (int w = 0; w < words; ++w) {
            __m512i acc = _mm512_setzero_si512();
            const int sEnd = std::min(n * n, (w + 1) * perWord);
            for (int sIndex = w * perWord; sIndex < sEnd; ++sIndex) {
                const Index offset = static_cast<Index>(y + sIndex / n - r) * W + (x + sIndex % n - r);
                for (int ch = 0; ch < channels; ++ch) {
                    const P* plane = planes[ch];
                    const __mmask16 bits =
                        greaterLanes(plane + static_cast<Index>(y) * W + x, plane + offset);
                    acc = _mm512_add_epi32(acc, acc);  // one bit up
                    acc = _mm512_mask_or_epi32(acc, bits, acc, one);
                }
            }
            _mm512_store_si512(lanes, acc);
            for (int p = 0; p < 16; ++p)
                rowOut[static_cast<Index>(x + p) * words + w] = lanes[p];
        }
    }
    // The columns left, by the scalar windows.
    for (int xx = 0; xx < W; ++xx) {
        if (xx >= r && xx < x)
            continue;
        std::uint32_t* out = rowOut + static_cast<Index>(xx) * words;
        std::fill(out, out + words, 0u);
        if (xx >= r && xx < W - r) {
            if (channels == 1)
                censusInterior<P, 1>(image, W, xx, y, n, out);
            else
                censusInterior<P, 3>(image, W, xx, y, n, out);
        } else if (channels == 1) {
            censusBorder<P, 1>(image, W, H, xx, y, n, out);
        } else {
            censusBorder<P, 3>(image, W, H, xx, y, n, out);
        }
    }
}

// The AVX2 form: eight pixels at a time, otherwise as the AVX-512 one. A lane of the comparison
// is all ones where the centre is greater, so subtracting it from the doubled word sets the new
// lowest bit.
inline __attribute__((target("avx2"))) __m256i greaterLanesAvx2(const std::uint8_t* centre,
                                                                const std::uint8_t* v) {
    return _mm256_cmpgt_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(centre))),
                              _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v))));
}
inline __attribute__((target("avx2"))) __m256i greaterLanesAvx2(const float* centre, const float* v) {
    return _mm256_castps_si256(_mm256_cmp_ps(_mm256_loadu_ps(centre), _mm256_loadu_ps(v), _CMP_GT_OQ));
}

// Grey 8-bit rows thirty-two pixels at a time in 8-bit lanes, from column x while the windows
// lie in the row; returns the first column left. A word's bit of sample s is bit sEnd - 1 - s, so
// its byte g collects the samples [sEnd - 8 g - 8, sEnd - 8 g), each shifting the earlier ones
// up; the bytes are then interleaved into the pixels' words. The unsigned comparison is the
// signed one of both values with their top bit flipped.
// row: the centre of column 0; columns [x, xEnd), offsets: each sample's from the centre.
__attribute__((target("avx2"))) int censusGreyBytesAvx2(const std::uint8_t* row, int n, int words,
                                                        const Index* offsets, int x, int xEnd,
                                                        std::uint32_t* rowOut) {
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
    alignas(32) std::uint32_t lanes[32];
    for (; x + 32 <= xEnd; x += 32) {
        const std::uint8_t* centre = row + x;
        const __m256i c =
            _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(centre)), flip);
        __m256i previous[4] = {};  // the last word's pixels 0-7, 8-15, 16-23 and 24-31
        for (int w = 0; w < words; ++w) {
            const int sBegin = w * 32, sEnd = std::min(n * n, sBegin + 32);
            __m256i bytes[4];
            for (int g = 0; g < 4; ++g) {
                __m256i acc = _mm256_setzero_si256();
                for (int sIndex = std::max(sBegin, sEnd - 8 * g - 8); sIndex < sEnd - 8 * g; ++sIndex) {
                    const __m256i v = _mm256_xor_si256(
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(centre + offsets[sIndex])), flip);
                    acc = _mm256_sub_epi8(_mm256_add_epi8(acc, acc), _mm256_cmpgt_epi8(c, v));
                }
                bytes[g] = acc;
            }
            // Pixels 0-3 | 16-19, 4-7 | 20-23, 8-11 | 24-27 and 12-15 | 28-31 as words, then in order.
            const __m256i low01 = _mm256_unpacklo_epi8(bytes[0], bytes[1]);
            const __m256i high01 = _mm256_unpackhi_epi8(bytes[0], bytes[1]);
            const __m256i low23 = _mm256_unpacklo_epi8(bytes[2], bytes[3]);
            const __m256i high23 = _mm256_unpackhi_epi8(bytes[2], bytes[3]);
            const __m256i w0 = _mm256_unpacklo_epi16(low01, low23), w1 = _mm256_unpackhi_epi16(low01, low23);
            const __m256i w2 = _mm256_unpacklo_epi16(high01, high23),
                          w3 = _mm256_unpackhi_epi16(high01, high23);
            const __m256i pixels[4] = {
                _mm256_permute2x128_si256(w0, w1, 0x20), _mm256_permute2x128_si256(w2, w3, 0x20),
                _mm256_permute2x128_si256(w0, w1, 0x31), _mm256_permute2x128_si256(w2, w3, 0x31)};
            std::uint32_t* out = rowOut + static_cast<Index>(x) * words;
            if (words == 1) {
                for (int k = 0; k < 4; ++k)
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out) + k, pixels[k]);
            } else if (words == 2 && w == 1) {
                // Each pixel's two words side by side.
                for (int k = 0; k < 4; ++k) {
                    const __m256i a = _mm256_unpacklo_epi32(previous[k], pixels[k]);
                    const __m256i b = _mm256_unpackhi_epi32(previous[k], pixels[k]);
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out) + 2 * k,
                                        _mm256_permute2x128_si256(a, b, 0x20));
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out) + 2 * k + 1,
                                        _mm256_permute2x128_si256(a, b, 0x31));
                }
            } else if (words == 2) {
                for (int k = 0; k < 4; ++k)
                    previous[k] = pixels[k];
            } else {
                for (int k = 0; k < 4; ++k)
                    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes) + k, pixels[k]);
                for (int p = 0; p < 32; ++p)
                    out[static_cast<Index>(p) * words + w] = lanes[p];
            }
        }
    }
    return x;
}

// Row y of a grey 8-bit image from its copy padded with zeros (the value of pixels outside the
// image), r rows above and below, r columns to the left and at least r + 32 to the right (stride
// PW): every pixel's window lies in the copy, so the whole row goes thirty-two pixels at a time,
// the last block ending at the row's end (and, in rows of fewer than 32 pixels, through a copy).
__attribute__((target("avx2"))) void censusGreyPaddedRowAvx2(const std::uint8_t* padded, Index PW, int W,
                                                             int y, int n, std::uint32_t* descriptors) {
    const int r = (n - 1) / 2;
    const int words = censusWordsPerPixel(n, 1);
    std::vector<Index> offsets(static_cast<std::size_t>(n) * n);
    for (int sIndex = 0; sIndex < n * n; ++sIndex)
        offsets[static_cast<std::size_t>(sIndex)] =
            static_cast<Index>(sIndex / n - r) * PW + (sIndex % n - r);
    const std::uint8_t* row = padded + static_cast<Index>(y + r) * PW + r;
    std::uint32_t* rowOut = descriptors + static_cast<Index>(y) * W * words;
    const int x = censusGreyBytesAvx2(row, n, words, offsets.data(), 0, W, rowOut);
    if (x >= W)
        return;
    if (W >= 32) {
        censusGreyBytesAvx2(row, n, words, offsets.data(), W - 32, W, rowOut);
        return;
    }
    std::vector<std::uint32_t> block(static_cast<std::size_t>(32) * words);
    censusGreyBytesAvx2(row, n, words, offsets.data(), 0, 32, block.data());
    std::copy(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(W) * words, rowOut);
}

template <typename P>
__attribute__((target("avx2"))) void censusImageRowAvx2(const P* image, const P* const* planes, int W, int H,
                                                        int channels, int y, int n,
                                                        std::uint32_t* descriptors) {
    const int r = (n - 1) / 2;
    const int words = censusWordsPerPixel(n, channels);
    const int perWord = 32 / channels;
    if (y < r || y >= H - r || W - 2 * r < 8) {
        censusImageRow(image, W, H, channels, y, n, descriptors);
        return;
    }
    std::uint32_t* rowOut = descriptors + static_cast<Index>(y) * W * words;
    alignas(32) std::uint32_t lanes[8];
    // Each window sample's offset from the centre.
    std::vector<Index> offsets(static_cast<std::size_t>(n) * n);
    for (int sIndex = 0; sIndex < n * n; ++sIndex)
        offsets[static_cast<std::size_t>(sIndex)] = static_cast<Index>(sIndex / n - r) * W + (sIndex % n - r);
    int x = r;
    if constexpr (std::is_same_v<P, std::uint8_t>) {
        if (channels == 1)
            x = censusGreyBytesAvx2(image + static_cast<Index>(y) * W, n, words, offsets.data(), x, W - r,
                                    rowOut);
        // Grey 8-bit rows sixteen pixels at a time in 16-bit lanes: a word's samples before its
        // last sixteen give its upper half, the last sixteen its lower half.
        if (channels == 1)
            for (; x + 16 <= W - r; x += 16) {
                const std::uint8_t* centre = image + static_cast<Index>(y) * W + x;
                const __m256i c =
                    _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(centre)));
                for (int w = 0; w < words; ++w) {
                    const int sBegin = w * 32, sEnd = std::min(n * n, sBegin + 32);
                    const int split = std::max(sBegin, sEnd - 16);
                    __m256i half[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
                    for (int sIndex = sBegin; sIndex < sEnd; ++sIndex) {
                        const std::uint8_t* v = centre + offsets[static_cast<std::size_t>(sIndex)];
                        const __m256i greater = _mm256_cmpgt_epi16(
                            c, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v))));
                        __m256i& acc = half[sIndex < split ? 1 : 0];
                        acc = _mm256_sub_epi16(_mm256_add_epi16(acc, acc), greater);
                    }
                    // Pixels 0-3 and 8-11, then 4-7 and 12-15, as 32-bit words.
                    const __m256i first = _mm256_unpacklo_epi16(half[0], half[1]);
                    const __m256i second = _mm256_unpackhi_epi16(half[0], half[1]);
                    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes),
                                       _mm256_permute2x128_si256(first, second, 0x20));
                    for (int p = 0; p < 8; ++p)
                        rowOut[static_cast<Index>(x + p) * words + w] = lanes[p];
                    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes),
                                       _mm256_permute2x128_si256(first, second, 0x31));
                    for (int p = 0; p < 8; ++p)
                        rowOut[static_cast<Index>(x + 8 + p) * words + w] = lanes[p];
                }
            }
    }
    for (; x + 8 <= W - r; x += 8) {
        for (int w = 0; w < words; ++w) {
            __m256i acc = _mm256_setzero_si256();
            const int sEnd = std::min(n * n, (w + 1) * perWord);
            for (int sIndex = w * perWord; sIndex < sEnd; ++sIndex) {
                const Index offset = offsets[static_cast<std::size_t>(sIndex)];
                for (int ch = 0; ch < channels; ++ch) {
                    const P* centre = planes[ch] + static_cast<Index>(y) * W + x;
                    const __m256i greater = greaterLanesAvx2(centre, centre + offset);
                    acc = _mm256_sub_epi32(_mm256_add_epi32(acc, acc), greater);
                }
            }
            if (words == 1) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(rowOut + x), acc);
                continue;
            }
            _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
            for (int p = 0; p < 8; ++p)
                rowOut[static_cast<Index>(x + p) * words + w] = lanes[p];
        }
    }
    // The columns left, by the scalar windows.
    for (int xx = 0; xx < W; ++xx) {
        if (xx >= r && xx < x)
            continue;
        std::uint32_t* out = rowOut + static_cast<Index>(xx) * words;
        std::fill(out, out + words, 0u);
        if (xx >= r && xx < W - r) {
            if (channels == 1)
                censusInterior<P, 1>(image, W, xx, y, n, out);
            else
                censusInterior<P, 3>(image, W, xx, y, n, out);
        } else if (channels == 1) {
            censusBorder<P, 1>(image, W, H, xx, y, n, out);
        } else {
            censusBorder<P, 3>(image, W, H, xx, y, n, out);
        }
    }
}

template <typename P>
void censusImage(const P* image, int W, int H, int channels, int n, std::uint32_t* descriptors) {
#pragma omp parallel for schedule(static)
    for (int y = 0; y < H; ++y)
        censusImageRow(image, W, H, channels, y, n, descriptors);
}

// Counters of set bits in the exclusive or of two descriptors; always inlined into the row loop,
// which the population-count variant compiles for that instruction.
struct TableCount {
    __attribute__((always_inline)) static inline int word(std::uint32_t v) {
        return kBitCountTable[v & 0xff] + kBitCountTable[(v >> 8) & 0xff] + kBitCountTable[(v >> 16) & 0xff] +
               kBitCountTable[v >> 24];
    }
    __attribute__((always_inline)) static inline int pair(std::uint64_t v) {
        return word(static_cast<std::uint32_t>(v)) + word(static_cast<std::uint32_t>(v >> 32));
    }
};
struct PopCount {
    __attribute__((always_inline)) static inline int word(std::uint32_t v) { return __builtin_popcount(v); }
    __attribute__((always_inline)) static inline int pair(std::uint64_t v) { return __builtin_popcountll(v); }
};

template <typename Counter, int Words>
__attribute__((always_inline)) inline int hamming(const std::uint32_t* a, const std::uint32_t* b, int words) {
    if (Words == 2) {
        std::uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        return Counter::pair(x ^ y);
    }
    const int n = Words > 0 ? Words : words;
    int s = 0;
    for (int i = 0; i < n; ++i)
        s += Counter::word(a[i] ^ b[i]);
    return s;
}

struct CostRowArgs {
    const std::uint32_t* left;   // descriptors of the image row
    const std::uint32_t* right;  // the same row of the right image
    int words, x0, width, dOff, W, D;
    std::uint16_t m;
    std::uint16_t* volume;  // the tile row's volume
};

template <typename Counter, int Words>
__attribute__((always_inline)) inline void costRow(const CostRowArgs& a) {
    const int words = a.words;
    for (int u = 0; u < a.width; ++u) {
        const int x = a.x0 + u;
        const DisparityRange range = validDisparities(x, a.dOff, a.W, a.D);
        std::uint16_t* v = a.volume + static_cast<Index>(u) * a.D;
        std::fill(v, v + range.first, a.m);
        std::fill(v + range.end, v + a.D, a.m);
        if (range.first >= range.end)
            continue;
        const std::uint32_t* l = a.left + static_cast<Index>(x) * words;
        const Index base = static_cast<Index>(x) - a.dOff;  // right column of index 0
        for (int k = range.first; k < range.end; ++k) {
            const int c = hamming<Counter, Words>(l, a.right + (base - k) * words, words);
            v[k] = static_cast<std::uint16_t>(c < a.m ? c : a.m);
        }
    }
}

template <typename Counter>
__attribute__((always_inline)) inline void costRowAnyWords(const CostRowArgs& a) {
    switch (a.words) {
        case 2:
            costRow<Counter, 2>(a);
            break;
        case 5:
            costRow<Counter, 5>(a);
            break;
        default:
            costRow<Counter, 0>(a);
    }
}

// The AVX-512 form: sixteen disparities of a pixel at a time from the right row's descriptors laid
// out word by word (planes: word j of column x at planes[j * W + x]), where the sixteen right
// columns of a block lie side by side. Bits are counted per byte by table look-up and summed per
// descriptor, so the counts are those of the scalar forms; up to 31 words the byte sums cannot
// overflow.
constexpr int kPlanarWordsMax = 31;

__attribute__((target("avx512f,avx512bw,avx512vl,popcnt"))) void costRowAvx512(const CostRowArgs& a,
                                                                               const std::uint32_t* planes) {
    const int words = a.words;
    const __m512i nibbles = _mm512_set1_epi8(0x0f);
    // Set bits of the nibbles 0 to 15, repeated in every 128-bit lane.
    const __m512i table = _mm512_set4_epi32(0x04030302, 0x03020201, 0x03020201, 0x02010100);
    const __m512i ones8 = _mm512_set1_epi8(1);
    const __m512i ones16 = _mm512_set1_epi16(1);
    const __m256i reverse = _mm256_setr_epi16(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i limit = _mm256_set1_epi16(static_cast<short>(a.m));
    for (int u = 0; u < a.width; ++u) {
        const int x = a.x0 + u;
        const DisparityRange range = validDisparities(x, a.dOff, a.W, a.D);
        std::uint16_t* v = a.volume + static_cast<Index>(u) * a.D;
        std::fill(v, v + range.first, a.m);
        std::fill(v + range.end, v + a.D, a.m);
        if (range.first >= range.end)
            continue;
        const std::uint32_t* l = a.left + static_cast<Index>(x) * words;
        const Index base = static_cast<Index>(x) - a.dOff;  // right column of index 0
        int k = range.first;
        for (; k + 16 <= range.end; k += 16) {
            // Lane i holds right column base - k - 15 + i, that is index k + 15 - i.
            const Index column = base - k - 15;
            __m512i counts = _mm512_setzero_si512();
            for (int j = 0; j < words; ++j) {
                const __m512i r = _mm512_loadu_si512(planes + static_cast<Index>(j) * a.W + column);
                const __m512i d = _mm512_xor_si512(r, _mm512_set1_epi32(static_cast<int>(l[j])));
                const __m512i low = _mm512_and_si512(d, nibbles);
                const __m512i high = _mm512_and_si512(_mm512_srli_epi16(d, 4), nibbles);
                counts = _mm512_add_epi8(counts, _mm512_add_epi8(_mm512_shuffle_epi8(table, low),
                                                                 _mm512_shuffle_epi8(table, high)));
            }
            const __m512i sums = _mm512_madd_epi16(_mm512_maddubs_epi16(counts, ones8), ones16);
            const __m256i values =
                _mm256_permutexvar_epi16(reverse, _mm512_maskz_cvtepi32_epi16(0xffff, sums));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + k), _mm256_min_epu16(values, limit));
        }
        for (; k < range.end; ++k) {
            const int c = hamming<PopCount, 0>(l, a.right + (base - k) * words, words);
            v[k] = static_cast<std::uint16_t>(c < a.m ? c : a.m);
        }
    }
}

// The same with the processor's population count of 32-bit lanes.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vpopcntdq,popcnt"))) void costRowAvx512Popcount(
    const CostRowArgs& a, const std::uint32_t* planes) {
    const int words = a.words;
    const __m256i reverse = _mm256_setr_epi16(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i limit = _mm256_set1_epi16(static_cast<short>(a.m));
    for (int u = 0; u < a.width; ++u) {
        const int x = a.x0 + u;
        const DisparityRange range = validDisparities(x, a.dOff, a.W, a.D);
        std::uint16_t* v = a.volume + static_cast<Index>(u) * a.D;
        std::fill(v, v + range.first, a.m);
        std::fill(v + range.end, v + a.D, a.m);
        if (range.first >= range.end)
            continue;
        const std::uint32_t* l = a.left + static_cast<Index>(x) * words;
        const Index base = static_cast<Index>(x) - a.dOff;  // right column of index 0
        int k = range.first;
        for (; k + 16 <= range.end; k += 16) {
            // Lane i holds right column base - k - 15 + i, that is index k + 15 - i.
            const Index column = base - k - 15;
            __m512i sums = _mm512_setzero_si512();
            for (int j = 0; j < words; ++j) {
                const __m512i r = _mm512_loadu_si512(planes + static_cast<Index>(j) * a.W + column);
                const __m512i d = _mm512_xor_si512(r, _mm512_set1_epi32(static_cast<int>(l[j])));
                sums = _mm512_add_epi32(sums, _mm512_popcnt_epi32(d));
            }
            const __m256i values =
                _mm256_permutexvar_epi16(reverse, _mm512_maskz_cvtepi32_epi16(0xffff, sums));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + k), _mm256_min_epu16(values, limit));
        }
        for (; k < range.end; ++k) {
            const int c = hamming<PopCount, 0>(l, a.right + (base - k) * words, words);
            v[k] = static_cast<std::uint16_t>(c < a.m ? c : a.m);
        }
    }
}

// counts plus the set bits of each byte of d, by the nibble table.
__attribute__((target("avx2"), always_inline)) inline __m256i countBytesAvx2(__m256i counts, __m256i d) {
    const __m256i nibbles = _mm256_set1_epi8(0x0f);
    const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2,
                                           2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m256i low = _mm256_and_si256(d, nibbles);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(d, 4), nibbles);
    return _mm256_add_epi8(
        counts, _mm256_add_epi8(_mm256_shuffle_epi8(table, low), _mm256_shuffle_epi8(table, high)));
}

// Descriptor words of at most this many go to the AVX2 cost by halves, whose byte counts (at most
// 8 per half word) then stay below 256.
constexpr int kHalvesWordsMax = 15;

// The AVX2 cost on the right descriptors of the row by 16-bit halves of their words, columns in
// reverse order (half c of column x at c W + W - 1 - x): sixteen disparities in one register of
// 16-bit lanes in their order, so the counts need no packing or reordering. Bits are counted per
// byte by table look-up and summed per lane, so the counts are those of the scalar forms. Words > 0
// fixes the descriptor's words, so that the loop over the halves unrolls and the left halves'
// broadcasts stay in registers. OneBitLast: the last half holds one sample, in its lowest bit (as
// for 7 x 7 grey windows, 49 samples), and is counted without the table.
template <int Words, bool OneBitLast>
__attribute__((target("avx2,popcnt"))) void costRowHalvesAvx2Words(const CostRowArgs& a,
                                                                   const std::uint16_t* halves) {
    const int words = Words > 0 ? Words : a.words;
    constexpr int kMaxHalves = 2 * (Words > 0 ? Words : kHalvesWordsMax);
    __m256i leftHalves[kMaxHalves];
    const __m256i lowestBit = _mm256_set1_epi16(1);
    const __m256i ones8 = _mm256_set1_epi8(1);
    const __m256i limit = _mm256_set1_epi16(static_cast<short>(a.m));
    for (int u = 0; u < a.width; ++u) {
        const int x = a.x0 + u;
        const DisparityRange range = validDisparities(x, a.dOff, a.W, a.D);
        std::uint16_t* v = a.volume + static_cast<Index>(u) * a.D;
        std::fill(v, v + range.first, a.m);
        std::fill(v + range.end, v + a.D, a.m);
        if (range.first >= range.end)
            continue;
        const std::uint32_t* l = a.left + static_cast<Index>(x) * words;
        for (int c = 0; c < 2 * words; ++c)
            leftHalves[c] = _mm256_set1_epi16(static_cast<short>(l[c / 2] >> (16 * (c & 1))));
        const Index base = static_cast<Index>(x) - a.dOff;  // right column of index 0
        // Index k's right column base - k lies at W - 1 - base + k of each half's row.
        const std::uint16_t* reversed = halves + (a.W - 1 - base);
        int k = range.first;
        for (; k + 16 <= range.end; k += 16) {
            __m256i counts = _mm256_setzero_si256();
            for (int c = 0; c < 2 * words; ++c) {
                const __m256i r = _mm256_loadu_si256(
                    reinterpret_cast<const __m256i*>(reversed + static_cast<Index>(c) * a.W + k));
                const __m256i d = _mm256_xor_si256(r, leftHalves[c]);
                if (OneBitLast && c == 2 * words - 1)
                    counts = _mm256_add_epi8(counts, _mm256_and_si256(d, lowestBit));
                else
                    counts = countBytesAvx2(counts, d);
            }
            const __m256i values = _mm256_maddubs_epi16(counts, ones8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + k), _mm256_min_epu16(values, limit));
        }
        for (; k < range.end; ++k) {
            const int c = hamming<PopCount, 0>(l, a.right + (base - k) * words, words);
            v[k] = static_cast<std::uint16_t>(c < a.m ? c : a.m);
        }
    }
}

// lastWordBits: the samples (times channels) of the descriptor's last word.
__attribute__((target("avx2,popcnt"))) void costRowHalvesAvx2(const CostRowArgs& a,
                                                              const std::uint16_t* halves, int lastWordBits) {
    switch (a.words) {
        case 2:
            if (lastWordBits == 17)
                costRowHalvesAvx2Words<2, true>(a, halves);
            else
                costRowHalvesAvx2Words<2, false>(a, halves);
            break;
        case 5:
            costRowHalvesAvx2Words<5, false>(a, halves);
            break;
        default:
            costRowHalvesAvx2Words<0, false>(a, halves);
    }
}

void costRowTable(const CostRowArgs& a) {
    costRowAnyWords<TableCount>(a);
}

__attribute__((target("popcnt"))) void costRowPopcnt(const CostRowArgs& a) {
    costRowAnyWords<PopCount>(a);
}

bool validWindow(int n) {
    return n >= 1 && n % 2 == 1;
}

}  // namespace

int censusWordsPerPixel(int windowSize, int channels) {
    const int perWord = 32 / channels;
    return (windowSize * windowSize + perWord - 1) / perWord;
}

int censusHammingTable(const std::uint32_t* a, const std::uint32_t* b, int words) {
    return hamming<TableCount, 0>(a, b, words);
}

__attribute__((target("popcnt"))) int censusHammingPopcnt(const std::uint32_t* a, const std::uint32_t* b,
                                                          int words) {
    return hamming<PopCount, 0>(a, b, words);
}

void censusTransform(const std::uint8_t* image, int W, int H, int channels, int windowSize,
                     std::uint32_t* descriptors) {
    censusImage(image, W, H, channels, windowSize, descriptors);
}

void censusTransform(const float* image, int W, int H, int channels, int windowSize,
                     std::uint32_t* descriptors) {
    censusImage(image, W, H, channels, windowSize, descriptors);
}

StereoCostCensus::StereoCostCensus(int windowSize, int maxCost)
    : n_(windowSize),
      m_(static_cast<std::uint16_t>(std::clamp(maxCost, 0, 65535))),
      popcount_((cpuFeatures() & kCpuSse42) != 0),
      avx512_((cpuFeatures() & (kCpuAvx512 | kCpuSse42)) == (kCpuAvx512 | kCpuSse42)),
      vectorPopcount_(avx512_ && (cpuFeatures() & kCpuAvx512Popcnt) != 0),
      avx2_((cpuFeatures() & (kCpuAvx2 | kCpuSse42)) == (kCpuAvx2 | kCpuSse42)) {}

template <typename P>
bool StereoCostCensus::prepare(const P* left, const P* right, int W, int H, int channels) {
    if ((channels != 1 && channels != 3) || W < 0 || H < 0 || !validWindow(n_))
        return false;
    const int words = censusWordsPerPixel(n_, channels);
    if (W != W_ || H != H_ || channels != channels_) {
        W_ = H_ = channels_ = words_ = 0;
        const std::size_t count = static_cast<std::size_t>(W) * H * words;
        left_.resize(count);
        right_.resize(count);
        rightPlanes_.clear();
        rightHalves_.clear();
        W_ = W;
        H_ = H;
        channels_ = channels;
        words_ = words;
        lastWordBits_ = (n_ * n_ - 32 / channels * (words - 1)) * channels;
    }
    const bool planar = avx512_ && words <= kPlanarWordsMax;
    const bool byHalves = !avx512_ && avx2_ && words <= kHalvesWordsMax;
    if (planar)
        rightPlanes_.resize(static_cast<std::size_t>(W) * H * words);
    if (byHalves)
        rightHalves_.resize(static_cast<std::size_t>(W) * H * words * 2);
    // The channel planes of colour images for the AVX-512 and AVX2 rows (grey images are their own plane).
    std::vector<P> channelPlanes;
    const P* leftPlanes[3] = {left, left, left};
    const P* rightPlanes[3] = {right, right, right};
    const std::size_t pixels = static_cast<std::size_t>(W) * H;
    // The passes over the whole pair run in pieces of rows, with a report between them.
    const std::int64_t rowsPerPiece = std::max<std::int64_t>(1, pixelsPerReport_ / std::max(W, 1));
    const std::int64_t pieces = dense_detail::pieceCount(H, rowsPerPiece);
    const auto forRows = [&](const auto& row) {
        dense_detail::forBlocksHeard(pieces, heard_, [&](std::int64_t piece) {
            const int end = static_cast<int>(std::min<std::int64_t>(H, (piece + 1) * rowsPerPiece));
            for (int y = static_cast<int>(piece * rowsPerPiece); y < end; ++y)
                row(y);
        });
    };
    if ((avx512_ || avx2_) && channels == 3) {
        channelPlanes.resize(6 * pixels);
        for (int ch = 0; ch < 3; ++ch) {
            leftPlanes[ch] = channelPlanes.data() + ch * pixels;
            rightPlanes[ch] = channelPlanes.data() + (3 + ch) * pixels;
        }
        forRows([&](int y) {
            for (std::size_t i = static_cast<std::size_t>(y) * W; i < static_cast<std::size_t>(y + 1) * W;
                 ++i)
                for (int ch = 0; ch < 3; ++ch) {
                    channelPlanes[ch * pixels + i] = left[3 * i + ch];
                    channelPlanes[(3 + ch) * pixels + i] = right[3 * i + ch];
                }
        });
    }
    const Index rowWords = static_cast<Index>(W) * words;
    // Grey 8-bit images for the AVX2 rows, padded with zeros.
    const int r = (n_ - 1) / 2;
    const Index PW = static_cast<Index>(W) + 2 * r + 32;
    const bool padded =
        std::is_same_v<P, std::uint8_t> && avx2_ && !avx512_ && channels == 1 && W > 0 && H > 0;
    if constexpr (std::is_same_v<P, std::uint8_t>) {
        if (padded) {
            const std::size_t imageBytes = static_cast<std::size_t>(PW) * (H + 2 * r);
            padded_.assign(2 * imageBytes, 0);
            const P* images[2] = {left, right};
            forRows([&](int y) {
                for (int side = 0; side < 2; ++side)
                    std::copy(images[side] + static_cast<Index>(y) * W,
                              images[side] + static_cast<Index>(y + 1) * W,
                              padded_.data() + side * imageBytes + (y + r) * PW + r);
            });
        }
    }
    forRows([&](int y) {
        if (padded) {
            const std::size_t imageBytes = static_cast<std::size_t>(PW) * (H + 2 * r);
            censusGreyPaddedRowAvx2(padded_.data(), PW, W, y, n_, left_.data());
            censusGreyPaddedRowAvx2(padded_.data() + imageBytes, PW, W, y, n_, right_.data());
        } else if (avx512_) {
            censusImageRowAvx512(left, leftPlanes, W, H, channels, y, n_, left_.data());
            censusImageRowAvx512(right, rightPlanes, W, H, channels, y, n_, right_.data());
        } else if (avx2_) {
            censusImageRowAvx2(left, leftPlanes, W, H, channels, y, n_, left_.data());
            censusImageRowAvx2(right, rightPlanes, W, H, channels, y, n_, right_.data());
        } else {
            censusImageRow(left, W, H, channels, y, n_, left_.data());
            censusImageRow(right, W, H, channels, y, n_, right_.data());
        }
        const std::uint32_t* row = right_.data() + y * rowWords;
        if (byHalves) {
            std::uint16_t* halves = rightHalves_.data() + 2 * y * rowWords;
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 2 * words; ++c)
                    halves[static_cast<Index>(c) * W + W - 1 - x] = static_cast<std::uint16_t>(
                        row[static_cast<Index>(x) * words + c / 2] >> (16 * (c & 1)));
        }
        if (!planar)
            return;
        std::uint32_t* planes = rightPlanes_.data() + y * rowWords;
        for (int x = 0; x < W; ++x)
            for (int j = 0; j < words; ++j)
                planes[static_cast<Index>(j) * W + x] = row[static_cast<Index>(x) * words + j];
    });
    return true;
}

bool StereoCostCensus::prepare32f(const float* left, const float* right, int, int W, int H, int channels) {
    return prepare(left, right, W, H, channels);
}

bool StereoCostCensus::prepare8u(const std::uint8_t* left, const std::uint8_t* right, int, int W, int H,
                                 int channels) {
    return prepare(left, right, W, H, channels);
}

bool StereoCostCensus::tileInside(int x0, int y0, int width, int height, int D) const {
    return !(x0 < 0 || y0 < 0 || width < 0 || height < 0 || D < 0 || x0 > W_ - width || y0 > H_ - height);
}

void StereoCostCensus::computeRow(int x0, int y0, int dOff, int width, int D, int t,
                                  std::uint16_t* rowVolume) const {
    const Index rowWords = static_cast<Index>(W_) * words_;
    const Index y = y0 + t;
    const CostRowArgs args{left_.data() + y * rowWords,
                           right_.data() + y * rowWords,
                           words_,
                           x0,
                           width,
                           dOff,
                           W_,
                           D,
                           m_,
                           rowVolume};
    if (vectorPopcount_ && words_ <= kPlanarWordsMax)
        costRowAvx512Popcount(args, rightPlanes_.data() + y * rowWords);
    else if (avx512_ && words_ <= kPlanarWordsMax)
        costRowAvx512(args, rightPlanes_.data() + y * rowWords);
    else if (avx2_ && words_ <= kHalvesWordsMax)
        costRowHalvesAvx2(args, rightHalves_.data() + 2 * y * rowWords, lastWordBits_);
    else if (popcount_)
        costRowPopcnt(args);
    else
        costRowTable(args);
}

bool StereoCostCensus::compute(int x0, int y0, int dOff, int width, int height, int D,
                               std::uint16_t* volume) {
    if (!tileInside(x0, y0, width, height, D))
        return false;
#pragma omp parallel for schedule(static)
    for (int t = 0; t < height; ++t)
        computeRow(x0, y0, dOff, width, D, t, volume + static_cast<Index>(t) * width * D);
    return true;
}
