/*
 * Refines an aligned chunk by bundle adjustment without touching it until the result is complete.
 * The entry point checks the active frame, makes a working copy, has it adjusted and then adopts
 * it in one last step. The adjustment moves cameras and tie points into a block, solves there and
 * writes both back, then notes duration and switches in the copy's metadata, which reaches the
 * chunk with the rest.
 */
#include "tasks/task_optimize_cameras.h"

#include <chrono>
#include <iostream>
#include <utility>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/elapsed.h"
#include "foundation/progress.h"
#include "processing/align/camera_block_loading.h"
#include "processing/align/camera_block_tracks.h"
#include "processing/align/chunk_transform_update.h"
#include "processing/align/fit_flags.h"
#include "processing/sfm/camera_block.h"
#include "tasks/alignment_working_copy.h"
#include "tasks/task_params.h"

// A wider test than the one made on running: it asks the whole chunk, whereas applyToChunk needs
// tie points and an aligned camera in the active frame and may still refuse.
bool TaskOptimizeCameras::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->hasPointCloud() && !chunk->alignedCameraKeys().empty();
}

const std::vector<TaskParamRow>& TaskOptimizeCameras::paramRows() const {
    using T = TaskOptimizeCameras;
    const char* dialog = "OptimizePhotosDialog";
    // Built once, on the first call. The rows hold member pointers rather than values, so one
    // table serves all instances.
    static const TaskParamRows rows = {
        param("fit_f", &T::fit_f).labelled(dialog, "Fit f"),
        param("fit_cxcy", &T::fit_cxcy).labelled(dialog, "Fit cx, cy"),
        param("fit_k1k2k3", &T::fit_k1k2k3).labelled(dialog, "Fit k1, k2, k3"),
        param("fit_aspect", &T::fit_aspect).labelled(dialog, "Fit aspect"),
        param("fit_skew", &T::fit_skew).labelled(dialog, "Fit skew"),
        param("fit_p1p2", &T::fit_p1p2).labelled(dialog, "Fit p1, p2"),
        param("fit_k4", &T::fit_k4).labelled(dialog, "Fit k4"),
    };
    return rows;
}

std::int32_t TaskOptimizeCameras::fitFlags() const {
    FitParameters parameters;
    parameters.fitF = fit_f;
    parameters.fitAspect = fit_aspect;
    parameters.fitCxCy = fit_cxcy;
    parameters.fitSkew = fit_skew;
    parameters.fitK1K2K3 = fit_k1k2k3;
    parameters.fitK4 = fit_k4;
    parameters.fitP1P2 = fit_p1p2;
    // The leading :: selects the free function; without it the name would find this member, which
    // takes no argument.
    return ::fitFlags(parameters);
}

bool TaskOptimizeCameras::applyToChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    if (!chunk)
        return false;
    const std::shared_ptr<Frame> frame = chunk->frame();
    const std::shared_ptr<PointCloud> cloud = frame ? frame->pointCloud() : nullptr;
    // Checked before the products go: an adjustment of nothing would only drop them.
    if (!cloud) {
        std::cout << "no tie points" << std::endl;
        return false;
    }
    if (frame->alignedCameraKeys().empty()) {
        std::cout << "no aligned cameras" << std::endl;
        return false;
    }
    // The adjustment runs on a working copy and replaces the chunk's cameras, tie points and
    // (dropped) products only when it finishes: a cancel leaves the chunk as it was.
    const std::shared_ptr<Chunk> working = alignmentWorkingCopy(*chunk);
    if (!working || !optimizeWorkingCopy(working, progress))
        return false;
    adoptAlignment(chunk, working, true);
    return true;
}

bool TaskOptimizeCameras::optimizeWorkingCopy(const std::shared_ptr<Chunk>& chunk,
                                              ProgressCallback* progress) const {
    // Checked again because this method is public and can be called without applyToChunk.
    const std::shared_ptr<Frame> frame = chunk->frame();
    const std::shared_ptr<PointCloud> cloud = frame ? frame->pointCloud() : nullptr;
    if (!cloud)
        return false;
    cloud->cleanup();
    updateTransform(chunk);

    const std::int32_t flags = fitFlags();
    if (progress)
        progress->status("Optimizing point cloud...");
    // The recorded duration covers loading, adjustment and writing back, but not the cleanup and
    // transform refit above.
    const auto start = std::chrono::steady_clock::now();
    CameraBlock block;
    loadCameras(block, chunk, chunk->cameraKeys());
    loadPoints(block, chunk);
    // Pruned after loading and before the adjustment, so that weak cameras have no part in the
    // solution.
    block.removeWeakCameras(true);
    block.optimize(flags, 50, 1e-10, progress);
    applyCameras(block, chunk);
    applyPoints(block, chunk);

    const std::shared_ptr<MetaData> meta = chunk->meta();
    meta->setValue("optimize/duration", doubleToString(secondsSince(start)));
    const std::pair<const char*, bool> switches[] = {
        {"optimize/fit_f", fit_f},       {"optimize/fit_aspect", fit_aspect},
        {"optimize/fit_cxcy", fit_cxcy}, {"optimize/fit_k1k2k3", fit_k1k2k3},
        {"optimize/fit_p1p2", fit_p1p2}, {"optimize/fit_skew", fit_skew},
        {"optimize/fit_k4", fit_k4},
    };
    // With the default switches this writes six keys and leaves "optimize/fit_k4" alone.
    for (const auto& entry : switches)
        if (entry.second)
            meta->setValue(entry.first, "1");
    return true;
}
