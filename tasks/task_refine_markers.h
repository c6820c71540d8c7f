// The refine markers task: the projections of the selected markers snap onto the centres of the
// round dark targets under them.
#pragma once

#include <memory>
#include <string>

#include "tasks/task.h"

// Frame level, type 30, name "RefineMarkers"; no parameters.
class TaskRefineMarkers : public AbstractTask {
public:
    int type() const override { return 30; }
    std::string name() const override { return "RefineMarkers"; }
    int level() const override { return FrameLevel; }

    // The chunk has a camera and a selected marker.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;

    // Refines the selected markers' projections in every photo that holds one
    // (refineMarkerProjections), camera by camera in ascending key order, with progress per
    // camera; cameras whose photo is missing or unreadable are skipped. Unselected markers are
    // untouched. False, changing nothing, without a frame or its chunk, or when the task is not
    // applicable to the chunk ("no photos to refine markers in", "no selected markers to refine").
    bool applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) override;
};
