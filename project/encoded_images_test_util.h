// Small real depth maps and texture pages for project fixtures: the reader decodes a member in a
// format the image codecs know when a project opens, so fixtures store bytes that decode. The
// pixels follow a seed, so that two fixtures' bytes differ.
#pragma once

#include <cstdint>
#include <string>

#include "document/images/stored_images.h"
#include "document/products/texture.h"
#include "foundation/image.h"
#include "foundation/imageio/image_format.h"

namespace encoded_images_test {

// An OpenEXR depth map of side x side depths.
inline std::string depthMapBytes(unsigned seed, uint64_t side = 2) {
    image<float> img(side, side, 1);
    for (uint64_t i = 0; i < side * side; ++i)
        img.data[i] = 1.0f + float(i % 97) + float(seed);
    DepthMap map;
    map.setImage(&img);
    return map.data;
}

// A 2 x 2 RGB page in the format code (ImageFormat::PNG, JPEG, BMP, ...).
inline std::string pageBytes(int format, unsigned seed) {
    image<unsigned char> img(2, 2, 3);
    img.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    for (uint64_t i = 0; i < 12; ++i)
        img.data[i] = static_cast<unsigned char>(i * 7 + seed);
    Texture texture;
    texture.setImage(&img, format);
    return texture.bytes;
}

}  // namespace encoded_images_test
