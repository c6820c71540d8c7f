// Fuzz target: the reader of the CalCam calibration text on outside bytes.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "camera/calcam_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    CalCamCamera camera;
    readCalCam(in, camera);
    return 0;
}
