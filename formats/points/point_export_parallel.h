// The parallel loop of the point writers' walks, kept out of the public headers for its pragma.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>

#include "foundation/parallel_errors.h"

namespace point_export {

// Runs body(i) for i in [begin, end) on the team; the first exception is raised on the caller.
template <class Body>
void parallelItems(int64_t begin, int64_t end, Body body) {
    ParallelError error;
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t i = begin; i < end; ++i) {
        if (error.failed())
            continue;
        try {
            body(i);
        } catch (const std::exception& e) {
            reportException(error, e);
        } catch (...) {
            reportUnknownException(error);
        }
    }
    rethrowStoredError(error);
}

// parallelItems over batches of perBatch items with heard() on the calling thread between two
// batches, so that a long pass hears a cancel (what heard throws ends the loop there).
template <class Body, class Heard>
void parallelItemsHeard(int64_t begin, int64_t end, int64_t perBatch, Heard heard, Body body) {
    for (int64_t batch = begin; batch < end; batch += perBatch) {
        if (batch > begin)
            heard();
        parallelItems(batch, std::min(end, batch + perBatch), body);
    }
}

}  // namespace point_export
