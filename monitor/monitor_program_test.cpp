// The program itself: its help request.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/startup/test_paths.h"
#include "monitor/monitor_app.h"
#include "monitor/monitor_test_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTranslator>

#ifndef LUMAK_TESTDATA
#define LUMAK_TESTDATA "testdata"
#endif
#ifndef MONITOR_PROGRAM
#define MONITOR_PROGRAM "monitor"
#endif

namespace monitor_program_test {

// Starts the program with the arguments, its output into the pipe's write end; no display of any
// kind unless platform names one for Qt.
pid_t startProgram(const std::vector<std::string>& arguments, int output, const char* platform,
                   const std::string& homeFolder) {
    const std::string program = MONITOR_PROGRAM;
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::dup2(output, 1);
    ::dup2(output, 2);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
    if (platform)
        ::setenv("QT_QPA_PLATFORM", platform, 1);
    // Settings and the crash reports' folder in the test's own folder.
    if (!homeFolder.empty()) {
        ::setenv("XDG_CONFIG_HOME", homeFolder.c_str(), 1);
        ::setenv("XDG_DATA_HOME", homeFolder.c_str(), 1);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

// Runs the program with the arguments and no display of any kind; its output and exit code.
std::string runProgram(const std::vector<std::string>& arguments, int& exitCode) {
    int ends[2];
    if (::pipe(ends) != 0)
        return {};
    const pid_t pid = startProgram(arguments, ends[1], nullptr, std::string());
    ::close(ends[1]);
    std::string output;
    char block[4096];
    for (ssize_t n; (n = ::read(ends[0], block, sizeof(block))) > 0;)
        output.append(block, static_cast<std::size_t>(n));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

// Without a display an application object would fail: exit code 0 shows that none was made.
TEST(MonitorProgram, HelpPrintsTheTwoUsageLinesAndExitsBeforeAnyWindow) {
    const std::string usage =
        "Usage: monitor [flags]\n"
        "       -h, --help     display this command line help\n"
        "       --version      display the program's version\n";
    EXPECT_EQ(monitor::usageText(), usage);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-h"}, {"--help"}, {"project.lkx", "--help"}}) {
        int exitCode = -1;
        EXPECT_EQ(runProgram(arguments, exitCode), usage) << arguments.back();
        EXPECT_EQ(exitCode, 0) << arguments.back();
    }
}

// Without a display the program says so in one line and ends with 1, as lumak does, before Qt's
// platform plugin could abort it.
TEST(MonitorProgram, WithoutADisplayOneLineAndExitCodeOne) {
    int exitCode = -1;
    EXPECT_EQ(runProgram({}, exitCode), "monitor: the window needs an X display (DISPLAY is not set)\n");
    EXPECT_EQ(exitCode, 1);
}

// Without the help flag the program runs its window (offscreen here) until it is ended.
TEST(MonitorProgram, WithoutHelpTheWindowRunsUntilEnded) {
    QTemporaryDir config;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t pid = startProgram({"project.lkx"}, ends[1], "offscreen", config.path().toStdString());
    ::close(ends[1]);
    ASSERT_GT(pid, 0);
    int status = 0;
    // Still running after two seconds: the start-up neither failed nor crashed.
    pid_t ended = 0;
    for (int i = 0; i < 20 && ended == 0; ++i) {
        ::usleep(100000);
        ended = ::waitpid(pid, &status, WNOHANG);
    }
    std::string output;
    if (ended == 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, &status, 0);
    }
    char block[4096];
    for (ssize_t n; (n = ::read(ends[0], block, sizeof(block))) > 0;)
        output.append(block, static_cast<std::size_t>(n));
    ::close(ends[0]);
    EXPECT_EQ(ended, 0) << output;
    EXPECT_EQ(output.find("Usage:"), std::string::npos) << output;
}

TEST(MonitorProgram, OnlyTheWholeFlagsAreRequestsAndOtherOptionsAreRefused) {
    using Line = monitor::CommandLine;
    const struct {
        std::vector<const char*> argv;
        Line::Request request;
        const char* refused;
    } cases[] = {
        {{"monitor"}, Line::Window, ""},
        {{"monitor", "-h"}, Line::Help, ""},
        {{"monitor", "--help"}, Line::Help, ""},
        {{"monitor", "x", "-h"}, Line::Help, ""},
        {{"-h"}, Line::Window, ""},
        {{"monitor", "project.lkx"}, Line::Window, ""},
        {{"monitor", "-"}, Line::Window, ""},
        {{"monitor", "--version"}, Line::Version, ""},
        {{"monitor", "-help"}, Line::Refused, "-help"},
        {{"monitor", "--h", "--bogus"}, Line::Refused, "--h"},
        // Help wins over a refusal and over the version wherever it stands.
        {{"monitor", "--bogus", "--help"}, Line::Help, ""},
        {{"monitor", "--version", "--bogus"}, Line::Refused, "--bogus"},
        // Qt's own options pass with their values.
        {{"monitor", "-platform", "offscreen", "-reverse", "--version"}, Line::Version, ""},
        {{"monitor", "-geometry", "--bogus"}, Line::Window, ""},
        {{"monitor", "-style=fusion", "--platform"}, Line::Refused, "--platform"},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv;
        for (const char* argument : c.argv)
            argv.push_back(const_cast<char*>(argument));
        const Line line = monitor::parseCommandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(line.request, c.request) << argv.back();
        EXPECT_EQ(line.refused, c.refused) << argv.back();
    }
}

// Files that are absent are skipped silently; with Qt's file alone Qt's texts are translated and
// the program's are not.
TEST(MonitorProgram, TranslationsLoadWhatIsThereAndSkipTheRest) {
    QApplication& application = monitor_test::application();
    QTemporaryDir lang;
    const QString dir = lang.path() + QStringLiteral("/");
    {
        QTranslator programTexts;
        QTranslator qtTexts;
        monitor::loadTranslations(application, QStringLiteral("xx"), dir, programTexts, qtTexts);
        EXPECT_TRUE(programTexts.isEmpty());
        EXPECT_TRUE(qtTexts.isEmpty());
        EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "OK"), "OK");
    }
    ASSERT_TRUE(
        QFile::copy(QString::fromStdString(std::string(LUMAK_TESTDATA) + "/qt_xx.qm"), dir + "qt_xx.qm"));
    {
        QTranslator programTexts;
        QTranslator qtTexts;
        // No language: nothing is read.
        monitor::loadTranslations(application, QString(), dir, programTexts, qtTexts);
        EXPECT_TRUE(qtTexts.isEmpty());
        monitor::loadTranslations(application, QStringLiteral("xx"), dir, programTexts, qtTexts);
        EXPECT_TRUE(programTexts.isEmpty());
        EXPECT_FALSE(qtTexts.isEmpty());
        EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "OK"), "Gut");
        QCoreApplication::removeTranslator(&qtTexts);
    }
}

}  // namespace monitor_program_test
