// The track markers task: marker projections carried through the frame sequence of a chunk in
// the photos of each camera.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tasks/task.h"

// Chunk level, type 35, name "TrackMarkers".
class TaskTrackMarkers : public AbstractTask {
public:
    // Index (in the chunk's frame order, from 0) of the frame whose projections are tracked, and
    // of the last frame to receive them; below the first, tracking runs backwards. An index past
    // the last frame, or negative, stands for the last frame.
    std::int64_t frame_start = 0;
    std::int64_t frame_end = 0;

    int type() const override { return 35; }
    std::string name() const override { return "TrackMarkers"; }
    int level() const override { return ChunkLevel; }

    // The chunk has more than one frame and a marker.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;

    // Tracks every camera's projections over the range (trackCameraMarkers), camera i of n
    // reporting into [100 i / n, 100 (i + 1) / n]. Tracked projections are stored unpinned and
    // never replace a pinned one. False, at once, when a camera fails (a camera missing from a
    // frame, an unreadable photo); what earlier cameras wrote stays. True without cameras. False,
    // changing nothing, when the task is not applicable ("too few frames to track markers", "no
    // markers to track").
    bool applyToChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override;

    const std::vector<TaskParamRow>& paramRows() const override;
};
