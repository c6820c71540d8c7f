#pragma once

// Blob detection over scales: the interface of detectors that build their own scale space, the
// Laplacian-of-Gaussian blob detector (LoG), and two of its steps kept apart for their tests
// (octave to image coordinates, sub-sample refinement of an extremum).

#include <cstddef>
#include <cstdint>

#include "processing/features/feature_set.h"
#include "processing/features/scale_pyramid.h"

// A keypoint detector that works on a Gaussian scale space it builds itself; the descriptor
// stage reads that pyramid after detection.
class pyramidal_detector {
public:
    virtual ~pyramidal_detector() = default;
    // Detects in a one-channel float image (rowStride floats between rows) into out.
    virtual bool detect(const float* samples, std::ptrdiff_t rowStride, std::uint64_t width,
                        std::uint64_t height, FeatureSet& out) = 0;
    // The same for an 8-bit image (rowStride bytes between rows).
    virtual bool detectBytes(const unsigned char* samples, std::ptrdiff_t rowStride, std::uint64_t width,
                             std::uint64_t height, FeatureSet& out) = 0;
    // The pyramid of the last detection.
    virtual const ScalePyramid& pyramid() const = 0;
};

// Moves a keypoint from the pixels of its octave to image pixels: with F the first-octave
// factor (0.5 for a doubled first octave) and m = 2^octave, x' = (x - 0.5) m F + 0.5, likewise
// y, and size' = size m F.
void octaveToImage(Keypoint& keypoint, int firstOctaveFactor);

// Sub-sample refinement of a Laplacian extremum from its 3 x 3 x 3 neighbourhood
// l[level][row][column] (centre l[1][1][1], each level already scale-normalised): the offset
// -H^-1 g of the quadratic fit and the response at it.
struct LaplacianRefinement {
    bool accepted = false;
    float dx = 0.0f, dy = 0.0f, ds = 0.0f;  // offsets in samples and levels
    float value = 0.0f;                     // interpolated response
};

// Accepts an extremum when the Hessian is regular, no offset exceeds 1, |value| reaches
// threshold / scales and the spatial Hessian passes the edge test
// (Dxx + Dyy)^2 / det < (r + 1)^2 / r with a positive determinant (Lowe, "Distinctive image
// features from scale-invariant keypoints", IJCV 2004, sections 4 and 4.1).
LaplacianRefinement refineLaplacianExtremum(const float (&l)[3][3][3], float threshold, int scales,
                                            int edgeRatio);

// Blob keypoints: extrema of the scale-normalised Laplacian of Gaussian
// sigma^2 (4 G(x, y) - G(x - 1, y) - G(x + 1, y) - G(x, y - 1) - G(x, y + 1)) over the levels of
// a Gaussian scale space, found in 2 x 2 x 2 blocks, refined to sub-sample position and scale,
// and kept when their response reaches the threshold and they are not edge-like. Keypoints are
// in image pixels (pixel centres at +0.5), size the blob's sigma, orientation -1, response
// scales * |value|, classId 1 for bright blobs and 0 for dark ones. Their order in the result
// depends on thread timing.
class LoG : public pyramidal_detector {
public:
    // The pyramid gets scales + 2 levels per octave.
    LoG(int firstOctaveFactor, int octaveCount, int scales, double baseSigma, float threshold, int edgeRatio);

    // False, with out partly filled, when there are no samples, the pyramid cannot be built or
    // memory runs out. out is cleared and gets the image size.
    bool detect(const float* samples, std::ptrdiff_t rowStride, std::uint64_t width, std::uint64_t height,
                FeatureSet& out) override;
    // Samples keep their 0..255 values.
    bool detectBytes(const unsigned char* samples, std::ptrdiff_t rowStride, std::uint64_t width,
                     std::uint64_t height, FeatureSet& out) override;
    const ScalePyramid& pyramid() const override { return pyramid_; }

private:
    bool detectOctave(int o, FeatureSet& out);
    bool scanLevelPair(int o, int s, FeatureSet& out);

    int scales_;
    int octaves_;
    double baseSigma_;
    float threshold_;
    int edgeRatio_;
    int factor_;
    ScalePyramid pyramid_;
};
