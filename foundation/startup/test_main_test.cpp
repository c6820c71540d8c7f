// The test programs' main: a test that runs past its limit ends the program, naming the test,
// instead of holding its suite until ctest's limit for the whole suite.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

TEST(TestTimeLimit, ATestPastItsLimitEndsTheProgramNamingIt) {
    // The program started below: this test hangs there.
    if (std::getenv("LUMAK_TEST_TIME_LIMIT_HANG")) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "LUMAK_TEST_TIME_LIMIT=1 LUMAK_TEST_TIME_LIMIT_HANG=1 '" + self +
                                "' --gtest_filter=TestTimeLimit.ATestPastItsLimitEndsTheProgramNamingIt 2>&1";
    FILE* child = ::popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, child)) > 0;)
        output.append(buffer, n);
    const int status = ::pclose(child);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    EXPECT_NE(output.find("\nTestTimeLimit.ATestPastItsLimitEndsTheProgramNamingIt: still running after its "
                          "limit of 1 s (LUMAK_TEST_TIME_LIMIT)\n"),
              std::string::npos)
        << output;
}

}  // namespace
