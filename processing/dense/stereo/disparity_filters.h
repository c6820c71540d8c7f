// Post-filters of float disparity tiles (width x height, row-major), which treat
// INVALID_DISPARITY as the absence of a value: a 3 x 3 median, the removal of small connected
// regions and the filling of holes from the nearest valid values in eight directions. Each keeps a
// buffer sized by resize, which reallocates only when the size changed and throws std::bad_alloc
// when it cannot.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "processing/dense/stereo/aligned_buffer.h"

// The integer invalid value of integer label images.
constexpr std::int32_t INVALID_LABEL = 2147483647;

class DisparityMedianFilter {
public:
    // True.
    bool resize(std::int64_t width, std::int64_t height);

    // In place: each pixel becomes the median of the valid values of its 3 x 3 window inside the
    // tile (gathered row above, own row, row below, each left to right, the pixel included); with m
    // such values the median of the first 2 ceil(m / 2) - 1 when m >= 5, and INVALID_DISPARITY when
    // m < 5, also for a pixel that was valid (so a corner pixel always becomes invalid). Reads from
    // a copy, so results do not feed each other. A tile narrower or lower than 2 pixels is left as
    // it is. Runs over the rows on the OpenMP threads. The tile must have the size of the last
    // resize. heard, when given, runs on the calling thread between pieces of about 2^18 pixels
    // of the copy (share 0) and of the filter, with the share of the tile done (a large map's
    // median is a second on one loaded thread); what it throws is raised here, the tile then partly
    // filtered. The same values with or without it.
    void apply(float* disparity, const std::function<void(double)>& heard = nullptr);
    // The same on an integer label image with INVALID_LABEL as the invalid value.
    void apply(std::int32_t* labels);

private:
    template <typename T>
    void filter(T* values, T invalid, const std::function<void(double)>& heard);

    std::int64_t width_ = 0, height_ = 0;
    AlignedBuffer<std::uint32_t> copy_;  // one four-byte value per pixel
};

class DisparitySpeckleFilter {
public:
    // Regions of fewer than minimumSize pixels are removed.
    explicit DisparitySpeckleFilter(std::int32_t minimumSize) : minimumSize_(minimumSize) {}

    // True.
    bool resize(std::int32_t width, std::int32_t height);

    // Labels the tile's 4-connected regions (neighbours join when both are invalid, or both valid
    // and at most 4.0 apart) and sets every pixel of a region of fewer than the minimum size to
    // INVALID_DISPARITY. Runs on the calling thread.
    void apply(float* disparity);

    std::int32_t minimumSize() const { return minimumSize_; }

private:
    std::int32_t width_ = 0, height_ = 0;
    std::int32_t minimumSize_;
    AlignedBuffer<std::int32_t> labels_;
    std::vector<std::int64_t> sizes_;  // pixels per region, kept so that runs reuse it
};

class DisparityHoleFiller {
public:
    // True.
    bool resize(std::int32_t width, std::int32_t height);

    // Every INVALID_DISPARITY pixel that sees a valid value in each of the eight directions (the
    // nearest valid pixel to its left, right, above, below and along both diagonals each way)
    // becomes the second smallest of those eight values; one that lacks any direction stays
    // invalid. Valid pixels are not changed. The directional scans run on the OpenMP threads, the
    // final pass on the calling thread.
    void apply(float* disparity);

private:
    std::int32_t width_ = 0, height_ = 0;
    AlignedBuffer<float> candidates_;  // eight per pixel
};
