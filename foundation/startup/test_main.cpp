// The main of every test program: the process-wide OpenMP waiting default first, standard output
// a line at a time as in the programs, folders of its own for settings, data, caches and
// temporary files (each test starting without the settings and data of the one before), a time
// limit for each test, then GoogleTest (and GoogleMock's flags).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "foundation/openmp_waiting.h"
#include "foundation/output_tap.h"
#include "foundation/startup/test_folders.h"

namespace {

class FreshSettingsForEachTest : public testing::EmptyTestEventListener {
public:
    explicit FreshSettingsForEachTest(const lumak_test::OwnFolders& folders) : folders_(folders) {}
    void OnTestStart(const testing::TestInfo&) override { folders_.clearSettingsAndData(); }

private:
    const lumak_test::OwnFolders& folders_;
};

// Ends the program, naming the test, when one test runs past its limit: a test that hangs (a
// modal loop that nobody closes, a wait without an end) fails within minutes instead of holding
// its suite until ctest's limit for the whole suite. The limit in seconds is the argument
// --lumak_test_time_limit=<seconds> (the real-photo tests' registration passes theirs), else
// LUMAK_TEST_TIME_LIMIT, else 240. Its thread allocates nothing once started: a test that forks
// a child which allocates (the model reader, a program started by hand) would otherwise now and
// then fork while that thread holds a lock of the sanitizers' allocator, and the child would hang.
class TestTimeLimit : public testing::EmptyTestEventListener {
public:
    TestTimeLimit(const lumak_test::OwnFolders& folders, long seconds)
        : folders_(folders), limit_(seconds), watcher_([this] { watch(); }) {}
    ~TestTimeLimit() override {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        watcher_.join();
    }

    void OnTestStart(const testing::TestInfo& test) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        running_ = std::string(test.test_suite_name()) + "." + test.name();
        ++started_tests_;
        started_ = std::chrono::steady_clock::now();
        changed_.notify_all();
    }
    void OnTestEnd(const testing::TestInfo&) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        running_.clear();
        changed_.notify_all();
    }

private:
    void watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            if (running_.empty()) {
                changed_.wait(lock);
                continue;
            }
            const uint64_t test = started_tests_;
            const auto deadline = started_ + limit_;
            if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && started_tests_ == test &&
                !running_.empty() && !stopping_ && std::chrono::steady_clock::now() >= deadline) {
                std::fflush(stdout);
                std::fprintf(stderr,
                             "\n%s: still running after its limit of %lld s (LUMAK_TEST_TIME_LIMIT)\n",
                             running_.c_str(), static_cast<long long>(limit_.count()));
                std::fflush(stderr);
                folders_.remove();
                std::_Exit(1);
            }
        }
    }

    const lumak_test::OwnFolders& folders_;
    const std::chrono::seconds limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string running_;
    uint64_t started_tests_ = 0;
    std::chrono::steady_clock::time_point started_;
    bool stopping_ = false;
    std::thread watcher_;
};

// Takes --lumak_test_time_limit=<seconds> out of the arguments.
long timeLimitSeconds(int& argc, char** argv) {
    static const char kOption[] = "--lumak_test_time_limit=";
    long seconds = 0;
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strncmp(argv[i], kOption, sizeof kOption - 1) == 0)
            seconds = std::strtol(argv[i] + sizeof kOption - 1, nullptr, 10);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    if (seconds <= 0)
        if (const char* text = std::getenv("LUMAK_TEST_TIME_LIMIT"))
            seconds = std::strtol(text, nullptr, 10);
    // Some thirty years at most: a limit in the centuries overflows the clock's nanoseconds.
    return seconds > 0 ? std::min(seconds, 1000000000L) : 240;
}

}  // namespace

int main(int argc, char** argv) {
    startup::restartWithOpenMpWaitingDefault(argv);
    // Static, so that it is removed after the objects of the tests that outlive main (the
    // application, whose settings may still be written at exit).
    static std::optional<lumak_test::OwnFolders> folders;
    try {
        folders.emplace();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    installLineOutput();
    const long limitSeconds = timeLimitSeconds(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
    listeners.Append(new FreshSettingsForEachTest(*folders));
    auto* limit = new TestTimeLimit(*folders, limitSeconds);
    listeners.Append(limit);
    const int result = RUN_ALL_TESTS();
    // Its thread ends before the leak check at exit.
    delete listeners.Release(limit);
    return result;
}
