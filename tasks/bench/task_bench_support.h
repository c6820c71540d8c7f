// Pieces the task benchmarks share: thread counts from the benchmark's argument, quiet stages and
// the monstree photo list.
#pragma once

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/quiet_stdout.h"

namespace task_bench {

// Argument 0: threads (0 = all processors). Returns the count set for OpenMP.
inline int setThreads(const benchmark::State& state) {
    const int threads = state.range(0) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(0));
    omp_set_num_threads(threads);
    return threads;
}

// Silences the stages' log lines while a benchmark runs.
using ::QuietStdout;

// The ".JPG" photos of folder in name order (empty when the folder cannot be read).
inline std::vector<std::string> photosIn(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".JPG")
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace task_bench
