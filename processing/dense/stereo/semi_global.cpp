#include "processing/dense/stereo/semi_global.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "numerics/cpu_features.h"
#include "processing/dense/stereo/tile_border.h"

namespace {

using Index = std::ptrdiff_t;

// Intensity change between two pixels of the left image.
int intensityChange(const std::uint8_t* a, const std::uint8_t* b, int channels) {
    int g = std::abs(a[0] - b[0]);
    if (channels == 3)
        g = std::max({g, std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
    return g / 4;
}

int intensityChange(const float* a, const float* b, int channels) {
    float g = std::fabs(a[0] - b[0]);
    if (channels == 3)
        g = std::max({g, std::fabs(a[1] - b[1]), std::fabs(a[2] - b[2])});
    const float scaled = g * 64.0f;
    // Beyond a billion the penalty is P1 + 1 anyway; NaN counts as no change.
    if (scaled >= 1e9f)
        return 1000000000;
    return scaled >= 1.0f ? static_cast<int>(scaled) : 0;
}

inline bool insideTile(int u, int t, int width, int height) {
    return u >= 0 && u < width && t >= 0 && t < height;
}

// The step that entered tile pixel (u, t) on a path of the given direction.
inline void enteringStep(const int* dir, int u, int t, int& dx, int& dy) {
    const int q = (u * dir[4] + t * dir[5]) & 1;
    dx = q == 0 ? dir[1] : dir[0];
    dy = q == 0 ? dir[3] : dir[2];
}

// Walks one path from its start pixel (u, t) until it leaves the tile. The costs and sums of the
// pixels two steps ahead are fetched into the cache while the current one is computed: the steps
// of most directions jump a whole tile row, which the processor cannot foresee.
void walkPath(stereo_detail::SgmStep step, const int* dir, int u, int t, int width, int height, int D, int P1,
              const std::uint16_t* costs, std::uint16_t* sums, const std::uint16_t* penalty,
              std::uint16_t* pathCosts) {
    constexpr int kAhead = 2;
    std::memset(pathCosts, 0, static_cast<std::size_t>(D) * sizeof(std::uint16_t));
    int mPrev = 0;
    int au = u, at = t;  // kAhead steps ahead of (u, t)
    auto advance = [dir](int& pu, int& pt) {
        const int q = (pu * dir[4] + pt * dir[5]) & 1;
        pu += q == 0 ? dir[0] : dir[1];
        pt += q == 0 ? dir[2] : dir[3];
    };
    for (int i = 0; i < kAhead; ++i)
        advance(au, at);
    const Index bytes = static_cast<Index>(D) * sizeof(std::uint16_t);
    while (insideTile(u, t, width, height)) {
        if (insideTile(au, at, width, height)) {
            const Index ahead = (static_cast<Index>(at) * width + au) * D;
            const char* c = reinterpret_cast<const char*>(costs + ahead);
            const char* s = reinterpret_cast<const char*>(sums + ahead);
            for (Index b = 0; b < bytes; b += 64) {
                __builtin_prefetch(c + b, 0);
                __builtin_prefetch(s + b, 1);
            }
        }
        const Index i = static_cast<Index>(t) * width + u;
        mPrev = step(costs + i * D, sums + i * D, pathCosts, D, P1, penalty[i], mPrev);
        advance(u, t);
        advance(au, at);
    }
}

}  // namespace

StereoOptSG::StereoOptSG(int pathCount, int P1, int P2, int curvatureThreshold, int leftRightCheck)
    : wta_(curvatureThreshold, leftRightCheck),
      P1_(std::clamp(P1, 0, 32766)),
      P2_(P2),
      pathCount_(pathCount == 4 || pathCount == 8 ? pathCount : 16) {
    const int features = cpuFeatures();
    sse2_ = (features & kCpuSse2) != 0;
    ssse3_ = (features & kCpuSsse3) != 0;
    sse41_ = (features & kCpuSse41) != 0;
}

bool StereoOptSG::prepare8u(const std::uint8_t* left, const std::uint8_t* right, int W, int H, int channels) {
    W_ = W;
    H_ = H;
    channels_ = channels;
    left8u_ = left;
    left32f_ = nullptr;
    return wta_.prepare8u(left, right, W, H, channels);
}

bool StereoOptSG::prepare32f(const float* left, const float* right, int W, int H, int channels) {
    W_ = W;
    H_ = H;
    channels_ = channels;
    left8u_ = nullptr;
    left32f_ = left;
    return wta_.prepare32f(left, right, W, H, channels);
}

void StereoOptSG::computePenaltyRow(const int* dir, int x0, int y0, int t, int width, int height,
                                    std::uint16_t* penaltyRow) const {
    const int c = channels_;
    for (int u = 0; u < width; ++u) {
        int dx, dy;
        enteringStep(dir, u, t, dx, dy);
        const int pu = u - dx, pt = t - dy;
        int p = P2_;
        if (insideTile(pu, pt, width, height)) {
            const Index a = (static_cast<Index>(y0 + t) * W_ + x0 + u) * c;
            const Index b = (static_cast<Index>(y0 + pt) * W_ + x0 + pu) * c;
            int g = 0;
            if (left8u_)
                g = intensityChange(left8u_ + a, left8u_ + b, c);
            else if (left32f_)
                g = intensityChange(left32f_ + a, left32f_ + b, c);
            if (g > 0)
                p = P2_ / g;
        }
        penaltyRow[u] = static_cast<std::uint16_t>(std::clamp(std::max(p, P1_ + 1), 0, 65535));
    }
}

bool StereoOptSG::compute(int x0, int y0, int dOff, int width, int height, int D, const std::uint16_t* volume,
                          float* disparityOut, float* costOut) {
    if (width != width_ || height != height_ || D != D_) {
        width_ = height_ = D_ = 0;
        const std::size_t pixels = static_cast<std::size_t>(width) * height;
        sums_.resize(pixels * D);
        penalties_.resize(pixels);
        width_ = width;
        height_ = height;
        D_ = D;
    }
    x0_ = x0;
    y0_ = y0;
    // Path costs of one thread start on a 64-byte boundary.
    const std::size_t stride = (static_cast<std::size_t>(D) + 31) & ~static_cast<std::size_t>(31);
    const int threads = omp_get_max_threads();
    if (pathCosts_.size() < stride * threads)
        pathCosts_.resize(stride * threads);
    std::memset(sums_.data(), 0, sums_.size() * sizeof(std::uint16_t));

    const bool vector = D % 8 == 0;
    stereo_detail::SgmStep step = stereo_detail::sgmStepScalar;
    variant_ = SgmVariant::Scalar;
    if (vector && sse41_) {
        step = stereo_detail::sgmStepSse41;
        variant_ = SgmVariant::Sse41;
    } else if (vector && ssse3_) {
        step = stereo_detail::sgmStepSsse3;
        variant_ = SgmVariant::Ssse3;
    } else if (vector && sse2_) {
        step = stereo_detail::sgmStepSse2;
        variant_ = SgmVariant::Sse2;
    }

    const std::int64_t starts = tileBorderCount(width, height);
    std::uint16_t* penalty = penalties_.data();
#pragma omp parallel num_threads(threads)
    {
        std::uint16_t* pathCosts = pathCosts_.data() + stride * omp_get_thread_num();
        for (int row = 0; row < pathCount_; ++row) {
            const int* dir = sgmPathTable[row];
#pragma omp for schedule(static)
            for (int t = 0; t < height; ++t)
                computePenaltyRow(dir, x0, y0, t, width, height, penalty + static_cast<Index>(t) * width);
#pragma omp for schedule(dynamic, 1)
            for (std::int64_t i = 0; i < starts; ++i) {
                int u, t;
                tileBorderPixel(i, width, height, u, t);
                int dx, dy;
                enteringStep(dir, u, t, dx, dy);
                if (insideTile(u - dx, t - dy, width, height))
                    continue;
                walkPath(step, dir, u, t, width, height, D, P1_, volume, sums_.data(), penalty, pathCosts);
            }
        }
    }
    return wta_.compute(x0, y0, dOff, width, height, D, sums_.data(), disparityOut, costOut);
}
