/*
 * Saves and loads the intermediate files of a tiled export: the tile grid, the block list, the
 * camera groups, and the meshes and textures of each block. The formats carry no field tags, so
 * each loader must read the same fields, in the same order and width, as its saver writes. Savers
 * check the stream once, at the close. Loaders compare a stored count with the bytes left before
 * sizing a list from it, and those that return a whole structure build it locally and hand it over
 * at the end. A block's textures go onto meshes that are already loaded, so its model file has to
 * be read first.
 */
#include "network/jobs/tiled_export_cache.h"

#include <sstream>

#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "formats/mesh/tls_tile_reader.h"
#include "formats/mesh/tls_tile_writer.h"
#include "foundation/utf8.h"
#include "network/jobs/binary_io.h"

namespace network::jobs::tiles {

namespace {

using binary::fits;
using binary::readValue;
using binary::writeValue;

// Stored bytes per item, which the loaders use to bound counts: a box is six doubles, a level
// three 4-byte counts plus 48 bytes of other values, a block seven 32-bit integers. A field added
// to a saver must be added here too.
constexpr std::uint64_t kBoxBytes = 48;
constexpr std::uint64_t kLevelBytes = 60;
constexpr std::uint64_t kBlockBytes = 28;

void writeBox(std::ostream& out, const box3d& box) {
    for (int a = 0; a < 3; ++a)
        writeValue(out, box.min[a]);
    for (int a = 0; a < 3; ++a)
        writeValue(out, box.max[a]);
}

// A failed read leaves the stream in a failed state, so one test after the last value covers all
// six.
bool readBox(std::istream& in, box3d& box) {
    for (int a = 0; a < 3; ++a)
        readValue(in, box.min[a]);
    for (int a = 0; a < 3; ++a)
        readValue(in, box.max[a]);
    return static_cast<bool>(in);
}

// Closing flushes what is still buffered, so a full disk may show up only here. The fail state of
// earlier writes persists through the close, which is why the savers need no check after each
// value.
bool closed(utf8::ofstream& out) {
    out.close();
    return !out.fail();
}

// These settings decide what survives the cache: a mesh comes back with its texture coordinates
// but without normals or colours.
MeshWriterTLS blockTileWriter() {
    MeshWriterTLS writer;
    writer.binary = true;
    writer.uv = true;
    writer.normals = false;
    writer.colors = false;
    return writer;
}

}  // namespace

std::uint64_t blockEntryCount(const TileBlock& b) {
    // Has to come before the casts: a negative extent would turn into a huge unsigned number, and
    // two negative extents would multiply to a plausible count.
    if (b.x1 <= b.x0 || b.y1 <= b.y0 || b.z1 <= b.z0)
        return 0;
    return static_cast<std::uint64_t>(b.x1 - b.x0) * static_cast<std::uint64_t>(b.y1 - b.y0) *
           static_cast<std::uint64_t>(b.z1 - b.z0);
}

// For x 2 to 5, y 0 to 2 and z 0 to 2 (ends excluded), tile (4, 1, 1) gives (1 * 2 + 1) * 3 + 2 =
// 11, the last of 12 entries. The tile must lie inside the block; nothing here checks it.
std::uint64_t blockEntryIndex(const TileBlock& b, std::int64_t x, std::int64_t y, std::int64_t z) {
    const std::uint64_t dx = static_cast<std::uint64_t>(x - b.x0), dy = static_cast<std::uint64_t>(y - b.y0),
                        dz = static_cast<std::uint64_t>(z - b.z0);
    return (dz * static_cast<std::uint64_t>(b.y1 - b.y0) + dy) * static_cast<std::uint64_t>(b.x1 - b.x0) + dx;
}

std::string treeFile(const std::string& folder) {
    return folder + "/tree.dat";
}
std::string blocksFile(const std::string& folder) {
    return folder + "/blocks.dat";
}
std::string downscaleFile(const std::string& folder) {
    return folder + "/downscale.grp";
}
std::string blockModelFile(const std::string& folder, std::int64_t index) {
    return folder + "/block" + std::to_string(index) + ".dat";
}
std::string blockTextureFile(const std::string& folder, std::int64_t index) {
    return folder + "/tex" + std::to_string(index) + ".dat";
}
std::string cameraPyramidFile(const std::string& folder, std::uint32_t key) {
    return folder + "/camera" + std::to_string(key) + ".jpg";
}

// Two levels make a file of 48 + 128 + 4 + 2 * 60 = 300 bytes.
bool saveTileTree(const TileTree& tree, const std::string& path) {
    utf8::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    if (!out.is_open())
        return false;
    writeBox(out, tree.box);
    for (int i = 0; i < 16; ++i)
        writeValue(out, tree.matrix[i]);
    writeValue(out, static_cast<std::uint32_t>(tree.levels.size()));
    for (const TileLevel& level : tree.levels) {
        writeValue(out, static_cast<std::uint32_t>(level.nx));
        writeValue(out, static_cast<std::uint32_t>(level.ny));
        writeValue(out, static_cast<std::uint32_t>(level.nz));
        writeValue(out, level.pixelSize);
        writeValue(out, level.cloudLevel);
        writeValue(out, level.scale);
        writeValue(out, level.samplingDistance);
        writeValue(out, level.tileSizeX);
        writeValue(out, level.tileSizeY);
        writeValue(out, level.tileSizeZ);
    }
    return closed(out);
}

bool loadTileTree(const std::string& path, TileTree& tree) {
    utf8::ifstream in(path.c_str(), std::ios::binary);
    if (!in.is_open())
        return false;
    // Filled locally and moved out at the end, so the caller's tree keeps its old value on any
    // failure.
    TileTree read;
    readBox(in, read.box);
    for (int i = 0; i < 16; ++i)
        readValue(in, read.matrix[i]);
    std::uint32_t count = 0;
    // This also catches a failed box or matrix read, since a failed stream refuses further reads.
    if (!readValue(in, count) || !fits(in, count, kLevelBytes))
        return false;
    read.levels.resize(count);
    for (TileLevel& level : read.levels) {
        // The temporaries fix the stored width at four bytes per count, whatever type the level's
        // fields have.
        std::uint32_t n[3] = {0, 0, 0};
        for (std::uint32_t& v : n)
            readValue(in, v);
        level.nx = n[0];
        level.ny = n[1];
        level.nz = n[2];
        readValue(in, level.pixelSize);
        readValue(in, level.cloudLevel);
        readValue(in, level.scale);
        readValue(in, level.samplingDistance);
        readValue(in, level.tileSizeX);
        readValue(in, level.tileSizeY);
        readValue(in, level.tileSizeZ);
    }
    if (!in)
        return false;
    tree = std::move(read);
    return true;
}

bool saveTileBlocks(const std::vector<LevelBlock>& blocks, const std::string& path) {
    utf8::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    if (!out.is_open())
        return false;
    writeValue(out, static_cast<std::uint64_t>(blocks.size()));
    // The level index and the six range ends go out as 32-bit values in this order; loadTileBlocks
    // lists the same members in the same order.
    for (const LevelBlock& b : blocks)
        for (std::int32_t v :
             {b.level, b.tiles.x0, b.tiles.y0, b.tiles.z0, b.tiles.x1, b.tiles.y1, b.tiles.z1})
            writeValue(out, v);
    return closed(out);
}

bool loadTileBlocks(const std::string& path, std::vector<LevelBlock>& blocks) {
    utf8::ifstream in(path.c_str(), std::ios::binary);
    if (!in.is_open())
        return false;
    std::uint64_t count = 0;
    if (!readValue(in, count) || !fits(in, count, kBlockBytes))
        return false;
    // The check above limits this allocation to what the file can really hold.
    std::vector<LevelBlock> read(count);
    for (LevelBlock& b : read)
        for (std::int32_t* v :
             {&b.level, &b.tiles.x0, &b.tiles.y0, &b.tiles.z0, &b.tiles.x1, &b.tiles.y1, &b.tiles.z1})
            readValue(in, *v);
    if (!in)
        return false;
    blocks = std::move(read);
    return true;
}

// Reads the whole list to pick one entry, and leaves block untouched on failure. Callers that need
// many blocks do better with loadTileBlocks.
bool loadTileBlock(const std::string& path, std::int64_t index, LevelBlock& block) {
    std::vector<LevelBlock> blocks;
    if (index < 0 || !loadTileBlocks(path, blocks) || static_cast<std::uint64_t>(index) >= blocks.size())
        return false;
    block = blocks[static_cast<std::size_t>(index)];
    return true;
}

// The group file's layout belongs to the partition helpers these three functions forward to, so
// the size constants above do not apply to it.
bool saveDownscalePartition(const std::vector<IndexGroup>& groups, const std::string& path) {
    return writeGroupPartition(groups, path);
}

bool loadDownscaleGroup(const std::string& path, std::uint64_t k, std::set<std::int32_t>& keys) {
    return readPartitionGroup(path, k, keys);
}

bool loadDownscalePartition(const std::string& path, std::vector<IndexGroup>& groups) {
    return readGroupPartition(path, groups);
}

bool saveBlockModel(const std::vector<TileMesh>& entries, const std::string& path) {
    const MeshWriterTLS writer = blockTileWriter();
    // An entry without a mesh keeps its empty string, which is stored as length 0 and which the
    // loader reads as no mesh. The streams of all entries are held in memory until the file is
    // written.
    std::vector<std::string> streams(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].mesh)
            continue;
        std::ostringstream bytes(std::ios::binary);
        if (!writeTlsTile(writer, *entries[i].mesh, bytes, nullptr))
            return false;
        streams[i] = bytes.str();
    }
    utf8::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    if (!out.is_open())
        return false;
    writeValue(out, static_cast<std::uint64_t>(entries.size()));
    for (const TileMesh& e : entries)
        writeBox(out, e.box);
    // The lengths come before the streams so that a reader can work out where each one starts
    // without parsing those ahead of it.
    for (const std::string& s : streams)
        writeValue(out, static_cast<std::uint64_t>(s.size()));
    for (const std::string& s : streams)
        out.write(s.data(), static_cast<std::streamsize>(s.size()));
    return closed(out);
}

bool loadBlockModel(const std::string& path, std::vector<TileMesh>& entries,
                    const std::set<std::uint64_t>& wanted) {
    utf8::ifstream in(path.c_str(), std::ios::binary);
    if (!in.is_open())
        return false;
    std::uint64_t count = 0;
    // Each entry needs at least its box and one 8-byte length, 56 bytes together.
    if (!readValue(in, count) || !fits(in, count, kBoxBytes + 8))
        return false;
    std::vector<TileMesh> read(count);
    for (TileMesh& e : read)
        readBox(in, e.box);
    std::vector<std::uint64_t> lengths(count);
    for (std::uint64_t& b : lengths)
        readValue(in, b);
    if (!in)
        return false;
    // The streams must all lie inside the file before any is parsed.
    std::uint64_t left = binary::bytesLeft(in), pos = 8 + (kBoxBytes + 8) * count;
    for (std::uint64_t b : lengths) {
        if (b > left)
            return false;
        left -= b;
    }
    const MeshReaderTLS reader;
    std::string bytes;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t b = lengths[i];
        if (b == 0)
            continue;
        // With lengths 100, 0 and 40 and entry 2 wanted, pos starts at 8 + 3 * 56 = 176, skips
        // entry 0 to 276, stays there for the empty entry 1, and entry 2 is read from 276.
        if (wanted.empty() || wanted.count(i)) {
            if (!binary::seekTo(in, pos))
                return false;
            bytes.resize(b);
            if (!in.read(&bytes[0], static_cast<std::streamsize>(b)))
                return false;
            // The parser gets a stream holding this tile's bytes alone, so it cannot run on into
            // the next tile.
            std::istringstream tile(bytes, std::ios::binary);
            auto mesh = MeshModel::create();
            if (!readTlsTile(reader, *mesh, tile, nullptr))
                return false;
            read[i].mesh = std::move(mesh);
        }
        // Advances for skipped entries too; otherwise the next wanted mesh would be read from the
        // wrong place.
        pos += b;
    }
    entries = std::move(read);
    return true;
}

// Reads just the head of a block model file, so the extents are available without parsing a mesh.
// The count is bounded as in loadBlockModel, but the lengths and streams are not examined.
bool loadBlockExtents(const std::string& path, std::vector<box3d>& boxes) {
    utf8::ifstream in(path.c_str(), std::ios::binary);
    if (!in.is_open())
        return false;
    std::uint64_t count = 0;
    if (!readValue(in, count) || !fits(in, count, kBoxBytes + 8))
        return false;
    std::vector<box3d> read(count);
    for (box3d& box : read)
        readBox(in, box);
    if (!in)
        return false;
    boxes = std::move(read);
    return true;
}

// The meshes must be in the same order as the entries given to saveBlockModel, because the loader
// pairs textures with entries by position. A null mesh still takes its place in the list, with a
// count of 0.
bool saveBlockTextures(const std::vector<std::shared_ptr<MeshModel>>& meshes, const std::string& path) {
    // Slots run to the largest texture index, so a page map with a gap keeps every page.
    std::vector<std::uint32_t> counts(meshes.size(), 0);
    std::vector<std::shared_ptr<Texture>> slots;
    for (std::size_t i = 0; i < meshes.size(); ++i) {
        if (!meshes[i] || meshes[i]->textures().empty())
            continue;
        // Textures at indices 0 and 2 give c = 3: slot 1 is stored with length 0, and the page at
        // index 2 keeps its index when loaded.
        const std::uint64_t c = meshes[i]->textures().rbegin()->first + 1;
        // The count is stored in 32 bits, so a larger one is refused before the file is opened.
        if (c > UINT32_MAX)
            return false;
        counts[i] = static_cast<std::uint32_t>(c);
        for (std::uint64_t j = 0; j < c; ++j)
            slots.push_back(meshes[i]->hasTexture(j) ? meshes[i]->texture(j) : nullptr);
    }
    utf8::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    if (!out.is_open())
        return false;
    writeValue(out, static_cast<std::uint64_t>(meshes.size()));
    for (std::uint32_t c : counts)
        writeValue(out, c);
    for (const auto& t : slots)
        writeValue(out, static_cast<std::uint64_t>(t ? t->bytes.size() : 0));
    for (const auto& t : slots)
        if (t)
            out.write(t->bytes.data(), static_cast<std::streamsize>(t->bytes.size()));
    return closed(out);
}

// Expects entries as filled by loadBlockModel for the same block. A mesh left out there because it
// was not wanted gets no textures here.
bool loadBlockTextures(const std::string& path, std::vector<TileMesh>& entries) {
    utf8::ifstream in(path.c_str(), std::ios::binary);
    if (!in.is_open())
        return false;
    std::uint64_t count = 0;
    if (!readValue(in, count) || !fits(in, count, 4))
        return false;
    std::vector<std::uint32_t> counts(count);
    std::uint64_t slots = 0;
    for (std::uint32_t& c : counts) {
        readValue(in, c);
        slots += c;
    }
    // Each slot has an 8-byte length in the file, so the sum of the counts can be bounded before
    // the length list is sized.
    if (!in || !fits(in, slots, 8))
        return false;
    std::vector<std::uint64_t> lengths(slots);
    for (std::uint64_t& b : lengths)
        readValue(in, b);
    if (!in)
        return false;
    std::uint64_t left = binary::bytesLeft(in);
    for (std::uint64_t b : lengths) {
        if (b > left)
            return false;
        left -= b;
    }
    // Runs on across entries while j restarts: with counts 2, 0 and 1, slot 0 of entry 2 is
    // lengths[2].
    std::size_t slot = 0;
    for (std::uint64_t i = 0; i < count; ++i)
        for (std::uint32_t j = 0; j < counts[i]; ++j, ++slot) {
            const std::uint64_t b = lengths[slot];
            if (b == 0)
                continue;
            auto texture = std::make_shared<Texture>();
            texture->bytes.resize(b);
            // The bytes are read even when no mesh will take them, because the images follow each
            // other without a seek and the next read has to start at the next image.
            if (!in.read(&texture->bytes[0], static_cast<std::streamsize>(b)))
                return false;
            if (i < entries.size() && entries[i].mesh)
                entries[i].mesh->setTexture(j, texture);
        }
    return true;
}

}  // namespace network::jobs::tiles
