// Fuzz target: the Exif (APP1) and MPF (APP2) metadata parsers on one segment payload.
#include <cstddef>
#include <cstdint>

#include "foundation/image.h"
#include "foundation/imageio/exif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ImageProperties exif;
    parseExifBlock(data, size, exif);
    ImageProperties mpf;
    parseMpfBlock(data, size, mpf);
    return 0;
}
