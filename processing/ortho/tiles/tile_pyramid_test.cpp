/*
 * Checks TilePyramid against values worked out by hand: names, layout, ground placement, occupancy
 * and quadtree paths. Most tests build their pyramid with a helper that sets the fields directly,
 * so level counts and grid sizes can be combined freely; the layout and placement tests go through
 * layOut instead.
 */
#include "processing/ortho/tiles/tile_pyramid.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes levels as given, without the cap layOut applies. The occupancy must hold exactly columns *
// rows bytes, since setOccupancy ignores writes and tileOccupancy answers Empty on a mismatch. The
// ground fields stay 0 until a test sets them.
TilePyramid grid(uint64_t columns, uint64_t rows, int32_t levels, const std::string& base = "block") {
    TilePyramid p;
    p.baseName = base;
    p.tileWidth = p.tileHeight = 256;
    p.columns = columns;
    p.rows = rows;
    p.levels = levels;
    p.occupancy.assign(columns * rows, TileOccupancy::Empty);
    return p;
}

TEST(TilePyramidNames, FollowLevelsAndGridSize) {
    struct Case {
        uint64_t columns, rows;
        int32_t levels, level;
        uint64_t column, row;
        const char* base;
        const char* name;
    };
    // The 12000-column case has 15 levels because 2^13 = 8192 is too small for one top tile and
    // 2^14 = 16384 is enough. The one-level cases show that a single column or row is not a single
    // tile: both indices stay in the name.
    const Case cases[] = {
        {8, 4, 3, 0, 5, 2, "ortho", "ortho-L3-5-2"},  // the level counts from the top
        {8, 4, 3, 2, 0, 0, "ortho", "ortho-L1-0-0"},
        {1, 1, 1, 0, 0, 0, "ortho", "ortho"},  // a single tile keeps the base name alone
        {3, 1, 1, 0, 0, 0, "dem", "dem-0-0"},
        {3, 1, 1, 0, 2, 0, "dem", "dem-2-0"},
        {1, 3, 1, 0, 0, 2, "dem", "dem-0-2"},
        {12000, 1, 15, 0, 11999, 0, "b", "b-L15-11999-0"},
    };
    for (const Case& c : cases) {
        const TilePyramid p = grid(c.columns, c.rows, c.levels, c.base);
        EXPECT_EQ(p.tileName(c.level, c.column, c.row), c.name);
    }
    const TilePyramid p = grid(8, 4, 3, "ortho");
    EXPECT_EQ(p.tilePath(0, 5, 2), "ortho-L3-5-2.png");
    EXPECT_EQ(p.worldFileName(0, 5, 2), "ortho-L3-5-2.pgw");
    EXPECT_EQ(p.kmlFileName(0, 5, 2), "ortho-L3-5-2.kml");
}

TEST(TilePyramidNames, ExtensionsFollowTheFormat) {
    TilePyramid p = grid(2, 1, 1, "t");
    const char* tiles[] = {".png", ".jpg", ".tif", nullptr, ".tif", ".asc", ".bil", ".xyz"};
    const char* worlds[] = {".pgw", ".jgw", ".tfw", nullptr, ".tfw", ".acw", ".blw", ".xzw"};
    for (int32_t format = 0; format < 8; ++format) {
        // The expected tables hold a null pointer at this code, which must not reach the string
        // concatenation; the format has its own checks further down.
        if (format == TileFormat::JpegWhenFull)
            continue;
        p.format = format;
        EXPECT_EQ(p.tilePath(0, 1, 0), std::string("t-1-0") + tiles[format]) << format;
        EXPECT_EQ(p.worldFileName(0, 1, 0), std::string("t-1-0") + worlds[format]) << format;
    }
    // Codes just below, just above and far beyond the table range must yield the bare name rather
    // than index the tables.
    for (int32_t format : {-1, 8, 100}) {
        p.format = format;
        EXPECT_EQ(p.tilePath(0, 1, 0), "t-1-0") << format;
        EXPECT_EQ(p.worldFileName(0, 1, 0), "t-1-0") << format;
    }
    // Mixed JPEG and PNG: only a full tile is a JPEG, at any level.
    p.format = TileFormat::JpegWhenFull;
    p.setOccupancy(0, 0, TileOccupancy::Full);
    p.setOccupancy(1, 0, TileOccupancy::Partial);
    EXPECT_EQ(p.tilePath(0, 0, 0), "t-0-0.jpg");
    EXPECT_EQ(p.worldFileName(0, 0, 0), "t-0-0.jgw");
    EXPECT_EQ(p.tilePath(0, 1, 0), "t-1-0.png");
    EXPECT_EQ(p.worldFileName(0, 1, 0), "t-1-0.pgw");
    // Both tiles of the 2 × 1 grid are now full, yet the level-1 tile spans 2 × 2 positions and
    // row 1 does not exist, so it counts as partial and takes the PNG extension.
    p.setOccupancy(1, 0, TileOccupancy::Full);
    p.levels = 2;
    EXPECT_EQ(p.tilePath(1, 0, 0), "t-L1-0-0.png");  // the level-1 tile overhangs the grid
}

TEST(TilePyramidGrid, CountsHalveRoundingUp) {
    const TilePyramid p = grid(5, 1, 5);
    std::vector<uint64_t> columns, rows;
    // The loop runs one level past the top one, 4, to show that a count that has reached 1 stays
    // there.
    for (int32_t level = 0; level <= 5; ++level) {
        columns.push_back(p.columnsAtLevel(level));
        rows.push_back(p.rowsAtLevel(level));
    }
    EXPECT_THAT(columns, testing::ElementsAre(5, 3, 2, 1, 1, 1));
    EXPECT_THAT(rows, testing::ElementsAre(1, 1, 1, 1, 1, 1));
}

TEST(TilePyramidGrid, LayOutSizesTilesAndCapsLevels) {
    struct Case {
        uint64_t width, height, tileWidth, tileHeight;
        int32_t requestedLevels;
        uint64_t expectTileWidth, expectTileHeight, columns, rows;
        int32_t levels;
    };
    // Levels follow the longer side: 3 columns need a span of 4, hence 3 levels, and 5 rows need
    // 8, hence 4. Going from 1024 to 1025 pixels adds a fifth column and with it a level. A
    // requested count of 2 is kept, while 10 is cut to 3.
    const Case cases[] = {
        {2500, 1000, 1000, 1000, 0, 1000, 1000, 3, 1, 3},  {2500, 1000, 1000, 1000, 2, 1000, 1000, 3, 1, 2},
        {2500, 1000, 1000, 1000, 10, 1000, 1000, 3, 1, 3},  // never above a single top tile
        {2500, 1000, 0, 0, 0, 2500, 1000, 1, 1, 1},        {4096, 4097, 1024, 1024, 0, 1024, 1024, 4, 5, 4},
        {1024, 512, 256, 256, 0, 256, 256, 4, 2, 3},       {1025, 512, 256, 256, 0, 256, 256, 5, 2, 4},
    };
    for (const Case& c : cases) {
        TilePyramid p;
        // Stale content of the wrong size and value, so the check below fails unless layOut both
        // resizes and clears the grid.
        p.occupancy.assign(3, 7);
        p.layOut(c.width, c.height, c.tileWidth, c.tileHeight, c.requestedLevels);
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " by " << c.tileWidth);
        EXPECT_EQ(p.tileWidth, c.expectTileWidth);
        EXPECT_EQ(p.tileHeight, c.expectTileHeight);
        EXPECT_EQ(p.columns, c.columns);
        EXPECT_EQ(p.rows, c.rows);
        EXPECT_EQ(p.levels, c.levels);
        EXPECT_EQ(p.occupancy, std::vector<uint8_t>(c.columns * c.rows, 0));
    }
}

TEST(TilePyramidGrid, PlacementFollowsTheGridOrientation) {
    TilePyramid p;
    p.layOut(300, 200, 100, 100, 0);
    // The region matches the raster at 0.25 per pixel: 300 × 0.25 = 75 and 200 × 0.25 = 50, so a
    // tile is 25 units wide. Quarters and halves are exact in binary, which allows exact
    // comparison.
    const double region[4] = {1000, 2000, 1075, 2050};
    p.placeOnGround(region, 0.25, 0.25, false);
    double first[2], second[2];
    p.tileBounds(0, 0, 0, first, second);
    EXPECT_THAT(first, testing::ElementsAre(1000, 2050));
    EXPECT_THAT(second, testing::ElementsAre(1025, 2025));
    // From the south-east corner (1075, 2000), tile (2, 1) starts 50 units west and 50 north and
    // ends at (1000, 2100). That lies beyond the region's north edge because dy is doubled and
    // only the starting corner is taken from the region.
    p.placeOnGround(region, 0.25, 0.5, true);
    p.tileBounds(0, 2, 1, first, second);
    EXPECT_THAT(first, testing::ElementsAre(1025, 2050));
    EXPECT_THAT(second, testing::ElementsAre(1000, 2100));
}

TEST(TilePyramidGrid, BoundsScaleWithTheLevelAndKeepTheGridDirection) {
    TilePyramid p = grid(4, 4, 3);
    p.originX = 100, p.originY = 200, p.tileSizeX = 10, p.tileSizeY = -5;
    double first[2], second[2], box[4];
    // A level-1 tile is twice the base size, 20 by -10, so column 1 starts at 100 + 20 = 120 and
    // row 0 runs from 200 down to 190.
    p.tileBounds(1, 1, 0, first, second);
    EXPECT_THAT(first, testing::ElementsAre(120, 200));
    EXPECT_THAT(second, testing::ElementsAre(140, 190));
    p.tileBox(1, 1, 0, box);
    EXPECT_THAT(box, testing::ElementsAre(120, 190, 140, 200));
    p.tileBounds(0, 3, 2, first, second);
    EXPECT_THAT(first, testing::ElementsAre(130, 190));
    EXPECT_THAT(second, testing::ElementsAre(140, 185));
    // A south-oriented grid runs the other way: the box still comes sorted.
    p.originX = 500, p.originY = 0, p.tileSizeX = -10, p.tileSizeY = 5;
    // At level 2 the tile spans four base tiles each way: 500 - 40 = 460 becomes the minimum x
    // although it belongs to the second corner.
    p.tileBox(2, 0, 0, box);
    EXPECT_THAT(box, testing::ElementsAre(460, 0, 500, 20));
}

TEST(TilePyramidOccupancy, CoarseTilesCombineWhatLiesBelow) {
    TilePyramid p = grid(3, 3, 3);
    p.setOccupancy(2, 2, TileOccupancy::Full);
    // Three of the four positions under tile (1, 1) of level 1 lie outside the grid.
    EXPECT_EQ(p.tileOccupancy(1, 1, 1), TileOccupancy::Partial);
    EXPECT_EQ(p.tileOccupancy(1, 0, 0), TileOccupancy::Empty);
    EXPECT_EQ(p.tileOccupancy(0, 2, 2), TileOccupancy::Full);
    for (uint64_t r = 0; r < 2; ++r)
        for (uint64_t c = 0; c < 2; ++c)
            p.setOccupancy(c, r, TileOccupancy::Full);
    EXPECT_EQ(p.tileOccupancy(1, 0, 0), TileOccupancy::Full);
    p.setOccupancy(1, 1, TileOccupancy::Partial);
    EXPECT_EQ(p.tileOccupancy(1, 0, 0), TileOccupancy::Partial);
    // An empty position among full ones gives the same answer as a partial one: the tile is still
    // covered, but no longer full.
    p.setOccupancy(1, 1, TileOccupancy::Empty);
    EXPECT_EQ(p.tileOccupancy(1, 0, 0), TileOccupancy::Partial);
    // Tile (0, 0) of level 2 spans 4 × 4 positions over a 3 × 3 grid, so it could not be full even
    // with every tile filled.
    EXPECT_EQ(p.tileOccupancy(2, 0, 0), TileOccupancy::Partial);
    // Outside the grid and outside the levels there is nothing.
    EXPECT_EQ(p.tileOccupancy(0, 3, 0), TileOccupancy::Empty);
    EXPECT_EQ(p.tileOccupancy(1, 2, 0), TileOccupancy::Empty);
    EXPECT_EQ(p.tileOccupancy(-1, 0, 0), TileOccupancy::Empty);
    // Level 30 is the last one accepted. Its tile (0, 0) covers the whole grid and column 1
    // already lies outside.
    EXPECT_EQ(p.tileOccupancy(31, 0, 0), TileOccupancy::Empty);
    EXPECT_EQ(p.tileOccupancy(30, 0, 0), TileOccupancy::Partial);
    EXPECT_EQ(p.tileOccupancy(30, 1, 0), TileOccupancy::Empty);
    // Positions outside the grid are not stored.
    const std::vector<uint8_t> before = p.occupancy;
    // Without the column check (3, 0) would land on index 3, which belongs to tile (0, 1); (0, 3)
    // would give index 9, past the end.
    p.setOccupancy(3, 0, TileOccupancy::Full);
    p.setOccupancy(0, 3, TileOccupancy::Full);
    EXPECT_EQ(p.occupancy, before);
}

TEST(TilePyramidOccupancy, AGridFilledExactlyByThePowerOfTwoIsFull) {
    TilePyramid p = grid(4, 2, 3);
    p.occupancy.assign(8, TileOccupancy::Full);
    // Tile (1, 0) covers columns 2 and 3 and rows 0 and 1, ending exactly on the grid's edge, so
    // it has no overhang.
    EXPECT_EQ(p.tileOccupancy(1, 1, 0), TileOccupancy::Full);
    EXPECT_EQ(p.tileOccupancy(2, 0, 0), TileOccupancy::Partial);  // rows 2 and 3 are missing
}

TEST(TilePyramidQuadtree, DigitsAndPathsOfADeepPyramid) {
    TilePyramid p = grid(2048, 2048, 12, "ortho");
    p.levelsPerKmlFile = 5;
    // Each digit is a bit of the column plus twice the same bit of the row, highest first. 1461 is
    // 10110110101 and 858 is 01101011010 in binary, so the digits begin 1, 2, 3.
    EXPECT_THAT(p.quadKey(0, 1461, 858), testing::ElementsAre(1, 2, 3, 1, 2, 1, 3, 2, 1, 2, 1));
    p.occupancy[858 * 2048 + 1461] = TileOccupancy::Partial;
    struct Case {
        int32_t level;
        uint64_t column, row;
        const char* path;
    };
    // These are one tile and its ancestors: 1461 and 858 shifted right by 5 give 45 and 26. Level
    // 5 has 6 digits, which fill the groups of 1 and 5 and leave the third as "a"; level 6 has 5,
    // so its second group stops at four.
    const Case cases[] = {
        {0, 1461, 858, "b1/f23121/f32121.png"},
        {5, 45, 26, "b1/f23121/a.png"},
        {6, 22, 13, "b1/e2312.png"},
        {10, 1, 0, "b1/a.png"},
        {11, 0, 0, "a.png"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(p.kmzTilePath(c.level, c.column, c.row), c.path) << c.level;
    }
    // The folder of the document that starts at a level uses the depth below the top.
    EXPECT_EQ(p.quadPath(p.quadKey(10, 1, 0), p.levels - 10), "b1");
    // Depth 12 - 5 = 7 asks for 6 digits, exactly those available, so the folder has no trailing
    // "a" as the tile path above does.
    EXPECT_EQ(p.quadPath(p.quadKey(5, 45, 26), p.levels - 5), "b1/f23121");
    EXPECT_TRUE(p.quadKey(11, 0, 0).empty());
    // One level above the top the digit loop has nothing to do either, so the key is empty as for
    // the top tile.
    EXPECT_TRUE(p.quadKey(12, 0, 0).empty());
}

TEST(TilePyramidQuadtree, GroupSizesFollowLevelsPerDocument) {
    const std::vector<uint8_t> digits = {0, 1, 2, 3, 0, 1, 2};
    struct Case {
        int32_t perFile, depth;
        const char* path;
    };
    // Depth 8 uses all 7 digits, and the first group takes the remainder: 2 + 5 for five per file,
    // 1 + 3 + 3 for three. Depth 3 reads only the first two digits and ignores the rest.
    const Case cases[] = {
        {5, 8, "c01/f23012"},
        {1, 8, "b0/b1/b2/b3/b0/b1/b2"},
        {3, 8, "b0/d123/d012"},
        {7, 8, "h0123012"},
        {5, 1, "a"},
        {5, 3, "c01"},
        {0, 8, ""},
        {-2, 8, ""},
        {5, 0, ""},
    };
    for (const Case& c : cases) {
        TilePyramid p;
        p.levelsPerKmlFile = c.perFile;
        EXPECT_EQ(p.quadPath(digits, c.depth), c.path) << c.perFile << " " << c.depth;
    }
    TilePyramid single = grid(1, 1, 1);
    single.format = TileFormat::TiffElevation;
    EXPECT_EQ(single.kmzTilePath(0, 0, 0), "a.tif");
}

}  // namespace
