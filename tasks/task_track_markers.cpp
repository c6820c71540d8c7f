#include "tasks/task_track_markers.h"

#include <cmath>
#include <iostream>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "foundation/progress.h"
#include "processing/markers/marker_tracking.h"
#include "tasks/marker_projection_backup.h"
#include "tasks/task_params.h"

bool TaskTrackMarkers::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->frameCount() > 1 && chunk->markerCount() > 0;
}

const std::vector<TaskParamRow>& TaskTrackMarkers::paramRows() const {
    using T = TaskTrackMarkers;
    static const TaskParamRows rows = {
        param("frame_start", &T::frame_start).range(0, NAN),
        param("frame_end", &T::frame_end).range(0, NAN),
    };
    return rows;
}

bool TaskTrackMarkers::applyToChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    if (!chunk)
        return false;
    if (!isApplicableToChunk(chunk)) {
        std::cout << (chunk->frameCount() < 2 ? "too few frames to track markers" : "no markers to track")
                  << std::endl;
        return false;
    }
    if (progress)
        progress->status("Tracking marker projections...");
    const std::vector<std::shared_ptr<CameraBase>> cameras = chunk->cameras();
    const double n = static_cast<double>(cameras.size());
    // Each camera's track is written as it is found.
    std::vector<std::shared_ptr<Marker>> markers;
    for (const std::shared_ptr<Frame>& frame : chunk->frames())
        if (frame)
            for (const std::shared_ptr<Marker>& marker : frame->markers())
                markers.push_back(marker);
    // A failure partway, as a cancel, puts back every frame's markers.
    const MarkerProjectionBackup kept(markers);
    try {
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            ProgressCallbackAdaptor adaptor(progress, 100.0 * static_cast<double>(i) / n,
                                            100.0 * static_cast<double>(i + 1) / n, false);
            if (!trackCameraMarkers(*chunk, *cameras[i], frame_start, frame_end, &adaptor)) {
                kept.restore();
                return false;
            }
        }
        if (progress)
            progress->progress(100);
    } catch (...) {
        kept.restore();
        throw;
    }
    return true;
}
