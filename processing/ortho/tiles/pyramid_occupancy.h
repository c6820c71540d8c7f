#pragma once

// Fills the level-0 occupancy of a tile pyramid from the mosaic builder's coverage masks.

#include <cstdint>

#include "processing/ortho/tiles/tile_pyramid.h"

class MosaicBuilder;
class ProgressCallback;

// The level whose tiles are drawn as one coverage mask: as coarse as the grid needs, while the
// mask (a quarter of the resolution) of one such tile stays within 8192 / 4 pixels a side.
int32_t occupancySuperTileLevel(const TilePyramid& pyramid);

// Draws the coverage of every super-tile at a quarter of the resolution and stores, for each
// level-0 tile inside the grid, empty when its block of the mask is all 0, full when none of it
// is, partial otherwise. Tiles narrower than 4 pixels get a block of one mask pixel. Progress
// advances per super-tile under the stage "Estimating mosaic occupancy..."; a cancel through it
// throws aborted.
void estimatePyramidOccupancy(TilePyramid& pyramid, const MosaicBuilder& builder, ProgressCallback* progress);
