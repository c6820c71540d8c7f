#include "processing/features/log_detector.h"

#include <omp.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "numerics/cpu_features.h"

namespace {

#if defined(__SSE2__)
// LaplacianLevel::row eight columns at a time from column 1 where the processor has AVX (no FMA:
// the same roundings); the first column it leaves.
__attribute__((target("avx"))) int laplacianRowAvx(const float* c, std::ptrdiff_t stride, float weight,
                                                   int width, float* out) {
    const __m256 w = _mm256_set1_ps(weight), four = _mm256_set1_ps(4.0f);
    int x = 1;
    for (; x + 8 <= width - 1; x += 8) {
        __m256 v = _mm256_mul_ps(four, _mm256_loadu_ps(c + x));
        v = _mm256_sub_ps(v, _mm256_loadu_ps(c + x - 1));
        v = _mm256_sub_ps(v, _mm256_loadu_ps(c + x + 1));
        v = _mm256_sub_ps(v, _mm256_loadu_ps(c + x - stride));
        v = _mm256_sub_ps(v, _mm256_loadu_ps(c + x + stride));
        _mm256_storeu_ps(out + x, _mm256_mul_ps(w, v));
    }
    return x;
}
#endif

// One level of an octave with its scale normalisation sigma^2 (sigma rounded to float first).
struct LaplacianLevel {
    const float* samples = nullptr;
    std::ptrdiff_t stride = 0;
    float weight = 0.0f;

    // The Laplacian of row y at columns 1 .. width - 2, written to out at the same columns. The
    // same float operations as sample by sample, in a loop that vectorises.
    void row(int y, int width, float* out) const {
        const float* c = samples + y * stride;
        const float* up = c - stride;
        const float* down = c + stride;
        int x = 1;
#if defined(__SSE2__)
        if (cpuFeatures() & kCpuAvx)
            x = laplacianRowAvx(c, stride, weight, width, out);
#endif
        for (; x < width - 1; ++x)
            out[x] = weight * (4.0f * c[x] - c[x - 1] - c[x + 1] - up[x] - down[x]);
    }
};

// One sample of an extremum's 3 x 3 x 3 window: window level and window row (as
// LaplacianWindow::row takes them) and column offset.
struct Neighbour {
    signed char level, row, column;
};

// For each corner i of a block (as Block numbers them), the 19 samples of its window outside the
// block, those nearest the corner first: in a smooth Laplacian they are the likeliest to end the
// extremum test early.
using OutsideNeighbours = std::array<std::array<Neighbour, 19>, 8>;
const OutsideNeighbours& outsideNeighbours() {
    static const OutsideNeighbours table = [] {
        OutsideNeighbours t{};
        for (int i = 0; i < 8; ++i) {
            const int a = i & 1, b = (i >> 1) & 1, d = i >> 2;
            const int ox = a ? 1 : -1, oy = b ? 1 : -1, ol = d ? 1 : -1;
            int k = 0;
            for (int distance = 1; distance <= 3; ++distance)
                for (int dl = -1; dl <= 1; ++dl)
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            if ((dl != 0) + (dy != 0) + (dx != 0) != distance ||
                                !(dx == ox || dy == oy || dl == ol))
                                continue;
                            t[static_cast<std::size_t>(i)][static_cast<std::size_t>(k++)] = {
                                static_cast<signed char>(d + 1 + dl), static_cast<signed char>(b + 1 + dy),
                                static_cast<signed char>(dx)};
                        }
        }
        return t;
    }();
    return table;
}

// The Laplacian rows around one row of blocks: rows r - 1 .. r + 2 of levels s - 1 .. s + 2,
// those beyond row h - 2 or the last level left out (no candidate reads them). A thread walking
// consecutive block rows keeps the two rows they share.
class LaplacianWindow {
public:
    LaplacianWindow(const LaplacianLevel (&levels)[4], int levelCount, int width, int height)
        : levels_(levels),
          levelCount_(levelCount),
          width_(width),
          height_(height),
          buffer_(std::size_t{16} * static_cast<std::size_t>(width) + 2) {
        // One float before the first row and after the last, so that every row shifted by a
        // column offset (outside) still points into the buffer.
        for (int l = 0; l < 4; ++l)
            for (int j = 0; j < 4; ++j)
                rows_[l][j] = buffer_.data() + 1 + static_cast<std::ptrdiff_t>(4 * l + j) * width;
    }

    // Fills the window for the block row starting at row r.
    void moveTo(int r) {
        const int first = r == row_ + 2 ? 2 : 0;
        for (int l = 0; l < levelCount_; ++l) {
            if (first == 2) {
                std::swap(rows_[l][0], rows_[l][2]);
                std::swap(rows_[l][1], rows_[l][3]);
            }
            for (int j = first; j < 4 && r - 1 + j <= height_ - 2; ++j)
                levels_[l].row(r - 1 + j, width_, rows_[l][j]);
        }
        row_ = r;
        const OutsideNeighbours& table = outsideNeighbours();
        for (std::size_t i = 0; i < 8; ++i)
            for (std::size_t k = 0; k < 19; ++k) {
                const Neighbour& n = table[i][k];
                outside_[i][k] = rows_[n.level][n.row] + n.column;
            }
    }

    // For corner i of a block (as Block numbers them), the rows of its 19 outside neighbours,
    // each shifted by the neighbour's column offset: sample k is outside(i)[k][x].
    const float* const* outside(int i) const { return outside_[static_cast<std::size_t>(i)]; }

    // L at column x, row y, window level l (level s - 1 + l).
    float at(int x, int y, int l) const { return rows_[l][y - row_ + 1][x]; }
    // Window row j (row r - 1 + j) of window level l.
    const float* row(int l, int j) const { return rows_[l][j]; }

private:
    const LaplacianLevel (&levels_)[4];
    int levelCount_;
    int width_, height_;
    int row_ = -4;
    std::vector<float> buffer_;
    float* rows_[4][4];
    const float* outside_[8][19];
};

// The eight samples of a 2 x 2 x 2 block: bit 0 adds a column, bit 1 a row, bit 2 a level.
struct Block {
    int c, r, s;
    float v[8];
    int x(int i) const { return c + (i & 1); }
    int y(int i) const { return r + ((i >> 1) & 1); }
    int level(int i) const { return s + (i >> 2); }
};

// Strictly above (maximum) or below every one of the 19 samples neighbours[k][x].
template <bool maximum>
bool beyondAll(const float* const* neighbours, int x, float v) {
    for (int k = 0; k < 19; ++k) {
        const float other = neighbours[k][x];
        if (maximum ? !(v > other) : !(v < other))
            return false;
    }
    return true;
}

}  // namespace

void octaveToImage(Keypoint& k, int firstOctaveFactor) {
    const float f = firstOctaveFactor == 0 ? 0.5f : static_cast<float>(firstOctaveFactor);
    const float m = std::ldexp(1.0f, k.octave) * f;
    k.x = (k.x - 0.5f) * m + 0.5f;
    k.y = (k.y - 0.5f) * m + 0.5f;
    k.size *= m;
}

LaplacianRefinement refineLaplacianExtremum(const float (&l)[3][3][3], float threshold, int scales,
                                            int edgeRatio) {
    LaplacianRefinement out;
    const float v = l[1][1][1];
    const float dx = (l[1][1][2] - l[1][1][0]) * 0.5f;
    const float dy = (l[1][2][1] - l[1][0][1]) * 0.5f;
    const float ds = (l[2][1][1] - l[0][1][1]) * 0.5f;
    const float dxx = l[1][1][2] + l[1][1][0] - 2.0f * v;
    const float dyy = l[1][2][1] + l[1][0][1] - 2.0f * v;
    const float dss = l[2][1][1] + l[0][1][1] - 2.0f * v;
    const float dxy = (l[1][2][2] - l[1][2][0] - l[1][0][2] + l[1][0][0]) * 0.25f;
    const float dxs = (l[2][1][2] - l[2][1][0] - l[0][1][2] + l[0][1][0]) * 0.25f;
    const float dys = (l[2][2][1] - l[2][0][1] - l[0][2][1] + l[0][0][1]) * 0.25f;

    // Cofactors of the symmetric Hessian [dxx dxy dxs; dxy dyy dys; dxs dys dss].
    const float c00 = dyy * dss - dys * dys;
    const float c01 = dxs * dys - dxy * dss;
    const float c02 = dxy * dys - dxs * dyy;
    const float c11 = dxx * dss - dxs * dxs;
    const float c12 = dxs * dxy - dxx * dys;
    const float c22 = dxx * dyy - dxy * dxy;
    const float det = dxx * c00 + dxy * c01 + dxs * c02;
    if (det == 0.0f)
        return out;
    const float inv = 1.0f / det;
    out.dx = -(c00 * dx + c01 * dy + c02 * ds) * inv;
    out.dy = -(c01 * dx + c11 * dy + c12 * ds) * inv;
    out.ds = -(c02 * dx + c12 * dy + c22 * ds) * inv;
    if (std::fabs(out.dx) > 1.0f || std::fabs(out.dy) > 1.0f || std::fabs(out.ds) > 1.0f)
        return out;
    out.value = v + 0.5f * (dx * out.dx + dy * out.dy + ds * out.ds);
    if (threshold / static_cast<float>(scales) > std::fabs(out.value))
        return out;
    const float det2 = dxx * dyy - dxy * dxy;
    const float r = static_cast<float>(edgeRatio);
    if (det2 <= 0.0f || (dxx + dyy) * (dxx + dyy) / det2 >= (r + 1.0f) * (r + 1.0f) / r)
        return out;
    out.accepted = true;
    return out;
}

LoG::LoG(int firstOctaveFactor, int octaveCount, int scales, double baseSigma, float threshold, int edgeRatio)
    : scales_(scales),
      octaves_(octaveCount),
      baseSigma_(baseSigma),
      threshold_(threshold),
      edgeRatio_(edgeRatio),
      factor_(firstOctaveFactor),
      pyramid_(firstOctaveFactor, octaveCount, scales + 2, scales, baseSigma) {}

bool LoG::detect(const float* samples, std::ptrdiff_t rowStride, std::uint64_t width, std::uint64_t height,
                 FeatureSet& out) {
    if (!samples || !pyramid_.build(samples, rowStride, width, height))
        return false;
    out.clear();
    out.width = width;
    out.height = height;
    for (int o = 0; o < octaves_; ++o)
        if (!detectOctave(o, out))
            return false;
    Keypoint* k = out.keypoints();
    for (std::uint64_t i = 0; i < out.size(); ++i)
        octaveToImage(k[i], factor_);
    return true;
}

bool LoG::detectBytes(const unsigned char* samples, std::ptrdiff_t rowStride, std::uint64_t width,
                      std::uint64_t height, FeatureSet& out) {
    if (!samples || width == 0 || height == 0 || height > SIZE_MAX / width)
        return false;
    std::vector<float> copy;
    try {
        copy.resize(width * height);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::uint64_t r = 0; r < height; ++r) {
        const unsigned char* s = samples + static_cast<std::ptrdiff_t>(r) * rowStride;
        float* d = copy.data() + r * width;
        for (std::uint64_t c = 0; c < width; ++c)
            d[c] = s[c];
    }
    return detect(copy.data(), static_cast<std::ptrdiff_t>(width), width, height, out);
}

bool LoG::detectOctave(int o, FeatureSet& out) {
    for (int s = 1; s <= scales_; s += 2)
        if (!scanLevelPair(o, s, out))
            return false;
    return true;
}

bool LoG::scanLevelPair(int o, int s, FeatureSet& out) {
    const ScaleOctave& octave = pyramid_.octave(o);
    const int w = static_cast<int>(octave.width), h = static_cast<int>(octave.height);
    if (w <= 4 || h <= 4)
        return true;
    // Levels s - 1 .. s + 2; the last is read only for candidates on level s + 1 <= scales.
    LaplacianLevel levels[4];
    int levelCount = 0;
    for (int i = 0; i < 4 && s - 1 + i < octave.levelCount; ++i, ++levelCount) {
        const int l = s - 1 + i;
        const float sigma = static_cast<float>(pyramid_.sigma(l));
        levels[i] = {octave.levels[static_cast<std::size_t>(l)], static_cast<std::ptrdiff_t>(octave.stride),
                     sigma * sigma};
    }
    const double preThreshold = threshold_ * 0.5 / scales_;
    const int rowCount = (h - 3 - 2) / 2 + 1;
    std::atomic<bool> failed{false};

    // Strict extremum against the 19 samples of its 3 x 3 x 3 window outside the block.
    auto isExtremum = [&](const LaplacianWindow& L, int x, int i, float v, bool maximum) {
        return maximum ? beyondAll<true>(L.outside(i), x, v) : beyondAll<false>(L.outside(i), x, v);
    };
    // Corner i of the block at column c, row r, with value v.
    auto candidate = [&](const LaplacianWindow& L, int c, int r, int i, float v, bool maximum,
                         FeatureSet& local) {
        const int cx = c + (i & 1), ry = r + ((i >> 1) & 1), sl = s + (i >> 2);
        if (sl > scales_ || cx >= w - 2 || ry >= h - 2 || !isExtremum(L, cx, i, v, maximum))
            return true;
        float l[3][3][3];
        for (int dl = 0; dl < 3; ++dl)
            for (int dy = 0; dy < 3; ++dy)
                for (int dx = 0; dx < 3; ++dx)
                    l[dl][dy][dx] = L.at(cx + dx - 1, ry + dy - 1, sl + dl - s);
        const LaplacianRefinement f = refineLaplacianExtremum(l, threshold_, scales_, edgeRatio_);
        if (!f.accepted)
            return true;
        Keypoint k;
        k.x = static_cast<float>(cx) + f.dx + 0.5f;
        k.y = static_cast<float>(ry) + f.dy + 0.5f;
        k.size = static_cast<float>(baseSigma_ * std::pow(2.0, (sl + f.ds) / static_cast<double>(scales_)));
        k.orientation = -1.0f;
        k.response = static_cast<float>(scales_) * std::fabs(f.value);
        k.octave = o;
        k.layer = sl;
        k.classId = f.value > 0.0f ? 1 : 0;
        return local.append(k, nullptr);
    };
    // The block's candidates: its highest sample (the first of equal ones) when it reaches the
    // threshold, then its lowest.
    auto blockCandidates = [&](const LaplacianWindow& L, int c, int r, int hi, float high, int lo, float low,
                               FeatureSet& local) {
        if (high >= preThreshold && !candidate(L, c, r, hi, high, true, local))
            return false;
        return !(low <= -preThreshold) || candidate(L, c, r, lo, low, false, local);
    };
    auto scanRow = [&](const LaplacianWindow& L, int r, FeatureSet& local) {
        int c = 2;
#if defined(__SSE2__)
        // Four blocks at a time: the samples of corner i of the blocks at c, c + 2, c + 4, c + 6
        // in one vector (even or odd columns of the corner's row), the highest and lowest found
        // by the same comparisons in the same corner order as one block alone.
        const float* rows[4] = {L.row(1, 1), L.row(1, 2), L.row(2, 1), L.row(2, 2)};
        for (; c + 6 <= w - 3; c += 8) {
            __m128 v[8];
            for (int q = 0; q < 4; ++q) {
                const __m128 left = _mm_loadu_ps(rows[q] + c), right = _mm_loadu_ps(rows[q] + c + 4);
                v[2 * q] = _mm_shuffle_ps(left, right, _MM_SHUFFLE(2, 0, 2, 0));
                v[2 * q + 1] = _mm_shuffle_ps(left, right, _MM_SHUFFLE(3, 1, 3, 1));
            }
            __m128 high = v[0], low = v[0];
            __m128 hiCorner = _mm_setzero_ps(), loCorner = _mm_setzero_ps();
            for (int i = 1; i < 8; ++i) {
                const __m128 corner = _mm_castsi128_ps(_mm_set1_epi32(i));
                const __m128 up = _mm_cmpgt_ps(v[i], high), down = _mm_cmplt_ps(v[i], low);
                high = _mm_or_ps(_mm_and_ps(up, v[i]), _mm_andnot_ps(up, high));
                hiCorner = _mm_or_ps(_mm_and_ps(up, corner), _mm_andnot_ps(up, hiCorner));
                low = _mm_or_ps(_mm_and_ps(down, v[i]), _mm_andnot_ps(down, low));
                loCorner = _mm_or_ps(_mm_and_ps(down, corner), _mm_andnot_ps(down, loCorner));
            }
            alignas(16) float highs[4], lows[4];
            alignas(16) std::int32_t his[4], los[4];
            _mm_store_ps(highs, high);
            _mm_store_ps(lows, low);
            _mm_store_si128(reinterpret_cast<__m128i*>(his), _mm_castps_si128(hiCorner));
            _mm_store_si128(reinterpret_cast<__m128i*>(los), _mm_castps_si128(loCorner));
            for (int k = 0; k < 4; ++k)
                if (!blockCandidates(L, c + 2 * k, r, his[k], highs[k], los[k], lows[k], local))
                    return false;
        }
#endif
        for (; c <= w - 3; c += 2) {
            Block b;
            b.c = c;
            b.r = r;
            b.s = s;
            int hi = 0, lo = 0;
            for (int i = 0; i < 8; ++i) {
                b.v[i] = L.at(b.x(i), b.y(i), b.level(i) - s + 1);
                if (b.v[i] > b.v[hi])
                    hi = i;
                if (b.v[i] < b.v[lo])
                    lo = i;
            }
            if (!blockCandidates(L, c, r, hi, b.v[hi], lo, b.v[lo], local))
                return false;
        }
        return true;
    };

    // Small octaves are not worth waking the other threads for. Each thread scans one run of
    // consecutive rows into a set of its own (its window keeps the rows that neighbours share);
    // the sets join in thread order, so the keypoints come in row order at any thread count.
    const bool parallel = static_cast<long long>(w) * h >= 1 << 16;
    std::vector<FeatureSet> parts(static_cast<std::size_t>(parallel ? omp_get_max_threads() : 1));
#pragma omp parallel if (parallel)
    {
        const int t = omp_get_thread_num();
        FeatureSet& local = parts[static_cast<std::size_t>(t)];
        std::unique_ptr<LaplacianWindow> window;
        try {
            window = std::make_unique<LaplacianWindow>(levels, levelCount, w, h);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        const auto rows = threadShare(rowCount, t, omp_get_num_threads());
        for (std::int64_t ri = rows.first; ri < rows.second; ++ri) {
            if (failed.load(std::memory_order_relaxed))
                break;
            const int r = 2 + 2 * static_cast<int>(ri);
            window->moveTo(r);
            if (!scanRow(*window, r, local))
                failed = true;
        }
    }
    if (!failed && !appendSetsInOrder(parts, out))
        failed = true;
    return !failed;
}
