// The point cloud export task of export_tasks.h.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/products/dense_cloud.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/tie_points/point_cloud.h"
#include "exports/export_tasks.h"
#include "exports/file_name_templates.h"
#include "exports/tasks/task_coordinates.h"
#include "formats/format_factories.h"
#include "foundation/progress.h"
#include "tasks/task_params.h"

namespace point_task_steps {

// The point format of the lower-cased extension; formats reached only by number give 0.
int pointFormatFromExtension(const std::string& path) {
    const std::string e = fileExtensionLower(path);
    if (e == ".obj")
        return 1;
    if (e == ".ply")
        return 2;
    if (e == ".xyz")
        return 4;
    if (e == ".las")
        return 5;
    if (e == ".u3d")
        return 7;
    if (e == ".pdf")
        return 8;
    if (e == ".e57")
        return 9;
    return 0;
}

bool usableTileSize(double size) {
    return std::isfinite(size) && size > 0;
}

// Columns (or rows) of tiles of `size` over `span`: ⌊span / size⌋ + 1, or 0 when that passes
// the tile limit (tiny, non-finite or zero sizes).
std::uint64_t tileCount(double span, double size) {
    const double quotient = span / size;
    if (!(quotient >= 0 && quotient < double(TaskExportPoints::kMaxTiles)))
        return 0;
    return std::uint64_t(quotient) + 1;
}

// The box of the tie points the tiles must hold. The cloud's own bounds without a region are the
// 10th to 90th percentiles, a box to frame a view in, whose tiles would drop the outer points.
box3d sparseBounds(const PointCloud& cloud, const WorldTransform& world, const Region& region) {
    if (!region.isNull())
        return cloud.boundsOf(world, region);
    box3d box = box3d::empty();
    const auto part = cloud.points();
    if (!part)
        return box;
    for (const PointCloud::Point& point : part->records()) {
        if (!(point.flags & PointCloud::Valid))
            continue;
        const vector3d q = world.toWorld(vector3d(point.x, point.y, point.z));
        for (int a = 0; a < 3; ++a) {
            box.min[a] = std::min(box.min[a], q[a]);
            box.max[a] = std::max(box.max[a], q[a]);
        }
    }
    return box;
}

}  // namespace point_task_steps

TaskExportPoints::TaskExportPoints() : coordinates(CoordinateSystem::fromEpsg(0)) {}

bool TaskExportPoints::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    if (!chunk)
        return false;
    const std::shared_ptr<Frame> frame = chunk->frame();
    if (!frame)
        return false;
    const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
    return cloud && cloud->points() && cloud->points()->recordCount() > 0;
}

bool TaskExportPoints::applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    if (!frame || pathRefused_)
        return false;
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk || !task_coordinates::checkOutputSystem(coordinates, coordinatesRefused_))
        return false;
    const std::shared_ptr<PointCloud> sparse = frame->pointCloud();
    const std::shared_ptr<DenseCloud> dense = frame->denseCloud();
    if (dense_points ? !dense : !sparse)
        return false;
    const int f = format != 0 ? format : point_task_steps::pointFormatFromExtension(path);
    const std::unique_ptr<PointsWriter> writer = createPointsWriter(f);
    if (!writer)
        return false;
    if (write_tiles &&
        !(point_task_steps::usableTileSize(tile_width) && point_task_steps::usableTileSize(tile_height))) {
        std::cout << "Invalid tile size " << tile_width << " x " << tile_height << std::endl;
        return false;
    }

    WorldTransform world;
    if (!task_coordinates::fileTransform(*chunk, coordinates, shift, world))
        return false;
    const FrameBase& base = *chunk->frameBase();
    writer->worldTransform = world;
    writer->binary = binary;
    writer->precision = precision;
    writer->exportNormals = export_normals;
    writer->exportColors = export_colors;
    writer->region = base.region();
    writer->comment = comment;
    writer->classes = classes;
    Viewpoint view = viewpoint;
    transformCameraPose(view, base.transform().matrix());
    writer->viewpoint = view;

    const std::string out = expandFileNameTemplate(path, frame, 0);
    if (progress)
        progress->status("Saving point cloud...");
    auto write = [&](const std::string& name, ProgressCallback* callback) {
        return dense_points ? writer->writeFile(*dense, name, callback)
                            : writer->writePointCloud(*sparse, name, callback);
    };
    if (write_tiles) {
        const box3d box = dense_points ? dense->boundsOf(world, &base.region())
                                       : point_task_steps::sparseBounds(*sparse, world, base.region());
        if (box.isEmpty())
            return false;
        double tw = tile_width, th = tile_height;
        if (world.isProjected()) {
            // Metres to output units, once, at the centre of the box.
            const vector3d centre = 0.5 * (box.min + box.max);
            const vector3d geocentric = transformPointProjective(world.matrix(), world.toInternal(centre));
            const std::array<double, 2> scale = world.crs().unitScale(geocentric);
            tw /= scale[0];
            th /= scale[1];
        }
        const std::uint64_t nx = point_task_steps::tileCount(box.max.x - box.min.x, tw);
        const std::uint64_t ny = point_task_steps::tileCount(box.max.y - box.min.y, th);
        if (nx == 0 || ny == 0 || nx * ny > kMaxTiles) {
            std::cout << "Too many blocks for tiles of " << tile_width << " x " << tile_height << " (at most "
                      << kMaxTiles << ")" << std::endl;
            return false;
        }
        const std::uint64_t n = nx * ny;
        std::cout << "exporting " << n << " blocks (" << nx << "x" << ny << ")" << std::endl;
        const std::string extension = fileExtension(out);
        const std::string stem = out.substr(0, out.size() - extension.size());
        const double dz = box.max.z - box.min.z;
        std::uint64_t i = 0;
        for (std::uint64_t j = 0; j < ny; ++j)
            for (std::uint64_t k = 0; k < nx; ++k, ++i) {
                const double x0 = box.min.x + double(k) * tw, y0 = box.min.y + double(j) * th;
                writer->clipBox = {{x0, y0, box.min.z - dz}, {x0 + tw, y0 + th, box.max.z + dz}};
                const std::string name = stem + "-" + std::to_string(k) + "-" + std::to_string(j) + extension;
                if (progress) {
                    ProgressCallbackAdaptor tile(progress, 100.0 * double(i) / double(n),
                                                 100.0 * double(i + 1) / double(n), false);
                    if (!write(name, &tile))
                        return false;
                    progress->progress(100.0 * double(i + 1) / double(n));
                } else if (!write(name, nullptr)) {
                    return false;
                }
            }
    } else if (!write(out, progress)) {
        return false;
    }
    if (progress)
        progress->progress(100);
    return true;
}

const std::vector<TaskParamRow>& TaskExportPoints::paramRows() const {
    using T = TaskExportPoints;
    const char* dialog = "ExportPointsDialog";
    static const TaskParamRows rows = {
        param("format", &T::format)
            .stored("main/format_points")
            .labelled(dialog, "Format")
            .choices({{"Wavefront OBJ", 1},
                      {"Stanford PLY", 2},
                      {"XYZ Point Cloud", 4},
                      {"ASPRS LAS", 5},
                      {"ASTM E57", 9},
                      {"U3D", 7},
                      {"Adobe PDF", 8},
                      {"potree", 11},
                      {"Lumakorde OC3", 10}}),
        param("precision", &T::precision).labelled(dialog, "Precision"),
        param("binary", &T::binary).labelled(dialog, "Binary encoding"),
        param("export_normals", &T::export_normals)
            .stored("points/export_normals")
            .labelled(dialog, "Point normals"),
        param("export_colors", &T::export_colors)
            .stored("points/export_colors")
            .labelled(dialog, "Point colors"),
        param("export_comment", &T::export_comment).stored("points/export_comment"),
        param("dense_points", &T::dense_points)
            .labelled(dialog, "Source data")
            .choices({{"Sparse cloud", 0}, {"Dense cloud", 1}}),
        param("comment", &T::comment).stored("points/comment").labelled(dialog, "Comment"),
        param("tile_width", &T::tile_width).labelled(dialog, "Block width").positive(),
        param("tile_height", &T::tile_height).labelled(dialog, "Block height").positive(),
        param("write_tiles", &T::write_tiles).labelled(dialog, "Split in blocks"),
    };
    return rows;
}

void TaskExportPoints::encodeParams(TaskParams& params) const {
    AbstractTask::encodeParams(params);
    task_coordinates::encodePath(params, path);
    task_coordinates::encodeCoordinates(params, coordinates);
    task_coordinates::encodeShift(params, shift);
    if (!classes.empty())
        params["classes"] =
            TypedValue::fromInt32Array(std::vector<std::int32_t>(classes.begin(), classes.end()));
    if (format == 8)
        task_coordinates::encodeViewpoint(params, viewpoint);
}

void TaskExportPoints::decodeParams(const TaskParams& params) {
    AbstractTask::decodeParams(params);
    pathRefused_ = !task_coordinates::decodePath(params, path);
    task_coordinates::decodeCoordinates(params, coordinates, coordinatesRefused_);
    task_coordinates::decodeShift(params, shift);
    // Classes add to those the task holds.
    const auto it = params.find("classes");
    if (it != params.end())
        for (const std::int32_t value : it->second.toIntVector())
            classes.insert(value);
    task_coordinates::decodeViewpoint(params, viewpoint);
}
