// One batch step that reports its progress 10^6 times (0 to 100 in even steps), each report
// queued to the batch window's thread as the runner connects it, and the queue then delivered:
// through the worker's whole-percent throttle against every report passed on. The same reports,
// the same receiver and the same delivery on both sides; "events" counts what reached the
// receiver and "events_per_second" is the rate at which the GUI thread received them.
//   bench_gui_dialogs_batch_progress
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QObject>

#include "gui/dialogs/batch/batch_progress_worker.h"

namespace batch_progress_bench {

constexpr int kReports = 1000000;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "bench_gui_dialogs_batch_progress";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

template <class Report>
void runStep(benchmark::State& state, Report report) {
    application();
    long long delivered = 0;
    for (auto _ : state) {
        BatchProgressWorker worker;
        QObject receiver;
        long long events = 0;
        // Queued as across the two threads of a run: each passed report is one event.
        QObject::connect(
            &worker, &BatchProgressWorker::progressChanged, &receiver, [&events](double) { ++events; },
            Qt::QueuedConnection);
        for (int i = 0; i < kReports; ++i)
            report(worker, 100.0 * i / kReports);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        delivered = events;
        benchmark::DoNotOptimize(events);
    }
    state.counters["events"] = static_cast<double>(delivered);
    state.counters["events_per_second"] =
        benchmark::Counter(static_cast<double>(delivered) * state.iterations(), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(state.iterations() * kReports);
}

void BM_StepReportsThrottled(benchmark::State& state) {
    runStep(state, [](BatchProgressWorker& worker, double percent) { worker.reportProgress(percent); });
}

void BM_StepReportsUnthrottled(benchmark::State& state) {
    runStep(state,
            [](BatchProgressWorker& worker, double percent) { Q_EMIT worker.progressChanged(percent); });
}

BENCHMARK(BM_StepReportsThrottled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepReportsUnthrottled)->Unit(benchmark::kMillisecond);

}  // namespace batch_progress_bench
