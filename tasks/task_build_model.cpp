#include "tasks/task_build_model.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/frame_base.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/elapsed.h"
#include "foundation/progress.h"
#include "numerics/matrix.h"
#include "processing/mesh/height_field_mesh.h"
#include "processing/mesh/mls_mesh_builder.h"
#include "processing/mesh/poisson_model_builder.h"
#include "processing/mesh/region_overlap.h"
#include "processing/mesh/vertex_colors.h"
#include "processing/texture/mesh_decimation.h"
#include "tasks/task_params.h"

namespace {

TaskBuildModel::FaceCountPresets presetsOf(std::uint64_t n) {
    return {n / 45, n / 15, n / 5};
}

std::set<int> classSet(const std::set<std::int32_t>& classes) {
    return std::set<int>(classes.begin(), classes.end());
}

// Nodes or tie points looked at between two reports of the region check.
constexpr std::uint64_t kRegionCheckItems = 4096;

// Whether a dense point the generators read (the deepest level's, not removed, of one of the
// classes, all when empty) lies in the chunk's region. Stops at the first, so a cloud that fills
// its region is settled at once; an empty region walks only the nodes that overlap it.
bool denseRegionHoldsPoints(const Chunk& chunk, const DenseCloud& cloud,
                            const std::set<std::int32_t>& classes, ProgressCallback* progress) {
    Region region = chunk.frameBase()->region();
    transformRegion(region, invertMatrix4x4(cloud.transform()));
    const std::int32_t deepest = cloud.depth() - 1;
    std::uint64_t visited = 0;
    for (DenseCloudIterator it(cloud); it.valid(); it.next()) {
        if (progress && ++visited % kRegionCheckItems == 0)
            progress->progress(0);
        if (!regionOverlapsBox(region, it.box())) {
            it.skipChildren();
            continue;
        }
        if (it.level() != deepest)
            continue;
        const DensePoint* points = it.points();
        const vector3d step = it.cellSize();
        const vector3d low = it.box().min;
        for (std::uint64_t i = 0, count = it.pointCount(); i < count; ++i) {
            const DensePoint& p = points[i];
            if (p.removed() || (!classes.empty() && !classes.count(p.classByte & kDenseClassMask)))
                continue;
            if (region.contains({low.x + p.x * step.x, low.y + p.y * step.y, low.z + p.z * step.z}))
                return true;
        }
    }
    return false;
}

// Whether a valid tie point lies in the chunk's region.
bool sparseRegionHoldsPoints(const Chunk& chunk, const PointCloud& cloud, ProgressCallback* progress) {
    const std::shared_ptr<PointCloud::Points> points = cloud.points();
    if (!points)
        return false;
    const Region& region = chunk.frameBase()->region();
    std::uint64_t visited = 0;
    for (const PointCloudPoint& p : points->records()) {
        if (progress && ++visited % kRegionCheckItems == 0)
            progress->progress(0);
        if ((p.flags & PointCloud::Valid) && region.contains(vector3d(p.x, p.y, p.z)))
            return true;
    }
    return false;
}

}  // namespace

TaskBuildModel::~TaskBuildModel() = default;

bool TaskBuildModel::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->frameCount() > 0 && (chunk->hasPointCloud() || chunk->hasDenseCloud());
}

TaskBuildModel::FaceCountPresets TaskBuildModel::denseFaceCountPresets(const Frame& frame) {
    const std::shared_ptr<Chunk> chunk = frame.chunk();
    const std::shared_ptr<DenseCloud> cloud = frame.denseCloud();
    if (!chunk || !cloud)
        return {};
    Region region = chunk->frameBase()->region();
    transformRegion(region, invertMatrix4x4(cloud->transform()));
    const std::int32_t deepest = cloud->depth() - 1;
    std::uint64_t n = 0;
    for (DenseCloudIterator it(*cloud); it.valid(); it.next()) {
        if (!regionOverlapsBox(region, it.box())) {
            it.skipChildren();
            continue;
        }
        if (it.level() != deepest)
            continue;
        // The node's spacing once, each position as DenseCloudIterator::point gives it.
        const DensePoint* points = it.points();
        const vector3d step = it.cellSize();
        const vector3d low = it.box().min;
        for (std::uint64_t i = 0, count = it.pointCount(); i < count; ++i) {
            const DensePoint& p = points[i];
            if (!p.removed() &&
                region.contains({low.x + p.x * step.x, low.y + p.y * step.y, low.z + p.z * step.z}))
                ++n;
        }
    }
    return presetsOf(std::max<std::uint64_t>(n, 900000));
}

TaskBuildModel::FaceCountPresets TaskBuildModel::sparseFaceCountPresets(const Frame& frame) {
    const std::shared_ptr<Chunk> chunk = frame.chunk();
    const std::shared_ptr<PointCloud> cloud = frame.pointCloud();
    if (!chunk || !cloud)
        return {};
    const std::shared_ptr<PointCloud::Points> points = cloud->points();
    if (!points)
        return {};
    const Region& region = chunk->frameBase()->region();
    std::uint64_t n = 0;
    for (const PointCloudPoint& p : points->records())
        if ((p.flags & PointCloud::Valid) && region.contains(vector3d(p.x, p.y, p.z)))
            ++n;
    return presetsOf(std::max<std::uint64_t>(n, 450000));
}

std::uint64_t TaskBuildModel::targetFaceCount(const Frame& frame) const {
    const auto custom = static_cast<std::uint64_t>(face_count_custom);
    if (face_count == 0)
        return custom;
    const FaceCountPresets presets =
        source_data != 0 ? denseFaceCountPresets(frame) : sparseFaceCountPresets(frame);
    switch (face_count) {
        case LowFaceCount:
            return presets.low;
        case MediumFaceCount:
            return presets.medium;
        case HighFaceCount:
            return presets.high;
        default:
            return custom;
    }
}

void TaskBuildModel::configurePoisson(PoissonModelBuilder& builder) const {
    builder.trim = interpolation == EnabledInterpolation;
    builder.pointWeight = source_data != 0 ? 0.0f : sharpness;
}

// The generators without interpolation read the dense cloud whatever the source says; the others
// read the source.
bool TaskBuildModel::hasGeneratorInput(const Frame& frame) const {
    if (interpolation == DisabledInterpolation || source_data != 0)
        return frame.denseCloud() != nullptr;
    return frame.pointCloud() != nullptr;
}

bool TaskBuildModel::applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    if (!frame)
        return false;
    // The input is checked before the old model goes, so a refusal leaves the frame as it was.
    if (source_data == SparsePoints && !frame->pointCloud()) {
        std::cout << "no tie points" << std::endl;
        return false;
    }
    if (!hasGeneratorInput(*frame)) {
        // What the generators other than the sparse Poisson one read.
        std::cout << "no dense cloud" << std::endl;
        return false;
    }
    // Every generator builds inside the region from the points in it: without them it would fail
    // with nothing to say why.
    if (const char* refusal = regionRefusal(*frame, progress)) {
        std::cout << refusal << std::endl;
        return false;
    }
    // The old model stays until the new one is stored, so a failed or cancelled run keeps it.
    return buildModel(frame, progress);
}

const char* TaskBuildModel::regionRefusal(const Frame& frame, ProgressCallback* progress) const {
    const std::shared_ptr<Chunk> chunk = frame.chunk();
    if (!chunk || chunk->frameBase()->region().isNull())
        return "null region";
    const bool dense = interpolation == DisabledInterpolation || source_data != 0;
    const std::shared_ptr<DenseCloud> denseCloud = dense ? frame.denseCloud() : nullptr;
    const std::shared_ptr<PointCloud> tiePoints = dense ? nullptr : frame.pointCloud();
    // A source that went meanwhile is the generator's to refuse.
    if ((dense && !denseCloud) || (!dense && !tiePoints))
        return nullptr;
    if (dense ? denseRegionHoldsPoints(*chunk, *denseCloud, classes, progress)
              : sparseRegionHoldsPoints(*chunk, *tiePoints, progress))
        return nullptr;
    return dense && !classes.empty() ? "no points of the chosen classes in the region"
                                     : "no points in the region";
}

bool TaskBuildModel::buildModel(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    const std::shared_ptr<MeshModel> model = MeshModel::create();
    const std::uint64_t target = targetFaceCount(*frame);
    const auto start = std::chrono::steady_clock::now();
    const bool heightField = surface_type != Arbitrary;

    bool generated = false;
    {
        ProgressCallbackAdaptor generation(progress, 0, 90, true);
        if (heightField)
            generated = interpolation != DisabledInterpolation
                            ? generateHeightFieldGrid(*frame, *model, target, &generation)
                            : generateHeightFieldFiltered(*frame, *model, target, &generation);
        else
            generated = interpolation != DisabledInterpolation
                            ? generateArbitraryPoisson(*frame, *model, &generation)
                            : generateArbitraryMls(*frame, *model, &generation);
    }
    if (!generated || model->mesh().faces.empty())
        return false;

    // A height field got its target from the generator.
    if (target != 0 && target < model->mesh().faces.size() && !heightField) {
        ProgressCallbackAdaptor decimation(progress, 90, model->hasColours() ? 100 : 95, true);
        std::cout << "decimating mesh (" << model->mesh().faces.size() << " -> " << target << ")"
                  << std::endl;
        decimation.status("Decimating mesh...");
        decimateModel(*model, *model, &decimation, target);
        decimation.progress(100);
    }
    if (!model->hasColours()) {
        ProgressCallbackAdaptor colouring(progress, 95, 100, true);
        if (!colorizeVertices(*frame, *model, &colouring))
            return false;
    }
    model->repairIndices();

    MetaData& meta = *model->meta();
    meta.setValue("model/mesh_object_type", intToString(surface_type));
    meta.setValue("model/mesh_source_data", intToString(source_data));
    meta.setValue("model/mesh_interpolation", intToString(interpolation));
    meta.setValue("model/mesh_face_count", uint64ToString(target));
    meta.setValue("model/duration", doubleToString(secondsSince(start)));
    if (source_data == DensePoints) {
        if (const std::shared_ptr<DenseCloud> cloud = frame->denseCloud()) {
            for (const char* key : {"depth_downscale", "depth_filter_mode"}) {
                const std::string from = std::string("dense_cloud/") + key;
                if (cloud->meta()->contains(from))
                    meta.setValue(std::string("model/") + key, cloud->meta()->value(from, ""));
            }
        }
    }
    // The last report, where a cancel is heard, comes before the model changes: once it does, the
    // run is done.
    if (progress)
        progress->progress(100);
    frame->setModel(model);
    return true;
}

bool TaskBuildModel::generateArbitraryMls(Frame& frame, MeshModel& model, ProgressCallback* progress) {
    progress->status("Generating mesh...");
    MlsMeshBuilder builder;
    builder.classes = classSet(classes);
    if (!builder.buildModelMls(frame, model, progress))
        return false;
    model.meta()->setValue("model/resolution", doubleToString(builder.resolution));
    model.setHasColours(true);
    return true;
}

bool TaskBuildModel::generateArbitraryPoisson(Frame& frame, MeshModel& model, ProgressCallback* progress) {
    progress->status("Generating mesh...");
    PoissonModelBuilder builder;
    configurePoisson(builder);
    if (source_data != 0) {
        ProgressCallbackAdaptor loading(progress, 0, 10, false);
        if (!builder.buildModelPoisson(frame, classSet(classes), &loading))
            return false;
        ProgressCallbackAdaptor extraction(progress, 10, 100, false);
        if (!builder.extractModel(model, &extraction))
            return false;
    } else {
        if (!builder.buildModelPoissonSparse(frame, nullptr))
            return false;
        ProgressCallbackAdaptor extraction(progress, 0, 100, false);
        if (!builder.extractModel(model, &extraction))
            return false;
    }
    model.meta()->setValue("model/resolution", doubleToString(builder.resolution));
    model.setHasColours(false);
    return true;
}

bool TaskBuildModel::generateHeightFieldFiltered(Frame& frame, MeshModel& model, std::uint64_t target,
                                                 ProgressCallback* progress) {
    progress->status("Generating mesh...");
    HeightFieldFilteredBuilder builder;
    builder.largestHole = 500;
    builder.faceCount = target;
    builder.classes = classSet(classes);
    if (!buildHeightFieldFiltered(builder, frame, model, progress))
        return false;
    model.meta()->setValue("model/resolution", doubleToString(builder.resolution));
    model.setHasColours(false);
    return true;
}

bool TaskBuildModel::generateHeightFieldGrid(Frame& frame, MeshModel& model, std::uint64_t target,
                                             ProgressCallback* progress) {
    progress->status("Generating mesh...");
    HeightFieldGridBuilder builder;
    builder.faceCount = target;
    // Interpolation keeps only cells that two cameras see; extrapolation fills the whole grid.
    builder.minCameras = interpolation == EnabledInterpolation ? 2 : 0;
    builder.classes = classSet(classes);
    if (!buildHeightFieldGrid(builder, frame, model, progress, source_data != 0))
        return false;
    model.meta()->setValue("model/resolution", doubleToString(builder.resolution));
    model.setHasColours(false);
    return true;
}

bool TaskBuildModel::colorizeVertices(Frame& frame, MeshModel& model, ProgressCallback* progress) {
    progress->status("Calculating vertex colors...");
    VertexColorCalculator colorizer;
    colorizer.setClasses(classSet(classes));
    const bool coloured = source_data != 0
                              ? calculateVertexColors(colorizer, model, frame.denseCloud(), progress)
                              : calculateVertexColorsSparse(colorizer, model, frame.pointCloud(), progress);
    if (!coloured)
        return false;
    model.setHasColours(true);
    return true;
}

const std::vector<TaskParamRow>& TaskBuildModel::paramRows() const {
    using T = TaskBuildModel;
    static const TaskParamRows rows = {
        param("surface_type", &T::surface_type)
            .stored("main/mesh_surface_type")
            .labelled("BuildModelDialog", "Surface type")
            .choices({{"Arbitrary", 0}, {"Height field", 1}}, true),
        param("source_data", &T::source_data)
            .stored("main/mesh_source_data")
            .labelled("BuildModelDialog", "Source data")
            .choices({{"Sparse cloud", 0}, {"Dense cloud", 1}}, true),
        param("interpolation", &T::interpolation)
            .stored("main/mesh_interpolation")
            .labelled("BuildModelDialog", "Interpolation")
            .choices({{"Disabled", 0}, {"Enabled (default)", 1}, {"Extrapolated", 2}}, true),
        param("face_count", &T::face_count)
            .stored("main/mesh_face_count_mode")
            .labelled("BuildModelDialog", "Face count")
            .choices({{"Low", 1}, {"Medium", 2}, {"High", 3}, {"Custom", 0}}, true),
        param("face_count_custom", &T::face_count_custom)
            .stored("main/mesh_face_count_custom")
            .labelled("BuildModelDialog", "Custom face count")
            .range(0, NAN),
        param("sharpness", &T::sharpness).stored("main/mesh_sharpness", SettingsLoad).range(0, NAN),
        param("classes", ParamKind::ClassSet, &T::classes)
            .labelled("BuildModelDialog", "Point classes")
            .elements(knownPointClasses()),
    };
    return rows;
}
