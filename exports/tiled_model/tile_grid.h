// The grid of a tiled model export: the settings of one export, the levels of detail with their
// tile grids, the blocks a level is built and written in, and the export box turned into a
// region of the chunk.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "numerics/matrix.h"

class Frame;
class MeshModel;
class ProgressCallback;
class WorldTransform;

// The settings of one export and the state its steps share.
struct TiledModelExporter {
    int32_t lod_type = 0;         // 0: one tile layer along z; otherwise a 3D grid
    int32_t texture_format = 1;   // image format code of the tile textures (1 JPEG)
    double pixel_size = 0;        // finest texture pixel in export units; 0 = from the frame
    double face_size = 250;       // texture area in square pixels one face should cover
    int32_t tile_size = 256;      // texture page edge in pixels
    int32_t block_pixels = 4096;  // texture span one surface solve covers at most (tests lower it)
    bool build_lod = true;        // coarser levels are made
    std::string path;             // the output file
    std::set<int32_t> cameras;    // chosen by selectModelCameras

    // Writes the frame's dense cloud as a tiled model file at path (tiled_model_export.cpp).
    bool exportModelTiles(const std::shared_ptr<Frame>& frame, ProgressCallback* progress);
};

// Where a tile's data lies in the file; size 0: nothing written for the cell.
struct TileEntry {
    uint64_t offset = 0;
    uint32_t size = 0;
};

// One level of detail; levels are held coarsest first.
struct TileLevel {
    uint64_t nx = 0, ny = 0, nz = 0;
    double pixelSize = 0;
    int32_t cloudLevel = 0;  // dense-cloud octree level that feeds the surface
    int32_t scale = 1;       // 2^k, k levels above the finest; log2 selects the image pyramid layer
    double samplingDistance = 0;
    double tileSizeX = 0, tileSizeY = 0, tileSizeZ = 0;
    std::vector<TileEntry> entries;  // x + nx·(y + ny·z)
};

// Tiles x0 <= x < x1, y0 <= y < y1, z0 <= z < z1 of one level.
struct TileBlock {
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, z0 = INT32_MAX;
    int32_t x1 = -INT32_MAX, y1 = -INT32_MAX, z1 = -INT32_MAX;
};

// One grid cell of the level being processed.
struct TileMesh {
    std::shared_ptr<MeshModel> mesh;  // null when the cell has no surface
    box3d box = box3d::empty();       // export coordinates
};

// Fills levels (index 0 the coarsest) for the export box: finest grid n = trunc(d / (t·p) + 1) per
// axis (nz = 1 in the flat layout), 1 + ceil(log2(max n)) levels when build_lod (1 otherwise), each
// coarser level doubling the pixel size. cloudLevel = max(cloudDepth - 1 - k, 0) and the sampling
// distance = resolution · 16/15 · 2^(cloudDepth - 1 - cloudLevel) at k levels above the finest.
// Prints "grid: NxMxK (L levels)". Prints "Grid size overflow" and returns false, levels untouched,
// for t or p not positive or not finite, a box extent that is not finite or negative, or a grid
// that would not fit its records: more than 2^30 tiles along an axis (block bounds and the level
// scale are 32-bit), or a level whose cell count overflows its per-cell arrays.
bool computeTileLevels(const TiledModelExporter& exporter, const box3d& box, double pixelSize,
                       double resolution, int32_t cloudDepth, std::vector<TileLevel>& levels);

// How many blocks levelBlocks cuts, over all the levels computeTileLevels makes for the box
// (nothing printed, no level kept); UINT64_MAX for a grid computeTileLevels refuses. It grows with
// the box: a box that holds another never gives fewer.
uint64_t countTileBlocks(const TiledModelExporter& exporter, const box3d& box, double pixelSize,
                         int32_t blockPixels = 4096);

// The edge of a block in tiles: the smallest power of two B with 2·t·B > P, P = 4096 unless given
// (1 for t = 0 or 2·t > P).
uint64_t blockTiles(int32_t tileSize, int32_t blockPixels = 4096);

// The blocks of a level, z outermost, x innermost, edge blockTiles(tile_size, block_pixels).
std::vector<TileBlock> levelBlocks(const TileLevel& level, int32_t tileSize, int32_t blockPixels = 4096);

// The oriented box in the chunk's internal coordinates that covers the export-coordinate box under
// the (plain) export transform.
Region worldBoxToRegion(const box3d& box, const WorldTransform& wt);

// The export-coordinate box of tile cells [i0, i1) x [j0, j1) x [l0, l1) of a level.
box3d cellBox(const TileLevel& level, const vector3d& origin, int64_t i0, int64_t j0, int64_t l0, int64_t i1,
              int64_t j1, int64_t l1);
