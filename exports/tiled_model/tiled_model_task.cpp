/*
 * Refuses or starts one export of a frame's dense cloud as a tiled model file, and turns the
 * task's settings into stored parameters and back. The checks in applyToFrame run before a
 * TiledModelExporter gets the settings, so bad values stop there. The path travels outside
 * paramRows: decodeParams only notes that a path was refused, and applyToFrame acts on that note
 * later.
 */
#include <iostream>
#include <memory>

#include "document/chunk.h"
#include "document/frame.h"
#include "exports/export_names.h"
#include "exports/export_tasks.h"
#include "exports/tasks/task_coordinates.h"
#include "exports/tiled_model/tile_grid.h"
#include "formats/format_factories.h"
#include "foundation/staged_output.h"
#include "tasks/task_params.h"

// An empty result means the name is accepted; anything else is the full message, which
// applyToFrame prints before it gives up.
std::string TaskExportModelTiles::nameRefusal(const std::string& path) {
    // A hidden name without extension (".ply") is written as given, as every export takes it.
    const int named = export_names::extensionOf(path).empty() ? 0 : meshFormatFromExtension(path);
    if (named == 0 || named == 14)
        return std::string();
    return "can't export " + path +
           ": the name's extension is not the export format's; give the name the extension .tls";
}

bool TaskExportModelTiles::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    if (!chunk)
        return false;
    const std::shared_ptr<Frame> frame = chunk->frame();
    return frame && frame->denseCloud();
}

bool TaskExportModelTiles::applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    // These three refuse without a message; pathRefused_ comes from the last decodeParams.
    if (!frame || pathRefused_ || !frame->chunk())
        return false;
    if (!frame->denseCloud()) {
        std::cout << "no dense cloud" << std::endl;
        return false;
    }
    if (path.empty()) {
        std::cout << "no output path" << std::endl;
        return false;
    }
    if (const std::string refusal = nameRefusal(path); !refusal.empty()) {
        std::cout << refusal << std::endl;
        return false;
    }
    // Tried before the cameras are chosen and the levels planned; the export stages its own file.
    if (const StagedOutput probe(path); !probe.ok())
        return probe.refuse();
    // A size of zero or less gives no grid at all, a tiny one a grid of billions of cells.
    if (tile_size < 1 || tile_size > kMaxTileSize) {
        std::cout << "Invalid tile size: " << tile_size << std::endl;
        return false;
    }
    // network_distribute is not handed on: the run made here is the same with it on or off.
    TiledModelExporter settings;
    settings.lod_type = lod_type;
    settings.texture_format = texture_format;
    settings.pixel_size = pixel_size;
    settings.face_size = face_size;
    settings.tile_size = tile_size;
    settings.build_lod = build_lod;
    settings.path = path;
    return settings.exportModelTiles(frame, progress);
}

const std::vector<TaskParamRow>& TaskExportModelTiles::paramRows() const {
    using T = TaskExportModelTiles;
    // Built on the first call and shared by all task objects, so the rows hold member pointers,
    // not values. The bounds of tile_size match the check in applyToFrame, which also covers a
    // value set directly on the field.
    static const TaskParamRows rows = {
        param("lod_type", &T::lod_type),
        param("texture_format", &T::texture_format),
        param("tile_size", &T::tile_size)
            .stored("main/tiles/tile_size")
            .labelled("ExportModelTilesDialog", "Tile size")
            .choices({{"256", 256}, {"512", 512}, {"1024", 1024}, {"2048", 2048}, {"4096", 4096}})
            .range(1, kMaxTileSize),
        param("pixel_size", &T::pixel_size).labelled("ExportModelTilesDialog", "Pixel size"),
        param("face_size", &T::face_size).stored("main/tiles/face_size", SettingsLoad),
        param("build_lod", &T::build_lod),
        param("network_distribute", &T::network_distribute)
            .stored("main/tiles_network_distribute", SettingsLoad),
    };
    return rows;
}

void TaskExportModelTiles::encodeParams(TaskParams& params) const {
    AbstractTask::encodeParams(params);
    // The path has no row, so it is stored separately: under the data root /data/root,
    // /data/root/out/model.tls becomes out/model.tls.
    task_coordinates::encodePath(params, path);
}

void TaskExportModelTiles::decodeParams(const TaskParams& params) {
    AbstractTask::decodeParams(params);
    // Assigned on each decode, so a good path clears an earlier refusal.
    pathRefused_ = !task_coordinates::decodePath(params, path);
}
