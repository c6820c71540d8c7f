// The block renderers of a raster export: they render the model one block at a time (a tile of
// the block level, 2^b × 2^b level-0 tiles at full resolution), cut each block into tiles, find
// every tile's exact occupancy from its pixels, build the coarser pyramid levels by 2 × 2 halving
// and write every tile that holds data. Blocks whose tiles are all estimated empty are never
// rendered and empty tiles are never written.
//
// T is the orthomosaic's sample type (unsigned char, unsigned short or float); the elevation
// model is float and runs through the unsigned char variant.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/image.h"
#include "processing/ortho/tiles/tile_pyramid.h"

class MosaicExporter;
class ProgressCallback;

namespace raster_export {

// The images a renderer hands to the tile writer and up the pyramid: colour for an orthomosaic
// (alpha last; 0 where nothing was rendered), elevation for a DEM (nodata where empty).
template <class T>
struct TileImages {
    std::unique_ptr<image<T>> color;
    std::unique_ptr<image<float>> elevation;
};

// Occupancy of a tile from its pixels: a pixel has data when its last channel is not 0, or when
// its elevation differs from nodata (so NaN always counts). Null images take no part.
template <class T>
uint8_t pixelOccupancy(const image<T>* color, const image<float>* elevation, float nodata);

// The single-level output: blocks row by row, the tiles of a block written in parallel (archive
// members encoded in parallel and stored in tile order), then their world files and overlays.
// False when a block cannot be rendered or a tile or side file cannot be written; an exception of
// a worker is raised again on the calling thread.
template <class T>
bool renderMosaic(MosaicExporter& exporter, ProgressCallback* progress, TilePyramid& grid,
                  int32_t blockLevel);

// Two or more levels: every top tile assembled from its halved children, down to the blocks.
template <class T>
bool renderPyramid(MosaicExporter& exporter, ProgressCallback* progress, TilePyramid& grid,
                   int32_t blockLevel);

// Renders the tile (level, column, row) and everything below it, writes the tiles, and leaves the
// tile's own tw × th images in result (none for an empty block).
template <class T>
bool renderPyramidTile(MosaicExporter& exporter, ProgressCallback* progress, TilePyramid& grid,
                       int32_t blockLevel, int32_t level, uint64_t column, uint64_t row,
                       TileImages<T>& result);

// The pyramid's block step after rendering: the tiles of the block (b, column, row) at level 0,
// then halved level by level up to the block level (or the top), the tiles of a level written in
// parallel, "*" printed per tile written. Level-0 occupancy becomes exact on the way. images is
// left halved down to the last level written. False at the first tile that cannot be written.
template <class T>
bool writeRenderedBlock(MosaicExporter& exporter, TilePyramid& grid, int32_t blockLevel, uint64_t column,
                        uint64_t row, TileImages<T>& images);

}  // namespace raster_export
