// The classify ground points task: a frame's dense cloud sorted into ground and low points by the
// ground classifier, so that terrain products can be built from the ground class alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tasks/task.h"

// Frame level, type 8, name "ClassifyGroundPoints". The parameters travel under the keys given
// beside the fields, the classes as int32 and the lengths as doubles.
class TaskClassifyGroundPoints : public AbstractTask {
public:
    std::int32_t cls_from = -1;      // "cls_from": class of the points examined; -1 any class
    std::int32_t cls_to_low = 7;     // "cls_to_low": class of points below the ground surface
    std::int32_t cls_to_ground = 2;  // "cls_to_ground": class of ground points
    double cell_size = 50.0;         // "cell_size": metres, cells of the initial ground estimate
    double max_angle = 15.0;         // "max_angle": degrees, steepest step onto the surface
    double max_distance = 1.0;       // "max_distance": metres, farthest step onto the surface

    ~TaskClassifyGroundPoints() override;
    int type() const override { return 8; }
    std::string name() const override { return "ClassifyGroundPoints"; }
    int level() const override { return FrameLevel; }

    // The chunk is referenced in metric units (translation, rotation and scale set) and one of its
    // frames has a dense cloud.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;

    // False when not applicable or without a dense cloud (nothing changes; "no dense cloud" or
    // "chunk not referenced") or when the classifier
    // fails; true at once for a cloud without points. Exceptions of the classifier pass through.
    bool applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) override;

    const std::vector<TaskParamRow>& paramRows() const override;
};
