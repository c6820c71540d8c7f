// The build model task: the polygonal mesh of a frame from its dense cloud or its tie points, by
// one of four surface generators, reduced to a target face count, coloured and annotated.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "tasks/task.h"

class MeshModel;
class PoissonModelBuilder;

// Frame level, type 5, name "BuildModel". The parameters travel under the fields' names, the
// ints as int32, "face_count_custom" as an int32 (clamped), "sharpness" as a float and
// "classes" as an ascending int32 array.
class TaskBuildModel : public AbstractTask {
public:
    enum SurfaceType : std::int32_t { Arbitrary = 0, HeightField = 1 };
    enum SourceData : std::int32_t { SparsePoints = 0, DensePoints = 1 };
    enum Interpolation : std::int32_t {
        DisabledInterpolation = 0,
        EnabledInterpolation = 1,
        Extrapolated = 2
    };
    enum FaceCountPreset : std::int32_t { LowFaceCount = 1, MediumFaceCount = 2, HighFaceCount = 3 };

    std::int32_t surface_type = Arbitrary;  // any non-zero value is a height field
    std::int32_t source_data = DensePoints;
    std::int32_t interpolation = EnabledInterpolation;
    std::int32_t face_count = MediumFaceCount;  // another value uses face_count_custom
    std::int64_t face_count_custom = 200000;    // 0: no target
    float sharpness = 4.0f;                     // Poisson sharpness for tie-point input
    std::set<std::int32_t> classes;             // dense-cloud point classes; empty: all

    // Face counts of the three presets: N / 45, N / 15 and N / 5.
    struct FaceCountPresets {
        std::uint64_t low = 0, medium = 0, high = 0;
    };

    ~TaskBuildModel() override;
    int type() const override { return 5; }
    std::string name() const override { return "BuildModel"; }
    int level() const override { return FrameLevel; }

    // A frame of the chunk has tie points or a dense cloud.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;

    // Replaces the frame's model by a new one. The input the chosen generator reads is checked
    // before the old model goes: without it the run returns false with "no tie points" or
    // "no dense cloud", with a null region "null region", and without a point of that input in
    // the region (not removed, of the chosen classes) "no points in the region" or "no points of
    // the chosen classes in the region"; the frame keeps its model.
    // The new model is built beside the old one and replaces it only at the end: a failing
    // generator, an empty surface or a failed colouring (false) and an exception (aborted on
    // cancel) leave the frame's model as it was.
    bool applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) override;

    const std::vector<TaskParamRow>& paramRows() const override;

    // N is the number of dense points (not removed) inside the chunk's region, at least 900000,
    // or of valid tie points inside it, at least 450000; all zero when the input is missing.
    static FaceCountPresets denseFaceCountPresets(const Frame& frame);
    static FaceCountPresets sparseFaceCountPresets(const Frame& frame);
    // The target of a run on the frame: the preset's count, or face_count_custom.
    std::uint64_t targetFaceCount(const Frame& frame) const;
    // The Poisson settings of a run: interpolation trims the surface to the data, and the
    // sharpness applies to tie points only (0 for dense points).
    void configurePoisson(PoissonModelBuilder& builder) const;

private:
    bool hasGeneratorInput(const Frame& frame) const;
    // Why the generators cannot build in the chunk's region (null: they can); progress hears the
    // walk every so many nodes or tie points.
    const char* regionRefusal(const Frame& frame, ProgressCallback* progress) const;
    bool buildModel(const std::shared_ptr<Frame>& frame, ProgressCallback* progress);
    bool generateArbitraryMls(Frame& frame, MeshModel& model, ProgressCallback* progress);
    bool generateArbitraryPoisson(Frame& frame, MeshModel& model, ProgressCallback* progress);
    bool generateHeightFieldFiltered(Frame& frame, MeshModel& model, std::uint64_t target,
                                     ProgressCallback* progress);
    bool generateHeightFieldGrid(Frame& frame, MeshModel& model, std::uint64_t target,
                                 ProgressCallback* progress);
    bool colorizeVertices(Frame& frame, MeshModel& model, ProgressCallback* progress);
};
