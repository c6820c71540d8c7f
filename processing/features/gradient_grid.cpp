#include "processing/features/gradient_grid.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <memory>
#include <utility>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "numerics/cpu_features.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr int kHistogramBins = 36;
constexpr int kMaxOrientations = 10;

// Central differences at sample (r, c), y pointing up.
inline void gradient(const float* level, std::ptrdiff_t stride, int r, int c, float& gx, float& gy) {
    const float* p = level + r * stride + c;
    gx = p[1] - p[-1];
    gy = p[-stride] - p[stride];
}

// Samples per chunk of the vectorised gradient passes (orientation histogram, descriptor).
constexpr int kChunk = 32;
// The cells a side of the whole-cell descriptor accumulation, and its samples a side.
constexpr int kCells = 4;
constexpr int kGridSide = 4 * kCells;
// Distances (squared) up to which the orientation histogram tables its Gaussian weights.
constexpr int kFalloffTable = 1024;
// The mark of a histogram bin that only std::atan2 can tell, and the size from which positions
// are whole numbers (the approximate bin never decides there).
constexpr int kExactBin = INT_MIN;
constexpr float kExactBinsFrom = 8388608.0f;

// atan2(y, x) within 1e-6 radian: the polynomial of Cephes' atanf on the first octant, reduced
// around pi/4 above tan(pi/8). Zero for x = y = 0.
inline float approximateAtan2(float y, float x) {
    const float ax = std::fabs(x), ay = std::fabs(y);
    const bool steep = ay > ax;
    const float q = (steep ? ax : ay) / (std::max(ax, ay) > 0.0f ? (steep ? ay : ax) : 1.0f);
    const bool upper = q > 0.41421356f;
    const float z = upper ? (q - 1.0f) / (q + 1.0f) : q;
    const float z2 = z * z;
    const float p =
        (((8.05374449538e-2f * z2 - 1.38776856032e-1f) * z2 + 1.99777106478e-1f) * z2 - 3.33329491539e-1f) *
            z2 * z +
        z;
    const float octant = upper ? p + 0.78539816f : p;
    const float quadrant = steep ? 1.57079633f - octant : octant;
    const float half = x < 0.0f ? kPi - quadrant : quadrant;
    return y < 0.0f ? -half : half;
}

#if defined(__SSE2__)
inline __m128 select(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// approximateAtan2 in four lanes: the same operations in the same order.
inline __m128 approximateAtan2(__m128 y, __m128 x) {
    const __m128 sign = _mm_set1_ps(-0.0f), zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 ax = _mm_andnot_ps(sign, x), ay = _mm_andnot_ps(sign, y);
    const __m128 steep = _mm_cmpgt_ps(ay, ax);
    const __m128 hi = select(steep, ay, ax), lo = select(steep, ax, ay);
    const __m128 q = _mm_div_ps(lo, select(_mm_cmpgt_ps(hi, zero), hi, one));
    const __m128 upper = _mm_cmpgt_ps(q, _mm_set1_ps(0.41421356f));
    const __m128 reduced = _mm_div_ps(_mm_sub_ps(q, one), _mm_add_ps(q, one));
    const __m128 z = select(upper, reduced, q);
    const __m128 z2 = _mm_mul_ps(z, z);
    __m128 poly = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(8.05374449538e-2f), z2), _mm_set1_ps(1.38776856032e-1f));
    poly = _mm_add_ps(_mm_mul_ps(poly, z2), _mm_set1_ps(1.99777106478e-1f));
    poly = _mm_sub_ps(_mm_mul_ps(poly, z2), _mm_set1_ps(3.33329491539e-1f));
    poly = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(poly, z2), z), z);
    const __m128 octant = select(upper, _mm_add_ps(poly, _mm_set1_ps(0.78539816f)), poly);
    const __m128 quadrant = select(steep, _mm_sub_ps(_mm_set1_ps(1.57079633f), octant), octant);
    const __m128 half = select(_mm_cmplt_ps(x, zero), _mm_sub_ps(_mm_set1_ps(kPi), quadrant), quadrant);
    return select(_mm_cmplt_ps(y, zero), _mm_xor_ps(half, sign), half);
}

// Eight lanes where the processor has AVX (no FMA: every product is rounded as in the scalar
// code).
#define LUMAK_AVX __attribute__((target("avx")))

LUMAK_AVX inline __m256 select(__m256 mask, __m256 a, __m256 b) {
    return _mm256_or_ps(_mm256_and_ps(mask, a), _mm256_andnot_ps(mask, b));
}

LUMAK_AVX inline __m256 approximateAtan2(__m256 y, __m256 x) {
    const __m256 sign = _mm256_set1_ps(-0.0f), zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 ax = _mm256_andnot_ps(sign, x), ay = _mm256_andnot_ps(sign, y);
    const __m256 steep = _mm256_cmp_ps(ay, ax, _CMP_GT_OQ);
    const __m256 hi = select(steep, ay, ax), lo = select(steep, ax, ay);
    const __m256 q = _mm256_div_ps(lo, select(_mm256_cmp_ps(hi, zero, _CMP_GT_OQ), hi, one));
    const __m256 upper = _mm256_cmp_ps(q, _mm256_set1_ps(0.41421356f), _CMP_GT_OQ);
    const __m256 reduced = _mm256_div_ps(_mm256_sub_ps(q, one), _mm256_add_ps(q, one));
    const __m256 z = select(upper, reduced, q);
    const __m256 z2 = _mm256_mul_ps(z, z);
    __m256 poly = _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(8.05374449538e-2f), z2),
                                _mm256_set1_ps(1.38776856032e-1f));
    poly = _mm256_add_ps(_mm256_mul_ps(poly, z2), _mm256_set1_ps(1.99777106478e-1f));
    poly = _mm256_sub_ps(_mm256_mul_ps(poly, z2), _mm256_set1_ps(3.33329491539e-1f));
    poly = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(poly, z2), z), z);
    const __m256 octant = select(upper, _mm256_add_ps(poly, _mm256_set1_ps(0.78539816f)), poly);
    const __m256 quadrant = select(steep, _mm256_sub_ps(_mm256_set1_ps(1.57079633f), octant), octant);
    const __m256 half =
        select(_mm256_cmp_ps(x, zero, _CMP_LT_OQ), _mm256_sub_ps(_mm256_set1_ps(kPi), quadrant), quadrant);
    return select(_mm256_cmp_ps(y, zero, _CMP_LT_OQ), _mm256_xor_ps(half, sign), half);
}

// gradientBins eight samples at a time; the number of samples done.
LUMAK_AVX int gradientBinsAvx(const float* p, std::ptrdiff_t stride, int count, int* bin, float* magnitude) {
    int k = 0;
    for (; k + 8 <= count; k += 8) {
        const float* q0 = p + k;
        const __m256 gx = _mm256_sub_ps(_mm256_loadu_ps(q0 + 1), _mm256_loadu_ps(q0 - 1));
        const __m256 gy = _mm256_sub_ps(_mm256_loadu_ps(q0 - stride), _mm256_loadu_ps(q0 + stride));
        const __m256 angle = approximateAtan2(gy, gx);
        const __m256 position =
            _mm256_mul_ps(_mm256_add_ps(angle, _mm256_set1_ps(kPi)), _mm256_set1_ps(5.729578f));
        const __m256 t = _mm256_add_ps(position, _mm256_set1_ps(0.5f));
        const __m256 fraction = _mm256_sub_ps(t, _mm256_floor_ps(t));
        const __m256 clear =
            _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(fraction, _mm256_set1_ps(1e-3f), _CMP_GT_OQ),
                                        _mm256_cmp_ps(fraction, _mm256_set1_ps(1.0f - 1e-3f), _CMP_LT_OQ)),
                          _mm256_cmp_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), t),
                                        _mm256_set1_ps(kExactBinsFrom), _CMP_LT_OQ));
        const __m256 bins = select(clear, _mm256_castsi256_ps(_mm256_cvttps_epi32(t)),
                                   _mm256_castsi256_ps(_mm256_set1_epi32(kExactBin)));
        _mm256_storeu_ps(reinterpret_cast<float*>(bin + k), bins);
        _mm256_storeu_ps(magnitude + k,
                         _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(gx, gx), _mm256_mul_ps(gy, gy))));
    }
    return k;
}

// descriptorBins eight gradients at a time; the number of gradients done.
LUMAK_AVX int descriptorBinsAvx(const float* gx, const float* gy, const float* weight, int count, float angle,
                                float binsPerRadian, float* position, float* magnitude) {
    const __m256 turn = _mm256_set1_ps(2.0f * kPi), reference = _mm256_set1_ps(angle);
    int k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m256 x = _mm256_loadu_ps(gx + k), y = _mm256_loadu_ps(gy + k);
        const __m256 d = _mm256_sub_ps(approximateAtan2(y, x), reference);
        const __m256 wrapped =
            select(_mm256_cmp_ps(d, _mm256_setzero_ps(), _CMP_LT_OQ), _mm256_add_ps(d, turn), d);
        _mm256_storeu_ps(position + k, _mm256_mul_ps(wrapped, _mm256_set1_ps(binsPerRadian)));
        const __m256 m = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(x, x), _mm256_mul_ps(y, y)));
        _mm256_storeu_ps(magnitude + k, _mm256_mul_ps(m, _mm256_loadu_ps(weight + k)));
    }
    return k;
}

// The cells of the 4 x 4 x 8 descriptor from each grid sample's bin vector (8 floats) and its
// weights for its four cells: every cell's sum over its samples in raster order. The cells of
// one cell row run side by side, so that their chains of additions overlap.
using BinVectors = float[kGridSide * kGridSide][8];
using CellWeights = float[kGridSide * kGridSide][4];

void sumCells(const BinVectors& bins, const CellWeights& weights, const std::pair<int, int>* cellSamples,
              const int* cellOf, float* out) {
    static_assert(kCells == 4, "one pair of sums per cell of a row");
    for (int row = 0; row < kCells; ++row) {
        // Named sums, so that they stay in registers.
        __m128 a0 = _mm_setzero_ps(), a1 = a0, b0 = a0, b1 = a0, c0 = a0, c1 = a0, d0 = a0, d1 = a0;
        for (int i = cellSamples[row].first; i < cellSamples[row].second; ++i) {
            const int dr = row - cellOf[i] + 1;
            auto add = [&](__m128& low, __m128& high, int col) {
                for (int j = cellSamples[col].first; j < cellSamples[col].second; ++j) {
                    const int sample = i * kGridSide + j;
                    const __m128 w = _mm_set1_ps(weights[sample][2 * dr + col - cellOf[j] + 1]);
                    low = _mm_add_ps(low, _mm_mul_ps(w, _mm_load_ps(bins[sample])));
                    high = _mm_add_ps(high, _mm_mul_ps(w, _mm_load_ps(bins[sample] + 4)));
                }
            };
            add(a0, a1, 0);
            add(b0, b1, 1);
            add(c0, c1, 2);
            add(d0, d1, 3);
        }
        float* cells = out + row * kCells * 8;
        _mm_storeu_ps(cells, a0);
        _mm_storeu_ps(cells + 4, a1);
        _mm_storeu_ps(cells + 8, b0);
        _mm_storeu_ps(cells + 12, b1);
        _mm_storeu_ps(cells + 16, c0);
        _mm_storeu_ps(cells + 20, c1);
        _mm_storeu_ps(cells + 24, d0);
        _mm_storeu_ps(cells + 28, d1);
    }
}

LUMAK_AVX void sumCellsAvx(const BinVectors& bins, const CellWeights& weights,
                           const std::pair<int, int>* cellSamples, const int* cellOf, float* out) {
    for (int row = 0; row < kCells; ++row) {
        __m256 a = _mm256_setzero_ps(), b = a, c = a, d = a;
        for (int i = cellSamples[row].first; i < cellSamples[row].second; ++i) {
            const int dr = row - cellOf[i] + 1;
            auto add = [&](__m256& sum, int col) LUMAK_AVX {
                for (int j = cellSamples[col].first; j < cellSamples[col].second; ++j) {
                    const int sample = i * kGridSide + j;
                    const __m256 w = _mm256_broadcast_ss(&weights[sample][2 * dr + col - cellOf[j] + 1]);
                    sum = _mm256_add_ps(sum, _mm256_mul_ps(w, _mm256_load_ps(bins[sample])));
                }
            };
            add(a, 0);
            add(b, 1);
            add(c, 2);
            add(d, 3);
        }
        float* cells = out + row * kCells * 8;
        _mm256_storeu_ps(cells, a);
        _mm256_storeu_ps(cells + 8, b);
        _mm256_storeu_ps(cells + 16, c);
        _mm256_storeu_ps(cells + 24, d);
    }
}

#undef LUMAK_AVX

bool useAvx() {
    return (cpuFeatures() & kCpuAvx) != 0;
}
#endif

// The histogram bin trunc(position + 0.5) of the approximate position (atan2 + pi) * 5.729578,
// or kExactBin where that lies within a thousandth of a bin edge (far beyond its error) or is
// not finite: there the bin is taken from std::atan2 itself (exactBin), so every bin is the one
// the exact formula gives.
inline int approximateBin(float position) {
    const float t = position + 0.5f;
    const float fraction = t - std::floor(t);
    return fraction > 1e-3f && fraction < 1.0f - 1e-3f ? static_cast<int>(t) : kExactBin;
}

inline int exactBin(const float* p, std::ptrdiff_t stride) {
    const float gx = p[1] - p[-1], gy = p[-stride] - p[stride];
    return static_cast<int>((std::atan2(gy, gx) + kPi) * 5.729578f + 0.5f);
}

// For the count samples from p on: approximateBin of the central-difference gradient's
// direction (y up) and its magnitude sqrt(gx^2 + gy^2).
void gradientBins(const float* p, std::ptrdiff_t stride, int count, int* bin, float* magnitude) {
    int k = 0;
#if defined(__SSE2__)
    if (count >= 8 && useAvx())
        k = gradientBinsAvx(p, stride, count, bin, magnitude);
    // A last part of fewer than four samples is the last four again (the same values): the
    // rows of the orientation disc are odd in length, and the scalar atan2 is slow.
    for (; k < count && count >= 4; k += 4) {
        k = std::min(k, count - 4);
        const float* q0 = p + k;
        const __m128 gx = _mm_sub_ps(_mm_loadu_ps(q0 + 1), _mm_loadu_ps(q0 - 1));
        const __m128 gy = _mm_sub_ps(_mm_loadu_ps(q0 - stride), _mm_loadu_ps(q0 + stride));
        const __m128 angle = approximateAtan2(gy, gx);
        const __m128 position = _mm_mul_ps(_mm_add_ps(angle, _mm_set1_ps(kPi)), _mm_set1_ps(5.729578f));
        const __m128 t = _mm_add_ps(position, _mm_set1_ps(0.5f));
        // floor(t) from the truncation, exact below 2^23, beyond which t has no fraction.
        const __m128i whole = _mm_cvttps_epi32(t);
        __m128 floor = _mm_cvtepi32_ps(whole);
        floor = _mm_sub_ps(floor, _mm_and_ps(_mm_cmpgt_ps(floor, t), _mm_set1_ps(1.0f)));
        const __m128 fraction = _mm_sub_ps(t, floor);
        const __m128 clear =
            _mm_and_ps(_mm_and_ps(_mm_cmpgt_ps(fraction, _mm_set1_ps(1e-3f)),
                                  _mm_cmplt_ps(fraction, _mm_set1_ps(1.0f - 1e-3f))),
                       _mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), t), _mm_set1_ps(kExactBinsFrom)));
        const __m128 bins =
            select(clear, _mm_castsi128_ps(whole), _mm_castsi128_ps(_mm_set1_epi32(kExactBin)));
        _mm_storeu_ps(reinterpret_cast<float*>(bin + k), bins);
        _mm_storeu_ps(magnitude + k, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(gx, gx), _mm_mul_ps(gy, gy))));
    }
#endif
    for (; k < count; ++k) {
        const float* q0 = p + k;
        const float gx = q0[1] - q0[-1], gy = q0[-stride] - q0[stride];
        bin[k] = approximateBin((approximateAtan2(gy, gx) + kPi) * 5.729578f);
        magnitude[k] = std::sqrt(gx * gx + gy * gy);
    }
}

// For count gradients: the bin position o = d * binsPerRadian of d = atan2(gy, gx) - angle
// (plus 2 pi when negative), and the magnitude times its weight.
void descriptorBins(const float* gx, const float* gy, const float* weight, int count, float angle,
                    float binsPerRadian, float* position, float* magnitude) {
    int k = 0;
#if defined(__SSE2__)
    if (count >= 8 && useAvx())
        k = descriptorBinsAvx(gx, gy, weight, count, angle, binsPerRadian, position, magnitude);
    const __m128 turn = _mm_set1_ps(2.0f * kPi), reference = _mm_set1_ps(angle);
    for (; k + 4 <= count; k += 4) {
        const __m128 x = _mm_loadu_ps(gx + k), y = _mm_loadu_ps(gy + k);
        const __m128 d = _mm_sub_ps(approximateAtan2(y, x), reference);
        const __m128 wrapped = select(_mm_cmplt_ps(d, _mm_setzero_ps()), _mm_add_ps(d, turn), d);
        _mm_storeu_ps(position + k, _mm_mul_ps(wrapped, _mm_set1_ps(binsPerRadian)));
        const __m128 m = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)));
        _mm_storeu_ps(magnitude + k, _mm_mul_ps(m, _mm_loadu_ps(weight + k)));
    }
#endif
    for (; k < count; ++k) {
        float d = approximateAtan2(gy[k], gx[k]) - angle;
        if (d < 0.0f)
            d += 2.0f * kPi;
        position[k] = d * binsPerRadian;
        magnitude[k] = std::sqrt(gx[k] * gx[k] + gy[k] * gy[k]) * weight[k];
    }
}

// Makes room for one more record in set, growing by half its size (at least 512 records) when
// it is full, as FeatureSet::append does.
bool roomForOneMore(FeatureSet& set) {
    const std::uint64_t n = set.size(), length = set.descriptorSize();
    const std::uint64_t capacity = length == 0
                                       ? set.keypointCapacity()
                                       : std::min(set.keypointCapacity(), set.descriptorCapacity() / length);
    return n < capacity || set.reserve(n + std::max<std::uint64_t>(512, n / 2));
}

// Asks for the rows the next keypoint's windows read while this one is described: the level
// images are far larger than the caches, and each window row starts a new line.
void prefetchWindow(const ScalePyramid& pyramid, const Keypoint& k, float f) {
#if defined(__SSE2__)
    if (k.octave < 0 || k.octave >= pyramid.octaveCount() || k.layer < 0 ||
        k.layer >= pyramid.levelsPerOctave())
        return;
    const ScaleOctave& octave = pyramid.octave(k.octave);
    const float l = 1.0f / (std::ldexp(1.0f, k.octave) * f);
    const float xo = (k.x - 0.5f) * l + 0.5f, yo = (k.y - 0.5f) * l + 0.5f, so = l * k.size;
    const int t = 2 + static_cast<int>(1.42f * 3.0f * so * 2.0f);
    const int xi = static_cast<int>(xo), yi = static_cast<int>(yo);
    const int w = static_cast<int>(octave.width), h = static_cast<int>(octave.height);
    if (!(t <= xi && t <= yi && xi + t < w && yi + t < h))
        return;
    const float* level = octave.levels[static_cast<std::size_t>(k.layer)];
    const auto stride = static_cast<std::ptrdiff_t>(octave.stride);
    for (int r = yi - t; r <= yi + t; ++r) {
        const char* first = reinterpret_cast<const char*>(level + r * stride + xi - t);
        const char* last = reinterpret_cast<const char*>(level + r * stride + xi + t);
        for (const char* p = first; p <= last + 63; p += 64)
            _mm_prefetch(p, _MM_HINT_T0);
    }
#else
    (void)pyramid;
    (void)k;
    (void)f;
#endif
}

}  // namespace

GradientGrid::GradientGrid(int cellsPerSide, int orientationBins)
    : cells_(cellsPerSide), bins_(orientationBins), length_(cellsPerSide * cellsPerSide * orientationBins) {
    const int side = 4 * cells_;
    const float spread = cells_ * cells_ * 0.5f;
    weights_.resize(static_cast<std::size_t>(side * side));
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) {
            const float u = (i - 2 * cells_ + 0.5f) / 4.0f, v = (j - 2 * cells_ + 0.5f) / 4.0f;
            weights_[static_cast<std::size_t>(i * side + j)] = std::exp(-(u * u + v * v) / spread);
        }
    const float centre = (cells_ + 1) / 2.0f;
    for (int i = 0; i < side; ++i) {
        const float u = (i - 2 * cells_ + 0.5f) / 4.0f;
        const float c = u + centre;
        const int cell = static_cast<int>(c);
        offsets_.push_back(u);
        cellOf_.push_back(cell);
        const float f = c - cell;
        fractions_.push_back(f);
        columnFactors_.insert(columnFactors_.end(), {1.0f - f, f, 1.0f - f, f});
    }
    // The samples of cell c along a side lie in cells c and c + 1 (cell coordinates grow with
    // the index), one run of indices.
    for (int c = 0; c < cells_; ++c) {
        int first = side, last = side;
        for (int i = 0; i < side; ++i)
            if (cellOf_[static_cast<std::size_t>(i)] == c || cellOf_[static_cast<std::size_t>(i)] == c + 1) {
                first = std::min(first, i);
                last = i + 1;
            }
        cellSamples_.emplace_back(first, first == side ? side : last);
    }
}

void GradientGrid::smoothOrientationHistogram(float (&h)[36]) {
    for (int pass = 0; pass < 2; ++pass) {
        float before[kHistogramBins];
        std::copy(h, h + kHistogramBins, before);
        for (int k = 0; k < kHistogramBins; ++k)
            h[k] = 0.25f * before[(k + kHistogramBins - 1) % kHistogramBins] + 0.5f * before[k] +
                   0.25f * before[(k + 1) % kHistogramBins];
    }
}

int GradientGrid::orientationPeaks(const float (&h)[36], int max, float* angles) {
    const float highest = *std::max_element(h, h + kHistogramBins);
    int found = 0;
    for (int k = 0; k < kHistogramBins && found < max; ++k) {
        const float prev = h[(k + kHistogramBins - 1) % kHistogramBins];
        const float next = h[(k + 1) % kHistogramBins];
        if (!(h[k] > prev && h[k] > next && h[k] >= 0.8f * highest))
            continue;
        float p = k + 0.5f * (prev - next) / (prev + next - 2.0f * h[k]);
        if (p < 0.0f)
            p += kHistogramBins;
        else if (p >= kHistogramBins)
            p -= kHistogramBins;
        angles[found++] = p * 0.17453292f - kPi;
    }
    return found;
}

void GradientGrid::normalizeDescriptor(float* v, int count) {
    for (int pass = 0; pass < 2; ++pass) {
        float sum = 0.0f;
        for (int i = 0; i < count; ++i)
            sum += v[i] * v[i];
        // A window without gradient stays zero instead of turning into 0 / 0.
        if (!(sum > 0.0f))
            return;
        const float scale = 1.0f / std::sqrt(sum);
        for (int i = 0; i < count; ++i)
            v[i] = pass == 0 ? std::min(v[i] * scale, 0.2f) : v[i] * scale;
    }
}

int GradientGrid::orientations(const float* level, std::ptrdiff_t stride, int width, int height, float x,
                               float y, float so, int max, float* angles) const {
    const float sigma = 1.5f * so;
    const int R = static_cast<int>(3.0f * sigma + 0.5f);
    const int xi = static_cast<int>(x), yi = static_cast<int>(y);
    if (!(R < xi && R < yi && xi + R + 1 < width && yi + R + 1 < height))
        return 0;
    float h[kHistogramBins] = {};
    const float falloff = -1.0f / (2.0f * sigma * sigma);
    // The Gaussian weight depends on dx^2 + dy^2 only: each value once, at the distances of the
    // disc's first octant, unless the disc is too wide for the table.
    float falloffs[kFalloffTable];
    const bool tabled = R * R < kFalloffTable;
    if (tabled)
        for (int a = 0; a <= R; ++a)
            for (int b = a; a * a + b * b <= R * R; ++b)
                falloffs[a * a + b * b] = std::exp((a * a + b * b) * falloff);
    int bins[kChunk];
    float magnitude[kChunk];
    for (int dy = -R; dy <= R; ++dy) {
        // The row's part of the disc dx^2 + dy^2 <= R^2, in chunks whose angles vectorise.
        int reach = 0;
        while ((reach + 1) * (reach + 1) + dy * dy <= R * R)
            ++reach;
        const float* row = level + (yi + dy) * stride + xi;
        for (int from = -reach; from <= reach; from += kChunk) {
            const int count = std::min(kChunk, reach + 1 - from);
            gradientBins(row + from, stride, count, bins, magnitude);
            // Bins in the order of the plain loop, so the sums keep their rounding.
            for (int k = 0; k < count; ++k) {
                const int dx = from + k, d2 = dx * dx + dy * dy;
                int bin = bins[k] != kExactBin ? bins[k] : exactBin(row + dx, stride);
                if (bin < 0 || bin >= kHistogramBins)
                    bin = 0;
                h[bin] += magnitude[k] * (tabled ? falloffs[d2] : std::exp(d2 * falloff));
            }
        }
    }
    smoothOrientationHistogram(h);
    return orientationPeaks(h, max, angles);
}

bool GradientGrid::descriptor(const float* level, std::ptrdiff_t stride, int width, int height, float x,
                              float y, float so, float angle, float* out) const {
#if defined(__SSE2__)
    if (bins_ == 8 && cells_ == kCells) {
        const float S = 3.0f * so;
        const int t = 2 + static_cast<int>(1.42f * S * cells_ / 2.0f);
        const int xi = static_cast<int>(x), yi = static_cast<int>(y);
        if (!(t <= xi && t <= yi && xi + t < width && yi + t < height))
            return false;
        if (spreadEightBins(level, stride, x, y, S, angle, out)) {
            normalizeDescriptor(out, length_);
            return true;
        }
    }
#endif
    return descriptorSampleBySample(level, stride, width, height, x, y, so, angle, out);
}

#if defined(__SSE2__)
// Each sample's contribution to a cell is its weight for that cell times a vector holding
// 1 - fo and fo at its two bins and zeros elsewhere: the same products as the bin-by-bin
// spreading, and the zeros (weights are not negative) leave the other bins as they are. A
// cell's eight bins then sum in one register over the cell's samples in raster order, which
// is the order the sample-by-sample loop adds them in.
bool GradientGrid::spreadEightBins(const float* level, std::ptrdiff_t stride, float x, float y, float S,
                                   float angle, float* out) const {
    // With four cells a side every grid sample lies in the grid (cell coordinates 0..4), so no
    // sample is skipped. Per row of samples: the columns and rows they read, their gradients,
    // angles and weighted magnitudes, then their bins and cell weights, four at a time with the
    // scalar operations of the sample-by-sample loop.
    const float ca = std::cos(angle), sa = std::sin(angle);
    const float binsPerRadian = bins_ / (2.0f * kPi);
    alignas(32) BinVectors binVectors;
    alignas(16) CellWeights cellWeights;
    alignas(16) float gx[kGridSide], gy[kGridSide], position[kGridSide], magnitude[kGridSide], fo[kGridSide],
        rest[kGridSide];
    alignas(16) std::int32_t columns[kGridSide], rows[kGridSide], bo[kGridSide], bo1[kGridSide];
    const __m128 vx = _mm_set1_ps(x), vy = _mm_set1_ps(y), vS = _mm_set1_ps(S), vca = _mm_set1_ps(ca),
                 vsa = _mm_set1_ps(sa), eight = _mm_set1_ps(8.0f), one = _mm_set1_ps(1.0f),
                 largest = _mm_set1_ps(FLT_MAX), sign = _mm_set1_ps(-0.0f);
    for (int i = 0; i < kGridSide; ++i) {
        const float u = offsets_[static_cast<std::size_t>(i)];
        const float fy = fractions_[static_cast<std::size_t>(i)];
        const __m128 vu = _mm_set1_ps(u);
        for (int q = 0; q < kGridSide; q += 4) {
            const __m128 v = _mm_loadu_ps(offsets_.data() + q);
            const __m128 c =
                _mm_add_ps(vx, _mm_mul_ps(vS, _mm_add_ps(_mm_mul_ps(v, vca), _mm_mul_ps(vu, vsa))));
            const __m128 r =
                _mm_add_ps(vy, _mm_mul_ps(vS, _mm_sub_ps(_mm_mul_ps(vu, vca), _mm_mul_ps(v, vsa))));
            _mm_store_si128(reinterpret_cast<__m128i*>(columns + q), _mm_cvttps_epi32(c));
            _mm_store_si128(reinterpret_cast<__m128i*>(rows + q), _mm_cvttps_epi32(r));
        }
        for (int j = 0; j < kGridSide; ++j)
            gradient(level, stride, rows[j], columns[j], gx[j], gy[j]);
        descriptorBins(gx, gy, weights_.data() + i * kGridSide, kGridSide, angle, binsPerRadian, position,
                       magnitude);
        for (int q = 0; q < kGridSide; q += 4) {
            const __m128 p = _mm_load_ps(position + q);
            const __m128 o = select(_mm_cmpge_ps(p, eight), _mm_sub_ps(p, eight), p);
            __m128i b = _mm_cvttps_epi32(o);
            const __m128i outside =
                _mm_or_si128(_mm_cmplt_epi32(b, _mm_setzero_si128()), _mm_cmpgt_epi32(b, _mm_set1_epi32(7)));
            b = _mm_andnot_si128(outside, b);
            const __m128 f = _mm_sub_ps(o, _mm_cvtepi32_ps(b));
            const __m128 finite =
                _mm_and_ps(_mm_cmple_ps(_mm_andnot_ps(sign, _mm_load_ps(magnitude + q)), largest),
                           _mm_cmple_ps(_mm_andnot_ps(sign, f), largest));
            if (_mm_movemask_ps(finite) != 0xf)
                return false;
            _mm_store_si128(reinterpret_cast<__m128i*>(bo + q), b);
            _mm_store_si128(reinterpret_cast<__m128i*>(bo1 + q),
                            _mm_and_si128(_mm_add_epi32(b, _mm_set1_epi32(1)), _mm_set1_epi32(7)));
            _mm_store_ps(fo + q, f);
            _mm_store_ps(rest + q, _mm_sub_ps(one, f));
        }
        // Lanes: cells (iy - 1, ix - 1), (iy - 1, ix), (iy, ix - 1), (iy, ix), each weight
        // m * (row factor) * (column factor) in that order.
        const __m128 rowFactors = _mm_set_ps(fy, fy, 1.0f - fy, 1.0f - fy);
        for (int j = 0; j < kGridSide; ++j) {
            float* b = binVectors[i * kGridSide + j];
            _mm_store_ps(b, _mm_setzero_ps());
            _mm_store_ps(b + 4, _mm_setzero_ps());
            b[bo[j]] = rest[j];
            b[bo1[j]] = fo[j];
            _mm_store_ps(cellWeights[i * kGridSide + j],
                         _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(magnitude[j]), rowFactors),
                                    _mm_loadu_ps(columnFactors_.data() + 4 * j)));
        }
    }
    if (useAvx())
        sumCellsAvx(binVectors, cellWeights, cellSamples_.data(), cellOf_.data(), out);
    else
        sumCells(binVectors, cellWeights, cellSamples_.data(), cellOf_.data(), out);
    return true;
}
#endif

bool GradientGrid::descriptorSampleBySample(const float* level, std::ptrdiff_t stride, int width, int height,
                                            float x, float y, float so, float angle, float* out) const {
    const int n = cells_;
    const float S = 3.0f * so;
    const int t = 2 + static_cast<int>(1.42f * S * n / 2.0f);
    const int xi = static_cast<int>(x), yi = static_cast<int>(y);
    if (!(t <= xi && t <= yi && xi + t < width && yi + t < height))
        return false;
    std::fill(out, out + length_, 0.0f);
    const float ca = std::cos(angle), sa = std::sin(angle);
    const float binsPerRadian = bins_ / (2.0f * kPi);
    const float centre = (n + 1) / 2.0f;
    const int side = 4 * n;
    float gx[kChunk], gy[kChunk], position[kChunk], magnitude[kChunk];
    for (int i = 0; i < side; ++i) {
        const float u = (i - 2 * n + 0.5f) / 4.0f;
        const float cy = u + centre;
        const int iy = static_cast<int>(cy);
        if (iy < 0 || iy > n)
            continue;
        const float fy = cy - iy;
        const float* weights = weights_.data() + i * side;
        for (int from = 0; from < side; from += kChunk) {
            const int count = std::min(kChunk, side - from);
            // Gradients of the chunk first (columns outside the grid get none and are skipped
            // below), then their angles and magnitudes four at a time, then the spreading.
            for (int k = 0; k < count; ++k) {
                const float v = (from + k - 2 * n + 0.5f) / 4.0f;
                const int ix = static_cast<int>(v + centre);
                gx[k] = gy[k] = 0.0f;
                if (ix < 0 || ix > n)
                    continue;
                const int c = static_cast<int>(x + S * (v * ca + u * sa));
                const int r = static_cast<int>(y + S * (u * ca - v * sa));
                gradient(level, stride, r, c, gx[k], gy[k]);
            }
            descriptorBins(gx, gy, weights + from, count, angle, binsPerRadian, position, magnitude);
            for (int k = 0; k < count; ++k) {
                const float v = (from + k - 2 * n + 0.5f) / 4.0f;
                const float cx = v + centre;
                const int ix = static_cast<int>(cx);
                if (ix < 0 || ix > n)
                    continue;
                const float fx = cx - ix;
                const float m = magnitude[k];
                // A gradient a hair below the orientation is a whole turn ahead of it, and that
                // sum can round to exactly the last bin's end.
                const float o = position[k] >= bins_ ? position[k] - bins_ : position[k];
                int bo = static_cast<int>(o);
                if (bo < 0 || bo >= bins_)
                    bo = 0;
                const float fo = o - bo;
                const int bo1 = bo + 1 == bins_ ? 0 : bo + 1;
                // Trilinear spreading over the four cells around the sample and two bins.
                for (int cell = 0; cell < 4; ++cell) {
                    const int row = iy - 1 + (cell >> 1), col = ix - 1 + (cell & 1);
                    if (row < 0 || row >= n || col < 0 || col >= n)
                        continue;
                    const float w = m * ((cell >> 1) ? fy : 1.0f - fy) * ((cell & 1) ? fx : 1.0f - fx);
                    float* hist = out + (row * n + col) * bins_;
                    hist[bo] += w * (1.0f - fo);
                    hist[bo1] += w * fo;
                }
            }
        }
    }
    normalizeDescriptor(out, length_);
    return true;
}

bool GradientGrid::describe(const ScalePyramid& pyramid, const FeatureSet& in, FeatureSet& out) {
    // Taken before out is cleared: in may be out, and its records stay readable until the
    // merge below.
    const Keypoint* records = in.keypoints();
    const auto count = static_cast<long long>(in.size());
    const std::uint64_t width = in.width, height = in.height;
    out.clear();
    if (!out.resize(0, static_cast<std::uint64_t>(length_)))
        return false;
    const float f = pyramid.firstOctaveFactor() == 0 ? 0.5f : static_cast<float>(pyramid.firstOctaveFactor());
    std::atomic<bool> failed{false};
    // One set per thread; the static schedule gives thread t the t-th run of keypoints, so joining
    // the sets in thread order keeps the input order at any thread count.
    const int threads = std::max(1, omp_get_max_threads());
    std::unique_ptr<FeatureSet[]> locals(new FeatureSet[static_cast<std::size_t>(threads)]);

#pragma omp parallel num_threads(threads)
    {
        // Room for this thread's share with a quarter more for second orientations, so that
        // the set seldom moves while it fills.
        FeatureSet& local = locals[static_cast<std::size_t>(omp_get_thread_num())];
        const auto share = static_cast<std::uint64_t>(count / omp_get_num_threads() + 1);
        if (!local.resize(0, static_cast<std::uint64_t>(length_)) || !local.reserve(share + share / 4))
            failed = true;
#pragma omp for schedule(static)
        for (long long i = 0; i < count; ++i) {
            if (failed.load(std::memory_order_relaxed))
                continue;
            if (i + 1 < count)
                prefetchWindow(pyramid, records[i + 1], f);
            const Keypoint& k = records[i];
            if (k.octave < 0 || k.octave >= pyramid.octaveCount() || k.layer < 0 ||
                k.layer >= pyramid.levelsPerOctave())
                continue;
            const ScaleOctave& octave = pyramid.octave(k.octave);
            const float* level = octave.levels[static_cast<std::size_t>(k.layer)];
            const auto stride = static_cast<std::ptrdiff_t>(octave.stride);
            const int w = static_cast<int>(octave.width), h = static_cast<int>(octave.height);
            const float l = 1.0f / (std::ldexp(1.0f, k.octave) * f);
            const float xo = (k.x - 0.5f) * l + 0.5f, yo = (k.y - 0.5f) * l + 0.5f, so = l * k.size;
            float angles[kMaxOrientations];
            const int found = orientations(level, stride, w, h, xo, yo, so, kMaxOrientations, angles);
            for (int a = 0; a < found; ++a) {
                // The descriptor is written straight into the set's next row, which is given
                // back when the window does not fit.
                const std::uint64_t n = local.size();
                if (!roomForOneMore(local) || !local.resize(n + 1, static_cast<std::uint64_t>(length_))) {
                    failed = true;
                    break;
                }
                if (descriptor(level, stride, w, h, xo, yo, so, angles[a],
                               local.descriptors() + n * static_cast<std::uint64_t>(length_))) {
                    local.keypoints()[n] = k;
                    local.keypoints()[n].orientation = angles[a];
                } else {
                    local.resize(n, static_cast<std::uint64_t>(length_));
                }
            }
        }
    }
    // Nobody reads in any more, so out may be written; the first set is handed over whole.
    for (int t = 0; t < threads && !failed; ++t) {
        if (t == 0)
            out.swap(locals[0]);
        else if (!out.appendSet(locals[static_cast<std::size_t>(t)]))
            failed = true;
    }
    out.width = width;
    out.height = height;
    return !failed;
}
