/*
 * Runs the adjustment of a whole camera block and decides whether its result is good enough. The
 * full run alternates adjusting with filtering, averages sensors that share a key in between, and
 * ends in a pass or fail on the remaining reprojection error. A second entry point runs the
 * optimizer alone, with no filtering or merging. Both work in place on the block, and each has an
 * overload that wraps a progress callback and forwards to the main one.
 */
#include <cstdint>
#include <map>
#include <vector>

#include "processing/sfm/block_optimizer.h"
#include "processing/sfm/camera_block.h"
#include "processing/sfm/tie_point_filtering.h"

namespace {

// The calibration parameters averaged when sensors are merged.
constexpr double Calibration::*kMergedParameters[] = {
    &Calibration::fx,   &Calibration::fy, &Calibration::cx, &Calibration::cy,
    &Calibration::skew, &Calibration::k1, &Calibration::k2, &Calibration::k3,
    &Calibration::k4,   &Calibration::p1, &Calibration::p2,
};

// Stops at the first valid point, and looks at lines only when no point is valid.
bool anyValid(const CameraBlock& block) {
    for (const BlockPoint& point : block.points)
        if (point.flags & kBlockValid)
            return true;
    for (const BlockLine& line : block.lines)
        if (line.flags & kBlockValid)
            return true;
    return false;
}

}  // namespace

// The order matters: sensors are merged after the first adjustment has refined each one
// separately, and the second adjustment then runs on the merged calibrations. On false the block
// keeps its changes; nothing is rolled back.
bool CameraBlock::adjust(const AlignSettings& settings, SFM::Progress* progress) {
    invalidatePoints();
    fitTransform();
    filterPoints(settings.modelThreshold, settings);
    SFM::ProgressAdaptor filtering(progress, 0, 80);
    adjustAndFilter(settings.modelThreshold, false, settings, &filtering);
    mergeSensorsByKey();
    removeWeakCameras(settings.verbose != 0, settings);
    SFM::runFilteringAdjustment(*this, progress, 80, 100);
    removeFewViewPoints(settings.minCameras);
    removeWeakCameras(settings.verbose != 0, settings);
    // With no valid point or line the error has no terms and reads 0: that is no result.
    if (!anyValid(*this))
        return false;
    const double v = rmsError();
    // A NaN error fails both comparisons and so gives false.
    return v > -0.01 && v < settings.modelThreshold;
}

bool CameraBlock::adjust(const AlignSettings& settings, ProgressCallback* progress) {
    ProgressSFM sink(progress);
    // The cast selects the other overload; sink lives on the stack until that call returns.
    return adjust(settings, static_cast<SFM::Progress*>(&sink));
}

bool CameraBlock::optimize(std::int32_t fitFlags, std::int32_t iterations, double tolerance,
                           SFM::Progress* progress) {
    SFM::BlockOptimizerOptions options;
    options.verbosity = 1;
    options.tolerance = tolerance;
    options.iterations = iterations;
    options.lossKind = 0;
    options.lossScale = 1.0;
    options.fitFlags = fitFlags;
    options.observationWeight = 1.0;
    return SFM::BlockOptimizer(*this).run(options, progress);
}

bool CameraBlock::optimize(std::int32_t fitFlags, std::int32_t iterations, double tolerance,
                           ProgressCallback* progress) {
    ProgressSFM sink(progress);
    return optimize(fitFlags, iterations, tolerance, static_cast<SFM::Progress*>(&sink));
}

// Replaces sensors that share a key with one whose parameters are their mean, weighted by camera
// count. Sensors without a camera are dropped.
void CameraBlock::mergeSensorsByKey() {
    std::vector<std::uint64_t> cameraCount(sensors.size(), 0);
    for (const BlockCamera& camera : cameras)
        if (camera.sensor < sensors.size())
            ++cameraCount[camera.sensor];

    std::map<std::uint32_t, std::uint64_t> keyIndex;
    std::vector<std::uint64_t> newIndex(sensors.size(), 0);
    std::vector<BlockSensor> merged;
    std::vector<double> weight;
    for (std::size_t s = 0; s < sensors.size(); ++s) {
        if (cameraCount[s] == 0)
            continue;
        const double w = static_cast<double>(cameraCount[s]);
        const Calibration& source = sensors[s].calibration;
        const auto found = keyIndex.find(sensors[s].key);
        if (found == keyIndex.end()) {
            keyIndex.emplace(sensors[s].key, merged.size());
            newIndex[s] = merged.size();
            merged.push_back(sensors[s]);
            // Holds a weighted sum until the division below: fx 1000 with 3 cameras and 1040 with
            // 1 give 4040 / 4 = 1010. Fields outside the list stay as in the key's first used
            // sensor.
            for (double Calibration::*p : kMergedParameters)
                merged.back().calibration.*p *= w;
            weight.push_back(w);
        } else {
            newIndex[s] = found->second;
            Calibration& target = merged[found->second].calibration;
            for (double Calibration::*p : kMergedParameters)
                target.*p += w * (source.*p);
            weight[found->second] += w;
        }
    }
    for (std::size_t n = 0; n < merged.size(); ++n)
        for (double Calibration::*p : kMergedParameters)
            merged[n].calibration.*p /= weight[n];
    // Needs the old sensor count for its range check, so it runs before sensors is replaced.
    for (BlockCamera& camera : cameras)
        if (camera.sensor < sensors.size())
            camera.sensor = newIndex[camera.sensor];
    for (const BlockSensor& sensor : merged)
        SFM::printCalibration(sensor.calibration);
    sensors = std::move(merged);
}
