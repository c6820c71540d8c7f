/*
 * Checks the anymap reader and writer on byte strings built in memory, mostly through the general
 * load and save functions, and directly where row order or a refused header has to be seen.
 * Patterned images are saved, loaded back and compared, and saved bytes are checked against
 * literal headers. Hand-written files cover what the writer does not produce: other maxvals,
 * header variants, damaged headers and pixel data cut short.
 */
#include "foundation/imageio/pnm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/imageio/image_io.h"

namespace {

const ChannelLayout kGrey = ChannelLayout::fromPreset(ChannelLayout::Intensity);
const ChannelLayout kRGB = ChannelLayout::fromPreset(ChannelLayout::RGB);
const ChannelLayout kRGBA = ChannelLayout::fromPreset(ChannelLayout::RGBA);
const ChannelLayout kFileLayout;  // count 0: the file's own channels

// Samples run 11, 48, 85 and so on, modulo 251. As 251 is prime, that many samples pass before a
// value repeats, so shifted rows or swapped channels show up. Each value fits unsigned char and is
// exact in float.
template <class T>
std::unique_ptr<image<T>> patterned(uint64_t w, uint64_t h, const ChannelLayout& layout) {
    std::unique_ptr<image<T>> img(new image<T>(w, h, layout.count));
    for (uint64_t i = 0; i < w * h * static_cast<uint64_t>(layout.count); ++i) {
        img->data[i] = static_cast<T>((i * 37 + 11) % 251);
    }
    img->setChannelLayout(layout);
    return img;
}

template <class T>
std::unique_ptr<image<T>> load(const std::string& bytes, const ChannelLayout& wanted = kFileLayout,
                               int frame = 0) {
    std::istringstream in(bytes);
    return std::unique_ptr<image<T>>(loadImage<T>(in, ImageFormat::PNM, wanted, frame));
}

template <class T>
std::string save(const image<T>& img) {
    std::ostringstream out;
    EXPECT_TRUE(saveImage(out, ImageFormat::PNM, img));
    return out.str();
}

// ASSERT leaves only this helper, so the calling test goes on after a mismatch. memcmp compares
// float bits, which is stricter than ==: 0 and -0 would differ.
template <class T>
void expectSamples(const image<T>& a, const image<T>& b) {
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    ASSERT_EQ(a.channels, b.channels);
    for (uint64_t y = 0; y < a.height; ++y) {
        ASSERT_EQ(std::memcmp(a.row(y), b.row(y), a.width * a.channels * sizeof(T)), 0) << "row " << y;
    }
}

TEST(PNM, RoundTripsAreBitExact) {
    auto grey = patterned<unsigned char>(5, 3, kGrey);
    const std::string pgm = save(*grey);
    EXPECT_EQ(pgm.substr(0, 11), "P5\n5 3\n255\n");
    // 11 header bytes and 5 * 3 samples: nothing pads the rows or follows them.
    EXPECT_EQ(pgm.size(), 11u + 15u);
    auto greyBack = load<unsigned char>(pgm);
    ASSERT_TRUE(greyBack);
    expectSamples(*grey, *greyBack);
    EXPECT_EQ(greyBack->channelLayout().intensity, 0);

    auto rgb = patterned<unsigned char>(4, 2, kRGB);
    const std::string ppm = save(*rgb);
    EXPECT_EQ(ppm.substr(0, 11), "P6\n4 2\n255\n");
    auto rgbBack = load<unsigned char>(ppm);
    ASSERT_TRUE(rgbBack);
    expectSamples(*rgb, *rgbBack);

    auto depth = patterned<float>(3, 4, kGrey);
    // A tiny negative value and a large one with a fraction would not survive a detour through 8
    // bits.
    depth->data[0] = -1.5e-7f;
    depth->data[5] = 12345.678f;
    const std::string pfm = save(*depth);
    EXPECT_EQ(pfm.substr(0, 10), "Pf\n3 4\n-1\n");
    EXPECT_EQ(pfm.size(), 10u + 48u);
    auto depthBack = load<float>(pfm);
    ASSERT_TRUE(depthBack);
    expectSamples(*depth, *depthBack);
}

TEST(PNM, WriterChoosesTheVariant) {
    // RGBA drops alpha into P6; grey with alpha keeps grey in P5.
    auto rgba = patterned<unsigned char>(2, 2, kRGBA);
    auto rgbBack = load<unsigned char>(save(*rgba));
    ASSERT_TRUE(rgbBack);
    ASSERT_EQ(rgbBack->channels, 3);
    for (int i = 0; i < 4; ++i) {
        for (int c = 0; c < 3; ++c) {
            // Pixels are 3 samples apart in the loaded image and 4 in the source, so the step
            // passes over alpha.
            EXPECT_EQ(rgbBack->data[i * 3 + c], rgba->data[i * 4 + c]);
        }
    }

    ChannelLayout greyAlpha;
    greyAlpha.count = 2;
    greyAlpha.intensity = 0;
    greyAlpha.alpha = 1;
    auto ga = patterned<unsigned char>(3, 1, greyAlpha);
    const std::string pgm = save(*ga);
    EXPECT_EQ(pgm.substr(0, 2), "P5");
    auto greyBack = load<unsigned char>(pgm);
    ASSERT_TRUE(greyBack);
    EXPECT_EQ(greyBack->channels, 1);
    EXPECT_EQ(greyBack->data[2], ga->data[4]);

    // Colour float goes to 8-bit P6; 16-bit grey to 8-bit P5 (high byte).
    image<float> colourFloat(1, 1, 3);
    colourFloat.setChannelLayout(kRGB);
    colourFloat.data[0] = 1.0f;
    colourFloat.data[1] = 0.5f;
    colourFloat.data[2] = 0.0f;
    // The length 14, 11 header bytes and 3 samples, is given because the last sample is a zero
    // byte, where a plain literal would end. 0.5 * 255 is 127.5 and is expected as 127, 0x7F.
    EXPECT_EQ(save(colourFloat), std::string("P6\n1 1\n255\n\xFF\x7F\0", 14));
    image<unsigned short> wide(1, 1, 1);
    wide.data[0] = 0xABCD;
    EXPECT_EQ(save(wide), "P5\n1 1\n255\n\xAB");

    // A double request (as from a converter) becomes grey float.
    std::ostringstream out;
    ImageWriterPNM writer;
    ImageInfo request(2, 1, 1, SampleType::Float64);
    ASSERT_TRUE(writer.open(out, request));
    EXPECT_EQ(writer.info.sampleType, SampleType::Float32);
    EXPECT_EQ(writer.info.channels, 1);
    EXPECT_EQ(out.str(), "Pf\n2 1\n-1\n");
    const float row[2] = {1.0f, 2.0f};
    // Row 1 is refused while row 0 is due. The refusal writes nothing and does not advance the
    // count, so row 0 is still accepted.
    EXPECT_FALSE(writer.writeRow(1, row));
    EXPECT_TRUE(writer.writeRow(0, row));
    EXPECT_EQ(out.str().size(), 10u + 8u);
}

TEST(PNM, SamplesBelowFullScaleAreStretched) {
    struct Case {
        int maxval;
        std::vector<int> samples;
        std::vector<int> expected;
    };
    // Expected values are v * 255 / maxval rounded to nearest, halves up: 50 of 100 is 127.5 and
    // gives 128. Samples above maxval, such as 2 of 1 or 16 of 15, read as 255.
    const Case cases[] = {
        {1, {0, 1, 2}, {0, 255, 255}},
        {15, {0, 7, 8, 15, 16}, {0, 119, 136, 255, 255}},
        {100, {50, 99}, {128, 252}},
        {254, {127, 253, 254}, {128, 254, 255}},
        {255, {0, 127, 254, 255}, {0, 127, 254, 255}},
    };
    for (const Case& c : cases) {
        std::string file =
            "P5\n" + std::to_string(c.samples.size()) + " 1\n" + std::to_string(c.maxval) + "\n";
        for (int v : c.samples) {
            file.push_back(static_cast<char>(v));
        }
        std::istringstream in(file);
        std::unique_ptr<image<unsigned char>> img(
            loadImage<unsigned char>(in, ImageFormat::PNM, ChannelLayout()));
        ASSERT_TRUE(img) << c.maxval;
        EXPECT_EQ(std::vector<int>(img->data, img->data + c.samples.size()), c.expected) << c.maxval;
    }
    // Colour samples are stretched alike.
    std::istringstream rgb(std::string("P6 1 1 3\n\x01\x02\x03"));
    std::unique_ptr<image<unsigned char>> img(
        loadImage<unsigned char>(rgb, ImageFormat::PNM, ChannelLayout()));
    ASSERT_TRUE(img);
    EXPECT_EQ(std::vector<int>(img->data, img->data + 3), (std::vector<int>{85, 170, 255}));
}

TEST(PNM, SixteenBitSamplesAreReadMostSignificantByteFirstAndStretched) {
    struct Case {
        std::string header;
        std::string samples;
        std::vector<int> expected;
    };
    // The first case tests byte order alone: 00 01 must read as 1, not 256. Then 512 of 1023 gives
    // (512 * 65535 + 511) / 1023 = 32800, 1024 is cut to 1023, and 128 of 256 is 32767.5, rounded
    // up. Lengths are passed since the samples hold zero bytes.
    const Case cases[] = {
        {"P5\n3 1\n65535\n", std::string("\x00\x01\x12\x34\xff\xff", 6), {1, 0x1234, 65535}},
        {"P5\n3 1\n1023\n", std::string("\x00\x00\x02\x00\x04\x00", 6), {0, 32800, 65535}},
        {"P5\n1 1\n256\n", std::string("\x00\x80", 2), {32768}},
        {"P6\n1 1\n4095\n", std::string("\x0f\xff\x08\x00\x00\x00", 6), {65535, 32776, 0}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<image<unsigned short>> img = load<unsigned short>(c.header + c.samples);
        ASSERT_TRUE(img) << c.header;
        EXPECT_EQ(std::vector<int>(img->data, img->data + c.expected.size()), c.expected) << c.header;
    }
    // And to 8 bits for a grey photo.
    std::unique_ptr<image<unsigned char>> grey =
        load<unsigned char>("P5\n2 1\n65535\n" + std::string("\x80\x00\xff\xff", 4), kGrey);
    ASSERT_TRUE(grey);
    EXPECT_EQ(std::vector<int>(grey->data, grey->data + 2), (std::vector<int>{128, 255}));
}

TEST(PNM, HeaderForms) {
    const std::string pixels = "ABCDEFGH";
    struct Case {
        std::string header;
        int channels;
    };
    // All four describe the same 4 by 2 image. Whichever white-space character ends 255, exactly
    // one is taken, and A is the first pixel byte.
    const Case cases[] = {
        {"P5\n# a comment line\n4 2\n255\n", 1},
        {"P5 4 2 255\n", 1},
        {"P5\n4#trailing comment\n2\n255\n", 1},
        {"P5\t4\r\n2 \n 255\t", 1},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.header + pixels);
        ImageReaderPNM reader;
        ASSERT_TRUE(reader.open(in, ImageProperties())) << c.header;
        EXPECT_EQ(reader.info.width, 4u);
        EXPECT_EQ(reader.info.height, 2u);
        EXPECT_EQ(reader.info.channels, c.channels);
        EXPECT_EQ(reader.formatName(), "pnm");
        char row[4];
        // Asking for row 1 first must fail without taking bytes, or row 0 would not read ABCD.
        EXPECT_FALSE(reader.readRow(1, row));
        ASSERT_TRUE(reader.readRow(0, row));
        EXPECT_EQ(std::string(row, 4), "ABCD") << c.header;
    }

    std::istringstream oneLine("P6 2 1 255 " + std::string("RGBrgb"));
    ImageReaderPNM reader;
    ASSERT_TRUE(reader.open(oneLine, ImageProperties()));
    EXPECT_EQ(channelLayoutOf(reader.info).blue, 2);
    EXPECT_EQ(reader.info.sampleType, SampleType::UInt8);
    char row[6];
    ASSERT_TRUE(reader.readRow(0, row));
    EXPECT_EQ(std::string(row, 6), "RGBrgb");
}

TEST(PNM, HostileAndUndecodableHeadersAreRefused) {
    const std::string longComment = "P5\n#" + std::string(5000, 'x') + "\n1 1\n255\n.";
    // The refusals come at different steps. 4294967297 is 2^32 + 1 and would pass as width 1 if
    // cut to 32 bits. The files with two sides of 2147483647 need 3 and 4 bytes a pixel, still
    // less than 2^64 in all, so the comparison with the few bytes present stops them. A 255 with
    // no white space after it is an unfinished header, two samples at maxval 65535 need 4 bytes
    // where 3 follow, and a Pf scale of 0 is not negative.
    const char* cases[] = {
        "P5\n-4 2\n255\n",
        "P5\n4 -2\n255\n",
        "P5\n0 2\n255\n",
        "P5\n4 0\n255\n",
        "P5\n4294967297 1\n255\n",
        "P5\n99999999999999999999 1\n255\n",
        "P6\n2147483647 2147483647\n255\n....",
        "Pf\n2147483647 2147483647\n-1\n....",
        "P5\n40000 40000\n255\n0123456789",
        "P5\n4x 2\n255\n",
        "P5\n4\n",
        "P5\n4 2\n",
        "P5\n4 2\n255",
        "P5",
        "",
        "P5\n1 1\n65536\n..",
        "P5\n2 1\n65535\n...",
        "P5\n1 1\n0\n.",
        "P5\n1 1\nabc\n.",
        "Pf\n1 1\n1.0\n....",
        "Pf\n1 1\n0\n....",
        "PF\n1 1\n-1\n............",
        "P2\n1 1\n255\n1",
    };
    for (const char* header : cases) {
        std::istringstream in(header);
        ImageReaderPNM reader;
        EXPECT_FALSE(reader.open(in, ImageProperties())) << header;
        EXPECT_EQ(load<unsigned char>(header), nullptr) << header;
    }

    // More than 111 header characters, with or without a comment in between.
    const std::string padded = "P5\n" + std::string(120, ' ') + "1 1 255\n.";
    std::istringstream longHeader(padded);
    ImageReaderPNM reader;
    EXPECT_FALSE(reader.open(longHeader, ImageProperties()));
    // 103 blanks, the 7 characters of the numbers and the closing newline make exactly 111; one
    // more would be refused. The reader can be reused after a failed open, as open starts by
    // dropping its old stream.
    const std::string justFits = "P5" + std::string(103, ' ') + "1 1 255\n.";
    std::istringstream fits(justFits);
    EXPECT_TRUE(reader.open(fits, ImageProperties()));
    std::istringstream commented(longComment);
    EXPECT_TRUE(reader.open(commented, ImageProperties()));  // comments do not count
}

// A stream that cannot tell its length, like the bzip2 stream.
class UnseekableBuf : public std::stringbuf {
public:
    explicit UnseekableBuf(const std::string& s) : std::stringbuf(s) {}

protected:
    // tellg and seekg end up in these two overrides and fail, while plain reading goes on as in
    // stringbuf.
    pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override {
        return pos_type(-1);
    }
    pos_type seekpos(pos_type, std::ios_base::openmode) override { return pos_type(-1); }
};

TEST(PNM, TruncatedPixelDataFailsTheLoad) {
    // Declares 4 * 2 = 8 samples and holds 6, so row 0 is whole and row 1 has 2 of its 4 bytes.
    const std::string file = "P5\n4 2\n255\nABCDEF";
    std::istringstream seekable(file);
    ImageReaderPNM reader;
    EXPECT_FALSE(reader.open(seekable, ImageProperties()));  // the declared rows are not in the file
    EXPECT_EQ(load<unsigned char>(file), nullptr);

    // Without a length to check, the short second row fails the load.
    UnseekableBuf source(file);
    std::istream unseekable(&source);
    ASSERT_TRUE(reader.open(unseekable, ImageProperties()));
    // A fresh buffer is needed because open has already read the header from the first one, which
    // cannot be rewound.
    UnseekableBuf again(file);
    std::istream unseekableAgain(&again);
    EXPECT_EQ(loadImage<unsigned char>(unseekableAgain, ImageFormat::None, kFileLayout),
              nullptr);  // peeks by put-back
}

TEST(PNM, OnlyFrameZero) {
    auto grey = patterned<unsigned char>(2, 2, kGrey);
    const std::string pgm = save(*grey);
    // The file holds one image, so asking for frame 3 must fail rather than return frame 0.
    EXPECT_EQ(load<unsigned char>(pgm, kFileLayout, 3), nullptr);
    EXPECT_NE(load<unsigned char>(pgm, kFileLayout, 0), nullptr);
}

}  // namespace
