// Cutting a block's surface into its tiles and giving each tile its own texture atlas.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "exports/tiled_model/tile_grid.h"

class MeshModel;
class ProgressCallback;
class WorldTransform;

// Tiles of more faces than this are parameterised through a decimated copy of this many faces.
constexpr uint64_t kTileAtlasFaceLimit = 50000;

// Per block cell (i + bx·(j + by·l)), the ascending indices of the faces whose export-coordinate box
// reaches into the cell or within 2 % of a tile size of it.
std::vector<std::vector<int32_t>> tileFaceLists(const std::vector<vector3d>& world, const MeshModel& mesh,
                                                const TileLevel& level, const vector3d& origin,
                                                const TileBlock& block);

// The copy the atlas of a tile of more than kTileAtlasFaceLimit faces is built on (decimated to
// that many); null for smaller tiles, which are parameterised directly.
std::shared_ptr<MeshModel> tileAtlasCopy(const MeshModel& tileMesh, ProgressCallback* progress);

// The tile's UV atlas: one page of 4096 x 4096 with the fixed chart scale (page widths per model
// unit), through a kTileAtlasFaceLimit-face copy whose coordinates are carried back when the tile
// has more faces. atlasFaces (optional) receives the face count the atlas was built on. False when
// the atlas fails. Progress may be null.
bool parameterizeTile(MeshModel& tileMesh, double chartScale, ProgressCallback* progress,
                      uint64_t* atlasFaces = nullptr);

// Fills the block's records (bx·by·bz of them) from the decimated block surface, which is not
// changed: each touched cell gets its faces, cropped to the tile with a 2 % margin and
// parameterised, with its box in export coordinates. Cells that lose every face or whose atlas
// fails ("error processing block") stay empty. An error inside the parallel loop (a cancel) is
// raised again after it.
bool parameterizeTiles(const TiledModelExporter& exporter, const TileLevel& level, const MeshModel& mesh,
                       const TileBlock& block, const vector3d& origin, const WorldTransform& worldTransform,
                       std::vector<TileMesh>& blockTiles, ProgressCallback* progress);
