// lumak_test_run <program> [<argument>...]: runs a test that is no test program of ours (a Python
// test, a script) in folders of its own (foundation/startup/test_folders.h), as every test
// program's main does for itself, and removes them when it ends. Exits with the program's status,
// or 128 and the signal that ended it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include "foundation/startup/test_folders.h"

namespace {

volatile sig_atomic_t child = 0;

// ctest's timeout and an interrupt end the test itself; the folders are removed once it is gone.
void forward(int signal) {
    if (child > 0)
        ::kill(child, signal);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <program> [<argument>...]\n", argv[0]);
        return 2;
    }
    std::optional<lumak_test::OwnFolders> folders;
    try {
        folders.emplace();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = forward;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("fork");
        return 1;
    }
    if (pid == 0) {
        ::execvp(argv[1], argv + 1);
        std::fprintf(stderr, "cannot run %s: %s\n", argv[1], std::strerror(errno));
        ::_exit(127);
    }
    child = pid;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) {
            std::perror("waitpid");
            return 1;
        }
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
