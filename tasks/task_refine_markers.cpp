/*
 * Refines the selected markers of one frame: it checks the chunk, gathers the cameras those
 * markers are projected in, then refines camera by camera. The projections are copied before the
 * first change, so an exception on the way puts them back and still reaches the caller.
 */
#include "tasks/task_refine_markers.h"

#include <iostream>
#include <set>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "foundation/progress.h"
#include "processing/markers/marker_refinement.h"
#include "tasks/marker_projection_backup.h"

bool TaskRefineMarkers::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->cameraCount() > 0 && chunk->selectedMarkerCount() > 0;
}

bool TaskRefineMarkers::applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    if (!frame)
        return false;
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk)
        return false;
    if (!isApplicableToChunk(chunk)) {
        // The check fails for either reason, so the camera count is asked again to pick the line;
        // a chunk with neither photos nor a selection reports the photos.
        std::cout << (chunk->cameraCount() > 0 ? "no selected markers to refine"
                                               : "no photos to refine markers in")
                  << std::endl;
        return false;
    }
    if (progress)
        progress->status("Refining markers...");
    const std::vector<std::shared_ptr<Marker>> markers = frame->markersByKeys(frame->selectedMarkerKeys());
    // A set, so a camera that holds several of the markers is visited once, with all the markers
    // passed together.
    std::set<std::int32_t> cameraKeys;
    for (const std::shared_ptr<Marker>& marker : markers) {
        const std::set<std::int32_t> keys = marker->cameraKeys();
        cameraKeys.insert(keys.begin(), keys.end());
    }
    const std::vector<std::shared_ptr<Camera>> cameras = frame->camerasByKeys(cameraKeys);
    // Refined in place photo by photo: a cancel after the first photo puts the earlier ones back.
    const MarkerProjectionBackup kept(markers);
    try {
        // The progress call is inside the try block too, so an exception thrown from it also
        // restores the projections.
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            if (progress)
                progress->progress(100.0 * static_cast<double>(i) / static_cast<double>(cameras.size()));
            refineMarkerProjections(*cameras[i], markers);
        }
        if (progress && !cameras.empty())
            progress->progress(100);
    } catch (...) {
        kept.restore();
        throw;
    }
    return true;
}
