/*
 * Writes and reads the tiled model file, in which the tiles come first and the index that locates
 * them comes last. A caller writes the header, then each tile while noting its offset and size,
 * then the index with its trailer. readTileIndex goes the other way: trailer, index block, arrays,
 * node tree. Both sides keep the nodes in pre-order, so the k-th mask, offset and size belong to
 * one node.
 */
#include "exports/tiled_model_file.h"
#include "exports/little_endian.h"
#include "exports/tile_index_records.h"
#include "formats/mesh/tls_tile_writer.h"

#include <cstring>
#include <functional>
#include <iostream>

namespace {

constexpr uint32_t kFileMagic = 0x02014C54u;
using tile_index_records::kArrayMagic;
using tile_index_records::kCrsMagic;
using tile_index_records::kIndexMagic;
using tile_index_records::putArrayHeader;
constexpr uint32_t kTrailerMagic = 0x0A094C54u;
constexpr uint64_t kHeaderSize = 16;

// Every node has an offset and a size, and every tile lies between the header and the index: a
// damaged entry must fail here, not send a reader past the end of the file.
bool tilesFit(const std::vector<uint8_t>& masks, const std::vector<uint64_t>& offsets,
              const std::vector<uint32_t>& sizes, uint64_t indexStart) {
    if (offsets.size() != masks.size() || sizes.size() != masks.size())
        return false;
    // The order of the tests matters: once the offset is known not to pass indexStart, the
    // subtraction cannot wrap. With the index at 50, a tile at 40 may have 10 bytes but not 11.
    for (size_t k = 0; k < offsets.size(); ++k)
        if (offsets[k] < kHeaderSize || offsets[k] > indexStart || sizes[k] > indexStart - offsets[k])
            return false;
    return true;
}

// Copies the next value out of in and moves at past it; on false neither at nor v changes. The
// bytes are taken as they lie, so the host must be little-endian like the file.
template <class T>
bool get(const std::string& in, size_t& at, T& v) {
    // Callers skip padding by adding to at unchecked, so it can lie past the end; testing that
    // first keeps the subtraction from wrapping.
    if (at > in.size() || in.size() - at < sizeof(T))
        return false;
    std::memcpy(&v, in.data() + at, sizeof(T));
    at += sizeof(T);
    return true;
}

}  // namespace

bool writeTlsHeader(std::ostream& stream) {
    std::string out;
    appendLittleEndian<uint32_t>(out, kFileMagic);
    appendLittleEndian<uint32_t>(out, 0);
    appendLittleEndian<uint64_t>(out, kHeaderSize);
    stream.write(out.data(), static_cast<std::streamsize>(out.size()));
    return stream.good();
}

bool checkTlsHeader(std::istream& stream) {
    std::string in(16, '\0');
    if (!stream.read(&in[0], 16))
        return false;
    size_t at = 0;
    uint32_t magic = 0, zero = 1;
    uint64_t size = 0;
    return get(in, at, magic) && get(in, at, zero) && get(in, at, size) && magic == kFileMagic && zero == 0 &&
           size == kHeaderSize;
}

bool TileStreamWriter::writeHeader() {
    return writeTlsHeader(stream_);
}

// Gives no size back: the caller takes position before and after the call, and the difference is
// the size for the index.
bool TileStreamWriter::writeTile(const MeshModel& mesh) {
    MeshWriterTLS writer;
    writer.normals = false;
    writer.colors = false;
    writer.uv = true;
    writer.textureFormat = 1;
    return writeTlsTile(writer, mesh, stream_, nullptr);
}

bool TileStreamWriter::writeBytes(const std::string& bytes) {
    stream_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return stream_.good();
}

uint64_t TileStreamWriter::position() {
    const std::streamoff at = stream_.tellp();
    return at < 0 ? 0 : static_cast<uint64_t>(at);
}

// Works in two passes: a walk that fixes the node order and checks the tree, then the bytes,
// gathered in one string and written at once.
bool TileStreamWriter::writeIndex(const TileTree& index) {
    const size_t n = index.nodes.size();
    if (index.offsets.size() < n || index.sizes.size() < n)
        return false;
    std::vector<int32_t> order;
    order.reserve(n);
    std::vector<char> seen(n, 0);
    std::vector<int32_t> stack;
    for (size_t root = 0; root < n; ++root) {
        if (index.nodes[root].parent != -1)
            continue;
        stack.push_back(static_cast<int32_t>(root));
        while (!stack.empty()) {
            const int32_t k = stack.back();
            stack.pop_back();
            // The seen mark stops a node with two parents and also a cycle, which would keep the
            // loop going for ever.
            if (k < 0 || static_cast<size_t>(k) >= n || seen[static_cast<size_t>(k)])
                return false;
            seen[static_cast<size_t>(k)] = 1;
            order.push_back(k);
            // Pushed from slot 7 down so that slot 0 is popped first. For a root with node 1 in
            // slot 6 and node 2 in slot 1, where node 2 has child 3, the order is 0, 2, 3, 1.
            for (int s = 7; s >= 0; --s)
                if (index.nodes[static_cast<size_t>(k)].children[s] >= 0)
                    stack.push_back(index.nodes[static_cast<size_t>(k)].children[s]);
        }
    }
    if (order.size() != n)
        return false;  // a node no root reaches

    const uint64_t start = position();
    if (!stream_.good())
        return false;
    const uint32_t blocks = n ? 3 : 0;
    std::string out;
    appendLittleEndian<uint32_t>(out, kIndexMagic);
    appendLittleEndian<uint32_t>(out, 0);
    // Size of this header: 32 bytes of fields up to the tile size, 32 of padding and 12 doubles,
    // 32 + 32 + 96 = 160.
    appendLittleEndian<uint64_t>(out, 160);
    appendLittleEndian<uint32_t>(out, 1);
    appendLittleEndian<uint32_t>(out, blocks);
    appendLittleEndian<int32_t>(out, index.levelCount);
    appendLittleEndian<int32_t>(out, index.tileSizePixels);
    out.append(32, '\0');
    for (int i = 0; i < 3; ++i)
        appendLittleEndian<double>(out, index.origin[i]);
    for (int i = 0; i < 3; ++i)
        appendLittleEndian<double>(out, index.tileSize[i]);
    for (int i = 0; i < 3; ++i)
        appendLittleEndian<double>(out, index.box.min[i]);
    for (int i = 0; i < 3; ++i)
        appendLittleEndian<double>(out, index.box.max[i]);
    if (n) {
        putArrayHeader(out, "TREE", 8, n);
        for (int32_t k : order) {
            // Bit s stands for a child in slot s: slots 1 and 6 give 0x02 | 0x40 = 0x42.
            uint8_t mask = 0;
            for (int s = 0; s < 8; ++s)
                if (index.nodes[static_cast<size_t>(k)].children[s] >= 0)
                    mask = static_cast<uint8_t>(mask | (1u << s));
            appendLittleEndian<uint8_t>(out, mask);
        }
        putArrayHeader(out, "OFFS", 64, n);
        for (int32_t k : order)
            appendLittleEndian<uint64_t>(out, index.offsets[static_cast<size_t>(k)]);
        putArrayHeader(out, "SIZE", 32, n);
        for (int32_t k : order)
            appendLittleEndian<uint32_t>(out, index.sizes[static_cast<size_t>(k)]);
    }
    const std::string wkt = index.crs.isLocal() ? std::string() : index.crs.toWkt();
    appendLittleEndian<uint32_t>(out, kCrsMagic);
    appendLittleEndian<uint32_t>(out, 0);
    appendLittleEndian<uint64_t>(out, 160 + wkt.size());
    appendLittleEndian<uint32_t>(out, static_cast<uint32_t>(wkt.size()));
    out.append(12, '\0');
    for (int i = 0; i < 16; ++i)
        appendLittleEndian<double>(out, index.matrix.m[i]);
    out += wkt;
    // Taken before the trailer is appended: the reader demands that start plus length is exactly
    // where the trailer begins.
    const uint64_t length = out.size();
    appendLittleEndian<uint32_t>(out, kTrailerMagic);
    appendLittleEndian<uint32_t>(out, 0);
    appendLittleEndian<uint64_t>(out, 32);
    appendLittleEndian<uint64_t>(out, start);
    appendLittleEndian<uint64_t>(out, length);
    if (!writeBytes(out))
        return false;
    // Buffered bytes can still fail to go out; flushing here brings that into the result.
    stream_.flush();
    return stream_.good();
}

// On false, index may already hold some of the values read, so a caller must not use it.
bool readTileIndex(std::istream& stream, TileTree& index) {
    // A fail state left by an earlier read would make the seek below do nothing.
    stream.clear();
    stream.seekg(0, std::ios::end);
    const std::streamoff end = stream.tellg();
    // The trailer and the file header are the least a file can hold; a tellg of -1 is refused here
    // too.
    if (end < 32 + 16)
        return false;
    std::string trailer(32, '\0');
    stream.seekg(end - 32);
    if (!stream.read(&trailer[0], 32))
        return false;
    size_t at = 0;
    uint32_t magic = 0, trailerZero = 0;
    uint64_t start = 0, length = 0, trailerSize = 0;
    if (!get(trailer, at, magic) || magic != kTrailerMagic || !get(trailer, at, trailerZero) ||
        !get(trailer, at, trailerSize) || !get(trailer, at, start) || !get(trailer, at, length))
        return false;
    const uint64_t fileEnd = static_cast<uint64_t>(end) - 32;
    if (start > fileEnd || length != fileEnd - start)
        return false;
    std::cout << "index size: " << static_cast<double>(length) / 1048576.0 << " MB" << std::endl;
    // length was compared with the real file size above, so a damaged trailer cannot ask for a
    // huge buffer.
    std::string in(length, '\0');
    stream.seekg(static_cast<std::streamoff>(start));
    if (length && !stream.read(&in[0], static_cast<std::streamsize>(length)))
        return false;
    at = 0;
    uint32_t zero = 1, version = 0, blocks = 0;
    uint64_t headerSize = 0;
    if (!get(in, at, magic) || magic != kIndexMagic || !get(in, at, zero) || zero != 0 ||
        !get(in, at, headerSize) || !get(in, at, version) || !get(in, at, blocks) ||
        !get(in, at, index.levelCount) || !get(in, at, index.tileSizePixels))
        return false;
    at += 32;
    for (int i = 0; i < 3; ++i)
        if (!get(in, at, index.origin[i]))
            return false;
    for (int i = 0; i < 3; ++i)
        if (!get(in, at, index.tileSize[i]))
            return false;
    for (int i = 0; i < 3; ++i)
        if (!get(in, at, index.box.min[i]))
            return false;
    for (int i = 0; i < 3; ++i)
        if (!get(in, at, index.box.max[i]))
            return false;
    std::vector<uint8_t> masks;
    std::vector<uint64_t> offsets;
    std::vector<uint32_t> sizes;
    for (uint32_t b = 0; b < blocks; ++b) {
        uint64_t blockSize = 0, count = 0;
        uint32_t name = 0, z1 = 1, z2 = 1, bits = 0;
        if (!get(in, at, magic) || magic != kArrayMagic || !get(in, at, zero) || zero != 0 ||
            !get(in, at, blockSize) || !get(in, at, name) || !get(in, at, z1) || !get(in, at, z2) ||
            !get(in, at, bits) || !get(in, at, count) || z1 != 0 || z2 != 0)
            return false;
        at += 16;
        // Element size in bits by array name; 0 marks an unknown name. Arrays are told apart by
        // name alone, so their order in the file is free.
        const uint32_t want = name == tile_index_records::fourLetters("TREE")   ? 8
                              : name == tile_index_records::fourLetters("OFFS") ? 64
                              : name == tile_index_records::fourLetters("SIZE") ? 32
                                                                                : 0;
        // count is bounded before it is multiplied, so the products cannot overflow. The block
        // size includes a 56-byte header: four sizes of 32 bits make 4 * 4 + 56 = 72.
        if (want == 0 || bits != want || count > in.size() || blockSize != bits / 8 * count + 56 ||
            at > in.size() || in.size() - at < bits / 8 * count)
            return false;
        for (uint64_t i = 0; i < count; ++i) {
            if (want == 8)
                masks.push_back(static_cast<uint8_t>(in[at++]));
            else if (want == 64) {
                uint64_t v;
                get(in, at, v);
                offsets.push_back(v);
            } else {
                uint32_t v;
                get(in, at, v);
                sizes.push_back(v);
            }
        }
    }
    uint64_t recordSize = 0;
    uint32_t textLength = 0;
    if (!get(in, at, magic) || magic != kCrsMagic || !get(in, at, zero) || zero != 0 ||
        !get(in, at, recordSize) || !get(in, at, textLength))
        return false;
    at += 12;
    for (int i = 0; i < 16; ++i)
        if (!get(in, at, index.matrix.m[i]))
            return false;
    if (at > in.size() || in.size() - at < textLength)
        return false;
    index.crs = CoordinateSystem::fromString("");
    if (textLength) {
        CoordinateSystem crs;
        // Text that init does not accept leaves the system set above and does not fail the read.
        if (crs.init(in.substr(at, textLength)))
            index.crs = crs;
    }
    // Rebuild the nodes from the pre-order child masks, with a stack of its own: a file can
    // describe a chain as deep as it has bytes, which recursion would not survive.
    index.nodes.assign(masks.size(), TileNode());
    std::vector<int32_t> open;  // nodes whose mask still announces children
    std::vector<uint8_t> left = masks;
    for (size_t k = 0; k < masks.size(); ++k) {
        // Drops nodes with no child left to fill, so the top of open is the parent of node k. With
        // masks 0x42, 0x01, 0, 0, node 1 takes slot 1 of node 0, node 2 takes slot 0 of node 1,
        // and node 3, after 2 and 1 are dropped, takes slot 6 of node 0.
        while (!open.empty() && left[static_cast<size_t>(open.back())] == 0)
            open.pop_back();
        const int32_t node = static_cast<int32_t>(k);
        if (!open.empty()) {
            const int32_t p = open.back();
            uint8_t& mask = left[static_cast<size_t>(p)];
            // The lowest set bit is the next child, as the writer goes by rising slot. The mask is
            // not zero here, which __builtin_ctz needs.
            const int slot = __builtin_ctz(mask);
            mask = static_cast<uint8_t>(mask & ~(1u << slot));
            index.nodes[static_cast<size_t>(p)].children[slot] = node;
            index.nodes[k].parent = p;
        }  // else a further root
        open.push_back(node);
    }
    while (!open.empty() && left[static_cast<size_t>(open.back())] == 0)
        open.pop_back();
    if (!open.empty())
        return false;  // a child announced that no node fills
    if (!tilesFit(masks, offsets, sizes, start))
        return false;
    index.offsets = std::move(offsets);
    index.sizes = std::move(sizes);
    return true;
}
