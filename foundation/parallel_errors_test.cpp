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
    reportException(code, std::bad_alloc());
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, OutOfMemoryError);
    EXPECT_THROW(rethrowStoredError(code), std::bad_alloc);

    ::testing::internal::CaptureStdout();
    reportException(code, std::runtime_error("disk full"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error: disk full\n");
    EXPECT_EQ(code, OtherError);
    EXPECT_THROW(rethrowStoredError(code), std::bad_alloc);

    code = 0;
    ::testing::internal::CaptureStdout();
    reportUnknownException(code);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error: Unknown exception\n");
    EXPECT_EQ(code, OtherError);
}

}  // namespace
