/*
 * Computes matching costs one image row at a time: computeRow picks the right column for each
 * disparity, asks the virtual pairCost for the raw cost and truncates it. Images and disparities
 * must be set before computeRow is called. The difference costs read the caller's pixels directly,
 * the rank cost reads ranks prepared in setImages, and the mutual information cost looks up tables
 * that learn has built beforehand.
 */
#include "processing/dense/stereo/matching_costs.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "numerics/kernels/convolution.h"
#include "numerics/kernels/gaussian_kernel.h"

namespace {

using Index = std::ptrdiff_t;

// Each row writes only its own ranks and the image is only read, so rows can run on separate
// threads.
void rankTransform(const std::uint8_t* image, int W, int H, int channels, int n, std::uint16_t* ranks) {
    const int r = (n - 1) / 2;
#pragma omp parallel for schedule(static)
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            for (int c = 0; c < channels; ++c) {
                int rank = 0;
                // Only pixels whose whole window fits are ranked. An image smaller than the window
                // passes this test nowhere and gets rank 0 throughout.
                if (y >= r && y < H - r && x >= r && x < W - r) {
                    // The comparison below is strict, so equal neighbours and the centre itself
                    // add nothing. A flat area has rank 0.
                    const int centre = image[(static_cast<Index>(y) * W + x) * channels + c];
                    for (int yy = y - r; yy <= y + r; ++yy) {
                        const std::uint8_t* row = image + static_cast<Index>(yy) * W * channels;
                        for (int xx = x - r; xx <= x + r; ++xx)
                            rank += row[static_cast<Index>(xx) * channels + c] < centre;
                    }
                }
                ranks[(static_cast<Index>(y) * W + x) * channels + c] = static_cast<std::uint16_t>(rank);
            }
        }
    }
}

// A 256-value marginal smoothed with the kernel, the ends repeated.
void smoothMarginal(std::vector<float>& marginal, const gaussian_kernel& kernel) {
    std::vector<float> out(marginal.size());
    convolveRowClamped(marginal.data(), out.data(), static_cast<int>(marginal.size()), kernel.data(),
                       kernel.size);
    marginal.swap(out);
}

// Smooths a 256 x 256 table in place along both axes with the same kernel, and turns a reported
// failure into std::bad_alloc.
void smoothJoint(float* joint, const gaussian_kernel& kernel) {
    const bool sse = true;  // the single-precision column form on every processor
    if (!convolveSeparable(joint, 256, joint, 256, 256, 256, 1, kernel.data(), kernel.size, kernel.data(),
                           kernel.size, sse))
        throw std::bad_alloc();
}

}  // namespace

// The upper limit of 65535 lets a truncated cost fit the 16-bit output.
StereoRowCost::StereoRowCost(int maxCost) : m_(std::clamp(maxCost, 0, 65535)) {}

// Only the pointers are kept, not the pixels.
void StereoRowCost::setImages(const std::uint8_t* left, const std::uint8_t* right, int W, int H,
                              int channels) {
    left_ = left;
    right_ = right;
    W_ = W;
    H_ = H;
    channels_ = channels;
}

void StereoRowCost::setDisparities(int first, int count) {
    first_ = first;
    count_ = count;
}

void StereoRowCost::computeRow(int y, std::uint16_t* costs) const {
    for (int x = 0; x < W_; ++x) {
        std::uint16_t* out = costs + static_cast<Index>(x) * count_;
        for (int k = 0; k < count_; ++k) {
            // The subtraction is done in 64 bits so that an extreme first disparity cannot
            // overflow int. Column 2 with first 0 and k = 5 gives -3, which becomes column 0.
            const long long xr = std::clamp<long long>(static_cast<long long>(x) - first_ - k, 0, W_ - 1);
            // Truncation must come before the narrowing. A squared difference over three channels
            // can reach 3 * 65025 = 195075, which would wrap in 16 bits.
            out[k] = static_cast<std::uint16_t>(std::min(pairCost(x, static_cast<int>(xr), y), m_));
        }
    }
}

int StereoCostAD::pairCost(int x, int xr, int y) const {
    const std::uint8_t* a = left_ + (static_cast<Index>(y) * W_ + x) * channels_;
    const std::uint8_t* b = right_ + (static_cast<Index>(y) * W_ + xr) * channels_;
    int s = 0;
    for (int c = 0; c < channels_; ++c)
        s += std::abs(a[c] - b[c]);
    return s;
}

int StereoCostSD::pairCost(int x, int xr, int y) const {
    const std::uint8_t* a = left_ + (static_cast<Index>(y) * W_ + x) * channels_;
    const std::uint8_t* b = right_ + (static_cast<Index>(y) * W_ + xr) * channels_;
    int s = 0;
    for (int c = 0; c < channels_; ++c)
        s += (a[c] - b[c]) * (a[c] - b[c]);
    return s;
}

// pairCost reads only the ranks made here, so a change to the pixels afterwards has no effect
// until this is called again.
void StereoCostRank::setImages(const std::uint8_t* left, const std::uint8_t* right, int W, int H,
                               int channels) {
    StereoRowCost::setImages(left, right, W, H, channels);
    const std::size_t count = static_cast<std::size_t>(W) * H * channels;
    leftRanks_.resize(count);
    rightRanks_.resize(count);
    rankTransform(left, W, H, channels, n_, leftRanks_.data());
    rankTransform(right, W, H, channels, n_, rightRanks_.data());
}

int StereoCostRank::pairCost(int x, int xr, int y) const {
    const std::uint16_t* a = leftRanks_.data() + (static_cast<Index>(y) * W_ + x) * channels_;
    const std::uint16_t* b = rightRanks_.data() + (static_cast<Index>(y) * W_ + xr) * channels_;
    int s = 0;
    for (int c = 0; c < channels_; ++c)
        s += std::abs(a[c] - b[c]);
    return s;
}

// Builds a joint histogram and its two marginals per channel and turns them into cost tables.
// Pairs that often occur together get a low joint term and so a low cost. The early returns come
// before tables_ is touched, so a failed call keeps the previous tables.
bool StereoCostMI::learn(const std::uint8_t* left, const std::uint8_t* right, const float* disparity, int W,
                         int H, int channels) {
    if (channels != 1 && channels != 3)
        return false;
    std::vector<float> joint(static_cast<std::size_t>(channels) * 65536, 0.0f);
    long long n = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const float d = disparity[static_cast<Index>(y) * W + x];
            // The negated comparison also rejects NaN, and the bound keeps the rounding below
            // within range.
            if (d == INVALID_DISPARITY || !(std::fabs(d) < 1e9f))
                continue;
            // A partner outside the image is skipped, not clamped as in computeRow, so repeated
            // border columns do not distort the statistics. Column 10 with disparity 2.5 gives 10
            // - 3 = 7.
            const long long g = x - std::llround(d);
            if (g < 0 || g >= W)
                continue;
            const std::uint8_t* a = left + (static_cast<Index>(y) * W + x) * channels;
            const std::uint8_t* b = right + (static_cast<Index>(y) * W + g) * channels;
            for (int c = 0; c < channels; ++c)
                joint[static_cast<std::size_t>(c) * 65536 + a[c] * 256 + b[c]] += 1.0f;
            // Counted per pixel, not per channel, so each channel's histogram sums to n.
            ++n;
        }
    }
    if (n == 0)
        return false;

    const gaussian_kernel kernel(3.0f, 7);
    const float nf = static_cast<float>(n);
    // The floor keeps empty bins away from log(0). It is at most 0.1, so its logarithm is negative
    // and the division by -2l further down has a positive divisor.
    const float floorP = 0.1f / nf;
    const float l = std::log(floorP) / nf;  // negative
    // Dividing by the channel count keeps the sum of the entries within m: m = 300 with three
    // channels gives top = 99 and a sum of at most 297. The bound at 0 covers m smaller than the
    // channel count.
    const int top = std::max(m_ / channels - 1, 0);
    auto entropy = [&](float& p) { p = -std::log(std::max(p, floorP)) / nf; };
    for (int c = 0; c < channels; ++c) {
        float* J = joint.data() + static_cast<std::size_t>(c) * 65536;
        std::vector<float> lm(256, 0.0f), rm(256, 0.0f);
        // The marginals are the row and column sums of the unsmoothed joint table, so they have to
        // be taken before smoothJoint overwrites it.
        for (int a = 0; a < 256; ++a) {
            for (int b = 0; b < 256; ++b) {
                float& p = J[a * 256 + b];
                p /= nf;
                lm[a] += p;
                rm[b] += p;
            }
        }
        smoothJoint(J, kernel);
        smoothMarginal(lm, kernel);
        smoothMarginal(rm, kernel);
        std::for_each(J, J + 65536, entropy);
        std::for_each(lm.begin(), lm.end(), entropy);
        std::for_each(rm.begin(), rm.end(), entropy);
        // The second smoothing acts on the logarithmic values, so it cannot be merged with the one
        // before the logarithm.
        smoothJoint(J, kernel);
        smoothMarginal(lm, kernel);
        smoothMarginal(rm, kernel);
        std::vector<std::uint16_t>& T = tables_[c];
        T.assign(65536, 0);
        for (int a = 0; a < 256; ++a) {
            for (int b = 0; b < 256; ++b) {
                const float t = std::clamp(J[a * 256 + b] - lm[a] - rm[b], l, -l);
                // Maps l to 0 and -l to top, dropping the fraction. With top = 99, t = 0 lands at
                // 49.5 and is stored as 49.
                T[a * 256 + b] = static_cast<std::uint16_t>(static_cast<int>((t - l) * top / (-2.0f * l)));
            }
        }
    }
    // Tables left from an earlier three-channel run are emptied, since pairCost takes a non-empty
    // table as one to use.
    for (int c = channels; c < 3; ++c)
        tables_[c].clear();
    return true;
}

int StereoCostMI::pairCost(int x, int xr, int y) const {
    const std::uint8_t* a = left_ + (static_cast<Index>(y) * W_ + x) * channels_;
    const std::uint8_t* b = right_ + (static_cast<Index>(y) * W_ + xr) * channels_;
    int s = 0;
    // Stops at the first empty table, so before a successful learn each pair costs 0.
    for (int c = 0; c < channels_ && !tables_[c].empty(); ++c)
        s += tables_[c][a[c] * 256 + b[c]];
    return s;
}
