#include "processing/ortho/tiles/pyramid_occupancy.h"

#include <gtest/gtest.h>

namespace {

TEST(PyramidOccupancy, SuperTileLevelBoundsGridAndMaskSize) {
    struct Case {
        uint64_t columns, rows, tileWidth, tileHeight;
        int32_t level;
    };
    const Case cases[] = {
        {4, 3, 16, 16, 2},        // the whole grid in one super-tile
        {1, 1, 256, 256, 0},      // a single tile
        {100, 1, 256, 256, 5},    // 256 · 2^5 = 8192
        {100, 1, 257, 100, 4},    // the larger side counts
        {10, 10, 4096, 4096, 1},  // the largest tile that still doubles
        {10, 10, 4097, 64, 0},   {5, 2, 1, 1, 3},
    };
    for (const Case& c : cases) {
        TilePyramid p;
        p.columns = c.columns, p.rows = c.rows, p.tileWidth = c.tileWidth, p.tileHeight = c.tileHeight;
        EXPECT_EQ(occupancySuperTileLevel(p), c.level)
            << c.columns << " x " << c.rows << " by " << c.tileWidth;
    }
}

}  // namespace
