// The build UV task: texture coordinates for a frame's model by one of five mapping modes,
// computed on a copy (optionally through a decimated working mesh whose coordinates are carried
// back), which then replaces the frame's model.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tasks/task.h"

class MeshModel;

// Frame level, type 7, name "BuildUV". Modes (MappingMode): 0 none, 1 generic, 2 adaptive
// orthophoto, 3 orthophoto, 4 camera, 5 spherical. "camera" travels as uint32, "decimate_target"
// as an int32 (clamped), the limits of the generic mapping as doubles.
class TaskBuildUV : public AbstractTask {
public:
    std::int32_t mapping_mode = 1;
    std::int32_t texture_count = 1;
    std::uint32_t camera = 0xffffffffu;    // camera key of mode 4; the default names no camera
    float orthophoto_thresh = 0.5f;        // adaptive orthophoto mapping
    std::int64_t decimate_target = 50000;  // working copy's faces in modes 1, 2, 5; 0: none
    std::int32_t parameterizer = 1;        // generic mapping's flattening method
    double max_overlap = 0.0001;
    double max_scaling = 20.0;
    double min_fill_ratio = 0.25;

    int type() const override { return 7; }
    std::string name() const override { return "BuildUV"; }
    int level() const override { return FrameLevel; }

    // Some frame of the chunk has a model and some camera is aligned.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;

    // Mode 0: true, nothing touched. Otherwise the model is mapped on a copy (no pages) that
    // replaces it, with the "atlas/" metadata rewritten: "atlas/atlas_mapping_mode",
    // "atlas/atlas_count" and "atlas/duration_uv" (seconds). False, with the frame's model as it
    // was, without frame, applicable chunk or model ("no model", "no aligned cameras"), for a mode
    // outside 0 to 5 ("unknown mapping mode"), a missing camera in mode 4, or a failing mapping; a
    // cancel leaves it as it was too.
    bool applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) override;

    const std::vector<TaskParamRow>& paramRows() const override;

    // Maps mesh (its UV mesh cleared first) in the task's mode. Modes 1, 2 and 5 work on a copy
    // decimated to decimate_target faces when the mesh has more (progress: decimation 0-40,
    // mapping 40-70, transfer 70-100; else the mapping alone 0-100). False for a null mesh or a
    // mode outside 1 to 5.
    bool mapMesh(const std::shared_ptr<Chunk>& chunk, MeshModel* mesh, ProgressCallback* progress) const;
};
