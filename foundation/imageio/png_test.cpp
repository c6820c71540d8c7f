/*
 * Checks the PNG reader and writer against libpng used directly, so that a mistake made alike by
 * both classes does not pass as a successful round trip. Reading tests fill a StoredPng, turn it
 * into bytes with encode and give those to ImageReaderPNG or loadImage. Writing tests save an
 * image into a string and look at the stored form with decodeRaw before loading it back. The
 * libpng calls that code or decode data sit in small functions that own nothing with a destructor,
 * while their callers hold the vectors and free the structures. Two stream buffers near the end
 * imitate a full disk and a source that cannot be positioned.
 */
#include "foundation/imageio/png.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "foundation/imageio/image_io.h"

namespace {

const ChannelLayout kFileLayout;  // count 0: the file's own channels

// What a fixture file stores, coded by libpng directly so that the reader meets every stored form.
struct StoredPng {
    uint32_t width = 0;
    uint32_t height = 0;
    int bitDepth = 8;
    int colorType = PNG_COLOR_TYPE_GRAY;
    int interlace = PNG_INTERLACE_NONE;
    std::vector<png_color> palette;
    // May be shorter than the palette: entries past its end are opaque. When it is not empty,
    // encodeStored ignores colourKey.
    std::vector<png_byte> paletteAlpha;  // tRNS of a palette file
    bool colourKey = false;              // tRNS of a grey or RGB file
    // Only the members that match the colour type count: gray for a grey file, red, green and blue
    // for an RGB one. It is written only when colourKey is set.
    png_color_16 key{};
    std::vector<std::vector<png_byte>> rows;  // as stored: packed bits, 16-bit big-endian
};

// The io pointer is the string that encode registered with png_set_write_fn, so the file grows in
// memory with each call libpng makes.
void appendToString(png_structp png, png_bytep data, size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

void noFlush(png_structp) {}

// Holds only trivial locals: libpng leaves it by longjmp on an error.
bool encodeStored(png_structp png, png_infop info, const StoredPng* stored, png_bytepp rows) {
    // The direct call yields 0 and goes on. An error in a later libpng call comes back here with a
    // nonzero value, and the caller then gets false and can still destroy the structures. This
    // must therefore stand before the first call that may fail.
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_IHDR(png, info, stored->width, stored->height, stored->bitDepth, stored->colorType,
                 stored->interlace, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The palette goes in before tRNS, since the alpha entries refer to palette entries, and both
    // have to be set before png_write_info writes the chunks that precede the pixels.
    if (!stored->palette.empty()) {
        png_set_PLTE(png, info, stored->palette.data(), static_cast<int>(stored->palette.size()));
    }
    if (!stored->paletteAlpha.empty()) {
        png_set_tRNS(png, info, stored->paletteAlpha.data(), static_cast<int>(stored->paletteAlpha.size()),
                     nullptr);
    } else if (stored->colourKey) {
        png_set_tRNS(png, info, nullptr, 0, &stored->key);
    }
    png_write_info(png, info);
    // Writes the whole image at once, including the seven passes of an interlaced one, which is
    // why the fixtures can give plain full rows whatever the interlace setting.
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

std::string encode(const StoredPng& stored) {
    std::string out;
    std::vector<png_bytep> rows;
    for (const auto& row : stored.rows) {
        // libpng takes pointers to mutable rows even for writing. The vector holds addresses into
        // stored.rows, so the fixture must outlive the encoding.
        rows.push_back(const_cast<png_bytep>(row.data()));
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, &appendToString, &noFlush);
    const bool ok = encodeStored(png, info, &stored, rows.data());
    png_destroy_write_struct(&png, &info);
    // Checked only after the structures are destroyed, so a failed encoding frees them too. The
    // test then goes on with the partial bytes.
    EXPECT_TRUE(ok);
    return out;
}

// The file's IHDR fields and its rows exactly as stored (no transformation).
struct RawPng {
    uint32_t width = 0;
    uint32_t height = 0;
    int bitDepth = 0;
    int colorType = 0;
    std::vector<std::vector<png_byte>> rows;
};

struct StringSource {
    const std::string* bytes;
    size_t position;
};

void readFromString(png_structp png, png_bytep data, size_t length) {
    StringSource* source = static_cast<StringSource*>(png_get_io_ptr(png));
    // png_error does not return: it jumps to the setjmp of the decoding function in progress. The
    // copy below thus runs only when the whole request can be met, as libpng expects a read
    // callback to deliver exactly the length asked for.
    if (source->position + length > source->bytes->size()) {
        png_error(png, "end of data");
    }
    std::memcpy(data, source->bytes->data() + source->position, length);
    source->position += length;
}

// Reading is split into header and rows because the row buffers can be sized only once the header
// is known. The caller allocates them between the two calls, outside the reach of a jump that
// would skip their destructors. Each function sets its own jump target, since one belonging to a
// function that has returned must not be used.
bool decodeRawHeader(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_read_info(png, info);
    return true;
}

bool decodeRawRows(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_read_image(png, rows);
    return true;
}

RawPng decodeRaw(const std::string& bytes) {
    RawPng raw;
    StringSource source{&bytes, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_read_fn(png, &source, &readFromString);
    if (decodeRawHeader(png, info)) {
        raw.width = png_get_image_width(png, info);
        raw.height = png_get_image_height(png, info);
        raw.bitDepth = png_get_bit_depth(png, info);
        raw.colorType = png_get_color_type(png, info);
        // No transformation was asked for, so the row size is that of the stored form: a 1-bit row
        // of 10 pixels takes 2 bytes, a 16-bit RGB row of 2 pixels takes 12.
        raw.rows.assign(raw.height, std::vector<png_byte>(png_get_rowbytes(png, info)));
        std::vector<png_bytep> pointers;
        for (auto& row : raw.rows) {
            pointers.push_back(row.data());
        }
        EXPECT_TRUE(decodeRawRows(png, pointers.data()));
    } else {
        // The result keeps its zero fields and no rows, so callers that index rows must first
        // check that there are some.
        ADD_FAILURE() << "not a readable PNG";
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return raw;
}

// Puts the high byte first, as PNG stores 16-bit samples: 0x1234 becomes 0x12, 0x34. Shifting the
// value gives this on a machine of either byte order.
std::vector<png_byte> bigEndian16(const std::vector<uint16_t>& samples) {
    std::vector<png_byte> bytes;
    for (uint16_t s : samples) {
        bytes.push_back(static_cast<png_byte>(s >> 8));
        bytes.push_back(static_cast<png_byte>(s & 0xFF));
    }
    return bytes;
}

// Reads every row of a file through the reader, last row first, as samples widened to 16 bits.
bool readSamples(const std::string& bytes, ImageInfo& info, std::vector<uint16_t>& samples) {
    std::istringstream in(bytes);
    ImageReaderPNG reader;
    if (!reader.open(in, ImageProperties()) || !reader.selectFrame(0)) {
        return false;
    }
    info = reader.info;
    const size_t rowBytes = static_cast<size_t>(info.rowBytes());
    const size_t rowSamples = static_cast<size_t>(info.width) * static_cast<size_t>(info.channels);
    std::vector<unsigned char> row(rowBytes);
    samples.assign(rowSamples * info.height, 0);
    // Starting at the last row makes the first request decode the whole image, so the later ones
    // test that rows already decoded can be fetched again in another order.
    for (int r = static_cast<int>(info.height) - 1; r >= 0; --r) {
        if (!reader.readRow(r, row.data())) {
            return false;
        }
        for (size_t i = 0; i < rowSamples; ++i) {
            // Right for 8-bit samples as it stands; for 16-bit ones the copy below replaces it.
            // Reading a byte here stays inside the row either way, because a row has at least as
            // many bytes as samples.
            uint16_t v = row[i];
            if (info.sampleType == SampleType::UInt16) {
                // Copies the two bytes in the machine's own order, and through memcpy because a
                // byte buffer gives no promise of alignment for a uint16_t.
                std::memcpy(&v, row.data() + 2 * i, 2);
            }
            samples[r * rowSamples + i] = v;
        }
    }
    return true;
}

TEST(PNG, StoredFormsAreExpandedOnRead) {
    struct Case {
        const char* name;
        StoredPng stored;
        int sampleType;
        ChannelLayout layout;
        std::vector<uint16_t> samples;
    };
    // Describes an expected layout in which -1 means that the role is absent. Green and blue
    // follow red directly, so layout(4, 0, -1, 3) is RGBA, and a negative red leaves all three
    // colours at their defaults.
    auto layout = [](int count, int red, int intensity, int alpha) {
        ChannelLayout l;
        l.count = count;
        if (red >= 0) {
            l.red = red;
            l.green = red + 1;
            l.blue = red + 2;
        }
        l.intensity = intensity;
        l.alpha = alpha;
        return l;
    };
    std::vector<Case> cases;
    {
        StoredPng s;
        s.width = 3;
        s.height = 2;
        s.colorType = PNG_COLOR_TYPE_PALETTE;
        s.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
        s.rows = {{0, 1, 2}, {2, 2, 0}};
        cases.push_back({"palette",
                         s,
                         SampleType::UInt8,
                         layout(3, 0, -1, -1),
                         {10, 20, 30, 40, 50, 60, 70, 80, 90, 70, 80, 90, 70, 80, 90, 10, 20, 30}});
        // The case above already holds its own copy of the fixture, so changing it here affects
        // only the next case. Three palette entries meet two alphas, and the expected alphas for
        // entries 0, 1 and 2 are 0, 128 and 255.
        s.paletteAlpha = {0, 128};  // the third entry has no alpha and stays opaque
        cases.push_back(
            {"palette with tRNS", s, SampleType::UInt8, layout(4, 0, -1, 3), {10, 20,  30, 0,   40, 50,
                                                                              60, 128, 70, 80,  90, 255,
                                                                              70, 80,  90, 255, 70, 80,
                                                                              90, 255, 10, 20,  30, 0}});
    }
    {
        StoredPng s;
        s.width = 10;  // not a whole number of bytes
        s.height = 2;
        s.bitDepth = 1;
        // Pixels are packed from the highest bit down: 0xA5 is 10100101 and the top two bits of
        // 0x40 are 01, which makes ten pixels. The remaining six bits of the second byte are
        // padding and must not turn into samples.
        s.rows = {{0xA5, 0x40}, {0x0F, 0xC0}};
        cases.push_back(
            {"1-bit grey", s, SampleType::UInt8, layout(1, -1, 0, -1), {255, 0,   255, 0,   0,   255, 0,
                                                                        255, 0,   255, 0,   0,   0,   0,
                                                                        255, 255, 255, 255, 255, 255}});
        s.bitDepth = 2;
        s.width = 4;
        // 0x1B holds the values 0, 1, 2 and 3 in two bits each. They are scaled by 85, so that the
        // largest becomes 255 and not merely 3.
        s.rows = {{0x1B}, {0xE4}};
        cases.push_back(
            {"2-bit grey", s, SampleType::UInt8, layout(1, -1, 0, -1), {0, 85, 170, 255, 255, 170, 85, 0}});
    }
    {
        StoredPng s;
        s.width = 3;
        s.height = 1;
        s.colorType = PNG_COLOR_TYPE_RGB;
        s.colourKey = true;
        s.key.red = 1;
        s.key.green = 2;
        s.key.blue = 3;
        // A pixel is transparent only if all three samples equal the key: (1, 2, 3) gets alpha 0,
        // while (1, 2, 4) differs in blue alone and gets 255.
        s.rows = {{1, 2, 3, 1, 2, 4, 9, 9, 9}};
        cases.push_back({"RGB colour key",
                         s,
                         SampleType::UInt8,
                         layout(4, 0, -1, 3),
                         {1, 2, 3, 0, 1, 2, 4, 255, 9, 9, 9, 255}});
    }
    {
        StoredPng s;
        s.width = 4;
        s.height = 1;
        s.colourKey = true;
        s.key.gray = 7;
        // The key 7 hides the first and third pixels. The sample 0 stays opaque, so being black is
        // not mistaken for being transparent.
        s.rows = {{7, 8, 7, 0}};
        cases.push_back(
            {"grey colour key", s, SampleType::UInt8, layout(2, -1, 0, 1), {7, 0, 8, 255, 7, 0, 0, 255}});
    }
    {
        StoredPng s;
        s.width = 2;
        s.height = 2;
        s.bitDepth = 16;
        s.colorType = PNG_COLOR_TYPE_RGB;
        // The values have unlike high and low bytes, so swapped bytes would show, and they include
        // both ends of the range.
        const std::vector<uint16_t> samples = {0x1234, 0xABCD, 0x00FF, 0xFF00, 1,      65535,
                                               2,      3,      4,      0x8001, 0x7FFE, 0};
        s.rows = {bigEndian16({samples.begin(), samples.begin() + 6}),
                  bigEndian16({samples.begin() + 6, samples.end()})};
        cases.push_back({"16-bit RGB", s, SampleType::UInt16, layout(3, 0, -1, -1), samples});
        // The same twelve samples serve again: two rows of 2 RGB pixels and two rows of 3 grey and
        // alpha pixels both have 6 samples, or 12 bytes, in a row.
        s.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
        s.width = 3;
        cases.push_back({"16-bit grey with alpha", s, SampleType::UInt16, layout(2, -1, 0, 1), samples});
    }
    {
        // Adam7 spreads the pixels over seven passes; the rows must come out assembled.
        StoredPng s;
        // With 9 by 5 pixels each of the seven passes has some: the third starts at row 4, so a
        // height of 4 would leave it empty. The ninth column begins a second, incomplete 8-pixel
        // block.
        s.width = 9;
        s.height = 5;
        s.colorType = PNG_COLOR_TYPE_RGB;
        s.interlace = PNG_INTERLACE_ADAM7;
        std::vector<uint16_t> samples;
        for (uint32_t y = 0; y < s.height; ++y) {
            std::vector<png_byte> row;
            for (uint32_t i = 0; i < s.width * 3; ++i) {
                // The largest value is 4 * 40 + 26 = 186, so the byte stored in the file and the
                // 16-bit expectation agree without wrapping.
                row.push_back(static_cast<png_byte>(y * 40 + i));
                samples.push_back(static_cast<uint16_t>(y * 40 + i));
            }
            s.rows.push_back(row);
        }
        cases.push_back({"interlaced", s, SampleType::UInt8, layout(3, 0, -1, -1), samples});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageInfo info;
        std::vector<uint16_t> samples;
        // Stops the test at the first form that cannot be read, since the comparisons below would
        // only repeat that failure.
        ASSERT_TRUE(readSamples(encode(c.stored), info, samples));
        EXPECT_EQ(info.width, c.stored.width);
        EXPECT_EQ(info.height, c.stored.height);
        EXPECT_EQ(info.sampleType, c.sampleType);
        // A tile width of 0 marks the image as one read by rows, which fits readTile being refused
        // in the next test.
        EXPECT_EQ(info.tileWidth, 0);
        const ChannelLayout got = channelLayoutOf(info);
        EXPECT_EQ(got.count, c.layout.count);
        EXPECT_EQ(got.red, c.layout.red);
        EXPECT_EQ(got.green, c.layout.green);
        EXPECT_EQ(got.blue, c.layout.blue);
        EXPECT_EQ(got.intensity, c.layout.intensity);
        EXPECT_EQ(got.alpha, c.layout.alpha);
        EXPECT_EQ(samples, c.samples);
    }
}

TEST(PNG, ReaderLifecycle) {
    StoredPng s;
    s.width = 2;
    s.height = 3;
    s.rows = {{1, 2}, {3, 4}, {5, 6}};
    const std::string bytes = encode(s);

    ImageReaderPNG reader;
    EXPECT_EQ(reader.formatName(), "png");
    EXPECT_EQ(reader.currentFrame(), -1);
    // Before open there is no frame to select. Opening moves the reader to frame 0 by itself, and
    // that is the only frame it accepts.
    EXPECT_FALSE(reader.selectFrame(0));
    std::istringstream in(bytes);
    ASSERT_TRUE(reader.open(in, ImageProperties()));
    EXPECT_EQ(reader.currentFrame(), 0);
    EXPECT_TRUE(reader.selectFrame(0));
    EXPECT_FALSE(reader.selectFrame(1));
    unsigned char row[2] = {0, 0};
    EXPECT_FALSE(reader.readTile(0, 0, row));
    // Row numbers just outside 0 to 2 are refused, and the valid requests after them still
    // succeed, so a bad request does no harm to the reader.
    EXPECT_FALSE(reader.readRow(-1, row));
    EXPECT_FALSE(reader.readRow(3, row));
    ASSERT_TRUE(reader.readRow(2, row));
    EXPECT_EQ(row[0], 5);
    ASSERT_TRUE(reader.readRow(0, row));
    EXPECT_EQ(row[1], 2);
    EXPECT_TRUE(reader.close());
    EXPECT_EQ(reader.currentFrame(), -1);
    // Closing drops the decoded rows as well: row 0 was given a moment ago but can no longer be
    // had.
    EXPECT_FALSE(reader.readRow(0, row));

    // Anything without the signature is refused before libpng is involved.
    std::string notPng = bytes;
    notPng[1] = 'Q';
    // The same reader is used again after close, and a refused open must leave it at frame -1
    // rather than at the frame of the earlier file.
    std::istringstream other(notPng);
    EXPECT_FALSE(reader.open(other, ImageProperties()));
    EXPECT_EQ(reader.currentFrame(), -1);
}

template <class T>
std::unique_ptr<image<T>> patterned(uint64_t w, uint64_t h, const ChannelLayout& layout) {
    std::unique_ptr<image<T>> img(new image<T>(w, h, layout.count));
    for (uint64_t i = 0; i < w * h * static_cast<uint64_t>(layout.count); ++i) {
        // Multiplies the index by a large odd constant and keeps the top 8 or 16 of the product's
        // low 32 bits, which gives scattered values that are the same in each run. Index 1 yields
        // 0x9E for bytes and 0x9E37 for 16-bit samples.
        img->data[i] = static_cast<T>(i * 2654435761u >> (sizeof(T) == 1 ? 24 : 16));
    }
    img->setChannelLayout(layout);
    return img;
}

// Saves an image, checks the stored form with libpng, then loads it and compares the samples byte
// for byte. A failed ASSERT leaves only this helper, so the forms tested after it still run.
template <class T>
void expectRoundTrip(const ChannelLayout& layout, int colorType) {
    auto img = patterned<T>(7, 5, layout);
    std::ostringstream out;
    ASSERT_TRUE(saveImage(out, ImageFormat::PNG, *img));
    const RawPng raw = decodeRaw(out.str());
    EXPECT_EQ(raw.colorType, colorType);
    EXPECT_EQ(raw.bitDepth, 8 * static_cast<int>(sizeof(T)));
    if (sizeof(T) == 2) {
        // The file holds the big-endian form of the first sample.
        const uint16_t first = static_cast<uint16_t>(img->data[0]);
        ASSERT_FALSE(raw.rows.empty());
        EXPECT_EQ(raw.rows[0][0], first >> 8);
        EXPECT_EQ(raw.rows[0][1], first & 0xFF);
    }

    std::istringstream in(out.str());
    std::unique_ptr<image<T>> back(loadImage<T>(in, ImageFormat::None, kFileLayout));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->channels, img->channels);
    // PNG is lossless and the sample type is the same on both sides, so exact equality can be
    // asked for.
    EXPECT_EQ(std::memcmp(back->data, img->data, 7 * 5 * layout.count * sizeof(T)), 0);
    EXPECT_EQ(back->channelLayout().alpha, layout.alpha);
}

TEST(PNG, EveryWrittenFormRoundTrips) {
    ChannelLayout greyAlpha;
    greyAlpha.count = 2;
    greyAlpha.intensity = 0;
    greyAlpha.alpha = 1;
    const ChannelLayout grey = ChannelLayout::fromPreset(ChannelLayout::Intensity);
    const ChannelLayout rgb = ChannelLayout::fromPreset(ChannelLayout::RGB);
    const ChannelLayout rgba = ChannelLayout::fromPreset(ChannelLayout::RGBA);
    expectRoundTrip<unsigned char>(grey, PNG_COLOR_TYPE_GRAY);
    expectRoundTrip<unsigned char>(greyAlpha, PNG_COLOR_TYPE_GRAY_ALPHA);
    expectRoundTrip<unsigned char>(rgb, PNG_COLOR_TYPE_RGB);
    expectRoundTrip<unsigned char>(rgba, PNG_COLOR_TYPE_RGB_ALPHA);
    expectRoundTrip<unsigned short>(grey, PNG_COLOR_TYPE_GRAY);
    expectRoundTrip<unsigned short>(rgb, PNG_COLOR_TYPE_RGB);
    expectRoundTrip<unsigned short>(rgba, PNG_COLOR_TYPE_RGB_ALPHA);
}

TEST(PNG, WriterAdaptsTheRequest) {
    struct Case {
        const char* name;
        int sampleType;
        ChannelLayout roles;
        bool opens;
        int announcedType;
        int channels;
        int intensity;
        int alpha;
    };
    ChannelLayout alphaOnly = ChannelLayout::fromPreset(ChannelLayout::Alpha);
    ChannelLayout alphaOutOfRange = ChannelLayout::fromPreset(ChannelLayout::RGB);
    // The layout has three channels, 0 to 2, so index 3 points at none of them. The writer is
    // expected to drop the alpha and still write RGB.
    alphaOutOfRange.alpha = 3;
    const ChannelLayout rgba = ChannelLayout::fromPreset(ChannelLayout::RGBA);
    const ChannelLayout grey = ChannelLayout::fromPreset(ChannelLayout::Intensity);
    ChannelLayout twoColours;  // red and green only: grey
    twoColours.count = 2;
    twoColours.red = 0;
    twoColours.green = 1;
    // Each row pairs a request with what the writer must announce in its info. Sample types other
    // than the 8-bit ones become UInt16, alpha alone gains a grey channel in front of it, and the
    // type given as 8 is refused.
    const Case cases[] = {
        {"alpha only", SampleType::UInt8, alphaOnly, true, SampleType::UInt8, 2, 0, 1},
        {"alpha index out of range", SampleType::UInt8, alphaOutOfRange, true, SampleType::UInt8, 3, -1, -1},
        {"float RGBA", SampleType::Float32, rgba, true, SampleType::UInt16, 4, -1, 3},
        {"double grey", SampleType::Float64, grey, true, SampleType::UInt16, 1, 0, -1},
        {"signed 8-bit", SampleType::Int8, grey, true, SampleType::UInt8, 1, 0, -1},
        {"unsigned 32-bit", SampleType::UInt32, grey, true, SampleType::UInt16, 1, 0, -1},
        {"red and green", SampleType::UInt8, twoColours, true, SampleType::UInt8, 1, 0, -1},
        {"64-bit integers", 8, grey, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageInfo request(4, 2, c.roles.count, c.sampleType);
        request.setChannelLayout(c.roles);
        std::ostringstream out;
        ImageWriterPNG writer;
        ASSERT_EQ(writer.open(out, request), c.opens);
        // A refused request has no announced form to compare; its last four columns are only
        // fillers.
        if (!c.opens) {
            continue;
        }
        EXPECT_EQ(writer.info.sampleType, c.announcedType);
        EXPECT_EQ(writer.info.channels, c.channels);
        const ChannelLayout got = channelLayoutOf(writer.info);
        EXPECT_EQ(got.intensity, c.intensity);
        EXPECT_EQ(got.alpha, c.alpha);
        // Red is channel 0 in the colour forms and absent in the grey ones, so the channel count
        // alone decides what to expect.
        EXPECT_EQ(got.red, c.channels >= 3 ? 0 : -1);
    }

    std::ostringstream out;
    ImageWriterPNG writer;
    // PNG has no empty images, so a zero in either dimension is refused.
    EXPECT_FALSE(writer.open(out, ImageInfo(4, 0, 1, SampleType::UInt8)));
    EXPECT_FALSE(writer.open(out, ImageInfo(0, 4, 1, SampleType::UInt8)));
    // 2^32 + 1 would be cut to 1 by libpng's 32-bit sizes.
    EXPECT_FALSE(writer.open(out, ImageInfo((1ull << 32) + 1, 1, 1, SampleType::UInt8)));
    // The sizes are checked before the signature goes out, so a refused request leaves the stream
    // untouched.
    EXPECT_TRUE(out.str().empty());
}

TEST(PNG, FloatImagesAreSavedAs16Bit) {
    image<float> img(3, 1, 1);
    img.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::Intensity));
    img.data[0] = 0.0f;
    img.data[1] = 1.0f;
    img.data[2] = 0.25f;
    std::ostringstream out;
    ASSERT_TRUE(saveImage(out, ImageFormat::PNG, img));
    const RawPng raw = decodeRaw(out.str());
    EXPECT_EQ(raw.bitDepth, 16);
    EXPECT_EQ(raw.colorType, PNG_COLOR_TYPE_GRAY);

    std::istringstream in(out.str());
    std::unique_ptr<image<unsigned short>> back(loadImage<unsigned short>(in, ImageFormat::PNG, kFileLayout));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->data[0], 0);
    EXPECT_EQ(back->data[1], 65535);
    // 0.25 * 65535 is 16383.75, which gives 16384 when rounded and 16383 when cut off; the
    // tolerance accepts both.
    EXPECT_NEAR(back->data[2], 16384, 1);
}

// Accepts `capacity` bytes, then fails like a full disk.
class LimitedBuf : public std::streambuf {
public:
    explicit LimitedBuf(size_t capacity) : capacity_(capacity) {}

protected:
    // The class sets up no put area, so each byte written to the stream arrives here and the count
    // is exact.
    int_type overflow(int_type c) override {
        if (written_ >= capacity_) {
            // Returning end of file makes the ostream set its error state, which is how the writer
            // can learn of the failure.
            return traits_type::eof();
        }
        ++written_;
        return traits_type::not_eof(c);
    }

private:
    size_t capacity_;
    size_t written_ = 0;
};

TEST(PNG, WriteFailuresAreReported) {
    auto img = patterned<unsigned char>(64, 64, ChannelLayout::fromPreset(ChannelLayout::RGB));
    // An undisturbed save comes first because the last capacity below is taken from its length.
    std::ostringstream full;
    ASSERT_TRUE(saveImage(full, ImageFormat::PNG, *img));
    // Failing in the signature, the header, the pixel data and the end of the file.
    for (size_t capacity : {size_t(0), size_t(20), size_t(100), full.str().size() - 6}) {
        SCOPED_TRACE(capacity);
        LimitedBuf buf(capacity);
        std::ostream out(&buf);
        // The library's words are the save's reason, for the caller to name with its file.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(saveImage(out, ImageFormat::PNG, *img));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // rfind with position 0 can match only at the start, so this asks whether the reason
        // begins with the prefix.
        EXPECT_EQ(saveImageFault().rfind("PNG: ", 0), 0u) << saveImageFault();
    }
    std::ostringstream again;
    EXPECT_TRUE(saveImage(again, ImageFormat::PNG, *img));
    // A successful save must clear the reason left by the failed ones, or a caller could report a
    // stale one.
    EXPECT_EQ(saveImageFault(), "");

    LimitedBuf none(0);
    std::ostream failing(&none);
    ImageWriterPNG writer;
    // The signature and header go out during open, so a stream that takes nothing fails here, and
    // the writer must then refuse rows.
    EXPECT_FALSE(writer.open(failing, ImageInfo(2, 2, 1, SampleType::UInt8)));
    EXPECT_FALSE(writer.writeRow(0, img->data));

    // Rows fit, the end does not: close says so.
    LimitedBuf some(full.str().size() - 6);
    std::ostream partly(&some);
    ImageWriterPNG closing;
    ImageInfo request(64, 64, 3, SampleType::UInt8);
    request.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    ASSERT_TRUE(closing.open(partly, request));
    for (int r = 0; r < 64; ++r) {
        EXPECT_TRUE(closing.writeRow(r, img->row(r))) << r;
    }
    EXPECT_FALSE(closing.close());
    // The failed close has already released the writer's state, so a second one has nothing to do
    // and counts as a success.
    EXPECT_TRUE(closing.close());  // nothing left to finish
}

// Reads a string without positioning, as a decompressing stream does.
class ForwardOnlyBuf : public std::streambuf {
public:
    // The get area points into the object's own copy, so the buffer does not depend on the
    // argument's lifetime. Positioning is not overridden, and the default of std::streambuf
    // reports failure, so the stream cannot tell its length.
    explicit ForwardOnlyBuf(const std::string& bytes) : bytes_(bytes) {
        setg(&bytes_[0], &bytes_[0], &bytes_[0] + bytes_.size());
    }

private:
    std::string bytes_;
};

// A chunk's checksum covers its type and data but not its length field, so callers pass those two
// joined.
uint32_t crcOf(const std::string& typeAndData) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(typeAndData.data()), static_cast<uInt>(typeAndData.size())));
}

// Builds a chunk with a correct length and checksum, so that a test file is refused for what it
// says and not for a bad checksum. The length counts the data alone: 13 bytes give 00 00 00 0D,
// and empty data gives zero.
std::string chunk(const std::string& type, const std::string& data) {
    auto be32 = [](uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crcOf(type + data));
}

TEST(PNG, HostileInputFailsCleanly) {
    StoredPng s;
    s.width = 6;
    s.height = 4;
    s.colorType = PNG_COLOR_TYPE_PALETTE;
    s.palette = {{1, 2, 3}, {200, 100, 50}, {9, 9, 9}};
    s.paletteAlpha = {0, 255};
    for (uint32_t y = 0; y < s.height; ++y) {
        s.rows.push_back({0, 1, 2, 1, 0, static_cast<png_byte>(y % 3)});
    }
    const std::string good = encode(s);
    {
        std::istringstream in(good);
        // The untouched file must load first; otherwise the failures below would say nothing about
        // the damage.
        ASSERT_TRUE(std::unique_ptr<image<unsigned char>>(loadImage<unsigned char>(in, 0, kFileLayout)));
    }

    // Tries each proper prefix, the empty one included. Even a file cut inside its last chunk has
    // to be refused by loadImage, although the reader itself can give the rows before a cut.
    for (size_t length = 0; length < good.size(); ++length) {
        std::istringstream in(good.substr(0, length));
        EXPECT_EQ(loadImage<unsigned char>(in, ImageFormat::PNG, kFileLayout), nullptr)
            << "cut at " << length;
    }
    for (size_t i = 0; i < good.size(); ++i) {
        std::string flipped = good;
        // Changes one bit in each byte in turn and moves through the bit positions, so that not
        // only one kind of change is tried: byte 10 has its bit 2 flipped.
        flipped[i] = static_cast<char>(flipped[i] ^ (1 << (i % 8)));
        std::istringstream in(flipped);
        std::unique_ptr<image<unsigned char>> img(
            loadImage<unsigned char>(in, ImageFormat::PNG, kFileLayout));
        if (img) {  // a flip in an ancillary chunk may pass; the size cannot change unnoticed
            EXPECT_EQ(img->width, s.width) << "flip at " << i;
            EXPECT_EQ(img->height, s.height) << "flip at " << i;
        }
    }

    // A well-formed header announcing a terapixel in a file of a few dozen bytes.
    std::string ihdr("\x00\x0F\x42\x40\x00\x0F\x42\x40\x10\x06\x00\x00\x00", 13);
    // The strings contain zero bytes, so their lengths are given explicitly; without them each
    // would end at its first zero.
    const std::string huge = std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
                             chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) +
                             chunk("IEND", "");
    std::istringstream in(huge);
    ImageReaderPNG reader;
    EXPECT_FALSE(reader.open(in, ImageProperties()));
    EXPECT_EQ(reader.damage, "the header states 1000000 x 1000000 pixels, more than the file holds");
    std::istringstream again(huge);
    // The refusal also has to reach callers of loadImage, as a null result.
    EXPECT_EQ(loadImage<unsigned short>(again, ImageFormat::PNG, kFileLayout), nullptr);
    // It is the length that refuses it: a stream that cannot tell its length is trusted.
    ForwardOnlyBuf forward(huge);
    std::istream unpositioned(&forward);
    // Opening reads only the header. The test asks for no row, since memory for the whole image is
    // needed from the first row request on.
    EXPECT_TRUE(reader.open(unpositioned, ImageProperties()));
    EXPECT_EQ(reader.info.width, 1000000u);
}

// A file cut inside its image data: the rows before the cut are given as the whole file gives
// them, the library's error is the reader's damage, and nothing is printed.
TEST(PNG, CutFileGivesTheRowsBeforeTheCut) {
    image<unsigned char> noisy(256, 128, 3);
    noisy.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    uint32_t state = 7;
    for (uint64_t y = 0; y < 128; ++y)
        for (uint64_t x = 0; x < 256 * 3; ++x) {
            // Unsigned arithmetic wraps, so this simple generator gives the same noise in each
            // run. The top byte is taken because the low bits of such a generator repeat after
            // short periods.
            state = state * 1664525u + 1013904223u;
            noisy.row(y)[x] = static_cast<unsigned char>(state >> 24);
        }
    std::ostringstream out;
    ASSERT_TRUE(saveImage(out, ImageFormat::PNG, noisy));
    const std::string whole = out.str();
    testing::internal::CaptureStderr();
    // Noise hardly compresses, so half of the file holds about half of the 128 rows. The bounds of
    // 32 and 96 below leave room for the exact place of the cut.
    std::istringstream in(whole.substr(0, whole.size() / 2));
    ImageReaderPNG reader;
    ASSERT_TRUE(reader.open(in, ImageProperties()));
    uint64_t rows = 0;
    // Sets rows to the number of rows it could read, so an image cut short still comes back, and
    // only that many of its rows may be compared.
    std::unique_ptr<image<unsigned char>> got(readImageRows<unsigned char>(&reader, ChannelLayout(), rows));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(got);
    EXPECT_GT(rows, 32u);
    EXPECT_LT(rows, 96u);
    EXPECT_EQ(reader.damage, "Premature end of PNG file");
    for (uint64_t y = 0; y < rows; ++y)
        EXPECT_EQ(std::memcmp(got->row(y), noisy.row(y), 256 * 3), 0) << y;
    std::istringstream clean(whole);
    // Opening the reader again on the whole file must clear the earlier damage and start over with
    // no decoded rows from the cut one.
    ASSERT_TRUE(reader.open(clean, ImageProperties()));
    EXPECT_TRUE(
        std::unique_ptr<image<unsigned char>>(readImageRows<unsigned char>(&reader, ChannelLayout(), rows)));
    EXPECT_EQ(rows, 128u);
    EXPECT_EQ(reader.damage, "");

    // Rows are decoded as they are asked for, so that a reader reporting between them is heard
    // while a large image decodes: the first rows of the cut file come before the cut is met, and
    // an earlier row is given again after it.
    std::istringstream cut(whole.substr(0, whole.size() / 2));
    ASSERT_TRUE(reader.open(cut, ImageProperties()));
    std::vector<unsigned char> row(256 * 3);
    ASSERT_TRUE(reader.readRow(0, row.data()));
    // Still empty although the file is cut: the damage is met only when decoding gets that far, so
    // an empty text after one row says nothing about the rows below it.
    EXPECT_EQ(reader.damage, "");
    EXPECT_TRUE(reader.readRow(1, row.data()));
    EXPECT_EQ(reader.damage, "");
    // Row 127 lies beyond the cut, so the request decodes up to the damage and fails there.
    EXPECT_FALSE(reader.readRow(127, row.data()));
    EXPECT_EQ(reader.damage, "Premature end of PNG file");
    // Row 1 was decoded before the error and has to stay available, with its pixels intact, after
    // the failed request.
    ASSERT_TRUE(reader.readRow(1, row.data()));
    EXPECT_EQ(std::memcmp(row.data(), noisy.row(1), 256 * 3), 0);
}

}  // namespace

// An image that names no channel roles is taken by its channel count; one that names them keeps
// them, so three channels meant as grey plus two unused ones stay grey.
TEST(PNG, ImagesWithoutChannelRolesAreSavedByTheirChannelCount) {
    const struct {
        int32_t channels;
        int colorType;
    } cases[] = {
        {1, PNG_COLOR_TYPE_GRAY},
        {2, PNG_COLOR_TYPE_GRAY_ALPHA},
        {3, PNG_COLOR_TYPE_RGB},
        {4, PNG_COLOR_TYPE_RGB_ALPHA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        image<unsigned char> img(2, 1, c.channels);
        // The values step by 40 and differ within each image. With four channels the last is 290,
        // which wraps to 34 in a byte and is still unlike the others.
        for (uint64_t i = 0; i < 2 * uint64_t(c.channels); ++i)
            img.data[i] = static_cast<unsigned char>(40 * i + 10);
        // Makes sure that the image really carries no channel roles; otherwise the writer would
        // follow those and the channel count would not be tested.
        ASSERT_TRUE(img.properties.empty());
        std::ostringstream out;
        ASSERT_TRUE(saveImage(out, ImageFormat::PNG, img));
        EXPECT_EQ(decodeRaw(out.str()).colorType, c.colorType);
        std::istringstream in(out.str());
        std::unique_ptr<image<unsigned char>> back(
            loadImage<unsigned char>(in, ImageFormat::PNG, kFileLayout));
        ASSERT_TRUE(back);
        ASSERT_EQ(back->channels, c.channels);
        for (uint64_t i = 0; i < 2 * uint64_t(c.channels); ++i)
            EXPECT_EQ(back->data[i], img.data[i]) << i;
    }

    image<unsigned char> grey(1, 1, 3);
    ChannelLayout intensity = ChannelLayout::fromPreset(ChannelLayout::Intensity);
    // The count must match the three channels of the image, while intensity stays the only role
    // that is named.
    intensity.count = 3;
    grey.setChannelLayout(intensity);
    // The three samples differ, as they would in a coloured pixel, so it is the named role and not
    // the values that makes the file grey.
    grey.data[0] = 7, grey.data[1] = 200, grey.data[2] = 100;
    std::ostringstream out;
    ASSERT_TRUE(saveImage(out, ImageFormat::PNG, grey));
    EXPECT_EQ(decodeRaw(out.str()).colorType, PNG_COLOR_TYPE_GRAY);
}
