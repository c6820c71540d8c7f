// End-to-end window tests that run this test program again under an X server of their own.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace own_x_server {

// Everything the shell command writes on standard output.
inline std::string commandOutput(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

// Runs the test `filter` of this program under a new X server with the screen given as
// "<width>x<height>x<depth>"; its output and error, then "exit=<status>". One server of ours
// starts at a time: two `xvfb-run -a` started together pick the same display number, and the
// second fails. The server never resets: a reset as its last client leaves drops the connections
// being set up then (a program the run starts as another ends).
inline std::string runSelf(const std::string& screen, const std::string& filter) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    return commandOutput("flock /tmp/lumak-xvfb-run.lock xvfb-run -a -s '-noreset -screen 0 " + screen +
                         "' '" + self + "' --gtest_filter=" + filter + " 2>&1; echo exit=$?");
}

}  // namespace own_x_server
