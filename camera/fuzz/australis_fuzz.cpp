// Fuzz target: the reader of the Australis camera parameter text on outside bytes.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "camera/australis_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    AustralisCamera camera;
    readAustralis(in, camera);
    return 0;
}
