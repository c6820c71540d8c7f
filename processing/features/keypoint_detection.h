#pragma once

// The detection front end: the settings a caller of photo keypoint detection gives, the keypoint
// limit spread over an image grid, and the two detectors paired with the gradient-grid descriptor
// behind one interface (blobs and corners).

#include <cstddef>
#include <cstdint>

#include "processing/features/feature_set.h"
#include "processing/features/gradient_grid.h"
#include "processing/features/harris.h"
#include "processing/features/log_detector.h"
#include "processing/features/scale_pyramid.h"

// What the caller of photo keypoint detection asks for.
struct DetectionSettings {
    std::int32_t downscale = 1;      // first-octave reduction factor; 1 = full resolution
    float threshold = 4.0f;          // LoG threshold for blobs, Harris threshold for corners
    bool filterMask = false;         // drop keypoints outside the camera's mask
    std::int32_t keypointLimit = 0;  // most keypoints kept; 0 (or negative) keeps all
    std::int32_t detectorType = 1;   // 1 blobs, any other value corners
};

// Keeps at most limit keypoints of in spread over an 8 x 8 grid of the image (in.width x
// in.height): cell (trunc(8 x / width), trunc(8 y / height)); keypoints outside cells 0..7 are
// never kept (so x = width is dropped). Each cell is given the quota q of the first i, walking the
// cell counts c_i ascending with s the sum of the counts passed, at which limit < c_i (64 - i) + s:
// q = (limit - s) / (64 - i), or every keypoint when none qualifies or limit is not positive. A
// cell keeps its q highest scores (response with scoreByResponse, else size; among equal scores
// the heap order decides). out is cleared first (in and out must differ) and gets the kept
// keypoints with their descriptors in input order and in's image size; at most limit are kept,
// up to 63 fewer through the dropped remainder. Throws std::bad_alloc when out cannot be sized.
void selectKeypointsByGrid(const FeatureSet& in, FeatureSet& out, std::int64_t limit, bool scoreByResponse);

namespace KeypointDetector {

// A detection core paired with the gradient-grid descriptor.
class FeatureDetector {
public:
    virtual ~FeatureDetector() = default;
    // Keypoints of a one-channel float image (rowStride floats between rows) into out, which is
    // cleared first and gets the image's size. False on failure.
    virtual bool detect(const float* samples, std::ptrdiff_t rowStride, std::uint64_t width,
                        std::uint64_t height, FeatureSet& out) = 0;
    // At most limit keypoints of in into out (selectKeypointsByGrid); in and out must differ.
    virtual void select(const FeatureSet& in, FeatureSet& out, std::int64_t limit) = 0;
    // Descriptors for the keypoints of in (after detect on the same image) into out, which may be
    // in itself. Keypoints near the border are dropped, those with several orientations repeated.
    // False when memory runs out.
    virtual bool describe(const FeatureSet& in, FeatureSet& out) = 0;
};

}  // namespace KeypointDetector

// Laplacian-of-Gaussian blobs: 6 octaves of 3 scales from sigma 1.6, edge ratio 10, the first
// octave reduced by factor (0 doubles it); selection by keypoint size.
class BlobDetector : public KeypointDetector::FeatureDetector {
public:
    BlobDetector(int factor, float threshold);
    bool detect(const float* samples, std::ptrdiff_t rowStride, std::uint64_t width, std::uint64_t height,
                FeatureSet& out) override;
    void select(const FeatureSet& in, FeatureSet& out, std::int64_t limit) override;
    bool describe(const FeatureSet& in, FeatureSet& out) override;

private:
    GradientGrid descriptor_;
    LoG detector_;
};

// Harris corners (k = 0.06) on every factor-th sample, described on a one-octave pyramid of five
// levels; a factor below 1 is taken as 1; selection by keypoint response.
class CornerDetector : public KeypointDetector::FeatureDetector {
public:
    CornerDetector(int factor, float threshold);
    bool detect(const float* samples, std::ptrdiff_t rowStride, std::uint64_t width, std::uint64_t height,
                FeatureSet& out) override;
    void select(const FeatureSet& in, FeatureSet& out, std::int64_t limit) override;
    bool describe(const FeatureSet& in, FeatureSet& out) override;

private:
    GradientGrid descriptor_;
    Harris detector_;
    ScalePyramid pyramid_;
};
