// Fuzz target: the JPEG/MPO reader on outside bytes, at full size and through the preview options
// (grey output, one eighth of the size).
#include <cstddef>
#include <cstdint>

#include "foundation/fuzz/image_fuzz.h"
#include "foundation/image_properties.h"
#include "foundation/typed_value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ImageProperties preview;
    preview[ImageKey::JpegGrey] = TypedValue::fromInt(1);
    preview[ImageKey::JpegScale] = TypedValue::fromInt(8);
    return fuzz::fuzzImage(data, size, ImageFormat::JPEG, {ImageProperties(), preview});
}
