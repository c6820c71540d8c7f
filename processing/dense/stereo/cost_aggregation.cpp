/*
 * Smooths 16-bit cost volumes in which each pixel holds a contiguous vector of costs and pixels
 * follow each other row by row. The box sum and the sliding minimum work in place and are
 * separable: one line routine runs over all rows with a stride of one vector, then over all
 * columns with a stride of one row of vectors. The weighted aggregation instead reads one volume
 * and writes another, taking its weights from an image pair that must be set beforehand. Each
 * OpenMP thread works in its own slice of a shared work buffer, sized from the maximum thread
 * count before the parallel loops start.
 */
#include "processing/dense/stereo/cost_aggregation.h"

#include <emmintrin.h>
#include <omp.h>
#include <smmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "numerics/cpu_features.h"

namespace {

using Index = std::ptrdiff_t;

// sum = sum - leaving + entering over L entries: in 16 bits, or with unsigned saturation (eight
// at a time, the tail in 16 bits).
void slideScalar(std::uint16_t* sum, const std::uint16_t* leaving, const std::uint16_t* entering, int L) {
    for (int l = 0; l < L; ++l)
        sum[l] = static_cast<std::uint16_t>(sum[l] - leaving[l] + entering[l]);
}

// Subtracting before adding matters because both steps saturate. With a sum of 65000, 1000 leaving
// and 1200 entering, this order gives 65200; adding first would clip at 65535 and end at 64535.
void slideSse2(std::uint16_t* sum, const std::uint16_t* leaving, const std::uint16_t* entering, int L) {
    int l = 0;
    for (; l + 8 <= L; l += 8) {
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + l));
        s = _mm_subs_epu16(s, _mm_loadu_si128(reinterpret_cast<const __m128i*>(leaving + l)));
        s = _mm_adds_epu16(s, _mm_loadu_si128(reinterpret_cast<const __m128i*>(entering + l)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sum + l), s);
    }
    slideScalar(sum + l, leaving + l, entering + l, L - l);
}

// One line of n vectors of L entries, stride entries apart, replaced by its window sums of radius
// r (the ends repeated). ring holds r + 2 vectors: the last r + 1 original entries and the sum.
void boxLine(std::uint16_t* first, Index stride, int n, int r, int ringSize, int L, std::uint16_t* ring,
             bool sse2) {
    // Radius 0 makes every sum the entry itself, so the line can stay as it is.
    if (r == 0 || n == 0)
        return;
    // The running sum takes the last slot of the ring. ringSize may exceed r + 2 when the other
    // direction has the larger radius; slots 0 to r hold the saved entries either way.
    std::uint16_t* sum = ring + static_cast<Index>(ringSize - 1) * L;
    // Only the far end is clamped here; the near end is handled by the starting sum and by the
    // choice of the leaving slot.
    auto entry = [&](int i) { return first + static_cast<Index>(std::min(i, n - 1)) * stride; };
    const std::size_t bytes = static_cast<std::size_t>(L) * sizeof(std::uint16_t);
    for (int l = 0; l < L; ++l) {
        unsigned s = static_cast<unsigned>(first[l]) * r;
        for (int j = 0; j <= r; ++j)
            s += entry(j)[l];
        sum[l] = static_cast<std::uint16_t>(sse2 ? std::min(s, 65535u) : s);
    }
    for (int x = 0; x < n; ++x) {
        std::uint16_t* e = first + static_cast<Index>(x) * stride;
        // The original must be saved before the sum overwrites it, since it leaves the window only
        // r + 1 steps later. Entering entries lie ahead of x and are still original.
        std::memcpy(ring + static_cast<Index>(x % (r + 1)) * L, e, bytes);
        std::memcpy(e, sum, bytes);
        if (x + 1 < n) {
            // Until x passes r the leaving entry is the repeated first one, in slot 0, which is
            // not reused before x = r + 1. Continuing 10, 20, 30 with r = 1: 40 - 10 + 30 = 60,
            // then 60 - 10 + 30 = 80, where the last 30 is the repeated end.
            const std::uint16_t* leaving = ring + static_cast<Index>(std::max(x - r, 0) % (r + 1)) * L;
            (sse2 ? slideSse2 : slideScalar)(sum, leaving, entry(x + 1 + r), L);
        }
    }
}

// SSE2 has only a signed 16-bit minimum, which would order costs above 32767 wrongly. The target
// attribute permits the SSE4.1 instruction in this function alone, so callers must check the
// processor first.
__attribute__((target("sse4.1"))) void minIntoSse41(std::uint16_t* dst, const std::uint16_t* src, int L) {
    int l = 0;
    for (; l + 8 <= L; l += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + l));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + l));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + l), _mm_min_epu16(a, b));
    }
    for (; l < L; ++l)
        dst[l] = std::min(dst[l], src[l]);
}

void minIntoScalar(std::uint16_t* dst, const std::uint16_t* src, int L) {
    for (int l = 0; l < L; ++l)
        dst[l] = std::min(dst[l], src[l]);
}

// One line of n vectors, stride entries apart, replaced by its sliding minimum of radius r; copy
// holds n vectors.
void minLine(std::uint16_t* first, Index stride, int n, int r, int L, std::uint16_t* copy, bool sse41) {
    const std::size_t bytes = static_cast<std::size_t>(L) * sizeof(std::uint16_t);
    for (int x = 0; x < n; ++x)
        std::memcpy(copy + static_cast<Index>(x) * L, first + static_cast<Index>(x) * stride, bytes);
    for (int x = 0; x < n; ++x) {
        std::uint16_t* out = first + static_cast<Index>(x) * stride;
        for (int j = -r; j <= r; ++j) {
            const int i = std::clamp(x + j, 0, n - 1);
            (sse41 ? minIntoSse41 : minIntoScalar)(out, copy + static_cast<Index>(i) * L, L);
        }
    }
}

}  // namespace

StereoAggrBox::StereoAggrBox(int windowWidth, int windowHeight)
    : w_(windowWidth), h_(windowHeight), sse2_((cpuFeatures() & kCpuSse2) != 0) {}

void StereoAggrBox::allocate(int count1, int count2) {
    const int length = count1 * count2;
    const int threads = omp_get_max_threads();
    if (length == length_ && threads <= threads_)
        return;
    // Cleared before the resize so that, if it throws, the recorded size does not claim a buffer
    // that was never obtained.
    length_ = threads_ = 0;
    const int r = std::max(w_, h_) / 2;
    work_.resize(static_cast<std::size_t>(threads) * (r + 2) * static_cast<std::size_t>(length));
    length_ = length;
    threads_ = threads;
}

void StereoAggrBox::aggregate(std::uint16_t* volume, int width, int height) {
    allocate(length_, 1);  // keeps the length; grows the buffer should more threads have come
    const int L = length_;
    const int rx = w_ / 2, ry = h_ / 2;
    // Must match the r + 2 vectors per thread reserved in allocate, or the threads' rings would
    // run past the buffer.
    const int ringSize = std::max(rx, ry) + 2;
    const Index perThread = static_cast<Index>(ringSize) * L;
    std::uint16_t* work = work_.data();
    const bool sse2 = sse2_;
#pragma omp parallel for schedule(static)
    for (int t = 0; t < height; ++t) {
        std::uint16_t* ring = work + perThread * omp_get_thread_num();
        boxLine(volume + static_cast<Index>(t) * width * L, L, width, rx, ringSize, L, ring, sse2);
    }
#pragma omp parallel for schedule(static)
    // The columns sum the finished row sums, so they rely on the implicit barrier that ends the
    // row loop.
    for (int u = 0; u < width; ++u) {
        std::uint16_t* ring = work + perThread * omp_get_thread_num();
        boxLine(volume + static_cast<Index>(u) * L, static_cast<Index>(width) * L, height, ry, ringSize, L,
                ring, sse2);
    }
}

StereoAggrASW::StereoAggrASW(int windowWidth, int windowHeight, float spatialConstant, float colourConstant)
    : w_(windowWidth), h_(windowHeight), gs_(spatialConstant), gc_(colourConstant) {
    const int rx = (w_ - 1) / 2, ry = (h_ - 1) / 2;
    for (int j = -rx; j <= rx; ++j) {
        for (int k = -ry; k <= ry; ++k)
            spatial_.push_back(std::exp(-std::sqrt(static_cast<float>(j * j + k * k)) / gs_));
    }
    // Three 8-bit channels differ by at most 3 x 255 = 765 in total, so every summed difference
    // has an entry.
    colour_.resize(768);
    for (int n = 0; n < 768; ++n)
        colour_[n] = std::exp(-static_cast<float>(n) / gc_);
}

// Keeps only the pointers. Rows are read as W x channels consecutive bytes, with the channels of a
// pixel side by side and no padding.
void StereoAggrASW::setImages(const std::uint8_t* left, const std::uint8_t* right, int W, int H,
                              int channels) {
    left_ = left;
    right_ = right;
    W_ = W;
    H_ = H;
    channels_ = channels;
}

void StereoAggrASW::aggregate(int x0, int y0, int dOff, int width, int height, int D,
                              const std::uint16_t* costs, std::uint16_t* out) {
    const int rx = (w_ - 1) / 2, ry = (h_ - 1) / 2;
    const Index window = static_cast<Index>(w_) * h_;
    const int threads = omp_get_max_threads();
    // The buffer only grows; its old contents are not needed, since every pixel refills its window
    // of weights.
    if (weights_.size() < static_cast<std::size_t>(window * threads))
        weights_.resize(static_cast<std::size_t>(window * threads));
    const int c = channels_;
    auto difference = [c](const std::uint8_t* a, const std::uint8_t* b) {
        int s = 0;
        for (int i = 0; i < c; ++i)
            s += std::abs(a[i] - b[i]);
        return s;
    };
#pragma omp parallel for schedule(static)
    for (int t = 0; t < height; ++t) {
        float* leftWeights = weights_.data() + window * omp_get_thread_num();
        const int y = y0 + t;
        const std::uint8_t* leftRow = left_ + static_cast<Index>(y) * W_ * c;
        for (int u = 0; u < width; ++u) {
            const int x = x0 + u;
            // Left weights of the window pixels inside the tile.
            for (int j = -ry; j <= ry; ++j) {
                // The left weights do not depend on the disparity, so they are computed once per
                // pixel and reused for all D entries.
                for (int i = -rx; i <= rx; ++i) {
                    const int tu = u + i, tt = t + j;
                    float& w = leftWeights[(j + ry) * w_ + (i + rx)];
                    // Zero marks a window pixel outside the tile. The loop below skips it before
                    // reading its cost or its right sample, so neither is read at a tile row or
                    // column that does not exist.
                    w = 0.0f;
                    if (tu >= 0 && tu < width && tt >= 0 && tt < height) {
                        const std::uint8_t* q = left_ + (static_cast<Index>(y0 + tt) * W_ + x0 + tu) * c;
                        w = colour_[difference(q, leftRow + static_cast<Index>(x) * c)];
                    }
                }
            }
            std::uint16_t* o = out + (static_cast<Index>(t) * width + u) * D;
            for (int k = 0; k < D; ++k) {
                // Widened so that a large offset cannot overflow int. At x = 10 with dOff = 4,
                // index 8 gives -2, so that entry becomes 65535.
                const long long xp = static_cast<long long>(x) - dOff - k;
                if (xp < 0 || xp >= W_) {
                    o[k] = 65535;
                    continue;
                }
                const std::uint8_t* centre = right_ + (static_cast<Index>(y) * W_ + xp) * c;
                float num = 0.0f, den = 0.0f;
                for (int j = -ry; j <= ry; ++j) {
                    for (int i = -rx; i <= rx; ++i) {
                        const float wl = leftWeights[(j + ry) * w_ + (i + rx)];
                        const long long xq = xp + i;
                        if (wl == 0.0f || xq < 0 || xq >= W_)
                            continue;
                        const std::uint8_t* q = right_ + (static_cast<Index>(y + j) * W_ + xq) * c;
                        const float w = wl * colour_[difference(q, centre)];
                        num += w * costs[(static_cast<Index>(t + j) * width + u + i) * D + k];
                        den += w;
                    }
                }
                // The factor 255 keeps fractions of the mean in the integer result: a mean cost of
                // 100 becomes 25500, while a mean of 300 would give 76500 and is capped at 65535.
                o[k] =
                    den > 0.0f ? static_cast<std::uint16_t>(std::min(num / den * 255.0f, 65535.0f)) : 65535;
            }
        }
    }
}

CostVolumeMinFilter::CostVolumeMinFilter(int size) : n_(size), sse41_((cpuFeatures() & kCpuSse41) != 0) {}

void CostVolumeMinFilter::setVectorLength(int count1, int count2) {
    count1_ = count1;
    count2_ = count2;
}

bool CostVolumeMinFilter::apply(std::uint16_t* volume, int width, int height) {
    const int L = count1_ * count2_;
    if (n_ <= 1 || L <= 0 || width <= 0 || height <= 0)
        return true;
    // An even size acts like the next smaller odd one: 4 gives radius 1, the same as 3.
    const int r = (n_ - 1) / 2;
    // One slice serves both passes, so it holds a full copy of the longer of a row and a column.
    const Index perThread = static_cast<Index>(std::max(width, height)) * L;
    const int threads = omp_get_max_threads();
    if (work_.size() < static_cast<std::size_t>(perThread * threads))
        work_.resize(static_cast<std::size_t>(perThread * threads));
    std::uint16_t* work = work_.data();
    const bool sse41 = sse41_;
#pragma omp parallel for schedule(static)
    for (int t = 0; t < height; ++t)
        minLine(volume + static_cast<Index>(t) * width * L, L, width, r, L,
                work + perThread * omp_get_thread_num(), sse41);
#pragma omp parallel for schedule(static)
    for (int u = 0; u < width; ++u)
        minLine(volume + static_cast<Index>(u) * L, static_cast<Index>(width) * L, height, r, L,
                work + perThread * omp_get_thread_num(), sse41);
    return true;
}
