/*
 * Reads the tag directories of EXIF and MPF metadata blocks and stores the values of known tags as
 * image properties. The two block parsers check a signature and the byte-order mark, then walk a
 * directory or a chain of them; a third entry point reads one directory for a caller that already
 * knows its place and byte order. Tag tables decide which entries are kept, under which key, and
 * which ones lead to a sub-directory. Offsets inside a block count from its byte-order mark, and
 * the fixed-width reads go through bounds-checked accessors that also apply the byte order. An
 * entry that is unknown, of unknown type or out of bounds is skipped without failing the parse.
 */
#include "foundation/imageio/exif.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "foundation/image_properties.h"
#include "foundation/typed_value.h"

namespace {

// A row holds the property key, the tag number and, for a directory pointer, the table of the
// directory it leads to. Row order is free because lookup is linear, but the closing row with key
// -1 must stay: it is the only thing that stops the search.
constexpr ExifTagRow kExifRows[] = {
    {ImageKey::ExposureTime, 0x829A, nullptr},          {ImageKey::FNumber, 0x829D, nullptr},
    {ImageKey::ISOSpeedRatings, 0x8827, nullptr},       {ImageKey::DateTimeOriginal, 0x9003, nullptr},
    {ImageKey::ShutterSpeedValue, 0x9201, nullptr},     {ImageKey::ApertureValue, 0x9202, nullptr},
    {ImageKey::FocalLength, 0x920A, nullptr},           {ImageKey::FocalPlaneXResolution, 0xA20E, nullptr},
    {ImageKey::FocalPlaneYResolution, 0xA20F, nullptr}, {ImageKey::FocalPlaneResolutionUnit, 0xA210, nullptr},
    {ImageKey::FocalLengthIn35mmFilm, 0xA405, nullptr}, {ImageKey::PixelXDimension, 0xA002, nullptr},
    {ImageKey::PixelYDimension, 0xA003, nullptr},       {-1, 0, nullptr},
};

// These small tag numbers have meaning only inside the GPS directory, so they need a table of
// their own. The Ref values are stored beside the coordinates and are not applied to them here.
constexpr ExifTagRow kGpsRows[] = {
    {ImageKey::GPSLatitudeRef, 1, nullptr},
    {ImageKey::GPSLatitude, 2, nullptr},
    {ImageKey::GPSLongitudeRef, 3, nullptr},
    {ImageKey::GPSLongitude, 4, nullptr},
    {ImageKey::GPSAltitudeRef, 5, nullptr},
    {ImageKey::GPSAltitude, 6, nullptr},
    {-1, 0, nullptr},
};

// Key 0 rows are directory pointers: only their sub-directory is read.
constexpr ExifTagRow kMainRows[] = {
    {ImageKey::ImageDescription, 0x010E, nullptr},
    {ImageKey::Make, 0x010F, nullptr},
    {ImageKey::Model, 0x0110, nullptr},
    {ImageKey::Orientation, 0x0112, nullptr},
    {ImageKey::Software, 0x0131, nullptr},
    {ImageKey::DateTime, 0x0132, nullptr},
    {ImageKey::Artist, 0x013B, nullptr},
    {0, 0x8769, kExifRows},
    {0, 0x8825, kGpsRows},
    {-1, 0, nullptr},
};

// Keys do not run in step with the tags (0xB101 is base + 3, 0xB205 is base + 8), so a new row
// needs both numbers written out.
constexpr ExifTagRow kMpfRows[] = {
    {ImageKey::MPFBase + 0, 0xB000, nullptr},   // MPFVersion
    {ImageKey::MPFBase + 1, 0xB001, nullptr},   // NumberOfImages
    {ImageKey::MPFBase + 2, 0xB002, nullptr},   // MPEntry, 16 bytes per image
    {ImageKey::MPFBase + 3, 0xB101, nullptr},   // IndividualNum
    {ImageKey::MPFBase + 8, 0xB205, nullptr},   // ConvergenceAngle
    {ImageKey::MPFBase + 9, 0xB206, nullptr},   // BaselineLength
    {ImageKey::MPFBase + 10, 0xB207, nullptr},  // VerticalDivergence
    {ImageKey::MPFBase + 11, 0xB208, nullptr},  // AxisDistanceX
    {ImageKey::MPFBase + 12, 0xB209, nullptr},  // AxisDistanceY
    {ImageKey::MPFBase + 13, 0xB20A, nullptr},  // AxisDistanceZ
    {ImageKey::MPFBase + 14, 0xB20B, nullptr},  // YawAngle
    {ImageKey::MPFBase + 15, 0xB20C, nullptr},  // PitchAngle
    {ImageKey::MPFBase + 16, 0xB20D, nullptr},  // RollAngle
    {-1, 0, nullptr},
};

// The TIFF structure of a block: base is the byte-order mark, size the bytes from there to the end.
struct Block {
    // Borrowed, not owned: the buffer must outlive the parse call.
    const unsigned char* base;
    uint64_t size;
    bool bigEndian;

    // Subtracting only after position <= size is known keeps the test free of wraparound, which
    // position + bytes would not be. With size 100 and position 98, 4 bytes fail because only 2
    // remain.
    bool holds(uint64_t position, uint64_t bytes) const {
        return position <= size && bytes <= size - position;
    }
    // Out of range gives 0, the same as a stored zero, so callers that must tell the two apart
    // call holds first. The bytes 01 12 read as 0x0112 in big-endian order and as 0x1201 in
    // little-endian order.
    uint16_t read16(uint64_t position) const {
        if (!holds(position, 2)) {
            return 0;
        }
        const unsigned char* p = base + position;
        return bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
    }
    uint32_t read32(uint64_t position) const {
        if (!holds(position, 4)) {
            return 0;
        }
        const unsigned char* p = base + position;
        // The bytes are widened to unsigned before the shift; as a promoted int, a byte of 0x80 or
        // more shifted by 24 would reach the sign bit.
        return bigEndian ? static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                               static_cast<uint32_t>(p[2]) << 8 | p[3]
                         : static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
                               static_cast<uint32_t>(p[1]) << 8 | p[0];
    }
    // The byte order governs the order of the two halves as well as the bytes within them, so
    // big-endian data has its high half first.
    uint64_t read64(uint64_t position) const {
        const uint64_t first = read32(position);
        const uint64_t second = read32(position + 4);
        return bigEndian ? first << 32 | second : second << 32 | first;
    }
};

// The numbers are the type codes stored in the directory entries and must not be renumbered.
enum FieldType : uint16_t {
    Byte = 1,
    Ascii = 2,
    Short = 3,
    Long = 4,
    Rational = 5,
    SByte = 6,
    Undefined = 7,
    SShort = 8,
    SLong = 9,
    SRational = 10,
    Float = 11,
    Double = 12,
};

// Bytes per element; 0 marks an unknown type, which makes the total length 0 and so has the entry
// skipped.
uint64_t elementSize(uint16_t type) {
    switch (type) {
        case Byte:
        case Ascii:
        case SByte:
        case Undefined:
            return 1;
        case Short:
        case SShort:
            return 2;
        case Long:
        case SLong:
        case Float:
            return 4;
        case Rational:
        case SRational:
        case Double:
            return 8;
        default:
            return 0;
    }
}

// Returns the first row with the tag, including directory pointers, or null for a tag the table
// does not list.
const ExifTagRow* findRow(const ExifTagRow* table, uint16_t tag) {
    for (const ExifTagRow* row = table; row->key != -1; ++row) {
        if (row->tag == tag) {
            return row;
        }
    }
    return nullptr;
}

// Numerator/denominator pairs as quotients; false (the entry is dropped) for n/0 with n != 0.
template <class I>
bool rationals(const Block& block, uint64_t position, uint32_t count, std::vector<double>& out) {
    out.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const I numerator = static_cast<I>(block.read32(position + 8ull * i));
        const I denominator = static_cast<I>(block.read32(position + 8ull * i + 4));
        // Tested before the denominator, so 0/0 counts as 0 and does not drop the entry.
        if (numerator == 0) {
            out[i] = 0.0;
        } else if (denominator == 0) {
            // One bad pair rejects the whole entry, and out is left partly filled, so the caller
            // must discard it.
            return false;
        } else {
            out[i] = static_cast<double>(numerator) / static_cast<double>(denominator);
        }
    }
    return true;
}

// Builds an array by calling read for each index. The count must already be checked against the
// block, since it sets the size of the allocation.
template <class T, class Read>
std::vector<T> elements(uint32_t count, const Read& read) {
    std::vector<T> out(count);
    for (uint32_t i = 0; i < count; ++i) {
        out[i] = read(i);
    }
    return out;
}

// The value of one entry whose bytes lie whole within the block; Empty when it is not stored.
TypedValue fieldValue(const Block& block, uint16_t type, uint32_t count, uint64_t position) {
    // Single-byte types can be handed over from here directly, having no byte order; wider ones go
    // through the block's readers, which also removes any need for alignment.
    const unsigned char* bytes = block.base + position;
    switch (type) {
        case Byte:
        case Undefined:
            return TypedValue::fromUInt8Buffer(bytes, count);
        case SByte:
            return TypedValue::fromInt8Buffer(reinterpret_cast<const int8_t*>(bytes), count);
        case Ascii:
            return TypedValue::fromString(tagText(reinterpret_cast<const char*>(bytes), count));
        case Short:
            return TypedValue::fromUInt16Array(
                elements<uint16_t>(count, [&](uint32_t i) { return block.read16(position + 2ull * i); }));
        case SShort:
            return TypedValue::fromInt16Array(elements<int16_t>(
                count, [&](uint32_t i) { return static_cast<int16_t>(block.read16(position + 2ull * i)); }));
        case Long:
            return TypedValue::fromUInt32Array(
                elements<uint32_t>(count, [&](uint32_t i) { return block.read32(position + 4ull * i); }));
        case SLong:
            return TypedValue::fromInt32Array(elements<int32_t>(
                count, [&](uint32_t i) { return static_cast<int32_t>(block.read32(position + 4ull * i)); }));
        case Float:
            return TypedValue::fromFloatArray(elements<float>(count, [&](uint32_t i) {
                const uint32_t bits = block.read32(position + 4ull * i);
                float v;
                // Copies the bit pattern instead of converting the number: 0x3F800000 becomes 1.0,
                // not 1065353216.
                std::memcpy(&v, &bits, sizeof(v));
                return v;
            }));
        case Double:
            return TypedValue::fromDoubleArray(elements<double>(count, [&](uint32_t i) {
                const uint64_t bits = block.read64(position + 8ull * i);
                double v;
                std::memcpy(&v, &bits, sizeof(v));
                return v;
            }));
        case Rational:
        case SRational: {
            std::vector<double> quotients;
            const bool ok = type == Rational ? rationals<uint32_t>(block, position, count, quotients)
                                             : rationals<int32_t>(block, position, count, quotients);
            return ok ? TypedValue::fromDoubleArray(quotients) : TypedValue();
        }
        default:
            return TypedValue();
    }
}

void readDirectory(const Block& block, uint64_t offset, const ExifTagRow* table,
                   ImageProperties& properties) {
    // An offset outside the block reads as a count of 0, so the loop does not run.
    const uint16_t entries = block.read16(offset);
    for (uint32_t i = 0; i < entries; ++i) {
        // An entry takes 12 bytes after the 2-byte count: tag, type, element count, then a 4-byte
        // value or offset. In a directory at 8, the second entry starts at 22.
        const uint64_t entry = offset + 2 + 12ull * i;
        // A cut entry would read its missing fields as 0, and a value offset of 0 points at the
        // byte-order mark: the directory ends with the last whole entry.
        if (!block.holds(entry, 12)) {
            break;
        }
        const uint16_t tag = block.read16(entry);
        // The type comes from the entry and is not compared with the tag, so one key may hold a
        // 16-bit array from one block and a 32-bit array from another.
        const uint16_t type = block.read16(entry + 2);
        const uint32_t count = block.read32(entry + 4);
        const uint32_t field = block.read32(entry + 8);
        const ExifTagRow* row = findRow(table, tag);
        if (!row) {
            continue;
        }
        // For a pointer row the field is taken as the offset of the sub-directory, whatever type
        // and count the entry states.
        if (row->subTable) {
            // The tables nest only once (main -> Exif or GPS), so this recursion is bounded.
            readDirectory(block, field, row->subTable, properties);
            continue;
        }
        // The product is 64-bit, so even the largest count times 8 cannot overflow and slip past
        // the bounds check.
        const uint64_t length = elementSize(type) * count;
        // Values of up to 4 bytes sit in the entry itself. Two Shorts (4 bytes) are read in place,
        // while one Rational (8 bytes) is read at the offset in the field.
        const uint64_t position = length <= 4 ? entry + 8 : field;
        if (length == 0 || !block.holds(position, length)) {
            continue;
        }
        TypedValue value = fieldValue(block, type, count, position);
        if (value.isValid()) {
            // A repeated tag replaces the earlier value, also across chained directories; a repeat
            // that gives no valid value leaves the earlier one.
            properties[row->key] = std::move(value);
        }
    }
}

// Checks the signature and the byte-order mark after it, then reads the first directory and, when
// wholeChain is set, the directories chained after it. A chain that comes back to a directory
// already read ends there.
bool parseBlock(const unsigned char* payload, size_t length, const char* signature, size_t signatureLength,
                const ExifTagRow* table, bool wholeChain, ImageProperties& properties) {
    // The length is tested before memcmp so that a short payload is not read past its end; the
    // last test makes room for the 4-byte mark.
    if (!payload || length < signatureLength || std::memcmp(payload, signature, signatureLength) != 0 ||
        length < signatureLength + 4) {
        return false;
    }
    const unsigned char* mark = payload + signatureLength;
    Block block{mark, length - signatureLength, false};
    if (mark[0] == 'I' && mark[1] == 'I' && mark[2] == 0x2A && mark[3] == 0) {
        block.bigEndian = false;
    } else if (mark[0] == 'M' && mark[1] == 'M' && mark[2] == 0 && mark[3] == 0x2A) {
        block.bigEndian = true;
    } else {
        return false;
    }
    std::set<uint32_t> visited;
    // A block with fewer than 8 bytes from the mark reads 0 here, so the result is true with
    // nothing stored. True means the header was recognised, not that properties were found.
    uint32_t offset = block.read32(4);
    // Offset 0 ends the chain. The set stops loops: in a chain 8, 200, 8 the second 8 fails to
    // insert.
    while (offset != 0 && visited.insert(offset).second) {
        readDirectory(block, offset, table, properties);
        // The link to the next directory follows the last entry: at offset 8 with 3 entries it
        // lies at 8 + 2 + 36 = 46.
        const uint64_t next = offset + 2 + 12ull * block.read16(offset);
        if (!wholeChain || !block.holds(next, 4)) {
            break;
        }
        offset = block.read32(next);
    }
    return true;
}

}  // namespace

const ExifTagRow* exifMainTable() {
    return kMainRows;
}
const ExifTagRow* exifSubTable() {
    return kExifRows;
}
const ExifTagRow* exifGpsTable() {
    return kGpsRows;
}
const ExifTagRow* mpfTable() {
    return kMpfRows;
}

bool parseExifBlock(const unsigned char* payload, size_t length, ImageProperties& properties) {
    // The directory after the main image's describes its thumbnail, whose values must not replace
    // the image's own.
    return parseBlock(payload, length, "Exif\0\0", 6, kMainRows, false, properties);
}

bool parseMpfBlock(const unsigned char* payload, size_t length, ImageProperties& properties) {
    // The MP index directory is followed by the attribute directory of the first image.
    return parseBlock(payload, length, "MPF\0", 4, kMpfRows, true, properties);
}

// Takes offset relative to base and reads that directory plus the sub-directories its table names,
// without following the chain. Both pointers must belong to the same buffer; null or reversed ones
// leave properties untouched.
void parseExifDirectory(const unsigned char* base, const unsigned char* end, uint32_t offset, bool bigEndian,
                        const ExifTagRow* table, ImageProperties& properties) {
    if (!base || !end || end < base || !table) {
        return;
    }
    readDirectory(Block{base, static_cast<uint64_t>(end - base), bigEndian}, offset, table, properties);
}
