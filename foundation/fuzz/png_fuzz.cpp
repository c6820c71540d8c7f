// Fuzz target: the PNG reader on outside bytes.
#include <cstddef>
#include <cstdint>

#include "foundation/fuzz/image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::fuzzImage(data, size, ImageFormat::PNG);
}
