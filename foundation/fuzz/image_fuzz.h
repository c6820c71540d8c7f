// The body shared by the image codec fuzz targets: describe the input through the loading entry
// points, then open a reader and decode every frame (up to a few) whose pixels a fuzzing run can
// afford, converted to RGBA so that the sample conversions run as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/image.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"

namespace fuzz {

// Inputs may describe any size; decoding is limited to what fits in the fuzzer's memory limit.
// The program itself has no such limit: a real photo of that size is legitimate.
constexpr uint64_t kMaxSamples = uint64_t(1) << 24;

inline bool affordable(const ImageInfo& info) {
    uint64_t samples = 0;
    uint64_t tile = 0;
    const bool tiled = info.tileWidth > 0 && info.tileHeight > 0;
    return info.channels > 0 && info.channels <= 64 &&
           !__builtin_mul_overflow(info.width, info.height, &samples) &&
           !__builtin_mul_overflow(samples, uint64_t(info.channels < 4 ? 4 : info.channels), &samples) &&
           samples <= kMaxSamples &&
           (!tiled || (!__builtin_mul_overflow(uint64_t(info.tileWidth), uint64_t(info.tileHeight), &tile) &&
                       tile <= kMaxSamples / 8));
}

inline void decodeFrames(const std::string& bytes, int format, const ImageProperties& options) {
    std::istringstream in(bytes);
    std::unique_ptr<ImageReader> reader(createImageReader(format));
    if (!reader || !reader->open(in, options)) {
        return;
    }
    for (int frame = 0; frame < 3 && reader->selectFrame(frame); ++frame) {
        if (affordable(reader->info)) {
            std::unique_ptr<image<unsigned char>> pixels(
                readImagePixels<unsigned char>(reader.get(), ChannelLayout::fromPreset(ChannelLayout::RGBA)));
        }
    }
}

inline int fuzzImage(const uint8_t* data, size_t size, int format,
                     const std::vector<ImageProperties>& optionSets = {ImageProperties()}) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        std::istringstream in(bytes);
        std::vector<ImageInfo> frames;
        readImageFrameInfos(in, format, frames);
    }
    for (const ImageProperties& options : optionSets) {
        decodeFrames(bytes, format, options);
    }
    return 0;
}

}  // namespace fuzz
