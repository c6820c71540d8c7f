#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

// Parallel loops on a process-wide crew of helper threads, for stages that must not wait for a
// thread a busy machine has descheduled (the Poisson solver's stages, the bundle adjuster's). An
// exception must never leave a helper thread (the program would end), so every loop catches on
// its threads and raises again on the caller's. Sums over many terms go through orderedSum, whose
// rounding does not depend on the thread count, so that a solve gives the same bits on any
// machine.

namespace parallel {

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

// How many pieces a loop is cut into for each thread of its team. A descheduled thread (a busy
// machine) then holds up the loop by one small piece, not by a whole static share; pieces are
// handed out as threads come free.
inline constexpr std::int64_t piecesPerThread = 8;

// The cutting of [begin, end) into pieces: at most threads threads and at most one thread per
// grain iterations (a loop too short to pay for waking threads runs on the calling thread alone),
// pieces of at least grain iterations, piecesPerThread pieces per thread where the loop is long
// enough.
struct LoopPieces {
    LoopPieces(int threads, std::int64_t begin, std::int64_t end, std::int64_t grain)
        : begin(begin), end(end) {
        grain = std::max<std::int64_t>(grain, 1);
        const std::int64_t length = std::max<std::int64_t>(end - begin, 0);
        const std::int64_t shares = (length + grain - 1) / grain;
        team = static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(threads, shares)));
        const std::int64_t wanted = team == 1 ? 1 : team * piecesPerThread;
        size = std::max(grain, (length + wanted - 1) / wanted);
        count = length == 0 ? 0 : (length + size - 1) / size;
    }
    std::int64_t from(std::int64_t piece) const { return begin + piece * size; }
    std::int64_t to(std::int64_t piece) const { return std::min(end, begin + (piece + 1) * size); }

    std::int64_t begin;
    std::int64_t end;
    int team = 1;
    std::int64_t size = 1;
    std::int64_t count = 0;
};

namespace detail {

// Runs call(context, k, seat) for every k of [0, count) on the calling thread (seat 0) and up to
// team - 1 helper threads of a process-wide crew (seats 1 .. team - 1, each held by one thread
// for the whole run). Pieces are claimed one at a time as threads come free, and the call returns
// once every piece has finished: it never waits for a helper that did not get to the work, so a
// helper the machine has descheduled costs a loop nothing unless it holds a piece. Called from
// inside a piece or an OpenMP region, the pieces run on the calling thread alone (seat 0).
void runOnCrew(int team, std::int64_t count, void (*call)(void*, std::int64_t, int), void* context);

}  // namespace detail

// piece(k, thread) for every piece k of pieces, on at most pieces.team threads; thread is below
// pieces.team and names one thread during the loop. The first exception is raised again on the
// calling thread after the loop; a piece that raised skips the rest of itself (piece decides how),
// other pieces still run.
template <class Piece>
void runPieces(const LoopPieces& pieces, Piece&& piece) {
    if (pieces.team == 1) {
        for (std::int64_t k = 0; k < pieces.count; ++k) {
            piece(k, 0);
        }
        return;
    }
    struct Context {
        Piece* piece;
        LoopFailure failure;
    } context{&piece, {}};
    detail::runOnCrew(
        pieces.team, pieces.count,
        [](void* c, std::int64_t k, int thread) {
            Context& run = *static_cast<Context*>(c);
            try {
                (*run.piece)(k, thread);
            } catch (...) {
                run.failure.keep(std::current_exception());
            }
        },
        &context);
    context.failure.rethrow();
}

// body(i, thread) for every i of [begin, end), cut as LoopPieces cuts it; thread is below threads
// and names one thread during the loop. A piece whose body raises skips the rest of that piece and keeps
// the exception; after the loop the first kept one is raised again on the calling thread. A body
// that writes only its own iteration's data (per-thread data being scratch) gives a result that
// neither the thread count nor which thread runs a piece changes.
template <class Body>
void parallelFor(int threads, std::int64_t begin, std::int64_t end, Body&& body, std::int64_t grain = 1) {
    if (end <= begin) {
        return;
    }
    const LoopPieces pieces(threads, begin, end, grain);
    if (pieces.team == 1) {
        for (std::int64_t i = begin; i < end; ++i) {
            body(i, 0);
        }
        return;
    }
    runPieces(pieces, [&](std::int64_t k, int thread) {
        const std::int64_t to = pieces.to(k);
        for (std::int64_t i = pieces.from(k); i < to; ++i) {
            body(i, thread);
        }
    });
}

// body(i) for every i of [begin, end) on up to threads threads of the crew, in pieces of at least
// step iterations, with heard() run on the calling thread before every piece it takes but its
// first (before every step iterations on one thread), so that a long loop over the rows of a large
// image hears a cancel every few milliseconds, even while the other threads work. What heard
// raises ends the loop: pieces not yet begun are skipped and it is raised again on the calling
// thread. A body that writes only its own iteration's data gives the same result at any thread
// count, with or without heard.
template <class Body>
void parallelForHeard(int threads, std::int64_t begin, std::int64_t end, std::int64_t step,
                      const std::function<void()>& heard, Body&& body) {
    if (end <= begin) {
        return;
    }
    step = std::max<std::int64_t>(step, 1);
    const LoopPieces pieces(threads, begin, end, step);
    if (pieces.team == 1) {
        for (std::int64_t from = begin; from < end; from += step) {
            if (heard && from > begin) {
                heard();
            }
            const std::int64_t to = std::min(end, from + step);
            for (std::int64_t i = from; i < to; ++i) {
                body(i);
            }
        }
        return;
    }
    std::atomic<bool> stopped{false};
    bool first = true;  // of the calling thread, the only one that reads it
    runPieces(pieces, [&](std::int64_t k, int thread) {
        if (stopped.load()) {
            return;
        }
        if (thread == 0 && heard) {
            if (!first) {
                try {
                    heard();
                } catch (...) {
                    stopped.store(true);
                    throw;
                }
            }
            first = false;
        }
        const std::int64_t to = pieces.to(k);
        for (std::int64_t i = pieces.from(k); i < to; ++i) {
            body(i);
        }
    });
}

// body(i, thread, records) for every i of [begin, end) as parallelFor runs it, each call appending
// what it found for i to records; then, on the calling thread, commit(record) for every record in
// the order of the iterations that made them (a call's own records in the order it appended them).
// Work that must happen in one order (numbering, appends to shared lists) thus gives the same
// result at any thread count. After a failure nothing is committed.
template <class Record, class Body, class Commit>
void parallelForOrdered(int threads, std::int64_t begin, std::int64_t end, Body&& body, Commit&& commit,
                        std::int64_t grain = 1) {
    if (end <= begin) {
        return;
    }
    const LoopPieces pieces(threads, begin, end, grain);
    // One list per piece: pieces cover consecutive iterations, so their lists in piece order are in
    // iteration order whichever thread ran them.
    std::vector<std::vector<Record>> lists(static_cast<std::size_t>(pieces.count));
    std::vector<std::vector<Record>> scratch(static_cast<std::size_t>(pieces.team));
    runPieces(pieces, [&](std::int64_t k, int thread) {
        std::vector<Record>& found = scratch[static_cast<std::size_t>(thread)];
        std::vector<Record>& list = lists[static_cast<std::size_t>(k)];
        const std::int64_t to = pieces.to(k);
        for (std::int64_t i = pieces.from(k); i < to; ++i) {
            found.clear();
            body(i, thread, found);
            for (Record& r : found) {
                list.push_back(std::move(r));
            }
        }
    });
    for (std::vector<Record>& list : lists) {
        for (Record& r : list) {
            commit(r);
        }
        std::vector<Record>().swap(list);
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

}  // namespace parallel
