// The point cloud export task of export_tasks.h.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>
#include <string>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/products/dense_cloud.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/tie_points/point_cloud.h"
#include "exports/export_names.h"
#include "exports/export_refusal.h"
#include "exports/export_tasks.h"
#include "exports/file_name_templates.h"
#include "exports/tasks/task_coordinates.h"
#include "formats/format_factories.h"
#include "formats/points/point_export_walk.h"
#include "foundation/progress.h"
#include "foundation/staged_output.h"
#include "foundation/written_names.h"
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

// The format of an export record that names none: the one the extension names (0, refused, for
// one that names no point format); a name without extension keeps the task's.
std::int32_t unnamedFormat(const std::string& path) {
    return export_names::extensionOf(path).empty() ? -1 : pointFormatFromExtension(path);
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

// The tile grid over the exported points' box: columns and rows from its smallest x and y, each
// tile holding its lower faces and leaving its upper ones to the next. Every point of the box lies
// in exactly one tile. The outer faces lie a tile beyond the box (and z a unit or the height of the
// box beyond it), so that a writer that rounds positions before its tests (the point-set format's
// floats) keeps the outermost points too.
struct TileGrid {
    box3d box;
    double width = 0, height = 0;
    std::uint64_t columns = 0, rows = 0;

    double xEdge(std::uint64_t k) const { return box.min.x + double(k) * width; }
    double yEdge(std::uint64_t j) const { return box.min.y + double(j) * height; }

    // The index along one axis of a coordinate, checked against the same edges the clip boxes
    // use, so that binning and clipping agree to the last bit.
    template <class Edge>
    static std::uint64_t cellOf(double v, double origin, double size, std::uint64_t count, const Edge& edge) {
        const double q = std::floor((v - origin) / size);
        std::uint64_t k = !(q > 0) ? 0 : q < double(count) ? std::uint64_t(q) : count - 1;
        while (k > 0 && v < edge(k))
            --k;
        while (k + 1 < count && v >= edge(k + 1))
            ++k;
        return k;
    }
    std::uint64_t tileOf(const vector3d& world) const {
        const std::uint64_t k =
            cellOf(world.x, box.min.x, width, columns, [&](std::uint64_t i) { return xEdge(i); });
        const std::uint64_t j =
            cellOf(world.y, box.min.y, height, rows, [&](std::uint64_t i) { return yEdge(i); });
        return j * columns + k;
    }
    // The writer's clip box of tile (k, j); its faces are included, so an upper face stops one
    // step of a double short of the next tile's lower face.
    box3d clipBox(std::uint64_t k, std::uint64_t j) const {
        const double below = -std::numeric_limits<double>::infinity();
        const double x0 = k > 0 ? xEdge(k) : box.min.x - width;
        const double y0 = j > 0 ? yEdge(j) : box.min.y - height;
        const double x1 = k + 1 < columns ? std::nextafter(xEdge(k + 1), below) : box.max.x + width;
        const double y1 = j + 1 < rows ? std::nextafter(yEdge(j + 1), below) : box.max.y + height;
        const double dz = std::max(box.max.z - box.min.z, 1.0);
        return {{x0, y0, box.min.z - dz}, {x1, y1, box.max.z + dz}};
    }
};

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
    if (dense_points && !dense)
        return refuseExport("no dense cloud");
    if (!dense_points && !(sparse && sparse->points() && sparse->points()->recordCount() > 0))
        return refuseExport("no tie points");
    if (path.empty())
        return refuseExport("no output path");
    const int f = format != 0 ? format : point_task_steps::pointFormatFromExtension(path);
    const std::unique_ptr<PointsWriter> writer = createPointsWriter(f);
    if (!writer)
        return refuseExport(format != 0 ? export_names::unknownFormat("point", format, path)
                                        : "Unsupported point format: " + path);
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

    // Tiles and companions are staged with the file and appear together once all are written.
    const std::string target = expandFileNameTemplate(path, frame, 0);
    // The blocks are named by the export, not the user: one there already is not replaced unasked.
    std::vector<std::string> blocks;
    if (write_tiles) {
        export_names::BlockNames names;
        const std::string extension = fileExtension(target);
        names.base = fileName(target.substr(0, target.size() - extension.size()));
        names.blocks = export_names::BlockNames::Required;
        names.extensions = {extension};
        blocks = export_names::blockFilesBeside(target, names);
    }
    if (const std::string refused = export_names::refusal(
            chunk.get(), target, export_names::pointExtensions(f), {}, blocks, fileNamesOf(replace_files));
        !refused.empty())
        return refuseExport(refused);
    StagedOutput staged(target);
    if (!staged.ok())
        return staged.refuse();
    const std::string& out = staged.path();
    if (progress)
        progress->status("Saving point cloud...");
    auto write = [&](const std::string& name, ProgressCallback* callback) {
        return dense_points ? writer->writeFile(*dense, name, callback)
                            : writer->writePointCloud(*sparse, name, callback);
    };
    if (write_tiles) {
        // The grid is laid on the points the writer takes (region and classes), to the last bit.
        point_export::ExportedCounts all;
        const bool counted = dense_points
                                 ? point_export::countExportedPoints(*dense, *writer, nullptr, 0, all)
                                 : point_export::countExportedPoints(*sparse, *writer, nullptr, 0, all);
        if (!counted || all.count == 0 || all.box.isEmpty())
            return false;
        point_task_steps::TileGrid grid;
        grid.box = all.box;
        double tw = tile_width, th = tile_height;
        if (world.isProjected()) {
            // Metres to output units, once, at the centre of the box.
            const vector3d centre = 0.5 * (grid.box.min + grid.box.max);
            const vector3d geocentric = transformPointProjective(world.matrix(), world.toInternal(centre));
            const std::array<double, 2> scale = world.crs().unitScale(geocentric);
            tw /= scale[0];
            th /= scale[1];
        }
        const std::uint64_t nx = point_task_steps::tileCount(grid.box.max.x - grid.box.min.x, tw);
        const std::uint64_t ny = point_task_steps::tileCount(grid.box.max.y - grid.box.min.y, th);
        if (nx == 0 || ny == 0 || nx * ny > kMaxTiles) {
            std::cout << "Too many blocks for tiles of " << tile_width << " x " << tile_height << " (at most "
                      << kMaxTiles << ")" << std::endl;
            return false;
        }
        // The last block's name is the longest: one with no room to be written beside the file named
        // is refused before any point is counted or written.
        const std::string targetExtension = fileExtension(target);
        const std::string lastBlock = target.substr(0, target.size() - targetExtension.size()) + "-" +
                                      std::to_string(nx - 1) + "-" + std::to_string(ny - 1) + targetExtension;
        if (const written_names::LongName tooLong = written_names::tooLongNameAmong({lastBlock});
            !tooLong.name.empty())
            return refuseExport(written_names::tooLongRefusal(tooLong));
        grid.width = tw;
        grid.height = th;
        grid.columns = nx;
        grid.rows = ny;
        const std::uint64_t n = nx * ny;
        point_export::ExportedCounts perTile;
        const point_export::BinOfPosition bin = [&grid](const vector3d& p) { return grid.tileOf(p); };
        if (!(dense_points ? point_export::countExportedPoints(*dense, *writer, bin, n, perTile)
                           : point_export::countExportedPoints(*sparse, *writer, bin, n, perTile)))
            return false;
        std::cout << "exporting " << n << " blocks (" << nx << "x" << ny << ")" << std::endl;
        const std::string extension = fileExtension(out);
        const std::string stem = out.substr(0, out.size() - extension.size());
        std::uint64_t i = 0;
        for (std::uint64_t j = 0; j < ny; ++j)
            for (std::uint64_t k = 0; k < nx; ++k, ++i) {
                // An empty tile gets no file.
                if (perTile.bins[i] == 0)
                    continue;
                writer->clipBox = grid.clipBox(k, j);
                const std::string name = stem + "-" + std::to_string(k) + "-" + std::to_string(j) + extension;
                if (progress) {
                    ProgressCallbackAdaptor tile(progress, 100.0 * double(i) / double(n),
                                                 100.0 * double(i + 1) / double(n), false);
                    if (!write(name, &tile))
                        return refuseExport(staged.writeFailure(errno));
                    progress->progress(100.0 * double(i + 1) / double(n));
                } else if (!write(name, nullptr)) {
                    return refuseExport(staged.writeFailure(errno));
                }
            }
    } else if (!write(out, progress)) {
        return refuseExport(staged.writeFailure(errno));
    }
    // The last report comes before the file takes its name: a cancel heard there leaves no file,
    // where after the rename the step would fail with the whole file in place.
    if (progress)
        progress->progress(100);
    if (!staged.commit())
        return staged.refuse();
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
        param("replace_files", &T::replace_files).fileNames(),
    };
    return rows;
}

void TaskExportPoints::encodeParams(TaskParams& params) const {
    AbstractTask::encodeParams(params);
    task_coordinates::encodeFormat(params, "format", format);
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
    task_coordinates::decodeUnnamedFormat(params, "format", path, &point_task_steps::unnamedFormat, format);
    task_coordinates::decodeCoordinates(params, coordinates, coordinatesRefused_);
    task_coordinates::decodeShift(params, shift);
    // Classes add to those the task holds.
    const auto it = params.find("classes");
    if (it != params.end())
        for (const std::int32_t value : it->second.toIntVector())
            classes.insert(value);
    task_coordinates::decodeViewpoint(params, viewpoint);
}
