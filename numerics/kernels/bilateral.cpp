#include "numerics/kernels/bilateral.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "numerics/cpu_features.h"
#include "numerics/kernels/row_bands.h"
#include "numerics/kernels/scratch_buffer.h"

// Both filters walk their output rows in bands, one band per thread at a
// time. A band keeps the 2r + 1 source rows its current output row needs in
// a ring, each split into channel planes and widened by r repeated edge
// samples on either side, so that the taps of a run of neighbouring pixels
// read neighbouring samples and the vector loops take eight (AVX2) or four
// (SSE2) pixels at once. Every pixel still sums its taps in the disc's order
// with the same float operations as one pixel at a time, so the bits do not
// depend on the vector width or on the split.

namespace {

double positiveSigma(double sigma) {
    return sigma > 0.0 ? sigma : 1.0;
}

// The taps of the disc in row order, with their spatial weights.
struct Disc {
    std::vector<int> dy, dx;
    std::vector<float> weight;
};

template <typename Inside>
Disc disc(int radius, double sigmaSpace, Inside inside) {
    Disc d;
    const double denominator = 2.0 * sigmaSpace * sigmaSpace;
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            if (!inside(dx, dy))
                continue;
            d.dy.push_back(dy);
            d.dx.push_back(dx);
            d.weight.push_back(static_cast<float>(std::exp(-(dx * dx + dy * dy) / denominator)));
        }
    }
    return d;
}

// Spare samples after each plane, so that a vector loop may run past the row
// end (its extra lanes are not stored).
constexpr int kPlaneSpare = 16;

// The ring of widened planar rows of one band. Source row y lives in slot
// y mod (2r + 1); a slot holds channels planes of planeStride samples.
template <typename T>
class PlanarRing {
public:
    bool init(ScratchBuffer& scratch, int width, int channels, int radius) {
        width_ = width;
        channels_ = channels;
        radius_ = radius;
        slots_ = 2 * radius + 1;
        planeStride_ = static_cast<std::ptrdiff_t>(width) + 2 * radius + kPlaneSpare;
        data_ = scratch.get<T>(static_cast<std::size_t>(slots_) * channels * planeStride_);
        return data_ != nullptr;
    }

    std::ptrdiff_t planeStride() const { return planeStride_; }

    // Plane 0 of source row y, at the sample of column 0.
    const T* row(int y) const { return slot(y) + radius_; }

    // Splits source row y (clamped to the image) into the slot of y.
    void load(const T* src, std::ptrdiff_t srcStrideBytes, int height, int y) {
        const int clamped = std::min(std::max(y, 0), height - 1);
        const T* s = reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(src) +
                                                clamped * srcStrideBytes);
        T* plane = slot(y);
        const int ch = channels_;
        for (int c = 0; c < ch; ++c, plane += planeStride_) {
            for (int j = 0; j < radius_; ++j)
                plane[j] = s[c];
            T* middle = plane + radius_;
            if (ch == 1) {
                std::memcpy(middle, s, static_cast<std::size_t>(width_) * sizeof(T));
            } else {
                for (int x = 0; x < width_; ++x)
                    middle[x] = s[x * ch + c];
            }
            const T last = s[(width_ - 1) * ch + c];
            for (int j = 0; j < radius_; ++j)
                middle[width_ + j] = last;
            std::fill(middle + width_ + radius_, middle + width_ + radius_ + kPlaneSpare, T(0));
        }
    }

private:
    T* slot(int y) const {
        const int s = ((y % slots_) + slots_) % slots_;
        return data_ + static_cast<std::ptrdiff_t>(s) * channels_ * planeStride_;
    }

    T* data_ = nullptr;
    int width_ = 0, channels_ = 0, radius_ = 0, slots_ = 0;
    std::ptrdiff_t planeStride_ = 0;
};

// What a row kernel needs: per tap the sample of column 0 in plane 0 of its
// ring row (shifted by the tap's column offset) and its spatial weight; the
// centre row likewise; the plane stride; the value table.
template <typename T>
struct RowTaps {
    const T* const* taps;
    const float* spatial;
    int count;
    const T* centre;
    std::ptrdiff_t planeStride;
};

// ---------------------------------------------------------------------------
// 8-bit filter: the value weight is the table entry of the summed absolute
// channel differences.

template <int Ch>
void byteRowScalar(const RowTaps<unsigned char>& t, const float* colour, int x0, int width, float* sums,
                   float* weights) {
    for (int x = x0; x < width; ++x) {
        float s[3] = {0.0f, 0.0f, 0.0f}, ws = 0.0f;
        for (int k = 0; k < t.count; ++k) {
            int index = 0;
            for (int c = 0; c < Ch; ++c)
                index += std::abs(t.taps[k][c * t.planeStride + x] - t.centre[c * t.planeStride + x]);
            const float w = t.spatial[k] * colour[index];
            for (int c = 0; c < Ch; ++c)
                s[c] += w * static_cast<float>(t.taps[k][c * t.planeStride + x]);
            ws += w;
        }
        for (int c = 0; c < Ch; ++c)
            sums[c * width + x] = s[c];
        weights[x] = ws;
    }
}

#if defined(__SSE2__)
// Four pixels per step; the table is read one lane at a time.
template <int Ch>
int byteRowSse2(const RowTaps<unsigned char>& t, const float* colour, int width, float* sums,
                float* weights) {
    const __m128i zero = _mm_setzero_si128();
    auto widen = [&](const unsigned char* p) {
        int v;
        std::memcpy(&v, p, 4);
        return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero), zero);
    };
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        __m128i centre[Ch];
        for (int c = 0; c < Ch; ++c)
            centre[c] = widen(t.centre + c * t.planeStride + x);
        __m128 s[Ch], ws = _mm_setzero_ps();
        for (int c = 0; c < Ch; ++c)
            s[c] = _mm_setzero_ps();
        for (int k = 0; k < t.count; ++k) {
            __m128i q[Ch], index = zero;
            for (int c = 0; c < Ch; ++c) {
                q[c] = widen(t.taps[k] + c * t.planeStride + x);
                const __m128i d = _mm_sub_epi32(q[c], centre[c]);
                const __m128i sign = _mm_srai_epi32(d, 31);
                index = _mm_add_epi32(index, _mm_sub_epi32(_mm_xor_si128(d, sign), sign));
            }
            alignas(16) int lanes[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), index);
            const __m128 w = _mm_mul_ps(
                _mm_set1_ps(t.spatial[k]),
                _mm_setr_ps(colour[lanes[0]], colour[lanes[1]], colour[lanes[2]], colour[lanes[3]]));
            for (int c = 0; c < Ch; ++c)
                s[c] = _mm_add_ps(s[c], _mm_mul_ps(w, _mm_cvtepi32_ps(q[c])));
            ws = _mm_add_ps(ws, w);
        }
        for (int c = 0; c < Ch; ++c)
            _mm_storeu_ps(sums + c * width + x, s[c]);
        _mm_storeu_ps(weights + x, ws);
    }
    return x;
}

// Eight pixels per step with gathered table entries.
__attribute__((target("avx2"))) inline __m256i widenEightBytes(const unsigned char* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// Eight pixels' weighted channel sums and weight sum, in registers.
template <int Ch>
struct Sums8 {
    __m256 channel[Ch], weight;

    __attribute__((target("avx2"))) void clear() {
        for (int c = 0; c < Ch; ++c)
            channel[c] = _mm256_setzero_ps();
        weight = _mm256_setzero_ps();
    }
    __attribute__((target("avx2"))) void add(__m256 w, const __m256* values) {
        for (int c = 0; c < Ch; ++c)
            channel[c] = _mm256_add_ps(channel[c], _mm256_mul_ps(w, values[c]));
        weight = _mm256_add_ps(weight, w);
    }
    __attribute__((target("avx2"))) void store(float* sums, float* weights, int width, int x) const {
        for (int c = 0; c < Ch; ++c)
            _mm256_storeu_ps(sums + c * width + x, channel[c]);
        _mm256_storeu_ps(weights + x, weight);
    }
};

template <int Ch>
__attribute__((target("avx2"))) int byteRowAvx2(const RowTaps<unsigned char>& t, const float* colour,
                                                int width, float* sums, float* weights) {
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        __m256i centre[Ch];
        for (int c = 0; c < Ch; ++c)
            centre[c] = widenEightBytes(t.centre + c * t.planeStride + x);
        Sums8<Ch> sum;
        sum.clear();
        for (int k = 0; k < t.count; ++k) {
            __m256i q[Ch], index = _mm256_setzero_si256();
            for (int c = 0; c < Ch; ++c) {
                q[c] = widenEightBytes(t.taps[k] + c * t.planeStride + x);
                index = _mm256_add_epi32(index, _mm256_abs_epi32(_mm256_sub_epi32(q[c], centre[c])));
            }
            const __m256 w =
                _mm256_mul_ps(_mm256_set1_ps(t.spatial[k]), _mm256_i32gather_ps(colour, index, 4));
            __m256 values[Ch];
            for (int c = 0; c < Ch; ++c)
                values[c] = _mm256_cvtepi32_ps(q[c]);
            sum.add(w, values);
        }
        sum.store(sums, weights, width, x);
    }
    return x;
}
#endif

// Planar sums and weight sums of every pixel of one output row.
template <int Ch>
void byteRow(const RowTaps<unsigned char>& t, const float* colour, int width, float* sums, float* weights) {
    int x = 0;
#if defined(__SSE2__)
    x = (cpuFeatures() & kCpuAvx2) ? byteRowAvx2<Ch>(t, colour, width, sums, weights)
                                   : byteRowSse2<Ch>(t, colour, width, sums, weights);
#endif
    byteRowScalar<Ch>(t, colour, x, width, sums, weights);
}

// ---------------------------------------------------------------------------
// Float filter: the value weight is interpolated in a table spread over the
// image's value range.

struct FloatTable {
    const float* values;
    // values[i] and values[i + 1] - values[i] side by side, so that one 64-bit
    // gather brings both interpolation terms.
    const float* pairs;
    float scale, limit;
};

template <int Ch>
void floatRowScalar(const RowTaps<float>& t, const FloatTable& table, int x0, int width, float* sums,
                    float* weights) {
    const float* values = table.values;
    for (int x = x0; x < width; ++x) {
        float s[3] = {0.0f, 0.0f, 0.0f}, ws = 0.0f;
        for (int k = 0; k < t.count; ++k) {
            const float* q = t.taps[k] + x;
            const float* c = t.centre + x;
            const std::ptrdiff_t ps = t.planeStride;
            float difference = std::fabs(q[0] - c[0]);
            if (Ch == 3)
                difference += std::fabs(q[ps] - c[ps]) + std::fabs(q[2 * ps] - c[2 * ps]);
            // Differences never exceed the table in a finite image; the
            // clamp keeps a NaN or infinite sample from indexing outside it.
            float alpha = difference * table.scale;
            if (!(alpha <= table.limit))
                alpha = table.limit;
            const int i = static_cast<int>(alpha);
            const float f = alpha - static_cast<float>(i);
            const float w = t.spatial[k] * (values[i] + f * (values[i + 1] - values[i]));
            for (int ch = 0; ch < Ch; ++ch)
                s[ch] += w * q[ch * ps];
            ws += w;
        }
        for (int c = 0; c < Ch; ++c)
            sums[c * width + x] = s[c];
        weights[x] = ws;
    }
}

#if defined(__SSE2__)
// Four table pairs. The masked form with an explicit source: the unmasked
// intrinsic trips -Wmaybe-uninitialized in GCC 12's header.
__attribute__((target("avx2"))) inline __m256 gatherPairs(const double* pairs, __m128i index) {
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    return _mm256_castpd_ps(_mm256_mask_i32gather_pd(_mm256_setzero_pd(), pairs, index, all, 8));
}

template <int Ch>
__attribute__((target("avx2"))) int floatRowAvx2(const RowTaps<float>& t, const FloatTable& table, int width,
                                                 float* sums, float* weights) {
    const __m256 scale = _mm256_set1_ps(table.scale), limit = _mm256_set1_ps(table.limit);
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256i gatherOrder = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    const double* pairs = reinterpret_cast<const double*>(table.pairs);
    const std::ptrdiff_t ps = t.planeStride;
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        __m256 centre[Ch];
        for (int c = 0; c < Ch; ++c)
            centre[c] = _mm256_loadu_ps(t.centre + c * ps + x);
        Sums8<Ch> sum;
        sum.clear();
        for (int k = 0; k < t.count; ++k) {
            __m256 q[Ch];
            for (int c = 0; c < Ch; ++c)
                q[c] = _mm256_loadu_ps(t.taps[k] + c * ps + x);
            __m256 difference = _mm256_andnot_ps(signBit, _mm256_sub_ps(q[0], centre[0]));
            if (Ch == 3)
                difference = _mm256_add_ps(
                    difference, _mm256_add_ps(_mm256_andnot_ps(signBit, _mm256_sub_ps(q[1], centre[1])),
                                              _mm256_andnot_ps(signBit, _mm256_sub_ps(q[2], centre[2]))));
            // min gives the limit for a NaN too, as the scalar clamp does.
            const __m256 alpha = _mm256_min_ps(_mm256_mul_ps(difference, scale), limit);
            const __m256i i = _mm256_cvttps_epi32(alpha);
            const __m256 f = _mm256_sub_ps(alpha, _mm256_cvtepi32_ps(i));
            // Lanes 0 1 4 5 and 2 3 6 7 are gathered apart, so that the
            // in-lane shuffles below put the eight pixels back in order.
            const __m256i split = _mm256_permutevar8x32_epi32(i, gatherOrder);
            const __m256 a = gatherPairs(pairs, _mm256_castsi256_si128(split));
            const __m256 b = gatherPairs(pairs, _mm256_extracti128_si256(split, 1));
            const __m256 v0 = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
            const __m256 slope = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
            const __m256 w =
                _mm256_mul_ps(_mm256_set1_ps(t.spatial[k]), _mm256_add_ps(v0, _mm256_mul_ps(f, slope)));
            sum.add(w, q);
        }
        sum.store(sums, weights, width, x);
    }
    return x;
}
#endif

template <int Ch>
void floatRow(const RowTaps<float>& t, const FloatTable& table, int width, float* sums, float* weights) {
    int x = 0;
#if defined(__SSE2__)
    if (cpuFeatures() & kCpuAvx2)
        x = floatRowAvx2<Ch>(t, table, width, sums, weights);
#endif
    floatRowScalar<Ch>(t, table, x, width, sums, weights);
}

// ---------------------------------------------------------------------------

bool overlaps(const void* a, std::ptrdiff_t aStrideBytes, const void* b, std::ptrdiff_t bStrideBytes,
              int height, std::size_t rowBytes) {
    auto range = [&](const void* p, std::ptrdiff_t stride) {
        const auto begin = reinterpret_cast<std::uintptr_t>(p);
        const auto span = static_cast<std::uintptr_t>((height - 1) * stride) + rowBytes;
        return std::pair<std::uintptr_t, std::uintptr_t>(begin, begin + span);
    };
    const auto ra = range(a, aStrideBytes), rb = range(b, bStrideBytes);
    return ra.first < rb.second && rb.first < ra.second;
}

// Runs the filter over row bands. When the destination overlaps the source,
// the source is first copied (the bands read rows that others write). Row
// computes the planar sums and weights of one output row from its taps; store
// writes a pixel's channels from them.
template <typename T, typename Row, typename Store>
void filterBands(const T* src, std::ptrdiff_t srcStrideBytes, T* dst, std::ptrdiff_t dstStrideBytes,
                 int width, int height, int channels, int radius, const Disc& taps, Row row, Store store,
                 const std::function<void()>& heard) {
    const std::size_t rowBytes = static_cast<std::size_t>(width) * channels * sizeof(T);
    // With reports, pieces of about 2^16 pixels a thread: a pixel sums hundreds of taps.
    const int pieceRows = std::max(1, (1 << 16) / width) * std::max(1, omp_get_max_threads());
    if (overlaps(src, srcStrideBytes, dst, dstStrideBytes, height, rowBytes)) {
        thread_local ScratchBuffer copyScratch;
        auto* copy = static_cast<unsigned char*>(copyScratch.get(rowBytes * height));
        if (!copy)
            throw std::bad_alloc();
        for (int y = 0; y < height; ++y) {
            if (heard && y > 0 && y % pieceRows == 0)
                heard();
            std::memcpy(copy + y * rowBytes, reinterpret_cast<const unsigned char*>(src) + y * srcStrideBytes,
                        rowBytes);
        }
        src = reinterpret_cast<const T*>(copy);
        srcStrideBytes = static_cast<std::ptrdiff_t>(rowBytes);
    }
    const int count = static_cast<int>(taps.weight.size());
    // A band costs 2 r row loads before its first output row, little beside
    // the filtering of its rows, so bands are kept short: the last ones to
    // finish then hold the other threads back only briefly.
    constexpr int kBandsPerThread = 32;
    const auto band = [&](int y0, int y1) {
        thread_local ScratchBuffer ringScratch, rowScratch, tapScratch;
        PlanarRing<T> ring;
        float* sums = rowScratch.get<float>(static_cast<std::size_t>(width) * (channels + 1));
        const T** tapRows = tapScratch.get<const T*>(static_cast<std::size_t>(count));
        if (!ring.init(ringScratch, width, channels, radius) || !sums || !tapRows)
            return false;
        float* weights = sums + static_cast<std::size_t>(width) * channels;
        for (int y = y0 - radius; y < y0 + radius; ++y)
            ring.load(src, srcStrideBytes, height, y);
        for (int y = y0; y < y1; ++y) {
            ring.load(src, srcStrideBytes, height, y + radius);
            for (int k = 0; k < count; ++k)
                tapRows[k] = ring.row(y + taps.dy[k]) + taps.dx[k];
            const RowTaps<T> t{tapRows, taps.weight.data(), count, ring.row(y), ring.planeStride()};
            row(t, sums, weights);
            T* out = reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(dst) + y * dstStrideBytes);
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < channels; ++c)
                    out[x * channels + c] = store(sums[c * width + x], weights[x]);
        }
        return true;
    };
    if (!heard) {
        forEachRowBand(height, 4, band, kBandsPerThread);
        return;
    }
    // Output rows are independent: pieces of rows give the bits of one pass.
    for (int p0 = 0; p0 < height; p0 += pieceRows) {
        heard();
        const int p1 = std::min(height, p0 + pieceRows);
        forEachRowBand(
            p1 - p0, 4, [&](int y0, int y1) { return band(p0 + y0, p0 + y1); }, kBandsPerThread);
    }
}

}  // namespace

int bilateralRadius(int diameter, double sigmaSpace) {
    int radius = diameter != 0 ? diameter / 2 : static_cast<int>(1.5 * positiveSigma(sigmaSpace) + 0.5);
    return std::max(radius, 1);
}

void bilateralFilter8u(const unsigned char* src, std::ptrdiff_t srcStride, unsigned char* dst,
                       std::ptrdiff_t dstStride, int width, int height, int channels, int diameter,
                       double sigmaColor, double sigmaSpace) {
    if (channels != 1 && channels != 3)
        return;
    if (width <= 0 || height <= 0)
        return;
    sigmaColor = positiveSigma(sigmaColor);
    sigmaSpace = positiveSigma(sigmaSpace);
    const int r = bilateralRadius(diameter, sigmaSpace);
    const Disc taps = disc(r, sigmaSpace, [r](int dx, int dy) { return dx * dx + dy * dy <= r * r; });
    std::vector<float> colour(256 * channels);
    for (std::size_t i = 0; i < colour.size(); ++i)
        colour[i] =
            static_cast<float>(std::exp(-static_cast<double>(i * i) / (2.0 * sigmaColor * sigmaColor)));
    const float* table = colour.data();
    auto row = [&](const RowTaps<unsigned char>& t, float* sums, float* weights) {
        if (channels == 1)
            byteRow<1>(t, table, width, sums, weights);
        else
            byteRow<3>(t, table, width, sums, weights);
    };
    auto store = [](float sum, float weight) {
        return static_cast<unsigned char>(static_cast<int>(sum / weight + 0.5f));
    };
    filterBands(src, srcStride, dst, dstStride, width, height, channels, r, taps, row, store, nullptr);
}

void bilateralFilterFloat(const float* src, std::ptrdiff_t srcStride, float* dst, std::ptrdiff_t dstStride,
                          int width, int height, int channels, int diameter, double sigmaColor,
                          double sigmaSpace, const std::function<void()>& heard) {
    if (channels != 1 && channels != 3)
        return;
    if (width <= 0 || height <= 0)
        return;
    sigmaColor = positiveSigma(sigmaColor);
    sigmaSpace = positiveSigma(sigmaSpace);
    const int r = bilateralRadius(diameter, sigmaSpace);
    const std::size_t rowSamples = static_cast<std::size_t>(width) * channels;

    float lo = src[0], hi = src[0];
    for (int y = 0; y < height; ++y) {
        const float* s = src + y * srcStride;
        for (std::size_t i = 0; i < rowSamples; ++i) {
            lo = std::min(lo, s[i]);
            hi = std::max(hi, s[i]);
        }
    }
    if (heard)
        heard();

    const Disc taps = disc(r, sigmaSpace, [r](int dx, int dy) {
        return std::sqrt(static_cast<double>(dx * dx + dy * dy)) <= r;
    });
    const int steps = 4096 * channels;
    const float length = std::max((hi - lo) * static_cast<float>(channels), 1.1920929e-7f);
    const float scale = static_cast<float>(steps) / length;
    std::vector<float> colour(steps + 2, 0.0f);
    colour[0] = 1.0f;
    for (int i = 1; i < steps + 2 && colour[i - 1] > 0.0f; ++i) {
        const double t = i / static_cast<double>(scale);
        colour[i] = static_cast<float>(std::exp(-t * t / (2.0 * sigmaColor * sigmaColor)));
    }
    std::vector<float> pairs(2 * (steps + 1));
    for (int i = 0; i <= steps; ++i) {
        pairs[2 * i] = colour[i];
        pairs[2 * i + 1] = colour[i + 1] - colour[i];
    }
    const FloatTable table{colour.data(), pairs.data(), scale, static_cast<float>(steps)};
    auto row = [&](const RowTaps<float>& t, float* sums, float* weights) {
        if (channels == 1)
            floatRow<1>(t, table, width, sums, weights);
        else
            floatRow<3>(t, table, width, sums, weights);
    };
    auto store = [](float sum, float weight) { return sum / weight; };
    filterBands(src, srcStride * static_cast<std::ptrdiff_t>(sizeof(float)), dst,
                dstStride * static_cast<std::ptrdiff_t>(sizeof(float)), width, height, channels, r, taps, row,
                store, heard);
}
