// The program's embedded interpreter end to end: a start-up script imports the module, computes
// with vectors and prints; its lines reach the program's standard output, which the console pane
// shows. The script reads the pane back through the module and hands it to the test in a file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "document/temp_folder_test_util.h"
#include "foundation/startup/test_paths.h"

namespace {

class ProgramScriptTest : public TempFolderTest {};

std::string fileText(const std::filesystem::path& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// The program takes a few seconds on idle cores; this is far above what a loaded machine needs,
// and below the test's own limit, so that a program that never ends is named with its output.
constexpr int kProgramLimitSeconds = 200;

// Starts the program with the start-up script (its text) and waits for it to end; the script ends
// the program with os._exit(0). What the program printed goes to program.txt in home and is shown
// when it does not end by itself with 0.
void runStartUpScript(const std::filesystem::path& home, const std::string& name, const std::string& text) {
    const std::filesystem::path scripts = home / "data" / "Velmoro" / "Lumakorde Pro" / "scripts";
    std::filesystem::create_directories(scripts);
    std::ofstream(scripts / name) << text;
    const std::filesystem::path output = home / "program.txt";
    const pid_t child = fork();
    if (child == 0) {
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        // The model view needs OpenGL: the display the test runs under, not the offscreen platform.
        unsetenv("QT_QPA_PLATFORM");
        const int file = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(file, 1);
        dup2(file, 2);
        char* argv[] = {const_cast<char*>("lumak"), nullptr};
        execv(LUMAK_PROGRAM, argv);
        _exit(127);
    }
    int status = 0;
    pid_t ended = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kProgramLimitSeconds);
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the program did not end within " << kProgramLimitSeconds << " s; it printed:\n"
               << fileText(output);
    }
    ASSERT_EQ(ended, child);
    ASSERT_TRUE(WIFEXITED(status)) << "the program ended by signal " << WTERMSIG(status) << " ("
                                   << strsignal(WTERMSIG(status)) << "); it printed:\n"
                                   << fileText(output);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "it printed:\n" << fileText(output);
}

TEST_F(ProgramScriptTest, AStartUpScriptPrintsVectorsIntoTheConsolePane) {
    const std::filesystem::path pane = dir_ / "pane.txt";
    std::ostringstream script;
    script << "import os\n"
              "import Lumakorde\n"
              "a = Lumakorde.Vector((1, 2, 3))\n"
              "print('dot', a * Lumakorde.Vector((4, 5, 6)))\n"
              "print('sum', a + a)\n"
              "with open("
           << pane
           << ", 'w') as f:\n"
              "    f.write(Lumakorde.ConsolePane().contents)\n"
              "os._exit(0)\n";
    runStartUpScript(dir_, "vectors.py", script.str());
    const std::string text = fileText(pane);
    EXPECT_NE(text.find("dot 32.0\nsum Vector([2.0, 4.0, 6.0])\n"), std::string::npos) << text;
}

// A call that the program carries out on its own thread, made from a Python thread, is refused at
// once, while the script's own thread (the program's) still runs it under the progress window.
// Waiting for the program's thread would hang the program: it waits inside the script for the
// Python thread.
TEST_F(ProgramScriptTest, ProcessingFromAPythonThreadIsRefusedAtOnce) {
    const std::filesystem::path out = dir_ / "threads.txt";
    const std::filesystem::path model = dir_ / "model.obj";
    std::ostringstream script;
    script << "import os, threading\n"
              "import Lumakorde\n"
              "doc = Lumakorde.Document()\n"
              "chunk = doc.addChunk()\n"
              "lines = []\n"
              "def work():\n"
              "    for name, call in (('exportModel', lambda: chunk.exportModel("
           << model
           << ")),\n"
              "                       ('buildDenseCloud', chunk.buildDenseCloud),\n"
              "                       ('matchPhotos', chunk.matchPhotos),\n"
              "                       ('getInt', lambda: Lumakorde.app.getInt('n', 1))):\n"
              "        try:\n"
              "            lines.append(name + ' ' + repr(call()))\n"
              "        except RuntimeError as error:\n"
              "            lines.append(name + ' ' + str(error))\n"
              "worker = threading.Thread(target=work)\n"
              "worker.start()\n"
              "worker.join(60)\n"
              "lines.append('alive ' + repr(worker.is_alive()))\n"
              "lines.append('main exportModel ' + repr(chunk.exportModel("
           << model
           << ")))\n"
              "with open("
           << out
           << ", 'w') as f:\n"
              "    f.write('\\n'.join(lines) + '\\n')\n"
              "os._exit(0)\n";
    runStartUpScript(dir_, "threads.py", script.str());
    const std::string refused =
        " processing, exports and calls into the program must be made from the main thread\n";
    EXPECT_EQ(fileText(out), "exportModel" + refused + "buildDenseCloud" + refused + "matchPhotos" + refused +
                                 "getInt" + refused + "alive False\nmain exportModel False\n");
}

}  // namespace
