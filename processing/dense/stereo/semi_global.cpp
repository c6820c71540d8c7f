#include "processing/dense/stereo/semi_global.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "numerics/cpu_features.h"

namespace {

using Index = std::ptrdiff_t;

// Columns of one block of a row's work.
constexpr int kBlockColumns = 128;
// Intensity changes below this take their penalty from the table.
constexpr int kPenaltyTableSize = 1024;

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

// A piece of one row's work: columns [u0, u1) of one direction of the sweep, or (direction -1)
// the addition of the previous row's path costs of every direction into its sums.
struct Unit {
    int direction;
    int u0, u1;
};

}  // namespace

// The directions of one sweep and the order of the rows.
struct StereoOptSG::Sweep {
    std::vector<int> rows;  // rows of sgmPathTable, in table order
    bool downwards;         // rows from the top
};

StereoOptSG::StereoOptSG(int pathCount, int P1, int P2, int curvatureThreshold, int leftRightCheck)
    : wta_(curvatureThreshold, leftRightCheck),
      P1_(std::clamp(P1, 0, 32766)),
      P2_(P2),
      pathCount_(pathCount == 4 || pathCount == 8 ? pathCount : 16) {
    const int features = cpuFeatures();
    sse2_ = (features & kCpuSse2) != 0;
    ssse3_ = (features & kCpuSsse3) != 0;
    sse41_ = (features & kCpuSse41) != 0;
    avx2_ = (features & kCpuAvx2) != 0;
    avx512_ = (features & kCpuAvx512) != 0;
    penaltyTable_.resize(kPenaltyTableSize);
    for (int g = 0; g < kPenaltyTableSize; ++g)
        penaltyTable_[g] = std::clamp(std::max(g > 0 ? P2_ / g : P2_, P1_ + 1), 0, 65535);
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

// P2* of tile pixel (u, t) entered from (pu, pt).
int StereoOptSG::penalty(int x0, int y0, int u, int t, int pu, int pt) const {
    if (!insideTile(pu, pt, width_, height_))
        return penaltyTable_[0];
    const int c = channels_;
    const Index a = (static_cast<Index>(y0 + t) * W_ + x0 + u) * c;
    const Index b = (static_cast<Index>(y0 + pt) * W_ + x0 + pu) * c;
    int g = 0;
    if (left8u_)
        g = intensityChange(left8u_ + a, left8u_ + b, c);
    else if (left32f_)
        g = intensityChange(left32f_ + a, left32f_ + b, c);
    if (g < kPenaltyTableSize)
        return penaltyTable_[g];
    return std::clamp(std::max(P2_ / g, P1_ + 1), 0, 65535);
}

void StereoOptSG::runSweep(const Sweep& sweep, const std::uint16_t* volume, bool first) {
    const int width = width_, height = height_, D = D_;
    const int directions = static_cast<int>(sweep.rows.size());
    const Index stride = (static_cast<Index>(D) + 31) & ~Index(31);  // of one pixel's path costs
    const Index rowSize = stride * width;
    stereo_detail::SgmStep step = stereo_detail::sgmStepScalar;
    stereo_detail::SgmAdd add = stereo_detail::sgmAddScalar;
    if (variant_ == SgmVariant::Avx512) {
        step = stereo_detail::sgmStepAvx512;
        add = stereo_detail::sgmAddUnsignedAvx512;
    } else if (variant_ == SgmVariant::Avx2) {
        step = stereo_detail::sgmStepAvx2;
        add = stereo_detail::sgmAddUnsignedAvx2;
    } else if (variant_ == SgmVariant::Sse41) {
        step = stereo_detail::sgmStepSse41;
        add = stereo_detail::sgmAddUnsigned;
    } else if (variant_ == SgmVariant::Ssse3) {
        step = stereo_detail::sgmStepSsse3;
        add = stereo_detail::sgmAddSigned;
    } else if (variant_ == SgmVariant::Sse2) {
        step = stereo_detail::sgmStepSse2;
        add = stereo_detail::sgmAddSigned;
    }

    // The work of every row: the blocks of each direction (those that must stay whole first, as
    // they take longest), then the additions of the previous row.
    std::vector<Unit> units;
    for (int k = 0; k < directions; ++k) {
        const int* dir = sgmPathTable[sweep.rows[k]];
        if (dir[2] == 0 && dir[3] == 0)
            units.push_back({k, 0, width});
    }
    for (int k = 0; k < directions; ++k) {
        const int* dir = sgmPathTable[sweep.rows[k]];
        if (dir[2] == 0 && dir[3] == 0)
            continue;
        // A block may start at column b unless b takes its predecessor from b - 1 in the same
        // row, or b - 1 from b. Those pairs depend only on the column's parity.
        int u0 = 0;
        while (u0 < width) {
            int u1 = std::min(width, u0 + kBlockColumns);
            if (u1 < width) {
                int dx, dy, dxl, dyl;
                enteringStep(dir, u1, 0, dx, dy);
                enteringStep(dir, u1 - 1, 0, dxl, dyl);
                if ((dy == 0 && dx == 1) || (dyl == 0 && dxl == -1))
                    ++u1;
            }
            units.push_back({k, u0, u1});
            u0 = u1;
        }
    }
    const std::size_t rowUnits = units.size();
    for (int u0 = 0; u0 < width; u0 += kBlockColumns)
        units.push_back({-1, u0, std::min(width, u0 + kBlockColumns)});

    std::uint16_t* rows = rows_.data();
    std::int32_t* minima = rowMinima_.data();
    const std::uint16_t* zeros = zeros_.data();
    std::uint16_t* sums = sums_.data();
    const int x0 = x0_, y0 = y0_, P1 = P1_;
    // Path costs and minima of direction k in the row buffer of parity p.
    auto pathRow = [&](int k, int p) { return rows + (static_cast<Index>(k) * 2 + p) * rowSize; };
    auto minimumRow = [&](int k, int p) { return minima + (static_cast<Index>(k) * 2 + p) * width; };

    auto directionBlock = [&](const Unit& unit, int t, int parity) {
        const int* dir = sgmPathTable[sweep.rows[unit.direction]];
        std::uint16_t* current = pathRow(unit.direction, parity);
        std::int32_t* currentMinima = minimumRow(unit.direction, parity);
        const std::uint16_t* previous = pathRow(unit.direction, parity ^ 1);
        const std::int32_t* previousMinima = minimumRow(unit.direction, parity ^ 1);
        // Steps along the row fix the order of the columns.
        const bool rightToLeft = (dir[2] == 0 && dir[0] < 0) || (dir[3] == 0 && dir[1] < 0);
        for (int i = unit.u0; i < unit.u1; ++i) {
            const int u = rightToLeft ? unit.u0 + unit.u1 - 1 - i : i;
            int dx, dy;
            enteringStep(dir, u, t, dx, dy);
            const int pu = u - dx, pt = t - dy;
            const std::uint16_t* before = zeros;
            int mPrev = 0;
            if (insideTile(pu, pt, width, height)) {
                before = (pt == t ? current : previous) + pu * stride;
                mPrev = (pt == t ? currentMinima : previousMinima)[pu];
            }
            const std::uint16_t* costs = volume + (static_cast<Index>(t) * width + u) * D;
            currentMinima[u] =
                step(costs, before, current + u * stride, D, P1, penalty(x0, y0, u, t, pu, pt), mPrev);
        }
    };
    auto addBlock = [&](const Unit& unit, int t, int parity) {
        for (int u = unit.u0; u < unit.u1; ++u) {
            std::uint16_t* s = sums + (static_cast<Index>(t) * width + u) * D;
            for (int k = 0; k < directions; ++k) {
                const std::uint16_t* path = pathRow(k, parity) + u * stride;
                if (first && k == 0)
                    std::memcpy(s, path, static_cast<std::size_t>(D) * sizeof(std::uint16_t));
                else
                    add(s, path, D);
            }
        }
    };

#pragma omp parallel
    {
        // Row i of the sweep computes its paths and adds those of row i - 1; one more round adds
        // the last row's.
        for (int i = 0; i <= height; ++i) {
            const int t = sweep.downwards ? i : height - 1 - i;
            const int previousT = sweep.downwards ? i - 1 : height - i;
            const std::size_t begin = i < height ? 0 : rowUnits;
            const std::size_t end = i > 0 ? units.size() : rowUnits;
#pragma omp for schedule(dynamic, 1)
            for (std::size_t n = begin; n < end; ++n) {
                const Unit& unit = units[n];
                if (unit.direction >= 0)
                    directionBlock(unit, t, i & 1);
                else
                    addBlock(unit, previousT, (i - 1) & 1);
            }
        }
    }
}

bool StereoOptSG::compute(int x0, int y0, int dOff, int width, int height, int D, const std::uint16_t* volume,
                          float* disparityOut, float* costOut) {
    // Directions that step down (or to the right along a row) run in the sweep from the top, the
    // others in the sweep from the bottom: eight, four or two in each.
    Sweep down{{}, true}, up{{}, false};
    for (int row = 0; row < pathCount_; ++row) {
        const int* dir = sgmPathTable[row];
        const bool fromAbove = dir[2] > 0 || dir[3] > 0 || (dir[2] == 0 && dir[3] == 0 && dir[0] > 0);
        (fromAbove ? down : up).rows.push_back(row);
    }
    const std::size_t stride = (static_cast<std::size_t>(D) + 31) & ~static_cast<std::size_t>(31);
    const std::size_t perSweep = std::max(down.rows.size(), up.rows.size());
    if (width != width_ || height != height_ || D != D_) {
        width_ = height_ = D_ = 0;
        const std::size_t pixels = static_cast<std::size_t>(width) * height;
        sums_.resize(pixels * D);
        rows_.resize(perSweep * 2 * stride * width);
        rowMinima_.resize(perSweep * 2 * width);
        zeros_.resize(stride);
        std::fill(zeros_.data(), zeros_.data() + stride, 0);
        width_ = width;
        height_ = height;
        D_ = D;
    }
    x0_ = x0;
    y0_ = y0;

    const bool vector = D % 8 == 0;
    variant_ = SgmVariant::Scalar;
    if (vector && D % 32 == 0 && avx512_)
        variant_ = SgmVariant::Avx512;
    else if (vector && D % 16 == 0 && avx2_)
        variant_ = SgmVariant::Avx2;
    else if (vector && sse41_)
        variant_ = SgmVariant::Sse41;
    else if (vector && ssse3_)
        variant_ = SgmVariant::Ssse3;
    else if (vector && sse2_)
        variant_ = SgmVariant::Sse2;

    if (width > 0 && height > 0) {
        runSweep(down, volume, true);
        runSweep(up, volume, false);
    }
    return wta_.compute(x0, y0, dOff, width, height, D, sums_.data(), disparityOut, costOut);
}
