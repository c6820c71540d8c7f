// The optimize cameras task: the calibrations, poses and tie points of an aligned chunk refined by
// bundle adjustment, with a choice of the calibration parameters that may change.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tasks/task.h"

// Chunk level, type 29, name "OptimizeCameras". The switches travel as int 0 or 1 under the
// keys of the fields' names.
class TaskOptimizeCameras : public AbstractTask {
public:
    bool fit_f = true;       // focal length
    bool fit_cxcy = true;    // principal point
    bool fit_k1k2k3 = true;  // radial k1 to k3
    bool fit_aspect = true;  // fx and fy apart; only with fit_f
    bool fit_skew = true;
    bool fit_p1p2 = true;  // tangential
    bool fit_k4 = false;   // radial k4

    int type() const override { return 29; }
    std::string name() const override { return "OptimizeCameras"; }
    int level() const override { return ChunkLevel; }

    // Some frame has tie points and some camera is aligned.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;

    // The adjustment (optimizeWorkingCopy) on a working copy of the chunk, whose cameras,
    // calibrations, tie points, transform and metadata replace the chunk's when it finishes; the
    // depth maps, dense clouds and models, made for the old poses, then go. A cancel (aborted)
    // leaves the chunk as it was. False, with nothing changed, without a chunk, without tie points
    // in the active frame ("no tie points") or without an aligned camera in it ("no aligned
    // cameras").
    bool applyToChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override;
    // In place on a chunk no view shows: refits the chunk transform, loads every camera and the
    // tie points into a block, prunes its weak cameras, adjusts it (50 iterations, tolerance
    // 1e-10) and writes cameras, calibrations and points back. Records "optimize/duration"
    // (wall-clock seconds) and "optimize/<switch>" = "1" for every switch that is on; keys of
    // switches that are off stay as an earlier run left them.
    bool optimizeWorkingCopy(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) const;

    const std::vector<TaskParamRow>& paramRows() const override;

    // The calibration parameters the adjustment frees (the bits of CameraBlock::optimize).
    std::int32_t fitFlags() const;
};
