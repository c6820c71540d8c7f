/*
 * Converts a TileTree to the bytes of an archive index and back. Node links are not stored: the
 * writer walks the tree with a TileCursor and emits one child mask per node, and the readers hand
 * the masks to rebuildNodes. Both readers take the rest of the stream into a string, parse it
 * through the bounds-checked Bytes and fill a copy of the caller's tree. That copy is moved over
 * the caller's tree as the last step, so a failed read leaves it unchanged. This lets
 * loadArchiveIndex try the current layout and then the old one on the same tree.
 */
#include "exports/tiled_model/tile_archive_index.h"

#include <cstring>
#include <iostream>
#include <iterator>

#include "exports/little_endian.h"
#include "exports/tile_index_records.h"
#include "project/zip_reader.h"
#include "project/zip_writer.h"

namespace tile_archive_index {

using tile_index_records::fourLetters;
using tile_index_records::kArrayMagic;
using tile_index_records::kCrsMagic;
using tile_index_records::kIndexMagic;
using tile_index_records::putArrayHeader;

// These three mark the header, the array descriptors and the data blocks of the old layout; the
// writer here does not emit them.
constexpr uint32_t kOldHeaderMagic = 0x0201434Fu;
constexpr uint32_t kOldArrayMagic = 0x0403434Fu;
constexpr uint32_t kOldDataMagic = 0x0605434Fu;

// Reads over a byte string; every read checks the bytes left.
struct Bytes {
    // Only a reference is held, so the string must outlive this object.
    const std::string& in;
    size_t at = 0;
    // at must never pass in.size(), or this unsigned difference would wrap to a huge number and
    // the checks built on it would pass.
    size_t left() const { return in.size() - at; }
    template <class T>
    bool get(T& v) {
        if (left() < sizeof(T))
            return false;
        // memcpy because the position need not be aligned for T. The bytes are taken in the
        // machine's own order, which matches the little-endian file on a little-endian host.
        std::memcpy(&v, in.data() + at, sizeof(T));
        at += sizeof(T);
        return true;
    }
    // The full 64-bit n is compared before the cast to size_t, so an oversized value fails instead
    // of being cut short.
    bool skip(uint64_t n) {
        if (left() < n)
            return false;
        at += static_cast<size_t>(n);
        return true;
    }
    bool text(uint64_t n, std::string& out) {
        if (left() < n)
            return false;
        out.assign(in, at, static_cast<size_t>(n));
        at += static_cast<size_t>(n);
        return true;
    }
    // Dividing the bytes left avoids a product that could wrap: 2^62 four-byte items would come to
    // 0 bytes. The check also precedes the resize, so a count the data cannot back allocates
    // nothing, and the gets in the loop cannot fail.
    template <class T>
    bool array(uint64_t count, std::vector<T>& out) {
        if (count > left() / sizeof(T))
            return false;
        out.resize(static_cast<size_t>(count));
        for (auto& v : out)
            get(v);
        return true;
    }
};

std::string restOf(std::istream& stream) {
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// Each tag is three letters plus the terminating zero, four readable bytes, which readArchiveIndex
// relies on when it compares. A code without a tag gives null, and the writer then leaves the
// field zero.
const char* meshTag(uint32_t code) {
    switch (code) {
        case 1:
            return "OBJ";
        case 2:
            return "3DS";
        case 3:
            return "WRL";
        case 4:
            return "PLY";
        case 5:
            return "DAE";
        case 11:
            return "CTM";
        default:
            return nullptr;
    }
}

// Each count becomes that many file names, each of a file the archive must hold: all together
// cannot exceed maxFiles.
bool countsFit(const std::vector<uint32_t>& counts, uint64_t maxFiles) {
    // The 64-bit sum is tested after each addition: with maxFiles 10, counts 4, 4, 4 fail at 12.
    // An empty list passes.
    uint64_t files = 0;
    for (uint32_t count : counts) {
        files += count;
        if (files > maxFiles)
            return false;
    }
    return true;
}

// Both layouts store these twelve values in this order, and writeArchiveIndex must keep to it. A
// short read leaves the tree partly filled, so callers pass their working copy.
bool readBoxes(Bytes& b, TileTree& tree) {
    for (int i = 0; i < 3; ++i)
        if (!b.get(tree.origin[i]))
            return false;
    for (int i = 0; i < 3; ++i)
        if (!b.get(tree.tileSize[i]))
            return false;
    for (int i = 0; i < 3; ++i)
        if (!b.get(tree.box.min[i]))
            return false;
    for (int i = 0; i < 3; ++i)
        if (!b.get(tree.box.max[i]))
            return false;
    return true;
}

}  // namespace tile_archive_index

bool writeArchiveIndex(const TileTree& tree, std::ostream& stream) {
    using namespace tile_archive_index;
    const bool withCounts = !tree.counts.empty();
    // Checked before the walk, which indexes counts by node number. Empty counts are valid and
    // simply leave out the second array.
    if (withCounts && tree.counts.size() < tree.nodes.size())
        return false;
    std::string masks;
    std::string counts;
    uint64_t n = 0;
    // Masks and counts are collected in the same walk, so entry k of both belongs to the same
    // node. n counts the nodes visited and becomes the length of both arrays.
    for (TileCursor c(tree); c.isValid(); c.next(), ++n) {
        const TileNode& node = tree.nodes[static_cast<size_t>(c.node())];
        uint8_t mask = 0;
        for (int s = 0; s < 8; ++s)
            if (node.children[s] >= 0)
                mask = static_cast<uint8_t>(mask | (1u << s));
        masks.push_back(static_cast<char>(mask));
        if (withCounts)
            appendLittleEndian<uint32_t>(counts, tree.counts[static_cast<size_t>(c.node())]);
    }
    std::string out;
    appendLittleEndian<uint32_t>(out, kIndexMagic);
    appendLittleEndian<uint32_t>(out, 0);
    // The header's own size: 64 bytes up to the end of the padding, then 12 doubles of 8 bytes,
    // 160 together.
    appendLittleEndian<uint64_t>(out, 160);
    appendLittleEndian<uint32_t>(out, 1);
    // The number of array blocks that follow: 0 for an empty tree, 1 for masks alone, 2 with
    // counts.
    appendLittleEndian<uint32_t>(out, (n ? 1u : 0u) + (withCounts && n ? 1u : 0u));
    appendLittleEndian<int32_t>(out, tree.levelCount);
    appendLittleEndian<int32_t>(out, tree.tileSizePixels);
    char tag[4] = {0, 0, 0, 0};
    if (const char* t = meshTag(tree.meshFormat))
        std::memcpy(tag, t, 3);
    out.append(tag, 4);
    out.append(28, '\0');
    for (int i = 0; i < 3; ++i)
        appendLittleEndian<double>(out, tree.origin[i]);
    for (int i = 0; i < 3; ++i)
        appendLittleEndian<double>(out, tree.tileSize[i]);
    for (int i = 0; i < 3; ++i)
        appendLittleEndian<double>(out, tree.box.min[i]);
    for (int i = 0; i < 3; ++i)
        appendLittleEndian<double>(out, tree.box.max[i]);
    if (n) {
        putArrayHeader(out, "TREE", 8, n);
        out += masks;
        if (withCounts) {
            putArrayHeader(out, "CNTS", 32, n);
            out += counts;
        }
    }
    // A local system is stored as a text of length 0. The record itself is still written, because
    // readArchiveIndex requires it.
    const std::string wkt = tree.crs.isLocal() ? std::string() : tree.crs.toWkt();
    appendLittleEndian<uint32_t>(out, kCrsMagic);
    appendLittleEndian<uint32_t>(out, 0);
    // 32 bytes of fixed fields and a 16-double matrix of 128 bytes make 160, plus the text.
    appendLittleEndian<uint64_t>(out, 160 + wkt.size());
    appendLittleEndian<uint32_t>(out, static_cast<uint32_t>(wkt.size()));
    out.append(12, '\0');
    for (int i = 0; i < 16; ++i)
        appendLittleEndian<double>(out, tree.matrix.m[i]);
    out += wkt;
    stream.write(out.data(), static_cast<std::streamsize>(out.size()));
    return stream.good();
}

bool readArchiveIndex(TileTree& tree, std::istream& stream, uint64_t maxFiles) {
    using namespace tile_archive_index;
    const std::string in = restOf(stream);
    Bytes b{in};
    uint32_t magic = 0, zero = 1, version = 0, blocks = 0;
    uint64_t headerSize = 0;
    int32_t levels = 0, pixels = 0;
    std::string tag;
    if (!b.get(magic) || magic != kIndexMagic || !b.get(zero) || zero != 0 || !b.get(headerSize) ||
        !b.get(version) || !b.get(blocks) || !b.get(levels) || !b.get(pixels) || !b.text(4, tag) ||
        !b.skip(28))
        return false;
    // Starting from the caller's tree means that what the file does not supply keeps the caller's
    // value, such as meshFormat when the tag matches no known format.
    TileTree read = tree;
    read.levelCount = levels;
    read.tileSizePixels = pixels;
    if (!readBoxes(b, read))
        return false;
    for (uint32_t code : {5u, 1u, 3u, 11u, 2u, 4u})
        if (tag == std::string(meshTag(code), 4))
            read.meshFormat = code;
    std::vector<uint8_t> masks;
    std::vector<uint32_t> counts;
    bool haveCounts = false;
    // A huge block count cannot keep this loop going: each pass consumes at least 56 bytes or
    // returns.
    for (uint32_t k = 0; k < blocks; ++k) {
        uint64_t blockSize = 0, count = 0;
        uint32_t name = 0, z1 = 1, z2 = 1, bits = 0;
        // The fields read here add up to the 56 bytes that blockSize includes: 4 + 4 + 8, four
        // 4-byte values, an 8-byte count and 16 skipped.
        if (!b.get(magic) || magic != kArrayMagic || !b.get(zero) || zero != 0 || !b.get(blockSize) ||
            !b.get(name) || !b.get(z1) || !b.get(z2) || !b.get(bits) || !b.get(count) || !b.skip(16))
            return false;
        // The payload must fit the bytes left before the stated size is believed.
        if (blockSize < 56 || blockSize - 56 > b.left())
            return false;
        const uint32_t want = name == fourLetters("TREE") ? 8 : name == fourLetters("CNTS") ? 32 : 0;
        if (want == 0) {
            b.skip(blockSize - 56);  // a block this reader does not know
            continue;
        }
        // The order matters: once bits equals want, bits / 8 is 1 or 4 and cannot divide by zero,
        // and the division bounds count before the product is formed. Ten counts need a 40-byte
        // payload, so blockSize 96.
        if (bits != want || z1 != 0 || z2 != 0 || count > (blockSize - 56) / (bits / 8) ||
            blockSize - 56 != bits / 8 * count)
            return false;
        if (want == 8)
            b.array(count, masks);
        else {
            // The size is already proven to fit, so the result needs no check. A repeated block
            // replaces the earlier one.
            b.array(count, counts);
            // Tells a missing array from an empty one: an empty array beside a non-empty mask list
            // fails the size comparison below.
            haveCounts = true;
        }
    }
    uint64_t recordSize = 0;
    uint32_t textLength = 0;
    if (!b.get(magic) || magic != kCrsMagic || !b.get(zero) || zero != 0 || !b.get(recordSize) ||
        !b.get(textLength) || !b.skip(12))
        return false;
    for (int i = 0; i < 16; ++i)
        if (!b.get(read.matrix.m[i]))
            return false;
    std::string text;
    if (!b.text(textLength, text))
        return false;
    // Replaces the caller's system even when the text is empty or does not parse; in this layout
    // neither case fails the read.
    read.crs = CoordinateSystem::fromString("");
    if (!text.empty()) {
        CoordinateSystem crs;
        if (crs.init(text))
            read.crs = crs;
    }
    if ((haveCounts && counts.size() != masks.size()) || !countsFit(counts, maxFiles))
        return false;
    if (!read.rebuildNodes(masks))
        return false;
    // Without a counts block this clears whatever counts the caller's tree held.
    read.counts = std::move(counts);
    tree = std::move(read);
    return true;
}

bool readOldArchiveIndex(TileTree& tree, std::istream& stream, uint64_t maxFiles) {
    using namespace tile_archive_index;
    const std::string in = restOf(stream);
    Bytes b{in};
    uint32_t magic = 0, zero = 1, descriptors = 0, textLength = 0;
    uint64_t headerSize = 0;
    int32_t levels = 0, pixels = 0;
    if (!b.get(magic) || magic != kOldHeaderMagic || !b.get(zero) || zero != 0 || !b.get(headerSize) ||
        !b.get(descriptors) || !b.get(levels) || !b.get(pixels) || !b.get(textLength) || !b.skip(32))
        return false;
    TileTree read = tree;
    read.levelCount = levels;
    read.tileSizePixels = pixels;
    if (!readBoxes(b, read))
        return false;
    for (int i = 0; i < 16; ++i)
        if (!b.get(read.matrix.m[i]))
            return false;
    std::string text;
    if (!b.text(textLength, text))
        return false;
    // An empty text keeps the caller's coordinate system here, unlike in readArchiveIndex.
    if (!text.empty()) {
        CoordinateSystem crs;
        if (!crs.init(text))
            return false;
        read.crs = crs;
    }
    // All descriptors come before the data, so the names are kept and the k-th data block is
    // matched to the k-th name.
    std::vector<std::string> names;
    for (uint32_t k = 0; k < descriptors; ++k) {
        uint64_t size = 0, nameLength = 0;
        uint32_t z = 0, bits = 0;
        std::string name;
        if (!b.get(magic) || magic != kOldArrayMagic || !b.get(zero) || !b.get(size) || !b.get(z) ||
            !b.get(bits) || !b.get(nameLength) || !b.skip(16) || !b.text(nameLength, name))
            return false;
        names.push_back(std::move(name));
    }
    std::vector<uint8_t> masks;
    std::vector<uint64_t> offsets;
    std::vector<uint32_t> sizes, counts;
    bool haveMasks = false;
    for (const std::string& name : names) {
        uint64_t blockSize = 0;
        if (!b.get(magic) || magic != kOldDataMagic || !b.get(zero) || zero != 0 || !b.get(blockSize))
            return false;
        // The block size counts its own 16 bytes; less, or more than is left, is damage.
        if (blockSize < 16 || blockSize - 16 > b.left())
            return false;
        const uint64_t length = blockSize - 16;
        // The end is fixed before the payload is read, so unknown names are skipped and odd bytes
        // passed over: a 10-byte counts block yields 2 values and the last 2 bytes are jumped.
        const size_t end = b.at + static_cast<size_t>(length);
        if (name == "nodes/branch") {
            b.array(length, masks);
            haveMasks = true;
        } else if (name == "nodes/offset")
            b.array(length / 8, offsets);
        else if (name == "nodes/size")
            b.array(length / 4, sizes);
        else if (name == "nodes/count")
            b.array(length / 4, counts);
        b.at = end;
    }
    // The masks are the one required array, as the nodes are rebuilt from them.
    if (!haveMasks)
        return false;
    const size_t n = masks.size();
    for (size_t got : {offsets.size(), sizes.size(), counts.size()})
        if (got != 0 && got != n)
            return false;
    if (!countsFit(counts, maxFiles) || !read.rebuildNodes(masks))
        return false;
    read.offsets = std::move(offsets);
    read.sizes = std::move(sizes);
    read.counts = std::move(counts);
    tree = std::move(read);
    return true;
}

bool saveArchiveIndex(const TileTree& tree, ZipWriter& zip, const std::string& entryName) {
    if (!zip.beginEntry(entryName, false))
        return false;
    // The writer is itself the output stream, so the index goes straight into the entry just
    // begun.
    return writeArchiveIndex(tree, zip);
}

bool loadArchiveIndex(TileTree& tree, ZipReader& zip, const std::string& entryName) {
    // The mesh files are members beside the index.
    const uint64_t maxFiles = zip.memberCount() > 0 ? zip.memberCount() - 1 : 0;
    // The limit above is guarded at 0 members, where subtracting 1 would wrap and let any count
    // through.
    zip.clear();
    if (zip.open(entryName) && readArchiveIndex(tree, zip, maxFiles))
        return true;
    // The first attempt may have read to the end of the entry or failed midway, so the state is
    // cleared and the entry opened again for the old layout.
    zip.clear();
    if (zip.open(entryName) && readOldArchiveIndex(tree, zip, maxFiles)) {
        std::cout << "warning: old index format" << std::endl;
        return true;
    }
    return false;
}
