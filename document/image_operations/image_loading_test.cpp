/*
 * Writes one small picture as JPEG and as PNG into a temporary folder and checks what the two
 * loaders give back: the size and channel count for a readable frame, null otherwise.
 */
#include "document/image_operations/image_loading.h"

#include <gtest/gtest.h>

#include <fstream>

#include "document/temp_folder_test_util.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"

namespace {

class ImageLoading : public TempFolderTest {
protected:
    std::string write(const std::string& name, int format, uint64_t width, uint64_t height) {
        image<unsigned char> picture(width, height, 3);
        // x + y wraps at 256, giving a repeating ramp across the 609 samples of a 203-pixel row.
        for (uint64_t y = 0; y < height; ++y)
            for (uint64_t x = 0; x < 3 * width; ++x)
                picture.row(y)[x] = (unsigned char)(x + y);
        picture.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
        // The stream closes when the function returns, so the file is complete before a loader
        // opens it.
        std::ofstream out(path(name), std::ios::binary);
        EXPECT_TRUE(saveImage(out, format, picture));
        return path(name);
    }
};

TEST_F(ImageLoading, WholeFramesAndJpegPreviews) {
    const ChannelLayout grey = ChannelLayout::fromPreset(ChannelLayout::Intensity);
    const std::string jpeg = write("photo.jpg", ImageFormat::JPEG, 203, 101);
    const std::string png = write("photo.png", ImageFormat::PNG, 203, 101);
    // All loads run while this table is built, before the first check. Previews round up: 203 / 8
    // = 25.4 gives 26 and 101 / 8 = 12.6 gives 13.
    const struct {
        const char* what;
        std::unique_ptr<image<unsigned char>> result;
        uint64_t width, height;  // 0: null
    } cases[] = {
        {"JPEG whole", loadImageFromPath(jpeg, grey, 0), 203, 101},
        {"PNG whole", loadImageFromPath(png, grey, 0), 203, 101},
        {"JPEG preview, sides rounded up", loadJpegPreview(jpeg, grey, 0), 26, 13},
        {"PNG has no JPEG preview", loadJpegPreview(png, grey, 0), 0, 0},
        {"missing frame", loadImageFromPath(jpeg, grey, 1), 0, 0},
        {"missing file", loadImageFromPath(path("none.jpg"), grey, 0), 0, 0},
        {"folder", loadJpegPreview(dir_.string(), grey, 0), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.width == 0) {
            EXPECT_EQ(c.result, nullptr);
            continue;
        }
        ASSERT_NE(c.result, nullptr);
        EXPECT_EQ(c.result->width, c.width);
        EXPECT_EQ(c.result->height, c.height);
        EXPECT_EQ(c.result->channels, 1);
    }
}

}  // namespace
