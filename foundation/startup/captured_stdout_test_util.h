// For test fixtures that capture standard output from SetUp to TearDown (gtest's capture): what
// was printed, taken piece by piece, and the rest shown when the test failed, so that a failure's
// own lines and what led to them are seen.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <string>

namespace captured_stdout {

// What was printed since the capture began or since the last call; the capture goes on.
// Once the test has failed, what is taken is shown on standard error as well: it holds the
// failure's own lines, which gtest printed into the capture.
inline std::string take() {
    std::string text = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    if (testing::Test::HasFailure())
        std::cerr << text;
    return text;
}

// Ends the capture; what it still holds is printed when the test failed.
inline void end(bool failed) {
    const std::string rest = testing::internal::GetCapturedStdout();
    if (failed)
        std::cout << rest;
}

}  // namespace captured_stdout
