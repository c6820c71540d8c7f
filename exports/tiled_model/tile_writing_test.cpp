/*
 * Checks the root level, the Morton order and the encoding of a single tile, without a frame,
 * cameras or an output file. The ordering tests feed hand-made blocks to blockRootLevel and
 * mortonOrder and compare against codes that can be worked out on paper. The encoding test runs
 * encodeTile twice on the same mesh, once to succeed and once to fail.
 */
#include "exports/tiled_model/tile_writing.h"

#include <gtest/gtest.h>

#include <climits>

#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/tie_points/world_transform.h"

namespace {

// The upper bounds are exclusive, so z from 0 to 1 is one layer of tiles.
TileBlock blockOf(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1) {
    TileBlock b;
    b.x0 = x0, b.y0 = y0, b.z0 = z0, b.x1 = x1, b.y1 = y1, b.z1 = z1;
    return b;
}

}  // namespace

TEST(TileWriting, SixteenBySixteenBlockIsWrittenInMortonOrder) {
    // Both starts are multiples of 16, so the root cell is the block itself and the offsets run
    // from 0 to 15.
    const TileBlock block = blockOf(16, 32, 0, 32, 48, 1);
    EXPECT_EQ(blockRootLevel(block), 4);
    std::vector<std::array<uint64_t, 3>> tiles;
    for (uint64_t x = 16; x < 32; ++x)  // x outermost, as the selector's set holds them
        for (uint64_t y = 32; y < 48; ++y)
            tiles.push_back({x, y, 0});
    const auto order = mortonOrder(block, tiles);
    ASSERT_EQ(order.size(), 256u);
    // The first quad, then the next: (16,32) (17,32) (16,33) (17,33) (18,32) ...
    const std::array<uint64_t, 3> head[5] = {{16, 32, 0}, {17, 32, 0}, {16, 33, 0}, {17, 33, 0}, {18, 32, 0}};
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(order[static_cast<size_t>(k)], head[k]) << k;
    // Strictly rising codes also prove that no tile appears twice.
    for (size_t k = 1; k < order.size(); ++k)
        EXPECT_LT(mortonCode(order[k - 1][0] - 16, order[k - 1][1] - 32, 0, 4),
                  mortonCode(order[k][0] - 16, order[k][1] - 32, 0, 4));
    EXPECT_EQ(order.back(), (std::array<uint64_t, 3>{31, 47, 0}));
    // A block that does not start on its own edge's alignment needs a larger root.
    EXPECT_EQ(blockRootLevel(blockOf(8, 0, 0, 24, 16, 1)), 5);
    // A single tile fits at level 0 wherever it lies: (3 + 1) << 0 = 4 reaches the end.
    EXPECT_EQ(blockRootLevel(blockOf(3, 3, 3, 4, 4, 4)), 0);
}

TEST(TileWriting, MortonCodesOfWideBlocksDoNotOverflow) {
    // 2048 tiles along a block edge: codes need 33 bits and more.
    const TileBlock block = blockOf(0, 0, 0, 2048, 2048, 1);
    EXPECT_EQ(blockRootLevel(block), 11);
    const uint64_t far = mortonCode(2047, 2047, 0, 11);
    EXPECT_GT(far, static_cast<uint64_t>(INT32_MAX));
    // Eleven x bits and eleven y bits give the binary group 011 eleven times; the highest set bit
    // is 31, just past a signed 32-bit integer.
    EXPECT_EQ(far, 0xDB6DB6DBull);
    // (2047, 0) comes before (0, 2047) because each y bit sits one place above the matching x bit.
    const auto order = mortonOrder(block, {{2047, 2047, 0}, {2047, 0, 0}, {0, 2047, 0}, {0, 0, 0}});
    const std::vector<std::array<uint64_t, 3>> expected = {
        {0, 0, 0}, {2047, 0, 0}, {0, 2047, 0}, {2047, 2047, 0}};
    EXPECT_EQ(order, expected);
}

TEST(TileWriting, EncodingLeavesTheTileWithoutTextures) {
    auto tile = MeshModel::create();
    Mesh& m = tile->mesh();
    m.vertices.resize(3);
    m.vertices[1].x = 1;
    m.vertices[2].y = 1;
    m.faces.resize(1);
    m.faces[0].vertices[1] = 1;
    m.faces[0].vertices[2] = 2;
    tile->texMesh().texVertices.resize(3);
    tile->texMesh().texFaces.resize(1);
    image<unsigned char> img(8, 8, 3);
    std::fill(img.data, img.data + 8 * 8 * 3, 90);
    auto texture = std::make_shared<Texture>();
    ASSERT_TRUE(texture->setImage(&img, 1));
    tile->setTexture(0, texture);
    TiledModelExporter exporter;
    const WorldTransform wt;
    std::string bytes;
    ASSERT_TRUE(encodeTile(exporter, *tile, wt, bytes));
    EXPECT_EQ(tile->textureCount(), 0u);
    EXPECT_EQ(bytes.substr(0, 4), "TILE");
    EXPECT_NE(bytes.find("TIMG"), std::string::npos);
    EXPECT_NE(bytes.find("JPEG"), std::string::npos);

    // UV faces without faces give pages without triangles: the encoding fails and still drops
    // the textures.
    tile->setTexture(0, texture);
    tile->mesh().faces.clear();
    // A marker value, to show that a failed encoding does not touch the caller's string.
    bytes = "kept";
    EXPECT_FALSE(encodeTile(exporter, *tile, wt, bytes));
    EXPECT_EQ(bytes, "kept");
    EXPECT_EQ(tile->textureCount(), 0u);
}
