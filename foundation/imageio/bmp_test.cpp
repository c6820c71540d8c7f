/*
 * Checks the bitmap reader and writer against files held in memory. Most reading tests fill in a
 * Bmp description, turn it into file bytes with bytes(), decode them through load or loadOneWay
 * and compare the samples that pixelsOf lists, top row first. The two loaders differ in whether
 * the stream can seek, so running both covers the reader's two ways of reaching the palette and
 * the rows. Writer tests look at raw output at fixed byte offsets and then load it again. Failures
 * are provoked with streams that stop accepting bytes, contradictory headers, truncation and
 * single flipped bits.
 */
#include "foundation/imageio/bmp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "foundation/imageio/image_io.h"

namespace {

const ChannelLayout kFileLayout;  // count 0: the file's own channels

// Appends the low 16 bits, least significant byte first, as bitmap fields are stored. Higher bits
// are dropped, so a negative size cast to uint32_t keeps its two's complement form: -2 becomes FE
// FF here and FE FF FF FF through put32.
void put16(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// Reads a little-endian field back. Each char goes through unsigned char first, because where char
// is signed a byte such as 0xFF would otherwise widen to 0xFFFFFFFF and spoil the higher bytes.
// The caller must make sure that at + 3 lies inside the string.
uint32_t get32(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) |
           (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8) |
           (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24);
}

// Describes a file to build; the defaults suit an uncompressed 24-bit file behind a 40-byte
// header. Fields are written as they stand, even when they contradict each other, so a test can
// break one and leave the others valid. Nothing derives the rows from width or bits: the test
// supplies pixels already padded to multiples of 4 bytes.
struct Bmp {
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bits = 24;
    std::string palette;  // entries blue, green, red (and reserved, except after a core header)
    std::string gap;      // bytes between the palette and the pixel data
    std::string pixels;   // file rows, padded
    // 12 selects the short core layout, which stores neither compression nor colour count nor
    // masks. A value above 40 must be at least 56, where the four masks end, because the filler
    // length infoSize - 56 is unsigned.
    uint32_t infoSize = 40;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0;
    // As pixels are stored little-endian, these defaults name the third, second and first byte of
    // a 32-bit pixel: blue comes first in the file.
    uint32_t colourMasks[3] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu};  // red, green, blue
    uint32_t alphaMask = 0;                                             // later headers only
    std::string signature = "BM";
    int32_t offsetShift = 0;  // moves the stored data offset away from where the pixels are

    // Joins file header, info header, palette, gap and pixels in that order. The stored data
    // offset is computed from the parts rather than given, so it stays right when a test changes
    // the palette or header size, unless offsetShift moves it on purpose.
    std::string bytes() const {
        // With a 40-byte header the bit field masks follow the header as 12 extra bytes, which the
        // data offset must count. Larger headers hold the masks within their own size, so nothing
        // is added for them.
        const bool fieldsAfterHeader = infoSize == 40 && compression == 3;
        // A negative offsetShift works although the sum is unsigned: it wraps modulo 2^32 and
        // lands on the smaller offset. For a plain 24-bit file the sum is 14 + 40 = 54.
        const uint32_t offset = 14 + infoSize + (fieldsAfterHeader ? 12 : 0) +
                                static_cast<uint32_t>(palette.size() + gap.size()) + offsetShift;
        std::string s = signature;
        put32(s, offset + static_cast<uint32_t>(pixels.size()));
        // The two reserved 16-bit fields, written as one zero.
        put32(s, 0);
        put32(s, offset);
        put32(s, infoSize);
        if (infoSize == 12) {
            put16(s, static_cast<uint32_t>(width));
            put16(s, static_cast<uint32_t>(height));
            put16(s, 1);
            put16(s, bits);
        } else {
            put32(s, static_cast<uint32_t>(width));
            put32(s, static_cast<uint32_t>(height));
            put16(s, 1);
            put16(s, bits);
            put32(s, compression);
            put32(s, 0);
            put32(s, 2835);
            put32(s, 2835);
            put32(s, coloursUsed);
            put32(s, 0);
            if (infoSize > 40) {
                // Written for every later header, also when compression is 0, so a test can give
                // an alpha mask without bit fields.
                for (uint32_t mask : colourMasks) {
                    put32(s, mask);
                }
                put32(s, alphaMask);
                s.append(infoSize - 56, '\x55');  // the ignored rest of a later header
            } else if (fieldsAfterHeader) {
                for (uint32_t mask : colourMasks) {
                    put32(s, mask);
                }
            }
        }
        return s + palette + gap + pixels;
    }
};

// Entry i is blue 10i+1, green 10i+2, red 10i+3, with a reserved byte unless entries are 3 bytes.
std::string testPalette(int entries, int entryBytes = 4) {
    // Blue, green and red differ within an entry and between entries, so a swapped channel or a
    // wrong index shows up in the result. Entry 2 is stored as 21, 22, 23 and comes back as red
    // 23, green 22, blue 21.
    std::string s;
    for (int i = 0; i < entries; ++i) {
        s += {static_cast<char>(10 * i + 1), static_cast<char>(10 * i + 2), static_cast<char>(10 * i + 3)};
        if (entryBytes == 4) {
            s.push_back(0);
        }
    }
    return s;
}

// Hands its bytes out once and cannot seek, as an unpacking stream does.
class OneWayBuf : public std::streambuf {
public:
    // The get area covers the whole member string, so bytes_ must not change afterwards. When it
    // is used up, the inherited underflow reports the end, and the inherited seek functions report
    // failure, which is what makes the stream one-way. An empty string gives an empty area and
    // ends at once.
    explicit OneWayBuf(std::string bytes) : bytes_(std::move(bytes)) {
        setg(&bytes_[0], &bytes_[0], &bytes_[0] + bytes_.size());
    }

private:
    std::string bytes_;
};

// Accepts `limit` bytes, then refuses every write.
class LimitedBuf : public std::streambuf {
public:
    explicit LimitedBuf(size_t limit) : limit_(limit) {}

protected:
    // Single characters arrive here because no put area is ever set. An eof argument carries no
    // character and must not count as a written byte.
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        return written_ < limit_ ? (++written_, c) : traits_type::eof();
    }
    // Block writes share the count with overflow, so the limit holds for any mix of the two.
    // Returning fewer than n makes ostream::write set badbit. written_ never passes limit_, so the
    // subtraction cannot wrap.
    std::streamsize xsputn(const char*, std::streamsize n) override {
        const std::streamsize room = static_cast<std::streamsize>(limit_ - written_);
        const std::streamsize taken = n < room ? n : room;
        written_ += static_cast<size_t>(taken);
        return taken;
    }

private:
    size_t limit_;
    size_t written_ = 0;
};

// Loads from a seekable stream and takes ownership of the returned image. A null result means that
// loading failed, which the tests check by using the pointer as a condition.
std::unique_ptr<image<unsigned char>> load(const std::string& bytes) {
    std::istringstream in(bytes);
    return std::unique_ptr<image<unsigned char>>(loadImage<unsigned char>(in, ImageFormat::BMP, kFileLayout));
}

std::unique_ptr<image<unsigned char>> loadOneWay(const std::string& bytes) {
    // The buffer is declared before the stream that points to it, so it is destroyed after it.
    OneWayBuf buf(bytes);
    std::istream in(&buf);
    return std::unique_ptr<image<unsigned char>>(loadImage<unsigned char>(in, ImageFormat::BMP, kFileLayout));
}

// Lists width x channels samples per row, starting with image row 0. They are widened to int so
// that expected values can be plain number lists.
std::vector<int> pixelsOf(const image<unsigned char>& img) {
    std::vector<int> v;
    for (uint64_t y = 0; y < img.height; ++y) {
        for (uint64_t i = 0; i < img.width * static_cast<uint64_t>(img.channels); ++i) {
            v.push_back(img.row(y)[i]);
        }
    }
    return v;
}

// 3 x 2, 24 bits: file row 0 holds blue, green, red 1..9, file row 1 holds 11..19.
Bmp rgb3x2(int32_t height) {
    Bmp b;
    b.width = 3;
    b.height = height;
    // The explicit length of 12 keeps the zero padding, at which a plain C string would end. Three
    // pixels take 9 bytes and are padded to 12.
    b.pixels = std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\0\0\0", 12) +
               std::string("\x0B\x0C\x0D\x0E\x0F\x10\x11\x12\x13\0\0\0", 12);
    return b;
}

// 3 x 2, 4 bits: file row 0 indices 1, 2, 3; file row 1 indices 0, 1, 2.
Bmp palette3x2() {
    Bmp b;
    b.width = 3;
    b.height = 2;
    b.bits = 4;
    b.palette = testPalette(16);
    // Three nibbles fill one and a half bytes, padded to 4 per row: 0x12 0x30 holds the indices 1,
    // 2, 3 and one unused nibble.
    b.pixels = std::string("\x12\x30\0\0\x01\x20\0\0", 8);
    return b;
}

TEST(BMP, RowOrderFollowsTheSignOfTheHeight) {
    const std::vector<int> fileRow0 = {3, 2, 1, 6, 5, 4, 9, 8, 7};
    const std::vector<int> fileRow1 = {13, 12, 11, 16, 15, 14, 19, 18, 17};
    // A positive height means that the file starts with the bottom row, so file row 1 becomes
    // image row 0. A negative height stores the top row first, and the image still reports a
    // height of 2.
    for (int32_t height : {2, -2}) {
        for (bool oneWay : {false, true}) {
            const std::string bytes = rgb3x2(height).bytes();
            auto img = oneWay ? loadOneWay(bytes) : load(bytes);
            ASSERT_TRUE(img) << height << " " << oneWay;
            EXPECT_EQ(img->width, 3u);
            EXPECT_EQ(img->height, 2u);
            EXPECT_EQ(img->channels, 3);
            std::vector<int> expected = height > 0 ? fileRow1 : fileRow0;
            const std::vector<int>& second = height > 0 ? fileRow0 : fileRow1;
            expected.insert(expected.end(), second.begin(), second.end());
            EXPECT_EQ(pixelsOf(*img), expected) << height << " " << oneWay;
        }
    }
}

TEST(BMP, PaletteImages) {
    // High nibble first; the odd width leaves the low nibble of the last byte unused.
    auto four = load(palette3x2().bytes());
    ASSERT_TRUE(four);
    EXPECT_EQ(pixelsOf(*four), (std::vector<int>{3, 2, 1, 13, 12, 11, 23, 22, 21,  // file row 1
                                                 13, 12, 11, 23, 22, 21, 33, 32, 31}));

    // 8 bits with a short palette behind a 108-byte header; also through a stream that cannot seek.
    Bmp eight;
    eight.width = 2;
    eight.height = -1;
    eight.bits = 8;
    eight.infoSize = 108;
    eight.coloursUsed = 3;
    eight.palette = testPalette(3);
    // Indices 2 and 0, then two padding bytes. Index 1 is left out so that the gap bytes used
    // further down cannot be mistaken for real pixels.
    eight.pixels = std::string("\x02\x00\0\0", 4);
    for (bool oneWay : {false, true}) {
        auto img = oneWay ? loadOneWay(eight.bytes()) : load(eight.bytes());
        ASSERT_TRUE(img) << oneWay;
        EXPECT_EQ(pixelsOf(*img), (std::vector<int>{23, 22, 21, 3, 2, 1})) << oneWay;
    }

    // The core header has 16-bit sizes and a full palette of three-byte entries.
    Bmp core = palette3x2();
    core.infoSize = 12;
    // Without the reserved byte the palette takes 48 bytes instead of 64. Stepping through it by 4
    // would mix up the colours, so equality with the 40-byte version proves the entry size.
    core.palette = testPalette(16, 3);
    for (bool oneWay : {false, true}) {
        auto coreImg = oneWay ? loadOneWay(core.bytes()) : load(core.bytes());
        ASSERT_TRUE(coreImg) << oneWay;
        EXPECT_EQ(pixelsOf(*coreImg), pixelsOf(*four)) << oneWay;
    }

    // Rows start at the data offset, also when bytes lie between the palette and the rows.
    Bmp gap = eight;
    // A reader that took the rows from directly behind the palette would find index 1 twice and
    // return 13, 12, 11 for both pixels.
    gap.gap = std::string("\x01\x01\x01\x01\x01\x01", 6);
    for (bool oneWay : {false, true}) {
        auto img = oneWay ? loadOneWay(gap.bytes()) : load(gap.bytes());
        ASSERT_TRUE(img) << oneWay;
        EXPECT_EQ(pixelsOf(*img), (std::vector<int>{23, 22, 21, 3, 2, 1})) << oneWay;
    }

    // A colour count of 0 means a full palette, as far as the file holds it.
    Bmp shortPalette = eight;
    // A full palette would need 1024 bytes, but just 12 lie before the pixel data. The file must
    // still load, as its pixels use no entry beyond the third.
    shortPalette.coloursUsed = 0;
    auto cut = load(shortPalette.bytes());
    ASSERT_TRUE(cut);
    EXPECT_EQ(pixelsOf(*cut), (std::vector<int>{23, 22, 21, 3, 2, 1}));
}

// A data offset that points into the palette: the palette is read whole and the rows from the
// offset, here entries 128 and 129 of a grey palette (bytes 128, 128, 128, 0, 129, ...).
TEST(BMP, RowsMayStartInsideThePalette) {
    Bmp b;
    b.width = 4;
    b.height = 2;
    b.bits = 8;
    for (int i = 0; i < 256; ++i) {
        b.palette += {static_cast<char>(i), static_cast<char>(i), static_cast<char>(i), '\0'};
    }
    // Moves the stored offset from 54 + 1024 = 1078 back to 566, the first byte of entry 128. No
    // separate pixels are added: the two rows of 4 bytes are the entries 128 and 129 themselves.
    b.offsetShift = -4 * 128;
    const std::string bytes = b.bytes().substr(0, 14 + 40 + 4 * 130);  // the file ends with entry 129
    for (bool oneWay : {false, true}) {
        std::istringstream in(bytes);
        ImageReaderBMP reader;
        EXPECT_TRUE(reader.open(in, ImageProperties())) << oneWay;
        auto img = oneWay ? loadOneWay(bytes) : load(bytes);
        ASSERT_TRUE(img) << oneWay;
        // Bottom-up: the second file row (129, 129, 129, 0) comes first.
        EXPECT_EQ(pixelsOf(*img), (std::vector<int>{129, 129, 129, 129, 129, 129, 129, 129, 129, 0, 0, 0,
                                                    128, 128, 128, 128, 128, 128, 128, 128, 128, 0, 0, 0}))
            << oneWay;
    }
}

TEST(BMP, ThirtyTwoBitsPassAlphaThroughAndEitherSignatureOrder) {
    Bmp b;
    b.width = 2;
    b.height = 1;
    b.bits = 32;
    b.infoSize = 108;
    b.alphaMask = 0xFF000000u;
    // The reader takes the two signature letters in either order; a different pair is refused in
    // the header tests below.
    b.signature = "MB";
    b.pixels = std::string("\x01\x02\x03\x00\x04\x05\x06\xC8", 8);
    std::istringstream in(b.bytes());
    ImageReaderBMP reader;
    ASSERT_TRUE(reader.open(in, ImageProperties()));
    EXPECT_EQ(reader.formatName(), "bmp");
    EXPECT_EQ(reader.info.channels, 4);
    EXPECT_EQ(reader.info.sampleType, SampleType::UInt8);
    const ChannelLayout layout = channelLayoutOf(reader.info);
    EXPECT_EQ(layout.alpha, 3);
    EXPECT_EQ(layout.red, 0);
    EXPECT_EQ(layout.blue, 2);
    unsigned char row[8] = {};
    // Rows outside the picture are refused without spoiling the reader: row 0 must still decode
    // afterwards.
    EXPECT_FALSE(reader.readRow(1, row));
    EXPECT_FALSE(reader.readRow(-1, row));
    ASSERT_TRUE(reader.readRow(0, row));
    EXPECT_EQ(std::vector<int>(row, row + 8), (std::vector<int>{3, 2, 1, 0, 6, 5, 4, 200}));
    EXPECT_TRUE(reader.close());
    // close() ends access to the pixels, even for a row that was decoded before.
    EXPECT_FALSE(reader.readRow(0, row));
}

TEST(BMP, FourthByteIsAlphaOnlyWhereTheFileSaysSo) {
    struct Case {
        const char* name;
        uint32_t infoSize;
        uint32_t compression;
        uint32_t alphaMask;
        std::string fourthBytes;  // of the two pixels
        std::vector<int> alpha;
    };
    // The expected alpha is 255 unless a later header carries the mask 0xFF000000, whatever the
    // fourth bytes hold. With that mask the bytes count even if they are all zero, so a fully
    // transparent picture stays transparent. The strings need explicit lengths because of their
    // zero bytes.
    const Case cases[] = {
        {"classic, padded with zeros", 40, 0, 0, std::string("\0\0", 2), {255, 255}},
        {"classic, fourth byte filled", 40, 0, 0, std::string("\0\x01", 2), {255, 255}},
        {"classic with bit fields", 40, 3, 0, std::string("\x10\x80", 2), {255, 255}},
        {"later header without alpha mask", 108, 0, 0, std::string("\x10\x80", 2), {255, 255}},
        {"later header with alpha mask", 124, 0, 0xFF000000u, std::string("\0\0", 2), {0, 0}},
        {"later header, bit fields and alpha mask", 108, 3, 0xFF000000u, std::string("\0\x80", 2), {0, 128}},
        {"later header, alpha mask elsewhere", 108, 0, 0x000000FFu, std::string("\x10\x80", 2), {255, 255}},
    };
    for (const Case& c : cases) {
        Bmp b;
        b.width = 2;
        b.height = 1;
        b.bits = 32;
        b.infoSize = c.infoSize;
        b.compression = c.compression;
        b.alphaMask = c.alphaMask;
        // Each fourth byte is added between the colour triples, giving two pixels of blue, green,
        // red and the byte under test.
        b.pixels = std::string("\x01\x02\x03", 3) + c.fourthBytes[0] + std::string("\x04\x05\x06", 3) +
                   c.fourthBytes[1];
        auto img = load(b.bytes());
        ASSERT_TRUE(img) << c.name;
        ASSERT_EQ(img->channels, 4) << c.name;
        EXPECT_EQ(pixelsOf(*img), (std::vector<int>{3, 2, 1, c.alpha[0], 6, 5, 4, c.alpha[1]})) << c.name;
    }
}

TEST(BMP, WriterProducesThirtyTwoBitColourAndEightBitGrey) {
    image<unsigned char> rgb(3, 2, 3);
    rgb.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    // Samples 1 to 18 are all different, so each output byte can be traced: the bottom row starts
    // with 10, 11, 12, written as 0C 0B 0A FF.
    for (int i = 0; i < 18; ++i) {
        rgb.data[i] = static_cast<unsigned char>(i + 1);
    }
    std::ostringstream colourOut;
    ASSERT_TRUE(saveImage(colourOut, ImageFormat::BMP, rgb));
    const std::string colour = colourOut.str();
    // A 108-byte header with bit fields whose alpha mask names the fourth byte.
    ASSERT_EQ(colour.size(), 122u + 24u);
    EXPECT_EQ(colour.substr(0, 2), "BM");
    EXPECT_EQ(get32(colour, 2), 146u);
    EXPECT_EQ(get32(colour, 10), 122u);
    EXPECT_EQ(get32(colour, 14), 108u);
    EXPECT_EQ(get32(colour, 18), 3u);
    EXPECT_EQ(get32(colour, 22), 2u);
    // The depth is a 16-bit field at 28 and the compression starts at 30, so the upper half of
    // this read belongs to the next field and is masked off.
    EXPECT_EQ(get32(colour, 28) & 0xFFFF, 32u);
    EXPECT_EQ(get32(colour, 30), 3u);
    EXPECT_EQ(get32(colour, 46), 0u);
    EXPECT_EQ(get32(colour, 54), 0x00FF0000u);
    EXPECT_EQ(get32(colour, 58), 0x0000FF00u);
    EXPECT_EQ(get32(colour, 62), 0x000000FFu);
    EXPECT_EQ(get32(colour, 66), 0xFF000000u);
    EXPECT_EQ(colour.substr(70, 4), "BGRs");  // sRGB, stored little-endian
    // Bottom row first, blue, green, red, opaque alpha.
    EXPECT_EQ(colour.substr(122), std::string("\x0C\x0B\x0A\xFF\x0F\x0E\x0D\xFF\x12\x11\x10\xFF"
                                              "\x03\x02\x01\xFF\x06\x05\x04\xFF\x09\x08\x07\xFF"));
    auto colourBack = load(colour);
    ASSERT_TRUE(colourBack);
    ASSERT_EQ(colourBack->channels, 4);
    // The file has four channels and the source three, hence the different strides; the added
    // alpha byte is skipped.
    for (int i = 0; i < 6; ++i) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(colourBack->data[i * 4 + c], rgb.data[i * 3 + c]);
        }
    }

    // Five grey pixels pad to eight bytes per row behind a 256-entry grey palette.
    image<unsigned char> grey(5, 2, 1);
    // The values are 100 to 109, so the bottom row, 105 to 109, appears first in the body as 69 to
    // 6D in hex.
    for (int i = 0; i < 10; ++i) {
        grey.data[i] = static_cast<unsigned char>(100 + i);
    }
    std::ostringstream greyOut;
    ASSERT_TRUE(saveImage(greyOut, ImageFormat::BMP, grey));
    const std::string g = greyOut.str();
    // 14 + 40 header bytes and 256 x 4 palette bytes make 1078; two rows of 8 bytes follow.
    ASSERT_EQ(g.size(), 1078u + 16u);
    EXPECT_EQ(get32(g, 2), 1094u);
    EXPECT_EQ(get32(g, 10), 1078u);
    EXPECT_EQ(get32(g, 28) & 0xFFFF, 8u);
    EXPECT_EQ(get32(g, 46), 256u);
    EXPECT_EQ(get32(g, 50), 256u);
    // Entry i starts at 54 + 4i and holds i three times, so a grey sample serves directly as its
    // palette index.
    EXPECT_EQ(g.substr(54 + 4 * 7, 4), std::string("\x07\x07\x07\0", 4));
    EXPECT_EQ(g.substr(54 + 4 * 255, 4), std::string("\xFF\xFF\xFF\0", 4));
    EXPECT_EQ(g.substr(1078), std::string("\x69\x6A\x6B\x6C\x6D\0\0\0\x64\x65\x66\x67\x68\0\0\0", 16));
    auto greyBack = load(g);
    ASSERT_TRUE(greyBack);
    ASSERT_EQ(greyBack->channels, 3);
    // Palette files load as three channels even when they are grey. Comparing the middle sample of
    // each pixel is enough to see the grey value return.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(greyBack->data[i * 3 + 1], grey.data[i]);
    }
}

TEST(BMP, ColourWithAlphaReadsBackWithItsAlpha) {
    // Fully transparent, and mixed: both survive a round trip.
    for (int opaqueEvery : {0, 2}) {
        image<unsigned char> rgba(3, 2, 4);
        rgba.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGBA));
        for (int i = 0; i < 6; ++i) {
            for (int c = 0; c < 3; ++c) {
                rgba.data[i * 4 + c] = static_cast<unsigned char>(10 * i + c);
            }
            // Testing for 0 first avoids a division by zero in the remainder. With 2, pixels 0, 2
            // and 4 are opaque and the others transparent.
            rgba.data[i * 4 + 3] = opaqueEvery != 0 && i % opaqueEvery == 0 ? 255 : 0;
        }
        std::ostringstream out;
        ASSERT_TRUE(saveImage(out, ImageFormat::BMP, rgba));
        auto back = load(out.str());
        ASSERT_TRUE(back) << opaqueEvery;
        ASSERT_EQ(back->channels, 4);
        // The comparison includes the colours under zero alpha, so they must be neither cleared
        // nor scaled on the way.
        EXPECT_EQ(std::vector<unsigned char>(back->data, back->data + 24),
                  std::vector<unsigned char>(rgba.data, rgba.data + 24))
            << opaqueEvery;
    }
}

TEST(BMP, WriterRefusesWhatItCannotWrite) {
    std::ostringstream out;
    ImageWriterBMP writer;
    EXPECT_FALSE(writer.open(out, ImageInfo(0, 3, 1, SampleType::UInt8)));
    EXPECT_FALSE(writer.open(out, ImageInfo(3, 0, 1, SampleType::UInt8)));
    // The width field is a signed 32-bit number, and 2^31 is one more than it can hold.
    EXPECT_FALSE(writer.open(out, ImageInfo(1u << 31, 1, 1, SampleType::UInt8)));
    EXPECT_FALSE(writer.open(out, ImageInfo(70000, 70000, 1, SampleType::UInt8)));  // over 4 GiB
    // A refused request must leave the stream untouched, so that no half-written file remains. The
    // same writer can be opened again afterwards.
    EXPECT_TRUE(out.str().empty());

    ASSERT_TRUE(writer.open(out, ImageInfo(2, 2, 1, SampleType::UInt8)));
    const unsigned char row[2] = {1, 2};
    EXPECT_FALSE(writer.writeRow(-1, row));
    EXPECT_FALSE(writer.writeRow(2, row));
    // Row 0 is never written. Its place in the body stays zero, and as the bottom row goes first,
    // row 1 fills the first 4 bytes and the zeros follow.
    EXPECT_TRUE(writer.writeRow(1, row));
    EXPECT_TRUE(writer.close());
    EXPECT_EQ(out.str().size(), 1078u + 8u);
    EXPECT_EQ(out.str().substr(1078), std::string("\x01\x02\0\0\0\0\0\0", 8));
}

TEST(BMP, SavingToAFailingStreamFails) {
    image<unsigned char> rgb(4, 4, 3);
    std::memset(rgb.data, 9, 48);
    rgb.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    image<unsigned char> grey(4, 4, 1);
    std::memset(grey.data, 9, 16);
    struct Case {
        size_t limit;
        const image<unsigned char>* img;
    };
    // Refused at once, refused in the header, and refused in the body.
    const Case cases[] = {{0, &rgb}, {0, &grey}, {20, &grey}, {100, &grey}, {60, &rgb}, {1090, &grey}};
    // The grey file has 1078 + 16 = 1094 bytes, so a limit of 100 stops inside the palette and
    // 1090 loses just the last four bytes. The colour header is 122 bytes long, so 60 stops inside
    // it. Even the late failure has to reach the result of saveImage.
    for (const Case& c : cases) {
        LimitedBuf buf(c.limit);
        std::ostream out(&buf);
        EXPECT_FALSE(saveImage(out, ImageFormat::BMP, *c.img)) << c.limit;
    }
}

TEST(BMP, HostileHeadersAreRefusedAtOpen) {
    // Takes the description by value, so each case changes its own copy and rgb and pal stay valid
    // for the next one. Lambdas without captures convert to the plain function pointer.
    auto with = [](Bmp b, void (*change)(Bmp&)) {
        change(b);
        return b.bytes();
    };
    const Bmp rgb = rgb3x2(2);
    const Bmp pal = palette3x2();
    std::string badOffset = rgb.bytes();
    badOffset[10] = '\x40';  // pixel data 10 bytes later than stored: the last row is cut
    // Offset 20 lies inside the info header, which spans bytes 14 to 53.
    std::string insideHeaders = rgb.bytes();
    insideHeaders[10] = '\x14';  // pixel data in the middle of the info header
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"signature", with(rgb, [](Bmp& b) { b.signature = "BA"; })},
        {"info size", with(rgb, [](Bmp& b) { b.infoSize = 64; })},
        {"1 bit", with(rgb, [](Bmp& b) { b.bits = 1; })},
        {"16 bits", with(rgb, [](Bmp& b) { b.bits = 16; })},
        {"run-length", with(pal, [](Bmp& b) { b.compression = 2; })},
        {"bit fields", with(rgb, [](Bmp& b) { b.compression = 3; })},
        {"bit fields of 32 bits, not bytes", with(rgb,
                                                  [](Bmp& b) {
                                                      // The depth has to become 32 as well, since bit
                                                      // fields at 24 bits are already refused by the case
                                                      // above. That leaves the mask 0x7C00, five bits that
                                                      // do not form a whole byte, as the reason for
                                                      // refusal.
                                                      b.bits = 32;
                                                      b.compression = 3;
                                                      b.colourMasks[0] = 0x7C00;
                                                  })},
        {"zero width", with(rgb, [](Bmp& b) { b.width = 0; })},
        {"negative width", with(rgb, [](Bmp& b) { b.width = -3; })},
        {"zero height", with(rgb, [](Bmp& b) { b.height = 0; })},
        {"most negative height", with(rgb, [](Bmp& b) { b.height = std::numeric_limits<int32_t>::min(); })},
        {"huge", with(rgb, [](Bmp& b) { b.width = b.height = std::numeric_limits<int32_t>::max(); })},
        {"colours beyond depth", with(pal,
                                      [](Bmp& b) {
                                          // A 4-bit index reaches 16 colours at most. The palette
                                          // grows to 17 entries too, so the file agrees with its
                                          // own count and the count itself must cause the refusal.
                                          b.coloursUsed = 17;
                                          b.palette = testPalette(17);
                                      })},
        {"pixel offset", badOffset},
        {"data offset inside the headers", insideHeaders},
        {"empty", ""},
        {"file header only", rgb.bytes().substr(0, 14)},
        {"info header cut", rgb.bytes().substr(0, 40)},
    };
    // Each case must fail in open(), before any row is asked for, and also through the general
    // loader.
    for (const Case& c : cases) {
        std::istringstream in(c.bytes);
        ImageReaderBMP reader;
        EXPECT_FALSE(reader.open(in, ImageProperties())) << c.name;
        EXPECT_FALSE(load(c.bytes)) << c.name;
    }
}

TEST(BMP, BadPixelDataFailsTheRead) {
    // Index 2 lies beyond a two-entry palette.
    Bmp beyond;
    beyond.width = 2;
    beyond.height = 1;
    beyond.bits = 8;
    beyond.coloursUsed = 2;
    beyond.palette = testPalette(2);
    beyond.pixels = std::string("\x01\x02\0\0", 4);
    std::istringstream in(beyond.bytes());
    ImageReaderBMP reader;
    // Opening succeeds because the headers are consistent; the bad index is found when the pixels
    // are decoded.
    ASSERT_TRUE(reader.open(in, ImageProperties()));
    unsigned char row[6];
    EXPECT_FALSE(reader.readRow(0, row));
    // Asked again on purpose: a failed decode must stay failed and not serve the part that was
    // decoded before the error.
    EXPECT_FALSE(reader.readRow(0, row));
    EXPECT_FALSE(load(beyond.bytes()));

    // The same for a high nibble past a four-entry palette.
    Bmp nibble = palette3x2();
    // Three entries allow the indices 0 to 2, while the byte 0x30 in the first file row asks for
    // entry 3.
    nibble.coloursUsed = 3;
    nibble.palette = testPalette(3);
    EXPECT_FALSE(load(nibble.bytes()));
}

TEST(BMP, TruncatedAndBitFlippedFilesFailCleanly) {
    for (const Bmp& b : {rgb3x2(-2), palette3x2()}) {
        const std::string whole = b.bytes();
        ASSERT_TRUE(load(whole));
        // The last row's padding is optional; every byte before it is needed.
        const size_t needed = whole.size() - (b.bits == 4 ? 2 : 3);
        ASSERT_TRUE(load(whole.substr(0, needed)));
        ASSERT_TRUE(loadOneWay(whole.substr(0, needed)));
        for (size_t n = 0; n < needed; ++n) {
            EXPECT_FALSE(load(whole.substr(0, n))) << n;
            EXPECT_FALSE(loadOneWay(whole.substr(0, n))) << n;
        }
        // Many flips still give a readable file, for example those in pixel bytes, so no
        // particular outcome is expected. Loading must either fail or return a picture with at
        // least one pixel.
        for (size_t bit = 0; bit < whole.size() * 8; ++bit) {
            std::string flipped = whole;
            flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
            auto img = load(flipped);
            if (img) {
                EXPECT_GE(img->width * img->height, 1u);
            }
        }
    }
}

}  // namespace
