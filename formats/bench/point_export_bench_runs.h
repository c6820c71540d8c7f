// What the point export benchmarks share: where files go and the timed loop of our writers.
#pragma once

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "document/products/dense_cloud.h"

namespace point_export_bench {

// prefix + name under /dev/shm (memory) where there is one, else under the temporary folder.
inline std::string outputPath(const std::string& prefix, const char* name) {
    const std::filesystem::path folder =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    return (folder / (prefix + name)).string();
}

// writer.writeFile(cloud, path) each iteration, on one thread for range(0) == 1, else on the
// whole team; the team size is restored after.
template <class Writer>
void timeWriteFile(benchmark::State& state, Writer& writer, const DenseCloud& cloud,
                   const std::string& path) {
    const int threads = omp_get_max_threads();
    omp_set_num_threads(state.range(0) == 1 ? 1 : threads);
    for (auto _ : state)
        if (!writer.writeFile(cloud, path, nullptr))
            state.SkipWithError("write failed");
    omp_set_num_threads(threads);
}

// Points per second over the iterations and, for a path, the file's size in MB; the file goes.
inline void finishWrite(benchmark::State& state, size_t points, const std::string& path) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(points));
    if (!path.empty()) {
        state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
        std::filesystem::remove(path);
    }
}

}  // namespace point_export_bench
