// The processor stereo matcher of one rectified image pair: a pipeline of exchangeable components
// chosen by kind from a parameter record. A matching cost fills a 16-bit cost volume for a tile of
// the left image and a chunk of at most 256 candidate disparities; an optional aggregation and an
// optional volume filter transform it; an optional optimiser turns it into one sub-pixel disparity
// and its cost per pixel; optional post-filters clean the disparities.
//
// Conventions of images, tiles and volumes are those of stereo_components.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "processing/dense/stereo/aligned_buffer.h"
#include "processing/dense/stereo/stereo_components.h"

class CostVolumeMinFilter;
class StereoCostCensus;
class DisparityHoleFiller;
class DisparityMedianFilter;
class DisparitySpeckleFilter;

// The matcher's parameters, 22 fields of 32 bits in this order. The defaults are what the tiled
// disparity estimation uses (with the depth-map settings' default penalties).
struct StereoMatcherParams {
    // 1 absolute difference, 2 squared difference, 3 census, 4 rank, 5 mutual information; any
    // other value builds no cost.
    std::int32_t costKind = 3;
    // 0 none, 1 box sum, 2 adaptive support weights.
    std::int32_t aggregationKind = 0;
    // 0 none, 1 winner-take-all, 2 scanline optimisation, 3 three-state dynamic programming, 4 row
    // dynamic programming with confidence, 5 pixel-to-pixel dynamic programming, 6 orthogonal
    // dynamic programming, 7 semi-global matching.
    std::int32_t optimizerKind = 7;
    std::int32_t aggregationWidth = 15;  // odd
    std::int32_t aggregationHeight = 15;
    std::int32_t volumeFilterSize = 1;  // above 1 builds the sliding-minimum volume filter
    std::int32_t censusSize = 7;        // census or rank window n (n x n, odd)
    std::int32_t maxCost = 255;         // matching costs are truncated to it
    float aswColourConstant = 0.0f;     // adaptive support weights
    float aswSpatialConstant = 0.0f;
    std::int32_t P1 = 40;         // semi-global penalty of a change of one level
    std::int32_t P2 = 2000;       // semi-global penalty of larger changes
    std::int32_t pathCount = 16;  // semi-global paths: 4 or 8, any other value means 16
    // The scanline optimisers' base penalty P, intensity threshold e and penalty multiplier f.
    std::int32_t scanlinePenalty = 0;
    std::int32_t scanlineIntensityThreshold = 0;
    std::int32_t scanlinePenaltyFactor = 0;
    std::int32_t occlusionPenalty = 0;  // three-state dynamic programming
    std::int32_t leftRightCheck = 1;    // winner-take-all selection: non-zero is on
    // Winner-take-all curvature threshold; also the confidence margin of the row and the uniqueness
    // margin of the orthogonal dynamic programming.
    std::int32_t curvatureThreshold = 0;
    std::int32_t medianFilter = 0;   // non-zero: 3 x 3 median after the optimiser
    std::int32_t speckleFilter = 0;  // non-zero: remove regions of fewer pixels than this
    std::int32_t holeFiller = 0;     // non-zero: fill holes from eight directions
};
static_assert(sizeof(StereoMatcherParams) == 22 * 4, "a record of 22 32-bit fields");

class StereoMatcher {
public:
    // Builds the components the record names. The maximum cost is the record's, lowered for a box
    // aggregation to (65535 / width) / height so that a box sum stays within 16 bits. The classes
    // of costs 1, 2, 4, 5, of both aggregations and of optimisers 2 to 6 do not take part in
    // matching: a matcher holding one fails in prepare8u and prepare32f. A volume filter is built
    // but never given its vector length, so it changes nothing.
    explicit StereoMatcher(const StereoMatcherParams& params);
    ~StereoMatcher();
    StereoMatcher(const StereoMatcher&) = delete;
    StereoMatcher& operator=(const StereoMatcher&) = delete;

    // Prepare the cost, the aggregation and the optimiser with the two images, each when present;
    // the first false ends the call with false. Call again whenever the images change; the images
    // must stay valid and unchanged until the last run. reserved is not read.
    bool prepare8u(const std::uint8_t* left, const std::uint8_t* right, int reserved, int W, int H,
                   int channels);
    bool prepare32f(const float* left, const float* right, int reserved, int W, int H, int channels);

    // One tile (width x height pixels at (x0, y0), inside the prepared images) for one chunk of D
    // disparities from dOff: allocate, cost, aggregation, volume filter, optimiser, then median,
    // speckle filter, hole filler and median again on disparityOut, each when present, stopping
    // with false at the first failing step (and at once when the record built no cost). The
    // optimiser writes a pixel only where its cost is below the one stored in costOut, so the
    // caller fills both width x height arrays with INVALID_DISPARITY before a tile's first chunk.
    // Throws std::bad_alloc when a buffer cannot be allocated; the matcher stays usable. A census
    // cost going straight into semi-global matching (no aggregation, no volume filter) makes its
    // rows as the matching sweeps reach them and keeps no volume, with the same results.
    bool run(int x0, int y0, int dOff, int width, int height, int D, float* disparityOut, float* costOut);

    // Reports inside run, so that a long tile hears a cancel: heard(done) on the calling thread
    // with the share of the optimiser's work done, a throw from it ending run (as
    // StereoOptSG::setHeard says). Only the semi-global optimiser reports in run; a census cost
    // also reports heard(0) inside prepare8u and prepare32f, whose pass over the whole pair a
    // throw ends (as StereoCostCensus::setHeard says). Null: no reports.
    void setHeard(std::function<void(double done)> heard);

    // The first step of run: reallocates the cost volume only when (width, height, D) changed (and
    // never for a census cost straight into semi-global matching) and sizes the post-filters; runs
    // over tiles of one size allocate nothing. False for a negative size.
    bool allocate(int x0, int y0, int dOff, int width, int height, int D);

    const StereoMatcherParams& params() const { return params_; }
    int maxCost() const { return maxCost_; }
    StereoCost* cost() const { return cost_.get(); }
    StereoAggr* aggregation() const { return aggregation_.get(); }
    CostVolumeMinFilter* volumeFilter() const { return volumeFilter_.get(); }
    StereoOpt* optimizer() const { return optimizer_.get(); }
    DisparityMedianFilter* medianFilter() const { return median_.get(); }
    DisparitySpeckleFilter* speckleFilter() const { return speckle_.get(); }
    DisparityHoleFiller* holeFiller() const { return holeFiller_.get(); }
    // The cost volume of the last run that kept one (width x height x D).
    const std::uint16_t* costVolume() const { return volume_.data(); }

private:
    // The census cost when it feeds semi-global matching directly, else null.
    StereoCostCensus* censusIntoSemiGlobal() const;
    void applyPostFilters(float* disparityOut);

    StereoMatcherParams params_;
    int maxCost_;
    std::int64_t x0_ = 0, y0_ = 0, dOff_ = 0, width_ = 0, height_ = 0, D_ = 0;
    AlignedBuffer<std::uint16_t> volume_;
    std::unique_ptr<StereoCost> cost_;
    std::unique_ptr<StereoAggr> aggregation_;
    std::unique_ptr<CostVolumeMinFilter> volumeFilter_;
    std::unique_ptr<StereoOpt> optimizer_;
    std::unique_ptr<DisparityMedianFilter> median_;
    std::unique_ptr<DisparitySpeckleFilter> speckle_;
    std::unique_ptr<DisparityHoleFiller> holeFiller_;
};
