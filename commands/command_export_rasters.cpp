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
#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"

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

template <class Task>
void readSettings(QSettings& settings, Task& task) {
    if constexpr (isDem<Task>()) {
        task.crop_borders = settings.value("main/dem_crop_borders", task.crop_borders).toBool();
        task.nodata_value = settings.value("main/dem_nodata_value", task.nodata_value).toFloat();
    } else {
        task.color_correction = settings.value("main/ortho_color_correction", task.color_correction).toBool();
        task.blend_mode = settings.value("main/ortho_blending_mode", task.blend_mode).toInt();
        task.mosaic_reduction = settings.value("main/ortho_mosaic_reduction", task.mosaic_reduction).toInt();
    }
}

template <class Task>
void writeSettings(QSettings& settings, const Task& task) {
    if constexpr (isDem<Task>()) {
        settings.setValue("main/dem_crop_borders", int(task.crop_borders));
        settings.setValue("main/dem_nodata_value", QString::number(task.nodata_value, 'g', 6));
    } else {
        settings.setValue("main/ortho_color_correction", int(task.color_correction));
        settings.setValue("main/ortho_blending_mode", task.blend_mode);
    }
}

template <class Task>
void putModeValues(QVariantMap& values, const Task& task) {
    if constexpr (isDem<Task>()) {
        values["nodata_value"] = double(task.nodata_value);
        values["crop_borders"] = task.crop_borders;
    } else {
        values["blend_mode"] = task.blend_mode;
        values["color_correction"] = task.color_correction;
    }
}

template <class Task>
void takeModeValues(const QVariantMap& values, Task& task) {
    if constexpr (isDem<Task>()) {
        task.nodata_value = float(values.value("nodata_value").toDouble());
        task.crop_borders = values.value("crop_borders").toBool();
    } else {
        task.blend_mode = values.value("blend_mode").toInt();
        task.color_correction = values.value("color_correction").toBool();
    }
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
    readSettings(ui.settings(), task);

    const CoordinateSystem crs = chunk->crs();
    const bool georeferenced = full && crs.isValid() && !crs.isLocal();
    // Stand-in for the raster export dialog: its starting state and the values it edits.
    QVariantMap values{{"mode", isDem<Task>() ? 1 : 0},
                       {"crs", QVariant::fromValue(crs)},
                       {"projection_type", georeferenced ? 0 : 1},
                       {"size_type", full ? 0 : 1},
                       {"geographic_enabled", georeferenced},
                       {"pixel_size_enabled", full},
                       {"tile_width", task.tile_width},
                       {"tile_height", task.tile_height},
                       {"dimension", task.dimension},
                       {"resolution_x", task.resolution_x},
                       {"resolution_y", task.resolution_y},
                       {"write_tiles", task.write_tiles},
                       {"write_kml", task.write_kml},
                       {"write_world", task.write_world},
                       {"tmso_north_up", task.tmso_north_up},
                       {"reference_resolution", reference},
                       {"center", QVariantList{boxCentre(box).x, boxCentre(box).y, boxCentre(box).z}},
                       {"region", QVariantList()}};
    if (georeferenced)
        resolutionInUnits(crs, boxCentre(box), reference, values);
    QVariantList planar;
    for (double v : task.projection_planar)
        planar.push_back(v);
    values["projection_planar"] = planar;
    putModeValues(values, task);
    if (!ui.execDialog("ExportOrthophotoDialog", values))
        return false;

    task.projection_type = values.value("projection_type").toInt();
    task.size_type = values.value("size_type").toInt();
    task.projection_geo = values.value("crs").value<CoordinateSystem>();
    const QVariantList planarBack = values.value("projection_planar").toList();
    for (int i = 0; i < 16 && i < planarBack.size(); ++i)
        task.projection_planar[i] = planarBack[i].toDouble();
    task.tile_width = values.value("tile_width").toInt();
    task.tile_height = values.value("tile_height").toInt();
    task.dimension = values.value("dimension").toInt();
    task.resolution_x = values.value("resolution_x").toDouble();
    task.resolution_y = values.value("resolution_y").toDouble();
    task.write_tiles = values.value("write_tiles").toBool();
    task.write_kml = values.value("write_kml").toBool();
    task.write_world = values.value("write_world").toBool();
    setRegion(task.region, values.value("region").toList());
    task.tmso_north_up = values.value("tmso_north_up").toBool();
    takeModeValues(values, task);
    writeSettings(ui.settings(), task);

    QString selected = formats.front().filter;
    task.path =
        export_command::chooseOutputFile(command.services(), export_command::filterList(formats), &selected);
    if (task.path.empty())
        return false;
    task.export_format = export_command::formatFromFilter(formats, selected, task.export_format);
    return true;
}

void setPath(BatchParameter& parameter, const std::string& path, const QString& filter) {
    parameter.setText(QCoreApplication::translate("BatchJobDialog", "Path"));
    parameter.path = true;
    parameter.pathMode = 1;
    parameter.caption = QString();
    parameter.filter = filter;
    parameter.setValue(QString::fromStdString(path));
}

void setRow(BatchParameter& parameter, const char* text, const QVariant& value) {
    parameter.setText(QCoreApplication::translate("ExportOrthophotoDialog", text));
    parameter.setValue(value);
}

void setBlendingChoices(BatchParameter& parameter, int value) {
    parameter.setText(QCoreApplication::translate("ExportOrthophotoDialog", "Blending mode"));
    parameter.clearChoices();
    for (const auto& [text, code] : {std::pair<const char*, int>{"Mosaic", 3},
                                     {"Average", 0},
                                     {"Max intensity", 2},
                                     {"Min intensity", 1},
                                     {"Disabled", 4}})
        parameter.addChoice(QCoreApplication::translate("BuildTextureDialog", text), code);
    parameter.setValue(value);
}

// Path, Resolution, then the two rows of the mode.
template <class Task, std::size_t N>
QList<BatchParameter*> headRows(BatchSlots<N>& slots, const Task& task, const QString& filter) {
    setPath(slots[0], task.path, filter);
    setRow(slots[1], "Resolution (m)", task.resolution);
    if constexpr (isDem<Task>()) {
        setRow(slots[2], "No-data value", double(task.nodata_value));
        setRow(slots[3], "Crop invalid DEM", task.crop_borders);
    } else {
        setBlendingChoices(slots[2], task.blend_mode);
        setRow(slots[3], "Color correction", task.color_correction);
    }
    return {&slots[0], &slots[1], &slots[2], &slots[3]};
}

template <class Task, std::size_t N>
void applyHeadRows(const BatchSlots<N>& slots, Task& task) {
    task.path = slots[0].value.toString().toStdString();
    task.resolution = slots[1].value.toDouble();
    if constexpr (isDem<Task>()) {
        task.nodata_value = float(slots[2].value.toDouble());
        task.crop_borders = slots[3].value.toBool();
    } else {
        task.blend_mode = slots[2].value.toInt();
        task.color_correction = slots[3].value.toBool();
    }
}

template <class Task>
QList<BatchParameter*> plainRows(BatchSlots<14>& slots, const Task& task,
                                 const std::vector<OutputFormat>& formats) {
    QList<BatchParameter*> rows = headRows(slots, task, export_command::filterList(formats).join(";;"));
    setRow(slots[4], "Projection", QVariant::fromValue(task.projection_geo));
    setRow(slots[5], "Write World file", task.write_world);
    setRow(slots[6], "Split in blocks", task.write_tiles);
    setRow(slots[7], "Block width", task.tile_width);
    setRow(slots[8], "Block height", task.tile_height);
    slots[6].children = {&slots[7], &slots[8]};
    const bool custom = !(task.region[0] > task.region[2] || task.region[1] > task.region[3]);
    setRow(slots[9], "Use custom region", custom);
    const char* corners[] = {"Region min X", "Region min Y", "Region max X", "Region max Y"};
    for (int i = 0; i < 4; ++i)
        setRow(slots[10 + i], corners[i], custom ? task.region[i] : 0.0);
    slots[9].children = {&slots[10], &slots[11], &slots[12], &slots[13]};
    rows << &slots[4] << &slots[5] << &slots[6] << &slots[9];
    return rows;
}

template <class Task>
void applyPlainRows(const BatchSlots<14>& slots, Task& task, const std::vector<OutputFormat>& formats) {
    applyHeadRows(slots, task);
    task.write_tiles = slots[6].value.toBool();
    task.tile_width = slots[7].value.toInt();
    task.tile_height = slots[8].value.toInt();
    task.projection_geo = slots[4].value.value<CoordinateSystem>();
    task.write_world = slots[5].value.toBool();
    task.export_format =
        export_command::formatFromPath(formats, QString::fromStdString(task.path), task.export_format);
    QVariantList region;
    if (slots[9].value.toBool())
        for (int i = 0; i < 4; ++i)
            region.push_back(slots[10 + i].value.toDouble());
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

// A stored tile size outside the dialog's list (0 among them) falls back to the current one.
int kmzTileSize(const QVariant& stored, int current) {
    bool ok = false;
    const int size = stored.toInt(&ok);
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
    readSettings(settings, task);
    const char* tileKey = isDem<Task>() ? "main/dem_kmz_tile_size" : "main/ortho_kmz_tile_size";
    if constexpr (isDem<Task>())
        task.export_format = settings.value("main/dem_kmz_format", task.export_format).toInt();
    task.tile_width = kmzTileSize(settings.value(tileKey, task.tile_width), task.tile_width);
    task.tile_height = task.tile_width;
    task.kmz_section_depth = settings.value("main/kmz_section_depth", task.kmz_section_depth).toInt();

    // Stand-in for the KMZ dialog: the tile size, resolutions in degrees and region it edits.
    QVariantMap values{{"mode", isDem<Task>() ? 1 : 0},
                       {"tile_width", task.tile_width},
                       {"tile_height", task.tile_height},
                       {"resolution_x", task.resolution_x},
                       {"resolution_y", task.resolution_y},
                       {"reference_resolution", reference},
                       {"center", QVariantList{boxCentre(box).x, boxCentre(box).y, boxCentre(box).z}},
                       {"region", QVariantList()}};
    // The KMZ dialog shows degrees of WGS 84.
    const CoordinateSystem& wgs84 = task.projection_geo;
    resolutionInUnits(
        wgs84, transformPointProjective(datumTransform(chunk->crs().datum(), wgs84.datum()), boxCentre(box)),
        reference, values);
    putModeValues(values, task);
    if (!ui.execDialog("ExportOrthophotoKmlDialog", values))
        return false;
    task.tile_width = task.tile_height = kmzTileSize(values.value("tile_width"), task.tile_width);
    task.resolution_x = values.value("resolution_x").toDouble();
    task.resolution_y = values.value("resolution_y").toDouble();
    setRegion(task.region, values.value("region").toList());
    takeModeValues(values, task);
    writeSettings(settings, task);
    settings.setValue(tileKey, task.tile_width);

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
bool CommandExportDem::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    return configurePlain(*this, chunk, demFormats());
}
QList<BatchParameter*> CommandExportDem::batchParameters() {
    return plainRows(batchSlots, task_, demFormats());
}
void CommandExportDem::applyBatchParameters() {
    applyPlainRows(batchSlots, task_, demFormats());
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
bool CommandExportOrthophoto::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    return configurePlain(*this, chunk, orthophotoFormats());
}
QList<BatchParameter*> CommandExportOrthophoto::batchParameters() {
    return plainRows(batchSlots, task_, orthophotoFormats());
}
void CommandExportOrthophoto::applyBatchParameters() {
    applyPlainRows(batchSlots, task_, orthophotoFormats());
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
    return headRows(batchSlots, task_, kDemKmzFilter);
}
void CommandExportDemKml::applyBatchParameters() {
    applyHeadRows(batchSlots, task_);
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
    return headRows(batchSlots, task_, kOrthophotoKmzFilter);
}
void CommandExportOrthophotoKml::applyBatchParameters() {
    applyHeadRows(batchSlots, task_);
}
