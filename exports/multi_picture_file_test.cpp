/*
 * Writes a small image pyramid to memory and checks the result twice: by walking the index bytes
 * by hand, and by decoding the pictures through the image reader. The hand parse shows that the
 * indexed ranges join up from the first byte to the last. A second test covers refused input,
 * where the stream has to stay empty.
 */
#include "exports/multi_picture_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>

#include "document/images/image_resize.h"
#include "foundation/imageio/image_io.h"

namespace {

// Copies the bytes because the position need not be aligned. The value is taken in the machine's
// own byte order, so the checks expect a little-endian machine.
uint32_t le32(const std::string& s, size_t at) {
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

// The fixed seed makes the image the same on each run. The top byte is used because the low bits
// of such a generator repeat after short periods.
std::unique_ptr<image<unsigned char>> noise(uint64_t w, uint64_t h) {
    auto img = std::make_unique<image<unsigned char>>(w, h, 3);
    uint32_t state = 12345;
    for (uint64_t i = 0; i < w * h * 3; ++i) {
        state = state * 1664525u + 1013904223u;
        img->data[i] = static_cast<unsigned char>(state >> 24);
    }
    return img;
}

}  // namespace

TEST(MultiPictureFile, PyramidImagesAreIndexedByTheirSizeAndOffset) {
    std::vector<std::unique_ptr<image<unsigned char>>> pyramid;
    pyramid.push_back(noise(101, 75));
    for (int k = 1; k < 3; ++k)
        pyramid.emplace_back(halveImage(pyramid.back().get()));
    // These are plain pointers into pyramid, which has to outlive the write.
    std::vector<const image<unsigned char>*> images;
    for (const auto& img : pyramid)
        images.push_back(img.get());
    std::ostringstream out(std::ios::binary);
    ASSERT_TRUE(writeMultiPictureFile(out, images));
    const std::string file = out.str();

    // The MP index in the APP2 segment, parsed independently of the JPEG reader.
    const size_t app2 = file.find(std::string("\xFF\xE2", 2));
    ASSERT_NE(app2, std::string::npos);
    ASSERT_EQ(file.substr(app2 + 4, 4), std::string("MPF\0", 4));
    EXPECT_EQ((static_cast<uint8_t>(file[app2 + 2]) << 8) | static_cast<uint8_t>(file[app2 + 3]),
              56 + 16 * 3);
    // The segment sits right before the first frame marker.
    EXPECT_EQ(static_cast<uint8_t>(file[app2 + 58 + 48]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(file[app2 + 58 + 48 + 1]), 0xC0);
    const size_t tiff = app2 + 8;
    // The first entry's value lies 8 + 2 + 8 = 18 bytes into the TIFF data, and the second entry's
    // 12 bytes further, at 30.
    EXPECT_EQ(file.substr(tiff + 18, 4), "0100");
    EXPECT_EQ(le32(file, tiff + 30), 3u);
    size_t end = 0;
    for (int k = 0; k < 3; ++k) {
        const size_t entry = tiff + 50 + 16 * k;
        const uint32_t size = le32(file, entry + 4), offset = le32(file, entry + 8);
        const size_t start = k == 0 ? 0 : tiff + offset;
        if (k == 0) {
            EXPECT_EQ(offset, 0u);
        }
        // Each picture has to begin where the one before it ended, without gap or overlap.
        EXPECT_EQ(start, end) << k;
        EXPECT_EQ(static_cast<uint8_t>(file[start]), 0xFF);
        EXPECT_EQ(static_cast<uint8_t>(file[start + 1]), 0xD8);
        end = start + size;
    }
    EXPECT_EQ(end, file.size());

    // Each picture decodes at its pyramid size: w, (w + 1) / 2, ((w + 1) / 2 + 1) / 2.
    const uint64_t widths[3] = {101, 51, 26}, heights[3] = {75, 38, 19};
    for (int k = 0; k < 3; ++k) {
        // A fresh stream per picture keeps the reader's position and state from carrying over.
        std::istringstream in(file, std::ios::binary);
        std::unique_ptr<image<unsigned char>> back(
            loadImage<unsigned char>(in, 1, ChannelLayout::fromPreset(ChannelLayout::RGB), k));
        ASSERT_TRUE(back) << k;
        EXPECT_EQ(back->width, widths[k]);
        EXPECT_EQ(back->height, heights[k]);
    }
}

TEST(MultiPictureFile, NothingIsWrittenForAnEmptyListOrAMissingImage) {
    std::ostringstream out(std::ios::binary);
    EXPECT_FALSE(writeMultiPictureFile(out, {}));
    const auto img = noise(8, 8);
    // The first image could be encoded, so the empty stream shows that no picture is written
    // before the whole list is accepted.
    EXPECT_FALSE(writeMultiPictureFile(out, {img.get(), nullptr}));
    EXPECT_TRUE(out.str().empty());
}
