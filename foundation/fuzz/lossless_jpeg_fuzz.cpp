// Fuzz target: the lossless JPEG decoder of camera raw files on one scan held in memory.
#include <cstddef>
#include <cstdint>

#include "foundation/fuzz/image_fuzz.h"
#include "foundation/raw/lossless_jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LosslessJpegDecoderPtr decoder(LosslessJpegDecoder::create(data, size));
    if (!decoder) {
        return 0;
    }
    const uint64_t samples =
        uint64_t(decoder->width()) * uint64_t(decoder->height()) * uint64_t(decoder->components());
    if (samples > fuzz::kMaxSamples) {
        return 0;
    }
    for (int line = 0; line < decoder->height(); ++line) {
        decoder->decodeRow(line);
    }
    return 0;
}
