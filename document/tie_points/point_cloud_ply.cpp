/*
 * Moves tracks, points and projections between record arrays in memory and the vertex element of
 * PLY streams. A read of records parses the header first, and the header picks one of two routes:
 * little-endian binary bodies are read in blocks with known property offsets, other encodings are
 * pulled value by value through the header object. Both routes share decode templates that address
 * a field by its place in a list of names. The check that the body ends where the header says
 * comes last, because it goes on from the stream position left behind the last vertex. Writing
 * runs through one block-buffered function that takes an encoder per record type, and the merged
 * layout reuses the same reading and writing functions.
 */
#include "document/tie_points/point_cloud_ply.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <locale>
#include <memory>

#include "document/tie_points/point_cloud.h"
#include "foundation/byte_block.h"
#include "foundation/imageio/stream_util.h"
#include "foundation/progress.h"

// Records are copied to and from the files byte for byte: the files are little-endian, as is
// every machine the program runs on.

namespace {

// Applied to each element up to the vertices. With values of at most 8 bytes a record stays within
// 256 * 8 = 2048 bytes, so the sizes and offsets narrowed to 32 bits in vertexLayoutOf lose
// nothing.
const size_t kMaxProperties = 256;
// Records decoded per read; about 1 MiB.
const uint64_t kBlockBytes = 1 << 20;

double decodeReal(const char* p, PlyValueType type) {
    switch (type) {
        case PlyInt8:
            return getBlockValue<int8_t>(p, 0);
        case PlyUInt8:
            return getBlockValue<uint8_t>(p, 0);
        case PlyInt16:
            return getBlockValue<int16_t>(p, 0);
        case PlyUInt16:
            return getBlockValue<uint16_t>(p, 0);
        case PlyInt32:
            return getBlockValue<int32_t>(p, 0);
        case PlyUInt32:
            return getBlockValue<uint32_t>(p, 0);
        case PlyFloat32:
            return getBlockValue<float>(p, 0);
        case PlyFloat64:
            return getBlockValue<double>(p, 0);
        // A layout from vertexLayoutOf never carries this type, since recordSizeOf refuses it.
        case PlyUnknown:
            break;
    }
    return 0;
}

// Integers as they are (every integer type fits a double exactly); real values truncated, NaN
// as 0 and out-of-range values clamped, so that no conversion is undefined.
int64_t decodeInteger(const char* p, PlyValueType type) {
    const double v = decodeReal(p, type);
    // Only real values can be NaN or out of range; the integer types have at most 32 bits and need
    // no clamp.
    if (type != PlyFloat32 && type != PlyFloat64)
        return static_cast<int64_t>(v);
    // NaN is the one value unequal to itself. It has to be caught before the clamp, where
    // std::min(9.0e18, NaN) yields 9.0e18 and the result would be a huge number instead of 0.
    if (!(v == v))
        return 0;
    // The bound lies just under 2^63 (about 9.22e18), so the cast is always in range: 1e30 gives
    // 9000000000000000000 and -2.7 gives -2.
    return static_cast<int64_t>(std::max(-9.0e18, std::min(9.0e18, v)));
}

// The byte size of one record of a scalar-only element with known types; false otherwise.
bool recordSizeOf(const PlyElement& element, uint64_t& size) {
    // An element without properties gives 0 and true. On false, size holds only the sum up to the
    // refused property and must not be used.
    size = 0;
    for (const PlyProperty& property : element.properties) {
        // A list has its own length in every record, so an element with one has no fixed record
        // size and the offsets behind it cannot be computed.
        if (property.isList || property.valueType == PlyUnknown)
            return false;
        size += plyValueSize(property.valueType);
    }
    return true;
}

// The "vertex" element and the bytes of the elements before it.
bool vertexLayoutOf(const std::vector<PlyElement>& elements, PlyVertexLayout& layout) {
    // Running byte total of the elements passed so far; it becomes the distance from the end of
    // the header to the first vertex.
    uint64_t before = 0;
    for (const PlyElement& element : elements) {
        uint64_t size = 0;
        if (!element.countExact || element.properties.size() > kMaxProperties || !recordSizeOf(element, size))
            return false;  // records of unknown size before or in the vertex element
        const uint64_t count = static_cast<uint64_t>(element.count);
        // The first element of this name ends the search. Elements after it are not looked at
        // here, so lists among them do not prevent a layout.
        if (element.name == "vertex") {
            // Without properties the record size would be 0, and readRecords divides by it.
            if (element.properties.empty())
                return false;
            layout.count = count;
            layout.recordSize = static_cast<uint32_t>(size);
            layout.bytesBefore = before;
            layout.properties.clear();
            // Offsets are running sums, as PLY records have no padding: float x, y, z and uint id
            // lie at 0, 4, 8 and 12 in a record of 16 bytes.
            uint32_t offset = 0;
            for (const PlyProperty& property : element.properties) {
                layout.properties.push_back({property.name, property.valueType, offset});
                offset += static_cast<uint32_t>(plyValueSize(property.valueType));
            }
            return true;
        }
        // Asks by division whether before + count * size still fits 64 bits, since the product
        // itself could wrap and give a small, wrong distance. Elements of size 0 are let through,
        // as they add nothing and cannot be divided by.
        if (size != 0 && count > (UINT64_MAX - before) / size)
            return false;
        before += count * size;
    }
    return false;
}

// Tells progress about every 256th record among those from done to done + n.
void reportEvery256(ProgressCallback* progress, uint64_t done, uint64_t n, uint64_t count) {
    // The caller passes n > 0, so count is not 0 in the division below.
    if (!progress)
        return;
    // Starts at the first multiple of 256 above done, so consecutive blocks report no record
    // twice: done 0 with n 1000 reports 256, 512 and 768, and the next block starts at 1024.
    for (uint64_t m = (done / 256 + 1) * 256; m <= done + n; m += 256)
        progress->progress(100.0 * static_cast<double>(m) / static_cast<double>(count));
}

// Reads the vertex records of a stream positioned after the header, decoding each into records
// with decode(bytes); the records of a native file (byte for byte those in memory) are copied
// as they are. False, with records empty, when the count cannot fit the stream or
// the stream ends early.
template <class Record, class Decode>
bool readRecords(std::istream& in, const PlyVertexLayout& layout, std::vector<Record>& records,
                 ProgressCallback* progress, bool native, Decode decode) {
    records.clear();
    // Is -1 for a stream that cannot tell its position; such a stream is still read, only without
    // the size check below.
    const std::streampos start = in.tellg();
    uint64_t position = 0;
    if (!seekStreamTo(in, start, layout.bytesBefore, position))
        return false;
    const uint64_t size = layout.recordSize;
    const uint64_t count = layout.count;
    uint64_t remaining = 0;
    const std::streampos here = start == std::streampos(-1) ? start : in.tellg();
    const bool sized = streamLength(in, here, remaining);
    if (sized) {
        // Compares by division because count * size could overflow. With 50 bytes left and records
        // of 16 bytes, 3 fit and a count of 4 is refused before any memory is reserved for it.
        if (count > remaining / size)
            return false;
        // Reserved only once the count is known to fit the stream. When the length is unknown, the
        // vector grows with the records that really arrive.
        records.reserve(count);
    }
    // The caller vouches for types and offsets; this adds that a file record is as long as the one
    // in memory. Otherwise a block read straight into the array would put fields out of step.
    native = native && size == sizeof(Record);
    // For 16-byte records a block holds 1048576 / 16 = 65536 of them; the lower bound of 1 keeps
    // the loop advancing.
    const uint64_t block = std::max<uint64_t>(1, kBlockBytes / size);
    // A small file gets a buffer of its own size rather than a whole block.
    const uint64_t blockRecords = std::min(block, std::max<uint64_t>(count, 1));
    // Just one of the two buffers is filled: raw bytes that decode picks apart, or an array of
    // Record that the stream writes into directly.
    std::vector<char> bytes(native ? 0 : blockRecords * size);
    std::vector<Record> nativeBlock(native ? blockRecords : 0);
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = std::min(block, count - done);
        char* target = native ? reinterpret_cast<char*>(nativeBlock.data()) : bytes.data();
        in.read(target, static_cast<std::streamsize>(n * size));
        // The byte count tells a full block from a cut one. Records of earlier blocks are dropped
        // too, and their memory released, so that a short file leaves no partial result.
        if (static_cast<uint64_t>(in.gcount()) != n * size) {
            records.clear();
            records.shrink_to_fit();
            return false;
        }
        if (native) {
            records.insert(records.end(), nativeBlock.begin(),
                           nativeBlock.begin() + static_cast<std::ptrdiff_t>(n));
        } else {
            for (uint64_t i = 0; i < n; ++i)
                records.push_back(decode(bytes.data() + i * size));
        }
        reportEvery256(progress, done, n, count);
        done += n;
    }
    if (progress)
        progress->progress(100.0);
    return true;
}

// The values a reader asks for of one record, by their place in its list of names: from the bytes
// of a binary little-endian record, or as read value by value from a text or big-endian body.
struct PlyRecordBytes {
    // Points into the block buffer of readRecords, which the next block overwrites, so decode must
    // copy what it needs.
    const char* bytes;
    // One entry per name in the order of the reader's list; null marks a name the file lacks,
    // which then reads as 0.
    const PlyVertexLayout::Property* const* properties;
    bool has(int k) const { return properties[k] != nullptr; }
    double real(int k) const {
        return properties[k] ? decodeReal(bytes + properties[k]->offset, properties[k]->type) : 0;
    }
    int64_t integer(int k) const {
        return properties[k] ? decodeInteger(bytes + properties[k]->offset, properties[k]->type) : 0;
    }
};

// Offers the same has, real and integer as PlyRecordBytes, so one decode template serves both
// routes. The arrays are reused for the next vertex and hold good only during the decode call.
struct PlyRecordValues {
    const double* values;
    const bool* present;
    bool has(int k) const { return present[k]; }
    double real(int k) const { return values[k]; }
    // Integers arrive exactly; reals truncate as decodeInteger does.
    int64_t integer(int k) const {
        const double v = values[k];
        if (!(v == v))
            return 0;
        return static_cast<int64_t>(std::max(-9.0e18, std::min(9.0e18, v)));
    }
};

// Reads the first "vertex" element of a text or big-endian body through the header's value
// reader: earlier elements are skipped item by item, later ones ignored; each vertex becomes one
// record through decode(PlyRecordValues) with the values of `names` (0 and absent when the file
// lacks one; a list gives 0). False, with records empty, without a "vertex" element, with a count
// that is not a plain decimal, or when the body ends before the last vertex.
template <class Record, class Decode>
bool readRecordsByValue(PlyHeader& ply, const std::vector<const char*>& names, std::vector<Record>& records,
                        ProgressCallback* progress, Decode decode) {
    records.clear();
    for (const PlyElement& element : ply.elements()) {
        // Applies to skipped elements as well: passing them takes the exact number of items, or
        // the vertices would be read from the wrong place.
        if (!element.countExact)
            return false;
        const uint64_t count = static_cast<uint64_t>(element.count);
        if (element.name != "vertex") {
            for (uint64_t i = 0; i < count; ++i) {
                for (const PlyProperty& property : element.properties)
                    ply.skipProperty(property);
                // Tested after each item, so a count of millions over a short body stops at the
                // first item that runs out instead of looping to the end.
                if (ply.truncated())
                    return false;
            }
            continue;
        }
        // For each property of the file, the place in names it fills, or -1 to skip it. With the
        // names x, y, z, id, a file holding id, nx, x gives 3, -1, 0.
        std::vector<int> slot(element.properties.size(), -1);
        std::vector<bool> presentFlags(names.size(), false);
        for (size_t j = 0; j < element.properties.size(); ++j) {
            for (size_t k = 0; k < names.size(); ++k) {
                // When a property name occurs twice the first one wins and the second is skipped,
                // which agrees with PlyVertexLayout::find on the other route.
                if (element.properties[j].name == names[k] && !presentFlags[k]) {
                    slot[j] = static_cast<int>(k);
                    presentFlags[k] = true;
                    break;
                }
            }
        }
        // PlyRecordValues needs a plain pointer to bool, which the bit-packed std::vector<bool>
        // cannot give. The extra element keeps the array non-empty.
        std::unique_ptr<bool[]> present(new bool[names.size() + 1]());
        for (size_t k = 0; k < names.size(); ++k)
            present[k] = presentFlags[k];
        // Filled once and never reset between vertices: a present name is overwritten by each
        // vertex, an absent one keeps its 0.
        std::vector<double> values(names.size() + 1, 0.0);
        // Records grow as they are read: a count beyond the body costs no memory.
        records.reserve(std::min<uint64_t>(count, 1 << 16));
        for (uint64_t i = 0; i < count; ++i) {
            // Properties are consumed in file order, wanted or not, because each value starts
            // where the one before it ended.
            for (size_t j = 0; j < element.properties.size(); ++j) {
                if (slot[j] >= 0)
                    values[static_cast<size_t>(slot[j])] = ply.readPropertyDouble(element.properties[j]);
                else
                    ply.skipProperty(element.properties[j]);
            }
            // Checked before decode, so a vertex of which only some values were read never becomes
            // a record.
            if (ply.truncated()) {
                records.clear();
                records.shrink_to_fit();
                return false;
            }
            records.push_back(decode(PlyRecordValues{values.data(), present.get()}));
            if (progress && i % 256 == 0)
                progress->progress(100.0 * static_cast<double>(i) / static_cast<double>(count));
        }
        if (progress)
            progress->progress(100.0);
        // Leaves the stream right behind the last vertex, where bodyEndsAfterVertices takes over.
        return true;
    }
    return false;
}

// Whether the property lies at offset with one of the types.
bool isAt(const PlyVertexLayout::Property* property, uint32_t offset,
          std::initializer_list<PlyValueType> types) {
    // Dereferences the property without a check, so findAll must have succeeded first.
    return property->offset == offset && std::find(types.begin(), types.end(), property->type) != types.end();
}

// The properties a part needs; false when one is missing.
bool findAll(const PlyVertexLayout& layout, std::initializer_list<const char*> names,
             const PlyVertexLayout::Property** out) {
    // Fills out in the order of the names and needs room for all of them. It stops at the first
    // missing one, leaving the later entries unset, so out is of use only after true.
    for (const char* name : names) {
        *out = layout.find(name);
        if (!*out++)
            return false;
    }
    return true;
}

// Writes the header, then the records that encode accepts. encode fills recordBytes bytes as the
// properties text describes them, or returns false to leave the record out. count must equal the
// number of accepted records: it goes into the header before any record is seen, and the buffer is
// sized by it.
template <class Record, class Encode>
bool writeRecords(std::ostream& out, const char* properties, uint64_t count,
                  const std::vector<Record>& records, uint32_t recordBytes, ProgressCallback* progress,
                  Encode encode) {
    // The count goes through std::to_string because a stream with a grouping locale could print
    // 1000000 as 1,000,000, which is no longer a plain decimal.
    out << "ply\nformat binary_little_endian 1.0\nelement vertex " << std::to_string(count) << "\n"
        << properties << "end_header\n";
    // Whole records only: at 23 bytes a record a block holds 45590 of them, or 1048570 bytes.
    const uint64_t block = kBlockBytes / recordBytes;
    std::vector<char> bytes(std::min<uint64_t>(block, std::max<uint64_t>(count, 1)) * recordBytes);
    uint64_t filled = 0;
    uint64_t written = 0;
    for (const Record& record : records) {
        // A refused record does not advance filled, so the next one overwrites its place in the
        // buffer.
        if (!encode(record, bytes.data() + filled * recordBytes))
            continue;
        ++filled;
        ++written;
        if (filled == block) {
            out.write(bytes.data(), static_cast<std::streamsize>(filled * recordBytes));
            filled = 0;
        }
        if (progress && written % 100 == 0)
            progress->progress(100.0 * static_cast<double>(written) / static_cast<double>(count));
    }
    // Writes what the last full block left over; with fewer records than a block this is the only
    // write, and it may be of 0 bytes.
    out.write(bytes.data(), static_cast<std::streamsize>(filled * recordBytes));
    // Flushed, so that a full disk or a refusing archive shows in the result.
    out.flush();
    return out.good();
}

}  // namespace

// Returns the first match, as a pointer into properties: it becomes invalid when that vector is
// changed or destroyed.
const PlyVertexLayout::Property* PlyVertexLayout::find(const std::string& name) const {
    for (const Property& property : properties)
        if (property.name == name)
            return &property;
    return nullptr;
}

// The format and the elements are consulted only after read has succeeded, which the short-circuit
// order ensures.
bool readPlyVertexLayout(std::istream& in, PlyVertexLayout& layout) {
    PlyHeader header(in);
    return header.read() && header.format() == PlyBinaryLittleEndian &&
           vertexLayoutOf(header.elements(), layout);
}

namespace {

// Native means a little-endian body whose layout has been filled in; for the other two the layout
// must not be used. It does not promise the byte-for-byte copy that the native argument of
// readRecords asks for, which is decided later from the offsets and types.
enum class PlyBody { Refused, Native, ByValue };

// Reads the header. A binary little-endian body is read record by record from its layout; text
// and big-endian bodies value by value through the header's reader.
PlyBody readPlyBody(PlyHeader& ply, std::istream& in, PlyVertexLayout& layout) {
    // Numbers in the body must parse with a point as decimal mark and without digit grouping,
    // whatever locale the stream came with. The classic locale stays on the stream afterwards.
    in.imbue(std::locale::classic());
    if (!ply.read())
        return PlyBody::Refused;
    if (ply.format() == PlyBinaryLittleEndian)
        return vertexLayoutOf(ply.elements(), layout) ? PlyBody::Native : PlyBody::Refused;
    // Items are read one by one up to the vertices, so a body cut short ends the read and only
    // items of no bytes could run on; a body cut inside later elements, never read, still reads.
    return ply.checkBody(true) ? PlyBody::ByValue : PlyBody::Refused;
}

// After the first "vertex" element's records: the body must end exactly where the elements after
// it do (they are skipped), or a lowered count would pass for a whole part. False empties the
// records.
template <class Record>
bool bodyEndsAfterVertices(PlyHeader& ply, std::vector<Record>& records) {
    // The stream must stand right behind the last vertex, so this runs only after a successful
    // read. If a header of ten 16-byte points is lowered to eight, 32 bytes remain behind the last
    // item.
    const std::vector<PlyElement>& elements = ply.elements();
    size_t vertex = 0;
    while (vertex < elements.size() && elements[vertex].name != "vertex")
        ++vertex;
    // Items of no bytes are refused first: skipping billions of them would never reach the end.
    if (ply.checkBody(true) && ply.skipElementsFrom(vertex + 1) && ply.endsAtLastItem())
        return true;
    records.clear();
    records.shrink_to_fit();
    return false;
}

// Whether the first "vertex" element has every one of the names.
bool vertexHasAll(const PlyHeader& ply, const std::vector<const char*>& names) {
    // Asked before a read by value, as readRecordsByValue does not fail on an absent name but
    // fills in 0, and missing coordinates would pass for real ones.
    for (const PlyElement& element : ply.elements()) {
        if (element.name != "vertex")
            continue;
        for (const char* name : names) {
            bool found = false;
            for (const PlyProperty& property : element.properties)
                found = found || property.name == name;
            if (!found)
                return false;
        }
        return true;
    }
    return false;
}

// The places 0, 1, 2 follow the list red, green, blue in readTrackColorsPly; the two must change
// together. Narrowing keeps the low 8 bits, so 255 stays and 300 becomes 44.
template <class Values>
PointCloudTrack decodeTrack(const Values& v) {
    PointCloudTrack track;
    track.red = static_cast<uint8_t>(v.integer(0));
    track.green = static_cast<uint8_t>(v.integer(1));
    track.blue = static_cast<uint8_t>(v.integer(2));
    return track;
}

// The places follow the list x, y, z, id in readPointsPly. The file has no flags, so bit 0, the
// one writePointsPly tests, is set for every point read.
template <class Values>
PointCloudPoint decodePoint(const Values& v) {
    PointCloudPoint point;
    point.x = static_cast<float>(v.real(0));
    point.y = static_cast<float>(v.real(1));
    point.z = static_cast<float>(v.real(2));
    point.flags = 1;
    // Wraps modulo 2^32: an id of -1 becomes 4294967295, and a real 7.9 becomes 7.
    point.track = static_cast<uint32_t>(v.integer(3));
    return point;
}

// Here id is at place 2, since projections have no z.
template <class Values>
PointCloudProjection decodeProjection(const Values& v) {
    PointCloudProjection projection;
    projection.x = static_cast<float>(v.real(0));
    projection.y = static_cast<float>(v.real(1));
    projection.track = static_cast<uint32_t>(v.integer(2));
    return projection;
}

}  // namespace

bool readTrackColorsPly(PointCloudTracks* part, ProgressCallback* progress, std::istream& in) {
    if (!part)
        return false;
    PlyHeader ply(in);
    PlyVertexLayout layout;
    // The order is what decodeTrack counts by, and it is repeated in the findAll call below for
    // the binary route.
    const std::vector<const char*> names = {"red", "green", "blue"};
    switch (readPlyBody(ply, in, layout)) {
        case PlyBody::Refused:
            return false;
        case PlyBody::ByValue:
            // The order of the three steps is fixed: names first, then the vertices, then the end
            // of the body, which starts from where the vertices stopped.
            return vertexHasAll(ply, names) &&
                   readRecordsByValue(ply, names, part->records(), progress,
                                      [](const PlyRecordValues& v) { return decodeTrack(v); }) &&
                   bodyEndsAfterVertices(ply, part->records());
        case PlyBody::Native:
            break;
    }
    const PlyVertexLayout::Property* p[3];
    if (!findAll(layout, {"red", "green", "blue"}, p))
        return false;
    // True only for three packed bytes in the order red, green, blue. Any other order, type or
    // extra property goes through decodeTrack instead.
    const bool native = layout.recordSize == 3 && isAt(p[0], 0, {PlyUInt8}) && isAt(p[1], 1, {PlyUInt8}) &&
                        isAt(p[2], 2, {PlyUInt8});
    return readRecords(in, layout, part->records(), progress, native,
                       [&](const char* bytes) {
                           return decodeTrack(PlyRecordBytes{bytes, p});
                       }) &&
           bodyEndsAfterVertices(ply, part->records());
}

bool readPointsPly(PointCloudPoints* part, ProgressCallback* progress, std::istream& in) {
    if (!part)
        return false;
    PlyHeader ply(in);
    PlyVertexLayout layout;
    const std::vector<const char*> names = {"x", "y", "z", "id"};
    switch (readPlyBody(ply, in, layout)) {
        case PlyBody::Refused:
            return false;
        case PlyBody::ByValue:
            return vertexHasAll(ply, names) &&
                   readRecordsByValue(ply, names, part->records(), progress,
                                      [](const PlyRecordValues& v) { return decodePoint(v); }) &&
                   bodyEndsAfterVertices(ply, part->records());
        case PlyBody::Native:
            break;
    }
    // Set by findAll for all four names, so none is null in the lambdas below.
    const PlyVertexLayout::Property* p[4];
    if (!findAll(layout, {"x", "y", "z", "id"}, p))
        return false;
    // The file the writer makes: x, y, z and a 32-bit id packed in 16 bytes.
    const bool packed = layout.recordSize == 16 && isAt(p[0], 0, {PlyFloat32}) &&
                        isAt(p[1], 4, {PlyFloat32}) && isAt(p[2], 8, {PlyFloat32}) &&
                        isAt(p[3], 12, {PlyInt32, PlyUInt32});
    bool read;
    // A point in memory also has flags, which the file lacks, so records cannot be copied whole
    // and the native argument stays false. Copying the fields at fixed offsets still spares the
    // choice by type for each value.
    if (packed) {
        read = readRecords(in, layout, part->records(), progress, false, [](const char* bytes) {
            PointCloudPoint point;
            std::memcpy(&point.x, bytes, 4);
            std::memcpy(&point.y, bytes + 4, 4);
            std::memcpy(&point.z, bytes + 8, 4);
            // Signed and unsigned ids share this copy: the four bytes of -1 read as 4294967295,
            // the same result that decodePoint gets by wrapping.
            std::memcpy(&point.track, bytes + 12, 4);
            point.flags = 1;
            return point;
        });
    } else {
        read = readRecords(in, layout, part->records(), progress, false, [&](const char* bytes) {
            return decodePoint(PlyRecordBytes{bytes, p});
        });
    }
    // A failed read has already emptied the records, and the end of the body is then not looked
    // for.
    return read && bodyEndsAfterVertices(ply, part->records());
}

bool readProjectionsPly(PointCloudProjections* part, std::istream& in) {
    if (!part)
        return false;
    PlyHeader ply(in);
    PlyVertexLayout layout;
    const std::vector<const char*> names = {"x", "y", "id"};
    switch (readPlyBody(ply, in, layout)) {
        case PlyBody::Refused:
            return false;
        case PlyBody::ByValue:
            return vertexHasAll(ply, names) &&
                   readRecordsByValue(ply, names, part->records(), nullptr,
                                      [](const PlyRecordValues& v) { return decodeProjection(v); }) &&
                   bodyEndsAfterVertices(ply, part->records());
        case PlyBody::Native:
            break;
    }
    const PlyVertexLayout::Property* p[3];
    if (!findAll(layout, {"x", "y", "id"}, p))
        return false;
    // Both id types qualify because the copy keeps the bit pattern, which is what the wrapping in
    // decodeProjection would produce.
    const bool native = layout.recordSize == 12 && isAt(p[0], 0, {PlyFloat32}) &&
                        isAt(p[1], 4, {PlyFloat32}) && isAt(p[2], 8, {PlyInt32, PlyUInt32});
    return readRecords(in, layout, part->records(), nullptr, native,
                       [&](const char* bytes) {
                           return decodeProjection(PlyRecordBytes{bytes, p});
                       }) &&
           bodyEndsAfterVertices(ply, part->records());
}

bool writeTrackColorsPly(const PointCloudTracks* part, ProgressCallback* progress, std::ostream& out) {
    if (!part)
        return false;
    const auto& records = part->records();
    // The encoder accepts every track, as points refer to a track by its position and leaving one
    // out would shift all that follow.
    return writeRecords(out, "property uchar red\nproperty uchar green\nproperty uchar blue\n",
                        records.size(), records, 3, progress, [](const PointCloudTrack& track, char* bytes) {
                            bytes[0] = static_cast<char>(track.red);
                            bytes[1] = static_cast<char>(track.green);
                            bytes[2] = static_cast<char>(track.blue);
                            return true;
                        });
}

// The header takes its count from validCount while the encoder drops records by bit 0 of flags, so
// both must mean the same set of points.
bool writePointsPly(const PointCloudPoints* part, ProgressCallback* progress, std::ostream& out) {
    if (!part)
        return false;
    return writeRecords(out, "property float x\nproperty float y\nproperty float z\nproperty uint id\n",
                        part->validCount(), part->records(), 16, progress,
                        [](const PointCloudPoint& point, char* bytes) {
                            if (!(point.flags & 1))
                                return false;
                            // Copies x, y and z in one go, which relies on the three floats lying
                            // next to each other in that order in PointCloudPoint.
                            std::memcpy(bytes, &point.x, 12);
                            std::memcpy(bytes + 12, &point.track, 4);
                            return true;
                        });
}

bool writeProjectionsPly(const PointCloudProjections* part, std::ostream& out) {
    if (!part)
        return false;
    const auto& records = part->records();
    return writeRecords(out, "property float x\nproperty float y\nproperty int id\n", records.size(), records,
                        12, nullptr, [](const PointCloudProjection& projection, char* bytes) {
                            // Takes the first 12 bytes of the record as they lie in memory, so x,
                            // y and track must come first in PointCloudProjection, in that order
                            // and without gaps.
                            std::memcpy(bytes, &projection, 12);
                            return true;
                        });
}

namespace {

// One vertex of the merged layout.
struct LegacyVertex {
    PointCloudPoint point;
    PointCloudTrack track;
    uint32_t frame = 0;
};

}  // namespace

bool writeLegacyPointsPly(const PointCloudTracks* tracks, const PointCloudPoints* points,
                          ProgressCallback* progress, std::ostream& out,
                          const std::vector<uint32_t>* frames) {
    if (!tracks || !points)
        return false;
    const uint64_t count = tracks->records().size();
    // The point of each track; the last one wins when a track has several.
    std::vector<uint32_t> pointOf(count, PointCloudPoint().track);
    // Decides whether pointOf may be used for a track; the filler value there is never taken as an
    // index.
    std::vector<uint8_t> hasPoint(count, 0);
    const auto& pointRecords = points->records();
    for (size_t i = 0; i < pointRecords.size(); ++i) {
        // A point whose track number lies outside the tracks is left out, as there is no row to
        // put it in.
        if (pointRecords[i].track < count) {
            pointOf[pointRecords[i].track] = static_cast<uint32_t>(i);
            hasPoint[pointRecords[i].track] = 1;
        }
    }
    // writeRecords walks a single array, but a row here is gathered from several. It is therefore
    // given the track numbers 0 to count - 1, and the encoder looks up the rest.
    std::vector<uint32_t> order(count);
    for (uint64_t t = 0; t < count; ++t)
        order[t] = static_cast<uint32_t>(t);
    const std::string properties =
        std::string(
            "property float x\nproperty float y\nproperty float z\nproperty uchar red\n"
            "property uchar green\nproperty uchar blue\n") +
        (frames ? "property uint frame\n" : "") + "property uint flags\n";
    // 12 bytes of coordinates, 3 of colour and 4 of flags make 19; a frame adds 4. The sum must
    // follow the property text above and the offsets in the encoder.
    const uint32_t recordBytes = frames ? 23 : 19;
    return writeRecords(out, properties.c_str(), count, order, recordBytes, progress,
                        [&](uint32_t t, char* bytes) {
                            float xyz[3] = {0, 0, 0};
                            uint32_t flags = 0;
                            if (hasPoint[t]) {
                                const PointCloudPoint& point = pointRecords[pointOf[t]];
                                xyz[0] = point.x;
                                xyz[1] = point.y;
                                xyz[2] = point.z;
                                // Only bit 0 is written. A point with that bit clear still has its
                                // coordinates written, next to flags of 0.
                                flags = point.flags & 1;
                            }
                            const PointCloudTrack& track = tracks->records()[t];
                            std::memcpy(bytes, xyz, 12);
                            bytes[12] = static_cast<char>(track.red);
                            bytes[13] = static_cast<char>(track.green);
                            bytes[14] = static_cast<char>(track.blue);
                            // The colours end at byte 15. Without frames the flags lie there; with
                            // them the frame takes 15 to 18 and the flags 19 to 22.
                            size_t at = 15;
                            if (frames) {
                                const uint32_t frame = t < frames->size() ? (*frames)[t] : 0;
                                std::memcpy(bytes + at, &frame, 4);
                                at += 4;
                            }
                            std::memcpy(bytes + at, &flags, 4);
                            return true;
                        });
}

namespace {

// Properties of the merged layout by their place: x, y, z, red, green, blue, flags, frame.
template <class Values>
LegacyVertex decodeLegacyVertex(const Values& v, bool withFrame) {
    // Leaves point.track to the caller, which knows the position of the vertex.
    LegacyVertex vertex;
    vertex.point.x = static_cast<float>(v.real(0));
    vertex.point.y = static_cast<float>(v.real(1));
    vertex.point.z = static_cast<float>(v.real(2));
    // Drops all bits but the lowest: a stored 3 gives 1, a stored 2 gives 0.
    vertex.point.flags = v.has(6) ? static_cast<uint32_t>(v.integer(6)) & 1 : 1;
    // Colour counts only as a whole: a file with red and green but no blue gives white rather than
    // a tint with one channel at 0.
    const bool coloured = v.has(3) && v.has(4) && v.has(5);
    vertex.track.red = coloured ? static_cast<uint8_t>(v.integer(3)) : 255;
    vertex.track.green = coloured ? static_cast<uint8_t>(v.integer(4)) : 255;
    vertex.track.blue = coloured ? static_cast<uint8_t>(v.integer(5)) : 255;
    vertex.frame = withFrame && v.has(7) ? static_cast<uint32_t>(v.integer(7)) : 0;
    return vertex;
}

}  // namespace

bool readLegacyPointsPly(PointCloudTracks* tracks, PointCloudPoints* points, ProgressCallback* progress,
                         std::istream& in, std::vector<uint32_t>* frames) {
    if (!tracks || !points)
        return false;
    PlyHeader ply(in);
    PlyVertexLayout layout;
    // The places are those decodeLegacyVertex counts by. Only the first three are required, and
    // has tells it about the others.
    const std::vector<const char*> names = {"x", "y", "z", "red", "green", "blue", "flags", "frame"};
    std::vector<LegacyVertex> vertices;
    bool ok = false;
    // True only when the caller wants frames and the file has them. It must be set before the
    // read, since the decoders use it for each vertex.
    bool frame = false;
    switch (readPlyBody(ply, in, layout)) {
        case PlyBody::Refused:
            return false;
        case PlyBody::ByValue: {
            if (!vertexHasAll(ply, {"x", "y", "z"}))
                return false;
            frame = frames && vertexHasAll(ply, {"frame"});
            ok = readRecordsByValue(ply, names, vertices, progress,
                                    [&](const PlyRecordValues& v) { return decodeLegacyVertex(v, frame); });
            break;
        }
        case PlyBody::Native: {
            const PlyVertexLayout::Property* p[8];
            if (!findAll(layout, {"x", "y", "z"}, p))
                return false;
            // Optional names are looked up one by one, as findAll would fail on the first absent
            // one; a null entry here means absent.
            for (size_t k = 3; k < names.size(); ++k)
                p[k] = layout.find(names[k]);
            frame = frames && p[7];
            ok = readRecords(in, layout, vertices, progress, false, [&](const char* bytes) {
                return decodeLegacyVertex(PlyRecordBytes{bytes, p}, frame);
            });
            break;
        }
    }
    // Judged while the rows are still in vertices, so neither part ever receives rows of a body
    // that turns out to be refused.
    ok = ok && bodyEndsAfterVertices(ply, vertices);
    tracks->records().clear();
    points->records().clear();
    if (frames)
        frames->clear();
    if (!ok)
        return false;
    tracks->records().reserve(vertices.size());
    points->records().reserve(vertices.size());
    if (frame)
        frames->reserve(vertices.size());
    for (size_t i = 0; i < vertices.size(); ++i) {
        tracks->records().push_back(vertices[i].track);
        // The position in the file is the only link between point and track, so both get the same
        // index: vertex 5 becomes track 5 and a point with track 5.
        vertices[i].point.track = static_cast<uint32_t>(i);
        points->records().push_back(vertices[i].point);
        if (frame)
            frames->push_back(vertices[i].frame);
    }
    return true;
}

bool writePointCloudPly(PointCloud& cloud, ProgressCallback* progress, std::ostream& out,
                        const std::vector<uint32_t>* frames) {
    const std::shared_ptr<PointCloudTracks> tracks = cloud.tracks();
    if (!tracks)
        return false;
    std::shared_ptr<PointCloudPoints> points = cloud.points();
    // A cloud without points is still written: each track gets a row with coordinates and flags of
    // 0.
    if (!points)
        points = std::make_shared<PointCloudPoints>();
    // An empty list counts as none, which selects the 19-byte layout without the frame property.
    const bool withFrames = frames && !frames->empty();
    // A short list would leave tracks without their frame: refused before anything is written.
    if (withFrames && frames->size() < tracks->records().size())
        return false;
    return writeLegacyPointsPly(tracks.get(), points.get(), progress, out, withFrames ? frames : nullptr);
}

bool readPointCloudPly(PointCloud& cloud, ProgressCallback* progress, std::istream& in,
                       std::vector<uint32_t>* frames) {
    // Read into fresh parts, so that a failure part-way leaves those of the cloud as they were.
    auto tracks = std::make_shared<PointCloudTracks>();
    auto points = std::make_shared<PointCloudPoints>();
    // Frames go through a local list too: the caller's list is replaced only after a successful
    // read that brought frames, and otherwise keeps its contents.
    std::vector<uint32_t> read;
    if (!readLegacyPointsPly(tracks.get(), points.get(), progress, in, frames ? &read : nullptr))
        return false;
    tracks->setCount(tracks->records().size());
    points->setCount(points->records().size());
    if (frames && !read.empty())
        *frames = std::move(read);
    cloud.setPoints(points);
    cloud.setTracks(tracks);
    return true;
}

namespace {

// Shared by the three overloads below. The part is touched only in the last step, so every refusal
// leaves its count as it was.
template <class Part>
bool readVertexCountInto(Part* part, std::istream& in) {
    if (!part)
        return false;
    // Set before the header is parsed, as in readPlyBody, so the stream's own locale has no say in
    // how numbers are read.
    in.imbue(std::locale::classic());
    PlyHeader ply(in);
    if (!ply.read())
        return false;
    const PlyElement* vertices = ply.findElement("vertex");
    if (!vertices || !vertices->countExact)
        return false;
    part->setCount(static_cast<uint64_t>(vertices->count));
    return true;
}

}  // namespace

// The overloads expose the template for the three part types while its body stays private to this
// source file.
bool readPlyVertexCount(PointCloudTracks* part, std::istream& in) {
    return readVertexCountInto(part, in);
}

bool readPlyVertexCount(PointCloudPoints* part, std::istream& in) {
    return readVertexCountInto(part, in);
}

bool readPlyVertexCount(PointCloudProjections* part, std::istream& in) {
    return readVertexCountInto(part, in);
}
