#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/startup/test_paths.h"
#include "gui/shell/dialog_paths.h"

namespace program_start_test {

// What a program wrote on each stream, and how it ended (-1: killed, as a window left open is).
struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string readAll(int end) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(end, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(end);
    return text;
}

// The program run with the arguments and the environment's variables set (an empty value
// unsets); a child still running after 60 seconds is ended by its alarm.
Outcome runWithEnvironment(const char* program, const std::vector<std::string>& arguments,
                           const std::vector<std::pair<const char*, std::string>>& environment) {
    int out[2];
    int err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int end : {out[0], out[1], err[0], err[1]})
            close(end);
        for (const auto& [name, value] : environment)
            value.empty() ? unsetenv(name) : setenv(name, value.c_str(), 1);
        alarm(60);
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(program, argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    Outcome outcome;
    // Small texts: the error stream fits its pipe while the output is read.
    outcome.out = readAll(out[0]);
    outcome.err = readAll(err[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// Each of the four windowed programs, started in the environment, ends with 1 and the one line
// that names why it has no display (lumak's adds the modes that need none).
void expectEveryProgramEndsWithTheLine(const std::vector<std::pair<const char*, std::string>>& environment,
                                       const std::string& line) {
    const std::pair<const char*, std::string> programs[] = {
        {LUMAK_PROGRAM, "lumak: " + line + "; --server and --node run without one\n"},
        {LUMAK_LENS_PROGRAM, "lens: " + line + "\n"},
        {LUMAK_VIEWER_PROGRAM, "viewer: " + line + "\n"},
        {LUMAK_MONITOR_PROGRAM, "monitor: " + line + "\n"}};
    for (const auto& [program, expected] : programs) {
        SCOPED_TRACE(program);
        const Outcome outcome = runWithEnvironment(program, {}, environment);
        EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
        EXPECT_EQ(outcome.err, expected);
    }
}

// lumak run with the arguments and the environment's variables; returns the exit code and both
// streams, standard output first.
std::pair<int, std::string> runLumak(const std::vector<std::string>& arguments,
                                     const std::vector<std::pair<const char*, std::string>>& environment) {
    const Outcome outcome = runWithEnvironment(LUMAK_PROGRAM, arguments, environment);
    return {outcome.exitCode, outcome.out + outcome.err};
}

// The usage text in a child whose OMP_WAIT_POLICY and GOMP_SPINCOUNT are as given (null: unset),
// with libgomp printing the settings it took at load.
std::pair<int, std::string> runProgram(const char* policy, const char* spin) {
    return runLumak({"--help"}, {{"OMP_WAIT_POLICY", policy ? policy : ""},
                                 {"GOMP_SPINCOUNT", spin ? spin : ""},
                                 {"OMP_DISPLAY_ENV", "verbose"}});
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
        {{"--help"}, 0, "Usage: lumak [project] [flags]\n"},
        {{},
         1,
         "lumak: the window needs an X display (DISPLAY is not set); --server and --node run without one\n"},
    };
    for (const auto& c : cases) {
        // No display in any case: none of these may need one.
        const auto [exitCode, output] =
            runLumak(c.arguments, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}});
        EXPECT_EQ(exitCode, c.exitCode) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        // A refusal shows how the program is called.
        if (c.exitCode == 2) {
            EXPECT_NE(output.find("Usage: lumak [project] [flags]\n"), std::string::npos) << output;
        }
    }
}

// The four programs' command lines, as lumak's: --help and --version answer on standard output
// with 0, an unknown option (or, for lens, a project it cannot take) is refused with the usage
// and 2, all of them with a display at hand and before any window; without a display, with a
// Wayland name that leads nowhere, or with an X display name no server answers at, one line and 1.
TEST(ProgramStart, TheFourProgramsAnswerTheirCommandLinesAlike) {
    const std::string config = testing::TempDir() + "program_start_config";
    const std::vector<std::pair<const char*, std::string>> display = {{"QT_QPA_PLATFORM", "offscreen"},
                                                                      {"DISPLAY", ""},
                                                                      {"WAYLAND_DISPLAY", ""},
                                                                      {"XDG_CONFIG_HOME", config},
                                                                      {"XDG_DATA_HOME", config}};
    const std::vector<std::pair<const char*, std::string>> deadWayland = {
        {"QT_QPA_PLATFORM", ""},
        {"DISPLAY", ""},
        {"WAYLAND_DISPLAY", "wayland-nowhere"},
        {"XDG_RUNTIME_DIR", testing::TempDir()},
        {"XDG_CONFIG_HOME", config}};
    // Far above the numbers xvfb-run -a takes (99 and up): another run on the machine starting its
    // X server between this look and the programs' start took :100 once.
    std::string deadName = ":4099";
    for (int number = 4100; dialog_paths::xServerAnswers(deadName); ++number)
        deadName = ":" + std::to_string(number);
    const std::vector<std::pair<const char*, std::string>> deadX = {
        {"QT_QPA_PLATFORM", ""}, {"DISPLAY", deadName}, {"WAYLAND_DISPLAY", ""}, {"XDG_CONFIG_HOME", config}};
    const std::string deadLine =
        "the window needs an X display (can't connect to DISPLAY " + deadName + ")\n";
    enum Display { Offscreen, DeadWayland, DeadX };
    const std::string lensUsage =
        "Usage: lens\n"
        "       -h, --help     display this command line help\n"
        "       --version      display the program's version\n";
    const std::string viewerUsage =
        "Usage: viewer [playlist]\n"
        "       -h, --help     display this command line help\n"
        "       --version      display the program's version\n";
    const std::string monitorUsage =
        "Usage: monitor [flags]\n"
        "       -h, --help     display this command line help\n"
        "       --version      display the program's version\n";
    const std::string lumakVersion = "Velmoro Lumakorde Professional Edition version 1.1.6 build 2038\n";
    const struct {
        const char* program;
        std::vector<std::string> arguments;
        Display display;
        int exitCode;
        std::string out;  // the start of standard output
        std::string err;  // all of standard error
    } cases[] = {
        {LUMAK_PROGRAM, {"--help"}, Offscreen, 0, lumakVersion + "Usage: lumak [project] [flags]\n", ""},
        {LUMAK_PROGRAM, {"--version"}, Offscreen, 0, lumakVersion, ""},
        {LUMAK_PROGRAM,
         {"--bogus"},
         Offscreen,
         2,
         lumakVersion + "Usage: lumak [project] [flags]\n",
         "lumak: unknown option or missing value: --bogus\n"},
        {LUMAK_LENS_PROGRAM, {"--help"}, Offscreen, 0, lensUsage, ""},
        {LUMAK_LENS_PROGRAM, {"-h"}, Offscreen, 0, lensUsage, ""},
        {LUMAK_LENS_PROGRAM, {"--version"}, Offscreen, 0, "Velmoro Lens version 0.4.1 build 2038\n", ""},
        {LUMAK_LENS_PROGRAM, {"--bogus"}, Offscreen, 2, lensUsage, "lens: unknown option: --bogus\n"},
        // Qt's own options are the application object's, not refused.
        {LUMAK_LENS_PROGRAM,
         {"-platform", "offscreen", "--version"},
         Offscreen,
         0,
         "Velmoro Lens version 0.4.1 build 2038\n",
         ""},
        {LUMAK_VIEWER_PROGRAM,
         {"-geometry", "640x480", "--version"},
         Offscreen,
         0,
         "Velmoro Viewer version 0.3.0 build 2038\n",
         ""},
        {LUMAK_LENS_PROGRAM,
         {"project.lnz"},
         Offscreen,
         2,
         lensUsage,
         "lens: takes no project on its command line (open it with File > Open): project.lnz\n"},
        {LUMAK_VIEWER_PROGRAM, {"--help"}, Offscreen, 0, viewerUsage, ""},
        {LUMAK_VIEWER_PROGRAM, {"--version"}, Offscreen, 0, "Velmoro Viewer version 0.3.0 build 2038\n", ""},
        {LUMAK_VIEWER_PROGRAM,
         {"tour.3dv", "--bogus"},
         Offscreen,
         2,
         viewerUsage,
         "viewer: unknown option: --bogus\n"},
        {LUMAK_MONITOR_PROGRAM, {"--help"}, Offscreen, 0, monitorUsage, ""},
        {LUMAK_MONITOR_PROGRAM,
         {"--version"},
         Offscreen,
         0,
         "Velmoro Monitor version 0.1.0 build 2038\n",
         ""},
        {LUMAK_MONITOR_PROGRAM,
         {"--bogus"},
         Offscreen,
         2,
         monitorUsage,
         "monitor: unknown option: --bogus\n"},
        {LUMAK_PROGRAM,
         {},
         DeadWayland,
         1,
         "",
         "lumak: the window needs an X display (DISPLAY is not set); --server and --node run without one\n"},
        {LUMAK_LENS_PROGRAM,
         {},
         DeadWayland,
         1,
         "",
         "lens: the window needs an X display (DISPLAY is not set)\n"},
        {LUMAK_VIEWER_PROGRAM,
         {},
         DeadWayland,
         1,
         "",
         "viewer: the window needs an X display (DISPLAY is not set)\n"},
        {LUMAK_MONITOR_PROGRAM,
         {},
         DeadWayland,
         1,
         "",
         "monitor: the window needs an X display (DISPLAY is not set)\n"},
        {LUMAK_PROGRAM,
         {},
         DeadX,
         1,
         "",
         "lumak: " + deadLine.substr(0, deadLine.size() - 1) + "; --server and --node run without one\n"},
        {LUMAK_LENS_PROGRAM, {}, DeadX, 1, "", "lens: " + deadLine},
        {LUMAK_VIEWER_PROGRAM, {}, DeadX, 1, "", "viewer: " + deadLine},
        {LUMAK_MONITOR_PROGRAM, {}, DeadX, 1, "", "monitor: " + deadLine},
    };
    for (const auto& c : cases) {
        std::string line = c.program;
        for (const std::string& argument : c.arguments)
            line += " " + argument;
        SCOPED_TRACE(line);
        const Outcome outcome = runWithEnvironment(c.program, c.arguments,
                                                   c.display == Offscreen     ? display
                                                   : c.display == DeadWayland ? deadWayland
                                                                              : deadX);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.out << outcome.err;
        EXPECT_EQ(outcome.out.substr(0, c.out.size()), c.out);
        EXPECT_EQ(outcome.err, c.err);
    }
}

// A display that takes connections but is no X server, as a stale forwarded display is: one that
// closes each connection, and one that holds it without a word. The four programs give their one
// line and 1, where Qt's X platform would abort them (134) or wait for ever.
TEST(ProgramStart, ADisplayThatAnswersButIsNoXServerEndsWithTheOneLine) {
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "closes");
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int number = 7500;
        for (; number < 7600; ++number) {
            address.sin_port = htons(std::uint16_t(6000 + number));
            if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                break;
        }
        ASSERT_EQ(listen(listener, 8), 0);
        std::atomic<bool> stop{false};
        std::vector<int> held;
        std::thread server([&] {
            while (!stop) {
                pollfd waiting{listener, POLLIN, 0};
                if (poll(&waiting, 1, 20) <= 0)
                    continue;
                const int connection = accept(listener, nullptr, nullptr);
                if (connection >= 0 && silent)
                    held.push_back(connection);
                else if (connection >= 0)
                    close(connection);
            }
        });
        const std::string name = "127.0.0.1:" + std::to_string(number);
        const std::vector<std::pair<const char*, std::string>> environment = {
            {"QT_QPA_PLATFORM", ""}, {"DISPLAY", name}, {"WAYLAND_DISPLAY", ""}};
        expectEveryProgramEndsWithTheLine(
            environment, "the window needs an X display (can't connect to DISPLAY " + name + ")");
        stop = true;
        server.join();
        for (const int connection : held)
            close(connection);
        close(listener);
    }
}

// An X server that refuses the client, as one that wants a cookie the client lacks does: the four
// programs name the refusal in their one line and give 1, where Qt's X platform printed its nine
// lines and aborted them (134).
TEST(ProgramStart, AnXServerThatRefusesTheClientEndsWithTheOneLineNamingTheRefusal) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int number = 7600;
    for (; number < 7700; ++number) {
        address.sin_port = htons(std::uint16_t(6000 + number));
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            break;
    }
    ASSERT_EQ(listen(listener, 8), 0);
    std::atomic<bool> stop{false};
    std::thread server([&] {
        const std::string reason = "Authorization required, but no authorization protocol specified\n";
        while (!stop) {
            pollfd waiting{listener, POLLIN, 0};
            if (poll(&waiting, 1, 20) <= 0)
                continue;
            const int connection = accept(listener, nullptr, nullptr);
            if (connection < 0)
                continue;
            char request[12];
            recv(connection, request, sizeof request, MSG_WAITALL);
            // "Failed", its reason's length, protocol 11.0, then the reason.
            const std::string failed = std::string{0, char(reason.size()), 11, 0, 0, 0, 0, 0} + reason;
            send(connection, failed.data(), failed.size(), MSG_NOSIGNAL);
            close(connection);
        }
    });
    const std::string name = "127.0.0.1:" + std::to_string(number);
    const std::vector<std::pair<const char*, std::string>> environment = {
        {"QT_QPA_PLATFORM", ""}, {"DISPLAY", name}, {"WAYLAND_DISPLAY", ""}, {"XAUTHORITY", "/nonexistent"}};
    const std::string line = "the window needs an X display (the X server at DISPLAY " + name +
                             " refused the connection: Authorization required, but no authorization protocol "
                             "specified)";
    expectEveryProgramEndsWithTheLine(environment, line);
    stop = true;
    server.join();
    close(listener);
}

}  // namespace program_start_test
