/*
 * Checks the node tree built from a small two-level tile grid, through saveTileIndex and by direct
 * calls of getTileNode. The helper save writes a header and filler bytes to a memory stream,
 * stores the index behind them and reads it back. The tests compare the filled tree with numbers
 * worked out by hand.
 */
#include "exports/tiled_model/tile_index_builder.h"

#include <gtest/gtest.h>

#include <sstream>

#include "document/chunk.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "exports/tiled_model_file.h"

namespace {

// Level 0 of 1 x 1 x 1 and level 1 of 2 x 2 x 1 tiles, no entry written yet.
std::vector<TileLevel> twoLevels() {
    std::vector<TileLevel> levels(2);
    levels[0].nx = levels[0].ny = levels[0].nz = 1;
    levels[1].nx = levels[1].ny = 2;
    levels[1].nz = 1;
    levels[0].tileSizeX = levels[0].tileSizeY = levels[0].tileSizeZ = 4;
    for (TileLevel& level : levels)
        level.entries.resize(level.nx * level.ny * level.nz);
    return levels;
}

// Sets the diagonal and the last column; the other elements keep what the default constructor
// gives them.
matrix4d translation(double x, double y, double z) {
    matrix4d M;
    for (int i = 0; i < 4; ++i)
        M(i, i) = 1;
    M(0, 3) = x;
    M(1, 3) = y;
    M(2, 3) = z;
    return M;
}

// The tree as filled for the caller, with the stream position just before it was written, which
// nodes without a tile must carry as their offset.
struct Saved {
    TileTree index;
    uint64_t indexStart = 0;
};

Saved save(const FrameBase& chunk, const std::vector<TileLevel>& levels, const matrix4d& M) {
    Saved s;
    std::stringstream file(std::ios::in | std::ios::out | std::ios::binary);
    TileStreamWriter writer(file);
    EXPECT_TRUE(writer.writeHeader());
    // Filler in place of tile data, so that the index start differs from the end of the header.
    EXPECT_TRUE(writer.writeBytes(std::string(100, 't')));
    s.indexStart = writer.position();
    TiledModelExporter exporter;
    EXPECT_TRUE(saveTileIndex(exporter, chunk, levels, {{-1, -1, -1}, {3, 3, 3}}, M, {{0, 0, 0}, {2, 2, 1}},
                              writer, &s.index));
    TileTree back;
    EXPECT_TRUE(readTileIndex(file, back));
    EXPECT_EQ(back.nodes.size(), s.index.nodes.size());
    return s;
}

}  // namespace

TEST(TileIndexBuilder, OneRootAndFourChildrenInTheirSlots) {
    const auto chunk = Chunk::create();
    auto levels = twoLevels();
    // The entries follow one another: the root covers bytes 16 to 35 and child c starts at 36 + 20
    // * c, so at 36, 56, 76 and 96.
    levels[0].entries[0] = {16, 20};
    for (uint32_t c = 0; c < 4; ++c)
        levels[1].entries[c] = {36 + 20 * c, 20};
    const Saved s = save(*chunk->frameBase(), levels, translation(0, 0, 0));
    ASSERT_EQ(s.index.nodes.size(), 5u);
    EXPECT_EQ(s.index.nodes[0].parent, -1);
    // Level 1 is walked with x fastest, so cells 0 to 3 are (0, 0), (1, 0), (0, 1) and (1, 1);
    // their node numbers 1 to 4 follow the slot order.
    for (int slot = 0; slot < 4; ++slot) {
        EXPECT_EQ(s.index.nodes[0].children[slot], slot + 1);
        EXPECT_EQ(s.index.nodes[static_cast<size_t>(slot + 1)].parent, 0);
        EXPECT_EQ(s.index.offsets[static_cast<size_t>(slot + 1)], 36u + 20u * static_cast<uint64_t>(slot));
    }
    for (int slot = 4; slot < 8; ++slot)
        EXPECT_EQ(s.index.nodes[0].children[slot], -1);
    // The origin is the corner of the tile box, not that of the written box, which starts at 0.
    EXPECT_EQ(s.index.origin, (vector3d{-1, -1, -1}));
    EXPECT_EQ(s.index.tileSize, (vector3d{4, 4, 4}));
    EXPECT_EQ(s.index.levelCount, 2);
    EXPECT_EQ(s.index.tileSizePixels, 256);
}

TEST(TileIndexBuilder, AMissingParentPointsAtTheIndexStartAndTheChunkTransformCancels) {
    const auto chunk = Chunk::create();
    ChunkTransform transform;
    transform.storedTranslation = {100, 200, 300};
    transform.storedScale = 2;
    transform.translationSet = transform.rotationSet = transform.scaleSet = true;
    chunk->setTransform(transform);
    auto levels = twoLevels();
    levels[1].entries[3] = {16, 84};  // tile (1, 1, 0) alone
    // Export frame: the chunk transform, then the move of the box to the origin.
    const matrix4d M = multiplyMatrix4x4(translation(-7, -8, -9), transform.matrix());
    const Saved s = save(*chunk->frameBase(), levels, M);
    ASSERT_EQ(s.index.nodes.size(), 2u);
    EXPECT_EQ(s.index.sizes[0], 0u);
    EXPECT_EQ(s.index.offsets[0], s.indexStart);
    // Tile (1, 1, 0) halves to the root (0, 0, 0) and takes slot 1 | 2 = 3.
    EXPECT_EQ(s.index.nodes[0].children[3], 1);
    EXPECT_EQ(s.index.offsets[1], 16u);
    // transform · (move · transform)⁻¹ leaves move⁻¹, so the shift by -7, -8, -9 comes back as 7,
    // 8, 9.
    const matrix4d expected = translation(7, 8, 9);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(s.index.matrix.m[i], expected.m[i], 1e-9) << i;
}

TEST(TileIndexBuilder, PositionsOutsideTheLevelsHaveNoNode) {
    auto levels = twoLevels();
    TileTree index;
    std::vector<std::vector<int32_t>> grids = {std::vector<int32_t>(1, -1), std::vector<int32_t>(4, -1)};
    TiledModelExporter exporter;
    EXPECT_EQ(getTileNode(exporter, index, levels, 2, 0, 0, 0, grids), -1);
    EXPECT_EQ(getTileNode(exporter, index, levels, -1, 0, 0, 0, grids), -1);
    EXPECT_EQ(getTileNode(exporter, index, levels, 1, 2, 0, 0, grids), -1);
    // The refused calls returned before adding a node, so the root made on the way is 0 and this
    // tile is 1.
    EXPECT_EQ(getTileNode(exporter, index, levels, 1, 1, 0, 0, grids), 1);
    EXPECT_EQ(getTileNode(exporter, index, levels, 1, 1, 0, 0, grids), 1);  // found, not made again
    EXPECT_EQ(index.nodes.size(), 2u);
}
