/*
 * Marks the level-0 tiles of a pyramid as empty, full or partial from coverage masks drawn by the
 * mosaic builder. One mask serves a square block of tiles, whose size occupancySuperTileLevel
 * picks, and classify then reads each tile's own part of it.
 */
#include "processing/ortho/tiles/pyramid_occupancy.h"

#include <algorithm>

#include "foundation/progress.h"
#include "processing/ortho/mosaic/mosaic_builder.h"

int32_t occupancySuperTileLevel(const TilePyramid& pyramid) {
    const uint64_t n = std::max(pyramid.columns, pyramid.rows);
    int32_t gridLevel = 0;
    // Finds the smallest power of two that spans the longer side: 5 columns need level 3. The cap
    // of 62 keeps the shift within 64 bits.
    while (gridLevel < 62 && (uint64_t(1) << gridLevel) < n)
        ++gridLevel;
    const uint64_t z = std::max(pyramid.tileWidth, pyramid.tileHeight);
    int32_t maskLevel = 0;
    // A side of 1000 doubles to 8000 and stops at level 3. The guard leaves level 0 for a side of
    // zero, which would otherwise double up to the cap.
    if (z > 0 && z <= 4096)
        while (maskLevel < 62 && (z << (maskLevel + 1)) <= 8192)
            ++maskLevel;
    return std::min(gridLevel, maskLevel);
}

namespace {

// Empty, full or partial from a block of mask pixels.
uint8_t classify(const image<unsigned char>& mask, uint64_t x0, uint64_t y0, uint64_t w, uint64_t h) {
    bool any = false, all = true;
    // The limits keep the block inside the mask; a block wholly outside visits no pixel and reads
    // as empty.
    for (uint64_t y = y0; y < std::min(y0 + h, mask.height); ++y)
        for (uint64_t x = x0; x < std::min(x0 + w, mask.width); ++x) {
            const bool covered = mask.row(y)[x * static_cast<uint64_t>(mask.channels)] != 0;
            any = any || covered;
            all = all && covered;
        }
    return !any ? TileOccupancy::Empty : all ? TileOccupancy::Full : TileOccupancy::Partial;
}

}  // namespace

void estimatePyramidOccupancy(TilePyramid& pyramid, const MosaicBuilder& builder,
                              ProgressCallback* progress) {
    if (progress)
        progress->status("Estimating mosaic occupancy...");
    const int32_t s = occupancySuperTileLevel(pyramid);
    const uint64_t span = uint64_t(1) << s;
    // A tile narrower than 4 pixels would own no mask pixel and always read as empty.
    const uint64_t blockW = std::max<uint64_t>(1, pyramid.tileWidth / 4);
    const uint64_t blockH = std::max<uint64_t>(1, pyramid.tileHeight / 4);
    const uint64_t columns = pyramid.columnsAtLevel(s), rows = pyramid.rowsAtLevel(s);
    const double total = static_cast<double>(columns * rows);
    uint64_t done = 0;
    for (uint64_t r = 0; r < rows; ++r)
        for (uint64_t c = 0; c < columns; ++c) {
            double first[2], second[2];
            pyramid.tileBounds(s, c, r, first, second);
            const auto mask = builder.estimateOccupancy(blockW * span, blockH * span, first, second);
            for (uint64_t i = 0; i < span; ++i)
                for (uint64_t j = 0; j < span; ++j) {
                    const uint64_t column = c * span + j, row = r * span + i;
                    // Super-tiles at the right and bottom can reach past the grid: with 5 columns
                    // and a span of 4, the second covers 4 to 7 and only column 4 is stored.
                    if (column < pyramid.columns && row < pyramid.rows)
                        pyramid.setOccupancy(column, row,
                                             classify(*mask, j * blockW, i * blockH, blockW, blockH));
                }
            if (progress)
                progress->progress(100.0 * static_cast<double>(++done) / total);
        }
}
