// A parallel loop over pieces of bounded work that hears a cancel while it runs: a pass over a
// whole image or every block of several maps is a second on one loaded thread, and a cancel must
// not wait for it.
#pragma once

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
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

// body(k) for every piece k of [0, pieces) on the OpenMP threads, claimed one at a time, with
// heard() on the calling thread once for every piece finished but the last, whichever thread
// finished it: between its own pieces, and while it waits for the others' once none is left. The
// count of reports is thus pieces - 1 at any thread count. What heard or a body throws ends the
// loop: the other threads finish the piece they are in and take no other, and the first
// exception is raised again here. A body that writes only its own piece's data gives the same
// result at any thread count, with or without heard.
template <class Body>
void forBlocksHeard(std::int64_t pieces, const std::function<void()>& heard, Body&& body) {
    std::atomic<std::int64_t> next{0};
    std::atomic<bool> stopped{false};
    std::mutex mutex;  // guards finished and error
    std::condition_variable pieceDone;
    std::int64_t finished = 0;
    std::exception_ptr error;
    const auto keep = [&](std::exception_ptr e) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!error)
                error = e;
            stopped.store(true, std::memory_order_relaxed);
        }
        pieceDone.notify_all();
    };
    std::int64_t reported = 0;  // of the calling thread
    // Reports up to done pieces finished; false when a report threw.
    const auto hearUpTo = [&](std::int64_t done) {
        try {
            while (reported < std::min(done, pieces - 1)) {
                ++reported;
                heard();
            }
            return true;
        } catch (...) {
            keep(std::current_exception());
            return false;
        }
    };
#pragma omp parallel
    {
        const bool caller = heard && omp_get_thread_num() == 0;
        while (!stopped.load(std::memory_order_relaxed)) {
            if (caller) {
                std::int64_t done;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    done = finished;
                }
                if (!hearUpTo(done))
                    break;
            }
            const std::int64_t k = next.fetch_add(1, std::memory_order_relaxed);
            if (k >= pieces)
                break;
            try {
                body(k);
            } catch (...) {
                keep(std::current_exception());
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++finished;
            }
            pieceDone.notify_all();
        }
        if (caller) {
            std::unique_lock<std::mutex> lock(mutex);
            while (!stopped.load(std::memory_order_relaxed) && reported < pieces - 1) {
                pieceDone.wait(
                    lock, [&] { return stopped.load(std::memory_order_relaxed) || finished > reported; });
                if (stopped.load(std::memory_order_relaxed))
                    break;
                const std::int64_t done = finished;
                lock.unlock();
                const bool heardAll = hearUpTo(done);
                lock.lock();
                if (!heardAll)
                    break;
            }
        }
    }
    if (error)
        std::rethrow_exception(error);
}

}  // namespace dense_detail
