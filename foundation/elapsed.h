// Wall-clock time of a stage for its timing line ("... done in 1.234 sec").
#pragma once

#include <chrono>

// Wall-clock seconds since start. A processor clock would count the time of every thread.
inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
