// What the point export benchmarks share: where files go and the timed loop of our writers.
#pragma once

#include <benchmark/benchmark.h>
#include <omp.h>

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

}  // namespace point_export_bench
