/*
 * Checks how a frame becomes a 192 by 108 thumbnail: first the crop arithmetic alone, then the
 * pixels, then the frames that are refused. The frames are built in memory, so no OpenGL context
 * is needed. Their two colours make a flipped picture or swapped red and blue channels show up.
 */
#include "viewer/view/window_capture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A frame of unsigned bytes, bottom row first, its top half red and its bottom half blue.
osg::ref_ptr<osg::Image> frame(int width, int height, GLenum format) {
    osg::ref_ptr<osg::Image> picture = new osg::Image;
    picture->allocateImage(width, height, 1, format, GL_UNSIGNED_BYTE, 1);
    const int bytes = format == GL_RGBA ? 4 : 3;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* p = picture->data(unsigned(x), unsigned(y));
            // With an odd height the middle row counts as top: of 187 rows, 0 to 92 are blue and
            // 93 to 186 red.
            const bool top = y >= height / 2;
            p[0] = top ? 255 : 0;
            p[1] = 0;
            p[2] = top ? 0 : 255;
            if (bytes == 4)
                p[3] = 200;
        }
    return picture;
}

}  // namespace

TEST(Thumbnail, CoverCropKeepsTheAspectAndCutsTheCentre) {
    struct Case {
        int w, h;
        viewer::ThumbnailCrop crop;
    };
    // A crop holds the scaled size, then the first column and row of the cut. 2000 by 500 scales
    // by 108 / 500 to 432 by 108, and (432 - 192) / 2 gives column 120. A frame without area gives
    // all zeros.
    const Case cases[] = {
        {1920, 1080, {192, 108, 0, 0}},  {1000, 1000, {192, 192, 0, 42}},  // rows 42 to 149
        {2000, 500, {432, 108, 120, 0}},                                   // columns 120 to 311
        {192, 108, {192, 108, 0, 0}},    {1, 1000, {192, 192000, 0, 95946}}, {0, 0, {0, 0, 0, 0}},
        {640, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        const viewer::ThumbnailCrop crop = viewer::thumbnailCrop(c.w, c.h);
        EXPECT_EQ(crop.width, c.crop.width);
        EXPECT_EQ(crop.height, c.crop.height);
        EXPECT_EQ(crop.column, c.crop.column);
        EXPECT_EQ(crop.row, c.crop.row);
    }
}

TEST(Thumbnail, TopRowFirstFromFramesWithAndWithoutAlpha) {
    for (GLenum format : {GLenum(GL_RGBA), GLenum(GL_RGB)}) {
        SCOPED_TRACE(format);
        // An odd width: three-byte rows of a packing of 1 are not a multiple of four.
        const auto thumbnail = viewer::makeThumbnail(*frame(333, 187, format));
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->width, 192u);
        EXPECT_EQ(thumbnail->height, 108u);
        EXPECT_EQ(thumbnail->channels, 4);
        // Rows 2 and 105 of 108 lie far from the colour border, so blending during scaling does
        // not reach them. Four bytes a pixel put column 100 at byte 400.
        const unsigned char* top = thumbnail->row(2) + 4 * 100;
        const unsigned char* bottom = thumbnail->row(105) + 4 * 100;
        EXPECT_EQ(top[0], 255);
        EXPECT_EQ(top[2], 0);
        EXPECT_EQ(bottom[0], 0);
        EXPECT_EQ(bottom[2], 255);
        // Alpha is carried over from an RGBA frame, and an RGB frame becomes opaque.
        EXPECT_EQ(top[3], format == GL_RGBA ? 200 : 255);
    }
}

TEST(Thumbnail, EmptyOrUnknownFramesGiveNone) {
    osg::ref_ptr<osg::Image> empty = new osg::Image;
    EXPECT_FALSE(viewer::makeThumbnail(*empty));
    osg::ref_ptr<osg::Image> luminance = new osg::Image;
    luminance->allocateImage(64, 64, 1, GL_LUMINANCE, GL_UNSIGNED_BYTE, 1);
    EXPECT_FALSE(viewer::makeThumbnail(*luminance));
    // The format is an accepted one here, so only the float type can cause the refusal.
    osg::ref_ptr<osg::Image> floats = new osg::Image;
    floats->allocateImage(64, 64, 1, GL_RGBA, GL_FLOAT, 1);
    EXPECT_FALSE(viewer::makeThumbnail(*floats));
}
