#include "foundation/imageio/jpeg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <bzlib.h>
#include <jpeglib.h>

#include "foundation/image_properties.h"
#include "foundation/imageio/image_io.h"
#include "foundation/md5.h"
#include "foundation/typed_value.h"

namespace {

const ChannelLayout kGrey = ChannelLayout::fromPreset(ChannelLayout::Intensity);
const ChannelLayout kRGB = ChannelLayout::fromPreset(ChannelLayout::RGB);
const ChannelLayout kRGBA = ChannelLayout::fromPreset(ChannelLayout::RGBA);
const ChannelLayout kFileLayout;

const char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";

// Smooth ramps, which JPEG keeps within a few levels: red along x, green along y, blue fixed.
unsigned char ramp(uint64_t x, uint64_t y, int channel, uint64_t w, uint64_t h) {
    switch (channel) {
        case 0:
            return static_cast<unsigned char>(40 + x * 160 / w);
        case 1:
            return static_cast<unsigned char>(200 - y * 150 / h);
        case 2:
            return 90;
        default:
            return 255;
    }
}

std::unique_ptr<image<unsigned char>> ramps(uint64_t w, uint64_t h, const ChannelLayout& layout) {
    std::unique_ptr<image<unsigned char>> img(new image<unsigned char>(w, h, layout.count));
    for (uint64_t y = 0; y < h; ++y) {
        for (uint64_t x = 0; x < w; ++x) {
            for (int c = 0; c < layout.count; ++c) {
                img->row(y)[x * layout.count + c] = ramp(x, y, c, w, h);
            }
        }
    }
    img->setChannelLayout(layout);
    return img;
}

std::string save(const image<unsigned char>& img, const ImageProperties& options = ImageProperties()) {
    std::ostringstream out;
    EXPECT_TRUE(saveImage(out, ImageFormat::JPEG, img, options));
    return out.str();
}

std::unique_ptr<image<unsigned char>> load(const std::string& bytes,
                                           const ChannelLayout& wanted = kFileLayout, int frame = 0,
                                           const ImageProperties& options = ImageProperties()) {
    std::istringstream in(bytes);
    return std::unique_ptr<image<unsigned char>>(loadImage<unsigned char>(in, 0, wanted, frame, options));
}

// Largest difference between two images of the same shape.
int maxDifference(const image<unsigned char>& a, const image<unsigned char>& b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.channels, b.channels);
    int worst = 0;
    for (uint64_t y = 0; y < a.height; ++y) {
        for (uint64_t i = 0; i < a.width * a.channels; ++i) {
            worst = std::max(worst, std::abs(a.row(y)[i] - b.row(y)[i]));
        }
    }
    return worst;
}

// The file with one more marker segment right after its start-of-image marker.
std::string withSegment(const std::string& jpeg, unsigned char marker, const std::string& payload) {
    const size_t length = payload.size() + 2;
    std::string segment = {'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                           static_cast<char>(length & 0xFF)};
    return jpeg.substr(0, 2) + segment + payload + jpeg.substr(2);
}

void put(std::string& out, uint32_t value, int bytes, bool big) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>(value >> (8 * (big ? bytes - 1 - i : i))));
    }
}

// An Exif payload whose main directory holds Make = "Cam" (inline, four bytes with the zero).
std::string exifWithMake() {
    std::string p("Exif\0\0II*\0", 10);
    put(p, 8, 4, false);
    put(p, 1, 2, false);
    put(p, 0x010F, 2, false);
    put(p, 2, 2, false);
    put(p, 4, 4, false);
    p += std::string("Cam\0", 4);
    put(p, 0, 4, false);
    return p;
}

// An MPF index payload for two images: version, image count and the 32-byte MP entry array.
std::string mpfIndex(bool big, uint32_t size0, uint32_t size1, uint32_t offset1) {
    std::string p("MPF\0", 4);
    p += big ? std::string("MM\0*", 4) : std::string("II*\0", 4);
    put(p, 8, 4, big);
    put(p, 3, 2, big);
    put(p, 0xB000, 2, big);  // MPFVersion, UNDEFINED 4, inline
    put(p, 7, 2, big);
    put(p, 4, 4, big);
    p += "0100";
    put(p, 0xB001, 2, big);  // NumberOfImages, LONG 1
    put(p, 4, 2, big);
    put(p, 1, 4, big);
    put(p, 2, 4, big);
    put(p, 0xB002, 2, big);  // MPEntry, UNDEFINED 32, at offset 50
    put(p, 7, 2, big);
    put(p, 32, 4, big);
    put(p, 50, 4, big);
    put(p, 0, 4, big);  // no next directory
    const uint32_t words[8] = {0x20020002u, size0, 0, 0, 0x00020002u, size1, offset1, 0};
    for (uint32_t w : words) {
        put(p, w, 4, big);
    }
    return p;
}

struct Mpo {
    std::string bytes;
    uint32_t firstSize;
    uint32_t secondOffset;
};

// A colour 16 x 8 first image carrying the MPF index, followed by a grey 8 x 24 second image with
// an Exif block of its own.
Mpo makeMpo(bool big) {
    const std::string first = save(*ramps(16, 8, kRGB));
    const std::string second = withSegment(save(*ramps(8, 24, kGrey)), 0xE1, exifWithMake());
    const size_t indexBytes = mpfIndex(big, 0, 0, 0).size() + 4;
    Mpo mpo;
    mpo.firstSize = static_cast<uint32_t>(first.size() + indexBytes);
    // Data offsets count from the index's byte-order mark, 8 bytes after its APP2 marker at 2.
    mpo.secondOffset = mpo.firstSize - 10;
    mpo.bytes =
        withSegment(first, 0xE2,
                    mpfIndex(big, mpo.firstSize, static_cast<uint32_t>(second.size()), mpo.secondOffset)) +
        second;
    return mpo;
}

// Accepts `room` bytes, then fails every write.
class FailingBuf : public std::streambuf {
public:
    explicit FailingBuf(size_t room) : room_(room) {}

protected:
    int_type overflow(int_type c) override {
        if (room_ == 0 || traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::eof();
        }
        --room_;
        return c;
    }
    std::streamsize xsputn(const char*, std::streamsize n) override {
        const std::streamsize taken = std::min<std::streamsize>(n, static_cast<std::streamsize>(room_));
        room_ -= static_cast<size_t>(taken);
        return taken;
    }

private:
    size_t room_;
};

TEST(JPEG, ColourAndGreyRoundTrips) {
    auto rgb = ramps(64, 48, kRGB);
    const std::string file = save(*rgb);
    std::istringstream in(file);
    ImageInfo info;
    ASSERT_TRUE(readImageInfo(in, 0, 0, info));
    EXPECT_EQ(info.width, 64u);
    EXPECT_EQ(info.height, 48u);
    EXPECT_EQ(info.channels, 3);
    EXPECT_EQ(info.sampleType, SampleType::UInt8);
    // Without APP1 and APP2 segments only the channel roles are there.
    EXPECT_EQ(info.properties.size(), 3u);
    EXPECT_EQ(channelLayoutOf(info).blue, 2);

    auto back = load(file);
    ASSERT_TRUE(back);
    EXPECT_LE(maxDifference(*rgb, *back), 4);

    auto grey = ramps(40, 24, kGrey);
    auto greyBack = load(save(*grey));
    ASSERT_TRUE(greyBack);
    EXPECT_EQ(greyBack->channelLayout().intensity, 0);
    EXPECT_LE(maxDifference(*grey, *greyBack), 4);
}

// A bzip2-compressed JPEG is read through a stream that cannot tell or change its position.
TEST(JPEG, ReadsFromAStreamWithoutPositioning) {
    auto rgb = ramps(32, 16, kRGB);
    std::string file = save(*rgb);
    std::vector<char> packed(file.size() + file.size() / 100 + 600);
    unsigned int packedSize = static_cast<unsigned int>(packed.size());
    ASSERT_EQ(BZ2_bzBuffToBuffCompress(packed.data(), &packedSize, &file[0],
                                       static_cast<unsigned int>(file.size()), 9, 0, 0),
              BZ_OK);
    auto back = load(std::string(packed.data(), packedSize));
    auto direct = load(file);
    ASSERT_TRUE(back);
    ASSERT_TRUE(direct);
    EXPECT_EQ(maxDifference(*direct, *back), 0);
}

TEST(JPEG, OneEighthSizeAndGreyOutput) {
    const uint64_t w = 4000;
    const uint64_t h = 3000;
    std::ostringstream out;
    {
        ImageWriterJPEG writer;
        ImageInfo request(w, h, 3, SampleType::UInt8);
        request.setChannelLayout(kRGB);
        ASSERT_TRUE(writer.open(out, request));
        std::vector<unsigned char> row(w * 3);
        for (uint64_t y = 0; y < h; ++y) {
            for (uint64_t x = 0; x < w; ++x) {
                for (int c = 0; c < 3; ++c) {
                    row[x * 3 + c] = ramp(x, y, c, w, h);
                }
            }
            ASSERT_TRUE(writer.writeRow(static_cast<int>(y), row.data()));
        }
        ASSERT_TRUE(writer.close());
    }
    const std::string file = out.str();

    ImageProperties eighth;
    eighth[ImageKey::JpegScale] = TypedValue::fromInt(8);
    auto small = load(file, kFileLayout, 0, eighth);
    ASSERT_TRUE(small);
    ASSERT_EQ(small->width, 500u);
    ASSERT_EQ(small->height, 375u);
    ASSERT_EQ(small->channels, 3);
    // Each output pixel is the mean of an 8 x 8 block.
    for (uint64_t y = 4; y < 375; y += 37) {
        for (uint64_t x = 4; x < 500; x += 41) {
            for (int c = 0; c < 3; ++c) {
                double mean = 0;
                for (uint64_t k = 0; k < 8; ++k) {
                    mean += ramp(8 * x + k, 8 * y + k, c, w, h) / 8.0;
                }
                EXPECT_NEAR(small->row(y)[x * 3 + c], mean, 4.0) << x << "," << y << " channel " << c;
            }
        }
    }

    ImageProperties greyEighth = eighth;
    greyEighth[ImageKey::JpegGrey] = TypedValue::fromInt(1);
    std::istringstream in(file);
    ImageReaderJPEG reader;
    ASSERT_TRUE(reader.open(in, greyEighth));
    EXPECT_EQ(reader.info.width, 500u);
    EXPECT_EQ(reader.info.height, 375u);
    ASSERT_EQ(reader.info.channels, 1);
    EXPECT_EQ(channelLayoutOf(reader.info).intensity, 0);
    std::vector<unsigned char> row(500);
    for (int y = 0; y <= 200; ++y) {
        ASSERT_TRUE(reader.readRow(y, row.data()));
    }
    const double luminance =
        0.299 * ramp(8 * 250, 8 * 200, 0, w, h) + 0.587 * ramp(8 * 250, 8 * 200, 1, w, h) + 0.114 * 90;
    EXPECT_NEAR(row[250], luminance, 4.0);
    EXPECT_TRUE(reader.close());
}

TEST(JPEG, MetadataSegments) {
    // An APP1 payload shorter than the XMP signature with its zero byte is never taken for XMP.
    const std::string plain = save(*ramps(8, 8, kGrey));
    auto noXmp = load(withSegment(plain, 0xE1, kXmpSignature));
    ASSERT_TRUE(noXmp);
    EXPECT_EQ(noXmp->properties.count(ImageKey::XMLPacket), 0u);

    // An Exif segment reaches the property map of the description.
    const std::string withExif = withSegment(plain, 0xE1, exifWithMake());
    std::istringstream in(withExif);
    ImageInfo info;
    ASSERT_TRUE(readImageInfo(in, 0, 0, info));
    EXPECT_EQ(imageProperty(info.properties, ImageKey::Make, TypedValue()).toString(), "Cam");
}

// The XMP packet travels without its segment framing, so that JPEG and TIFF can carry it across.
TEST(JPEG, XmpPacketMovesBetweenFormatsWhole) {
    const std::string signature(kXmpSignature, sizeof(kXmpSignature));
    const std::string packet = "<?xpacket begin=\"\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/>" +
                               std::string(4700, ' ') + "</x:xmpmeta><?xpacket end=\"w\"?>";
    auto img = ramps(16, 16, kRGB);
    img->properties[ImageKey::XMLPacket] = TypedValue::fromString(packet);
    const std::string jpeg = save(*img);
    const size_t at = jpeg.find(signature);
    ASSERT_NE(at, std::string::npos);
    const size_t length = static_cast<size_t>(static_cast<unsigned char>(jpeg[at - 2])) << 8 |
                          static_cast<unsigned char>(jpeg[at - 1]);
    EXPECT_EQ(length, 2 + signature.size() + packet.size());
    EXPECT_EQ(jpeg.substr(at + signature.size(), packet.size()), packet);

    const auto packetOf = [](const image<unsigned char>& loaded) {
        return imageProperty(loaded.properties, ImageKey::XMLPacket, TypedValue());
    };
    auto back = load(jpeg);
    ASSERT_TRUE(back);
    EXPECT_EQ(packetOf(*back).kind(), TypedValue::String);
    EXPECT_EQ(packetOf(*back).toString(), packet);
    EXPECT_EQ(packetOf(*back).count(), packet.size() + 1);

    // JPEG to TIFF: the packet's bytes, all of them.
    std::ostringstream tiff;
    ASSERT_TRUE(saveImage(tiff, ImageFormat::TIFF, *back));
    std::istringstream tiffIn(tiff.str());
    std::unique_ptr<image<unsigned char>> fromTiff(loadImage<unsigned char>(tiffIn, 0, kFileLayout));
    ASSERT_TRUE(fromTiff);
    EXPECT_EQ(packetOf(*fromTiff).toUInt8Vector(), std::vector<uint8_t>(packet.begin(), packet.end()));

    // TIFF to JPEG: the byte array becomes the packet of the segment.
    auto again = load(save(*fromTiff));
    ASSERT_TRUE(again);
    EXPECT_EQ(packetOf(*again).toString(), packet);

    // Zero bytes a writer put after the packet are not part of it.
    auto padded =
        load(withSegment(save(*ramps(8, 8, kGrey)), 0xE1, signature + packet + std::string(2, '\0')));
    ASSERT_TRUE(padded);
    EXPECT_EQ(packetOf(*padded).toString(), packet);
    EXPECT_EQ(packetOf(*padded).count(), packet.size() + 1);
}

// Payloads of the APP1 segments of a file, in file order, up to the image data.
std::vector<std::string> app1Payloads(const std::string& jpeg) {
    std::vector<std::string> payloads;
    size_t at = 2;
    while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF &&
           static_cast<unsigned char>(jpeg[at + 1]) != 0xDA) {
        const size_t length = static_cast<size_t>(static_cast<unsigned char>(jpeg[at + 2])) << 8 |
                              static_cast<unsigned char>(jpeg[at + 3]);
        if (static_cast<unsigned char>(jpeg[at + 1]) == 0xE1) {
            payloads.push_back(jpeg.substr(at + 4, length - 2));
        }
        at += 2 + length;
    }
    return payloads;
}

uint32_t bigEndianAt(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
           static_cast<unsigned char>(s[at + 3]);
}

const std::string kExtension("http://ns.adobe.com/xmp/extension/\0", 35);

// An extended XMP segment payload: signature, GUID, whole length, offset, portion.
std::string extensionSegment(const std::string& guid, uint32_t length, uint32_t offset,
                             const std::string& part) {
    std::string p = kExtension + guid;
    put(p, length, 4, true);
    put(p, offset, 4, true);
    return p + part;
}

// A packet larger than one segment goes out as a main packet naming its GUID (the MD5 of the whole
// packet) and portions of at most 65458 bytes with their offsets, and reads back whole.
TEST(JPEG, LargeXmpTravelsAsExtendedXmp) {
    const std::string signature(kXmpSignature, sizeof(kXmpSignature));
    for (size_t size : {size_t(65504), size_t(65505), size_t(200000)}) {
        SCOPED_TRACE(size);
        std::string packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/>";
        for (size_t i = 0; packet.size() < size - 12; ++i) {
            packet.push_back(static_cast<char>('a' + i * 7 % 26));
        }
        packet += "</x:xmpmeta>";
        ASSERT_EQ(packet.size(), size);
        auto img = ramps(16, 16, kRGB);
        img->properties[ImageKey::XMLPacket] = TypedValue::fromString(packet);
        const std::string jpeg = save(*img);
        ASSERT_FALSE(jpeg.empty());
        const std::vector<std::string> segments = app1Payloads(jpeg);
        ASSERT_FALSE(segments.empty());
        ASSERT_EQ(segments[0].substr(0, signature.size()), signature);
        if (size <= 65504) {
            ASSERT_EQ(segments.size(), 1u);
            EXPECT_EQ(segments[0].substr(signature.size()), packet);
        } else {
            const std::string guid = md5Hex(packet);
            EXPECT_NE(segments[0].find("xmpNote:HasExtendedXMP=\"" + guid + "\""), std::string::npos);
            ASSERT_EQ(segments.size(), 1 + (size + 65457) / 65458);
            for (size_t i = 1; i < segments.size(); ++i) {
                EXPECT_EQ(segments[i].substr(0, 35), kExtension);
                EXPECT_EQ(segments[i].substr(35, 32), guid);
                EXPECT_EQ(bigEndianAt(segments[i], 67), size);
                EXPECT_EQ(bigEndianAt(segments[i], 71), (i - 1) * 65458);
                EXPECT_EQ(segments[i].substr(75), packet.substr((i - 1) * 65458, 65458));
            }
        }
        auto back = load(jpeg);
        ASSERT_TRUE(back);
        EXPECT_EQ(imageProperty(back->properties, ImageKey::XMLPacket, TypedValue()).toString(), packet);
    }
}

// Another writer's main packet keeps its own properties and gains those of the extended packet,
// whatever order the portions come in; portions that leave a gap are not taken.
TEST(JPEG, ExtendedXmpOfOtherWritersJoinsTheMainPacket) {
    const std::string guid = "0123456789ABCDEF0123456789ABCDEF";
    const std::string rdf = "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";
    const std::string main =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">" + rdf +
        "<rdf:Description rdf:about=\"\" xmlns:GImage=\"http://ns.google.com/photos/1.0/image/\" "
        "GImage:Mime=\"image/jpeg\" xmpNote:HasExtendedXMP=\"" +
        guid + "\"/></rdf:RDF></x:xmpmeta>";
    const std::string description =
        "<rdf:Description rdf:about=\"\" GImage:Data=\"" + std::string(300, 'Q') + "\"/>";
    const std::string extended =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">" + rdf + description + "</rdf:RDF></x:xmpmeta>";
    const uint32_t length = static_cast<uint32_t>(extended.size());
    const std::string plain = save(*ramps(8, 8, kGrey));
    const std::string signature(kXmpSignature, sizeof(kXmpSignature));
    // Second portion first.
    const std::string file = withSegment(
        withSegment(withSegment(plain, 0xE1, extensionSegment(guid, length, 100, extended.substr(100))), 0xE1,
                    extensionSegment(guid, length, 0, extended.substr(0, 100))),
        0xE1, signature + main);
    auto joined = load(file);
    ASSERT_TRUE(joined);
    const std::string expected =
        main.substr(0, main.find("</rdf:RDF>")) + description + "</rdf:RDF></x:xmpmeta>";
    EXPECT_EQ(imageProperty(joined->properties, ImageKey::XMLPacket, TypedValue()).toString(), expected);

    const std::string gap = withSegment(
        withSegment(withSegment(plain, 0xE1, extensionSegment(guid, length, 101, extended.substr(101))), 0xE1,
                    extensionSegment(guid, length, 0, extended.substr(0, 100))),
        0xE1, signature + main);
    auto mainOnly = load(gap);
    ASSERT_TRUE(mainOnly);
    EXPECT_EQ(imageProperty(mainOnly->properties, ImageKey::XMLPacket, TypedValue()).toString(), main);
}

// A progressive file, whose first row needs every scan.
std::string progressiveJpeg(int width, int height) {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    auto img = ramps(width, height, kRGB);
    for (int y = 0; y < height; ++y) {
        JSAMPROW row = img->row(y);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    const std::string bytes(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

// A file cut anywhere fails its load instead of delivering made-up rows; the rows before the cut
// of a sequential file still come.
TEST(JPEG, TruncatedFilesFailTheLoad) {
    const std::string sequential = save(*ramps(64, 64, kRGB));
    const std::string progressive = progressiveJpeg(64, 64);
    for (const std::string* file : {&sequential, &progressive}) {
        ASSERT_TRUE(load(*file));
        for (size_t n = 400; n < file->size(); n += 53) {
            EXPECT_FALSE(load(file->substr(0, n))) << n;
        }
        EXPECT_FALSE(load(file->substr(0, file->size() - 2)));  // no end-of-image marker
    }
    std::istringstream in(sequential.substr(0, sequential.size() * 3 / 4));
    ImageReaderJPEG reader;
    ASSERT_TRUE(reader.open(in, ImageProperties()));
    std::vector<unsigned char> row(64 * 3);
    int rows = 0;
    while (rows < 64 && reader.readRow(rows, row.data())) {
        ++rows;
    }
    EXPECT_GE(rows, 8);
    EXPECT_LT(rows, 64);
    EXPECT_EQ(reader.damage, "Premature end of JPEG file");

    // A multi-picture file cut inside its second image: the first still loads, the second fails.
    const Mpo mpo = makeMpo(false);
    const std::string cut = mpo.bytes.substr(0, mpo.bytes.size() - 40);
    EXPECT_TRUE(load(cut, kFileLayout, 0));
    EXPECT_FALSE(load(cut, kFileLayout, 1));
    EXPECT_TRUE(load(mpo.bytes, kFileLayout, 1));
}

// The library's words on damaged data are the reader's to report, never printed by the library;
// the rows before a cut come as the whole file gives them.
TEST(JPEG, DamagedDataIsDescribedAndTheRowsBeforeItKept) {
    const std::string whole = save(*ramps(64, 256, kRGB));
    std::unique_ptr<image<unsigned char>> reference;
    {
        std::istringstream in(whole);
        ImageReaderJPEG reader;
        ASSERT_TRUE(reader.open(in, ImageProperties()));
        reference.reset(readImagePixels<unsigned char>(&reader, ChannelLayout()));
        ASSERT_TRUE(reference);
        EXPECT_EQ(reader.damage, "");
    }
    // Bytes between the image data and its end marker: every row decodes, the data is named.
    std::string padded = whole;
    padded.insert(padded.size() - 2, "\x12\x34\x56\x78");
    struct Case {
        std::string bytes;
        std::string damage;
        bool whole;
    };
    // The library counts the junk it skips after the last bits it used: the count is its own.
    const Case cases[] = {{padded, "Corrupt JPEG data: * extraneous bytes before marker 0xd9", true},
                          {whole.substr(0, whole.size() / 2), "Premature end of JPEG file", false}};
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        std::istringstream in(c.bytes);
        ImageReaderJPEG reader;
        ASSERT_TRUE(reader.open(in, ImageProperties()));
        uint64_t rows = 0;
        std::unique_ptr<image<unsigned char>> got(
            readImageRows<unsigned char>(&reader, ChannelLayout(), rows));
        reader.close();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(testing::Matches(
            testing::MatchesRegex(std::regex_replace(c.damage, std::regex("\\*"), "[0-9]+")))(reader.damage))
            << reader.damage;
        ASSERT_TRUE(got);
        ASSERT_EQ(got->height, 256u);
        EXPECT_EQ(rows == 256, c.whole) << rows;
        EXPECT_GE(rows, 32u);
        for (uint64_t r = 0; r < 256; ++r) {
            const unsigned char* expected = reference->row(r);
            const std::vector<unsigned char> zero(64 * 3, 0);
            EXPECT_TRUE(std::equal(got->row(r), got->row(r) + 64 * 3, r < rows ? expected : zero.data()))
                << r;
        }
    }
    // Without asking for the rows, a cut file gives none; a new open forgets the old damage.
    std::istringstream cut(cases[1].bytes), clean(whole);
    ImageReaderJPEG reader;
    ASSERT_TRUE(reader.open(cut, ImageProperties()));
    EXPECT_FALSE(
        std::unique_ptr<image<unsigned char>>(readImagePixels<unsigned char>(&reader, ChannelLayout())));
    EXPECT_NE(reader.damage, "");
    ASSERT_TRUE(reader.open(clean, ImageProperties()));
    EXPECT_EQ(reader.damage, "");
}

TEST(JPEG, WriterAdaptsTheRequest) {
    auto rgba = ramps(24, 16, kRGBA);
    std::ostringstream out;
    ImageWriterJPEG writer;
    ImageInfo request(24, 16, 4, SampleType::UInt8);
    request.setChannelLayout(kRGBA);
    ASSERT_TRUE(writer.open(out, request));
    EXPECT_EQ(writer.info.channels, 3);
    EXPECT_EQ(channelLayoutOf(writer.info).alpha, -1);
    EXPECT_TRUE(writer.close());

    auto back = load(save(*rgba));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->channels, 3);
    auto rgb = ramps(24, 16, kRGB);
    EXPECT_LE(maxDifference(*rgb, *back), 8);

    ChannelLayout redGreen;
    redGreen.count = 2;
    redGreen.red = 0;
    redGreen.green = 1;
    auto noBlue = load(save(*ramps(8, 8, redGreen)));
    ASSERT_TRUE(noBlue);
    EXPECT_EQ(noBlue->channels, 1);

    ImageWriterJPEG empty;
    std::ostringstream nothing;
    EXPECT_FALSE(empty.open(nothing, ImageInfo(0, 8, 3, SampleType::UInt8)));
    EXPECT_TRUE(empty.close());
    EXPECT_TRUE(nothing.str().empty());
}

TEST(JPEG, QualityDefaultsTo90) {
    auto img = ramps(48, 48, kRGB);
    for (uint64_t i = 0; i < 48 * 48 * 3; i += 7) {
        img->data[i] = static_cast<unsigned char>(i * 131);  // detail that quality affects
    }
    const auto withQuality = [&](int q) {
        ImageProperties options;
        options[ImageKey::JpegQuality] = TypedValue::fromInt(q);
        return save(*img, options);
    };
    const std::string byDefault = save(*img);
    EXPECT_EQ(byDefault, withQuality(90));
    EXPECT_NE(byDefault, withQuality(89));
    EXPECT_LT(withQuality(1).size(), withQuality(100).size());
    EXPECT_TRUE(load(withQuality(1)));
}

TEST(JPEG, WriterClosedEarlyCompletesTheFile) {
    for (bool explicitClose : {true, false}) {
        std::ostringstream out;
        {
            ImageWriterJPEG writer;
            ASSERT_TRUE(writer.open(out, ImageInfo(32, 32, 1, SampleType::UInt8)));
            const std::vector<unsigned char> row(32, 200);
            for (int y = 0; y < 16; ++y) {
                ASSERT_TRUE(writer.writeRow(y, row.data()));
            }
            EXPECT_FALSE(writer.writeRow(20, row.data()));
            if (explicitClose) {
                EXPECT_TRUE(writer.close());
            }
        }
        auto back = load(out.str());
        ASSERT_TRUE(back) << explicitClose;
        for (uint64_t y = 0; y < 32; ++y) {
            EXPECT_NEAR(back->row(y)[13], y < 16 ? 200 : 0, 3) << "row " << y;
        }
    }
}

TEST(JPEG, ReaderDeliversRowsInOrder) {
    const std::string file = save(*ramps(16, 16, kRGB));
    std::istringstream in(file);
    ImageReaderJPEG reader;
    EXPECT_EQ(reader.formatName(), "jpeg");
    EXPECT_EQ(reader.currentFrame(), -1);
    ASSERT_TRUE(reader.open(in, ImageProperties()));
    EXPECT_EQ(reader.currentFrame(), 0);
    EXPECT_TRUE(reader.frames().empty());
    EXPECT_FALSE(reader.selectFrame(1));
    std::vector<unsigned char> row(16 * 3);
    EXPECT_FALSE(reader.readTile(0, 0, row.data()));
    EXPECT_FALSE(reader.readRow(1, row.data()));
    ASSERT_TRUE(reader.readRow(0, row.data()));
    EXPECT_FALSE(reader.readRow(0, row.data()));
    for (int y = 1; y < 8; ++y) {
        ASSERT_TRUE(reader.readRow(y, row.data()));
    }
    EXPECT_TRUE(reader.close());
    EXPECT_EQ(reader.currentFrame(), -1);
    EXPECT_FALSE(reader.readRow(8, row.data()));
    EXPECT_TRUE(reader.close());
}

TEST(JPEG, MultiPictureFilesInBothByteOrders) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian MP header" : "little-endian MP header");
        const Mpo mpo = makeMpo(big);
        std::istringstream in(mpo.bytes);
        std::vector<ImageInfo> infos;
        ASSERT_TRUE(readImageFrameInfos(in, 0, infos));
        ASSERT_EQ(infos.size(), 2u);
        EXPECT_EQ(infos[0].width, 16u);
        EXPECT_EQ(infos[0].channels, 3);
        EXPECT_EQ(imageProperty(infos[0].properties, ImageKey::MPFBase + 1, TypedValue()).toInt(), 2);
        EXPECT_EQ(infos[1].width, 8u);
        EXPECT_EQ(infos[1].height, 24u);
        EXPECT_EQ(infos[1].channels, 1);
        EXPECT_EQ(imageProperty(infos[1].properties, ImageKey::Make, TypedValue()).toString(), "Cam");
        EXPECT_EQ(infos[1].properties.count(ImageKey::MPFBase + 1), 0u);

        std::istringstream again(mpo.bytes);
        ImageReaderJPEG reader;
        ASSERT_TRUE(reader.open(again, ImageProperties()));
        ASSERT_EQ(reader.frames().size(), 2u);
        EXPECT_EQ(reader.frames()[0].attribute, 0x20020002u);
        EXPECT_EQ(reader.frames()[0].size, mpo.firstSize);
        EXPECT_EQ(reader.frames()[1].offset, mpo.secondOffset);
        std::vector<unsigned char> row(16 * 3);
        ASSERT_TRUE(reader.readRow(0, row.data()));
        ASSERT_TRUE(reader.selectFrame(1));
        EXPECT_EQ(reader.info.height, 24u);
        EXPECT_FALSE(reader.selectFrame(2));
        ASSERT_TRUE(reader.selectFrame(0));
        EXPECT_EQ(reader.info.width, 16u);
        EXPECT_TRUE(reader.close());

        auto second = load(mpo.bytes, kFileLayout, 1);
        ASSERT_TRUE(second);
        EXPECT_LE(maxDifference(*ramps(8, 24, kGrey), *second), 4);
        EXPECT_FALSE(load(mpo.bytes, kFileLayout, 2));
    }
}

TEST(JPEG, MultiPictureIndexPointingAstray) {
    Mpo outside = makeMpo(false);
    const std::string shortIndex = mpfIndex(false, outside.firstSize, 10, 0x7FFFFFF0u);
    outside.bytes.replace(6, shortIndex.size(), shortIndex);
    EXPECT_TRUE(load(outside.bytes));
    EXPECT_FALSE(load(outside.bytes, kFileLayout, 1));

    // A segment whose length field is 0 ends the search for the index instead of stepping back to
    // itself; the first image still decodes.
    const Mpo mpo = makeMpo(true);
    const std::string stalled =
        mpo.bytes.substr(0, 2) + std::string("\xFF\xFE\x00\x00", 4) + mpo.bytes.substr(2);
    EXPECT_TRUE(load(stalled));
    std::istringstream in(stalled);
    ImageReaderJPEG reader;
    ASSERT_TRUE(reader.open(in, ImageProperties()));
    reader.selectFrame(1);
}

TEST(JPEG, FourComponentFilesAreRefused) {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    {
        jpeg_compress_struct cinfo;
        jpeg_error_mgr errors;
        cinfo.err = jpeg_std_error(&errors);
        jpeg_create_compress(&cinfo);
        jpeg_mem_dest(&cinfo, &buffer, &size);
        cinfo.image_width = 16;
        cinfo.image_height = 16;
        cinfo.input_components = 4;
        cinfo.in_color_space = JCS_CMYK;
        jpeg_set_defaults(&cinfo);
        jpeg_start_compress(&cinfo, TRUE);
        std::vector<unsigned char> row(16 * 4, 77);
        JSAMPROW p = row.data();
        for (int y = 0; y < 16; ++y) {
            jpeg_write_scanlines(&cinfo, &p, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
    }
    const std::string cmyk(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);

    std::istringstream in(cmyk);
    ImageInfo info;
    EXPECT_FALSE(readImageInfo(in, 0, 0, info));
    EXPECT_FALSE(load(cmyk));
    EXPECT_FALSE(load(cmyk, kRGB));
    ImageProperties grey;
    grey[ImageKey::JpegGrey] = TypedValue::fromInt(1);
    EXPECT_FALSE(load(cmyk, kFileLayout, 0, grey));
}

TEST(JPEG, HostileFilesFailCleanly) {
    const Mpo mpo = makeMpo(false);
    const std::string& good = mpo.bytes;
    std::vector<std::string> truncated;
    for (size_t n :
         {size_t(0), size_t(1), size_t(2), size_t(3), size_t(11), size_t(40), size_t(100), size_t(200)}) {
        truncated.push_back(good.substr(0, n));
    }
    for (const std::string& file : truncated) {
        EXPECT_FALSE(load(file)) << file.size() << " bytes";
    }
    // Cut inside the image data: a frame that the cut reaches does not load.
    for (size_t n = 300; n < good.size(); n += 97) {
        EXPECT_EQ(load(good.substr(0, n), kFileLayout, 0) != nullptr, n >= mpo.firstSize) << n;
        EXPECT_FALSE(load(good.substr(0, n), kFileLayout, 1)) << n;
    }
    // Bit flips anywhere, the headers, the MPF index and the Exif block of the second image included.
    for (size_t i = 0; i < good.size(); ++i) {
        for (unsigned char flip : {0x01, 0x80}) {
            std::string bad = good;
            bad[i] = static_cast<char>(bad[i] ^ flip);
            for (int frame : {0, 1}) {
                auto img = load(bad, kFileLayout, frame);
                if (img) {
                    EXPECT_TRUE(img->channels == 1 || img->channels == 3);
                }
            }
        }
    }
}

TEST(JPEG, FailingStreamsAreReported) {
    auto img = ramps(128, 128, kRGB);
    for (uint64_t i = 0; i < 128 * 128 * 3; i += 3) {
        img->data[i] = static_cast<unsigned char>(i * 2654435761u >> 13);  // enough detail for several blocks
    }
    const size_t full = save(*img).size();
    ASSERT_GT(full, 8192u);
    for (size_t room : {size_t(0), size_t(100), size_t(5000), full - 1}) {
        FailingBuf buf(room);
        std::ostream out(&buf);
        EXPECT_FALSE(saveImage(out, ImageFormat::JPEG, *img)) << room;
    }
}

}  // namespace
