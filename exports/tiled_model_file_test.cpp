#include "exports/tiled_model_file.h"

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
        if (c == traits_type::eof())
            return traits_type::not_eof(c);
        if (written.size() >= room_)
            return traits_type::eof();
        written.push_back(static_cast<char>(c));
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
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
    index.nodes[0].children[6] = 1;
    index.nodes[1].parent = 0;
    index.nodes[0].children[1] = 2;
    index.nodes[2].parent = 0;
    index.nodes[2].children[0] = 3;
    index.nodes[3].parent = 2;
    index.offsets = {16, 30, 40, 50};
    index.sizes = {14, 10, 10, 0};
    return index;
}

}  // namespace

TEST(TiledModelFile, AFullDiskFailsTheWriteInsteadOfReportingSuccess) {
    FullDiskBuffer buffer(20);
    std::ostream stream(&buffer);
    TiledModelWriter writer(stream);
    EXPECT_TRUE(writer.writeHeader());
    EXPECT_TRUE(writer.writeBytes(std::string(4, 'a')));  // byte 20 just fits
    EXPECT_FALSE(writer.writeBytes("b"));
    EXPECT_FALSE(writer.writeIndex(smallTree()));
}

TEST(TiledModelFile, IndexIsWrittenInPreOrderAndReadsBack) {
    std::stringstream file(std::ios::in | std::ios::out | std::ios::binary);
    TiledModelWriter writer(file);
    ASSERT_TRUE(writer.writeHeader());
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
    TileTree cycle = smallTree();
    cycle.nodes[3].children[0] = 1;  // node 1 reached twice
    std::stringstream out(std::ios::in | std::ios::out | std::ios::binary);
    TiledModelWriter writer(out);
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
        TiledModelWriter writer(file);
        ASSERT_TRUE(writer.writeHeader());
        ASSERT_TRUE(writer.writeBytes(std::string(34, 'x')));
        ASSERT_TRUE(writer.writeIndex(tree));
        TileTree back;
        EXPECT_EQ(readTileIndex(file, back), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(back.sizes.size(), 4u);
        }
    }
}
