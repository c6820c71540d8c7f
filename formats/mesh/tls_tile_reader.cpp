#include "formats/mesh/tls_tile_reader.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "document/products/archive_entries.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/tie_points/world_transform.h"
#include "formats/mesh/tls_tile_bytes.h"
#include "foundation/utf8.h"

namespace tls_tile {

namespace {

constexpr uint64_t kUnknownSize = std::numeric_limits<uint64_t>::max();
// A count read from the stream never makes one allocation larger than this before the bytes
// behind it have arrived, for streams whose size is not known.
constexpr uint64_t kReadStep = uint64_t(1) << 24;

// The stream seen through the bytes it has left: every count is checked against them before
// anything is sized from it.
class BoundedInput {
public:
    BoundedInput(std::istream& in, uint64_t available) : in_(in), left_(available) {}

    // Exactly `size` bytes into out; false when fewer are left or the stream fails.
    bool read(uint64_t size, std::string& out) {
        out.clear();
        if (size > left_)
            return false;
        while (out.size() < size) {
            const uint64_t step = std::min<uint64_t>(size - out.size(), kReadStep);
            const size_t at = out.size();
            out.resize(at + step);
            if (!in_.read(&out[at], static_cast<std::streamsize>(step)))
                return false;
        }
        if (left_ != kUnknownSize)
            left_ -= size;
        return true;
    }

    // A four-byte tag equal to `tag`.
    bool expect(const char* tag) { return read(4, scratch_) && scratch_.compare(0, 4, tag, 4) == 0; }

    bool readU32(uint32_t& value) {
        if (!read(4, scratch_))
            return false;
        value = u32At(scratch_.data());
        return true;
    }

private:
    std::istream& in_;
    uint64_t left_;
    std::string scratch_;
};

// The bytes from the stream's position to its end, or kUnknownSize for a stream that cannot seek;
// the position is restored.
uint64_t bytesLeft(std::istream& in) {
    const std::istream::pos_type start = in.tellg();
    if (start == std::istream::pos_type(-1))
        return kUnknownSize;
    in.seekg(0, std::ios::end);
    const std::istream::pos_type end = in.tellg();
    in.clear(in.rdstate() & ~std::ios::failbit & ~std::ios::eofbit);
    in.seekg(start);
    if (end == std::istream::pos_type(-1) || end < start || !in)
        return kUnknownSize;
    return static_cast<uint64_t>(end - start);
}

struct PageChunks {
    uint32_t V = 0, T = 0, flags = 0;
    std::string indices, positions, texCoords, colours, image;
};

// The chunks of one page, each sized from the header and checked against the bytes left.
bool readChunks(BoundedInput& in, PageChunks& page) {
    uint32_t version = 0;
    if (!in.expect("PAGE") || !in.readU32(version) || version != 0 || !in.readU32(page.V) ||
        !in.readU32(page.T) || !in.readU32(page.flags))
        return false;
    const uint64_t V = page.V, T = page.T;
    if (!in.expect("INDX") || !in.read(12 * T, page.indices) || !in.expect("VERT") ||
        !in.read(12 * V, page.positions))
        return false;
    std::string dropped;
    if ((page.flags & 4) && (!in.expect("NORM") || !in.read(12 * V, dropped)))
        return false;
    if ((page.flags & 1) && (!in.expect("TEXC") || !in.read(8 * V, page.texCoords)))
        return false;
    if ((page.flags & 8) && (!in.expect("COLR") || !in.read(3 * V, page.colours)))
        return false;
    if (page.flags & 2) {
        uint32_t length = 0;
        if (!in.expect("TIMG") || !in.read(4, dropped) || !in.readU32(length) || !in.read(length, page.image))
            return false;
    }
    return true;
}

// Reads page k and appends it; nothing of a page that fails reaches the model.
bool readPage(const MeshReaderTLS& reader, MeshModel& model, uint32_t k, BoundedInput& in) {
    PageChunks page;
    if (!readChunks(in, page))
        return false;
    Mesh& mesh = model.mesh();
    TexMesh& tex = model.texMesh();
    const size_t o = mesh.vertices.size(), f = mesh.faces.size(), u = tex.texVertices.size();
    // Face indices are signed 32-bit: the model can hold no more vertices than that.
    if (o + page.V > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return false;
    const char* indices = page.indices.data();
    for (uint64_t i = 0; i < 3 * uint64_t(page.T); ++i)
        if (u32At(indices + 4 * i) >= page.V)
            return false;

    const bool withUv = (page.flags & 1) && page.V > 0 && tex.texFaces.size() == f && u == o;
    const bool withColours = (page.flags & 8) != 0;
    mesh.vertices.resize(o + page.V);
    const char* p = page.positions.data();
    for (uint32_t i = 0; i < page.V; ++i, p += 12) {
        MeshVertex& v = mesh.vertices[o + i];
        v = MeshVertex();
        if (reader.transform) {
            const vector3d q = reader.transform->toInternal({f32At(p), f32At(p + 4), f32At(p + 8)});
            v.x = static_cast<float>(q.x), v.y = static_cast<float>(q.y), v.z = static_cast<float>(q.z);
        } else {
            v.x = f32At(p), v.y = f32At(p + 4), v.z = f32At(p + 8);
        }
        if (withColours) {
            const auto* c = reinterpret_cast<const unsigned char*>(page.colours.data() + 3 * size_t(i));
            v.red = c[0], v.green = c[1], v.blue = c[2];
        }
    }
    mesh.faces.resize(f + page.T);
    for (uint32_t t = 0; t < page.T; ++t) {
        MeshFace& face = mesh.faces[f + t];
        face.flags = 0;
        for (int c = 0; c < 3; ++c)
            face.vertices[c] = static_cast<int32_t>(o + u32At(indices + 12 * size_t(t) + 4 * c));
    }
    if (withColours && page.V > 0)
        model.setHasColours(true);
    if (withUv) {
        tex.texVertices.resize(o + page.V);
        const char* uvs = page.texCoords.data();
        for (uint32_t i = 0; i < page.V; ++i)
            tex.texVertices[o + i] = {f32At(uvs + 8 * size_t(i)), f32At(uvs + 8 * size_t(i) + 4)};
        tex.texFaces.resize(f + page.T);
        for (uint32_t t = 0; t < page.T; ++t) {
            MeshTexFace& face = tex.texFaces[f + t];
            for (int c = 0; c < 3; ++c)
                face.texVertices[c] = mesh.faces[f + t].vertices[c];
            face.page = static_cast<int32_t>(k);
        }
    }
    if (!page.image.empty())
        model.setTexture(k, makeTexture(page.image));
    return true;
}

bool readTile(const MeshReaderTLS& reader, MeshModel& model, std::istream& stream, uint64_t available) {
    model.clear();
    if (stream.fail() || stream.bad())
        return false;
    BoundedInput in(stream, available);
    uint32_t version = 0, pages = 0, reserved = 0;
    if (!in.expect("TILE") || !in.readU32(version) || version != 0 || !in.readU32(pages) ||
        !in.readU32(reserved))
        return false;
    model.setHasColours(false);
    for (uint32_t k = 0; k < pages; ++k)
        if (!readPage(reader, model, k, in))
            return false;
    return true;
}

}  // namespace

}  // namespace tls_tile

bool readTlsTile(const MeshReaderTLS& reader, MeshModel& model, std::istream& stream, ProgressCallback*) {
    const uint64_t available = stream ? tls_tile::bytesLeft(stream) : 0;
    return tls_tile::readTile(reader, model, stream, available);
}

bool MeshReaderTLS::readFile(MeshModel& model, const std::string& path, ProgressCallback* progress) {
    utf8::ifstream in(path.c_str(), std::ios_base::in | std::ios_base::binary);
    return readTlsTile(*this, model, in, progress);
}

bool MeshReaderTLS::readArchive(MeshModel& model, ArchiveEntryReader& zip, const std::string& name,
                                ProgressCallback*) {
    std::istream* in = zip.openEntry(name);
    if (!in) {
        model.clear();
        return false;
    }
    // Entry streams need not seek: the entry's size bounds the counts instead.
    return tls_tile::readTile(*this, model, *in, zip.entrySize(name));
}
