// TaskExportOrthophoto and TaskExportDem: their parameters, and the set-up of the raster export
// driver from them. The two share most members under the same names, so the shared steps are
// written once over the task type.

#include "exports/raster/raster_export_tasks.h"

#include <cerrno>
#include <cfloat>
#include <iostream>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "exports/export_names.h"
#include "exports/export_refusal.h"
#include "exports/export_tasks.h"
#include "exports/file_name_templates.h"
#include "exports/raster/mosaic_exporter.h"
#include "exports/tasks/task_coordinates.h"
#include "foundation/imageio/image_io.h"
#include "foundation/staged_output.h"
#include "foundation/utf8.h"
#include "processing/ortho/report/processing_report.h"
#include "tasks/network_data_root.h"
#include "tasks/task_decimate_model.h"
#include "tasks/task_params.h"

namespace raster_export {

void splitPath(const std::string& path, std::string* folder, std::string* baseName, std::string* extension) {
    std::string p = path;
    for (char& c : p)
        if (c == '\\')
            c = '/';
    const size_t slash = p.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? p : p.substr(slash + 1);
    const size_t dot = file.rfind('.');
    if (folder)
        *folder = dir;
    if (baseName)
        *baseName = dot == std::string::npos ? file : file.substr(0, dot);
    if (extension)
        *extension = dot == std::string::npos ? std::string() : file.substr(dot + 1);
}

std::vector<std::string> writtenExtensions(int32_t format, bool world, bool kml) {
    static const char* const kImages[] = {".png", ".jpg", ".tif", "", ".tif", ".asc", ".bil", ".xyz"};
    static const char* const kWorlds[] = {".pgw", ".jgw", ".tfw", "", ".tfw", ".acw", ".blw", ".xzw"};
    if (format < 0 || format > TileFormat::Xyz)
        return {};
    // JPEG where a block is full, PNG where it is not.
    const bool fullOrNot = format == TileFormat::JpegWhenFull;
    std::vector<std::string> extensions;
    if (fullOrNot)
        extensions = {".jpg", ".png"};
    else
        extensions = {kImages[format]};
    if (world) {
        if (fullOrNot)
            extensions.insert(extensions.end(), {".jgw", ".pgw"});
        else
            extensions.push_back(kWorlds[format]);
    }
    if (format == TileFormat::AsciiGrid || format == TileFormat::Bil)
        extensions.push_back(".prj");
    if (format == TileFormat::Bil)
        extensions.push_back(".hdr");
    if (kml)
        extensions.push_back(".kml");
    return extensions;
}

std::string targetFolder(const std::string& path) {
    std::string folder;
    splitPath(path, &folder, nullptr, nullptr);
    return folder.empty() ? std::string("./") : folder;
}

ChannelLayout layoutWithAlphaLast(const ChannelLayout& layout) {
    ChannelLayout l = layout;
    if (l.alpha < 0 || l.alpha >= l.count) {
        l.alpha = l.count;
        l.count += 1;
    } else if (l.alpha != l.count - 1) {
        for (int32_t* role : {&l.red, &l.green, &l.blue, &l.intensity, &l.depth})
            if (*role > l.alpha)
                *role -= 1;
        l.alpha = l.count - 1;
    }
    return l;
}

int pixelTypeOf(int32_t sampleType) {
    switch (sampleType) {
        case SampleType::UInt16:
            return 1;
        case SampleType::Float32:
        case SampleType::Float64:
            return 2;
        default:
            return 0;
    }
}

bool outputFormatFromPhotos(const Frame& frame, ChannelLayout& channels, int& pixelType) {
    for (size_t i = 0; i < frame.cameraCount(); ++i) {
        const auto camera = frame.cameraAt(i);
        if (!camera)
            continue;
        const CameraBase& base = *camera->base();
        const auto photo = camera->photo();
        if (!base.aligned() || !base.hasSensor() || !base.enabled() || !photo)
            continue;
        utf8::ifstream in(photo->path().c_str(), std::ios::in | std::ios::binary);
        ImageInfo info;
        if (!in.is_open() || !readImageInfo(in, 0, photo->layer(), info))
            continue;
        channels = layoutWithAlphaLast(channelLayoutOf(info));
        pixelType = pixelTypeOf(info.sampleType);
        return true;
    }
    return false;
}

}  // namespace raster_export

namespace {

void setEmptyRegion(double region[4]) {
    region[0] = region[1] = DBL_MAX;
    region[2] = region[3] = -DBL_MAX;
}

bool regionIsEmpty(const double region[4]) {
    return !(region[0] <= region[2] && region[1] <= region[3]);
}

// The rows both tasks carry under the same keys. The KMZ export keeps its tile size under a key
// of each task's own and, when given, reads its output format from the settings.
template <class Task>
TaskParamRows rasterPlacementRows(const char* kmzTileKey, const char* kmzFormatKey) {
    const char* dialog = "ExportOrthophotoDialog";
    TaskParamRows rows = {
        param("projection_type", &Task::projection_type),
        param("size_type", &Task::size_type),
        param("pyramid_levels", &Task::pyramid_levels),
        param("write_tiles", &Task::write_tiles).labelled(dialog, "Split in blocks"),
        param("tile_width", &Task::tile_width).stored(kmzTileKey).labelled(dialog, "Block width"),
        param("tile_height", &Task::tile_height).labelled(dialog, "Block height"),
        param("write_kml", &Task::write_kml),
        param("write_world", &Task::write_world).labelled(dialog, "Write World file"),
        param("export_format", &Task::export_format),
        param("export_kmz", &Task::export_kmz),
        param("kmz_section_depth", &Task::kmz_section_depth).stored("main/kmz_section_depth", SettingsLoad),
        param("resolution", &Task::resolution).labelled(dialog, "Resolution (m)"),
        param("resolution_x", &Task::resolution_x),
        param("resolution_y", &Task::resolution_y),
        param("dimension", &Task::dimension),
        param("tmso_north_up", &Task::tmso_north_up),
        param("replace_files", &Task::replace_files).fileNames(),
    };
    for (TaskParamRow& row : rows)
        if (row.name == "export_format" && kmzFormatKey)
            row.stored(kmzFormatKey, SettingsLoad);
    return rows;
}

// Those rows, then the task's own.
template <class Task>
TaskParamRows rasterRows(const char* kmzTileKey, const char* kmzFormatKey, TaskParamRows own) {
    TaskParamRows rows = rasterPlacementRows<Task>(kmzTileKey, kmzFormatKey);
    rows.insert(rows.end(), own.begin(), own.end());
    return rows;
}

// Path, system, matrix and region: the last three whatever their value, so that a receiver never
// falls back to its own.
template <class Task>
void encodeRasterPlacement(const Task& task, TaskParams& params) {
    if (!task.path.empty())
        params["path"] = TypedValue::fromString(network_paths::encodeJobPath(task.path));
    if (task.projection_type == 0)
        params["projection_geo"] = TypedValue::fromString(task.projection_geo.toWkt());
    if (task.projection_type == 1)
        params["projection_planar"] = TypedValue::fromDoubleBuffer(task.projection_planar, 16);
    if (!regionIsEmpty(task.region))
        params["region"] = TypedValue::fromDoubleBuffer(task.region, 4);
}

// Returns false when the path leaves the network data root; the path is then cleared.
template <class Task>
bool decodeRasterPlacement(Task& task, const TaskParams& params) {
    bool pathAccepted = true;
    const TypedValue text = getParamOrDefault(params, "path", TypedValue::fromString(task.path));
    std::string resolved;
    // A refused path is named by the check itself.
    if (params.count("path") && !network_paths::confineJobPath(text.toString(), resolved)) {
        resolved.clear();
        pathAccepted = false;
    }
    if (params.count("path"))
        task.path = resolved;
    const auto geo = params.find("projection_geo");
    if (geo != params.end())
        task.projection_geo.init(geo->second.toString());
    const std::vector<double> planar = getParamOrDefault(params, "projection_planar", {}).toDoubleVector();
    if (planar.size() == 16)
        std::copy(planar.begin(), planar.end(), task.projection_planar);
    const std::vector<double> region = getParamOrDefault(params, "region", {}).toDoubleVector();
    if (region.size() == 4)
        std::copy(region.begin(), region.end(), task.region);
    return pathAccepted;
}

// Steps shared by both tasks: the exporter's placement fields, the export system, the KMZ path,
// tile sizes, size type and KML. metreResolution is the frame's default pixel size in chunk units.
template <class Task, class Resolution>
bool setUpExporter(const Task& task, const std::shared_ptr<Frame>& frame, const std::string& expanded,
                   MosaicExporter& ex, const Resolution& metreResolution) {
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    ex.georeference = true;
    ex.projectionType = task.projection_type;
    ex.sizeType = task.size_type;
    ex.crs = task.projection_geo;
    std::copy(task.projection_planar, task.projection_planar + 16, ex.planarMatrix);
    std::copy(task.region, task.region + 4, ex.region);
    ex.tileWidth = task.tile_width;
    ex.tileHeight = task.tile_height;
    ex.pyramidLevels = task.pyramid_levels;
    ex.writeTiles = task.write_tiles;
    ex.writeKml = task.write_kml;
    ex.writeWorld = task.write_world;
    ex.exportFormat = task.export_format;
    ex.kmzSectionDepth = task.kmz_section_depth;
    ex.resolution = task.resolution;
    ex.resolutionX = task.resolution_x;
    ex.resolutionY = task.resolution_y;
    ex.dimension = task.dimension;
    ex.tmsoNorthUp = task.tmso_north_up;
    raster_export::splitPath(expanded, &ex.directory, &ex.baseName, &ex.extension);

    if (ex.projectionType == 0 && !ex.crs.isValid())
        ex.crs = chunk->crs();
    if (ex.sizeType == 0 && (ex.resolutionX == 0 || ex.resolutionY == 0)) {
        const ChunkTransform& transform = chunk->frameBase()->transform();
        double r = task.resolution;
        if (r == 0)
            r = transform.scale() * metreResolution();
        if (r == 0)
            return false;
        ex.resolutionX = ex.resolutionY = r;
        if (ex.projectionType == 0) {
            const std::array<double, 2> scale = rasterUnitScale(*frame, ex.crs);
            ex.resolutionX /= scale[0];
            ex.resolutionY /= scale[1];
        }
    }
    if (task.export_kmz) {
        ex.kmzPath = expanded;
        ex.baseName = "block";
    }
    // The images are written under the name's own spelling of the format's extension.
    if (!task.export_kmz && task.export_format != TileFormat::JpegWhenFull && !ex.extension.empty())
        ex.imageExtension = "." + ex.extension;
    if (!task.write_tiles)
        ex.tileWidth = ex.tileHeight = 0;
    if (ex.sizeType == 1)
        ex.resolutionX = ex.resolutionY = 1;
    if (!(ex.projectionType == 0 && ex.crs.authority() == "EPSG::4326"))
        ex.writeKml = false;
    return true;
}

// The files beside the named one that the export writes and no one named: its blocks and levels,
// world, projection, header and KML files, as they lie on disk now.
template <class Task>
std::vector<std::string> unnamedSideFiles(const Task& task, const std::string& expanded) {
    if (task.export_kmz)
        return {};
    export_names::BlockNames names;
    raster_export::splitPath(expanded, nullptr, &names.base, nullptr);
    names.levels = task.pyramid_levels > 1;
    names.blocks = task.write_tiles ? export_names::BlockNames::Optional : export_names::BlockNames::None;
    names.extensions = raster_export::writtenExtensions(task);
    // The images take the name's spelling of their extension (setUpExporter).
    std::string own;
    raster_export::splitPath(expanded, nullptr, nullptr, &own);
    if (!own.empty() && task.export_format != TileFormat::JpegWhenFull && !names.extensions.empty())
        names.extensions.front() = "." + own;
    return export_names::blockFilesBeside(expanded, names);
}

// The expanded output path, or false for a path refused on decoding or missing.
bool outputPath(const std::string& path, bool refused, const std::shared_ptr<Frame>& frame,
                std::string& expanded) {
    if (refused || path.empty()) {
        std::cout << "Error: no output path" << std::endl;
        return false;
    }
    expanded = expandFileNameTemplate(path, frame, 0);
    return true;
}

// The extension of a file name, with its dot, as given; empty for none.
std::string nameExtension(const std::string& path) {
    const std::string name = path.substr(path.find_last_of("/\\") + 1);
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
}

// The extension the format's files take, with its dot; empty for an unknown format, which the
// exporter refuses.
std::string extensionOfFormat(int32_t format, bool kmz) {
    if (kmz)
        return ".kmz";
    switch (format) {
        case TileFormat::Png:
            return ".png";
        case TileFormat::Jpeg:
        case TileFormat::JpegWhenFull:
            return ".jpg";
        case TileFormat::TiffOrtho:
        case TileFormat::TiffElevation:
            return ".tif";
        case TileFormat::AsciiGrid:
            return ".asc";
        case TileFormat::Bil:
            return ".bil";
        case TileFormat::Xyz:
            return ".xyz";
        default:
            return std::string();
    }
}

// Whether the path ends in the extension the exporter gives the format's files, as it gives it:
// it names its files (image, world file, blocks) by the format, so a path of another kind
// ("o2.obj" for a TIFF) or spelling ("O.TIF", "o.tiff") would be written under a name never given
// ("o2.tif"), over whatever has that name. A KMZ archive is written under its path as given.
bool namesTheFormat(const std::string& path, int32_t format, bool kmz) {
    const std::string wanted = extensionOfFormat(format, kmz);
    if (wanted.empty())
        return true;
    const std::string extension = nameExtension(path);
    if (kmz)
        return utf8::toLower(extension) == wanted;
    // A full mosaic in a JPEG-when-full export may be written as PNG; the other formats take
    // their extension in any case and spelling (D.TIF, d.tiff, o.JPEG), which names their images.
    if (format == TileFormat::JpegWhenFull)
        return extension == wanted || extension == ".png";
    return export_names::isExtension(extension, wanted);
}

// The format of a DEM record that names none, by the extension; a name without extension keeps
// the task's (-1). A name of another kind takes GeoTIFF, whose extension it lacks, which the run
// refuses naming the file and the extension it wants. The default, 3, holds no elevation, so no
// record can mean it; an orthophoto's default is a format of its own and stays as it is.
int32_t unnamedElevationFormat(const std::string& path) {
    const std::string extension = nameExtension(path);
    if (extension.empty())
        return -1;
    if (extension == ".asc")
        return TileFormat::AsciiGrid;
    if (extension == ".bil")
        return TileFormat::Bil;
    if (extension == ".xyz")
        return TileFormat::Xyz;
    return TileFormat::TiffElevation;
}

bool refuseOtherKind(const std::string& path, int32_t format, bool kmz) {
    return refuseExport("can't export " + path +
                        ": the name's extension is not the export format's; give the name the extension " +
                        extensionOfFormat(format, kmz) + (kmz ? "" : ", as this export names its files"));
}

// Runs the export into the staging folder and moves its files into place on success.
bool finishExport(MosaicExporter& ex, StagedOutput& staged, ProgressCallback* progress) {
    if (!ex.run(progress))
        return staged.started() ? refuseExport(staged.writeFailure(errno)) : false;
    // No block with data (nothing the photos see, all of it cropped) writes no file at all.
    if (!staged.started())
        return refuseExport("no data to export in the region: " + staged.target());
    return staged.commit() || staged.refuse();
}

uint64_t positionOf(const Chunk& chunk, const Frame& frame) {
    return chunk.frameIndex(frame.key());
}

}  // namespace

std::array<double, 2> rasterUnitScale(const Frame& frame, const CoordinateSystem& crs) {
    const std::shared_ptr<Chunk> chunk = frame.chunk();
    matrix4d M;
    for (int i = 0; i < 4; ++i)
        M(i, i) = 1;
    if (chunk)
        M = chunk->frameBase()->transform().matrix();
    vector3d c(M(0, 3) / M(3, 3), M(1, 3) / M(3, 3), M(2, 3) / M(3, 3));
    if (const auto model = frame.model(); model && !model->mesh().vertices.empty()) {
        const box3f box = meshBoundingBox(model->mesh().vertices);
        c = transformPointProjective(
            M, vector3d(0.5 * (double(box.min.x) + box.max.x), 0.5 * (double(box.min.y) + box.max.y),
                        0.5 * (double(box.min.z) + box.max.z)));
    }
    return crs.unitScale(c);
}

// ---- TaskExportOrthophoto ----

TaskExportOrthophoto::TaskExportOrthophoto() {
    setEmptyRegion(region);
}

TaskExportOrthophoto::~TaskExportOrthophoto() = default;

bool TaskExportOrthophoto::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    const auto frame = chunk ? chunk->frame() : nullptr;
    return frame && frame->model();
}

const std::vector<TaskParamRow>& TaskExportOrthophoto::paramRows() const {
    using T = TaskExportOrthophoto;
    const char* dialog = "ExportOrthophotoDialog";
    static const TaskParamRows rows =
        rasterRows<T>("main/ortho_kmz_tile_size", nullptr,
                      {
                          param("blend_mode", &T::blend_mode)
                              .stored("main/ortho_blending_mode")
                              .labelled(dialog, "Blending mode")
                              .choices({{"Mosaic", 3},
                                        {"Average", 0},
                                        {"Max intensity", 2},
                                        {"Min intensity", 1},
                                        {"Disabled", 4}}),
                          param("mosaic_reduction", &T::mosaic_reduction)
                              .stored("main/ortho_mosaic_reduction", SettingsLoad),
                          param("write_alpha", &T::write_alpha),
                          param("color_correction", &T::color_correction)
                              .stored("main/ortho_color_correction")
                              .labelled(dialog, "Color correction"),
                          param("fill_holes", &T::fill_holes),
                      });
    return rows;
}

void TaskExportOrthophoto::encodeParams(TaskParams& params) const {
    AbstractTask::encodeParams(params);
    encodeRasterPlacement(*this, params);
}

void TaskExportOrthophoto::decodeParams(const TaskParams& params) {
    AbstractTask::decodeParams(params);
    const bool accepted = decodeRasterPlacement(*this, params);
    if (params.count("path"))
        pathRefused_ = !accepted;
}

bool TaskExportOrthophoto::applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    if (!chunk || !modelToWorkOn(*frame, nullptr))
        return false;
    // The elevation formats and numbers of none would write no colour image.
    if (export_format < TileFormat::Png || export_format > TileFormat::JpegWhenFull) {
        std::cout << "Error: export format " << export_format << " holds no orthophoto: " << path
                  << std::endl;
        return false;
    }
    std::string expanded;
    if (!outputPath(path, pathRefused_, frame, expanded))
        return false;
    // Tried before the mosaic is rendered; tiles, world and KML files are staged with it.
    StagedOutput staged(expanded);
    if (!staged.ok())
        return staged.refuse();
    if (!namesTheFormat(expanded, export_format, export_kmz))
        return refuseOtherKind(expanded, export_format, export_kmz);
    if (const std::string refused = export_names::refusal(
            chunk.get(), expanded, {}, {}, unnamedSideFiles(*this, expanded), fileNamesOf(replace_files));
        !refused.empty())
        return refuseExport(refused);
    MosaicExporter ex(chunk, positionOf(*chunk, *frame));
    ex.kind = 0;
    ex.blendMode = blend_mode;
    ex.mosaicReduction = mosaic_reduction;
    ex.fillHoles = fill_holes;
    ex.colorCorrection = color_correction;
    if (!setUpExporter(*this, frame, staged.path(), ex, [&] { return frame->mosaicResolution(progress); }))
        return false;
    ex.targetDirectory = raster_export::targetFolder(expanded);
    raster_export::outputFormatFromPhotos(*frame, ex.channels, ex.pixelType);
    return finishExport(ex, staged, progress);
}

// ---- TaskExportDem ----

TaskExportDem::TaskExportDem() {
    setEmptyRegion(region);
}

TaskExportDem::~TaskExportDem() = default;

bool TaskExportDem::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    if (!chunk)
        return false;
    const ChunkTransform& t = chunk->frameBase()->transform();
    const auto frame = t.translationSet && t.rotationSet && t.scaleSet ? chunk->frame() : nullptr;
    return frame && frame->model();
}

const std::vector<TaskParamRow>& TaskExportDem::paramRows() const {
    using T = TaskExportDem;
    const char* dialog = "ExportOrthophotoDialog";
    static const TaskParamRows rows = rasterRows<T>("main/dem_kmz_tile_size", "main/dem_kmz_format",
                                                    {
                                                        param("nodata_value", &T::nodata_value)
                                                            .stored("main/dem_nodata_value")
                                                            .labelled(dialog, "No-data value"),
                                                        param("crop_borders", &T::crop_borders)
                                                            .stored("main/dem_crop_borders")
                                                            .labelled(dialog, "Crop invalid DEM"),
                                                    });
    return rows;
}

void TaskExportDem::encodeParams(TaskParams& params) const {
    AbstractTask::encodeParams(params);
    encodeRasterPlacement(*this, params);
}

void TaskExportDem::decodeParams(const TaskParams& params) {
    AbstractTask::decodeParams(params);
    const bool accepted = decodeRasterPlacement(*this, params);
    if (params.count("path"))
        pathRefused_ = !accepted;
    task_coordinates::decodeUnnamedFormat(params, "export_format", path, &unnamedElevationFormat,
                                          export_format);
}

bool TaskExportDem::applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    if (!chunk || !modelToWorkOn(*frame, nullptr))
        return false;
    // Elevations need the chunk's vertical: without a full reference there is none.
    if (const std::string missing = missingReference(*chunk); !missing.empty())
        return refuseExport("the chunk has no " + missing);
    // The colour formats would write no elevation, and a KMZ archive holds only GeoTIFF and BIL
    // elevation members: such an export would end "successfully" with no heights at all.
    if (export_format < TileFormat::TiffElevation || export_format > TileFormat::Xyz) {
        std::cout << "Error: export format " << export_format << " holds no elevation data: " << path
                  << std::endl;
        return false;
    }
    if (export_kmz && export_format != TileFormat::TiffElevation && export_format != TileFormat::Bil) {
        std::cout << "Error: export format " << export_format << " can't be written into KMZ: " << path
                  << std::endl;
        return false;
    }
    std::string expanded;
    if (!outputPath(path, pathRefused_, frame, expanded))
        return false;
    StagedOutput staged(expanded);
    if (!staged.ok())
        return staged.refuse();
    if (!namesTheFormat(expanded, export_format, export_kmz))
        return refuseOtherKind(expanded, export_format, export_kmz);
    if (const std::string refused = export_names::refusal(
            chunk.get(), expanded, {}, {}, unnamedSideFiles(*this, expanded), fileNamesOf(replace_files));
        !refused.empty())
        return refuseExport(refused);
    MosaicExporter ex(chunk, positionOf(*chunk, *frame));
    ex.kind = 1;
    ex.blendMode = 3;  // not read for elevation; fixed so that the record holds no stale value
    ex.nodataValue = nodata_value;
    ex.cropBorders = crop_borders;
    if (!setUpExporter(*this, frame, staged.path(), ex, [&] { return frame->modelResolution(progress); }))
        return false;
    ex.targetDirectory = raster_export::targetFolder(expanded);
    return finishExport(ex, staged, progress);
}
