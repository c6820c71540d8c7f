// Lines per second from 8 writer threads on std::cout: into the console pane (caught, shown in
// the console and appended to its log file) against the same writes with the standard output on
// /dev/null. Each side writes the same 8 x 2000 lines, each flushed with std::endl, and ends when
// every line has reached its destination (for the pane: shown and logged; for /dev/null: the
// standard output flushed). The GUI thread is pinned to the first processor and the writers to
// the next eight. Compare them interleaved:
//   bench_gui_panes_console --benchmark_enable_random_interleaving=true --benchmark_repetitions=6
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <QApplication>
#include <QFile>
#include <QSettings>

#include "foundation/threads.h"
#include "gui/panes/console_pane.h"
#include "gui/panes/qconsole.h"
#include "gui/shell/shell_test_application.h"

namespace console_bench {

constexpr int kWriters = 8;
constexpr int kLinesPerWriter = 2000;

// Slots map onto the processors the run was given (read once, before any thread is pinned).
void pinTo(int slot) {
    static const std::vector<int> processors = usableProcessors();
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processors[static_cast<std::size_t>(slot) % processors.size()], &set);
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

// The lines of one writer, made before timing so that both sides format nothing different.
const std::vector<std::string>& lines(int writer) {
    static const std::vector<std::vector<std::string>> made = [] {
        std::vector<std::vector<std::string>> all(kWriters);
        for (int w = 0; w < kWriters; ++w)
            for (int i = 0; i < kLinesPerWriter; ++i)
                all[w].push_back("writer " + std::to_string(w) + " processed " + std::to_string(i) +
                                 " of 2000 photos, 48 matches found");
        return all;
    }();
    return made[writer];
}

void writeAll() {
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([w] {
            pinTo(1 + w);
            for (const std::string& line : lines(w))
                std::cout << line << std::endl;
        });
    for (auto& writer : writers)
        writer.join();
}

std::string scratchFolder() {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("lumak_console_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    return folder.string();
}

void BM_ConsolePaneAndLog(benchmark::State& state) {
    shell_test::application();
    pinTo(0);
    const std::string folder = scratchFolder();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(folder));
    const QString log = QString::fromStdString(folder + "/console.log");
    {
        QSettings settings;
        settings.setValue("main/log_enable", 1);
        settings.setValue("main/log_path", log);
    }
    lines(0);
    auto pane = std::make_unique<ConsolePane>();
    for (auto _ : state) {
        writeAll();
        // Shown and logged.
        benchmark::DoNotOptimize(pane->text().size());
        state.PauseTiming();
        pane->console()->clear();
        QFile::remove(log);
        state.ResumeTiming();
    }
    pane.reset();
    std::filesystem::remove_all(folder);
    state.SetItemsProcessed(state.iterations() * kWriters * kLinesPerWriter);
}

void BM_DevNull(benchmark::State& state) {
    pinTo(0);
    lines(0);
    // std::cout as it stands (its writes go through the C library's locked, fully buffered
    // stdout), with the standard output file itself on /dev/null.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    for (auto _ : state) {
        writeAll();
        std::fflush(stdout);
    }
    ::dup2(saved, STDOUT_FILENO);
    ::close(null);
    ::close(saved);
    state.SetItemsProcessed(state.iterations() * kWriters * kLinesPerWriter);
}

BENCHMARK(BM_ConsolePaneAndLog)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DevNull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace console_bench
