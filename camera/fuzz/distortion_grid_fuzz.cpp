// Fuzz target: the reader of the distortion grid text on outside bytes.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "camera/distortion_grid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    DistortionGrid grid;
    readDistortionGrid(in, grid);
    return 0;
}
