// Fuzz target: the geoid grid file reader on outside bytes. The input becomes the EGM96 grid file
// in a geoid folder of its own; the model is opened and asked for heights at a few places.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "crs/geoid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path folder = [] {
        const std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("lumak_geoid_fuzz_" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        setGeoidPath(path.string() + "/");
        setGeoidGridFolders({});
        return path;
    }();
    std::ofstream(folder / "egm96-15.pgm", std::ios::binary)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    try {
        if (const std::shared_ptr<const GeoidModel> geoid = openGeoid(GeoidEgm96)) {
            for (double latitude : {-90.0, -12.5, 0.0, 48.25, 90.0})
                (*geoid)(latitude, 16.5);
        }
    } catch (const std::exception&) {
        // A grid that opens but cannot be read answers with an exception, as documented.
    }
    return 0;
}
