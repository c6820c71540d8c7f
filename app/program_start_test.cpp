#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "foundation/startup/test_paths.h"

namespace program_start_test {

// Runs the program with the arguments in a child, after `prepare` ran there (it sets the child's
// environment); returns the exit code and all output.
template <typename Prepare>
std::pair<int, std::string> runProgram(const std::vector<std::string>& arguments, Prepare prepare) {
    int pipeEnds[2];
    EXPECT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], 1);
        dup2(pipeEnds[1], 2);
        close(pipeEnds[0]);
        prepare();
        std::vector<char*> argv{const_cast<char*>("lumak")};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(LUMAK_PROGRAM, argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    close(pipeEnds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The usage text in a child whose OMP_WAIT_POLICY and GOMP_SPINCOUNT are as given (null: unset),
// with libgomp printing the settings it took at load.
std::pair<int, std::string> runProgram(const char* policy, const char* spin) {
    return runProgram({"--help"}, [&] {
        unsetenv("OMP_WAIT_POLICY");
        unsetenv("GOMP_SPINCOUNT");
        if (policy)
            setenv("OMP_WAIT_POLICY", policy, 1);
        if (spin)
            setenv("GOMP_SPINCOUNT", spin, 1);
        setenv("OMP_DISPLAY_ENV", "verbose", 1);
    });
}

// The program itself, with libgomp printing the settings it took at load: the spin count the
// runtime ends up with is the default's, or what the user set.
TEST(ProgramStart, TheProgramRunsWithTheSettingItsRuntimeTookAtLoad) {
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
        const auto [exitCode, output] = runProgram(c.policy, c.spin);
        EXPECT_EQ(exitCode, 0) << output;
        // A restarted program shows the runtime's settings twice; the last are the ones it runs on.
        const std::size_t last = output.rfind("GOMP_SPINCOUNT = ");
        ASSERT_NE(last, std::string::npos) << output;
        EXPECT_EQ(output.compare(last, std::string(c.spinCount).size(), c.spinCount), 0) << output;
        EXPECT_NE(output.find("Velmoro Lumakorde Professional Edition version 1.1.6 build 2038\n"),
                  std::string::npos)
            << output;
    }
}

// What a command line that opens no window ends with: the version, a refusal with the usage text,
// or one line about the display, each before any window or Qt platform is made.
TEST(ProgramStart, VersionUnknownOptionsAndAMissingDisplayEndWithTheirCodes) {
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
        const char* says;
    } cases[] = {
        {{"--version"}, 0, "Velmoro Lumakorde Professional Edition version 1.1.6 build 2038\n"},
        {{"--bogus"}, 2, "lumak: unknown option or missing value: --bogus\n"},
        {{"p.lkz", "--root"}, 2, "lumak: unknown option or missing value: --root\n"},
        {{"--help"}, 0, "Usage: lumakorde [project] [flags]\n"},
        {{},
         1,
         "lumak: the window needs an X display (DISPLAY is not set); --server and --node run without one\n"},
    };
    for (const auto& c : cases) {
        // No display in any case: none of these may need one.
        const auto [exitCode, output] = runProgram(c.arguments, [] {
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
                unsetenv(name);
        });
        EXPECT_EQ(exitCode, c.exitCode) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        // A refusal shows how the program is called.
        if (c.exitCode == 2) {
            EXPECT_NE(output.find("Usage: lumakorde [project] [flags]\n"), std::string::npos) << output;
        }
    }
}

}  // namespace program_start_test
