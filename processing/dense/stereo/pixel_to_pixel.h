// Pixel-to-pixel stereo by dynamic programming (Birchfield and Tomasi, "Depth Discontinuities by
// Pixel-to-Pixel Stereo", IJCV 1999) on 8-bit images. It keeps the base interface operations,
// which fail, so it takes no part in matching through the matcher; its algorithm is a member
// operation.
#pragma once

#include <cstdint>
#include <vector>

#include "processing/dense/stereo/stereo_components.h"

class StereoOptCVDP : public StereoOpt {
public:
    // Fixed constants: occlusion penalty 25, match reward 5, intensity-variation threshold 4 and
    // the reliability run lengths 25, 15 and 12 of the propagation.
    static constexpr int kOcclusionPenalty = 25;
    static constexpr int kMatchReward = 5;
    static constexpr int kVariationThreshold = 4;
    static constexpr int kReliableRuns[3] = {25, 15, 12};

    // The images (W x H, 1 or 3 channels; colour is matched by its channel mean) must stay valid
    // while running.
    void setImages(const std::uint8_t* left, const std::uint8_t* right, int W, int H, int channels);
    // Disparities 0 .. count1 x count2 - 1.
    void setLabelRange(int count1, int count2);

    // Writes a disparity for every left pixel (W x H). Per row (on the OpenMP threads) the match
    // sequence of least cost: every occlusion costs 25, every match earns 5 and costs the
    // sampling-insensitive dissimilarity of its two pixels; a gap in the left row must end at a
    // left intensity edge and a gap in the right row at a right one (an edge: the range of three
    // consecutive intensities exceeds 4). Occluded pixels take the smaller disparity of their
    // matched neighbours in the row; a row without any match gives INVALID_DISPARITY. Then
    // reliable disparities spread: along each column, runs of one disparity of at least 25, then
    // 15, then 12 pixels extend theirs up and down over the shorter runs until a vertical intensity
    // edge or an already extended pixel; then the same along each row.
    void run(float* disparity);

private:
    struct Cell {
        std::int32_t cost;
        std::int32_t source;  // previous disparity (right gap) or column (left gap)
        std::uint8_t state;
    };
    void matchRow(int y, std::int32_t* out, std::vector<Cell>& cells) const;
    void propagate(std::int32_t* disparity, bool alongColumns) const;

    const std::uint8_t* left_ = nullptr;
    const std::uint8_t* right_ = nullptr;
    int W_ = 0, H_ = 0, channels_ = 0;
    int maxDisparity_ = 0;
    std::vector<std::uint8_t> grey_[2];  // intensities of both images
    std::vector<std::uint8_t> edges_;    // bit 0: left edge, bit 1: right edge
};
