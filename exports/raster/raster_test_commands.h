// Running the outside tools (gdalinfo, unzip) the raster export tests read their files back with.
#pragma once

#include <cstdio>
#include <string>

namespace raster_test {

// What the command prints on stdout and stderr; empty when it cannot start. Commands are built
// from fixed text and the tests' own scratch paths.
inline std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

}  // namespace raster_test
