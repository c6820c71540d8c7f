/*
 * Builds small TIFF structures byte by byte, wraps them in Exif or MPF signatures and checks what
 * the parsers store in an ImageProperties map. Field values made by the short helpers go into
 * TiffBlock::directory, which returns the offset that a later pointer field, chain link or
 * setFirst needs, so directories are usually written from the innermost outwards. Once the offsets
 * are in place, payload copies the block behind its signature and the parser under test reads that
 * copy. Most layouts are built in both byte orders, since the parsed values must not depend on the
 * order. The remaining tests aim at refused headers, offsets beyond the block, directory loops,
 * and every truncation and many corruptions of a valid block.
 */
#include "foundation/imageio/exif.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "foundation/image_properties.h"
#include "foundation/typed_value.h"

namespace {

// One directory entry. `units` are the value's units in file order: bytes for BYTE, ASCII,
// SBYTE and UNDEFINED, 16-bit for SHORT and SSHORT, 32-bit for LONG, SLONG, FLOAT and each half of a
// rational, 64-bit for DOUBLE. A non-zero `forcedOffset` replaces the value field.
struct Field {
    uint16_t tag;
    uint16_t type;
    // Counts values, not units or bytes: a rational adds one here but two entries to units. It is
    // kept apart from units so that a test can state a count the data does not have.
    uint32_t count;
    std::vector<uint64_t> units;
    // Zero means that directory places the value itself, so an offset of 0 cannot be forced
    // through this member.
    uint32_t forcedOffset = 0;
};

// Gives the width of one unit, not of one value: types 5 and 10 answer 4 because a rational is
// stored as two separate 32-bit units, each byte-swapped on its own. The one-byte types 1, 2, 6
// and 7 fall to the default.
int unitBytes(uint16_t type) {
    switch (type) {
        case 3:
        case 8:
            return 2;
        case 4:
        case 5:
        case 9:
        case 10:
        case 11:
            return 4;
        case 12:
            return 8;
        default:
            return 1;
    }
}

// The count includes the closing zero, as TIFF requires for ASCII: "N" becomes two units with
// count 2 and fits the value field, while "Make" takes 5 bytes and goes out of line.
Field ascii(uint16_t tag, const std::string& text) {
    Field f{tag, 2, static_cast<uint32_t>(text.size() + 1), {}};
    for (unsigned char c : text) {
        f.units.push_back(c);
    }
    f.units.push_back(0);
    return f;
}

Field shorts(uint16_t tag, std::vector<uint64_t> values) {
    return {tag, 3, static_cast<uint32_t>(values.size()), values};
}

Field longs(uint16_t tag, std::vector<uint64_t> values) {
    return {tag, 4, static_cast<uint32_t>(values.size()), values};
}

// Takes numerators and denominators in one flat list, so its length must be even: {52, 1, 30, 1,
// 1234, 100} gives count 3 and 24 bytes. The signed form changes only the type number; negative
// halves come in through negative().
Field rationals(uint16_t tag, std::vector<uint64_t> pairs, bool isSigned = false) {
    return {tag, static_cast<uint16_t>(isSigned ? 10 : 5), static_cast<uint32_t>(pairs.size() / 2), pairs};
}

Field bytes(uint16_t tag, uint16_t type, std::vector<uint64_t> values) {
    return {tag, type, static_cast<uint32_t>(values.size()), values};
}

// A TIFF structure in either byte order: header first, then directories appended one by one,
// each followed by its out-of-line values.
class TiffBlock {
public:
    explicit TiffBlock(bool bigEndian) : big_(bigEndian) {
        // Both marks lie in one array: bytes 0 to 3 are the little-endian one, bytes 4 to 7 the
        // big-endian one.
        const unsigned char mark[] = {'I', 'I', 0x2A, 0, 'M', 'M', 0, 0x2A};
        data.assign(mark + (big_ ? 4 : 0), mark + (big_ ? 8 : 4));
        // The first-directory offset starts as 8, the byte right after this header. A block whose
        // first directory is not the first one appended must call setFirst.
        put(8, 4);
    }

    // Appends one directory and returns its offset from the TIFF header, which is what pointer
    // fields and chain links store. Since a directory is only known by that offset after it is
    // written, targets are appended first; a loop has to be closed with patch afterwards.
    uint32_t directory(const std::vector<Field>& fields, uint32_t next = 0) {
        const uint32_t at = static_cast<uint32_t>(data.size());
        // Out-of-line values begin after the 2-byte entry count, 12 bytes an entry and the 4-byte
        // link. Three entries at offset 8 put them at 8 + 2 + 36 + 4 = 50.
        uint32_t values = at + 2 + 12 * static_cast<uint32_t>(fields.size()) + 4;
        std::vector<unsigned char> outOfLine;
        put(fields.size(), 2);
        for (const Field& f : fields) {
            put(f.tag, 2);
            put(f.type, 2);
            put(f.count, 4);
            std::vector<unsigned char> value;
            for (uint64_t u : f.units) {
                append(value, u, unitBytes(f.type));
            }
            // A forced offset drops the value's bytes altogether. Nothing joins outOfLine, so the
            // offsets of the entries after it stay right.
            if (f.forcedOffset != 0) {
                put(f.forcedOffset, 4);
            } else if (value.size() <= 4) {
                // Short values sit at the start of the four-byte field in either byte order, so
                // the zeros go behind them: a big-endian SHORT 6 is stored as 00 06 00 00.
                value.resize(4, 0);
                data.insert(data.end(), value.begin(), value.end());
            } else {
                // The link and outOfLine are not yet in data, so the offset is computed from the
                // values gathered so far instead of from data.size().
                put(values + outOfLine.size(), 4);
                outOfLine.insert(outOfLine.end(), value.begin(), value.end());
            }
        }
        put(next, 4);
        data.insert(data.end(), outOfLine.begin(), outOfLine.end());
        return at;
    }

    void setFirst(uint32_t offset) { patch(4, offset); }
    // Overwrites four bytes in the block's byte order. The position counts from the TIFF header,
    // not from the payload's signature, and all four bytes must already exist, because nothing
    // here checks the range or grows the data.
    void patch(size_t at, uint32_t value) {
        std::vector<unsigned char> v;
        append(v, value, 4);
        std::memcpy(&data[at], v.data(), 4);
    }

    // Returns a copy, so patches have to be made before the call. The signature goes in front
    // without touching any offset, as offsets count from the TIFF header behind it.
    std::vector<unsigned char> payload(const char* signature, size_t signatureBytes) const {
        std::vector<unsigned char> out(signature, signature + signatureBytes);
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }

    std::vector<unsigned char> data;

private:
    void append(std::vector<unsigned char>& out, uint64_t value, int n) const {
        for (int i = 0; i < n; ++i) {
            // Big-endian output starts with the highest of the n bytes, little-endian with the
            // lowest: 0x0112 in two bytes gives 01 12 or 12 01. Bits above the n bytes are
            // dropped.
            const int shift = 8 * (big_ ? n - 1 - i : i);
            out.push_back(static_cast<unsigned char>(value >> shift));
        }
    }
    void put(uint64_t value, int n) { append(data, value, n); }

    bool big_;
};

// The overload follows the argument, so the literal has to match the field's type: a double such
// as 1234.5 for type 12, a float such as 2.5f for type 11. A double in a type 11 field would be
// cut to its low 32 bits.
uint64_t bitsOf(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof(u));
    return u;
}

uint64_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof(u));
    return u;
}

// Keeps the two's complement pattern in 32 bits: -3 becomes 0xFFFFFFFD, which a signed type must
// read back as -3.
uint64_t negative(int32_t v) {
    return static_cast<uint32_t>(v);
}

// The camera block the tests share: main directory, thumbnail directory, Exif and GPS
// sub-directories, with one field of every type somewhere.
std::vector<unsigned char> cameraBlock(bool bigEndian) {
    TiffBlock b(bigEndian);
    // Being the first directory appended, it lies at offset 8. The Interoperability pointer below
    // holds that same 8, so it points at a readable directory and is left alone only because the
    // parser does not follow it.
    const uint32_t exif = b.directory({
        rationals(0x829A, {1, 250}),                           // ExposureTime
        rationals(0x829D, {28, 10}),                           // FNumber
        shorts(0x8827, {400}),                                 // ISOSpeedRatings
        ascii(0x9003, "2024:05:06 07:08:09"),                  // DateTimeOriginal
        rationals(0x9201, {negative(-3), 1}, true),            // ShutterSpeedValue
        rationals(0x9202, {0, 0}),                             // ApertureValue
        rationals(0x920A, {5, 0}),                             // FocalLength: impossible
        Field{0xA20E, 12, 1, {bitsOf(1234.5)}},                // FocalPlaneXResolution as DOUBLE
        Field{0xA20F, 11, 2, {bitsOf(2.5f), bitsOf(-0.25f)}},  // FocalPlaneYResolution as FLOAT
        Field{0xA210, 8, 2, {static_cast<uint16_t>(-2), 3}},   // FocalPlaneResolutionUnit as SSHORT
        Field{0xA405, 9, 2, {negative(-70000), 35}},           // FocalLengthIn35mmFilm as SLONG
        longs(0xA005, {8}),                                    // Interoperability pointer: not followed
        longs(0xA002, {6000}),                                 // PixelXDimension
        shorts(0xA003, {4000}),                                // PixelYDimension
    });
    const uint32_t gps = b.directory({
        ascii(1, "N"),
        rationals(2, {52, 1, 30, 1, 1234, 100}),
        ascii(3, "E"),
        rationals(4, {13, 1, 24, 1, 0, 1}),
        bytes(5, 1, {1}),
        rationals(6, {12345, 10}),
    });
    // The thumbnail's directory repeats tags of the main image with values of its own.
    const uint32_t thumbnail =
        b.directory({shorts(0x0112, {1}), ascii(0x0110, "Thumbnail"), ascii(0x0131, "Tool")});
    Field paddedMake = ascii(0x010F, "Canon  ");  // blank-padded, then two zero bytes
    // The unit and the count must grow together. Seven characters, the zero from ascii and this
    // one make 9 bytes, of which the parser keeps five characters and reports a count of 6.
    paddedMake.units.push_back(0);
    ++paddedMake.count;
    const uint32_t main = b.directory(
        {
            ascii(0x010E, "caf\xE9"),
            paddedMake,
            ascii(0x0110, "Camera Model 5D "),
            shorts(0x0112, {6}),
            bytes(0x013B, 6, {0x80, 0x7F, 0xFF}),  // Artist as SBYTE
            rationals(0x920A, {50, 1}),            // FocalLength outside the Exif directory: ignored
            longs(0x8769, {exif}),
            longs(0x8825, {gps}),
        },
        thumbnail);
    // Needed because the main directory is appended last; the default offset of 8 would make the
    // parser start in the Exif sub-directory.
    b.setFirst(main);
    return b.payload("Exif\0\0", 6);
}

ImageProperties parsedExif(const std::vector<unsigned char>& payload, bool expected = true) {
    ImageProperties p;
    // EXPECT is used because ASSERT cannot leave a function that returns a value. The map comes
    // back even when the answer was wrong, so the caller's own checks still run.
    EXPECT_EQ(parseExifBlock(payload.data(), payload.size(), p), expected);
    return p;
}

// Kind and count are compared first, so a different shape is reported as such. A failing ASSERT
// leaves only this helper; the calling test carries on with its next key.
void expectSameValue(const TypedValue& a, const TypedValue& b, int key) {
    ASSERT_EQ(a.kind(), b.kind()) << "key " << key;
    ASSERT_EQ(a.count(), b.count()) << "key " << key;
    EXPECT_EQ(a.toString(), b.toString()) << "key " << key;
    EXPECT_EQ(a.toDoubleVector(), b.toDoubleVector()) << "key " << key;
}

TEST(Exif, CameraBlockGivesTheSameValuesInBothByteOrders) {
    const ImageProperties little = parsedExif(cameraBlock(false));
    const ImageProperties big = parsedExif(cameraBlock(true));
    // Equal sizes together with every little-endian key being found in the big-endian map make the
    // two key sets the same. The detailed checks further down can then look at the little-endian
    // map alone.
    ASSERT_EQ(little.size(), big.size());
    for (const auto& entry : little) {
        ASSERT_EQ(big.count(entry.first), 1u) << "key " << entry.first;
        expectSameValue(entry.second, big.at(entry.first), entry.first);
    }

    const ImageProperties& p = little;
    const auto value = [&](int key) { return imageProperty(p, key, TypedValue()); };
    // Texts lose their padding: count is then the text's length + 1.
    EXPECT_EQ(value(ImageKey::Make).kind(), TypedValue::String);
    EXPECT_EQ(value(ImageKey::Make).toString(), "Canon");
    EXPECT_EQ(value(ImageKey::Make).count(), 6u);
    EXPECT_EQ(value(ImageKey::Model).toString(), "Camera Model 5D");
    EXPECT_EQ(value(ImageKey::ImageDescription).toString(), "caf\x69");  // 0xE9 masked to 7 bits
    // The main image's values stand; the thumbnail's directory is not read.
    EXPECT_EQ(value(ImageKey::Orientation).toInt(), 6);
    EXPECT_EQ(value(ImageKey::Orientation).kind(), TypedValue::UInt16);
    EXPECT_EQ(p.count(ImageKey::Software), 0u);
    EXPECT_EQ(value(ImageKey::PixelXDimension).toInt(), 6000);
    EXPECT_EQ(value(ImageKey::PixelYDimension).toInt(), 4000);
    EXPECT_EQ(value(ImageKey::Artist).kind(), TypedValue::Int8);
    EXPECT_EQ(value(ImageKey::Artist).toIntVector(), (std::vector<int32_t>{-128, 127, -1}));

    EXPECT_EQ(value(ImageKey::ExposureTime).kind(), TypedValue::Double);
    EXPECT_DOUBLE_EQ(value(ImageKey::ExposureTime).toDouble(), 0.004);
    EXPECT_DOUBLE_EQ(value(ImageKey::FNumber).toDouble(), 2.8);
    EXPECT_EQ(value(ImageKey::ISOSpeedRatings).toInt(), 400);
    EXPECT_EQ(value(ImageKey::DateTimeOriginal).toString(), "2024:05:06 07:08:09");
    EXPECT_DOUBLE_EQ(value(ImageKey::ShutterSpeedValue).toDouble(), -3.0);
    EXPECT_EQ(value(ImageKey::ApertureValue).kind(), TypedValue::Double);
    // A rational of 0/0 is stored as 0.0, whereas 5/0 for FocalLength leaves no entry at all.
    EXPECT_EQ(value(ImageKey::ApertureValue).toDouble(), 0.0);
    EXPECT_EQ(p.count(ImageKey::FocalLength), 0u);  // 5/0 here, and the main directory's is ignored
    EXPECT_EQ(value(ImageKey::FocalPlaneXResolution).kind(), TypedValue::Double);
    EXPECT_EQ(value(ImageKey::FocalPlaneXResolution).toDouble(), 1234.5);
    EXPECT_EQ(value(ImageKey::FocalPlaneYResolution).kind(), TypedValue::Float);
    EXPECT_EQ(value(ImageKey::FocalPlaneYResolution).toFloatVector(), (std::vector<float>{2.5f, -0.25f}));
    EXPECT_EQ(value(ImageKey::FocalPlaneResolutionUnit).kind(), TypedValue::Int16);
    EXPECT_EQ(value(ImageKey::FocalPlaneResolutionUnit).toIntVector(), (std::vector<int32_t>{-2, 3}));
    EXPECT_EQ(value(ImageKey::FocalLengthIn35mmFilm).kind(), TypedValue::Int32);
    EXPECT_EQ(value(ImageKey::FocalLengthIn35mmFilm).toIntVector(), (std::vector<int32_t>{-70000, 35}));

    EXPECT_EQ(value(ImageKey::GPSLatitudeRef).toString(), "N");
    EXPECT_EQ(value(ImageKey::GPSLatitude).kind(), TypedValue::Double);
    // Exact comparison works here: dividing 1234 by 100 in double arithmetic rounds to the double
    // nearest 12.34, which is also what the literal gives.
    EXPECT_EQ(value(ImageKey::GPSLatitude).toDoubleVector(), (std::vector<double>{52.0, 30.0, 12.34}));
    EXPECT_EQ(value(ImageKey::GPSLongitude).toDoubleVector(), (std::vector<double>{13.0, 24.0, 0.0}));
    EXPECT_EQ(value(ImageKey::GPSAltitudeRef).kind(), TypedValue::UInt8);
    EXPECT_EQ(value(ImageKey::GPSAltitudeRef).toInt(), 1);
    EXPECT_DOUBLE_EQ(value(ImageKey::GPSAltitude).toDouble(), 1234.5);
}

TEST(Exif, RefusesWrongSignaturesAndMarks) {
    const std::vector<unsigned char> good = cameraBlock(false);
    struct Case {
        const char* name;
        std::vector<unsigned char> payload;
    };
    std::vector<Case> cases = {
        {"five bytes", std::vector<unsigned char>(good.begin(), good.begin() + 5)},
        {"no room for the mark", std::vector<unsigned char>(good.begin(), good.begin() + 9)},
        {"wrong signature", good},
        {"II with the big-endian magic", good},
        {"MM with the little-endian magic", cameraBlock(true)},
    };
    // Index 4 is the first of the two zeros after "Exif". The mark begins at index 6, so indexes 8
    // and 9 used below are its magic number, swapped there to contradict the II or MM in front of
    // it.
    cases[2].payload[4] = 'x';
    cases[3].payload[8] = 0;
    cases[3].payload[9] = 0x2A;
    cases[4].payload[8] = 0x2A;
    cases[4].payload[9] = 0;
    for (const Case& c : cases) {
        ImageProperties p;
        EXPECT_FALSE(parseExifBlock(c.payload.data(), c.payload.size(), p)) << c.name;
        EXPECT_TRUE(p.empty()) << c.name;
    }
    // A valid mark without any directory is still a block.
    const unsigned char empty[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0};
    ImageProperties p;
    EXPECT_TRUE(parseExifBlock(empty, sizeof(empty), p));
    EXPECT_TRUE(p.empty());
}

TEST(Exif, OffsetsOutsideTheBlockAreSkipped) {
    for (bool big : {false, true}) {
        TiffBlock b(big);
        Field lost = ascii(0x010F, "A long maker name");
        // The 18 bytes of this text added to 0xFFFFFFF0 would wrap to 2 in 32-bit arithmetic and
        // seem to lie inside the block.
        lost.forcedOffset = 0xFFFFFFF0u;
        Field huge = shorts(0x0112, {1, 2, 3});
        // Two bytes for each of 0xFFFFFFFF values is 0x1FFFFFFFE. Cut to 32 bits and added to
        // offset 8 it would wrap to 6, so the length must be worked out in a wider type.
        huge.count = 0xFFFFFFFFu;  // byte length far beyond the block
        huge.forcedOffset = 8;
        const uint32_t main = b.directory({
            lost,
            huge,
            longs(0x8769, {0x7FFFFFF0u}),  // Exif directory outside the block
            longs(0x8825, {0xFFFFFFFFu}),  // GPS directory outside the block
            ascii(0x0110, "Model"),
            ascii(0x0131, "Tool"),
        });
        b.setFirst(main);
        const ImageProperties p = parsedExif(b.payload("Exif\0\0", 6));
        EXPECT_EQ(p.count(ImageKey::Make), 0u);
        EXPECT_EQ(p.count(ImageKey::Orientation), 0u);
        EXPECT_EQ(imageProperty(p, ImageKey::Model, TypedValue()).toString(), "Model");
        EXPECT_EQ(imageProperty(p, ImageKey::Software, TypedValue()).toString(), "Tool");
        // Model and Software stand after the four unusable entries, so finding exactly these two
        // shows that a dropped entry does not end the directory.
        EXPECT_EQ(p.size(), 2u);
    }
}

// The attribute directory is written first so that the index can link to it. Both carry the same
// version value, so the result does not depend on which of them is stored last.
std::vector<unsigned char> twoImageIndex(bool big) {
    TiffBlock b(big);
    const uint32_t attributes = b.directory({
        bytes(0xB000, 7, {'0', '1', '0', '0'}), longs(0xB101, {1}),
        rationals(0xB205, {negative(-15), 10}, true),  // ConvergenceAngle
        rationals(0xB206, {77, 1000}),                 // BaselineLength
    });
    std::vector<uint64_t> entries;
    for (int i = 0; i < 32; ++i) {
        // Gives 32 different bytes from 1 to 218, so that a swapped or shifted byte shows.
        entries.push_back(static_cast<uint64_t>(i * 7 + 1));
    }
    const uint32_t index = b.directory(
        {bytes(0xB000, 7, {'0', '1', '0', '0'}), longs(0xB001, {2}), bytes(0xB002, 7, entries)}, attributes);
    b.setFirst(index);
    return b.payload("MPF\0", 4);
}

TEST(Exif, DirectoryLoopsEnd) {
    // An Exif sub-directory pointing back at the main directory is read once with the sub-table and
    // does not recurse.
    TiffBlock exif(false);
    const uint32_t main = exif.directory({ascii(0x010F, "Loop"), longs(0x8769, {0})});
    // The pointer was written as 0 because the directory's own offset was not known yet. Its value
    // field lies past the 2-byte count, the first 12-byte entry and the second entry's 8 bytes of
    // tag, type and count: 8 + 22 = 30.
    exif.patch(main + 2 + 12 + 8, main);
    exif.setFirst(main);
    EXPECT_EQ(imageProperty(parsedExif(exif.payload("Exif\0\0", 6)), ImageKey::Make, TypedValue()).toString(),
              "Loop");

    // MPF chains are followed: first -> second -> first again ends; so does a directory chained to
    // itself.
    TiffBlock b(false);
    const uint32_t first = b.directory({longs(0xB001, {2})});
    const uint32_t second = b.directory({longs(0xB101, {3})}, first);
    // With one entry, the link to the next directory follows the count and that entry, at first +
    // 14. Only this link needs patching; second could name first directly.
    b.patch(first + 2 + 12, second);
    b.setFirst(first);
    const std::vector<unsigned char> chain = b.payload("MPF\0", 4);
    ImageProperties p;
    ASSERT_TRUE(parseMpfBlock(chain.data(), chain.size(), p));
    EXPECT_EQ(imageProperty(p, ImageKey::MPFBase + 1, TypedValue()).toInt(), 2);
    EXPECT_EQ(imageProperty(p, ImageKey::MPFBase + 3, TypedValue()).toInt(), 3);

    TiffBlock self(true);
    const uint32_t only = self.directory({longs(0xB101, {8})});
    self.patch(only + 2 + 12, only);
    self.setFirst(only);
    const std::vector<unsigned char> selfChain = self.payload("MPF\0", 4);
    ImageProperties q;
    ASSERT_TRUE(parseMpfBlock(selfChain.data(), selfChain.size(), q));
    EXPECT_EQ(imageProperty(q, ImageKey::MPFBase + 3, TypedValue()).toInt(), 8);
}

// Every prefix and every single-byte corruption of a real block parses without reading outside
// it (the sanitizers watch the exactly sized copies), answers by whether signature and byte-order
// mark are intact, and stores only keys of its tables; a prefix keeps exactly the values it holds
// whole.
TEST(Exif, TruncatedAndCorruptedBlocksStayInside) {
    using Parser = bool (*)(const unsigned char*, size_t, ImageProperties&);
    struct Case {
        const char* name;
        std::vector<unsigned char> block;
        Parser parse;
        size_t headerBytes;  // signature and byte-order mark
        std::vector<const ExifTagRow*> tables;
    };
    std::vector<Case> cases;
    for (bool big : {false, true}) {
        cases.push_back({"exif",
                         cameraBlock(big),
                         parseExifBlock,
                         10,
                         {exifMainTable(), exifSubTable(), exifGpsTable()}});
        cases.push_back({"mpf", twoImageIndex(big), parseMpfBlock, 8, {mpfTable()}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<int32_t> keys;
        for (const ExifTagRow* table : c.tables) {
            // Stops at the row with key -1 and does not descend into subTable, so a case has to
            // list every table its parser can reach.
            for (const ExifTagRow* row = table; row->key != -1; ++row) {
                keys.insert(row->key);
            }
        }
        const auto onlyTableKeys = [&](const ImageProperties& p) {
            for (const auto& entry : p) {
                if (keys.count(entry.first) == 0) {
                    return false;
                }
            }
            return true;
        };
        ImageProperties whole;
        ASSERT_TRUE(c.parse(c.block.data(), c.block.size(), whole));
        // Runs from the empty prefix to the whole block. For n = 0 the vector's data() may be
        // null, so the parser has to judge the length before it touches the pointer.
        for (size_t n = 0; n <= c.block.size(); ++n) {
            std::vector<unsigned char> prefix(c.block.begin(), c.block.begin() + n);
            ImageProperties p;
            // The header alone is enough for true, even when the offset of the first directory is
            // cut off.
            EXPECT_EQ(c.parse(prefix.data(), prefix.size(), p), n >= c.headerBytes) << n;
            for (const auto& entry : p) {
                ASSERT_EQ(whole.count(entry.first), 1u) << n << " key " << entry.first;
                expectSameValue(entry.second, whole.at(entry.first), entry.first);
            }
        }
        for (size_t i = 0; i < c.block.size(); ++i) {
            // No flip is zero, so the byte always changes. The two valid marks differ in all four
            // bytes, so one changed byte can never turn one into the other, and any change within
            // the header must be refused.
            for (unsigned char flip : {0x01, 0x80, 0xFF}) {
                std::vector<unsigned char> bad(c.block);
                bad[i] ^= flip;
                ImageProperties p;
                const bool parsed = c.parse(bad.data(), bad.size(), p);
                EXPECT_EQ(parsed, i >= c.headerBytes) << i;
                EXPECT_TRUE(parsed || p.empty()) << i;
                // A changed tag or offset may lead to other values, so only the keys are checked
                // here, not what they hold.
                EXPECT_TRUE(onlyTableKeys(p)) << i;
            }
        }
    }
}

TEST(Mpf, TwoImageIndexAndAttributes) {
    for (bool big : {false, true}) {
        const std::vector<unsigned char> payload = twoImageIndex(big);
        ImageProperties p;
        ASSERT_TRUE(parseMpfBlock(payload.data(), payload.size(), p));
        const TypedValue version = imageProperty(p, ImageKey::MPFBase, TypedValue());
        EXPECT_EQ(version.kind(), TypedValue::UInt8);
        EXPECT_EQ(version.toUInt8Vector(), (std::vector<uint8_t>{'0', '1', '0', '0'}));
        const TypedValue images = imageProperty(p, ImageKey::MPFBase + 1, TypedValue());
        EXPECT_EQ(images.kind(), TypedValue::UInt32);
        EXPECT_EQ(images.toInt(), 2);
        const TypedValue entries = imageProperty(p, ImageKey::MPFBase + 2, TypedValue());
        EXPECT_EQ(entries.kind(), TypedValue::UInt8);
        ASSERT_EQ(entries.count(), 32u);
        EXPECT_EQ(entries.toUInt8Vector()[31], 31 * 7 + 1);  // bytes stay in file order
        EXPECT_EQ(imageProperty(p, ImageKey::MPFBase + 3, TypedValue()).toInt(), 1);
        EXPECT_EQ(imageProperty(p, ImageKey::MPFBase + 8, TypedValue()).kind(), TypedValue::Double);
        EXPECT_DOUBLE_EQ(imageProperty(p, ImageKey::MPFBase + 8, TypedValue()).toDouble(), -1.5);
        EXPECT_DOUBLE_EQ(imageProperty(p, ImageKey::MPFBase + 9, TypedValue()).toDouble(), 0.077);
    }
    const unsigned char shortBlock[] = {'M', 'P', 'F', 0, 'I', 'I', 0x2A};
    // The four bytes of "Exif" are followed by a valid mark exactly where an MPF block has its
    // own, so the signature is the only reason for refusal. The block above has the right
    // signature but one byte too few for the mark.
    const unsigned char exifBlock[] = {'E', 'x', 'i', 'f', 'I', 'I', 0x2A, 0};
    ImageProperties p;
    EXPECT_FALSE(parseMpfBlock(shortBlock, sizeof(shortBlock), p));
    EXPECT_FALSE(parseMpfBlock(exifBlock, sizeof(exifBlock), p));
    EXPECT_TRUE(p.empty());
}

TEST(Exif, DirectoryReaderUsesTheGivenTable) {
    TiffBlock b(true);
    const uint32_t gps = b.directory({ascii(1, "S"), rationals(6, {7, 2}), ascii(0x010F, "Make")});
    ImageProperties p;
    // Works on the bare TIFF data: base is the header itself, and the byte order comes from the
    // argument. Tag 0x010F belongs to the main table, so reading with the GPS table passes over
    // it.
    parseExifDirectory(b.data.data(), b.data.data() + b.data.size(), gps, true, exifGpsTable(), p);
    EXPECT_EQ(imageProperty(p, ImageKey::GPSLatitudeRef, TypedValue()).toString(), "S");
    EXPECT_DOUBLE_EQ(imageProperty(p, ImageKey::GPSAltitude, TypedValue()).toDouble(), 3.5);
    EXPECT_EQ(p.count(ImageKey::Make), 0u);
    // The block's end bounds the reads: a directory cut before its values stores nothing.
    ImageProperties cut;
    // The end falls after the 2-byte count and the first 12-byte entry. The count still announces
    // three entries, so the reader has to stop at the end of the block and not trust that number.
    parseExifDirectory(b.data.data(), b.data.data() + gps + 14, gps, true, exifGpsTable(), cut);
    EXPECT_EQ(cut.size(), 1u);  // only the inline "S" of the first entry
}

}  // namespace
