#include "processing/features/log_detector.h"

#include <omp.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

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
        for (int x = 1; x < width - 1; ++x)
            out[x] = weight * (4.0f * c[x] - c[x - 1] - c[x + 1] - up[x] - down[x]);
    }
};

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
          buffer_(std::size_t{16} * static_cast<std::size_t>(width)) {
        for (int l = 0; l < 4; ++l)
            for (int j = 0; j < 4; ++j)
                rows_[l][j] = buffer_.data() + static_cast<std::ptrdiff_t>(4 * l + j) * width;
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
    }

    // L at column x, row y, window level l (level s - 1 + l).
    float at(int x, int y, int l) const { return rows_[l][y - row_ + 1][x]; }

private:
    const LaplacianLevel (&levels_)[4];
    int levelCount_;
    int width_, height_;
    int row_ = -4;
    std::vector<float> buffer_;
    float* rows_[4][4];
};

// The eight samples of a 2 x 2 x 2 block: bit 0 adds a column, bit 1 a row, bit 2 a level.
struct Block {
    int c, r, s;
    float v[8];
    int x(int i) const { return c + (i & 1); }
    int y(int i) const { return r + ((i >> 1) & 1); }
    int level(int i) const { return s + (i >> 2); }
    bool contains(int px, int py, int pl) const {
        return px >= c && px <= c + 1 && py >= r && py <= r + 1 && pl >= s && pl <= s + 1;
    }
};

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
    auto isExtremum = [&](const LaplacianWindow& L, const Block& b, int i, bool maximum) {
        const int cx = b.x(i), ry = b.y(i), sl = b.level(i);
        const float v = b.v[i];
        for (int pl = sl - 1; pl <= sl + 1; ++pl)
            for (int py = ry - 1; py <= ry + 1; ++py)
                for (int px = cx - 1; px <= cx + 1; ++px) {
                    if (b.contains(px, py, pl))
                        continue;
                    const float n = L.at(px, py, pl - s + 1);
                    if (maximum ? !(v > n) : !(v < n))
                        return false;
                }
        return true;
    };
    auto candidate = [&](const LaplacianWindow& L, const Block& b, int i, bool maximum, FeatureSet& local) {
        const int cx = b.x(i), ry = b.y(i), sl = b.level(i);
        if (sl > scales_ || cx >= w - 2 || ry >= h - 2 || !isExtremum(L, b, i, maximum))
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
    auto scanRow = [&](const LaplacianWindow& L, int r, FeatureSet& local) {
        Block b;
        b.r = r;
        b.s = s;
        for (b.c = 2; b.c <= w - 3; b.c += 2) {
            int hi = 0, lo = 0;
            for (int i = 0; i < 8; ++i) {
                b.v[i] = L.at(b.x(i), b.y(i), b.level(i) - s + 1);
                if (b.v[i] > b.v[hi])
                    hi = i;
                if (b.v[i] < b.v[lo])
                    lo = i;
            }
            bool ok = true;
            if (b.v[hi] >= preThreshold)
                ok = candidate(L, b, hi, true, local);
            if (ok && b.v[lo] <= -preThreshold)
                ok = candidate(L, b, lo, false, local);
            if (!ok)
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
