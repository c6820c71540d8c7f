#include "exports/tiled_model/tile_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "document/tie_points/world_transform.h"

namespace {

box3d boxOf(double x, double y, double z) {
    return {{0, 0, 0}, {x, y, z}};
}

TiledModelExporter exporter3d(int32_t tileSize = 256, bool lod = true) {
    TiledModelExporter e;
    e.lod_type = 1;
    e.tile_size = tileSize;
    e.build_lod = lod;
    return e;
}

}  // namespace

TEST(TileLevels, TenByTenGivesThreeLevelsOfDoublingPixelSize) {
    std::vector<TileLevel> levels;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(computeTileLevels(exporter3d(), boxOf(10, 10, 1), 0.01, 0.005, 1, levels));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "grid: 4x4x1 (3 levels)\n");
    ASSERT_EQ(levels.size(), 3u);
    const double pixel[3] = {0.04, 0.02, 0.01};
    const uint64_t n[3] = {1, 2, 4};
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(levels[i].pixelSize, pixel[i]);
        EXPECT_EQ(levels[i].nx, n[i]);
        EXPECT_EQ(levels[i].ny, n[i]);
        EXPECT_EQ(levels[i].nz, 1u);
        EXPECT_EQ(levels[i].scale, 4 >> i);
        EXPECT_DOUBLE_EQ(levels[i].tileSizeX, 256 * pixel[i]);
    }
    EXPECT_DOUBLE_EQ(levels[2].tileSizeX, 2.56);

    // Without coarser levels the finest grid alone, whatever its size.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(computeTileLevels(exporter3d(256, false), boxOf(100, 10, 1), 0.01, 0.005, 1, levels));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].nx, 40u);
}

TEST(TileLevels, ExactMultipleOfTheTileEdgeGetsOneTileMoreAndFlatLayoutKeepsOneLayer) {
    std::vector<TileLevel> levels;
    TiledModelExporter flat = exporter3d();
    flat.lod_type = 0;
    testing::internal::CaptureStdout();
    // 8 = 2 tile edges of 256 · 2^-6, exact in binary.
    ASSERT_TRUE(computeTileLevels(exporter3d(256, false), boxOf(8, 1, 8), 0.015625, 0.01, 1, levels));
    EXPECT_EQ(levels[0].nx, 3u);
    EXPECT_EQ(levels[0].ny, 1u);
    EXPECT_EQ(levels[0].nz, 3u);
    // Flat: one layer as tall as the box, also for a box taller than wide.
    ASSERT_TRUE(computeTileLevels(flat, boxOf(3, 3, 20), 0.01, 0.01, 1, levels));
    testing::internal::GetCapturedStdout();
    for (const TileLevel& level : levels) {
        EXPECT_EQ(level.nz, 1u);
        EXPECT_DOUBLE_EQ(level.tileSizeZ, 20.0);
    }
}

TEST(TileLevels, CloudLevelsAndSamplingDistanceFollowTheCloudDepth) {
    std::vector<TileLevel> levels;
    testing::internal::CaptureStdout();
    // 40 tiles along x: 1 + 6 levels; the box is cut to give exactly 5 (m = 9 .. 16).
    ASSERT_TRUE(computeTileLevels(exporter3d(), boxOf(30, 1, 1), 0.01, 0.5, 3, levels));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(levels.size(), 5u);
    const int32_t cloud[5] = {2, 1, 0, 0, 0};  // finest first
    const double factor[5] = {1, 2, 4, 4, 4};
    for (int k = 0; k < 5; ++k) {
        const TileLevel& level = levels[4 - k];
        EXPECT_EQ(level.cloudLevel, cloud[k]) << k;
        EXPECT_DOUBLE_EQ(level.samplingDistance, 0.5 * 1.0666666666666667 * factor[k]) << k;
    }
}

TEST(TileLevels, RefusesGridsThatCannotBeMade) {
    struct Case {
        int32_t tileSize;
        double pixel;
        box3d box;
    };
    const Case cases[] = {
        {0, 0.01, boxOf(1, 1, 1)},
        {-256, 0.01, boxOf(1, 1, 1)},
        {256, 0, boxOf(1, 1, 1)},
        {256, -0.01, boxOf(1, 1, 1)},
        {256, NAN, boxOf(1, 1, 1)},
        // An empty box's extents (-DBL_MAX - DBL_MAX) are infinite.
        {256, 0.01, box3d::empty()},
        // More than 2^30 tiles along an axis: block bounds and the level scale are 32-bit.
        {1, 1, boxOf(std::ldexp(1.0, 30), 1, 1)},
        // Every axis fits, but 2^25 · 2^25 · 2^25 cells overflow the level's arrays.
        {1, 1, boxOf(std::ldexp(1.0, 25), std::ldexp(1.0, 25), std::ldexp(1.0, 25))},
    };
    for (const Case& c : cases) {
        std::vector<TileLevel> levels(2);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(computeTileLevels(exporter3d(c.tileSize), c.box, c.pixel, 0.01, 1, levels));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Grid size overflow\n");
        EXPECT_EQ(levels.size(), 2u);  // untouched
    }
    // Just below the axis cap is accepted.
    std::vector<TileLevel> levels;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(
        computeTileLevels(exporter3d(1, false), boxOf(std::ldexp(1.0, 30) - 1, 1, 1), 1, 0.01, 1, levels));
    testing::internal::GetCapturedStdout();
}

// The count a server bounds a planning with is the number the planning cuts, without the levels,
// and never shrinks as the box grows; a grid the planning refuses has no count.
TEST(TileBlocks, TheirCountIsWhatTheLevelsAreCutInto) {
    struct Case {
        int32_t lodType;
        int32_t tileSize;
        bool lod;
        double pixel;
        box3d box;
    };
    const Case cases[] = {
        {1, 256, true, 0.01, boxOf(10, 10, 1)}, {1, 64, true, 0.001, boxOf(10, 7, 3)},
        {0, 64, true, 0.001, boxOf(10, 7, 3)},  {0, 4096, true, 1e-5, boxOf(10, 7, 3)},
        {1, 300, false, 0.002, boxOf(5, 9, 2)}, {0, 1, true, 1, boxOf(5000, 3000, 0)},
        {1, 2048, true, 0.01, boxOf(0, 0, 0)},
    };
    for (const Case& c : cases) {
        TiledModelExporter e = exporter3d(c.tileSize, c.lod);
        e.lod_type = c.lodType;
        std::vector<TileLevel> levels;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(computeTileLevels(e, c.box, c.pixel, 0.01, 1, levels));
        testing::internal::GetCapturedStdout();
        uint64_t cut = 0;
        for (const TileLevel& level : levels)
            cut += levelBlocks(level, c.tileSize).size();
        testing::internal::CaptureStdout();
        EXPECT_EQ(countTileBlocks(e, c.box, c.pixel), cut) << c.tileSize << " " << c.pixel;
        box3d larger = c.box;
        larger.max.x = larger.max.x * 1.5 + 1;
        EXPECT_GE(countTileBlocks(e, larger, c.pixel), cut);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    EXPECT_EQ(countTileBlocks(exporter3d(), boxOf(1, 1, 1), 0), UINT64_MAX);
    EXPECT_EQ(countTileBlocks(exporter3d(), box3d::empty(), 0.01), UINT64_MAX);
    EXPECT_EQ(countTileBlocks(exporter3d(1), boxOf(std::ldexp(1.0, 30), 1, 1), 1), UINT64_MAX);
}

TEST(TileBlocks, BlockEdgeKeepsBlocksNearFourThousandPixels) {
    const std::pair<int32_t, uint64_t> cases[] = {{256, 16}, {2048, 2}, {300, 8},
                                                  {3000, 1}, {2049, 1}, {1, 4096}};
    for (const auto& c : cases)
        EXPECT_EQ(blockTiles(c.first), c.second) << c.first;

    // A block is never wider than its pixel budget unless one tile already is; a budget of zero
    // or less counts as one pixel, and a tile edge of zero or less gives one-tile blocks.
    struct Edge {
        int32_t tileSize, blockPixels;
        uint64_t tiles;
    };
    const Edge edges[] = {
        {64, 128, 2},
        {64, 64, 1},
        {64, 127, 1},
        {64, 255, 2},
        {64, 256, 4},
        {1, 1, 1},
        {1, 2, 2},
        {1, 0, 1},
        {1, -8, 1},
        {0, 4096, 1},
        {-256, 4096, 1},
        {INT32_MAX, INT32_MAX, 1},
        {1, INT32_MAX, uint64_t(1) << 30},
    };
    for (const Edge& e : edges)
        EXPECT_EQ(blockTiles(e.tileSize, e.blockPixels), e.tiles) << e.tileSize << " " << e.blockPixels;

    TileLevel level;
    level.nx = 20;
    level.ny = 3;
    level.nz = 1;
    const auto blocks = levelBlocks(level, 256);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].x0, 0);
    EXPECT_EQ(blocks[0].x1, 16);
    EXPECT_EQ(blocks[1].x0, 16);
    EXPECT_EQ(blocks[1].x1, 20);
    EXPECT_EQ(blocks[1].y1, 3);
}

TEST(TileBlocks, WorldBoxToRegionUndoesTheExportFrame) {
    // Export frame: scale 2, a quarter turn about z, then a shift.
    matrix4d M;
    M(0, 1) = -2;
    M(1, 0) = 2;
    M(2, 2) = 2;
    M(0, 3) = 5;
    M(1, 3) = -1;
    M(2, 3) = 3;
    M(3, 3) = 1;
    const box3d box{{1, 2, 3}, {5, 4, 4}};
    const Region r = worldBoxToRegion(box, WorldTransform(M));
    EXPECT_NEAR(r.size.x, 2.0, 1e-12);
    EXPECT_NEAR(r.size.y, 1.0, 1e-12);
    EXPECT_NEAR(r.size.z, 0.5, 1e-12);
    const WorldTransform wt(M);
    const vector3d c = wt.toWorld(r.center);
    EXPECT_NEAR(c.x, 3, 1e-12);
    EXPECT_NEAR(c.y, 3, 1e-12);
    EXPECT_NEAR(c.z, 3.5, 1e-12);
}
