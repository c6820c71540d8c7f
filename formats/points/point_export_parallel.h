// The parallel loop of the point writers' walks, kept out of the public headers for its pragma.
#pragma once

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

}  // namespace point_export
