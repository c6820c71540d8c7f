/*
 * Checks that a tile tree survives being written as an archive index and read back, and that
 * damaged or inconsistent indexes are refused. Random trees go through a real zip file, while the
 * old layout is assembled byte by byte here, since the tests need full control of its fields.
 * Damage is made by patching bytes at computed offsets, so the offsets must follow the block
 * layouts exactly. The readers also take the number of files the archive holds, and the tests set
 * that limit on either side of what the counts need.
 */
#include "exports/tiled_model/tile_archive_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>

#include "exports/little_endian.h"
#include "project/zip_reader.h"
#include "project/zip_writer.h"

namespace {

// Appends child masks depth first: a node's mask comes before its children's, lowest bit first.
// Depth 0 forces a leaf, which ends the recursion, so depth 4 gives at most five levels. The inner
// draw picks between a mask of any bits and one limited to bits 0 and 4, so dense and sparse nodes
// both occur.
void randomMasks(std::mt19937& rng, int depth, std::vector<uint8_t>& masks) {
    const uint8_t mask = depth == 0 ? 0 : static_cast<uint8_t>(rng() & (rng() & 1 ? 0xFF : 0x11));
    masks.push_back(mask);
    for (int i = 0; i < 8; ++i)
        if (mask & (1u << i))
            randomMasks(rng, depth - 1, masks);
}

// Turns a tree back into masks by walking it with the cursor. The result matches randomMasks only
// if the cursor visits nodes in the same depth-first order, so the comparison checks node order as
// well as shape.
std::vector<uint8_t> masksOf(const TileTree& tree) {
    std::vector<uint8_t> masks;
    for (TileCursor c(tree); c.isValid(); c.next()) {
        uint8_t m = 0;
        // A negative child index means that no child exists; any other value sets the child's bit.
        for (int i = 0; i < 8; ++i)
            if (tree.nodes[static_cast<size_t>(c.node())].children[i] >= 0)
                m = static_cast<uint8_t>(m | (1u << i));
        masks.push_back(m);
    }
    return masks;
}

std::string scratchPath(const char* name) {
    return (std::filesystem::path(::testing::TempDir()) / name).string();
}

TEST(TileArchiveIndex, RandomTreesRoundTripThroughAZip) {
    std::mt19937 rng(7);
    const std::string path = scratchPath("tile_archive_index_round_trip.zip");
    for (int round = 0; round < 20; ++round) {
        TileTree tree;
        std::vector<uint8_t> masks;
        randomMasks(rng, 4, masks);
        // Copied before rebuildNodes gets the vector, so the later comparison does not depend on
        // what that call does to its argument.
        const std::vector<uint8_t> expected = masks;
        ASSERT_TRUE(tree.rebuildNodes(masks));
        tree.origin = {1, 2, 3};
        tree.tileSize = {64, 64, 32};
        tree.levelCount = 5;
        tree.tileSizePixels = 256;
        tree.box = {{1, 2, 3}, {60, 50, 30}};
        // Alternates 11 and 1. The tree read back starts at 3, which is neither, so equality shows
        // that the loader really set the format.
        tree.meshFormat = round % 2 ? 1 : 11;
        tree.matrix(0, 3) = round;
        // Rounds 0, 3, 6 and so on keep the default coordinate system, so both sides of the
        // isLocal comparison below are exercised.
        if (round % 3)
            tree.crs = CoordinateSystem::fromString("EPSG::4326");
        for (size_t k = 0; k < tree.nodes.size(); ++k)
            tree.counts.push_back(static_cast<uint32_t>(rng() % 4));
        {
            // The writer lives in its own scope and is closed before the reader opens the same
            // path.
            ZipWriter zip;
            ASSERT_TRUE(zip.open(path));
            ASSERT_TRUE(saveArchiveIndex(tree, zip, "index.dat"));
            // The files the counts name, without which the counts would not fit the archive.
            uint32_t files = 0;
            for (uint32_t count : tree.counts)
                files += count;
            for (uint32_t i = 0; i < files; ++i) {
                ASSERT_TRUE(zip.beginEntry("file" + std::to_string(i), false));
                ASSERT_TRUE(zip.writeString("x"));
            }
            ASSERT_TRUE(zip.close());
        }
        ZipReader zip;
        ASSERT_TRUE(zip.openArchive(path));
        TileTree back;
        back.meshFormat = 3;
        ASSERT_TRUE(loadArchiveIndex(back, zip, "index.dat"));
        EXPECT_EQ(masksOf(back), expected);
        EXPECT_EQ(back.counts, tree.counts);
        EXPECT_EQ(back.meshFormat, tree.meshFormat);
        EXPECT_EQ(back.levelCount, 5);
        EXPECT_EQ(back.box.max.y, 50);
        EXPECT_EQ(back.matrix(0, 3), round);
        EXPECT_EQ(back.crs.isLocal(), tree.crs.isLocal());
    }
    std::filesystem::remove(path);
}

// The old layout of named arrays, as an earlier version wrote it.
std::string oldIndex(const std::string& wkt, const std::vector<std::pair<std::string, std::string>>& arrays) {
    // The fixed part is 32 bytes of integers, 32 zero bytes, 12 doubles (96) and 16 doubles (128),
    // together 288. The stated block size is that plus the coordinate system text which follows
    // it, so adding a field here means changing the 288 too.
    std::string out;
    appendLittleEndian<uint32_t>(out, 0x0201434Fu);
    appendLittleEndian<uint32_t>(out, 0);
    appendLittleEndian<uint64_t>(out, 288 + wkt.size());
    appendLittleEndian<uint32_t>(out, static_cast<uint32_t>(arrays.size()));
    appendLittleEndian<uint32_t>(out, 3);    // levels
    appendLittleEndian<uint32_t>(out, 128);  // tile size
    appendLittleEndian<uint32_t>(out, static_cast<uint32_t>(wkt.size()));
    out.append(32, '\0');
    for (double v : {0., 0., 0., 8., 8., 8., 0., 0., 0., 8., 8., 8.})
        appendLittleEndian<double>(out, v);
    // Indexes 0, 5, 10 and 15 are the diagonal of a 4 x 4 matrix, so this writes the identity.
    for (int i = 0; i < 16; ++i)
        appendLittleEndian<double>(out, i % 5 == 0 ? 1.0 : 0.0);
    out += wkt;
    // The array headers all come first, 48 bytes plus the name each. The data blocks after them
    // carry no name, so a block belongs to the header at the same position and both loops must
    // keep the same order.
    for (const auto& a : arrays) {
        appendLittleEndian<uint32_t>(out, 0x0403434Fu);
        appendLittleEndian<uint32_t>(out, 0);
        appendLittleEndian<uint64_t>(out, a.first.size() + 48);
        appendLittleEndian<uint32_t>(out, 0);
        // Bits per element: the masks are bytes, the counts 32-bit integers.
        appendLittleEndian<uint32_t>(out, a.first == "nodes/branch" ? 8 : 32);
        appendLittleEndian<uint64_t>(out, a.first.size());
        out.append(16, '\0');
        out += a.first;
    }
    for (const auto& a : arrays) {
        appendLittleEndian<uint32_t>(out, 0x0605434Fu);
        appendLittleEndian<uint32_t>(out, 0);
        // The block size includes the block's own 16 bytes of tag, zero and size, so an empty
        // payload would still state 16.
        appendLittleEndian<uint64_t>(out, a.second.size() + 16);
        out += a.second;
    }
    return out;
}

std::string u32s(std::initializer_list<uint32_t> values) {
    std::string out;
    for (uint32_t v : values)
        appendLittleEndian<uint32_t>(out, v);
    return out;
}

TEST(TileArchiveIndex, TheOldLayoutLoadsWithAWarning) {
    const std::string path = scratchPath("tile_archive_index_old.zip");
    // The index and `files` more members: the counts name three files, which must fit.
    const auto writeArchive = [&](int files) {
        ZipWriter zip;
        ASSERT_TRUE(zip.open(path));
        ASSERT_TRUE(zip.beginEntry("index.dat", false));
        // Masks 03 00 00 describe a root with children 0 and 1, both leaves. The length is given
        // explicitly because the zero bytes would otherwise end the string. The unrelated array
        // sits between the two useful ones to show that it is passed over without shifting the
        // pairing of headers and data.
        ASSERT_TRUE(zip.writeString(oldIndex("", {{"nodes/branch", std::string("\x03\x00\x00", 3)},
                                                  {"extra/thing", "xyz"},
                                                  {"nodes/count", u32s({0, 1, 2})}})));
        for (int i = 0; i < files; ++i) {
            ASSERT_TRUE(zip.beginEntry("file" + std::to_string(i) + ".ctm", false));
            ASSERT_TRUE(zip.writeString("x"));
        }
        ASSERT_TRUE(zip.close());
    };
    writeArchive(3);
    ZipReader zip;
    ASSERT_TRUE(zip.openArchive(path));
    TileTree tree;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(loadArchiveIndex(tree, zip, "index.dat"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "warning: old index format\n");
    ASSERT_EQ(tree.nodes.size(), 3u);
    // Depth first, child 0 is node 1 and child 1 is node 2.
    EXPECT_EQ(tree.nodes[0].children[1], 2);
    EXPECT_EQ(tree.counts, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(tree.levelCount, 3);
    EXPECT_EQ(tree.tileSizePixels, 128);
    EXPECT_TRUE(tree.offsets.empty());

    // Now the archive has three entries, but one is the index itself. Two files cannot satisfy
    // counts adding up to 3, and the refusal must leave the tree empty and print no warning.
    writeArchive(2);
    ZipReader fewer;
    ASSERT_TRUE(fewer.openArchive(path));
    TileTree refused;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(loadArchiveIndex(refused, fewer, "index.dat"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(refused.nodes.empty());
    std::filesystem::remove(path);
}

TEST(TileArchiveIndex, DamagedOldIndexesAreRefused) {
    // A root whose one child is a leaf: a valid two-node tree, so in the cases that use it the
    // damage lies elsewhere.
    const std::string branch("\x01\x00", 2);
    // The first case promises two children but supplies one more mask; the second has a leaf root
    // and a mask left over. The truncated case ends 12 bytes into the first array header, since
    // the fixed part takes 288 of its 300 bytes. The limit of 10 files passed below is above any
    // sum of counts used here, 6 at most, so it cannot be the cause of a refusal.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"dangling child bit", oldIndex("", {{"nodes/branch", std::string("\x03\x00", 2)}})},
        {"extra nodes", oldIndex("", {{"nodes/branch", std::string("\x00\x00", 2)}})},
        {"no masks", oldIndex("", {{"nodes/count", u32s({1})}})},
        {"counts not one per node",
         oldIndex("", {{"nodes/branch", branch}, {"nodes/count", u32s({1, 2, 3})}})},
        {"unparsable coordinate system", oldIndex("no such system", {{"nodes/branch", branch}})},
        {"truncated", oldIndex("", {{"nodes/branch", branch}}).substr(0, 300)},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.bytes);
        TileTree tree;
        EXPECT_FALSE(readOldArchiveIndex(tree, in, 10)) << c.what;
    }
    // A data block claiming less than its own 16 bytes must not wrap to a huge payload.
    std::string under = oldIndex("", {{"nodes/branch", branch}});
    // The size field is the 8 bytes just before the payload. It normally holds 2 + 16 = 18 and
    // becomes 8 here, and 8 - 16 in unsigned arithmetic would be close to 2^64.
    const size_t sizeAt = under.size() - branch.size() - 8;
    for (int i = 0; i < 8; ++i)
        under[sizeAt + i] = i == 0 ? 8 : 0;
    std::istringstream in(under);
    TileTree tree;
    EXPECT_FALSE(readOldArchiveIndex(tree, in, 10));
}

TEST(TileArchiveIndex, CountsAndSizesAreBoundedByTheBytesLeft) {
    TileTree tree;
    std::vector<uint8_t> masks = {0x03, 0x00, 0x00};
    ASSERT_TRUE(tree.rebuildNodes(masks));
    tree.counts = {0, 1, 1};
    std::ostringstream out;
    ASSERT_TRUE(writeArchiveIndex(tree, out));
    const std::string good = out.str();
    // Starts of the two blocks after the 160-byte header: the tree block is a 56-byte block header
    // plus three mask bytes, and the counts block follows it. Within a block, the patches below
    // use offset 8 for the size, 16 for the tag and 32 for the element count.
    const size_t tree0 = 160, cnts0 = 160 + 56 + 3;
    {
        std::istringstream in(good);
        TileTree back;
        ASSERT_TRUE(readArchiveIndex(back, in, 2));
        EXPECT_EQ(back.counts, tree.counts);
    }
    {
        // The two files the counts name must fit the files the archive holds.
        std::istringstream in(good);
        TileTree back;
        EXPECT_FALSE(readArchiveIndex(back, in, 1));
        EXPECT_TRUE(back.nodes.empty());
    }
    // Returns a copy of the good index with one 64-bit little-endian field overwritten, so the
    // cases do not affect each other.
    auto patched = [&](size_t at, uint64_t value) {
        std::string s = good;
        for (int i = 0; i < 8; ++i)
            s[at + i] = static_cast<char>(value >> (8 * i));
        return s;
    };
    // An element count whose bits / 8 x count + 56 wraps to the stated block size, a block size
    // under its header, and counts for fewer nodes than the tree has.
    const uint64_t wrapping = (uint64_t(1) << 61) + 3;
    // Element count, block size and payload are all reduced together, so the block agrees with
    // itself and can be refused just for having two counts for three nodes.
    std::string shortCounts = good;
    shortCounts[cnts0 + 32] = 2;
    shortCounts[cnts0 + 8] = 56 + 8;
    shortCounts.erase(cnts0 + 56 + 8, 4);
    const std::string cases[] = {patched(tree0 + 32, wrapping), patched(tree0 + 8, 10),
                                 patched(cnts0 + 32, wrapping), shortCounts};
    for (const std::string& bad : cases) {
        std::istringstream in(bad);
        TileTree back;
        EXPECT_FALSE(readArchiveIndex(back, in, 2));
    }

    // A block of a tag this reader does not know is skipped by its size.
    std::string unknown = good;
    unknown[cnts0 + 16] = 'X';
    std::istringstream in(unknown);
    TileTree back;
    ASSERT_TRUE(readArchiveIndex(back, in, 0));  // no counts: no files named
    EXPECT_EQ(back.nodes.size(), 3u);
    EXPECT_TRUE(back.counts.empty());

    // The writer applies the same rule as the reader: one count for three nodes is refused.
    tree.counts = {1};
    std::ostringstream partial;
    EXPECT_FALSE(writeArchiveIndex(tree, partial));
}

}  // namespace
