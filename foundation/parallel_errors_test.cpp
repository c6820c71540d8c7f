/*
 * Checks both ways of carrying an error out of a loop, on one thread and without running a loop.
 * The first test reports into one shared code and raises from it; the second reports two
 * exceptions per ParallelError and expects the first back. Standard output is captured around each
 * report, because reporting prints.
 */
#include "foundation/parallel_errors.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "foundation/progress.h"

namespace {

TEST(ParallelErrors, CodesFollowTheExceptionClassAndComeBackAfterTheLoop) {
    std::atomic<int> code{0};
    EXPECT_NO_THROW(rethrowStoredError(code));

    ::testing::internal::CaptureStdout();
    reportException(code, aborted());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error: aborted by user\n");
    EXPECT_EQ(code, AbortedError);
    EXPECT_THROW(rethrowStoredError(code), aborted);

    ::testing::internal::CaptureStdout();
    reportException(code, opencl_not_found());
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, OpenClError);
    EXPECT_THROW(rethrowStoredError(code), opencl_not_found);

    ::testing::internal::CaptureStdout();
    // The code still holds 4 from the report before; 2 replaces it, so a plain code keeps the
    // latest report, not the first or the highest.
    reportException(code, std::bad_alloc());
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, OutOfMemoryError);
    EXPECT_THROW(rethrowStoredError(code), std::bad_alloc);

    ::testing::internal::CaptureStdout();
    reportException(code, std::runtime_error("disk full"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error: disk full\n");
    EXPECT_EQ(code, OtherError);
    EXPECT_THROW(rethrowStoredError(code), std::bad_alloc);

    // The last report left 1 here and raising does not clear it. Without this reset the check for
    // OtherError below would pass even if nothing were stored.
    code = 0;
    ::testing::internal::CaptureStdout();
    reportUnknownException(code);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error: Unknown exception\n");
    EXPECT_EQ(code, OtherError);
}

// Gives the address of the exception held, for comparing identity. The pointer outlives the
// handler only because the caller's exception_ptr keeps the object alive.
const std::exception* objectOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return &e;
    }
}

// Whatever a worker throws reaches the caller as itself, with its message; the first error wins.
TEST(ParallelErrors, RelayKeepsTheFirstErrorItself) {
    struct Case {
        std::exception_ptr thrown;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {std::make_exception_ptr(std::runtime_error("disk full")), OtherError, "disk full"},
        {std::make_exception_ptr(std::bad_alloc()), OutOfMemoryError, std::bad_alloc().what()},
        {std::make_exception_ptr(aborted()), AbortedError, "aborted by user"},
        {std::make_exception_ptr(opencl_not_found()), OpenClError, "opencl not found"},
    };
    for (const Case& c : cases) {
        ParallelError state;
        EXPECT_NO_THROW(rethrowStoredError(state));
        ::testing::internal::CaptureStdout();
        // The second report must print its line but change nothing: after aborted the code stays
        // 3, although the logic_error alone would give 1.
        for (const auto& thrown : {c.thrown, std::make_exception_ptr(std::logic_error("later"))}) {
            try {
                std::rethrow_exception(thrown);
            } catch (const std::exception& e) {
                reportException(state, e);
            }
        }
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  std::string("Error: ") + c.message + "\nError: later\n");
        EXPECT_EQ(state.code, c.code);
        EXPECT_TRUE(state.failed());
        try {
            rethrowStoredError(state);
            // Reached only if nothing was raised; otherwise the checks in the handler would be
            // skipped unnoticed.
            ADD_FAILURE() << c.message << ": nothing raised";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_EQ(&e, objectOf(c.thrown));  // the very object, not a copy of its class
        }
    }

    ParallelError unknown;
    ::testing::internal::CaptureStdout();
    try {
        // An int has no std::exception base, so only the catch-all handler sees it, yet it must
        // come back as an int.
        throw 42;
    } catch (...) {
        reportUnknownException(unknown);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error: Unknown exception\n");
    EXPECT_THROW(rethrowStoredError(unknown), int);
}

}  // namespace
