// The lens program in a child process for the end-to-end tests, offscreen, with its settings in a
// folder of the test's.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <QCoreApplication>

#include "lens/gui/main_window.h"
#include "lens/gui/startup.h"

namespace lens {

// The program in a child process: `script` runs in its event loop once the window is up and
// returns the child's exit code; the child ends with it.
template <class Script>
int runLensInChild(const std::string& configFolder, Script script) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        // A hung dialog must not hold the test run.
        alarm(120);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("XDG_CONFIG_HOME", configFolder.c_str(), 1);
        // No update check goes out from a test's program.
        if (!std::filesystem::exists(configFolder + "/Velmoro/Lens.conf")) {
            std::filesystem::create_directories(configFolder + "/Velmoro");
            std::ofstream(configFolder + "/Velmoro/Lens.conf") << "[main]\ncheck_updates=0\n";
        }
        int argc = 1;
        char name[] = "lens";
        char* argv[] = {name, nullptr};
        int code = 99;
        runProgram(argc, argv, [&](MainWindow& window) {
            code = script(window);
            QCoreApplication::exit(0);
        });
        std::fflush(stdout);
        _exit(code);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace lens
