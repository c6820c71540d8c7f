#pragma once

// The mask of the height-grid cells that enough cameras see: a cell stays when at least
// minCameras enabled, aligned cameras with a sensor see its point (the cell's lower corner at
// its height, in chunk coordinates) in front of them and inside their image.

#include <cstdint>

class Chunk;
struct HeightFieldGridBuilder;

// Writes 1 (keep) or 0 (drop) per cell, tile by tile over 500 x 500 cells; cells without height
// get 0. False for an all-zero region or missing heights; true without touching the mask when
// minCameras is 0. minCameras above 255 counts as 255 (the counters are bytes).
bool filterBorders(const HeightFieldGridBuilder& builder, const float* heights, std::uint8_t* mask,
                   std::uint64_t columns, std::uint64_t rows, const Chunk& chunk);
