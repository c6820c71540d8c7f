// Small encoded page images for the tests of writers and readers that carry texture pages.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "foundation/image.h"
#include "foundation/imageio/image_io.h"

namespace texture_test {

// A 4 x 4 RGB JPEG of one grey.
inline std::string jpegBytes(unsigned char grey) {
    image<unsigned char> img(4, 4, 3);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 12; ++x)
            img.row(y)[x] = grey;
    img.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    std::ostringstream out;
    EXPECT_TRUE(saveImage(out, 1, img));
    return out.str();
}

}  // namespace texture_test
