#include "processing/dense/stereo/winner_take_all.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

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

inline int firstMinimum(const std::uint16_t* c, int first, int end) {
    int best = first;
    for (int k = first + 1; k < end; ++k) {
        if (c[k] < c[best])
            best = k;
    }
    return best;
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

bool StereoOptWTA::compute(int x0, int y0, int dOff, int width, int height, int D,
                           const std::uint16_t* volume, float* disparityOut, float* costOut) {
    x0_ = x0;
    y0_ = y0;
    dOff_ = dOff;
    width_ = width;
    height_ = height;
    D_ = D;
    const int W = W_;
    const int threshold = curvatureThreshold_;
    const bool leftRight = leftRightCheck_ != 0;
#pragma omp parallel for schedule(static)
    for (int t = 0; t < height; ++t) {
        const std::uint16_t* rowVolume = volume + static_cast<Index>(t) * width * D;
        for (int u = 0; u < width; ++u) {
            const DisparityRange range = validDisparities(x0 + u, dOff, W, D);
            if (range.first >= range.end)
                continue;
            const std::uint16_t* c = rowVolume + static_cast<Index>(u) * D;
            const int B = firstMinimum(c, range.first, range.end);
            if (B == range.first || B == range.end - 1)
                continue;
            if (c[B - 1] + c[B + 1] - 2 * c[B] < threshold)
                continue;
            if (leftRight) {
                const Diagonal diag = leftRightDiagonal(u, B, width, D);
                int best = B;
                std::uint16_t bestCost = c[B];
                for (int k = diag.first; k < diag.end; ++k) {
                    const std::uint16_t e = *diagonalEntry(rowVolume, u, B, k, D);
                    if (e < bestCost) {
                        bestCost = e;
                        best = k;
                    }
                }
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
