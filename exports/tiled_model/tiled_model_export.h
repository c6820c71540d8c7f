// The tiled model export: the export frame and box of a frame's dense cloud, the chosen cameras
// and their image pyramids, every level built block by block and written, then the tile index.
// TiledModelExporter::exportModelTiles (declared with the record) is the entry point.
//
// The working folder is a new, unique "<path>.cache-XXXXXX" beside the output (made with
// mkdtemp, never a shared name), removed after a successful export and kept after a failed one.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "exports/tiled_model/tile_grid.h"

class Frame;
class FrameBase;
class ProgressCallback;
class TileStreamWriter;
class WorldTransform;

// Chunk coordinates to the export coordinates before the move to the box: the chunk transform,
// followed for a fully referenced chunk in a geographic or projected system by the datum shift onto
// WGS 84 (where the datum allows) and the east-north-up frame at the model's origin.
matrix4d tileExportFrame(const FrameBase& chunk);

// The keys of the frame's cameras that are enabled, aligned and see the export box.
std::set<int32_t> selectModelCameras(const TiledModelExporter& exporter, const Frame& frame,
                                     const matrix4d& matrix, const box3d& box);

// Builds every block's tiles of the level (first pass), then textures and writes them (second
// pass), and grows writtenBox by the written tiles' boxes. False when a block fails.
bool processTileLevel(const TiledModelExporter& exporter, TileLevel& level, Frame& frame, const box3d& box,
                      const WorldTransform& worldTransform, ProgressCallback* progress,
                      TileStreamWriter& writer, const std::string& cacheFolder, box3d& writtenBox);

// Creates the unique working folder "<outputPath>.cache-XXXXXX"; empty when it cannot be made.
std::string makeTileCacheFolder(const std::string& outputPath);
