/*
 * The reader is tested against files built in memory, so the expected numbers can be derived from
 * the test code. RawFile holds the settings of a small synthetic raw file; its bytes() encodes the
 * mosaic with losslessJpeg and lays out records and directories through FileBuilder. A typical
 * test changes a few settings, opens the result through a string stream and compares what the
 * reader reports, or its rows, with known values. Expected rows come from developing the original
 * mosaic directly, so a difference points to the container, slice or JPEG handling and not to the
 * development, which both sides share.
 */
#include "foundation/imageio/cr2.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/image_properties.h"
#include "foundation/imageio/image_io.h"
#include "foundation/raw/raw_development.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Appends the low 16 bits, low byte first, and drops higher bits without a check: 400 becomes
// 0x90, 0x01.
void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}

void put32(Bytes& b, uint32_t v) {
    // The low half goes first, which makes the four bytes little-endian as a whole.
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

Bytes shorts(const std::vector<uint32_t>& values) {
    Bytes b;
    for (uint32_t v : values) {
        put16(b, v);
    }
    return b;
}

Bytes longs(const std::vector<uint32_t>& values) {
    Bytes b;
    for (uint32_t v : values) {
        put32(b, v);
    }
    return b;
}

// Lossless JPEG of the given sample stream: `components` samples per column, predictor 1, every
// difference category coded in 5 bits (code = category).
Bytes losslessJpeg(const std::vector<uint16_t>& stream, int width, int components, int height) {
    Bytes out{0xFF, 0xD8};
    auto segment = [&](int marker, const Bytes& content) {
        out.insert(out.end(), {0xFF, static_cast<unsigned char>(marker)});
        // A JPEG segment length is big-endian and counts its own two bytes but not the marker: the
        // 34-byte table below is written with length 36.
        const size_t length = content.size() + 2;
        out.insert(out.end(), {static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)});
        out.insert(out.end(), content.begin(), content.end());
    };
    // The first byte is the table's class and number, the next 16 give the number of codes of
    // length 1 to 16. The 17 codes of length 5 are assigned in rising order from 00000, so the
    // code of category s is s itself.
    Bytes dht{0, 0, 0, 0, 0, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int s = 0; s <= 16; ++s) {
        dht.push_back(static_cast<unsigned char>(s));
    }
    segment(0xC4, dht);
    // Sample precision 12, then height and width, high byte first. The precision fixes the first
    // prediction, so it must stay in step with the 1 << 11 below.
    Bytes sof{12,
              static_cast<unsigned char>(height >> 8),
              static_cast<unsigned char>(height),
              static_cast<unsigned char>(width >> 8),
              static_cast<unsigned char>(width),
              static_cast<unsigned char>(components)};
    for (int c = 0; c < components; ++c) {
        sof.insert(sof.end(), {static_cast<unsigned char>(c + 1), 0x11, 0});
    }
    segment(0xC3, sof);
    Bytes sos{static_cast<unsigned char>(components)};
    for (int c = 0; c < components; ++c) {
        sos.insert(sos.end(), {static_cast<unsigned char>(c + 1), 0});
    }
    // Predictor 1, the left neighbour, followed by zeros for the end of selection and the point
    // transform.
    sos.insert(sos.end(), {1, 0, 0});
    segment(0xDA, sos);

    uint64_t acc = 0;
    int filled = 0;
    // Appends the low n bits, highest first. Fewer than 8 bits are pending between calls, and
    // older bits left higher up in acc vanish in the cast to a byte. With n = 0, as for a zero
    // difference, nothing is added.
    auto put = [&](uint32_t bits, int n) {
        acc = acc << n | (bits & ((1u << n) - 1));
        filled += n;
        while (filled >= 8) {
            const unsigned char byte = static_cast<unsigned char>(acc >> (filled - 8));
            out.push_back(byte);
            // In the scan a 0xFF byte would read as the start of a marker, so a zero is stuffed
            // after it.
            if (byte == 0xFF) {
                out.push_back(0);
            }
            filled -= 8;
        }
    };
    const size_t lineSamples = static_cast<size_t>(width) * components;
    std::vector<int32_t> first(components, 1 << 11);
    for (size_t i = 0; i < stream.size(); ++i) {
        const size_t inLine = i % lineSamples;
        const int c = static_cast<int>(inLine % components);
        int32_t pred;
        if (inLine >= static_cast<size_t>(components)) {
            // The previous sample of the same component lies components places back, because the
            // components are interleaved.
            pred = stream[i - components];
        } else {
            pred = first[c];
            first[c] = stream[i];
        }
        const int32_t diff = stream[i] - pred;
        int category = 0;
        // The category is the bit length of the difference: 5 >> 3 is 0 and 5 >> 2 is not, so 5
        // and -5 are both in category 3.
        while ((std::abs(diff) >> category) != 0) {
            ++category;
        }
        put(static_cast<uint32_t>(category), 5);
        // A leading 0 bit marks a negative difference. In category 3, 5 is written as 101, and -5
        // becomes -5 + 8 - 1 = 2, written as 010.
        put(static_cast<uint32_t>(diff >= 0 ? diff : diff + (1 << category) - 1), category);
    }
    while (filled % 8 != 0) {
        // The last byte is filled with one bits, the padding JPEG prescribes before a marker.
        put(1, 1);
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// A directory entry as written: value is either the number itself or an offset returned by
// block().
struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;
};

// A little TIFF image builder: data blocks and directories are appended after the header, the
// header's offsets are set last.
class FileBuilder {
public:
    // The header's 16 bytes are reserved at once, so the offsets that block() returns are final.
    FileBuilder() : bytes_(16, 0) {}
    uint32_t block(const Bytes& data) {
        // Padding keeps blocks at even offsets. Entries need the returned offset, so a block has
        // to be added before the directory that points to it.
        if (bytes_.size() % 2) {
            bytes_.push_back(0);
        }
        const uint32_t at = static_cast<uint32_t>(bytes_.size());
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return at;
    }
    uint32_t directory(const std::vector<Entry>& entries) {
        Bytes d;
        put16(d, static_cast<uint32_t>(entries.size()));
        for (const Entry& e : entries) {
            put16(d, e.tag);
            put16(d, e.type);
            put32(d, e.count);
            // Written as 32 bits whatever the type. Inline shorts and text still come out right,
            // since their low bytes are stored first: 'N' becomes N, 0, 0, 0.
            put32(d, e.value);
        }
        // The offset of a next directory, 0 for none. The reader fetches these 4 bytes with the
        // entries, so they have to be present.
        put32(d, 0);
        return block(d);
    }
    // Writes the header over the 16 reserved bytes and returns a copy of the whole file. It comes
    // last because both directory offsets must be known.
    Bytes finish(uint32_t directory0, uint32_t rawDirectory) {
        Bytes header{'I', 'I', 42, 0};
        put32(header, directory0);
        header.insert(header.end(), {'C', 'R', 2, 0});
        put32(header, rawDirectory);
        std::copy(header.begin(), header.end(), bytes_.begin());
        return bytes_;
    }

private:
    Bytes bytes_;
};

// A synthetic raw file; each field can be changed before bytes() builds it.
struct RawFile {
    // The constructor sizes mosaic from these two, so a test must not change them afterwards. To
    // declare another sensor size, set recordWidth and recordHeight.
    int sensorWidth = 24;
    int sensorHeight = 10;
    // Sensor size written to the sensor record when not -1; the strip then does not match it.
    int recordWidth = -1;
    // 0 is a size that tests do write, which is why -1 stands for unset.
    int recordHeight = -1;
    // Inclusive borders, giving an active area of 20 columns by 8 rows.
    int left = 2, top = 1, right = 21, bottom = 8;
    uint32_t sliceCount = 2, sliceWidth = 8, lastSliceWidth = 8;
    bool sliceRecord = true;
    int jpegWidth = 6;              // the JPEG's columns; components 2
    int jpegHeightCut = 0;          // lines removed from the frame's declared height
    uint32_t modelId = 0x80000218;  // pattern 3, black 1024, white 15600
    uint16_t modelType = 4;
    bool sensorRecord = true;
    uint32_t sensorCount = 17;
    uint32_t colourCount = 582;
    uint16_t colourType = 7;
    bool colourRecord = true;
    uint16_t levels[4] = {2100, 1024, 1020, 1600};
    uint16_t shotIndex = 0;
    bool zeroDenominator = true;
    uint32_t stripOffsetShift = 0;  // added to the strip offset
    uint32_t stripCountOverride = 0;
    uint32_t makeCount = 6;
    std::vector<uint16_t> mosaic;

    RawFile() {
        // The fixed seed gives the same mosaic in each RawFile, so two files differ only by the
        // settings changed. Values run from 1000 to 14999.
        std::mt19937 random(42);
        mosaic.resize(static_cast<size_t>(sensorWidth) * sensorHeight);
        for (uint16_t& v : mosaic) {
            v = static_cast<uint16_t>(1000 + random() % 14000);
        }
    }

    // The JPEG sample stream: slice by slice, each slice's rows top to bottom; the mosaic's own
    // order when the layout does not fit the sensor.
    std::vector<uint16_t> sliceStream() const {
        const uint32_t count = sliceCount;
        // Layouts made wrong on purpose must not reach the loop below, which would index past the
        // rows: 3 slices of 8 plus a last one of 8 ask for 32 columns out of 24.
        if (count * sliceWidth + (count == 0 ? sensorWidth : lastSliceWidth) !=
            static_cast<uint32_t>(sensorWidth)) {
            return mosaic;
        }
        std::vector<uint16_t> stream;
        for (uint32_t s = 0; s <= count; ++s) {
            // With a count of 0 the single slice is as wide as the sensor and the width written in
            // the record is ignored, as in the reader.
            const uint32_t w = s < count ? sliceWidth : (count == 0 ? sensorWidth : lastSliceWidth);
            for (int y = 0; y < sensorHeight; ++y) {
                for (uint32_t x = 0; x < w; ++x) {
                    stream.push_back(mosaic[static_cast<size_t>(y) * sensorWidth + s * sliceWidth + x]);
                }
            }
        }
        return stream;
    }

    // Builds from the inside out: data blocks, then the directories that point to them, then the
    // header. Several records hold values that tell their own position, so a wrong offset in the
    // reader shows up as a wrong number.
    Bytes bytes() const {
        FileBuilder f;
        const std::vector<uint16_t> stream = sliceStream();
        const int lineSamples = jpegWidth * 2;
        // Rounded up: 240 samples at 12 per line are 20 lines. If the stream ended inside a line,
        // the resize below would fill it with zeros, which the reader has no need to copy.
        const int lines = static_cast<int>((stream.size() + lineSamples - 1) / lineSamples);
        std::vector<uint16_t> padded = stream;
        padded.resize(static_cast<size_t>(lines) * lineSamples, 0);
        // The cut applies to the declared height alone; the scan data still holds the full number
        // of lines.
        const Bytes jpeg = losslessJpeg(padded, jpegWidth, 2, lines - jpegHeightCut);
        const uint32_t strip = f.block(jpeg);
        const uint32_t stripBytes = static_cast<uint32_t>(jpeg.size());

        // Maker note: shot record, model, white-balance record, sensor record, colour record.
        Bytes shot(20, 0);
        // Bytes 14 and 15 are where the reader looks for the white-balance index.
        shot[14] = static_cast<unsigned char>(shotIndex);
        shot[15] = static_cast<unsigned char>(shotIndex >> 8);
        const uint32_t shotAt = f.block(shot);
        // 80 values of 4 bytes are 320 bytes, enough for record 9, the highest in the reader's
        // table, whose levels end at 32 * 9 + 8 + 16 = 312.
        std::vector<uint32_t> record(80);
        for (uint32_t i = 0; i < record.size(); ++i) {
            record[i] = 0x10000 + i;  // high bits are cut away; the low bits tell the position
        }
        const uint32_t whiteBalanceAt = f.block(longs(record));
        // 17 values, the first being the record's own length in bytes, 2 * 17 = 34. The borders
        // stand at indexes 5 to 8, which are the reader's byte offsets 10 to 16.
        const uint32_t sensorAt = f.block(
            shorts({34, static_cast<uint32_t>(recordWidth >= 0 ? recordWidth : sensorWidth),
                    static_cast<uint32_t>(recordHeight >= 0 ? recordHeight : sensorHeight), 0, 0,
                    static_cast<uint32_t>(left), static_cast<uint32_t>(top), static_cast<uint32_t>(right),
                    static_cast<uint32_t>(bottom), 0, 0, 0, 0, 0, 0, 0, 0}));
        // Colour record: 16-bit values equal to their index, with the levels at the count's place.
        std::vector<uint32_t> colour(colourCount + 8);
        for (uint32_t i = 0; i < colour.size(); ++i) {
            colour[i] = i;
        }
        // For 582 values the reader's byte offset 50 is index 25. Records of other counts keep the
        // plain index pattern, and the white-balance test reads the position back from it.
        const uint32_t levelsAt = colourCount == 582 ? 25 : 0;
        if (levelsAt) {
            for (int i = 0; i < 4; ++i) {
                colour[levelsAt + i] = levels[i];
            }
        }
        const uint32_t colourAt = f.block(shorts(colour));
        // Tags are in ascending order, as the reader needs: the shot record before the
        // white-balance record that uses its index, and the colour record after both so that its
        // levels win.
        std::vector<Entry> note = {
            {4, 3, 10, shotAt}, {16, modelType, 1, modelId}, {41, 3, 160, whiteBalanceAt}};
        if (sensorRecord) {
            note.push_back({224, 3, sensorCount, sensorAt});
        }
        if (colourRecord) {
            note.push_back({16385, colourType, colourCount, colourAt});
        }
        const uint32_t makerNote = f.directory(note);

        const uint32_t exposure = f.block(longs({1, zeroDenominator ? 0u : 250u}));
        const uint32_t fNumber = f.block(longs({56, 10}));
        // The maker note entry serves twice: its 64 bytes become a property, and its offset leads
        // the reader to the directory built above. The 400 is inline, since a short fits in the
        // entry.
        const uint32_t exif = f.directory(
            {{33434, 5, 1, exposure}, {33437, 5, 1, fNumber}, {34855, 3, 1, 400}, {37500, 7, 64, makerNote}});
        // 52/1, 30/1 and 0/1. A zero numerator is an ordinary value, unlike a zero denominator.
        const uint32_t latitude = f.block(longs({52, 1, 30, 1, 0, 1}));
        const uint32_t gps = f.directory({{1, 2, 2, 'N'}, {2, 5, 3, latitude}});
        // 0xEF is the letter o with its top bit set, which the reader has to clear. The default
        // makeCount of 6 includes the closing zero.
        const uint32_t make = f.block({'C', 'a', 'n', 0xEF, 'n', 0});
        const uint32_t resolution = f.block(longs({72, 1}));
        const uint32_t directory0 = f.directory(
            {{271, 2, makeCount, make}, {282, 5, 1, resolution}, {34665, 4, 1, exif}, {34853, 4, 1, gps}});

        // The shift and the override falsify these entries without touching the strip, so the
        // directories still parse and the failure comes at decoding.
        std::vector<Entry> raw = {{273, 4, 1, strip + stripOffsetShift},
                                  {279, 4, 1, stripCountOverride ? stripCountOverride : stripBytes}};
        if (sliceRecord) {
            raw.push_back({50752, 3, 3, f.block(shorts({sliceCount, sliceWidth, lastSliceWidth}))});
        }
        const uint32_t rawDirectory = f.directory(raw);
        return f.finish(directory0, rawDirectory);
    }
};

std::string text(const Bytes& b) {
    // Built from the iterator range, so zero bytes do not end the string.
    return std::string(b.begin(), b.end());
}

// The rows the development gives for the mosaic the file was built from.
std::vector<Bytes> expectedRows(const RawFile& file, const uint16_t levels[4]) {
    // Fills by hand the fields that open and decodeCr2Mosaic would fill, taking the mosaic before
    // it was sliced and encoded. The levels are passed in, as they depend on which record the
    // reader is expected to use.
    RawDevelopment d;
    d.mosaic.assign(file.mosaic.begin(), file.mosaic.end());
    d.sensorWidth = file.sensorWidth;
    d.sensorHeight = file.sensorHeight;
    d.left = file.left;
    d.top = file.top;
    d.outputWidth = file.right - file.left + 1;
    d.outputHeight = file.bottom - file.top + 1;
    std::copy(levels, levels + 4, d.whiteBalance);
    d.camera = rawCameraForModel(file.modelId);
    // Has to run before the first row is developed, as in readRow. EXPECT is used because an
    // ASSERT does not compile in a function that returns a value.
    EXPECT_TRUE(prepareRawDevelopment(d));
    std::vector<Bytes> rows(d.outputHeight, Bytes(static_cast<size_t>(d.outputWidth) * 3));
    for (int y = 0; y < d.outputHeight; ++y) {
        EXPECT_TRUE(developRawRow(d, y, rows[y].data()));
    }
    return rows;
}

// The slice layout varies while the mosaic stays the same, so the expected rows do not depend on
// the case. With slices of 10 and 14 the 12-sample JPEG lines end inside slice rows, which tests
// the carry-over from one line to the next.
TEST(Cr2, DecodesTheActiveAreaOnceAndInAnyOrder) {
    struct Case {
        const char* name;
        uint32_t sliceCount, sliceWidth, lastSliceWidth;
        bool sliceRecord;
    };
    const Case cases[] = {
        {"two slices and a last one", 2, 8, 8, true},
        {"uneven last slice", 1, 10, 14, true},
        {"slice count 0 is one slice", 0, 0, 0, true},
        {"no slice record", 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        RawFile file;
        file.sliceCount = c.sliceCount;
        file.sliceWidth = c.sliceWidth;
        file.lastSliceWidth = c.lastSliceWidth;
        file.sliceRecord = c.sliceRecord;
        std::istringstream in(text(file.bytes()));
        ImageReaderCR2 reader;
        ASSERT_TRUE(reader.open(in, {})) << c.name;
        EXPECT_EQ(reader.info.width, 20u);
        EXPECT_EQ(reader.info.height, 8u);
        EXPECT_EQ(reader.info.channels, 3);
        EXPECT_EQ(reader.info.sampleType, SampleType::UInt8);
        EXPECT_EQ(channelLayoutOf(reader.info).blue, 2);
        // Opening must not decode the mosaic yet.
        EXPECT_EQ(reader.decodeCount(), 0);

        const std::vector<Bytes> expected = expectedRows(file, file.levels);
        Bytes row(reader.info.rowBytes());
        // Going from the bottom up makes the last row the one that triggers the decoding.
        for (int y = 7; y >= 0; --y) {
            ASSERT_TRUE(reader.readRow(y, row.data())) << c.name;
            EXPECT_EQ(row, expected[y]) << c.name << " row " << y;
        }
        ASSERT_TRUE(reader.readRow(0, row.data()));
        EXPECT_EQ(row, expected[0]);
        // Nine successful reads, including row 0 twice, share one decode.
        EXPECT_EQ(reader.decodeCount(), 1) << c.name;
        // 8 and -1 are the nearest rows outside the valid range 0 to 7.
        EXPECT_FALSE(reader.readRow(8, row.data()));
        EXPECT_FALSE(reader.readRow(-1, row.data()));
        EXPECT_FALSE(reader.readTile(0, 0, row.data()));
    }
}

// Covers values stored inline as well as at an offset, and the conversion of rationals to doubles,
// from directory 0, Exif and GPS.
TEST(Cr2, TagsOfTheThreeDirectories) {
    RawFile file;
    std::istringstream in(text(file.bytes()));
    ImageReaderCR2 reader;
    ASSERT_TRUE(reader.open(in, {}));
    const ImageProperties& p = reader.info.properties;
    ASSERT_EQ(p.count(ImageKey::Make), 1u);
    // Top bits cleared; the terminating zero is part of the text's count bytes.
    EXPECT_EQ(p.at(ImageKey::Make).kind(), TypedValue::String);
    // Going through a C string stops at the first zero, so the terminator kept in the value does
    // not disturb the comparison.
    EXPECT_EQ(std::string(static_cast<const char*>(p.at(ImageKey::Make).data())), "Canon");
    EXPECT_EQ(p.at(ImageKey::XResolution).kind(), TypedValue::Double);
    EXPECT_DOUBLE_EQ(p.at(ImageKey::XResolution).toDouble(), 72.0);
    EXPECT_EQ(p.count(ImageKey::ExposureTime), 0u);  // denominator 0
    EXPECT_DOUBLE_EQ(p.at(ImageKey::FNumber).toDouble(), 5.6);
    EXPECT_EQ(p.at(ImageKey::ISOSpeedRatings).kind(), TypedValue::UInt16);
    EXPECT_EQ(p.at(ImageKey::ISOSpeedRatings).toInt(), 400);
    EXPECT_EQ(p.at(ImageKey::MakerNote).kind(), TypedValue::UInt8);
    EXPECT_EQ(p.at(ImageKey::MakerNote).count(), 64u);
    EXPECT_EQ(p.at(ImageKey::GPSLatitude).count(), 3u);
    EXPECT_EQ(std::string(static_cast<const char*>(p.at(ImageKey::GPSLatitudeRef).data())), "N");
    EXPECT_EQ(reader.modelId(), 0x80000218u);

    RawFile rational;
    rational.zeroDenominator = false;
    std::istringstream in2(text(rational.bytes()));
    // The reader is reused: the exposure time absent from the first file is now found as 1/250, so
    // the properties have been replaced by those of the new file.
    ASSERT_TRUE(reader.open(in2, {}));
    EXPECT_DOUBLE_EQ(reader.info.properties.at(ImageKey::ExposureTime).toDouble(), 1.0 / 250);
}

// The expected levels are byte offsets divided by the element size: 68 / 2 = 34, 142 / 2 = 71, 126
// / 2 = 63. For white-balance record 7, (32 * 7 + 8) / 4 = 58, so 58 to 61 are stored there and
// come out as 59, 58, 61, 60.
TEST(Cr2, WhiteBalanceLevelsByRecordCountAndShotIndex) {
    struct Case {
        uint32_t count;
        bool colourRecord;
        uint16_t shotIndex;
        std::vector<uint16_t> levels;  // red, first green, second green, blue
    };
    // The colour record's 16-bit values equal their index, so a level tells the offset it came from.
    const Case cases[] = {
        {582, true, 0, {2100, 1024, 1020, 1600}},
        {653, true, 0, {34, 35, 36, 37}},
        {5120, true, 0, {71, 72, 73, 74}},
        {1273, true, 0, {63, 64, 65, 66}},
        {501, true, 0, {63, 64, 65, 66}},
        // Without a colour record the white-balance record gives them: record g at 32 g + 8, whose
        // four 32-bit values are reordered second, first, fourth, third.
        {0, false, 0, {3, 2, 5, 4}},
        {0, false, 5, {59, 58, 61, 60}},   // index 5 selects record 7
        {0, false, 17, {51, 50, 53, 52}},  // index 17 selects record 6
        {0, false, 18, {3, 2, 5, 4}},      // beyond the list: record 0
    };
    for (const Case& c : cases) {
        RawFile file;
        file.colourCount = c.count;
        file.colourRecord = c.colourRecord;
        file.shotIndex = c.shotIndex;
        std::istringstream in(text(file.bytes()));
        ImageReaderCR2 reader;
        ASSERT_TRUE(reader.open(in, {})) << c.count << " " << c.shotIndex;
        const std::vector<uint16_t> levels(reader.whiteBalance(), reader.whiteBalance() + 4);
        EXPECT_EQ(levels, c.levels) << c.count << " " << c.shotIndex;
    }
}

// The sensor record of a 5360 x 3540 camera with slices 1728, 1728 and `last`.
void wideSensor(RawFile& f, uint32_t last) {
    // Just the records change; the mosaic and the JPEG stay at 24 x 10. Such a file can be opened,
    // but its strip holds far fewer than the 18974400 bits needed to decode it.
    f.recordWidth = 5360;
    f.recordHeight = 3540;
    f.sliceCount = 2;
    f.sliceWidth = 1728;
    f.lastSliceWidth = last;
}

// Each case starts from a file that opens and alters one aspect of it, so a wrong result points to
// that check.
TEST(Cr2, StructureChecksAtOpen) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*change)(RawFile&);
        bool accepted;
    };
    const Case cases[] = {
        {"slices 2 x 1728 + 1904 fill 5360", [](RawFile& f) { wideSensor(f, 1904); }, true},
        {"slices 2 x 1728 + 1900 do not", [](RawFile& f) { wideSensor(f, 1900); }, false},
        {"slices wider than the sensor", [](RawFile& f) { f.sliceCount = 3; }, false},
        {"right border on the sensor edge", [](RawFile& f) { f.right = 23; }, true},
        {"right border beyond the sensor", [](RawFile& f) { f.right = 24; }, false},
        {"bottom border beyond the sensor", [](RawFile& f) { f.bottom = 10; }, false},
        {"left above right", [](RawFile& f) { f.left = 22; }, false},
        {"top below bottom", [](RawFile& f) { f.top = 9; }, false},
        {"no sensor record", [](RawFile& f) { f.sensorRecord = false; }, false},
        {"sensor record of 16 values", [](RawFile& f) { f.sensorCount = 16; }, false},
        {"zero sensor width", [](RawFile& f) { f.recordWidth = 0; }, false},
        {"zero sensor height", [](RawFile& f) { f.recordHeight = 0; }, false},
        {"model as a short", [](RawFile& f) { f.modelType = 3; }, false},
        {"colour record of 500 values", [](RawFile& f) { f.colourCount = 500; }, false},
        {"colour record as longs", [](RawFile& f) { f.colourType = 4; }, false},
        {"text count beyond the file", [](RawFile& f) { f.makeCount = 0xFFFFFFF0u; }, false},
    };
    // The cases sit close to the limits. Column 23 is the last of 24, so 24 is refused; 500 colour
    // values are one short of the smallest count accepted. The text count of 0xFFFFFFF0 has to be
    // refused before a buffer of that size is made.
    for (const Case& c : cases) {
        RawFile file;
        c.change(file);
        std::istringstream in(text(file.bytes()));
        ImageReaderCR2 reader;
        EXPECT_EQ(reader.open(in, {}), c.accepted) << c.name;
    }

    RawFile file;
    wideSensor(file, 1904);
    file.left = 42;
    file.top = 14;
    file.right = 5315;
    file.bottom = 3537;
    std::istringstream in(text(file.bytes()));
    ImageReaderCR2 reader;
    ASSERT_TRUE(reader.open(in, {}));
    // 5315 - 42 + 1 = 5274 columns and 3537 - 14 + 1 = 3524 rows, both borders included.
    EXPECT_EQ(reader.info.width, 5274u);
    EXPECT_EQ(reader.info.height, 3524u);
}

// Patches bytes of a good file in place: the byte-order mark at 0, the 42 at 2, directory 0's
// offset at 4, the letters at 8, the version at 10 and the raw directory's offset at 12. The bytes
// 0, 42 are refused because they read as 10752 in little-endian order.
TEST(Cr2, HeaderTest) {
    const Bytes good = RawFile().bytes();
    struct Case {
        const char* name;
        size_t at;
        std::vector<unsigned char> with;
        bool accepted;
    };
    const Case cases[] = {
        {"as built", 0, {}, true},
        {"MM with 42 little-endian", 0, {'M', 'M'}, true},
        {"MM with 42 big-endian", 0, {'M', 'M', 0, 42}, false},
        {"version 1", 10, {1}, false},
        {"not CR", 8, {'C', 'X'}, false},
        {"byte order mark", 0, {'I', 'M'}, false},
        {"directory 0 beyond the file", 4, {0xFF, 0xFF, 0xFF, 0x7F}, false},
        {"raw directory beyond the file", 12, {0xF0, 0xFF, 0xFF, 0xFF}, false},
    };
    for (const Case& c : cases) {
        Bytes b = good;
        // An empty replacement copies nothing and leaves the file as built.
        std::copy(c.with.begin(), c.with.end(), b.begin() + static_cast<long>(c.at));
        std::istringstream in(text(b));
        ImageReaderCR2 reader;
        EXPECT_EQ(reader.open(in, {}), c.accepted) << c.name;
    }
}

TEST(Cr2, RefusedOpenKeepsTheDescriptionAndAFreshOpenDropsTheDecodedData) {
    RawFile file;
    std::istringstream in(text(file.bytes()));
    ImageReaderCR2 reader;
    ASSERT_TRUE(reader.open(in, {}));
    Bytes row(reader.info.rowBytes());
    ASSERT_TRUE(reader.readRow(0, row.data()));

    // The explicit length 12 keeps the embedded zeros, at which a C string would end. The 8 zeros
    // added make the 16 header bytes readable, so the refusal comes from the version byte 1 and
    // not from a short read.
    std::istringstream bad(std::string("II*\0\0\0\0\0CR\x01\0", 12) + std::string(8, '\0'));
    EXPECT_FALSE(reader.open(bad, {}));
    // info is assigned after the last check in open, so it still describes the first file. Rows
    // are refused all the same, because opened_ was cleared at the start of the second open.
    EXPECT_EQ(reader.info.width, 20u);
    EXPECT_FALSE(reader.readRow(0, row.data()));

    std::istringstream again(text(file.bytes()));
    ASSERT_TRUE(reader.open(again, {}));
    ASSERT_TRUE(reader.readRow(3, row.data()));
    EXPECT_EQ(row, expectedRows(file, file.levels)[3]);
    // The count restarts at open, so 1 means that the new file was decoded and the old mosaic not
    // reused.
    EXPECT_EQ(reader.decodeCount(), 1);
}

TEST(Cr2, HostileFilesFailCleanly) {
    struct Case {
        const char* name;
        void (*change)(RawFile&);
    };
    // Each opens (the structure is sound) but cannot be decoded.
    const Case cases[] = {
        {"strip beyond the file", [](RawFile& f) { f.stripOffsetShift = 1u << 30; }},
        {"strip count beyond the file", [](RawFile& f) { f.stripCountOverride = 0x7FFFFFFF; }},
        {"huge sensor over a small strip",
         [](RawFile& f) {
             f.recordWidth = 65535;
             f.recordHeight = 65535;
             f.sliceCount = 0;
         }},
        {"JPEG lines run out before the mosaic is full", [](RawFile& f) { f.jpegHeightCut = 2; }},
        {"strip that is not a JPEG", [](RawFile& f) { f.stripOffsetShift = 2; }},
    };
    // Some numbers behind the cases: 65535 x 65535 samples need a strip of at least 536854529
    // bytes; the shortened frame holds 18 * 12 = 216 of 240 samples; a shift of 2 skips the JPEG's
    // start-of-image marker.
    for (const Case& c : cases) {
        RawFile file;
        c.change(file);
        std::istringstream in(text(file.bytes()));
        ImageReaderCR2 reader;
        ASSERT_TRUE(reader.open(in, {})) << c.name;
        Bytes row(reader.info.rowBytes());
        EXPECT_FALSE(reader.readRow(0, row.data())) << c.name;
        // A failure is not remembered, so this call goes through the whole attempt again and must
        // fail too. The count stays 0 because it grows only after a complete decode.
        EXPECT_FALSE(reader.readRow(0, row.data())) << c.name;
        EXPECT_EQ(reader.decodeCount(), 0) << c.name;
    }

    // Every truncation either refuses the open or the decoding, or decodes what is there.
    const Bytes good = RawFile().bytes();
    for (size_t length = 0; length < good.size(); length += 3) {
        std::istringstream in(text(Bytes(good.begin(), good.begin() + static_cast<long>(length))));
        ImageReaderCR2 reader;
        if (reader.open(in, {})) {
            Bytes row(reader.info.rowBytes());
            for (int y = 0; y < static_cast<int>(reader.info.height); ++y) {
                // The result is ignored on purpose: the loop asks just that each call returns,
                // wherever the data ends.
                reader.readRow(y, row.data());
            }
        }
    }

    std::istringstream failed(text(good));
    // open has to look at the stream's state before its first read, because readAt clears the
    // flags and the intact data would then be accepted.
    failed.setstate(std::ios::failbit);
    ImageReaderCR2 reader;
    EXPECT_FALSE(reader.open(failed, {}));
}

// With six foreign bytes in front, the offsets inside the file are unchanged and have to be added
// to the position 6 where the stream stood at open. A reader counting from the start of the stream
// would miss the header.
TEST(Cr2, OffsetsCountFromTheStreamPosition) {
    RawFile file;
    const Bytes bytes = file.bytes();
    std::istringstream in("prefix" + text(bytes));
    in.seekg(6);
    ImageReaderCR2 reader;
    ASSERT_TRUE(reader.open(in, {}));
    Bytes row(reader.info.rowBytes());
    ASSERT_TRUE(reader.readRow(2, row.data()));
    EXPECT_EQ(row, expectedRows(file, file.levels)[2]);
    EXPECT_EQ(reader.formatName(), "cr2");
}

TEST(Cr2, LoadedThroughTheRegistryFromItsFirstBytes) {
    RawFile file;
    std::istringstream in(text(file.bytes()));
    std::unique_ptr<image<unsigned char>> img(
        loadImage<unsigned char>(in, ImageFormat::None, ChannelLayout::fromPreset(ChannelLayout::RGB)));
    ASSERT_NE(img, nullptr);
    ASSERT_EQ(img->width, 20u);
    ASSERT_EQ(img->height, 8u);
    const std::vector<Bytes> expected = expectedRows(file, file.levels);
    for (uint64_t y = 0; y < img->height; ++y) {
        // 60 bytes are one row: 20 pixels of 3 channels.
        EXPECT_EQ(Bytes(img->row(y), img->row(y) + 60), expected[y]) << y;
    }
    // The tags read at open must reach the finished image, not just the pixels.
    EXPECT_EQ(img->properties.count(ImageKey::FNumber), 1u);
}

}  // namespace
