// A program that forks right after its parallel loops ran, as a script that saves or works in a
// child does, and now and then while another thread's loop holds every helper. Each child ends
// with exit(3), which runs every exit handler of the program (a child that used _exit would show
// nothing); most children first run crew loops and OpenMP loops of their own, which must give the
// parent's values. The parent waits for each child within a generous bound. A plain program, not a test
// program: the test programs' own exit handlers end threads that a forked child does not have. Exit code 0
// when every child ended with 3, 1 otherwise (the message names what was waited for).
#include <omp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "foundation/parallel_loop.h"

namespace {

constexpr int kThreads = 4;
constexpr std::int64_t kCount = 4096;
constexpr int kBoundMs = 120000;

double term(std::int64_t i) {
    return std::sqrt(static_cast<double>(i)) * 0.5 + static_cast<double>(i % 7);
}

std::vector<double> crewValues() {
    std::vector<double> values(kCount, 0.0);
    parallel::parallelFor(kThreads, 0, kCount,
                          [&](std::int64_t i, int) { values[static_cast<std::size_t>(i)] = term(i); });
    return values;
}

std::vector<double> openMpValues() {
    std::vector<double> values(kCount, 0.0);
#pragma omp parallel for num_threads(kThreads) schedule(dynamic, 64)
    for (std::int64_t i = 0; i < kCount; ++i) {
        values[static_cast<std::size_t>(i)] = term(i);
    }
    return values;
}

enum class Child { exits, loops, loopsBesideALoop };

// Another thread's loop whose pieces, one on each thread of the crew, all run until released.
class HeldLoop {
public:
    HeldLoop()
        : holder_([this] {
              parallel::parallelFor(kThreads, 0, kThreads, [this](std::int64_t, int) {
                  ++entered_;
                  while (!released_) {
                      std::this_thread::yield();
                  }
              });
          }) {}
    ~HeldLoop() {
        released_ = true;
        holder_.join();
    }
    // Waits for every piece to have begun, within the bound.
    bool holdsEveryThread() const {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
        while (entered_ < kThreads && std::chrono::steady_clock::now() < bound) {
            std::this_thread::yield();
        }
        return entered_ == kThreads;
    }

private:
    std::atomic<int> entered_{0};
    std::atomic<bool> released_{false};
    std::thread holder_;
};

// Forks right after both kinds of loop ran here; the child loops (when asked) and exits with 3,
// or 4 and 5 for values that differ from the parent's. False, with a line, when the child did not
// end with 3 within the bound.
bool forkAndExit(Child kind, int round) {
    const std::vector<double> crew = crewValues();
    const std::vector<double> openMp = openMpValues();
    std::optional<HeldLoop> held;
    if (kind == Child::loopsBesideALoop && !held.emplace().holdsEveryThread()) {
        std::fprintf(stderr, "round %d: the other thread's loop did not hold every thread within %d s\n",
                     round, kBoundMs / 1000);
        return false;
    }
    int ends[2];
    if (pipe(ends) != 0) {
        std::perror("pipe");
        return false;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return false;
    }
    if (child == 0) {
        close(ends[0]);
        if (kind != Child::exits) {
            if (crewValues() != crew) {
                std::exit(4);
            }
            if (openMpValues() != openMp) {
                std::exit(5);
            }
        }
        std::exit(3);
    }
    close(ends[1]);
    // The write end closes as the child's process ends, after its exit handlers.
    pollfd end{ends[0], POLLIN, 0};
    char byte = 0;
    const bool ended = poll(&end, 1, kBoundMs) == 1 && read(ends[0], &byte, 1) == 0;
    close(ends[0]);
    if (!ended) {
        kill(child, SIGKILL);
    }
    int status = 0;
    const bool reaped = waitpid(child, &status, 0) == child;
    const char* what = kind == Child::exits   ? "the child that only exits"
                       : kind == Child::loops ? "the child that loops"
                                              : "the child forked beside a loop";
    if (!ended) {
        std::fprintf(stderr, "round %d: %s did not end within %d s of its fork\n", round, what,
                     kBoundMs / 1000);
        return false;
    }
    if (!reaped || !WIFEXITED(status) || WEXITSTATUS(status) != 3) {
        std::fprintf(stderr, "round %d: %s ended with status %d, not exit code 3\n", round, what, status);
        return false;
    }
    return true;
}

}  // namespace

int main() {
    bool good = true;
    for (int round = 0; round < 20 && good; ++round) {
        good = forkAndExit(round % 4 == 3   ? Child::loopsBesideALoop
                           : round % 2 == 0 ? Child::loops
                                            : Child::exits,
                           round);
    }
    // The parent's own loops still run after its children.
    good = good && crewValues() == crewValues() && openMpValues() == crewValues();
    if (!good) {
        return 1;
    }
    std::printf("20 forked children ended with exit code 3\n");
    return 0;
}
