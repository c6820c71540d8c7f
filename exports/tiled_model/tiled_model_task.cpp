#include <iostream>
#include <memory>

#include "document/chunk.h"
#include "document/frame.h"
#include "exports/export_tasks.h"
#include "exports/tasks/task_coordinates.h"
#include "exports/tiled_model/tile_grid.h"

bool TaskExportModelTiles::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    if (!chunk)
        return false;
    const std::shared_ptr<Frame> frame = chunk->frame();
    return frame && frame->denseCloud();
}

bool TaskExportModelTiles::applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    if (!frame || pathRefused_ || !frame->chunk() || !frame->denseCloud())
        return false;
    // A size of zero or less gives no grid at all, a tiny one a grid of billions of cells.
    if (tile_size < 1 || tile_size > kMaxTileSize) {
        std::cout << "Invalid tile size: " << tile_size << std::endl;
        return false;
    }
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

void TaskExportModelTiles::encodeParams(TaskParams& params) const {
    const TaskExportModelTiles defaults;
    encodeIntParam(params, "lod_type", lod_type, defaults.lod_type);
    encodeIntParam(params, "texture_format", texture_format, defaults.texture_format);
    encodeIntParam(params, "tile_size", tile_size, defaults.tile_size);
    encodeDoubleParam(params, "pixel_size", pixel_size, defaults.pixel_size);
    encodeDoubleParam(params, "face_size", face_size, defaults.face_size);
    encodeBoolParam(params, "build_lod", build_lod, defaults.build_lod);
    encodeBoolParam(params, "network_distribute", network_distribute, defaults.network_distribute);
    task_coordinates::encodePath(params, path);
}

void TaskExportModelTiles::decodeParams(const TaskParams& params) {
    decodeIntParam(params, "lod_type", lod_type);
    decodeIntParam(params, "texture_format", texture_format);
    decodeDoubleParam(params, "pixel_size", pixel_size);
    decodeDoubleParam(params, "face_size", face_size);
    decodeIntParam(params, "tile_size", tile_size);
    decodeBoolParam(params, "build_lod", build_lod);
    decodeBoolParam(params, "network_distribute", network_distribute);
    pathRefused_ = !task_coordinates::decodePath(params, path);
}
