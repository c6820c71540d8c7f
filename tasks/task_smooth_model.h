// The smooth model task: Laplacian smoothing of a frame's mesh in place, a fixed number of passes
// that each move every vertex to the weighted mean of its edge neighbours, boundary vertices to
// the mean of their boundary neighbours only. Faces, vertex count and UV mesh stay as they are.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tasks/task.h"

class MeshModel;
class ProgressCallback;

// Frame level, type 34, name "SmoothModel". "npasses" travels as int32 and "cotangent_weghts"
// (the key keeps that spelling on the wire) as int 0 or 1.
class TaskSmoothModel : public AbstractTask {
public:
    // The passes a record or script may ask for.
    static constexpr std::int32_t kMaxPasses = 1000;

    std::int32_t npasses = 3;       // 1 to kMaxPasses; a task set to 0 or less smooths nothing
    bool cotangent_weghts = false;  // cotangent instead of uniform edge weights

    int type() const override { return 34; }
    std::string name() const override { return "SmoothModel"; }
    int level() const override { return FrameLevel; }

    // Some frame of the chunk has a model.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;

    // Smooths the frame's model and marks it modified (geometry), also when no pass runs; false
    // without frame, or without model ("no model"). A cancel (aborted from progress, heard every
    // few thousand faces of each pass) leaves the model as it was.
    bool applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) override;

    const std::vector<TaskParamRow>& paramRows() const override;

    // The passes on the mesh alone. An edge used by exactly one face is a boundary edge; a vertex
    // on one becomes the uniform mean of its boundary neighbours whatever the weighting. With
    // cotangent weights an edge weighs the cotangents of its opposite corners (1 for a degenerate
    // corner); vertices whose weights sum to 0 or less, and vertices no face uses, stay put.
    // Positions of a pass are computed from those of the previous pass, in double precision.
    // progress (may be null) hears of every pass and every few thousand faces, and before the
    // vertices change; aborted thrown from it leaves the model as it was.
    static void smoothMesh(MeshModel& model, std::int32_t passes, bool cotangentWeights,
                           ProgressCallback* progress = nullptr);
};
