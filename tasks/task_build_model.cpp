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

// Maps a point by the homogeneous transform m.
vector3d mapPoint(const matrix4d& m, const vector3d& p) {
    const double w = m(3, 0) * p.x + m(3, 1) * p.y + m(3, 2) * p.z + m(3, 3);
    return {(m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2) * p.z + m(0, 3)) / w,
            (m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2) * p.z + m(1, 3)) / w,
            (m(2, 0) * p.x + m(2, 1) * p.y + m(2, 2) * p.z + m(2, 3)) / w};
}

// What a generator reads of the chunk's region. The grid generator takes every point over the
// region's x-y footprint whatever its height; its rasteriser truncates toward zero, so a point
// less than a cell below a low edge lands in the first cell, and as the grid has at least two
// cells a side, half the side bounds that margin. The other generators read the box.
class RegionReach {
public:
    RegionReach(const Region& region, bool footprint)
        : region_(region), footprint_(footprint), toLocal_(invertMatrix4x4(transformToMatrix4x4(region))) {}

    bool reads(const vector3d& chunkPoint) const {
        if (!footprint_)
            return region_.contains(chunkPoint);
        const vector3d l = mapPoint(toLocal_, chunkPoint);
        const vector3d& s = region_.size;
        return l.x > -s.x && l.x <= s.x / 2 && l.y > -s.y && l.y <= s.y / 2;
    }

    // A box in the cloud's coordinates holding every point read, for skipping nodes: the
    // footprint's prism is as tall as needed to cross the whole cloud.
    Region nodeBound(const DenseCloud& cloud) const {
        Region bound = region_;
        if (footprint_) {
            for (int a = 0; a < 2; ++a) {
                const double side = region_.size[a];
                bound.size[a] = 1.5 * side;
                for (int r = 0; r < 3; ++r)
                    bound.center[r] -= 0.25 * side * region_.rotation(r, a);
            }
        }
        transformRegion(bound, invertMatrix4x4(cloud.transform()));
        if (footprint_) {
            const box3d box{cloud.origin(), cloud.origin() + cloud.rootSide()};  // the root cube
            double reach = 0;
            for (int corner = 0; corner < 8; ++corner) {
                const vector3d c{corner & 1 ? box.max.x : box.min.x, corner & 2 ? box.max.y : box.min.y,
                                 corner & 4 ? box.max.z : box.min.z};
                reach = std::max(reach, std::sqrt((c.x - bound.center.x) * (c.x - bound.center.x) +
                                                  (c.y - bound.center.y) * (c.y - bound.center.y) +
                                                  (c.z - bound.center.z) * (c.z - bound.center.z)));
            }
            bound.size.z = 2 * reach + 1;
        }
        return bound;
    }

private:
    Region region_;
    bool footprint_;
    matrix4d toLocal_;
};

// Calls visit(point, its position in the cloud's coordinates) for each point of the deepest level
// that is not removed, in the nodes `bound` (cloud coordinates) overlaps, until visit returns true;
// progress (may be null) hears 0 every kRegionCheckItems nodes. Returns whether visit stopped it.
template <typename Visit>
bool visitDeepestPoints(const DenseCloud& cloud, const Region& bound, ProgressCallback* progress,
                        Visit&& visit) {
    const std::int32_t deepest = cloud.depth() - 1;
    std::uint64_t visited = 0;
    for (DenseCloudIterator it(cloud); it.valid(); it.next()) {
        if (progress && ++visited % kRegionCheckItems == 0)
            progress->progress(0);
        if (!regionOverlapsBox(bound, it.box())) {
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
                visit(p, vector3d{low.x + p.x * step.x, low.y + p.y * step.y, low.z + p.z * step.z}))
                return true;
        }
    }
    return false;
}

// Whether a dense point the generator reads (the deepest level's, not removed, of one of the
// classes, all when empty) lies in its reach. Stops at the first, so a cloud that fills the
// region is settled at once; an empty region walks only the nodes that overlap it.
bool denseRegionHoldsPoints(const RegionReach& reach, const DenseCloud& cloud,
                            const std::set<std::int32_t>& classes, ProgressCallback* progress) {
    const matrix4d toChunk = cloud.transform();
    return visitDeepestPoints(cloud, reach.nodeBound(cloud), progress,
                              [&](const DensePoint& p, const vector3d& at) {
                                  return (classes.empty() || classes.count(p.classByte & kDenseClassMask)) &&
                                         reach.reads(mapPoint(toChunk, at));
                              });
}

// Whether a valid tie point lies in the generator's reach.
bool sparseRegionHoldsPoints(const RegionReach& reach, const PointCloud& cloud, ProgressCallback* progress) {
    const std::shared_ptr<PointCloud::Points> points = cloud.points();
    if (!points)
        return false;
    std::uint64_t visited = 0;
    for (const PointCloudPoint& p : points->records()) {
        if (progress && ++visited % kRegionCheckItems == 0)
            progress->progress(0);
        if ((p.flags & PointCloud::Valid) && reach.reads(vector3d(p.x, p.y, p.z)))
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
    std::uint64_t n = 0;
    visitDeepestPoints(*cloud, region, nullptr, [&](const DensePoint&, const vector3d& at) {
        n += region.contains(at);
        return false;
    });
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
    const RegionReach reach(chunk->frameBase()->region(),
                            surface_type != Arbitrary && interpolation != DisabledInterpolation);
    if (dense ? denseRegionHoldsPoints(reach, *denseCloud, classes, progress)
              : sparseRegionHoldsPoints(reach, *tiePoints, progress))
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
