/*
 * Assembles SGI files byte by byte and checks the reader both directly and through loadImage().
 * header() and runLengthFile() produce the file bytes, and load() feeds them to the loader through
 * a seekable stream or through OneWayBuf, which cannot seek. The tests compare whole pixel lists
 * for valid files, then expect refusal at open() or at readRow() for damaged ones. The last test
 * cuts two valid files at each length and flips each of their bits.
 */
#include "foundation/imageio/sgi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "foundation/imageio/image_io.h"

namespace {

const ChannelLayout kFileLayout;  // count 0: the file's own channels

// Most significant byte first, the order the reader expects.
void put16(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
    s.push_back(static_cast<char>(v & 0xFF));
}

void put32(std::string& s, uint32_t v) {
    put16(s, v >> 16);
    put16(s, v & 0xFFFF);
}

// Sizes are written as given, including zero, so that the refusals can be tested. The bytes after
// the channel count are zero up to 512.
std::string header(int storage, int bytesPerChannel, uint32_t x, uint32_t y, uint32_t z) {
    std::string s;
    put16(s, 474);
    s.push_back(static_cast<char>(storage));
    s.push_back(static_cast<char>(bytesPerChannel));
    put16(s, z == 1 ? 2 : 3);
    put16(s, x);
    put16(s, y);
    put16(s, z);
    s.resize(512, '\0');
    return s;
}

// A run-length file whose rows are given channel by channel, row by row, each stored once in
// that order; `lengths` overrides the stored lengths when not empty.
std::string runLengthFile(uint32_t x, uint32_t y, uint32_t z, const std::vector<std::string>& rows,
                          const std::vector<uint32_t>& lengths = {}) {
    std::string s = header(1, 1, x, y, z);
    // The data starts behind both tables, 4 bytes per row in each. For the 5 x 2 grey file the
    // rows start at 512 + 16 = 528 and at 534. The caller must pass y * z rows for this to hold.
    uint32_t offset = 512 + 8 * y * z;
    std::string starts;
    std::string sizes;
    std::string data;
    for (size_t i = 0; i < rows.size(); ++i) {
        put32(starts, offset);
        // Only the stored length is overridden; the offsets still advance by the true sizes.
        put32(sizes, lengths.empty() ? static_cast<uint32_t>(rows[i].size()) : lengths[i]);
        offset += static_cast<uint32_t>(rows[i].size());
        data += rows[i];
    }
    return s + starts + sizes + data;
}

// Hands its bytes out once and cannot seek, as an unpacking stream does.
class OneWayBuf : public std::streambuf {
public:
    // The get area spans the whole string from the start and there is no refill, so reading stops
    // at its end. The seek functions are not overridden, and the defaults of std::streambuf fail.
    explicit OneWayBuf(std::string bytes) : bytes_(std::move(bytes)) {
        setg(&bytes_[0], &bytes_[0], &bytes_[0] + bytes_.size());
    }

private:
    std::string bytes_;
};

// Both streams are set up but only one is read. The result is null when loading fails, which is
// what the refusal tests look for.
std::unique_ptr<image<unsigned char>> load(const std::string& bytes, bool oneWay = false) {
    OneWayBuf buf(bytes);
    std::istream oneWayIn(&buf);
    std::istringstream seekable(bytes);
    // The cast gives both branches the same type, so the reference binds to the chosen stream
    // itself.
    std::istream& in = oneWay ? oneWayIn : static_cast<std::istream&>(seekable);
    return std::unique_ptr<image<unsigned char>>(
        loadImage<unsigned char>(in, ImageFormat::None, kFileLayout));
}

// Flattens the image row by row, with the channels of a pixel side by side.
std::vector<int> pixelsOf(const image<unsigned char>& img) {
    std::vector<int> v;
    for (uint64_t y = 0; y < img.height; ++y) {
        for (uint64_t i = 0; i < img.width * static_cast<uint64_t>(img.channels); ++i) {
            v.push_back(img.row(y)[i]);
        }
    }
    return v;
}

const std::string kVerbatimRGB =
    header(0, 1, 2, 2, 3) + std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C");

// 5 x 2 grey: row 0 "7 7 7 1 2", row 1 "1 2 3 4 5".
const std::string kRunLengthGrey = runLengthFile(
    5, 2, 1, {std::string("\x03\x07\x82\x01\x02\x00", 6), std::string("\x85\x01\x02\x03\x04\x05\x00", 7)});

TEST(SGI, VerbatimPlanesAreInterleaved) {
    std::istringstream in(kVerbatimRGB);
    ImageReaderSGI reader;
    ASSERT_TRUE(reader.open(in, ImageProperties()));
    EXPECT_EQ(reader.formatName(), "sgi");
    EXPECT_EQ(reader.info.width, 2u);
    EXPECT_EQ(reader.info.height, 2u);
    EXPECT_EQ(reader.info.sampleType, SampleType::UInt8);
    EXPECT_EQ(channelLayoutOf(reader.info).blue, 2);
    unsigned char row[6];
    // Rows 0 and 1 exist; the indices just outside on either side are refused.
    EXPECT_FALSE(reader.readRow(2, row));
    EXPECT_FALSE(reader.readRow(-1, row));
    // Any order.
    ASSERT_TRUE(reader.readRow(1, row));
    // The planes hold 1 2 / 3 4, 5 6 / 7 8 and 9 10 / 11 12. Row 1 takes 3 4, 7 8 and 11 12 and
    // interleaves them by pixel.
    EXPECT_EQ(std::vector<int>(row, row + 6), (std::vector<int>{3, 7, 11, 4, 8, 12}));
    ASSERT_TRUE(reader.readRow(0, row));
    EXPECT_EQ(std::vector<int>(row, row + 6), (std::vector<int>{1, 5, 9, 2, 6, 10}));
    EXPECT_TRUE(reader.close());
    EXPECT_FALSE(reader.readRow(0, row));

    // Recognised from the stream; a grey verbatim file reads through a stream that cannot seek.
    auto img = load(kVerbatimRGB);
    ASSERT_TRUE(img);
    EXPECT_EQ(pixelsOf(*img), (std::vector<int>{1, 5, 9, 2, 6, 10, 3, 7, 11, 4, 8, 12}));
    // A single plane has its rows in file order, so reading moves only forward. The RGB file would
    // have to go back for row 1 after reading row 0 of its last plane.
    auto grey = load(header(0, 1, 3, 2, 1) + "abcdef", true);
    ASSERT_TRUE(grey);
    EXPECT_EQ(pixelsOf(*grey), (std::vector<int>{'a', 'b', 'c', 'd', 'e', 'f'}));
}

TEST(SGI, RunLengthRows) {
    // The rows are stored in order and their lengths are exact, so the second starts where the
    // first ends and both kinds of stream can deliver them.
    for (bool oneWay : {false, true}) {
        auto img = load(kRunLengthGrey, oneWay);
        ASSERT_TRUE(img) << oneWay;
        EXPECT_EQ(img->channels, 1);
        EXPECT_EQ(img->channelLayout().intensity, 0);
        EXPECT_EQ(pixelsOf(*img), (std::vector<int>{7, 7, 7, 1, 2, 1, 2, 3, 4, 5})) << oneWay;
    }

    // Two channels of one row; stored lengths longer than the runs need (padding) are fine.
    const std::string twoChannels = runLengthFile(
        3, 1, 2, {std::string("\x03\x09\x00\xEE\xEE", 5), std::string("\x83\x01\x02\x03\x00", 5)});
    // The first channel is stored as 5 bytes but its zero count comes third, so the two 0xEE bytes
    // are read and ignored. Both channels then interleave as 9 1, 9 2, 9 3.
    auto img = load(twoChannels);
    ASSERT_TRUE(img);
    EXPECT_EQ(pixelsOf(*img), (std::vector<int>{9, 1, 9, 2, 9, 3}));

    // A row ending early keeps zeros after its runs, not the previous row's samples.
    const std::string shortRow =
        runLengthFile(3, 2, 1, {std::string("\x03\x05\x00", 3), std::string("\x01\x06\x00", 3)});
    auto shortImg = load(shortRow);
    ASSERT_TRUE(shortImg);
    // Row 1 decodes to a single 6. The zeros after it come from clearing the plane before
    // decoding; otherwise the fives of row 0 would remain.
    EXPECT_EQ(pixelsOf(*shortImg), (std::vector<int>{5, 5, 5, 6, 0, 0}));
}

TEST(SGI, OtherChannelCountsHaveNoRoles) {
    std::istringstream in(header(0, 1, 1, 1, 4) + "wxyz");
    ImageReaderSGI reader;
    ASSERT_TRUE(reader.open(in, ImageProperties()));
    EXPECT_EQ(reader.info.channels, 4);
    const ChannelLayout layout = channelLayoutOf(reader.info);
    for (int32_t role :
         {layout.red, layout.green, layout.blue, layout.alpha, layout.intensity, layout.depth}) {
        // With four channels no layout is set, so even the fourth is not taken for alpha.
        EXPECT_EQ(role, -1);
    }
    unsigned char row[4];
    ASSERT_TRUE(reader.readRow(0, row));
    // Four planes of one sample each become the four samples of one pixel.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(row), 4), "wxyz");
}

TEST(SGI, HostileFilesAreRefused) {
    std::string swapped = kVerbatimRGB;
    std::swap(swapped[0], swapped[1]);
    std::string offsetPastEnd = kRunLengthGrey;
    // This is the third byte of the second start entry, which changes from 534 (0x0216) to 4118
    // (0x1016) in a file of 541 bytes.
    offsetPastEnd[512 + 4 + 2] = '\x10';  // row 1 starts 4 KiB later
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case atOpen[] = {
        {"magic bytes swapped", swapped},
        {"two bytes per sample", header(0, 2, 2, 2, 3) + std::string(24, '\x01')},
        {"zero width", header(0, 1, 0, 2, 1)},
        {"zero height", header(0, 1, 2, 0, 1)},
        {"zero channels", header(0, 1, 2, 2, 0)},
        {"short header", kVerbatimRGB.substr(0, 300)},
        {"verbatim planes cut", kVerbatimRGB.substr(0, kVerbatimRGB.size() - 1)},
        {"tables cut", kRunLengthGrey.substr(0, 512 + 12)},
        {"huge tables", header(1, 1, 65535, 65535, 65535) + std::string(64, '\0')},
        {"row offset past the end", offsetPastEnd},
    };
    for (const Case& c : atOpen) {
        std::istringstream in(c.bytes);
        ImageReaderSGI reader;
        // With a string stream the length is known, so cut planes and bad offsets are already
        // refused here, before a row is read.
        EXPECT_FALSE(reader.open(in, ImageProperties())) << c.name;
        EXPECT_FALSE(load(c.bytes)) << c.name;
        // Without a known length the same files must still fail, if only when a read or forward
        // seek runs out of bytes.
        EXPECT_FALSE(load(c.bytes, true)) << c.name;
    }

    const Case atRead[] = {
        {"run past the row", runLengthFile(5, 1, 1, {std::string("\x06\x07\x00", 3)})},
        {"literal past the row",
         runLengthFile(5, 1, 1, {std::string("\x86\x01\x02\x03\x04\x05\x06\x00", 8)})},
        {"literal past the stored bytes", runLengthFile(5, 1, 1, {std::string("\x85\x01\x02\x00", 4)})},
        {"repeat without its byte", runLengthFile(5, 1, 1, {std::string("\x05", 1)})},
        {"no terminator", runLengthFile(5, 1, 1, {std::string("\x05\x07", 2)})},
        {"empty row", runLengthFile(5, 1, 1, {std::string()})},
        {"length cuts the terminator", runLengthFile(5, 1, 1, {std::string("\x05\x07\x00", 3)}, {2})},
    };
    for (const Case& c : atRead) {
        std::istringstream in(c.bytes);
        ImageReaderSGI reader;
        // These files open because their rows lie within the file; the run data is not looked at
        // until a row is read.
        ASSERT_TRUE(reader.open(in, ImageProperties())) << c.name;
        unsigned char row[5];
        // The first case asks for 6 samples in a row of 5 and the third for 5 literals with 3
        // bytes left. In the last, a stored length of 2 hides the zero count that the file does
        // contain.
        EXPECT_FALSE(reader.readRow(0, row)) << c.name;
        EXPECT_FALSE(load(c.bytes)) << c.name;
    }
}

TEST(SGI, TruncatedAndBitFlippedFilesFailCleanly) {
    for (const std::string& whole : {kVerbatimRGB, kRunLengthGrey}) {
        // Makes sure the untouched file loads, since otherwise the failures below would prove
        // nothing.
        ASSERT_TRUE(load(whole));
        for (size_t n = 0; n < whole.size(); ++n) {
            EXPECT_FALSE(load(whole.substr(0, n))) << n;
            // Each shorter length must fail on both kinds of stream, down to the empty file.
            EXPECT_FALSE(load(whole.substr(0, n), true)) << n;
        }
        for (size_t bit = 0; bit < whole.size() * 8; ++bit) {
            std::string flipped = whole;
            // Flips one bit, working through each byte of the file from the lowest bit up.
            flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
            auto img = load(flipped);
            // Some flips only change a sample or a header byte that is not checked, so loading may
            // succeed. The test then asks just for a non-empty image; beyond that it relies on the
            // load returning at all.
            if (img) {
                EXPECT_GE(img->width * img->height, 1u);
            }
        }
    }
}

}  // namespace
