// Errors inside parallel loops: caught in the loop body, printed and stored as a code, and raised
// again on the calling thread once the loop has ended.
#pragma once

#include <atomic>
#include <exception>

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
// After the loop: 3 raises aborted, 4 opencl_not_found, 1 and 2 std::bad_alloc; 0 returns.
void rethrowStoredError(const std::atomic<int>& code);
