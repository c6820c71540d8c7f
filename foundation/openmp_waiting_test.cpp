#include "foundation/openmp_waiting.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace openmp_waiting_test {

using startup::restartWithOpenMpWaitingDefault;

struct Outcome {
    int exitCode = -1;   // of the child
    std::string output;  // its standard output (and error, where asked)
};

// Runs body in a child process whose OMP_WAIT_POLICY and GOMP_SPINCOUNT are as given (null:
// unset); body ends the child (exec or _exit).
template <typename Body>
Outcome inChild(const char* policy, const char* spin, bool withErrors, Body body) {
    int pipeEnds[2];
    EXPECT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], 1);
        if (withErrors)
            dup2(pipeEnds[1], 2);
        close(pipeEnds[0]);
        unsetenv("OMP_WAIT_POLICY");
        unsetenv("GOMP_SPINCOUNT");
        if (policy)
            setenv("OMP_WAIT_POLICY", policy, 1);
        if (spin)
            setenv("GOMP_SPINCOUNT", spin, 1);
        body();
        _exit(127);
    }
    close(pipeEnds[1]);
    Outcome outcome;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        outcome.output.append(buffer, static_cast<std::size_t>(n));
    close(pipeEnds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// restartWithOpenMpWaitingDefault in a child, starting a shell that prints its first argument
// and both variables, or program in its place. Exit code 3: it returned false, 4: true; the child
// then prints both variables as its own environment holds them.
Outcome restartInChild(const char* policy, const char* spin, const char* program = "/bin/sh") {
    return inChild(policy, spin, false, [program] {
        char sh[] = "sh", c[] = "-c", name[] = "lumak --open a.lkx";
        char script[] = "printf '%s|%s|%s' \"$0\" \"${OMP_WAIT_POLICY-unset}\" \"${GOMP_SPINCOUNT-unset}\"";
        char* const argv[] = {sh, c, script, name, nullptr};
        const bool failed = restartWithOpenMpWaitingDefault(argv, program);
        const char* policyNow = std::getenv("OMP_WAIT_POLICY");
        const char* spinNow = std::getenv("GOMP_SPINCOUNT");
        std::printf("%s|%s", policyNow ? policyNow : "unset", spinNow ? spinNow : "unset");
        std::fflush(stdout);
        _exit(failed ? 4 : 3);
    });
}

TEST(OpenMpWaiting, UnsetEnvironmentRestartsWithThePassiveDefaultAndTheSameArguments) {
    const Outcome o = restartInChild(nullptr, nullptr);
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.output, "lumak --open a.lkx|passive|unset");
}

TEST(OpenMpWaiting, TheUsersChoiceStandsWithoutRestart) {
    const struct {
        const char* policy;
        const char* spin;
        const char* environment;
    } cases[] = {
        {"active", nullptr, "active|unset"},
        {nullptr, "20000", "unset|20000"},
        {"", nullptr, "|unset"},  // named, even if empty
        {"passive", "0", "passive|0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment);
        const Outcome o = restartInChild(c.policy, c.spin);
        EXPECT_EQ(o.exitCode, 3);
        EXPECT_EQ(o.output, c.environment);
    }
}

TEST(OpenMpWaiting, AFailedRestartRunsOnAsStarted) {
    const Outcome o = restartInChild(nullptr, nullptr, "/nonexistent/lumak");
    EXPECT_EQ(o.exitCode, 4);
    EXPECT_EQ(o.output, "unset|unset");
}

// The test programs' own main, run afresh: when the environment names no policy it restarts
// with the passive default before libgomp loads, so that the runtime takes spin count 0 (its idle
// threads sleep); what the environment names stands. The runtime's own report of its settings
// says which policy it runs on; how much processor time idle threads then take is a matter for a
// benchmark, not for a test that shares the machine.
TEST(OpenMpWaiting, TestProgramsStartWithThePassiveDefault) {
    const struct {
        const char* policy;
        const char* spinCount;  // as the runtime reports it
    } cases[] = {
        {nullptr, "GOMP_SPINCOUNT = '0'"},
        {"active", "GOMP_SPINCOUNT = '30000000000'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spinCount);
        const Outcome o = inChild(c.policy, nullptr, true, [] {
            setenv("OMP_DISPLAY_ENV", "verbose", 1);
            execl("/proc/self/exe", "test", "--gtest_also_run_disabled_tests",
                  "--gtest_filter=OpenMpWaitingChild.DISABLED_IdleThreadsProcessorTime",
                  static_cast<char*>(nullptr));
        });
        EXPECT_EQ(o.exitCode, 0) << o.output;
        // A restarted program shows the runtime's settings twice; the last are the ones it runs on.
        const std::size_t last = o.output.rfind("GOMP_SPINCOUNT = ");
        ASSERT_NE(last, std::string::npos) << o.output;
        EXPECT_EQ(o.output.compare(last, std::string(c.spinCount).size(), c.spinCount), 0) << o.output;
        EXPECT_NE(o.output.find("idle processor ms: "), std::string::npos) << o.output;
    }
}

// Run by the test above only: parallel regions on two threads, then 300 ms in which the second
// thread has no work; prints the process's processor time over that pause.
TEST(OpenMpWaitingChild, DISABLED_IdleThreadsProcessorTime) {
    auto cpuMs = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
    };
    std::vector<double> sums(2, 0.0);
    for (int round = 0; round < 10; ++round) {
#pragma omp parallel for num_threads(2) schedule(static)
        for (int i = 0; i < 2; ++i)
            sums[static_cast<std::size_t>(i)] += i + round;
    }
    const double before = cpuMs();
    timespec pause{0, 300000000};
    nanosleep(&pause, nullptr);
    std::printf("idle processor ms: %.1f\n", cpuMs() - before);
    EXPECT_EQ(sums[1], 55.0);
}

}  // namespace openmp_waiting_test
