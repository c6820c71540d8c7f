// The refine points task: the photos of the aligned camera pairs that share a valid tie point
// matched again with a corner detector, for a refinement of the tie points that has no
// implementation yet; the frame keeps its cloud.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "processing/align/camera_aligner.h"
#include "tasks/photo_matcher/photo_matcher.h"
#include "tasks/task.h"

// Frame level, type 31, name "RefinePoints". The parameters travel under the keys of the fields'
// names; the thresholds are pixels and degrees as they stand.
class TaskRefinePoints : public AbstractTask {
public:
    float sfm_thresh_filter = 20.0f;  // pixels
    float sfm_thresh_model = 10.0f;   // pixels
    float sfm_thresh_angle = 2.0f;    // degrees
    std::int32_t sfm_match_level = 10;
    std::int32_t sfm_min_image = 2;
    std::int32_t point_limit = 1024;  // keypoints per photo
    bool filter_mask = false;

    int type() const override { return 31; }
    std::string name() const override { return "RefinePoints"; }
    int level() const override { return FrameLevel; }

    // Some camera, and some frame with tie points.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;

    // Matches the selected pairs into a new cloud and hands it to the refinement, which reports
    // failure: false in every case, and the frame's cloud stays the same object, unchanged.
    // Without tie points ("no tie points") or a pair to match ("too few aligned cameras", "no
    // aligned cameras share a tie point") nothing is matched.
    bool applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) override;

    const std::vector<TaskParamRow>& paramRows() const override;

    // Pairs (i, j), i < j, of positions in the frame's aligned cameras (ascending key order) whose
    // cameras both observe a track that has a valid point, in the order i, then j.
    static CameraPairs sharedPointPairs(const std::shared_ptr<Frame>& frame);
    CameraAligner aligner() const;
    PhotoMatcher matcher() const;
};
