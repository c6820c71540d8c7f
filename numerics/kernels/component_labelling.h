#pragma once

// Connected regions of one-channel float images (disparity maps, depth maps, height grids), and
// the filters built on them: small islands of valid values are removed as speckles, small regions
// of invalid values are closed as holes from their surroundings.
//
// Images are width x height floats, row by row with no padding; labels are one int32 per pixel in
// the same layout. A value is valid when it differs from the invalid marker (so NaN is valid);
// neighbours are the 4-neighbours. A candidate pixel a joins the region of a labelled neighbour b
//   - absolute rule (threshold T): both valid and |a - b| <= T, or both invalid;
//   - relative rule (threshold t): both valid and (t = 0 or |a - b| <= t * |a + b|), or both
//     invalid;
// differences in single precision. A NaN joins another valid value only under the relative rule
// with t = 0. Invalid pixels form regions of their own, so holes are regions too.
//
// Labelling scans the image row by row and grows each new region from its first pixel by runs of
// pixels along a row, visiting the rows above and below each run in first-in first-out order.
// Regions are numbered 0 .. N - 1 in the raster order of their first pixels, which makes the labels
// independent of how the runs were visited. Images of 64 rows and more are labelled by bands of
// rows on the OpenMP threads (at least 32 rows each), joined across the band borders afterwards and
// numbered the same way: the labels are the same at any thread count. Memory besides the labels is
// the queue of runs of one region per band and, with bands, a union-find table and a number per
// band region. Allocation failures raise std::bad_alloc.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Labels values with the absolute rule; returns the region count N. heard, when given, runs on
// the calling thread as for labelComponentsRelative below; the labels are the same.
int32_t labelComponents(const float* values, float invalid, int32_t* labels, uint64_t width, uint64_t height,
                        float threshold, const std::function<void()>& heard = nullptr);

// Labels values with the relative rule; returns the region count. Pixels whose mask byte is 0 are
// never labelled and end with label -1; no mask labels every pixel.
int32_t labelComponentsRelative(const float* values, const uint8_t* mask, int32_t* labels, uint64_t width,
                                uint64_t height, float relativeThreshold, float invalid);
// The same labels with heard on the calling thread between bands of about 2^18 pixels (a team's
// worth at a time) and between the passes, so that a large map hears a cancel; what it throws
// is raised here.
int32_t labelComponentsRelative(const float* values, const uint8_t* mask, int32_t* labels, uint64_t width,
                                uint64_t height, float relativeThreshold, float invalid,
                                const std::function<void()>& heard);

// Pixel counts of the regions 0 .. count - 1 of a label image; labels outside that range are
// skipped.
std::vector<int64_t> componentSizes(const int32_t* labels, uint64_t pixels, int32_t count);

// The labelling with its label image kept between calls, for images of one size (the absolute rule
// with the threshold given at construction). The disparity filters use threshold 4; the height-grid
// interpolation its own.
class ComponentLabeler {
public:
    explicit ComponentLabeler(float threshold) : threshold_(threshold) {}

    // Keeps the size; the label image is reallocated only when the size changes. Always true.
    bool resize(uint64_t width, uint64_t height);

    // Labels values (width x height of the last resize) and sets every pixel of a region of fewer
    // than minimumSize pixels to invalid; invalid regions may be visited too, which changes nothing.
    // Always true. heard, when given, runs on the calling thread between pieces of the labelling
    // and between the passes; what it throws is raised here, before any value changed.
    bool removeSmallComponents(float* values, int64_t minimumSize, float invalid,
                               const std::function<void()>& heard = nullptr);

    // Labels values and fills every hole (region of invalid pixels) of at most maximumSize pixels
    // that touches no image edge. The hole's border records are the valid pixels beside it; only
    // those of the adjacent region whose border values have the smallest mean (single precision,
    // strictly smaller, the region with the higher number first; a mean not below the invalid
    // marker never wins) are kept, so the hole is closed from its lowest side. Each hole pixel
    // becomes sum(v_k / d_k) / sum(1 / d_k) over those records, d_k its distance in pixels to
    // record k (single precision); filled values never feed other pixels. Always true. heard, when
    // given, runs on the calling thread between pieces of the labelling, between the passes and
    // between pieces of rows of the filling; what it throws is raised here, the values then
    // partly filled.
    bool fillSmallHoles(float* values, int64_t maximumSize, float invalid,
                        const std::function<void()>& heard = nullptr);

    uint64_t width() const { return width_; }
    uint64_t height() const { return height_; }
    float threshold() const { return threshold_; }
    // The label image of the last labelling.
    const int32_t* labels() const { return labels_.get(); }

private:
    int32_t label(const float* values, float invalid, const std::function<void()>& heard = nullptr);

    uint64_t width_ = 0;
    uint64_t height_ = 0;
    std::unique_ptr<int32_t[]> labels_;  // width x height, contents undefined until labelled
    float threshold_;
};
