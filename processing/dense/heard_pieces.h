// A parallel loop over pieces of bounded work that hears a cancel while it runs: a pass over a
// whole image or every block of several maps is a second on one loaded thread, and a cancel must
// not wait for it.
#pragma once

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>

namespace dense_detail {

// The pieces of [0, count) of at least grain items each.
inline std::int64_t pieceCount(std::int64_t count, std::int64_t grain) {
    grain = std::max<std::int64_t>(grain, 1);
    return count <= 0 ? 0 : (count + grain - 1) / grain;
}

// body(k) for every piece k of [0, pieces) on the OpenMP threads, handed out one at a time, with
// heard() on the calling thread before every piece it takes but its first (before every piece
// but the first on one thread). What heard or a body throws ends the loop: the other threads
// finish the piece they are in and take no other, and the first exception is raised again here.
// A body that writes only its own piece's data gives the same result at any thread count, with
// or without heard.
template <class Body>
void forPiecesHeard(std::int64_t pieces, const std::function<void()>& heard, Body&& body) {
    std::atomic<bool> stopped{false};
    std::exception_ptr error;
    std::mutex errorMutex;
    const auto keep = [&](std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(errorMutex);
        if (!error)
            error = e;
        stopped.store(true, std::memory_order_relaxed);
    };
#pragma omp parallel
    {
        bool first = true;  // of this thread; only the calling thread's is read
#pragma omp for schedule(dynamic, 1)
        for (std::int64_t k = 0; k < pieces; ++k) {
            if (stopped.load(std::memory_order_relaxed))
                continue;
            try {
                if (heard && omp_get_thread_num() == 0) {
                    if (!first)
                        heard();
                    first = false;
                }
                body(k);
            } catch (...) {
                keep(std::current_exception());
            }
        }
    }
    if (error)
        std::rethrow_exception(error);
}

}  // namespace dense_detail
