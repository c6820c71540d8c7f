#include "formats/mesh/stl_mesh_reader.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <vector>

#include "document/products/mesh_model.h"
#include "document/products/mesh_ply.h"
#include "document/tie_points/world_transform.h"
#include "foundation/progress.h"
#include "foundation/utf8.h"

namespace stl_parse {

namespace {

constexpr size_t kRecordSize = 50;
constexpr size_t kRecordsPerRead = 1 << 14;

float floatAt(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    const uint32_t bits =
        uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// A position mapped in and stored as float; finite values beyond the float range become
// infinities rather than an undefined conversion.
MeshVertex vertexOf(double x, double y, double z, const WorldTransform* transform) {
    vector3d p{x, y, z};
    if (transform)
        p = transform->toInternal(p);
    constexpr double kMax = std::numeric_limits<float>::max();
    const auto narrow = [](double v) {
        return v > kMax    ? std::numeric_limits<float>::infinity()
               : v < -kMax ? -std::numeric_limits<float>::infinity()
                           : static_cast<float>(v);
    };
    MeshVertex v;
    v.x = narrow(p.x), v.y = narrow(p.y), v.z = narrow(p.z);
    return v;
}

// The stream's size from its start; -1 when it cannot seek. Leaves the stream at its start.
int64_t streamSize(std::istream& in) {
    in.seekg(0, std::ios::end);
    const auto end = in.tellg();
    in.clear();
    in.seekg(0);
    // A stream that cannot seek stays where it is, readable.
    in.clear();
    return end == std::istream::pos_type(-1) ? -1 : int64_t(end);
}

uint32_t floatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

// A slot in a table of 2^bits: the position's bits mixed through every bit of the word (the
// finaliser of MurmurHash3), the top bits taken. Grid-like coordinates share their low mantissa
// bits, which a plain product would leave in the low bits of the slot.
size_t positionSlot(const uint32_t (&bits)[3], int tableBits) {
    uint64_t h =
        (uint64_t(bits[0]) | (uint64_t(bits[1]) << 32)) ^ (uint64_t(bits[2]) * 0x9E3779B97F4A7C15ull);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return size_t(h >> (64 - tableBits));
}

void positionBits(const MeshVertex& v, uint32_t (&bits)[3]) {
    bits[0] = floatBits(v.x), bits[1] = floatBits(v.y), bits[2] = floatBits(v.z);
}

// Every STL corner is a vertex of its own, so most positions come five or six times. Merging the
// bitwise-identical ones first through a hash table leaves weldVertices a sixth of the sort, with
// the same result: it merges those records too, and NaN positions (which it never merges) are
// kept apart here as well. Colours are all 0, so which record survives does not matter.
//
// Records are kept in the order their positions first come. The table holds the kept records at
// most half full and grows with them, so it stays in the caches a table of every corner would
// overflow; a small direct-mapped table of the positions met last answers first, since a file's
// corners mostly come back within a few rows of faces.
class CornerMerger {
public:
    CornerMerger(std::vector<MeshVertex>& kept, size_t corners)
        : kept_(kept), recent_(size_t(1) << kRecentBits) {
        while ((size_t(1) << tableBits_) < corners / 8)
            ++tableBits_;
        slots_.assign(size_t(1) << tableBits_, -1);
    }

    // The index in kept of v's record, adding it when its position is new.
    int32_t add(const MeshVertex& v) {
        if (std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z))
            return keep(v);
        uint32_t bits[3];
        positionBits(v, bits);
        Recent& r = recent_[positionSlot(bits, kRecentBits)];
        if (r.index >= 0 && r.bits[0] == bits[0] && r.bits[1] == bits[1] && r.bits[2] == bits[2])
            return r.index;
        const size_t mask = slots_.size() - 1;
        int32_t index = -1;
        for (size_t s = positionSlot(bits, tableBits_);; s = (s + 1) & mask) {
            const int32_t k = slots_[s];
            if (k < 0) {
                index = slots_[s] = keep(v);
                ++hashed_;
                break;
            }
            const MeshVertex& w = kept_[size_t(k)];
            if (floatBits(w.x) == bits[0] && floatBits(w.y) == bits[1] && floatBits(w.z) == bits[2]) {
                index = k;
                break;
            }
        }
        r.bits[0] = bits[0], r.bits[1] = bits[1], r.bits[2] = bits[2];
        r.index = index;
        if (2 * hashed_ > slots_.size())
            grow();
        return index;
    }

    // Fetches the large table's slot of a corner to come: its position is new or far back, and
    // either way that slot is a cache miss.
    void prefetch(const MeshVertex& v) const {
        uint32_t bits[3];
        positionBits(v, bits);
        __builtin_prefetch(&slots_[positionSlot(bits, tableBits_)]);
    }

private:
    static constexpr int kRecentBits = 16;
    struct Recent {
        uint32_t bits[3];
        int32_t index = -1;
    };

    int32_t keep(const MeshVertex& v) {
        kept_.push_back(v);
        return static_cast<int32_t>(kept_.size() - 1);
    }

    void grow() {
        ++tableBits_;
        slots_.assign(size_t(1) << tableBits_, -1);
        const size_t mask = slots_.size() - 1;
        for (size_t k = 0; k < kept_.size(); ++k) {
            const MeshVertex& w = kept_[k];
            if (std::isnan(w.x) || std::isnan(w.y) || std::isnan(w.z))
                continue;
            uint32_t bits[3];
            positionBits(w, bits);
            size_t s = positionSlot(bits, tableBits_);
            while (slots_[s] >= 0)
                s = (s + 1) & mask;
            slots_[s] = static_cast<int32_t>(k);
        }
    }

    std::vector<MeshVertex>& kept_;
    std::vector<Recent> recent_;
    std::vector<int32_t> slots_;
    int tableBits_ = 4;
    size_t hashed_ = 0;
};

// The corners of an ASCII file, read one record per corner, merged afterwards.
void mergeIdenticalCorners(std::vector<MeshVertex>& vertices, std::vector<MeshFace>& faces) {
    const size_t n = vertices.size();
    if (n == 0 || faces.empty())
        return;
    std::vector<MeshVertex> kept;
    CornerMerger merger(kept, n);
    std::vector<int32_t> remap(n);
    for (size_t i = 0; i < n; ++i)
        remap[i] = merger.add(vertices[i]);
    vertices.swap(kept);
    for (MeshFace& f : faces)
        for (int32_t& index : f.vertices)
            if (index >= 0 && size_t(index) < n)
                index = remap[size_t(index)];
}

bool refuse(std::string* error, const std::string& why) {
    if (error)
        *error = why;
    return false;
}

// NaN, infinity and a place beyond the float range are no place a model can hold.
bool finitePlace(const MeshVertex& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

uint32_t countOf(const char* head) {
    const auto* b = reinterpret_cast<const unsigned char*>(head + 80);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

// The records after the 84-byte head (already read). size is the stream's, or -1: the body must
// then end where the count says, which only reading it can tell.
bool parseBinary(MeshModel& model, std::istream& in, uint32_t count, int64_t size,
                 const WorldTransform* transform, ProgressCallback* progress, std::string* error) {
    // The vertices the records make must stay addressable by the signed 32-bit face indices.
    if (3 * uint64_t(count) > uint64_t(std::numeric_limits<int32_t>::max()))
        return refuse(error, "the header counts " + std::to_string(count) +
                                 " triangles, more corners than a model can index");
    Mesh& mesh = model.mesh();
    if (size >= 0)
        mesh.faces.reserve(count);
    // The corners are merged as they come (see CornerMerger), the corner a few records ahead
    // fetched early.
    CornerMerger merger(mesh.vertices, size >= 0 ? 3 * size_t(count) : 0);
    constexpr size_t kAhead = 24;
    std::vector<char> block;
    for (uint64_t done = 0; done < count;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count - done, kRecordsPerRead));
        block.resize(n * kRecordSize);
        if (!in.read(block.data(), static_cast<std::streamsize>(block.size())))
            return refuse(
                error, "the body ends before the " + std::to_string(count) + " triangles the header counts");
        const auto corner = [&](size_t r, int k) {
            const char* p = block.data() + r * kRecordSize + 12 + 12 * k;
            return vertexOf(floatAt(p), floatAt(p + 4), floatAt(p + 8), transform);
        };
        for (size_t r = 0; r < n; ++r) {
            if (r + kAhead < n)
                merger.prefetch(corner(r + kAhead, 0));
            MeshFace face;
            for (int k = 0; k < 3; ++k) {
                const MeshVertex v = corner(r, k);
                if (!finitePlace(v))
                    return refuse(error, "triangle " + std::to_string(done + 1) + " of " +
                                             std::to_string(count) + ": corner " + std::to_string(k + 1) +
                                             " is not a finite place");
                face.vertices[k] = merger.add(v);
            }
            mesh.faces.push_back(face);
            ++done;
            if (progress)
                progress->progress(double(done) * 100.0 / double(count));
        }
    }
    if (in.peek() != std::char_traits<char>::eof())
        return refuse(
            error, "the file holds bytes past the " + std::to_string(count) + " triangles the header counts");
    return true;
}

// White-space separated tokens of an ASCII file, read in blocks.
class TokenReader {
public:
    // prefix: bytes already taken from the stream, read first.
    TokenReader(std::istream& in, std::string prefix) : in_(in), buffer_(std::move(prefix)) {}

    // The next token; empty at the end of the stream.
    const std::string& next() {
        token_.clear();
        while (true) {
            if (at_ == buffer_.size() && !fill())
                return token_;
            const char c = buffer_[at_];
            if (isSpace(c)) {
                if (!token_.empty())
                    return token_;
                line_ += c == '\n' ? 1 : 0;
                ++at_;
                continue;
            }
            if (token_.empty())
                tokenLine_ = line_;
            token_ += c;
            ++at_;
        }
    }
    // The next token as a finite float; false when it is none ("nan", "inf" and "Infinity" read
    // as numbers but are no place).
    bool number(float& value) {
        const std::string& t = next();
        const char* begin = t.data();
        if (!t.empty() && *begin == '+')
            ++begin;
        const auto result = std::from_chars(begin, t.data() + t.size(), value);
        return result.ec == std::errc() && result.ptr == t.data() + t.size() && std::isfinite(value);
    }
    bool expect(const char* word) { return next() == word; }
    bool atEnd() {
        while (true) {
            if (at_ == buffer_.size() && !fill())
                return true;
            if (!isSpace(buffer_[at_]))
                return false;
            line_ += buffer_[at_] == '\n' ? 1 : 0;
            ++at_;
        }
    }
    // Why the last token was not the one wanted ("what" names it), with its line.
    std::string unexpected(const std::string& what) const {
        if (token_.empty())
            return "the file ends before " + what;
        return "line " + std::to_string(tokenLine_) + ": \"" + token_.substr(0, 64) + "\" where " + what +
               " belongs";
    }
    // The line of the last token.
    uint64_t line() const { return tokenLine_; }
    // Bytes consumed so far.
    int64_t position() const { return consumed_ + int64_t(at_); }
    void skipLine() {
        while (true) {
            if (at_ == buffer_.size() && !fill())
                return;
            if (buffer_[at_++] == '\n') {
                ++line_;
                return;
            }
        }
    }

private:
    static bool isSpace(char c) {
        return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f';
    }
    bool fill() {
        consumed_ += int64_t(buffer_.size());
        buffer_.resize(size_t(1) << 20);
        in_.read(&buffer_[0], static_cast<std::streamsize>(buffer_.size()));
        buffer_.resize(static_cast<size_t>(in_.gcount()));
        at_ = 0;
        return !buffer_.empty();
    }

    std::istream& in_;
    std::string buffer_;
    size_t at_ = 0;
    int64_t consumed_ = 6;  // the buffer's offset: the prefix comes after "solid "
    std::string token_;
    uint64_t line_ = 1;       // of the next byte
    uint64_t tokenLine_ = 1;  // of the last token
};

bool parseAscii(MeshModel& model, TokenReader& tokens, int64_t size, const WorldTransform* transform,
                ProgressCallback* progress, std::string* error) {
    tokens.skipLine();
    Mesh& mesh = model.mesh();
    std::vector<float> points;
    const auto want = [&](const char* word) {
        return tokens.expect(word) || refuse(error, tokens.unexpected("\"" + std::string(word) + "\""));
    };
    const auto number = [&](float& value) {
        return tokens.number(value) || refuse(error, tokens.unexpected("a finite number"));
    };
    while (!tokens.atEnd()) {
        const std::string& word = tokens.next();
        if (word == "endsolid")
            return true;
        if (word != "facet")
            return refuse(error, tokens.unexpected("\"facet\" or \"endsolid\""));
        const uint64_t facetLine = tokens.line();
        if (!want("normal"))
            return false;
        float ignored;
        for (int k = 0; k < 3; ++k)
            if (!number(ignored))
                return false;
        if (!want("outer") || !want("loop"))
            return false;
        points.clear();
        while (true) {
            const std::string& t = tokens.next();
            if (t == "endloop")
                break;
            if (t != "vertex")
                return refuse(error, tokens.unexpected("\"vertex\" or \"endloop\""));
            float xyz[3];
            for (float& c : xyz)
                if (!number(c))
                    return false;
            points.insert(points.end(), xyz, xyz + 3);
        }
        if (!want("endfacet"))
            return false;
        // A facet is a triangle: more or fewer corners mean lost or doubled lines, not a polygon.
        const size_t n = points.size() / 3;
        if (n != 3)
            return refuse(error, "line " + std::to_string(facetLine) + ": a facet of " + std::to_string(n) +
                                     " vertices is no triangle");
        {
            if (mesh.vertices.size() + n > size_t(std::numeric_limits<int32_t>::max()))
                return refuse(error, "the facets hold more corners than a model can index");
            const int32_t first = static_cast<int32_t>(mesh.vertices.size());
            for (size_t i = 0; i < n; ++i) {
                const MeshVertex v = vertexOf(points[3 * i], points[3 * i + 1], points[3 * i + 2], transform);
                if (!finitePlace(v))
                    return refuse(error, "line " + std::to_string(facetLine) +
                                             ": a vertex lies beyond the float range");
                mesh.vertices.push_back(v);
            }
            for (size_t i = 1; i + 1 < n; ++i) {
                MeshFace face;
                face.vertices[0] = first;
                face.vertices[1] = first + static_cast<int32_t>(i);
                face.vertices[2] = first + static_cast<int32_t>(i + 1);
                mesh.faces.push_back(face);
            }
        }
        if (progress && size > 0)
            progress->progress(double(tokens.position()) * 100.0 / double(size));
    }
    return refuse(error, "the file ends before \"endsolid\"");
}

// Which form the file takes, told by its size: a binary file is exactly 84 bytes and 50 for each
// triangle its header counts, whatever its header's first word; any other file is text when it
// starts with "solid ". The head holds the first `got` bytes, at most 84.
enum class StlForm { Binary, Text, Neither };

StlForm formOf(const char* head, size_t got, int64_t size) {
    if (got == 84 && size >= 0 && uint64_t(size) == 84 + 50 * uint64_t(countOf(head)))
        return StlForm::Binary;
    if (got >= 6 && std::memcmp(head, "solid ", 6) == 0)
        return StlForm::Text;
    // A stream that cannot tell its size is read as binary and must end where its count says.
    return size < 0 && got == 84 ? StlForm::Binary : StlForm::Neither;
}

// Why a file that is neither form was refused.
std::string neitherForm(const char* head, size_t got, int64_t size) {
    if (got < 84)
        return "the file holds " + std::to_string(got) + " bytes, fewer than the 84 of a binary header";
    const uint64_t count = countOf(head);
    return "the header counts " + std::to_string(count) + " triangles, which take 84 + 50 x " +
           std::to_string(count) + " = " + std::to_string(84 + 50 * count) + " bytes, but the file holds " +
           std::to_string(size);
}

}  // namespace

}  // namespace stl_parse

bool parseStl(MeshModel& model, std::istream& stream, const WorldTransform* transform,
              ProgressCallback* progress, std::string* error) {
    model.clear();
    if (stream.fail() || stream.bad())
        return stl_parse::refuse(error, "the file cannot be read");
    const int64_t size = stl_parse::streamSize(stream);
    char head[84];
    stream.read(head, sizeof head);
    const size_t got = static_cast<size_t>(stream.gcount());
    stream.clear();
    const stl_parse::StlForm form = stl_parse::formOf(head, got, size);
    bool ok = false;
    if (form == stl_parse::StlForm::Binary) {
        ok =
            stl_parse::parseBinary(model, stream, stl_parse::countOf(head), size, transform, progress, error);
    } else if (form == stl_parse::StlForm::Text) {
        stl_parse::TokenReader tokens(stream, std::string(head + 6, got - 6));
        ok = stl_parse::parseAscii(model, tokens, size, transform, progress, error);
        // A binary header may start with "solid " too: say why it is not binary either.
        if (!ok && error && got == 84)
            *error = "the file reads neither as text (" + *error + ") nor as binary (" +
                     stl_parse::neitherForm(head, got, size) + ")";
    } else {
        return stl_parse::refuse(error, stl_parse::neitherForm(head, got, size));
    }
    if (!ok)
        return false;
    Mesh& mesh = model.mesh();
    if (form == stl_parse::StlForm::Text)
        stl_parse::mergeIdenticalCorners(mesh.vertices, mesh.faces);
    weldVertices(mesh.vertices, mesh.faces);
    model.setHasColours(false);
    model.repairIndices();
    return true;
}

bool MeshReaderSTL::readFile(MeshModel& model, const std::string& path, ProgressCallback* progress) {
    utf8::ifstream in(path.c_str(), std::ios_base::in | std::ios_base::binary);
    error.clear();
    if (!in)
        error = "the file cannot be opened";
    else if (parseStl(model, in, transform, progress, &error))
        return true;
    std::cout << "Error: can't import model: " << error << " (" << path << ")" << std::endl;
    return false;
}
