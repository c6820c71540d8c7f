// The tile index of a finished tiled model: one node per written tile plus the ancestors those
// need, each tile's parent being the tile of the next coarser level that holds it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "exports/tiled_model/tile_grid.h"

class Chunk;
class FrameBase;
class TileStreamWriter;
struct TileTree;

// The node of tile (x, y, z) of level n, created with its missing ancestors (size 0, offset 0) and
// entered into its parent's child slot (x & 1) | (y & 1) << 1 | (z & 1) << 2; -1 outside the level
// or for a level that does not exist. nodeGrids holds a node number per cell of every level.
int32_t getTileNode(const TiledModelExporter& exporter, TileTree& index,
                    const std::vector<TileLevel>& levels, int32_t n, uint64_t x, uint64_t y, uint64_t z,
                    std::vector<std::vector<int32_t>>& nodeGrids);

// The index of the written tiles (origin and coarsest tile size, level count, tile size, box,
// the chunk's coordinate system when fully referenced, matrix = chunk transform · exportFrame⁻¹),
// nodes of the levels in order, each level in z, y, x order; ancestors without a tile point at
// the index start. Filled into index for the caller, then written with the trailer. False, after
// "can't save index", when writing fails.
bool saveTileIndex(const TiledModelExporter& exporter, const FrameBase& chunk,
                   const std::vector<TileLevel>& levels, const box3d& box, const matrix4d& exportFrame,
                   const box3d& writtenBox, TileStreamWriter& writer, TileTree* filled = nullptr);
