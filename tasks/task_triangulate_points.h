// The triangulate points task: the tie points of a chunk rebuilt for its cameras as they stand.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "processing/align/camera_aligner.h"
#include "tasks/task.h"

// Chunk level, type 36, name "TriangulatePoints". The thresholds are pixels and degrees as they
// stand, not fractions of the image size.
class TaskTriangulatePoints : public AbstractTask {
public:
    float filter_threshold = 20.0f;  // pixels
    float model_threshold = 10.0f;   // pixels: reprojection error a tie point may keep
    float angle_threshold = 2.0f;    // degrees
    std::int32_t match_level = 10;
    std::int32_t min_image = 2;  // least cameras a tie point needs to stay valid

    int type() const override { return 36; }
    std::string name() const override { return "TriangulatePoints"; }
    int level() const override { return ChunkLevel; }

    // Some frame has tie points and some camera is aligned.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;

    // Triangulates and filters the tie points of every frame (triangulateTiePoints) and, when the
    // chunk has no region yet, puts one around them. Cameras and calibrations are not changed.
    // A cancel is heard before the points load, before they are triangulated and before they are
    // written, and leaves them as they were. False, changing nothing, when the task is not
    // applicable ("no tie points", "no aligned cameras") or a part of the tie points does not read
    // (tiePointsRead).
    bool applyToChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override;

    const std::vector<TaskParamRow>& paramRows() const override;

    // One block, the thresholds as they stand; no 3-sigma filtering, which the triangulation
    // does not run.
    CameraAligner aligner() const;
};
