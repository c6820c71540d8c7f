// Fuzz target: the reader of the PhotoModeler calibration text on outside bytes.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "camera/photomodeler_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    PhotoModelerCamera camera;
    readPhotoModeler(in, camera);
    return 0;
}
