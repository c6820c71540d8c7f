// Fuzz target: a bzip2-packed image file, unpacked and recognised by the loading entry points.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "foundation/fuzz/image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    ImageInfo info;
    std::istringstream described(bytes);
    if (!readImageInfo(described, ImageFormat::BZ2, 0, info) || !fuzz::affordable(info)) {
        return 0;
    }
    std::istringstream in(bytes);
    std::unique_ptr<image<float>> pixels(loadImage<float>(in, ImageFormat::None, ChannelLayout()));
    return 0;
}
