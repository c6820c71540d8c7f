/*
 * Alternates bundle adjustment with point filtering on a CameraBlock. One filtering pass
 * triangulates, removes bad points and returns the net change, which the loop takes as its signal
 * to stop. The entries that take only settings first invalidate the points, so that these are
 * rebuilt from the current cameras; one then adjusts the cameras too, the other leaves them as
 * they are.
 */
#include "processing/sfm/tie_point_filtering.h"

#include <chrono>
#include <iostream>

#include "foundation/elapsed.h"
#include "processing/sfm/block_terms.h"

namespace SFM {

BlockOptimizerOptions filteringAdjustmentOptions() {
    BlockOptimizerOptions options;
    options.verbosity = 1;
    options.tolerance = 1e-6;
    options.iterations = 20;
    options.lossKind = 0;
    options.lossScale = 1.0;
    options.fitFlags = kFitF | kFitCxCy | kFitK1 | kFitK2 | kFitK3;
    options.observationWeight = 1.0;
    return options;
}

bool runFilteringAdjustment(CameraBlock& block, Progress* parent, double start, double end) {
    ProgressAdaptor progress(parent, start, end);
    return BlockOptimizer(block).run(filteringAdjustmentOptions(), &progress);
}

}  // namespace SFM

// Adding comes first, so new points face the same removals as old ones. The counts turn signed
// before the subtraction because removals can exceed additions: 3 added and 5 removed give -2, not
// a wrapped unsigned value.
std::int64_t CameraBlock::filterPoints(double threshold, const AlignSettings& settings) {
    const std::uint64_t added = triangulatePoints(threshold) + triangulateLines(threshold);
    const std::uint64_t far = removeFarLines(threshold) + removeFarPoints(threshold);
    const std::uint64_t inaccurate = removeInaccuratePoints(1e-6);
    const std::uint64_t invisible = removeInvisiblePoints();
    const std::uint64_t weak = removeWeakPoints();
    if (settings.verbose) {
        std::cout << "adding " << added << " points, " << far << " far (" << threshold << " threshold), "
                  << inaccurate << " inaccurate, " << invisible << " invisible, " << weak << " weak"
                  << std::endl;
    }
    triangulateMarkers();
    return static_cast<std::int64_t>(added) - static_cast<std::int64_t>(far + inaccurate + invisible + weak);
}

void CameraBlock::adjustAndFilter(double threshold, bool sigma, const AlignSettings& settings,
                                  SFM::Progress* progress) {
    constexpr int kPasses = 5;
    const auto start = std::chrono::steady_clock::now();
    if (sigma && settings.verbose)
        std::cout << "3 sigma filtering..." << std::endl;
    removeWeakPoints();
    for (int i = 0;; ++i) {
        removeWeakCameras(settings.verbose != 0, settings);
        SFM::runFilteringAdjustment(*this, progress, i * 100.0 / kPasses, (i + 1) * 100.0 / kPasses);
        if (sigma) {
            const double v = rmsError();
            if (settings.verbose)
                std::cout << "point variance: " << v << std::endl;
            // An error of 0.05 gives a threshold of 0.15. Below 1e-8 the last threshold stays, as
            // three times almost nothing would reject points over mere rounding.
            if (!(v < 1e-8))
                threshold = 3.0 * v;
        }
        const std::int64_t r = filterPoints(threshold, settings);
        // With sigma all five passes run; without it the loop ends once a pass adds no more than
        // it removes.
        if (!(sigma || r > 0) || i + 1 >= kPasses)
            break;
    }
    // A loop that stops after its first pass has only covered 0 to 20 percent.
    if (progress)
        progress->progress(100);
    std::cout << "optimized in " << secondsSince(start) << " seconds" << std::endl;
}

void CameraBlock::filterPoints(const AlignSettings& settings, SFM::Progress* progress) {
    invalidatePoints();
    // Gives the first adjustment points to work on, since all were just invalidated.
    filterPoints(settings.modelThreshold, settings);
    adjustAndFilter(settings.modelThreshold, settings.filterSigma != 0, settings, progress);
    removeFewViewPoints(settings.minCameras);
    removeWeakCameras(settings.verbose != 0, settings);
}

void CameraBlock::filterPoints(const AlignSettings& settings, ProgressCallback* progress) {
    ProgressSFM sink(progress);
    filterPoints(settings, static_cast<SFM::Progress*>(&sink));
}

void CameraBlock::retriangulate(const AlignSettings& settings) {
    invalidatePoints();
    filterPoints(settings.modelThreshold, settings);
    removeFewViewPoints(settings.minCameras);
    // Comes last, when the set of valid points is final.
    computePointScales();
}
