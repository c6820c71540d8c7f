// Fuzz target: the reader of the 3DM CalibCam calibration text on outside bytes.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "camera/calibcam_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    CalibCamCamera camera;
    readCalibCam(in, camera);
    return 0;
}
