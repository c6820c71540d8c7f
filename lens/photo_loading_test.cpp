#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "document/temp_folder_test_util.h"
#include "foundation/image_properties.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "lens/lens_document.h"

namespace lens {
namespace {

const ChannelLayout kGrey = ChannelLayout::fromPreset(ChannelLayout::Intensity);
const ChannelLayout kRGB = ChannelLayout::fromPreset(ChannelLayout::RGB);

void put(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(char(value >> (8 * i)));
}

// An Exif payload (little-endian) with FocalLength = focal / 1 and the focal-plane resolution
// 4000 per `unit` in both directions: the main directory points to an Exif directory of four
// entries, the three rationals after it.
std::string exifPayload(uint32_t focal, uint16_t unit) {
    std::string p("Exif\0\0II*\0", 10);
    put(p, 8, 4);
    put(p, 1, 2);
    put(p, 0x8769, 2), put(p, 4, 2), put(p, 1, 4), put(p, 26, 4);
    put(p, 0, 4);
    put(p, 4, 2);
    put(p, 0x920A, 2), put(p, 5, 2), put(p, 1, 4), put(p, 80, 4);
    put(p, 0xA20E, 2), put(p, 5, 2), put(p, 1, 4), put(p, 88, 4);
    put(p, 0xA20F, 2), put(p, 5, 2), put(p, 1, 4), put(p, 96, 4);
    put(p, 0xA210, 2), put(p, 3, 2), put(p, 1, 4), put(p, unit, 4);
    put(p, 0, 4);
    put(p, focal, 4), put(p, 1, 4);
    put(p, 4000, 4), put(p, 1, 4);
    put(p, 4000, 4), put(p, 1, 4);
    return p;
}

std::string withSegment(const std::string& jpeg, unsigned char marker, const std::string& payload) {
    const size_t length = payload.size() + 2;
    const std::string segment = {'\xFF', char(marker), char(length >> 8), char(length & 0xFF)};
    return jpeg.substr(0, 2) + segment + payload + jpeg.substr(2);
}

std::string encoded(uint64_t width, uint64_t height, int channels, int format) {
    image<unsigned char> picture(width, height, channels);
    for (uint64_t y = 0; y < height; ++y)
        for (uint64_t x = 0; x < width * channels; ++x)
            picture.row(y)[x] = (unsigned char)((x / 7 + y / 5) & 0xFF);
    picture.setChannelLayout(
        ChannelLayout::fromPreset(channels == 1 ? ChannelLayout::Intensity : ChannelLayout::RGB));
    std::ostringstream out;
    EXPECT_TRUE(saveImage(out, format, picture));
    return out.str();
}

// An MPF index for two images (sizes and the second's offset from the index's byte-order mark).
std::string mpfIndex(uint32_t size0, uint32_t size1, uint32_t offset1) {
    std::string p("MPF\0II*\0", 8);
    put(p, 8, 4);
    put(p, 3, 2);
    put(p, 0xB000, 2), put(p, 7, 2), put(p, 4, 4);
    p += "0100";
    put(p, 0xB001, 2), put(p, 4, 2), put(p, 1, 4), put(p, 2, 4);
    put(p, 0xB002, 2), put(p, 7, 2), put(p, 32, 4), put(p, 50, 4);
    put(p, 0, 4);
    for (uint32_t w : {0x20020002u, size0, 0u, 0u, 0x00020002u, size1, offset1, 0u})
        put(p, w, 4);
    return p;
}

// Two frames at the same focal length, as a stereo camera writes them.
std::string stereoPair(uint32_t focal) {
    const std::string first = withSegment(encoded(32, 24, 3, ImageFormat::JPEG), 0xE1, exifPayload(focal, 2));
    const std::string second =
        withSegment(encoded(32, 24, 3, ImageFormat::JPEG), 0xE1, exifPayload(focal, 2));
    const uint32_t firstSize = uint32_t(first.size() + mpfIndex(0, 0, 0).size() + 4);
    // The index sits right after the start-of-image marker: its byte-order mark is at byte 10.
    return withSegment(first, 0xE2, mpfIndex(firstSize, uint32_t(second.size()), firstSize - 10)) + second;
}

class LensPhotoLoading : public TempFolderTest {
protected:
    std::string write(const std::string& name, const std::string& bytes) {
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }
};

TEST_F(LensPhotoLoading, PhotosGoToTheGroupOfTheirFocalLengthAndLayer) {
    const std::string a =
        write("a.jpg", withSegment(encoded(40, 30, 3, ImageFormat::JPEG), 0xE1, exifPayload(18, 2)));
    const std::string b =
        write("b.jpg", withSegment(encoded(40, 30, 3, ImageFormat::JPEG), 0xE1, exifPayload(55, 3)));
    const std::string c =
        write("c.jpg", withSegment(encoded(40, 30, 3, ImageFormat::JPEG), 0xE1, exifPayload(18, 1)));
    const std::string text = write("notes.txt", "not an image\n");
    const std::string pair = write("pair.mpo", stereoPair(18));
    LensDocument document;
    int changes = 0;
    sigslot::connection counting = documentChanged.connect([&] { ++changes; });
    EXPECT_EQ(document.addPhotos({a, text, b, path("missing.jpg"), c, pair}), 4);
    counting.disconnect();
    // Five photos, three new groups, and the last signal.
    EXPECT_EQ(changes, 5 + 3 + 1);
    ASSERT_EQ(document.groups.size(), 3u);
    const LensGroup& at18 = *document.groups[0];
    ASSERT_EQ(at18.photos.size(), 3u);
    EXPECT_EQ(at18.photos[0]->path, a);
    EXPECT_EQ(at18.photos[1]->path, c);
    EXPECT_EQ(at18.photos[2]->path, pair);
    EXPECT_EQ(at18.label(), "f 18");
    EXPECT_EQ(at18.width(), 0);  // the stereo frame is smaller
    EXPECT_EQ(document.groups[1]->label(), "f 55");
    ASSERT_EQ(document.groups[2]->photos.size(), 1u);
    EXPECT_EQ(document.groups[2]->photos[0]->layer, 1);
    EXPECT_EQ(document.groups[2]->label(), "f 18 [1]");

    // Focal-plane resolutions in pixels per millimetre, whatever the file's unit.
    const struct {
        const LensPhoto& photo;
        float resolution;
    } cases[] = {{*at18.photos[0], 4000.0f / 25.4f},
                 {*document.groups[1]->photos[0], 400.0f},
                 {*at18.photos[1], 4000.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.photo.path);
        EXPECT_EQ(c.photo.width(), 40);
        EXPECT_EQ(c.photo.height(), 30);
        EXPECT_FLOAT_EQ(c.photo.meta.at(ImageKey::FocalPlaneXResolution).toFloat(), c.resolution);
        EXPECT_FLOAT_EQ(c.photo.meta.at(ImageKey::FocalPlaneYResolution).toFloat(), c.resolution);
        EXPECT_EQ(c.photo.meta.at(ImageKey::FocalPlaneResolutionUnit).toInt(), 1);
    }
    EXPECT_NEAR(at18.photos[0]->meta.at(ImageKey::FocalPlaneXResolution).toFloat(), 157.48f, 0.01f);

    // A file read alone: a frame that does not exist keeps the path and layer, without properties.
    LensPhoto third;
    EXPECT_FALSE(third.load("C:\\no\\such.jpg", 2));
    EXPECT_EQ(third.path, "C:/no/such.jpg");
    EXPECT_EQ(third.layer, 2);
    EXPECT_TRUE(third.meta.empty());
}

TEST_F(LensPhotoLoading, PixelsInTheAskedLayoutAndReducedPreviews) {
    const struct {
        const char* name;
        uint64_t width, height;
        int channels, format;
        uint64_t thumbWidth, thumbHeight;
    } cases[] = {
        {"large.jpg", 4000, 3000, 3, ImageFormat::JPEG, 500, 375},
        {"grey.jpg", 640, 480, 1, ImageFormat::JPEG, 80, 60},
        {"large.png", 6000, 4000, 1, ImageFormat::PNG, 2000, 1333},
        {"edge.png", 2048, 1000, 3, ImageFormat::PNG, 2048, 1000},
        {"over.png", 2049, 100, 1, ImageFormat::PNG, 1024, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LensPhoto photo;
        ASSERT_TRUE(photo.load(write(c.name, encoded(c.width, c.height, c.channels, c.format)), 0));
        const std::unique_ptr<image<unsigned char>> preview = photo.thumbnail(kRGB);
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview->width, c.thumbWidth);
        EXPECT_EQ(preview->height, c.thumbHeight);
        EXPECT_EQ(preview->channels, 3);
        // A grey file in either layout: never three bytes where one was asked for.
        for (const ChannelLayout& layout : {kGrey, kRGB}) {
            const std::unique_ptr<image<unsigned char>> pixels = photo.image(layout);
            ASSERT_NE(pixels, nullptr);
            EXPECT_EQ(pixels->width, c.width);
            EXPECT_EQ(pixels->channels, layout.count);
        }
    }

    // A synthetic photo: pixels from memory, no preview of a file that does not exist.
    LensPhoto synthetic;
    synthetic.path = "image1";
    synthetic.memoryImage = std::make_shared<image<unsigned char>>(64, 48, 1);
    synthetic.memoryImage->setChannelLayout(kGrey);
    std::memset(synthetic.memoryImage->data, 200, 64 * 48);
    const std::unique_ptr<image<unsigned char>> pixels = synthetic.image(kRGB);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels->channels, 3);
    EXPECT_EQ(pixels->row(47)[3 * 63 + 2], 200);
    EXPECT_EQ(synthetic.thumbnail(kRGB), nullptr);
}

// 16-bit PGM and PPM files, which the Add Photos filter offers, are photos: added, and read as
// 8-bit grey by their most significant bytes.
// The grey the corners are found in is the same whatever the file type, and the same as a grey copy
// made by photo tools: a colour photo written as PNG, TIFF, BMP and PPM gives each pixel's luma
// 0.299 R + 0.587 G + 0.114 B, rounded, and as JPEG the luma it stores (the same within its coding
// loss); a grey PNG gives its own values. Before, colour photos were weighed by their luminance in
// linear light (a saturated red 54 where the grey copy has 76), their grey copies by luma.
TEST_F(LensPhotoLoading, ColourPhotosAreMadeGreyTheSameWayWhateverTheFileType) {
    image<unsigned char> colour(48, 32, 3);
    for (uint64_t y = 0; y < colour.height; ++y)
        for (uint64_t x = 0; x < colour.width; ++x) {
            unsigned char* p = colour.row(y) + 3 * x;
            // Blocks of saturated and mixed colours, where the two weighings differ most.
            const int block = int(x / 8 + 6 * (y / 8));
            p[0] = (unsigned char)((block * 97) % 256), p[1] = (unsigned char)((block * 57 + 30) % 256);
            p[2] = (unsigned char)((block * 151 + 200) % 256);
        }
    colour.setChannelLayout(kRGB);
    auto luma = [&](uint64_t x, uint64_t y) {
        const unsigned char* p = colour.row(y) + 3 * x;
        return int(std::lround(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]));
    };
    const struct {
        const char* name;
        int format;
        int within;  // grey levels
    } files[] = {{"c.png", ImageFormat::PNG, 0},
                 {"c.tif", ImageFormat::TIFF, 0},
                 {"c.bmp", ImageFormat::BMP, 0},
                 {"c.ppm", ImageFormat::PNM, 0},
                 {"c.jpg", ImageFormat::JPEG, 3}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        std::ostringstream out;
        ASSERT_TRUE(saveImage(out, f.format, colour));
        LensPhoto photo;
        ASSERT_TRUE(photo.load(write(f.name, out.str()), 0));
        const std::unique_ptr<image<unsigned char>> grey = photo.grey();
        ASSERT_NE(grey, nullptr);
        ASSERT_EQ(grey->width, colour.width);
        ASSERT_EQ(grey->height, colour.height);
        ASSERT_EQ(grey->channels, 1);
        int worst = 0;
        // Away from the blocks' borders, where a JPEG's colour subsampling mixes them.
        for (uint64_t y = 2; y < colour.height; y += 8)
            for (uint64_t x = 2; x < colour.width; x += 8)
                for (uint64_t dy = 0; dy < 4; ++dy)
                    for (uint64_t dx = 0; dx < 4; ++dx)
                        worst =
                            std::max(worst, std::abs(int(grey->row(y + dy)[x + dx]) - luma(x + dx, y + dy)));
        EXPECT_LE(worst, f.within);
    }
    // A grey file is read as it is.
    image<unsigned char> plain(16, 8, 1);
    for (uint64_t y = 0; y < plain.height; ++y)
        for (uint64_t x = 0; x < plain.width; ++x)
            plain.row(y)[x] = (unsigned char)(17 * x + 3 * y);
    plain.setChannelLayout(kGrey);
    std::ostringstream out;
    ASSERT_TRUE(saveImage(out, ImageFormat::PNG, plain));
    LensPhoto photo;
    ASSERT_TRUE(photo.load(write("g.png", out.str()), 0));
    const std::unique_ptr<image<unsigned char>> grey = photo.grey();
    ASSERT_NE(grey, nullptr);
    for (uint64_t y = 0; y < plain.height; ++y)
        for (uint64_t x = 0; x < plain.width; ++x)
            EXPECT_EQ(grey->row(y)[x], plain.row(y)[x]);
}

TEST_F(LensPhotoLoading, SixteenBitPortableAnymapsAreAddedAndRead) {
    const struct {
        const char* name;
        std::string bytes;
        int grey;
    } cases[] = {
        {"deep.pgm", std::string("P5\n2 1\n65535\n\x80\x00\x80\x00", 17), 128},
        {"deep.ppm", std::string("P6\n1 1\n65535\n\xff\xff\xff\xff\xff\xff", 19), 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LensDocument document;
        ASSERT_EQ(document.addPhotos({write(c.name, c.bytes)}), 1);
        ASSERT_EQ(document.groups.size(), 1u);
        const std::unique_ptr<image<unsigned char>> pixels = document.groups[0]->photos[0]->image(kGrey);
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(int(pixels->data[0]), c.grey);
    }
}

}  // namespace
}  // namespace lens
