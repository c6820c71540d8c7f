#pragma once

// Keypoint detection at one scale of the image: the single-scale detector interface and the
// Harris corner detector.

#include <cstddef>
#include <cstdint>

#include "processing/features/feature_set.h"

// A keypoint detector working at one scale of the image.
class basic_detector {
public:
    virtual ~basic_detector() = default;
    // Detects in a one-channel float image (rowStride floats between rows) into out.
    virtual bool detect(const float* samples, std::ptrdiff_t rowStride, std::uint64_t width,
                        std::uint64_t height, FeatureSet& out) = 0;
    // The same for an 8-bit image (rowStride bytes between rows).
    virtual bool detectBytes(const unsigned char* samples, std::ptrdiff_t rowStride, std::uint64_t width,
                             std::uint64_t height, FeatureSet& out) = 0;
};

// Harris corners (Harris and Stephens, "A combined corner and edge detector", Alvey Vision
// Conference 1988) on a working grid of (width / e) x (height / e) samples, every e-th sample of
// every e-th row of the image: derivatives by 3-tap central differences smoothed across by a 3-tap
// box, their products integrated by a Gaussian of sigma 2.4, response
// R = AB - C^2 - k (A + B)^2. Corners are maxima of 2 x 2 blocks that reach the threshold and
// are not smaller than the five samples beyond the block around them, refined by a quadratic
// fit. Keypoints are in image pixels (pixel centres at +0.5) with size 2.4 e, orientation -1,
// response R, octave 0, layer 1, class 0, in row-major block order.
class Harris : public basic_detector {
public:
    // A reduction factor below 1 is taken as 1.
    Harris(int reductionFactor, float threshold, float k);

    // out is cleared and gets the working grid's size. False when there are no samples or a
    // keypoint cannot be appended; out of memory for the working images throws std::bad_alloc.
    bool detect(const float* samples, std::ptrdiff_t rowStride, std::uint64_t width, std::uint64_t height,
                FeatureSet& out) override;
    // Samples are divided by 255.
    bool detectBytes(const unsigned char* samples, std::ptrdiff_t rowStride, std::uint64_t width,
                     std::uint64_t height, FeatureSet& out) override;

    int imageWidth() const { return imageWidth_; }
    int imageHeight() const { return imageHeight_; }
    int workingWidth() const { return workingWidth_; }
    int workingHeight() const { return workingHeight_; }

private:
    bool findCorners(const float* response, int w, int h, FeatureSet& out) const;

    int imageWidth_ = 0, imageHeight_ = 0;
    int workingWidth_ = 0, workingHeight_ = 0;
    int factor_;
    float k_;
    float threshold_;
};
