// Errors inside parallel loops: caught in the loop body, printed and stored as a code, and raised
// again on the calling thread once the loop has ended.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>

// Error codes, in the order of their severity for the caller.
enum ParallelErrorCode {
    NoParallelError = 0,
    OtherError = 1,
    OutOfMemoryError = 2,
    AbortedError = 3,
    OpenClError = 4
};

// Prints "Error: " and the message as one line on standard output and stores the code of the
// exception's class: 3 for aborted, 2 for an allocation failure, 4 for opencl_not_found, 1 for
// any other.
void reportException(std::atomic<int>& code, const std::exception& error);
// Prints "Error: Unknown exception" and stores 1.
void reportUnknownException(std::atomic<int>& code);
// After the loop: 3 raises aborted, 4 opencl_not_found, 1 and 2 std::bad_alloc; 0 returns. Only
// the code survives, so any other error's message is lost: new loops use ParallelError below.
void rethrowStoredError(const std::atomic<int>& code);

// The relay that keeps the error itself: the first exception reported in the loop is raised again
// unchanged, whatever its class, so a worker's message reaches the caller. The code follows the
// same rules as above (the first error's code).
struct ParallelError {
    std::atomic<int> code{NoParallelError};
    std::mutex mutex;
    std::exception_ptr first;

    bool failed() const { return code.load() != NoParallelError; }
};

// Call from inside the catch handler: prints as above and keeps the exception being handled
// when it is the loop's first.
void reportException(ParallelError& state, const std::exception& error);
void reportUnknownException(ParallelError& state);
// After the loop: raises the first reported exception; returns when none was reported.
void rethrowStoredError(ParallelError& state);
