// The cost of the progress runner itself: an empty work run under runWithProgress (worker thread,
// modal dialog, the hop there and back) against the same empty work called on the GUI thread. Each
// repetition is one run; the median over 1,000 repetitions is the figure:
//   bench_gui_shell_progress_runner --benchmark_repetitions=1000 --benchmark_report_aggregates_only=true
// And the cost of one progress report made from 8 OpenMP threads at once, as parallel loops report,
// through the worker's callback (the whole-percent throttle, the pause and cancel checks) against a
// callback that does nothing.
#include <benchmark/benchmark.h>

#include <omp.h>

#include <chrono>
#include <iostream>
#include <sstream>

#include <QApplication>
#include <QByteArray>

#include "foundation/parallel_errors.h"
#include "foundation/progress.h"
#include "foundation/quiet_stdout.h"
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

void BM_EmptyRunWithProgress(benchmark::State& state) {
    application();
    QuietStdout quiet;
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

class NoOpProgress : public ProgressCallback {
public:
    void progress(double) override {}
    void subrange(double, double) override {}
    void status(const char*) override {}
};

constexpr int kReportThreads = 8;
constexpr int kReports = 1 << 16;

// Each iteration is one loop of kReports reports spread over the threads, climbing 0 to 100%.
void reportFromThreads(benchmark::State& state, ProgressCallback* progress) {
    for (auto _ : state) {
#pragma omp parallel for num_threads(kReportThreads) schedule(static)
        for (int i = 0; i < kReports; ++i)
            progress->progress(100.0 * i / kReports);
    }
    state.SetItemsProcessed(state.iterations() * kReports);
}

void BM_ReportsThroughTheWorker(benchmark::State& state) {
    application();
    ParallelError error;
    ProgressWorker worker(emptyWork, &error);
    ProgressWorker::Progress progress(&worker);
    reportFromThreads(state, &progress);
}
BENCHMARK(BM_ReportsThroughTheWorker)->Unit(benchmark::kMicrosecond);

void BM_ReportsToANoOpCallback(benchmark::State& state) {
    NoOpProgress progress;
    reportFromThreads(state, &progress);
}
BENCHMARK(BM_ReportsToANoOpCallback)->Unit(benchmark::kMicrosecond);

}  // namespace progress_runner_bench
