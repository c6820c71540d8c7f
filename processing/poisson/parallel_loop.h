#pragma once

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

// The parallel loops of the solver's stages. An exception must never leave an OpenMP region (the
// program would end), so every loop catches on its threads and raises again on the caller's.
// Sums over many terms go through orderedSum, whose rounding does not depend on the thread
// count, so that a solve gives the same bits on any machine.

namespace poisson6 {

// The first exception raised in a parallel loop, kept for the calling thread.
class LoopFailure {
public:
    // Keeps error when no other was kept before.
    void keep(std::exception_ptr error) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!first_) {
            first_ = error;
        }
    }
    // Raises the kept exception, if any.
    void rethrow() const {
        if (first_) {
            std::rethrow_exception(first_);
        }
    }

private:
    std::mutex mutex_;
    std::exception_ptr first_;
};

// body(i, thread) for every i of [begin, end), statically divided among at most threads threads
// and at most one thread per grain iterations (a loop too short to pay for waking threads runs
// on the calling thread alone); thread is the OpenMP thread number, below threads. A thread that
// catches an exception skips the rest of its share and keeps the exception; after the loop the
// first kept one is raised again on the calling thread. The bodies of the solver's loops write
// only their own iteration's data, so how many threads run does not change any result.
template <class Body>
void parallelFor(int threads, std::int64_t begin, std::int64_t end, Body&& body, std::int64_t grain = 1) {
    if (end <= begin) {
        return;
    }
    const std::int64_t shares =
        (end - begin + std::max<std::int64_t>(grain, 1) - 1) / std::max<std::int64_t>(grain, 1);
    const int team = static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(threads, shares)));
    if (team == 1) {
        for (std::int64_t i = begin; i < end; ++i) {
            body(i, 0);
        }
        return;
    }
    LoopFailure failure;
#pragma omp parallel num_threads(team)
    {
        const int thread = omp_get_thread_num();
        std::exception_ptr error;
#pragma omp for schedule(static)
        for (std::int64_t i = begin; i < end; ++i) {
            if (error) {
                continue;
            }
            try {
                body(i, thread);
            } catch (...) {
                error = std::current_exception();
            }
        }
        if (error) {
            failure.keep(error);
        }
    }
    failure.rethrow();
}

// body(i, thread, records) for every i of [begin, end) as parallelFor runs it, each call appending
// what it found for i to records (its thread's list); then, on the calling thread, commit(record)
// for every record in the order of the iterations that made them (a call's own records in the
// order it appended them). Work that must happen in one order (numbering, appends to shared
// lists) thus gives the same result at any thread count. After a failure nothing is committed.
template <class Record, class Body, class Commit>
void parallelForOrdered(int threads, std::int64_t begin, std::int64_t end, Body&& body, Commit&& commit,
                        std::int64_t grain = 1) {
    struct Tagged {
        std::int64_t iteration;
        Record record;
    };
    std::vector<std::vector<Tagged>> lists(static_cast<std::size_t>(std::max(threads, 1)));
    std::vector<std::vector<Record>> scratch(lists.size());
    parallelFor(
        threads, begin, end,
        [&](std::int64_t i, int thread) {
            std::vector<Record>& found = scratch[static_cast<std::size_t>(thread)];
            found.clear();
            body(i, thread, found);
            for (Record& r : found) {
                lists[static_cast<std::size_t>(thread)].push_back(Tagged{i, std::move(r)});
            }
        },
        grain);
    std::vector<Tagged> all;
    for (std::vector<Tagged>& list : lists) {
        for (Tagged& t : list) {
            all.push_back(std::move(t));
        }
    }
    // Static schedules hand out contiguous shares in thread order, so this is normally sorted.
    const auto byIteration = [](const Tagged& a, const Tagged& b) { return a.iteration < b.iteration; };
    if (!std::is_sorted(all.begin(), all.end(), byIteration)) {
        std::stable_sort(all.begin(), all.end(), byIteration);
    }
    for (Tagged& t : all) {
        commit(t.record);
    }
}

// The number of terms each partial sum of orderedSum covers.
inline constexpr std::int64_t orderedSumBlock = 4096;

// The sum of term(i) over [0, count): blocks of orderedSumBlock consecutive terms are summed in
// index order in Sum precision (in parallel over the blocks), then the block sums in block order.
// The grouping is fixed, so the result is the same at any thread count. term may have side effects
// on its own index's data.
template <class Sum, class Term>
Sum orderedSum(int threads, std::int64_t count, Term&& term) {
    if (count <= 0) {
        return Sum(0);
    }
    const std::int64_t blocks = (count + orderedSumBlock - 1) / orderedSumBlock;
    std::vector<Sum> partial(static_cast<std::size_t>(blocks), Sum(0));
    parallelFor(threads, 0, blocks, [&](std::int64_t b, int) {
        const std::int64_t end = std::min(count, (b + 1) * orderedSumBlock);
        Sum sum(0);
        for (std::int64_t i = b * orderedSumBlock; i < end; ++i) {
            sum += term(i);
        }
        partial[static_cast<std::size_t>(b)] = sum;
    });
    Sum total(0);
    for (const Sum& s : partial) {
        total += s;
    }
    return total;
}

}  // namespace poisson6
