// The cost of the progress runner itself: an empty work run under runWithProgress (worker thread,
// modal dialog, the hop there and back) against the same empty work called on the GUI thread. Each
// repetition is one run; the median over 1,000 repetitions is the figure:
//   bench_gui_shell_progress_runner --benchmark_repetitions=1000 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>
#include <sstream>

#include <QApplication>
#include <QByteArray>

#include "foundation/progress.h"
#include "gui/shell/progress_workers.h"

namespace progress_runner_bench {

QApplication& application() {
    static int argc = 1;
    static char name[] = "bench_gui_shell_progress_runner";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
        return new QApplication(argc, argv);
    }();
    return *app;
}

bool emptyWork(ProgressCallback*) {
    return true;
}

// The runner's "Finished processing" line goes to a buffer, not the terminal.
class QuietOutput {
public:
    QuietOutput() : previous_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~QuietOutput() { std::cout.rdbuf(previous_); }

private:
    std::ostringstream buffer_;
    std::streambuf* previous_;
};

void BM_EmptyRunWithProgress(benchmark::State& state) {
    application();
    QuietOutput quiet;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(runWithProgress(nullptr, emptyWork));
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_EmptyRunWithProgress)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

void BM_EmptyWorkCalledDirectly(benchmark::State& state) {
    application();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(emptyWork(nullptr));
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_EmptyWorkCalledDirectly)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace progress_runner_bench
