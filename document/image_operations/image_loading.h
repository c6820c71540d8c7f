// Photos read by path into 8-bit images: the whole frame, or the JPEG reader's one-eighth decode
// for previews. Pixel (0, 0) is the top-left pixel.
#pragma once

#include <memory>
#include <string>

#include "foundation/image.h"

// Frame `frame` of the file at the UTF-8 path (format recognised from its bytes) with the channels
// of `layout` (a grey file asked for RGB gives three equal channels, a colour one asked for
// intensity gives one). Null when the file cannot be opened or decoded, or the frame is missing.
std::unique_ptr<image<unsigned char>> loadImageFromPath(const std::string& path, const ChannelLayout& layout,
                                                        int frame);

// The same, read as JPEG at one eighth of its size (each side rounded up) by the decoder itself,
// which is far quicker than decoding and reducing; null for files that are not JPEG.
std::unique_ptr<image<unsigned char>> loadJpegPreview(const std::string& path, const ChannelLayout& layout,
                                                      int frame);
