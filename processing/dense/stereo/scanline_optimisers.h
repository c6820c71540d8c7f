// Optimisers by dynamic programming along image rows (and, for the orthogonal one, columns). They
// keep the base interface operations, which fail, so they take no part in matching through the
// matcher; their algorithms are member operations: set the image, set the label range, allocate
// the per-thread buffers, run.
//
// Common inputs: the left 8-bit image (W x H, 1 or 3 channels), a tile of width x height pixels at
// image origin (x0, y0) and its cost volume of 16-bit costs laid out like the matcher's (row,
// column, label). Labels are the volume's indices 0 .. L - 1.
//
// Smoothness penalty of the step between consecutive pixels of a row (or column) of the left
// image: P x f when the squared intensity difference s (summed over channels) is below e^2 (3 e^2
// for three channels), else P; smooth regions get the larger penalty, edges the smaller one.
#pragma once

#include <cstdint>
#include <vector>

#include "processing/dense/stereo/stereo_components.h"

class StereoScanlineOpt : public StereoOpt {
public:
    // P, e and f of the smoothness penalty.
    StereoScanlineOpt(int penalty, int intensityThreshold, int penaltyFactor);

    // The image must stay valid while running.
    void setImage(const std::uint8_t* left, int W, int H, int channels);
    // The label count L = count1 x count2.
    void setLabelRange(int count1, int count2);
    // Per-thread buffers for lines of up to lineLength pixels and L labels; run calls it as needed.
    // Throws std::bad_alloc when they cannot be allocated.
    void allocate(int lineLength);

    int labelCount() const { return labels_; }

protected:
    // Penalties of the steps along a line of n pixels starting at image pixel (x, y) and moving by
    // (dx, dy); the last entry is 0.
    void linePenalties(int x, int y, int dx, int dy, int n, std::int64_t* out) const;
    // This thread's part of the buffers: count 64-bit values, after those of the threads before.
    std::int64_t* threadBuffer(std::size_t count);

    int P_, e_, f_;
    const std::uint8_t* left_ = nullptr;
    int W_ = 0, H_ = 0, channels_ = 0;
    int labels_ = 0;
    std::size_t perThread_ = 0;
    std::vector<std::int64_t> buffers_;
};

// Scanline optimisation: per row, path(x, j) = C(x, j) + min(path(x - 1, j), min over labels of
// path(x - 1) + penalty(x - 1)); back-pointers keep j, or the previous column's first minimum when
// jumping is not dearer; the labels follow the back-pointers from the last column's first minimum.
class StereoOptSO : public StereoScanlineOpt {
public:
    StereoOptSO(int penalty, int intensityThreshold, int penaltyFactor)
        : StereoScanlineOpt(penalty, intensityThreshold, penaltyFactor) {}

    // Writes width x height labels (as floats). Rows run on the OpenMP threads.
    void run(int x0, int y0, int width, int height, const std::uint16_t* volume, float* labels);
};

// Row dynamic programming with confidence: the scanline optimisation's forward pass and the same
// recurrence backwards; per column the total forward + backward - C(x, j), its first minimum and
// the margin to the next best label. A column whose margin is below the confidence margin gets
// label 0, the others the label the back-pointers give.
class StereoOptRDP : public StereoScanlineOpt {
public:
    StereoOptRDP(int penalty, int intensityThreshold, int penaltyFactor, int confidenceMargin)
        : StereoScanlineOpt(penalty, intensityThreshold, penaltyFactor), margin_(confidenceMargin) {}

    // Writes width x height labels (as floats, INVALID_DISPARITY for the integer maximum) and the
    // margins (clamped to 32 bits; the integer maximum where there is one label). Rows run on the
    // OpenMP threads.
    void run(int x0, int y0, int width, int height, const std::uint16_t* volume, float* labels,
             std::int32_t* margins);

private:
    int margin_;
};

// Three-state dynamic programming with occlusions: per column and label a match cell, an
// occlusion cell entered from the previous column at the next lower label, and an occlusion cell
// within the column from the next higher label. Backtracking from the last column's cheapest
// match cell labels pixels reached through a match cell with their label and the others 0.
class StereoOptDP : public StereoScanlineOpt {
public:
    StereoOptDP(int penalty, int intensityThreshold, int penaltyFactor, int occlusionPenalty)
        : StereoScanlineOpt(penalty, intensityThreshold, penaltyFactor), occlusion_(occlusionPenalty) {}

    // Writes width x height labels (as floats). Rows run on the OpenMP threads.
    void run(int x0, int y0, int width, int height, const std::uint16_t* volume, float* labels);

private:
    int occlusion_;
};

// Orthogonal dynamic programming: per row the forward and backward passes; a pixel whose summed
// cost has exactly one label within the uniqueness margin of its minimum (the minimum itself and
// those less than the margin above it) is reliable with that label. Then per column the same two
// passes with column penalties, a reliable pixel allowing only its label; each pixel takes the
// label that is alone within the margin of its column sum's minimum, and 0 when there is none.
class StereoOptORDP : public StereoScanlineOpt {
public:
    StereoOptORDP(int penalty, int intensityThreshold, int penaltyFactor, int uniquenessMargin)
        : StereoScanlineOpt(penalty, intensityThreshold, penaltyFactor), margin_(uniquenessMargin) {}

    // Writes width x height integer labels. Rows, then columns, run on the OpenMP threads.
    void run(int x0, int y0, int width, int height, const std::uint16_t* volume, std::int32_t* labels);

private:
    int margin_;
};
