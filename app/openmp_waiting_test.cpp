#include "app/openmp_waiting.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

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

// The program itself, with libgomp printing the settings it took at load: the spin count the
// runtime ends up with is the default's, or what the user set.
TEST(OpenMpWaiting, TheProgramRunsWithTheSettingItsRuntimeTookAtLoad) {
    const struct {
        const char* policy;
        const char* spin;
        const char* spinCount;  // as the runtime reports it
    } cases[] = {
        {nullptr, nullptr, "GOMP_SPINCOUNT = '0'"},             // passive
        {"active", nullptr, "GOMP_SPINCOUNT = '30000000000'"},  // the user's choice stands
        {nullptr, "5000", "GOMP_SPINCOUNT = '5000'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spinCount);
        const Outcome o = inChild(c.policy, c.spin, true, [] {
            setenv("OMP_DISPLAY_ENV", "verbose", 1);
            execl(LUMAK_PROGRAM, "lumak", static_cast<char*>(nullptr));
        });
        EXPECT_EQ(o.exitCode, 0) << o.output;
        // A restarted program shows the runtime's settings twice; the last are the ones it runs on.
        const std::size_t last = o.output.rfind("GOMP_SPINCOUNT = ");
        ASSERT_NE(last, std::string::npos) << o.output;
        EXPECT_EQ(o.output.compare(last, std::string(c.spinCount).size(), c.spinCount), 0) << o.output;
        EXPECT_NE(o.output.find("lumak: Lumakorde photogrammetry suite\n"), std::string::npos) << o.output;
    }
}

}  // namespace
