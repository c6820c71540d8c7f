#pragma once

// Wall and process processor seconds since construction, for the matcher's benchmarks: the
// processor clock counts every thread of the process.

#include <chrono>
#include <ctime>

struct BenchClocks {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    std::clock_t cpu = std::clock();
    double wallSeconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    }
    double cpuSeconds() const { return static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC; }
};
