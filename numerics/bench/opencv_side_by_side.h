// Shared set-up of the benchmarks that run our image code side by side with OpenCV.
#pragma once

#include <benchmark/benchmark.h>
#include <omp.h>

#include <opencv2/core.hpp>

#include "numerics/kernels/scratch_buffer.h"

#include <string>
#include <vector>

// Argument 0 of the benchmark is the thread count, 0 meaning all processors; both OpenMP and
// OpenCV get it, and it is reported as the "threads" counter.
inline void setThreads(benchmark::State& state) {
    const int n = state.range(0) > 0 ? static_cast<int>(state.range(0)) : omp_get_num_procs();
    omp_set_num_threads(n);
    cv::setNumThreads(n);
    state.counters["threads"] = n;
}

// Labels an all-threads row of an OpenCV function that runs on one thread
// whatever cv::setNumThreads says. Call after setThreads.
inline void markSerialPeer(benchmark::State& state) {
    if (omp_get_max_threads() > 1)
        state.SetLabel("OpenCV 4.6 has no parallel version");
}

// Which thread rows an argument list registers. Where the peer runs on one
// thread whatever the setting, the one-thread rows of both sides stay with the
// side-by-side rows and the all-threads rows of both sides are registered
// apart, under serialPeerGroup(), so that they are not read as a parallel
// comparison.
enum ThreadRows { kBothRows, kOneThreadRow, kAllThreadsRow };

inline std::vector<int> threadRows(ThreadRows rows) {
    switch (rows) {
        case kOneThreadRow:
            return {1};
        case kAllThreadsRow:
            return {0};
        default:
            return {1, 0};
    }
}

inline std::string serialPeerGroup(const std::string& name) {
    return "AllThreadsAgainstSerialPeer/" + name;
}

// "MP/s": megapixels per second.
inline void reportRate(benchmark::State& state, double pixels) {
    state.counters["MP/s"] =
        benchmark::Counter(pixels * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

// "scratch_MB": the scratch memory our kernels keep between calls, every
// kernel's and every thread's buffers together, after the timed loop. Buffers
// live as long as their threads, so it is a running total over the rows run so
// far: the rise from one row to the next is what that row's kernel added.
// Only our rows report it; the peer's own caches are not visible from here.
inline void reportScratch(benchmark::State& state) {
    state.counters["scratch_MB"] = double(scratchBytesHeld()) / 1e6;
}

// A matrix whose pages are already touched, so page faults are not timed.
inline cv::Mat touched(int rows, int cols, int type) {
    return cv::Mat(rows, cols, type, cv::Scalar::all(0));
}
