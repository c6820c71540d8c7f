/*
 * Builds a stereo pipeline from a parameter record and drives it tile by tile. The constructor
 * makes each component once or leaves its pointer null, and the later steps test that pointer, so
 * a missing optional stage is passed over. The images go in through prepare8u or prepare32f, which
 * must succeed before run. Each run sizes the buffers in allocate, then either feeds census rows
 * on demand into semi-global matching or passes one full volume in place from stage to stage. Both
 * ways end in applyPostFilters.
 */
#include "processing/dense/stereo/stereo_matcher.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "processing/dense/stereo/census_cost.h"
#include "processing/dense/stereo/cost_aggregation.h"
#include "processing/dense/stereo/disparity_filters.h"
#include "processing/dense/stereo/matching_costs.h"
#include "processing/dense/stereo/pixel_to_pixel.h"
#include "processing/dense/stereo/scanline_optimisers.h"
#include "processing/dense/stereo/semi_global.h"
#include "processing/dense/stereo/winner_take_all.h"

namespace {

// m is the already lowered maximum cost, not p.maxCost. A kind outside 1 to 5 gives null, which
// the prepare functions pass over and run refuses.
std::unique_ptr<StereoCost> makeCost(const StereoMatcherParams& p, int m) {
    switch (p.costKind) {
        case 1:
            return std::make_unique<StereoCostAD>(m);
        case 2:
            return std::make_unique<StereoCostSD>(m);
        case 3:
            return std::make_unique<StereoCostCensus>(p.censusSize, m);
        case 4:
            return std::make_unique<StereoCostRank>(p.censusSize, m);
        case 5:
            return std::make_unique<StereoCostMI>(m);
        default:
            return nullptr;
    }
}

std::unique_ptr<StereoAggr> makeAggregation(const StereoMatcherParams& p) {
    switch (p.aggregationKind) {
        case 1:
            return std::make_unique<StereoAggrBox>(p.aggregationWidth, p.aggregationHeight);
        case 2:
            return std::make_unique<StereoAggrASW>(p.aggregationWidth, p.aggregationHeight,
                                                   p.aswSpatialConstant, p.aswColourConstant);
        default:
            return nullptr;
    }
}

// Any kind outside 1 to 7 gives null; run then ends its volume work without writing disparities
// and goes on to the post-filters. The curvature threshold is shared by kinds 1, 4, 6 and 7, so
// changing it affects whichever of them is chosen.
std::unique_ptr<StereoOpt> makeOptimizer(const StereoMatcherParams& p) {
    switch (p.optimizerKind) {
        case 1:
            return std::make_unique<StereoOptWTA>(p.curvatureThreshold, p.leftRightCheck);
        case 2:
            return std::make_unique<StereoOptSO>(p.scanlinePenalty, p.scanlineIntensityThreshold,
                                                 p.scanlinePenaltyFactor);
        case 3:
            return std::make_unique<StereoOptDP>(p.scanlinePenalty, p.scanlineIntensityThreshold,
                                                 p.scanlinePenaltyFactor, p.occlusionPenalty);
        case 4:
            return std::make_unique<StereoOptRDP>(p.scanlinePenalty, p.scanlineIntensityThreshold,
                                                  p.scanlinePenaltyFactor, p.curvatureThreshold);
        case 5:
            return std::make_unique<StereoOptCVDP>();
        case 6:
            return std::make_unique<StereoOptORDP>(p.scanlinePenalty, p.scanlineIntensityThreshold,
                                                   p.scanlinePenaltyFactor, p.curvatureThreshold);
        case 7:
            return std::make_unique<StereoOptSG>(p.pathCount, p.P1, p.P2, p.curvatureThreshold,
                                                 p.leftRightCheck);
        default:
            return nullptr;
    }
}

// The largest cost whose box sums over the window stay within 16 bits.
int boxLimitedCost(int maxCost, int width, int height) {
    // A window without area has no box sum to bound, and a zero side would divide by zero below.
    if (width <= 0 || height <= 0)
        return maxCost;
    // Dividing twice gives the same floor as dividing by the area, without forming a product that
    // could overflow int. For 17 x 17: 65535 / 17 = 3855 and 3855 / 17 = 226, and 289 costs of 226
    // sum to 65314.
    return std::min(maxCost, (65535 / width) / height);
}

}  // namespace

StereoMatcher::StereoMatcher(const StereoMatcherParams& params)
    : params_(params),
      maxCost_(params.aggregationKind == 1
                   ? boxLimitedCost(params.maxCost, params.aggregationWidth, params.aggregationHeight)
                   : params.maxCost) {
    // Takes maxCost_, which the initialiser list has already lowered for a box aggregation;
    // params_.maxCost keeps the caller's value.
    cost_ = makeCost(params_, maxCost_);
    aggregation_ = makeAggregation(params_);
    if (params_.volumeFilterSize > 1)
        volumeFilter_ = std::make_unique<CostVolumeMinFilter>(params_.volumeFilterSize);
    optimizer_ = makeOptimizer(params_);
    // Each post-filter from its own field.
    if (params_.medianFilter != 0)
        median_ = std::make_unique<DisparityMedianFilter>();
    if (params_.speckleFilter != 0)
        speckle_ = std::make_unique<DisparitySpeckleFilter>(params_.speckleFilter);
    if (params_.holeFiller != 0)
        holeFiller_ = std::make_unique<DisparityHoleFiller>();
}

// Defined here because the header only forward-declares the filter classes, and unique_ptr needs
// the complete types to delete them.
StereoMatcher::~StereoMatcher() = default;

// An absent component counts as prepared, so a record without a cost succeeds here and fails only
// in run. After a false, the components earlier in the order have already taken the new images
// while the later ones have not, so the whole preparation has to be repeated before a run.
bool StereoMatcher::prepare8u(const std::uint8_t* left, const std::uint8_t* right, int reserved, int W, int H,
                              int channels) {
    if (cost_ && !cost_->prepare8u(left, right, reserved, W, H, channels))
        return false;
    if (aggregation_ && !aggregation_->prepare8u(left, right, W, H, channels))
        return false;
    if (optimizer_ && !optimizer_->prepare8u(left, right, W, H, channels))
        return false;
    return true;
}

bool StereoMatcher::prepare32f(const float* left, const float* right, int reserved, int W, int H,
                               int channels) {
    if (cost_ && !cost_->prepare32f(left, right, reserved, W, H, channels))
        return false;
    if (aggregation_ && !aggregation_->prepare32f(left, right, W, H, channels))
        return false;
    if (optimizer_ && !optimizer_->prepare32f(left, right, W, H, channels))
        return false;
    return true;
}

// An aggregation or a volume filter works on a whole volume, so either one rules the shortcut out.
// A dynamic_cast of a null pointer is null, which covers a missing optimiser or cost as well.
// allocate and run both ask this function, so they agree on whether volume_ is needed.
StereoCostCensus* StereoMatcher::censusIntoSemiGlobal() const {
    if (aggregation_ || volumeFilter_ || !dynamic_cast<StereoOptSG*>(optimizer_.get()))
        return nullptr;
    return dynamic_cast<StereoCostCensus*>(cost_.get());
}

bool StereoMatcher::allocate(int x0, int y0, int dOff, int width, int height, int D) {
    // Tested before the conversion to size_t below, which would turn a negative size into a huge
    // one.
    if (width < 0 || height < 0 || D < 0)
        return false;
    if (censusIntoSemiGlobal()) {
        // The costs are made row by row; no volume.
    } else if (width != width_ || height != height_ || D != D_) {
        // The recorded shape is cleared before the resize, so that if the resize throws, a retry
        // with the same non-empty size does not match the old record and skip the allocation.
        width_ = height_ = D_ = 0;
        volume_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                       static_cast<std::size_t>(D));
        width_ = width;
        height_ = height;
        D_ = D;
    }
    x0_ = x0;
    y0_ = y0;
    dOff_ = dOff;
    // The post-filters are sized outside the shape test because they also run after the census
    // path, which never updates width_, height_ and D_.
    if (median_ && !median_->resize(width, height))
        return false;
    if (speckle_ && !speckle_->resize(width, height))
        return false;
    if (holeFiller_ && !holeFiller_->resize(width, height))
        return false;
    return true;
}

bool StereoMatcher::run(int x0, int y0, int dOff, int width, int height, int D, float* disparityOut,
                        float* costOut) {
    if (!allocate(x0, y0, dOff, width, height, D))
        return false;
    if (StereoCostCensus* census = censusIntoSemiGlobal()) {
        // This path bypasses the cost's compute, so the tile is checked here before any row is
        // made.
        if (!census->tileInside(x0, y0, width, height, D))
            return false;
        // Turns tile row t and columns [u0, u1) into image terms: with x0 = 10, u0 = 4 and u1 = 20
        // the row starts at image column 14 and has 16 pixels. It captures this call's locals by
        // reference, so it must not be kept beyond run.
        const StereoOptSG::CostRowSource rows = [&](int t, int u0, int u1, std::uint16_t* rowVolume) {
            census->computeRow(x0 + u0, y0, dOff, u1 - u0, D, t, rowVolume);
        };
        // The static_cast is sound because censusIntoSemiGlobal returned non-null only after a
        // dynamic_cast to the same type.
        if (!static_cast<StereoOptSG*>(optimizer_.get())
                 ->computeByRows(x0, y0, dOff, width, height, D, rows, disparityOut, costOut))
            return false;
        applyPostFilters(disparityOut);
        return true;
    }
    // Without a cost there is no volume to go on with.
    if (!cost_ || !cost_->compute(x0, y0, dOff, width, height, D, volume_.data()))
        return false;
    if (aggregation_ && !aggregation_->compute(x0, y0, dOff, width, height, D, volume_.data()))
        return false;
    if (volumeFilter_ && !volumeFilter_->apply(volume_.data(), width, height))
        return false;
    if (optimizer_ &&
        !optimizer_->compute(x0, y0, dOff, width, height, D, volume_.data(), disparityOut, costOut))
        return false;
    // Only the disparities are filtered; costOut keeps the optimiser's costs, and a later chunk is
    // compared with those. The filters run after each chunk, on the result combined so far.
    applyPostFilters(disparityOut);
    return true;
}

// An empty heard is passed on to the census cost as null, since a lambda wrapped around it would
// throw std::bad_function_call when called.
void StereoMatcher::setHeard(std::function<void(double done)> heard) {
    // The census pass over the whole pair comes before any of the optimiser's work.
    if (auto* census = dynamic_cast<StereoCostCensus*>(cost_.get()))
        census->setHeard(heard ? std::function<void()>([heard] { heard(0.0); }) : nullptr);
    // The move comes last because the census lambda above copies heard; moved earlier, that copy
    // could be empty.
    if (auto* sg = dynamic_cast<StereoOptSG*>(optimizer_.get()))
        sg->setHeard(std::move(heard));
}

// Works in place on a width x height array, with the sizes the last allocate gave the filters.
void StereoMatcher::applyPostFilters(float* disparityOut) {
    if (median_)
        median_->apply(disparityOut);
    if (speckle_)
        speckle_->apply(disparityOut);
    if (holeFiller_)
        holeFiller_->apply(disparityOut);
    // The second median pass smooths what the speckle filter and the hole filler have just
    // changed.
    if (median_)
        median_->apply(disparityOut);
}
