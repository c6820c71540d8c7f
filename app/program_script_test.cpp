// The program's embedded interpreter end to end: a start-up script imports the module, computes
// with vectors and prints; its lines reach the program's standard output, which the console pane
// shows. The script reads the pane back through the module and hands it to the test in a file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "document/temp_folder_test_util.h"
#include "foundation/startup/test_paths.h"

namespace {

class ProgramScriptTest : public TempFolderTest {};

TEST_F(ProgramScriptTest, AStartUpScriptPrintsVectorsIntoTheConsolePane) {
    const std::filesystem::path scripts = dir_ / "data" / "Velmoro" / "Lumakorde Pro" / "scripts";
    std::filesystem::create_directories(scripts);
    const std::filesystem::path pane = dir_ / "pane.txt";
    std::ofstream(scripts / "vectors.py") << "import os\n"
                                             "import Lumakorde\n"
                                             "a = Lumakorde.Vector((1, 2, 3))\n"
                                             "print('dot', a * Lumakorde.Vector((4, 5, 6)))\n"
                                             "print('sum', a + a)\n"
                                             "with open("
                                          << pane
                                          << ", 'w') as f:\n"
                                             "    f.write(Lumakorde.ConsolePane().contents)\n"
                                             "os._exit(0)\n";
    const pid_t child = fork();
    if (child == 0) {
        setenv("HOME", dir_.c_str(), 1);
        setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        // The model view needs OpenGL: the display the test runs under, not the offscreen platform.
        unsetenv("QT_QPA_PLATFORM");
        // A script that never reaches its exit must not hold the test up.
        alarm(120);
        const int devNull = ::open("/dev/null", O_WRONLY);
        dup2(devNull, 1);
        dup2(devNull, 2);
        char* argv[] = {const_cast<char*>("lumak"), nullptr};
        execv(LUMAK_PROGRAM, argv);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::stringstream text;
    text << std::ifstream(pane).rdbuf();
    EXPECT_NE(text.str().find("dot 32.0\nsum Vector([2.0, 4.0, 6.0])\n"), std::string::npos) << text.str();
}

}  // namespace
