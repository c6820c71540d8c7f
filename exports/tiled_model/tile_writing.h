// Writing the tiles of one block: the cameras and surrounding tiles it needs, its tiles textured,
// encoded in parallel and appended to the file in Morton order within the block's root cell.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "exports/tiled_model/tile_grid.h"

class Frame;
class MeshModel;
class ProgressCallback;
class TileStreamWriter;
class TileSelector;
class WorldTransform;

// The smallest i with ((b0 >> i) + 1)·2^i >= b1 on every axis: the edge 2^i of the aligned cell
// that holds the whole block.
int32_t blockRootLevel(const TileBlock& block);

// Bits of dx, dy, dz interleaved (bit 3k of dx's bit k, 3k+1 of dy's, 3k+2 of dz's) for k < bits;
// 64-bit, so root cells up to 2^21 tiles on an edge are ordered without overflow.
uint64_t mortonCode(uint64_t dx, uint64_t dy, uint64_t dz, int32_t bits);

// The block's tiles with meshes in writing order: by Morton code of their offset from the root
// corner, then x, y, z.
std::vector<std::array<uint64_t, 3>> mortonOrder(const TileBlock& block,
                                                 std::vector<std::array<uint64_t, 3>> tiles);

// The tile in the tile format (texture coordinates on, normals and colours off, the exporter's
// texture format, positions through the export transform); the tile mesh loses its textures
// whatever the result. False when the tile cannot be encoded.
bool encodeTile(const TiledModelExporter& exporter, MeshModel& tileMesh, const WorldTransform& worldTransform,
                std::string& bytes);

// Textures, encodes and appends the block's tiles, filling their entries of level.entries. True
// when every inside tile with a mesh was written; false when blending or an encoding fails (then
// nothing of the block is written) or when the output stream fails ("can't write tile").
bool writeTileBlock(const TiledModelExporter& exporter, TileLevel& level, const Frame& frame,
                    const vector3d& origin, const WorldTransform& worldTransform,
                    const std::vector<TileMesh>& levelTiles, const TileBlock& block, TileStreamWriter& writer,
                    const std::string& cacheFolder, ProgressCallback* progress, const TileSelector& selector);
