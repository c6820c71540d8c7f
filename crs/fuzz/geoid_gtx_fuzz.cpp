// Fuzz target: the GTX geoid grid reader on outside bytes. The input is written to a file, read
// as a grid and, when it reads, asked for heights at a few places, the poles and date line among
// them.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "crs/geoid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = (std::filesystem::temp_directory_path() /
                                     ("lumak_geoid_gtx_fuzz_" + std::to_string(::getpid()) + ".gtx"))
                                        .string();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    if (const std::shared_ptr<const GeoidModel> geoid = readGtxGeoid(path)) {
        for (double latitude : {-90.0, -12.5, 0.0, 48.25, 90.0, 1e300})
            for (double longitude : {-180.0, 16.5, 179.99, 540.0, -1e300})
                (*geoid)(latitude, longitude);
    }
    return 0;
}
