/*
 * Hands the cameras of a chunk one after another to trackCameraMarkers with the task's frame
 * range, once the chunk is known to have frames and markers to work on. The first camera that
 * fails ends the run.
 */
#include "tasks/task_track_markers.h"

#include <cmath>
#include <iostream>
#include <vector>

#include "document/chunk.h"
#include "document/records/camera.h"
#include "foundation/progress.h"
#include "processing/markers/marker_tracking.h"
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
    // Null is refused before the applicability test, since the message for an inapplicable chunk
    // reads its frame count.
    if (!chunk)
        return false;
    if (!isApplicableToChunk(chunk)) {
        // A chunk lacking both frames and markers is reported as having too few frames.
        std::cout << (chunk->frameCount() < 2 ? "too few frames to track markers" : "no markers to track")
                  << std::endl;
        return false;
    }
    if (progress)
        progress->status("Tracking marker projections...");
    const std::vector<std::shared_ptr<CameraBase>> cameras = chunk->cameras();
    const double n = static_cast<double>(cameras.size());
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        // Of two cameras, the first reports into 0 to 50 and the second into 50 to 100. Without
        // cameras the loop never divides by n.
        ProgressCallbackAdaptor adaptor(progress, 100.0 * static_cast<double>(i) / n,
                                        100.0 * static_cast<double>(i + 1) / n, false);
        if (!trackCameraMarkers(*chunk, *cameras[i], frame_start, frame_end, &adaptor))
            return false;
    }
    if (progress)
        progress->progress(100);
    return true;
}
