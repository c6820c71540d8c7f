/*
 * Checks the files through which the stages of a tiled export hand data to each other: the level
 * tree, the block list, the block models and the block textures, along with the names those files
 * get in the cache folder. The file tests save, compare the exact size in bytes, load back, then
 * shorten or overwrite the file and expect the load to refuse it. Steps inside a test build on
 * each other, since later checks reuse a file that earlier ones have already damaged.
 */
#include "network/jobs/tiled_export_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "document/products/mesh_model.h"
#include "document/products/mesh_test_util.h"
#include "document/products/texture.h"
#include "document/temp_folder_test_util.h"
#include "formats/mesh/tls_tile_writer.h"

namespace {

using namespace network::jobs::tiles;

class TiledExportCacheTest : public TempFolderTest {
protected:
    static std::uint64_t fileSize(const std::string& path) { return std::filesystem::file_size(path); }
    static void truncateTo(const std::string& path, std::uint64_t size) { std::filesystem::resize_file(path, size); }
    // Opening for both reading and writing keeps the existing contents, so the bytes at the offset
    // are replaced in place and the rest of the file stays as saved.
    static void patch(const std::string& path, std::uint64_t offset, const std::string& bytes) {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(offset));
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
};

// A mesh of `faces` triangles that stays inside one page.
std::shared_ptr<MeshModel> stripMesh(int faces) {
    auto mesh = MeshModel::create();
    // Neighbouring triangles share two vertices, so three faces need five: 0-1-2, 1-2-3 and 2-3-4.
    // The y value alternates between 0 and 1 so that no triangle collapses into a line.
    for (int i = 0; i < faces + 2; ++i)
        mesh->mesh().vertices.push_back(mesh_test::vertex(static_cast<float>(i), static_cast<float>(i % 2), 0));
    for (int i = 0; i < faces; ++i)
        mesh->mesh().faces.push_back(mesh_test::face(i, i + 1, i + 2));
    return mesh;
}

// Gives the encoded stream of one mesh, from which the block model test predicts file sizes and
// stream offsets. The writer settings here must match those of saveBlockModel, or the size check
// there fails.
std::string tileBytes(const MeshModel& mesh) {
    MeshWriterTLS writer;
    writer.uv = true;
    std::ostringstream out;
    // A fatal ASSERT needs a function returning void, so this helper uses EXPECT.
    EXPECT_TRUE(writeTlsTile(writer, mesh, out, nullptr));
    return out.str();
}

// The fields get mostly different values, and ny is one more than nx, so a reader that swaps two
// of them is caught by the round trip.
TileLevel level(std::uint64_t n, double pixel) {
    TileLevel l;
    l.nx = n;
    l.ny = n + 1;
    l.nz = 1;
    l.pixelSize = pixel;
    l.cloudLevel = 7;
    l.scale = 4;
    l.samplingDistance = 0.25;
    l.tileSizeX = 1.5;
    l.tileSizeY = 2.5;
    l.tileSizeZ = 3.5;
    return l;
}

TEST_F(TiledExportCacheTest, TreeAndBlockListRoundTripAtTheirPackedSizes) {
    TileTree tree;
    tree.box = {{-1, -2, -3}, {4, 5, 6}};
    for (int i = 0; i < 16; ++i)
        tree.matrix[i] = i * 0.5;
    tree.levels = {level(1, 4), level(2, 2), level(4, 1)};
    ASSERT_TRUE(saveTileTree(tree, path("tree.dat")));
    EXPECT_EQ(fileSize(path("tree.dat")), 360u);
    TileTree read;
    ASSERT_TRUE(loadTileTree(path("tree.dat"), read));
    EXPECT_EQ(read.box.min.y, -2);
    EXPECT_EQ(read.box.max.z, 6);
    EXPECT_EQ(read.matrix[15], 7.5);
    ASSERT_EQ(read.levels.size(), 3u);
    const TileLevel& l = read.levels[2];
    EXPECT_EQ(l.nx, 4u);
    EXPECT_EQ(l.ny, 5u);
    EXPECT_EQ(l.nz, 1u);
    EXPECT_EQ(l.pixelSize, 1);
    EXPECT_EQ(l.cloudLevel, 7);
    EXPECT_EQ(l.scale, 4);
    EXPECT_EQ(l.samplingDistance, 0.25);
    EXPECT_EQ(l.tileSizeZ, 3.5);

    std::vector<LevelBlock> blocks(2);
    blocks[0] = {0, {0, 0, 0, 16, 5, 1}};
    blocks[1] = {1, {16, 0, 0, 20, 5, 1}};
    ASSERT_TRUE(saveTileBlocks(blocks, path("blocks.dat")));
    // An 8-byte count and two records of seven 32-bit values, the level and six bounds: 8 + 2 * 28
    // = 64.
    EXPECT_EQ(fileSize(path("blocks.dat")), 64u);
    LevelBlock b;
    ASSERT_TRUE(loadTileBlock(path("blocks.dat"), 1, b));
    EXPECT_EQ(b.level, 1);
    EXPECT_EQ(b.tiles.x0, 16);
    EXPECT_EQ(b.tiles.x1, 20);
    EXPECT_EQ(b.tiles.y1, 5);
    // The list holds indices 0 and 1, so these two are the nearest misses on either side.
    EXPECT_FALSE(loadTileBlock(path("blocks.dat"), -1, b));
    EXPECT_FALSE(loadTileBlock(path("blocks.dat"), 2, b));

    // A stored count that the file cannot hold is refused, at the byte that just fits.
    truncateTo(path("tree.dat"), 359);
    EXPECT_FALSE(loadTileTree(path("tree.dat"), read));
    truncateTo(path("blocks.dat"), 63);
    std::vector<LevelBlock> list;
    EXPECT_FALSE(loadTileBlocks(path("blocks.dat"), list));
    // In little-endian order this is 2^63 - 1, a count whose product with the record size no
    // longer fits in 64 bits, so a size check that multiplies carelessly would wrap.
    patch(path("blocks.dat"), 0, std::string("\xff\xff\xff\xff\xff\xff\xff\x7f", 8));
    EXPECT_FALSE(loadTileBlocks(path("blocks.dat"), list));
    EXPECT_FALSE(loadTileTree(path("missing.dat"), read));
}

TEST_F(TiledExportCacheTest, BlockModelKeepsBoxesAheadAndLoadsOnlyTheWantedStreams) {
    // Entries 0 and 3 stay without a mesh, to show that empty tiles keep their slot in the file.
    std::vector<TileMesh> entries(4);
    entries[1].mesh = stripMesh(3);
    entries[1].box = {{0, 0, 0}, {1, 1, 1}};
    entries[2].mesh = stripMesh(1);
    entries[2].box = {{1, 0, 0}, {2, 1, 1}};
    const std::uint64_t l1 = tileBytes(*entries[1].mesh).size(), l2 = tileBytes(*entries[2].mesh).size();
    ASSERT_TRUE(saveBlockModel(entries, path("block0.dat")));
    // A count, then a 48-byte box and an 8-byte stream length for each of the four entries, then
    // the streams. Entries without a mesh add no stream bytes.
    EXPECT_EQ(fileSize(path("block0.dat")), 8 + 4 * 48 + 4 * 8 + l1 + l2);
    // Offset of entry 2's stream, which follows entry 1's; subtracting l1 gives 232, where entry
    // 1's stream begins.
    const std::uint64_t second = 8 + 4 * 48 + 4 * 8 + l1;

    std::vector<TileMesh> all;
    // An empty index set asks for every entry, not for none.
    ASSERT_TRUE(loadBlockModel(path("block0.dat"), all, {}));
    ASSERT_EQ(all.size(), 4u);
    EXPECT_FALSE(all[0].mesh);
    ASSERT_TRUE(all[1].mesh && all[2].mesh);
    EXPECT_EQ(all[1].mesh->mesh().faces.size(), 3u);
    EXPECT_EQ(all[2].mesh->mesh().faces.size(), 1u);
    EXPECT_TRUE(all[3].box.isEmpty());
    std::vector<box3d> boxes;
    ASSERT_TRUE(loadBlockExtents(path("block0.dat"), boxes));
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[2].min.x, 1);

    // Damage entry 1's stream: only a load that parses it fails, so {2} reads from its own offset.
    patch(path("block0.dat"), second - l1, "XXXX");
    std::vector<TileMesh> some;
    ASSERT_TRUE(loadBlockModel(path("block0.dat"), some, {2}));
    EXPECT_FALSE(some[1].mesh);
    ASSERT_TRUE(some[2].mesh);
    EXPECT_EQ(some[2].mesh->mesh().faces.size(), 1u);
    // The box comes back even though the mesh was not requested, because boxes are stored apart
    // from the streams.
    EXPECT_EQ(some[1].box.max.x, 1);
    EXPECT_FALSE(loadBlockModel(path("block0.dat"), some, {}));

    // Stream lengths past the file's end are refused before anything is parsed.
    truncateTo(path("block0.dat"), second + l2 - 1);
    EXPECT_FALSE(loadBlockModel(path("block0.dat"), some, {2}));
    // A count of 2^60 - 1, which times 48 bytes for the boxes exceeds 64 bits.
    patch(path("block0.dat"), 0, std::string("\xff\xff\xff\xff\xff\xff\xff\x0f", 8));
    EXPECT_FALSE(loadBlockModel(path("block0.dat"), some, {}));
    EXPECT_FALSE(loadBlockExtents(path("block0.dat"), boxes));
}

TEST_F(TiledExportCacheTest, BlockTexturesAreStoredUnchangedPerSlot) {
    std::vector<std::shared_ptr<MeshModel>> meshes = {stripMesh(1), nullptr, nullptr};
    for (int j = 0; j < 2; ++j) {
        auto t = std::make_shared<Texture>();
        // Page 0 holds ten times the letter a and page 1 twenty times the letter b, so both length
        // and content tell the pages apart.
        t->bytes = std::string(static_cast<std::size_t>(10 * (j + 1)), static_cast<char>('a' + j));
        meshes[0]->setTexture(static_cast<std::uint64_t>(j), t);
    }
    ASSERT_TRUE(saveBlockTextures(meshes, path("tex0.dat")));
    // The pages take 10 + 20 = 30 bytes, which leaves 36 for counts and other bookkeeping.
    EXPECT_EQ(fileSize(path("tex0.dat")), 66u);

    std::vector<TileMesh> entries(3);
    entries[0].mesh = stripMesh(1);
    ASSERT_TRUE(loadBlockTextures(path("tex0.dat"), entries));
    ASSERT_TRUE(entries[0].mesh->hasTexture(1));
    EXPECT_EQ(entries[0].mesh->texture(0)->bytes, std::string(10, 'a'));
    EXPECT_EQ(entries[0].mesh->texture(1)->bytes, std::string(20, 'b'));
    // Entries that do not exist or have no mesh take nothing.
    std::vector<TileMesh> none(1);
    EXPECT_TRUE(loadBlockTextures(path("tex0.dat"), none));

    // A page map with a gap keeps the later page under its own index.
    meshes[0]->removeTexture(0);
    ASSERT_TRUE(saveBlockTextures(meshes, path("tex1.dat")));
    std::vector<TileMesh> gap(1);
    gap[0].mesh = stripMesh(1);
    ASSERT_TRUE(loadBlockTextures(path("tex1.dat"), gap));
    EXPECT_FALSE(gap[0].mesh->hasTexture(0));
    EXPECT_EQ(gap[0].mesh->texture(1)->bytes, std::string(20, 'b'));

    truncateTo(path("tex0.dat"), 65);
    EXPECT_FALSE(loadBlockTextures(path("tex0.dat"), entries));
    // The value right after the 8-byte slot count becomes 2^31 - 1, far more than the file can
    // hold.
    patch(path("tex0.dat"), 8, std::string("\xff\xff\xff\x7f", 4));
    EXPECT_FALSE(loadBlockTextures(path("tex0.dat"), entries));
}

TEST(TiledExportCacheNames, FilesOfTheCacheFolder) {
    EXPECT_EQ(treeFile("f"), "f/tree.dat");
    EXPECT_EQ(blocksFile("f"), "f/blocks.dat");
    EXPECT_EQ(downscaleFile("f"), "f/downscale.grp");
    EXPECT_EQ(blockModelFile("f", 3), "f/block3.dat");
    EXPECT_EQ(blockTextureFile("f", 3), "f/tex3.dat");
    // The key lies above the signed 32-bit range, so it must be printed as unsigned.
    EXPECT_EQ(cameraPyramidFile("f", 4000000000u), "f/camera4000000000.jpg");
    // The upper bounds are exclusive: x runs over 2 to 4, y over 4 to 5 and z over 6 to 7, giving
    // twelve cells whose first and last get the indices 0 and 11.
    const TileBlock b{2, 4, 6, 5, 6, 8};
    EXPECT_EQ(blockEntryCount(b), 3u * 2u * 2u);
    EXPECT_EQ(blockEntryIndex(b, 2, 4, 6), 0u);
    EXPECT_EQ(blockEntryIndex(b, 4, 5, 7), 11u);
}

}  // namespace
