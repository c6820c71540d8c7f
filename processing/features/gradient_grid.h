#pragma once

// The descriptor stage: the interface of descriptors computed on a scale pyramid, and the
// gradient-orientation grid descriptor (GradientGrid) with the orientation assignment it starts
// from.

#include <cstddef>
#include <utility>
#include <vector>

#include "processing/features/feature_set.h"
#include "processing/features/scale_pyramid.h"

// Computes descriptors for keypoints found on a scale pyramid.
class pyramidal_descriptor {
public:
    virtual ~pyramidal_descriptor() = default;
    // Fills out with the described keypoints of in (which may be out itself).
    virtual bool describe(const ScalePyramid& pyramid, const FeatureSet& in, FeatureSet& out) = 0;
};

// Gradient-orientation histograms on a grid of n x n cells around each keypoint, rotated to
// the keypoint's dominant orientations and scaled to its size, B bins per cell: an n * n * B
// float descriptor laid out cell row, cell column, bin (Lowe, "Distinctive image features from
// scale-invariant keypoints", IJCV 2004, sections 5 and 6). Positions given to orientations()
// and descriptor() are in pixels of the level image, sample (c, r) covering [c, c + 1) x
// [r, r + 1); orientations are radians in [-pi, pi) with y pointing up (rows growing down).
class GradientGrid : public pyramidal_descriptor {
public:
    GradientGrid(int cellsPerSide, int orientationBins);

    int descriptorLength() const { return length_; }

    // One record per keypoint and dominant orientation (at most 10) whose windows fit inside
    // its level image; keypoints too close to the border are dropped. Keypoint positions and
    // sizes are in image pixels and octave and layer name the level they were found on. out
    // is cleared first, takes in's image size and gets descriptors of descriptorLength() floats,
    // records in the input order (orientations of one keypoint in the order found) at any thread
    // count. False, with out incomplete, when memory runs out.
    bool describe(const ScalePyramid& pyramid, const FeatureSet& in, FeatureSet& out) override;

    // Up to max dominant orientations at (x, y) for the scale sigma: peaks of a 36-bin gradient
    // histogram over radius trunc(4.5 sigma + 0.5) reaching 0.8 of the highest. 0 when the
    // window does not fit inside the level.
    int orientations(const float* level, std::ptrdiff_t stride, int width, int height, float x, float y,
                     float sigma, int max, float* angles) const;

    // The descriptor at (x, y) for the scale sigma, cells 3 sigma wide, turned by angle. False
    // when the rotated window does not fit inside the level. Equal bit for bit to
    // descriptorSampleBySample, which it runs for other than 8 bins.
    bool descriptor(const float* level, std::ptrdiff_t stride, int width, int height, float x, float y,
                    float sigma, float angle, float* out) const;
    // The same descriptor spread sample after sample into the bins, the order that fixes every
    // sum's rounding.
    bool descriptorSampleBySample(const float* level, std::ptrdiff_t stride, int width, int height, float x,
                                  float y, float sigma, float angle, float* out) const;

    // Two circular passes of (1/4, 1/2, 1/4) over a 36-bin histogram.
    static void smoothOrientationHistogram(float (&histogram)[36]);
    // Peaks of a smoothed histogram in bin order: strictly above both circular neighbours and at
    // least 0.8 of the highest, refined by a parabola; up to max angles.
    static int orientationPeaks(const float (&histogram)[36], int max, float* angles);
    // Unit length, components capped at 0.2, unit length again; an all-zero vector stays zero.
    static void normalizeDescriptor(float* values, int count);

private:
    // Whole-cell accumulation of the 4 x 4 x 8 layout; false (out partly written) for a gradient
    // that is not finite, where only the sample-by-sample order gives the same bits.
    bool spreadEightBins(const float* level, std::ptrdiff_t stride, float x, float y, float S, float angle,
                         float* out) const;

    int cells_;
    int bins_;
    int length_;
    std::vector<float> weights_;  // 4n x 4n Gaussian weights of the grid samples
    // Per grid sample index along a side: its offset from the centre in cells, the cell
    // coordinate it lies in (offset + (n + 1) / 2, truncated) and its fraction there.
    std::vector<float> offsets_;
    std::vector<int> cellOf_;
    std::vector<float> fractions_;
    std::vector<float> columnFactors_;              // per sample index: 1 - f, f, 1 - f, f of its fraction f
    std::vector<std::pair<int, int>> cellSamples_;  // per cell along a side: its samples' index run
};
