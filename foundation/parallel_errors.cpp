#include "foundation/parallel_errors.h"

#include <iostream>
#include <new>

#include "foundation/progress.h"

void reportException(std::atomic<int>& code, const std::exception& error) {
    std::cout << "Error: " << error.what() << std::endl;
    int value = OtherError;
    if (dynamic_cast<const aborted*>(&error))
        value = AbortedError;
    else if (dynamic_cast<const std::bad_alloc*>(&error))
        value = OutOfMemoryError;
    else if (dynamic_cast<const opencl_not_found*>(&error))
        value = OpenClError;
    code.store(value);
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
