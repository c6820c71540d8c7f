/*
 * Maps a caught exception to an int code and raises it again later. Reports print first, then
 * store. With a plain atomic each later report overwrites the code, while keepFirst lets only the
 * first report into a ParallelError, which also holds the exception itself.
 */
#include "foundation/parallel_errors.h"

#include <iostream>
#include <new>

#include "foundation/progress.h"

namespace {

int codeOf(const std::exception& error) {
    int value = OtherError;
    if (dynamic_cast<const aborted*>(&error))
        value = AbortedError;
    else if (dynamic_cast<const std::bad_alloc*>(&error))
        value = OutOfMemoryError;
    else if (dynamic_cast<const opencl_not_found*>(&error))
        value = OpenClError;
    return value;
}

void keepFirst(ParallelError& state, int code) {
    const std::lock_guard<std::mutex> lock(state.mutex);
    // Checked under the lock, so of two threads reporting at once one stores and the other leaves
    // both fields as they are.
    if (state.code.load() != NoParallelError)
        return;
    // Null when no exception is being handled; the code is still stored, and rethrowStoredError
    // then falls back on it. Setting the code last means that whoever sees failed() return true
    // finds this already set.
    state.first = std::current_exception();
    state.code.store(code);
}

}  // namespace

void reportException(std::atomic<int>& code, const std::exception& error) {
    std::cout << "Error: " << error.what() << std::endl;
    code.store(codeOf(error));
}

void reportUnknownException(std::atomic<int>& code) {
    std::cout << "Error: Unknown exception" << std::endl;
    code.store(OtherError);
}

void rethrowStoredError(const std::atomic<int>& code) {
    switch (code.load()) {
        case NoParallelError:
            return;
        case AbortedError:
            throw aborted();
        case OpenClError:
            throw opencl_not_found();
        default:
            throw std::bad_alloc();
    }
}

void reportException(ParallelError& state, const std::exception& error) {
    std::cout << "Error: " << error.what() << std::endl;
    keepFirst(state, codeOf(error));
}

void reportUnknownException(ParallelError& state) {
    std::cout << "Error: Unknown exception" << std::endl;
    keepFirst(state, OtherError);
}

void rethrowStoredError(ParallelError& state) {
    std::exception_ptr first;
    {
        const std::lock_guard<std::mutex> lock(state.mutex);
        first = state.first;
    }
    if (first)
        std::rethrow_exception(first);
    // Reported outside a handler: only the code is known.
    rethrowStoredError(state.code);
}
