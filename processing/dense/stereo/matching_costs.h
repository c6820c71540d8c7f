// Matching costs other than the census: absolute and squared differences, the rank transform and
// mutual information. They keep the base interface operations, which fail, so they take no part
// in matching through the matcher; their algorithms are member operations that fill the costs of
// one image row per call.
#pragma once

#include <cstdint>
#include <vector>

#include "processing/dense/stereo/stereo_components.h"

// The inputs every row cost shares: two 8-bit images (W x H, 1 or 3 channels, interleaved), a
// first disparity and a disparity count, and the maximum cost m. A right-image column outside the
// image is replaced by the first or last column.
class StereoRowCost : public StereoCost {
public:
    // m is taken in [0, 65535].
    explicit StereoRowCost(int maxCost);

    // The images must stay valid while rows are computed.
    virtual void setImages(const std::uint8_t* left, const std::uint8_t* right, int W, int H, int channels);
    void setDisparities(int first, int count);

    // The costs of image row y (0 <= y < H): W x count values, pixel after pixel, disparity index
    // fastest; index k of column x compares left column x with right column x - (first + k).
    void computeRow(int y, std::uint16_t* costs) const;

    int maxCost() const { return m_; }

protected:
    // The cost of left pixel (x, y) against right pixel (xr, y), before truncation.
    virtual int pairCost(int x, int xr, int y) const = 0;

    const std::uint8_t* left_ = nullptr;
    const std::uint8_t* right_ = nullptr;
    int W_ = 0, H_ = 0, channels_ = 0;
    int first_ = 0, count_ = 0;
    int m_;
};

// |left - right|, summed over the channels.
class StereoCostAD : public StereoRowCost {
public:
    explicit StereoCostAD(int maxCost) : StereoRowCost(maxCost) {}

protected:
    int pairCost(int x, int xr, int y) const override;
};

// (left - right)^2, summed over the channels.
class StereoCostSD : public StereoRowCost {
public:
    explicit StereoCostSD(int maxCost) : StereoRowCost(maxCost) {}

protected:
    int pairCost(int x, int xr, int y) const override;
};

// Both images are rank-transformed when they are set (per channel, the number of pixels of the
// n x n window smaller than the centre; 0 for pixels closer than (n - 1) / 2 to the border; 16-bit,
// on the OpenMP threads); the cost is the absolute difference of ranks, summed over channels.
class StereoCostRank : public StereoRowCost {
public:
    StereoCostRank(int windowSize, int maxCost) : StereoRowCost(maxCost), n_(windowSize) {}

    void setImages(const std::uint8_t* left, const std::uint8_t* right, int W, int H, int channels) override;
    const std::uint16_t* leftRanks() const { return leftRanks_.data(); }

protected:
    int pairCost(int x, int xr, int y) const override;

private:
    int n_;
    std::vector<std::uint16_t> leftRanks_, rightRanks_;
};

// Mutual information (after Kim et al. and Hirschmüller): a table per channel of the cost of every
// pair of left and right intensities, learned from a disparity map; the cost is the sum of the
// channels' table entries.
class StereoCostMI : public StereoRowCost {
public:
    explicit StereoCostMI(int maxCost) : StereoRowCost(maxCost) {}

    // Learns the tables from the two images (W x H, 1 or 3 channels) and a disparity map of the
    // left image (INVALID_DISPARITY where it has none). Pixels whose disparity, rounded half away
    // from zero, points into the right image fill a joint histogram per channel; histogram and
    // marginals are normalised, smoothed with a 7-tap Gaussian of sigma 3, turned into -log(max(P,
    // 0.1 / n)) / n, smoothed again, and T' = joint - left marginal - right marginal is clamped to
    // [l, -l] with l = log(0.1 / n) / n and mapped linearly onto [0, m / channels - 1]. False,
    // leaving the tables as they were, for other channel counts or when no pixel points into the
    // right image (n = 0).
    bool learn(const std::uint8_t* left, const std::uint8_t* right, const float* disparity, int W, int H,
               int channels);

    // Table of channel c: 65536 entries, index left value x 256 + right value.
    const std::uint16_t* table(int c) const { return tables_[c].data(); }

protected:
    int pairCost(int x, int xr, int y) const override;

private:
    std::vector<std::uint16_t> tables_[3];
};
