// The export DEM and orthophoto commands, plain and KMZ: resolution estimated on the progress
// worker, the raster dialog prepared by the chunk's state, settings, file and format.
#include <algorithm>
#include <array>
#include <cfloat>
#include <functional>
#include <type_traits>

#include <QCoreApplication>
#include <QVariant>

#include "commands/command_kinds.h"
#include "commands/processing_settings.h"
#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/tie_points/viewpoint.h"
#include "exports/file_name_templates.h"
#include "exports/raster/raster_export_tasks.h"

namespace export_raster_commands {

using export_command::OutputFormat;

const std::vector<OutputFormat>& demFormats() {
    static const std::vector<OutputFormat> list = {
        {"GeoTIFF Elevation Data (*.tif)", ".tif", 4},
        {"Arc/Info ASCII Grid (*.asc)", ".asc", 5},
        {"BIL (*.bil)", ".bil", 6},
        {"XYZ (*.xyz)", ".xyz", 7},
    };
    return list;
}

const std::vector<OutputFormat>& orthophotoFormats() {
    static const std::vector<OutputFormat> list = {
        {"TIFF/GeoTIFF (*.tif)", ".tif", 2},
        {"JPEG (*.jpg)", ".jpg", 1},
        {"PNG (*.png)", ".png", 0},
    };
    return list;
}

const char* const kDemKmzFilter = "GeoScan KMZ (*.kmz)";
const char* const kOrthophotoKmzFilter = "Google Earth KMZ (*.kmz)";
const int kKmzTileSizes[] = {256, 512, 1024, 2048};

template <class Task>
constexpr bool isDem() {
    return std::is_same_v<Task, TaskExportDem>;
}

bool referenced(const std::shared_ptr<Chunk>& chunk) {
    return chunk->hasFullReference() && !chunk->crs().isLocal();
}

bool activeFrameHasModel(const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    return frame && frame->model();
}

// The box of the active frame's model under the chunk matrix; empty without a model.
box3d modelBox(const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<Frame> frame = chunk->frame();
    const std::shared_ptr<MeshModel> model = frame ? frame->model() : nullptr;
    if (!model)
        return box3d::empty();
    return model->bounds(chunk->frameBase()->transform().matrix());
}

// Model resolution for the DEM, mosaic resolution for the orthophoto, times the chunk scale.
template <class Task>
bool estimate(Task& task, const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    if (!frame)
        return false;
    const double resolution =
        isDem<Task>() ? frame->modelResolution(progress) : frame->mosaicResolution(progress);
    if (resolution == 0)
        return false;
    task.resolution_x = task.resolution_y = resolution * chunk->frameBase()->transform().scale();
    return true;
}

template <class Command>
bool runEstimate(Command& command, const std::shared_ptr<Chunk>& chunk) {
    UiServices& ui = command.services();
    using namespace std::placeholders;
    if (ui.runWithProgress(std::bind(&Command::estimateResolution, &command, chunk, _1)))
        return true;
    ui.showWarning(ui_services::errorsText("Can't estimate resolution"));
    return false;
}

// What the dialogs show on opening for a geographic or projected output: the ground resolution
// in the units of the system at the model's centre (geocentric, in the system's datum).
void resolutionInUnits(const CoordinateSystem& crs, const vector3d& centre, double metres,
                       QVariantMap& values) {
    bool ok = false;
    const std::array<double, 2> scale = crs.unitScale(centre, &ok);
    if (!ok || !(scale[0] > 0) || !(scale[1] > 0))
        return;
    values["resolution_x"] = metres / scale[0];
    values["resolution_y"] = metres / scale[1];
}

vector3d boxCentre(const box3d& box) {
    return {(box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2, (box.min.z + box.max.z) / 2};
}

QVariantList regionList(const double region[4]) {
    QVariantList list;
    if (!(region[0] > region[2] || region[1] > region[3]))
        for (int i = 0; i < 4; ++i)
            list.push_back(region[i]);
    return list;
}

void setRegion(double region[4], const QVariantList& list) {
    if (list.size() == 4) {
        for (int i = 0; i < 4; ++i)
            region[i] = list[i].toDouble();
    } else {
        region[0] = region[1] = DBL_MAX;
        region[2] = region[3] = -DBL_MAX;
    }
}

// The rows the dialogs of each mode edit beside the placement, and those its settings keep.
template <class Task>
std::vector<const char*> modeRows() {
    if constexpr (isDem<Task>())
        return {"nodata_value", "crop_borders"};
    else
        return {"blend_mode", "color_correction"};
}

template <class Task>
std::vector<const char*> modeSettings() {
    if constexpr (isDem<Task>())
        return {"crop_borders", "nodata_value"};
    else
        return {"color_correction", "blend_mode", "mosaic_reduction"};
}

// The plain raster export's configuration, both modes.
template <class Command>
bool configurePlain(Command& command, const std::shared_ptr<Chunk>& chunk,
                    const std::vector<OutputFormat>& formats) {
    using Task = std::decay_t<decltype(command.task_)>;
    auto& task = command.task_;
    if (!Command::isApplicable(chunk))
        return false;
    const box3d box = modelBox(chunk);
    if (box.isEmpty())
        return false;
    const bool full = chunk->hasFullReference();
    if (full && !runEstimate(command, chunk))
        return false;
    if (!full)
        task.resolution_x = task.resolution_y = 0;
    const double reference = task.resolution_x;
    if constexpr (!isDem<Task>())
        task.resolution_y = reference;
    UiServices& ui = command.services();
    loadTaskSettings(ui.settings(), task, modeSettings<Task>());

    const CoordinateSystem crs = chunk->crs();
    const bool georeferenced = full && crs.isValid() && !crs.isLocal();
    // Stand-in for the raster export dialog: its starting state and the values it edits.
    std::vector<const char*> edited = {"projection_type", "size_type",    "tile_width",   "tile_height",
                                       "dimension",       "resolution_x", "resolution_y", "write_tiles",
                                       "write_kml",       "write_world",  "tmso_north_up"};
    const std::vector<const char*> mode = modeRows<Task>();
    edited.insert(edited.end(), mode.begin(), mode.end());
    QVariantMap values = dialogValues(task, edited);
    values.insert({{"mode", isDem<Task>() ? 1 : 0},
                   {"crs", QVariant::fromValue(crs)},
                   {"projection_type", georeferenced ? 0 : 1},
                   {"size_type", full ? 0 : 1},
                   {"geographic_enabled", georeferenced},
                   {"pixel_size_enabled", full},
                   {"reference_resolution", reference},
                   {"center", QVariantList{boxCentre(box).x, boxCentre(box).y, boxCentre(box).z}},
                   {"region", QVariantList()}});
    if (georeferenced)
        resolutionInUnits(crs, boxCentre(box), reference, values);
    QVariantList planar;
    for (double v : task.projection_planar)
        planar.push_back(v);
    values["projection_planar"] = planar;
    // The "Current View" plane turns with the model view (a default viewpoint without one).
    Viewpoint view;
    ui.currentViewpoint(view);
    const vector3d viewX = view.axisX(), viewY = view.axisY();
    values["view_axes"] = QVariantList{viewX.x, viewX.y, viewX.z, viewY.x, viewY.y, viewY.z};
    if (!ui.execDialog("ExportOrthophotoDialog", values))
        return false;

    applyDialogValues(task, values, edited);
    task.projection_geo = values.value("crs").value<CoordinateSystem>();
    const QVariantList planarBack = values.value("projection_planar").toList();
    for (int i = 0; i < 16 && i < planarBack.size(); ++i)
        task.projection_planar[i] = planarBack[i].toDouble();
    setRegion(task.region, values.value("region").toList());
    saveTaskSettings(ui.settings(), task, mode);

    QString selected = formats.front().filter;
    task.path =
        export_command::chooseOutputFile(command.services(), export_command::filterList(formats), &selected);
    if (task.path.empty())
        return false;
    task.export_format = export_command::formatFromFilter(formats, selected, task.export_format);
    return true;
}

// The batch entries of the mode's rows: Resolution, then the mode's two.
template <class Task>
BatchEntries::Group headGroup(Task& task) {
    BatchEntries::Group group{nullptr, nullptr, {{&task, "resolution"}}};
    for (const char* name : modeRows<Task>())
        group.entries.push_back({&task, name});
    return group;
}

// Path, Resolution, then the two rows of the mode.
template <class Task>
QList<BatchParameter*> headRows(RasterBatchRecords& records, Task& task, const QString& filter) {
    setPathRecord(records.path, task.path, filter);
    QList<BatchParameter*> rows = records.entries.build({headGroup(task)});
    rows.prepend(&records.path);
    return rows;
}

template <class Task>
void applyHeadRows(RasterBatchRecords& records, Task& task) {
    task.path = records.path.currentValue.toString().toStdString();
    records.entries.apply();
}

// Then Projection, Write World file, Split in blocks (Block width, Block height) and Use custom
// region with its corners.
template <class Task>
QList<BatchParameter*> plainRows(RasterBatchRecords& records, Task& task,
                                 const std::vector<OutputFormat>& formats) {
    setPathRecord(records.path, task.path, export_command::filterList(formats).join(";;"));
    const auto translated = [](const char* text) {
        return QCoreApplication::translate("ExportOrthophotoDialog", text);
    };
    records.projection = BatchParameter(translated("Projection"), QVariant::fromValue(task.projection_geo));
    QList<BatchParameter*> rows = records.entries.build(
        {headGroup(task),
         {nullptr, nullptr, {{&task, "write_world"}}},
         {nullptr, nullptr, {{&task, "tile_width"}, {&task, "tile_height"}}, {&task, "write_tiles"}}});
    const bool custom = !(task.region[0] > task.region[2] || task.region[1] > task.region[3]);
    records.customRegion = BatchParameter(translated("Use custom region"), custom);
    const char* corners[] = {"Region min X", "Region min Y", "Region max X", "Region max Y"};
    for (int i = 0; i < 4; ++i) {
        records.corners[i] = BatchParameter(translated(corners[i]), custom ? task.region[i] : 0.0);
        records.customRegion.children.append(&records.corners[i]);
    }
    rows.prepend(&records.path);
    rows.insert(4, &records.projection);
    rows.append(&records.customRegion);
    return rows;
}

template <class Task>
void applyPlainRows(RasterBatchRecords& records, Task& task, const std::vector<OutputFormat>& formats) {
    applyHeadRows(records, task);
    task.projection_geo = records.projection.currentValue.value<CoordinateSystem>();
    task.export_format =
        export_command::formatFromPath(formats, QString::fromStdString(task.path), task.export_format);
    task.path = export_command::withFormatExtension(task.path, formats, task.export_format);
    QVariantList region;
    if (records.customRegion.currentValue.toBool())
        for (const BatchParameter& corner : records.corners)
            region.push_back(corner.currentValue.toDouble());
    setRegion(task.region, region);
}

std::set<std::int32_t> activeFrameOnly(const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    if (!frame)
        return {};
    return {frame->key()};
}

// The KMZ exports: WGS 84, tiles, no pyramid, KMZ output.
template <class Task>
void setKmzDefaults(Task& task) {
    task.projection_type = 0;
    task.projection_geo = CoordinateSystem::fromString("EPSG::4326");
    task.size_type = 0;
    task.dimension = 4096;
    task.write_tiles = true;
    task.tile_width = task.tile_height = isDem<Task>() ? 256 : 512;
    task.pyramid_levels = 0;
    task.export_format = isDem<Task>() ? 4 : 3;
    task.export_kmz = true;
}

// A tile size outside the dialog's list (0 among them) falls back to the current one.
int kmzTileSize(const QVariant& chosen, int current) {
    bool ok = false;
    const int size = chosen.toInt(&ok);
    for (int allowed : kKmzTileSizes)
        if (ok && size == allowed)
            return size;
    return current;
}

template <class Task>
bool kmzApplies(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk || !activeFrameHasModel(chunk))
        return false;
    if (isDem<Task>() && !chunk->hasFullReference())
        return false;
    if (!referenced(chunk))
        return false;
    return chunk->crs().datum().canTransformTo(CoordinateSystem::fromString("EPSG::4326").datum());
}

template <class Command>
bool configureKmz(Command& command, const std::shared_ptr<Chunk>& chunk) {
    using Task = std::decay_t<decltype(command.task_)>;
    auto& task = command.task_;
    if (!Command::isApplicable(chunk))
        return false;
    const box3d box = modelBox(chunk);
    if (box.isEmpty())
        return false;
    if (!runEstimate(command, chunk))
        return false;
    const double reference = task.resolution_x;
    UiServices& ui = command.services();
    QSettings& settings = ui.settings();
    std::vector<const char*> kept = modeSettings<Task>();
    kept.push_back("kmz_section_depth");
    if constexpr (isDem<Task>())
        kept.push_back("export_format");
    loadTaskSettings(settings, task, kept);
    const int tileSize = task.tile_width;
    loadTaskSettings(settings, task, {"tile_width"});
    task.tile_width = kmzTileSize(task.tile_width, tileSize);
    task.tile_height = task.tile_width;

    // Stand-in for the KMZ dialog: the tile size, resolutions in degrees and region it edits.
    std::vector<const char*> edited = {"tile_width", "tile_height", "resolution_x", "resolution_y"};
    const std::vector<const char*> mode = modeRows<Task>();
    edited.insert(edited.end(), mode.begin(), mode.end());
    QVariantMap values = dialogValues(task, edited);
    values.insert({{"mode", isDem<Task>() ? 1 : 0},
                   {"reference_resolution", reference},
                   {"center", QVariantList{boxCentre(box).x, boxCentre(box).y, boxCentre(box).z}},
                   {"region", QVariantList()}});
    // The KMZ dialog shows degrees of WGS 84.
    const CoordinateSystem& wgs84 = task.projection_geo;
    resolutionInUnits(
        wgs84, transformPointProjective(datumTransform(chunk->crs().datum(), wgs84.datum()), boxCentre(box)),
        reference, values);
    if (!ui.execDialog("ExportOrthophotoKmlDialog", values))
        return false;
    // The tiles are square, of a size from the dialog's list.
    task.tile_width = task.tile_height = kmzTileSize(values.value("tile_width"), task.tile_width);
    applyDialogValues(task, values, {"resolution_x", "resolution_y"});
    applyDialogValues(task, values, mode);
    setRegion(task.region, values.value("region").toList());
    std::vector<const char*> saved = mode;
    saved.push_back("tile_width");
    saveTaskSettings(settings, task, saved);

    QString filter = isDem<Task>() ? kDemKmzFilter : kOrthophotoKmzFilter;
    task.path = export_command::chooseOutputFile(command.services(), {filter}, nullptr);
    return !task.path.empty();
}

// Every frame goes through the one path: with several frames and no "{frame}" of its own, the
// frame's number goes before the extension so that no frame overwrites another.
std::string numberedPerFrame(const std::string& path, std::size_t frameCount) {
    if (frameCount < 2 || path.find("{frame}") != std::string::npos)
        return path;
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t dot = path.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::size_t at = hasExtension ? dot : path.size();
    return path.substr(0, at) + "_{frame}" + path.substr(at);
}

// Runs work with the task's path numbered per frame, the path restored afterwards.
template <class Task, class Work>
bool withNumberedPath(Task& task, std::size_t frameCount, const Work& work) {
    const std::string path = task.path;
    task.path = numberedPerFrame(path, frameCount);
    struct Restore {
        Task& task;
        const std::string& path;
        ~Restore() { task.path = path; }
    } restore{task, path};
    return work();
}

// The largest frame count among the chunks: network records name one path for all of them.
std::size_t mostFrames(const std::vector<std::shared_ptr<Chunk>>& chunks) {
    std::size_t frames = 0;
    for (const std::shared_ptr<Chunk>& chunk : chunks)
        frames = std::max(frames, chunk ? chunk->frameCount() : 0);
    return frames;
}

// The files of a raster task over the frames it is handed: its path expanded per frame,
// numbered per frame for the KMZ pyramids.
template <class Task>
WriteSet rasterTaskFiles(const Task& task, const std::shared_ptr<Chunk>& chunk,
                         const std::set<std::int32_t>& keys, bool kmz) {
    WriteSet set;
    if (!chunk || task.path.empty())
        return set;
    const std::string path = kmz ? numberedPerFrame(task.path, chunk->frameCount()) : task.path;
    for (const std::shared_ptr<Frame>& frame : chunk->frames())
        if (frame && (keys.empty() || keys.count(frame->key())))
            set.merge(export_command::rasterFiles(expandFileNameTemplate(path, frame, 0),
                                                  kmz || task.export_kmz, task.write_tiles,
                                                  raster_export::writtenExtensions(task)));
    return set;
}

}  // namespace export_raster_commands

using namespace export_raster_commands;

bool CommandExportDem::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return chunk && chunk->hasFullReference() && activeFrameHasModel(chunk);
}
std::set<std::int32_t> CommandExportDem::selectFrames(const std::shared_ptr<Chunk>& chunk) const {
    return activeFrameOnly(chunk);
}
bool CommandExportDem::estimateResolution(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    return estimate(task_, chunk, progress);
}
WriteSet CommandExportDem::filesToWrite(const std::shared_ptr<Chunk>& chunk) {
    return rasterTaskFiles(task_, chunk, selectFrames(chunk), false);
}
bool CommandExportDem::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    return configurePlain(*this, chunk, demFormats());
}
QList<BatchParameter*> CommandExportDem::batchParameters() {
    return plainRows(batch_, task_, demFormats());
}
void CommandExportDem::applyBatchParameters() {
    applyPlainRows(batch_, task_, demFormats());
}

bool CommandExportOrthophoto::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return activeFrameHasModel(chunk);
}
std::set<std::int32_t> CommandExportOrthophoto::selectFrames(const std::shared_ptr<Chunk>& chunk) const {
    return activeFrameOnly(chunk);
}
bool CommandExportOrthophoto::estimateResolution(const std::shared_ptr<Chunk>& chunk,
                                                 ProgressCallback* progress) {
    return estimate(task_, chunk, progress);
}
WriteSet CommandExportOrthophoto::filesToWrite(const std::shared_ptr<Chunk>& chunk) {
    return rasterTaskFiles(task_, chunk, selectFrames(chunk), false);
}
bool CommandExportOrthophoto::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    return configurePlain(*this, chunk, orthophotoFormats());
}
QList<BatchParameter*> CommandExportOrthophoto::batchParameters() {
    return plainRows(batch_, task_, orthophotoFormats());
}
void CommandExportOrthophoto::applyBatchParameters() {
    applyPlainRows(batch_, task_, orthophotoFormats());
}

CommandExportDemKml::CommandExportDemKml() {
    setKmzDefaults(task_);
}
bool CommandExportDemKml::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return kmzApplies<TaskExportDem>(chunk);
}
bool CommandExportDemKml::estimateResolution(const std::shared_ptr<Chunk>& chunk,
                                             ProgressCallback* progress) {
    return estimate(task_, chunk, progress);
}
WriteSet CommandExportDemKml::filesToWrite(const std::shared_ptr<Chunk>& chunk) {
    return rasterTaskFiles(task_, chunk, selectFrames(chunk), true);
}
bool CommandExportDemKml::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    return configureKmz(*this, chunk);
}
bool CommandExportDemKml::processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    return withNumberedPath(task_, chunk ? chunk->frameCount() : 0,
                            [&] { return AbstractCommand::processChunk(chunk, progress); });
}
bool CommandExportDemKml::createChunkJobs(std::vector<BatchTaskSpec>& records,
                                          const std::vector<std::shared_ptr<Chunk>>& chunks) {
    return withNumberedPath(task_, mostFrames(chunks),
                            [&] { return AbstractCommand::createChunkJobs(records, chunks); });
}
QList<BatchParameter*> CommandExportDemKml::batchParameters() {
    return headRows(batch_, task_, kDemKmzFilter);
}
void CommandExportDemKml::applyBatchParameters() {
    applyHeadRows(batch_, task_);
    task_.path = export_command::withExtension(task_.path, ".kmz");
}

CommandExportOrthophotoKml::CommandExportOrthophotoKml() {
    setKmzDefaults(task_);
}
bool CommandExportOrthophotoKml::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return kmzApplies<TaskExportOrthophoto>(chunk);
}
bool CommandExportOrthophotoKml::estimateResolution(const std::shared_ptr<Chunk>& chunk,
                                                    ProgressCallback* progress) {
    return estimate(task_, chunk, progress);
}
WriteSet CommandExportOrthophotoKml::filesToWrite(const std::shared_ptr<Chunk>& chunk) {
    return rasterTaskFiles(task_, chunk, selectFrames(chunk), true);
}
bool CommandExportOrthophotoKml::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    return configureKmz(*this, chunk);
}
bool CommandExportOrthophotoKml::processChunk(const std::shared_ptr<Chunk>& chunk,
                                              ProgressCallback* progress) {
    return withNumberedPath(task_, chunk ? chunk->frameCount() : 0,
                            [&] { return AbstractCommand::processChunk(chunk, progress); });
}
bool CommandExportOrthophotoKml::createChunkJobs(std::vector<BatchTaskSpec>& records,
                                                 const std::vector<std::shared_ptr<Chunk>>& chunks) {
    return withNumberedPath(task_, mostFrames(chunks),
                            [&] { return AbstractCommand::createChunkJobs(records, chunks); });
}
QList<BatchParameter*> CommandExportOrthophotoKml::batchParameters() {
    return headRows(batch_, task_, kOrthophotoKmzFilter);
}
void CommandExportOrthophotoKml::applyBatchParameters() {
    applyHeadRows(batch_, task_);
    task_.path = export_command::withExtension(task_.path, ".kmz");
}
