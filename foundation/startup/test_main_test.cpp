// The test programs' main: a test that runs past its limit ends the program, naming the test,
// instead of holding its suite until ctest's limit for the whole suite; the thread that watches
// for that leaves the allocator alone while tests run.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's runtime calls these on every allocation and free (GCC installs no header
// that declares it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
#endif

namespace {

// Runs this program, with the environment given, on the tests the filter names; its output and how
// it ended.
std::string runSelf(const std::string& environment, const std::string& filter, int& status) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command =
        environment + " '" + self + "' --gtest_also_run_disabled_tests --gtest_filter=" + filter + " 2>&1";
    FILE* child = ::popen(command.c_str(), "r");
    std::string output;
    if (!child) {
        status = -1;
        return output;
    }
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, child)) > 0;)
        output.append(buffer, n);
    status = ::pclose(child);
    return output;
}

TEST(TestTimeLimit, ATestPastItsLimitEndsTheProgramNamingIt) {
    // The program started below: this test hangs there.
    if (std::getenv("LUMAK_TEST_TIME_LIMIT_HANG")) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    int status = 0;
    const std::string output = runSelf("LUMAK_TEST_TIME_LIMIT=1 LUMAK_TEST_TIME_LIMIT_HANG=1",
                                       "TestTimeLimit.ATestPastItsLimitEndsTheProgramNamingIt", status);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    EXPECT_NE(output.find("\nTestTimeLimit.ATestPastItsLimitEndsTheProgramNamingIt: still running after its "
                          "limit of 1 s (LUMAK_TEST_TIME_LIMIT)\n"),
              std::string::npos)
        << output;
}

// Allocations and frees of threads other than the one that runs the tests, counted once armed.
std::atomic<pid_t> testThread{0};
std::atomic<int> foreignAllocations{0};

void countForeign() {
    const pid_t runner = testThread.load();
    if (runner != 0 && ::gettid() != runner)
        foreignAllocations.fetch_add(1);
}

[[maybe_unused]] void onMalloc(const volatile void*, size_t) {
    countForeign();
}

[[maybe_unused]] void onFree(const volatile void*) {
    countForeign();
}

// The one thread besides this one in a program that runs only the probes below: the time limit's.
pid_t limitThread() {
    pid_t found = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const pid_t id = pid_t(std::stol(task.path().filename().string()));
        if (id != ::gettid())
            found = id;
    }
    return found;
}

char stateOf(pid_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t end = line.rfind(')');
    return end == std::string::npos || end + 2 >= line.size() ? '?' : line[end + 2];
}

// A test that forks a child which allocates (the model reader does, as do programs started by
// hand) must not fork while another thread holds a lock of the sanitizers' allocator: the child
// would wait for it for ever. The time limit's thread wakes as each test starts and ends, so it
// must allocate nothing then.
TEST(TestTimeLimit, ItsThreadAllocatesNothingAsTestsStartAndEnd) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "counts allocations through the address sanitizer's hooks";
#else
    int status = 0;
    const std::string output = runSelf("", "TestTimeLimitProbe.*", status);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 2 tests."), std::string::npos) << output;
#endif
}

#if defined(__SANITIZE_ADDRESS__)
// The probes, run by the test above in a program of their own: the first arms the count once the
// limit's thread waits, so that it wakes armed as the first ends and as the second starts; the
// second waits for that thread to sleep again, which it does only once it has taken in that start.
TEST(TestTimeLimitProbe, DISABLED_Arm) {
    const pid_t thread = limitThread();
    ASSERT_NE(thread, 0);
    // Started, and waiting: what a thread frees as it starts is the runtime's.
    while (stateOf(thread) != 'S')
        std::this_thread::yield();
    __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree);
    testThread = ::gettid();
}

TEST(TestTimeLimitProbe, DISABLED_Check) {
    const pid_t thread = limitThread();
    while (stateOf(thread) != 'S')
        std::this_thread::yield();
    const int counted = foreignAllocations.load();
    testThread = 0;
    EXPECT_EQ(counted, 0);
}
#endif

}  // namespace
