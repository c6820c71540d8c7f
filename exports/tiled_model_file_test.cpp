/*
 * Tests the tiled model file by writing into memory streams and reading the bytes back, both at
 * fixed byte positions and through readTileIndex. One tree of four nodes serves most cases; its
 * node numbers differ from pre-order, so the renumbering shows. A stream buffer with limited room
 * stands for a full disk, and the last tests cover a whole file with real tile records and a very
 * deep tree.
 */
#include "exports/tiled_model_file.h"

#include "formats/mesh/tile_obj_stl_test_models.h"
#include "formats/mesh/tls_tile_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <streambuf>

namespace {

// A stream buffer that takes `room` bytes and then refuses, as a full disk does.
class FullDiskBuffer : public std::streambuf {
public:
    explicit FullDiskBuffer(size_t room) : room_(room) {}
    std::string written;

protected:
    int_type overflow(int_type c) override {
        // An eof argument means there is no character to store; the streambuf rules then want any
        // value but eof for success.
        if (c == traits_type::eof())
            return traits_type::not_eof(c);
        if (written.size() >= room_)
            return traits_type::eof();
        written.push_back(static_cast<char>(c));
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        // The inner min keeps the subtraction from wrapping. With room 20 and 16 bytes held, a
        // write of 4 is taken whole; after it a write of 1 takes 0 bytes, and ostream::write turns
        // the short count into a failed stream.
        const size_t take = std::min(static_cast<size_t>(n), room_ - std::min(room_, written.size()));
        written.append(s, take);
        return static_cast<std::streamsize>(take);
    }

private:
    size_t room_;
};

uint32_t u32At(const std::string& s, size_t at) {
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

uint64_t u64At(const std::string& s, size_t at) {
    uint64_t v;
    std::memcpy(&v, s.data() + at, 8);
    return v;
}

// Root with children in slots 1 and 6, the first of which has a child in slot 0.
TileTree smallTree() {
    TileTree index;
    index.origin = {1, 2, 3};
    index.tileSize = {4, 5, 6};
    index.levelCount = 3;
    index.tileSizePixels = 256;
    index.box = {{0, 0, 0}, {1, 1, 1}};
    index.matrix(0, 3) = 7;
    index.nodes.resize(4);
    // Parent and child links are set by hand and must agree: writeIndex finds roots by parent and
    // walks by children.
    index.nodes[0].children[6] = 1;
    index.nodes[1].parent = 0;
    index.nodes[0].children[1] = 2;
    index.nodes[2].parent = 0;
    index.nodes[2].children[0] = 3;
    index.nodes[3].parent = 2;
    // Indexed by node number. The tiles lie end to end from 16, just after the header: 16 to 30,
    // 30 to 40, 40 to 50, and an empty one at 50.
    index.offsets = {16, 30, 40, 50};
    index.sizes = {14, 10, 10, 0};
    return index;
}

}  // namespace

TEST(TiledModelFile, AFullDiskFailsTheWriteInsteadOfReportingSuccess) {
    FullDiskBuffer buffer(20);
    std::ostream stream(&buffer);
    TileStreamWriter writer(stream);
    EXPECT_TRUE(writer.writeHeader());
    EXPECT_TRUE(writer.writeBytes(std::string(4, 'a')));  // byte 20 just fits
    EXPECT_FALSE(writer.writeBytes("b"));
    // The failed write leaves the stream bad, so the index is refused although the tree itself is
    // sound.
    EXPECT_FALSE(writer.writeIndex(smallTree()));
}

TEST(TiledModelFile, IndexIsWrittenInPreOrderAndReadsBack) {
    std::stringstream file(std::ios::in | std::ios::out | std::ios::binary);
    TileStreamWriter writer(file);
    ASSERT_TRUE(writer.writeHeader());
    // 16 header bytes and 34 of filler put the index at byte 50, where the tiles of smallTree end.
    ASSERT_TRUE(writer.writeBytes(std::string(34, 'x')));
    const uint64_t start = writer.position();
    EXPECT_EQ(start, 50u);
    ASSERT_TRUE(writer.writeIndex(smallTree()));
    const std::string bytes = file.str();
    EXPECT_EQ(u32At(bytes, 0), 0x02014C54u);
    EXPECT_EQ(u64At(bytes, 8), 16u);
    // Trailer: index start and length up to the trailer.
    const size_t trailer = bytes.size() - 32;
    EXPECT_EQ(u32At(bytes, trailer), 0x0A094C54u);
    EXPECT_EQ(u64At(bytes, trailer + 16), start);
    EXPECT_EQ(u64At(bytes, trailer + 24) + start, trailer);
    EXPECT_EQ(u32At(bytes, start), 0x04034C54u);
    EXPECT_EQ(u32At(bytes, start + 20), 3u);  // TREE, OFFS, SIZE
    // TREE payload in pre-order: root (slots 1 and 6), node 2 (slot 0), node 3, node 1.
    const size_t tree = start + 160;
    EXPECT_EQ(u32At(bytes, tree), 0x06054C54u);
    EXPECT_EQ(std::string(bytes.data() + tree + 16, 4), "TREE");
    EXPECT_EQ(static_cast<uint8_t>(bytes[tree + 56]), 0x42);
    EXPECT_EQ(static_cast<uint8_t>(bytes[tree + 57]), 0x01);
    EXPECT_EQ(static_cast<uint8_t>(bytes[tree + 58]), 0x00);
    EXPECT_EQ(static_cast<uint8_t>(bytes[tree + 59]), 0x00);

    TileTree back;
    ASSERT_TRUE(readTileIndex(file, back));
    ASSERT_EQ(back.nodes.size(), 4u);
    // Read-back numbers are places in the file: nodes 0, 2, 3, 1 of smallTree become 0, 1, 2, 3,
    // so the child in slot 6, once node 1, is now node 3. Offsets and sizes move with their nodes.
    EXPECT_EQ(back.nodes[0].children[1], 1);
    EXPECT_EQ(back.nodes[0].children[6], 3);
    EXPECT_EQ(back.nodes[1].children[0], 2);
    EXPECT_EQ(back.nodes[2].parent, 1);
    EXPECT_EQ(back.offsets, (std::vector<uint64_t>{16, 40, 50, 30}));
    EXPECT_EQ(back.sizes, (std::vector<uint32_t>{14, 10, 0, 10}));
    EXPECT_EQ(back.levelCount, 3);
    EXPECT_EQ(back.tileSizePixels, 256);
    EXPECT_EQ(back.origin, (vector3d{1, 2, 3}));
    EXPECT_EQ(back.tileSize, (vector3d{4, 5, 6}));
    EXPECT_EQ(back.matrix(0, 3), 7);
}

TEST(TiledModelFile, BrokenTreesAndFilesAreRefused) {
    // Node 1 hangs under the root already; node 3 now claims it as well, and the walk meets it a
    // second time.
    TileTree cycle = smallTree();
    cycle.nodes[3].children[0] = 1;  // node 1 reached twice
    std::stringstream out(std::ios::in | std::ios::out | std::ios::binary);
    TileStreamWriter writer(out);
    EXPECT_FALSE(writer.writeIndex(cycle));
    TileTree short_ = smallTree();
    short_.sizes.pop_back();
    EXPECT_FALSE(writer.writeIndex(short_));
    EXPECT_TRUE(out.str().empty());  // nothing written for either

    ASSERT_TRUE(writer.writeHeader());
    ASSERT_TRUE(writer.writeIndex(smallTree()));
    const std::string good = out.str();
    // A wrong trailer magic, and a trailer whose index length does not match the file.
    for (size_t at : {good.size() - 32, good.size() - 8}) {
        std::string bad = good;
        bad[at] ^= 1;
        std::stringstream in(bad, std::ios::in | std::ios::binary);
        TileTree index;
        EXPECT_FALSE(readTileIndex(in, index)) << at;
    }
    // A truncated file.
    std::stringstream cut(good.substr(0, good.size() - 40), std::ios::in | std::ios::binary);
    TileTree index;
    EXPECT_FALSE(readTileIndex(cut, index));
}

// Tiles lie between the 16-byte header and the index (here at byte 50): the tile that ends there
// is read, one byte further, an offset past the end of the file or into the header is refused.
TEST(TiledModelFile, TilesOutsideTheFileAreRefused) {
    struct Case {
        const char* what;
        size_t node;
        uint64_t offset;
        uint32_t size;
        bool accepted;
    };
    // Each row replaces one node's offset and size. Accepted is offset >= 16 and offset + size <=
    // 50, so 40 + 10 passes, 40 + 11 does not, and an empty tile may sit at 50 but not at 51.
    const Case cases[] = {
        {"tile ending at the index", 2, 40, 10, true},
        {"tile one byte into the index", 2, 40, 11, false},
        {"offset past the end of the file", 1, 100000, 10, false},
        {"offset inside the header", 0, 15, 14, false},
        {"empty tile at the index", 3, 50, 0, true},
        {"empty tile past the index", 3, 51, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TileTree tree = smallTree();
        tree.offsets[c.node] = c.offset;
        tree.sizes[c.node] = c.size;
        std::stringstream file(std::ios::in | std::ios::out | std::ios::binary);
        TileStreamWriter writer(file);
        ASSERT_TRUE(writer.writeHeader());
        ASSERT_TRUE(writer.writeBytes(std::string(34, 'x')));
        // writeIndex does not look at where the tiles lie, so these trees are written; the refusal
        // is the reader's.
        ASSERT_TRUE(writer.writeIndex(tree));
        TileTree back;
        EXPECT_EQ(readTileIndex(file, back), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(back.sizes.size(), 4u);
        }
    }
}

TEST(TiledModelFile, AWholeFileReadsBackThroughItsIndex) {
    // Tile 0 uses pages 0 and 2 (PNG and JPEG), tile 1 is the plain cube without texture.
    auto textured = mesh_file_test::cube(true, [](int side) { return side < 3 ? 0 : 2; });
    textured->setTexture(0, mesh_file_test::encodedPage(3, 40));
    textured->setTexture(2, mesh_file_test::encodedPage(1, 90));
    auto plain = mesh_file_test::cube(false);

    std::stringstream file(std::ios::in | std::ios::out | std::ios::binary);
    TileStreamWriter writer(file);
    ASSERT_TRUE(writer.writeHeader());
    TileTree tree;
    // A root with one child in slot 0. The tiles are written in the same order, so tile k belongs
    // to node k before and after reading.
    std::vector<uint8_t> masks = {0x01, 0x00};
    ASSERT_TRUE(tree.rebuildNodes(masks));
    tree.levelCount = 2;
    tree.tileSizePixels = 256;
    for (const auto& mesh : {textured, plain}) {
        // The first tile starts at 16, right after the header; its size is known only once it is
        // written.
        const uint64_t at = writer.position();
        ASSERT_TRUE(writer.writeTile(*mesh));
        tree.offsets.push_back(at);
        tree.sizes.push_back(static_cast<uint32_t>(writer.position() - at));
    }
    ASSERT_TRUE(writer.writeIndex(tree));

    file.seekg(0);
    ASSERT_TRUE(checkTlsHeader(file));
    TileTree back;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(readTileIndex(file, back));
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("index size: ", 0), 0u);
    ASSERT_EQ(back.nodes.size(), 2u);
    MeshReaderTLS reader;
    std::vector<std::shared_ptr<MeshModel>> tiles;
    for (size_t k = 0; k < 2; ++k) {
        file.clear();
        file.seekg(static_cast<std::streamoff>(back.offsets[k]));
        // The tile reader gets a stream of exactly the recorded size, so it cannot read on into
        // the next tile.
        std::string record(back.sizes[k], '\0');
        ASSERT_TRUE(file.read(&record[0], static_cast<std::streamsize>(record.size())));
        std::istringstream in(record);
        tiles.push_back(MeshModel::create());
        ASSERT_TRUE(readTlsTile(reader, *tiles.back(), in, nullptr));
        // Six sides of two triangles each.
        EXPECT_EQ(tiles.back()->mesh().faces.size(), 12u);
    }
    // Pages 0 and 2 come back as 0 and 1, each with the bytes it was written with.
    EXPECT_EQ(tiles[0]->textureIndices(), (std::set<uint64_t>{0, 1}));
    EXPECT_EQ(tiles[0]->texture(1)->bytes, textured->texture(2)->bytes);
    EXPECT_EQ(tiles[1]->textureCount(), 0u);

    std::istringstream notTls(std::string(16, '\0'));
    EXPECT_FALSE(checkTlsHeader(notTls));
}

TEST(TiledModelFile, ADeepChainOfNodesReadsBackWithoutRecursion) {
    // As deep as the file has bytes: 300000 nested nodes, each the only child of the one before.
    const size_t n = 300000;
    TileTree tree;
    std::vector<uint8_t> masks(n, 0x01);
    // The last node has no child; a set bit here would announce a node that never comes.
    masks.back() = 0;
    ASSERT_TRUE(tree.rebuildNodes(masks));
    // Empty tiles at 16, where the index starts as no tile is written, just pass the reader's
    // range check.
    tree.offsets.assign(n, 16);
    tree.sizes.assign(n, 0);
    std::stringstream file(std::ios::in | std::ios::out | std::ios::binary);
    TileStreamWriter writer(file);
    ASSERT_TRUE(writer.writeHeader());
    ASSERT_TRUE(writer.writeIndex(tree));
    TileTree back;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(readTileIndex(file, back));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(back.nodes.size(), n);
    EXPECT_EQ(back.nodes[n - 1].parent, static_cast<int32_t>(n - 2));
}
