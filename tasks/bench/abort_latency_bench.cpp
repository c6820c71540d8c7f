// How soon a long model step stops once it is cancelled: the time from the cancel (a flag another
// thread sets, as a node's abort message or the window's Cancel does) to the step's throw, after
// which it writes nothing. Each run cancels a step that would take far longer, a fixed time after
// it started; the counters give the worst and the mean latency over the runs, in milliseconds.
//
// BM_SmoothModelAbort: 1,000 passes over a 1000 x 1000 height field (about 2 million faces),
// cancelled 300 ms in. BM_DecimateModelAbort: the same field decimated to one face, cancelled
// 300 ms in. Both sides of a comparison are the same step: before a step heard cancels, its
// latency was the rest of the run, which BM_SmoothModelWhole gives for one pass.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "document/products/mesh_model.h"
#include "foundation/progress.h"
#include "processing/texture/mesh_decimation.h"
#include "tasks/model_task_test_meshes.h"
#include "tasks/task_smooth_model.h"

namespace {

using Clock = std::chrono::steady_clock;

// Throws aborted at the first report after cancel(), noting when.
class TimedCancel : public ProgressCallback {
public:
    void cancel() {
        requested_ = Clock::now();
        cancelled_.store(true);
    }
    void progress(double) override {
        if (cancelled_.load()) {
            heard_ = Clock::now();
            throw aborted();
        }
    }
    void subrange(double, double) override {}
    void status(const char*) override {}
    double latencyMs() const {
        return std::chrono::duration<double, std::milli>(heard_ - requested_).count();
    }

private:
    std::atomic<bool> cancelled_{false};
    Clock::time_point requested_;
    Clock::time_point heard_;
};

const MeshModel& field() {
    static const std::shared_ptr<MeshModel> model = model_test::heightField(1000, 1000);
    return *model;
}

// Runs step with a cancel 300 ms in, the latency of each run into the counters.
template <class Step>
void measureAbort(benchmark::State& state, Step step) {
    double worst = 0, sum = 0;
    int runs = 0;
    for (auto _ : state) {
        TimedCancel cancel;
        std::thread canceller([&cancel] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cancel.cancel();
        });
        try {
            step(cancel);
        } catch (const aborted&) {
        }
        canceller.join();
        const double latency = cancel.latencyMs();
        worst = std::max(worst, latency);
        sum += latency;
        ++runs;
    }
    state.counters["worst_ms"] = worst;
    state.counters["mean_ms"] = runs ? sum / runs : 0;
    state.counters["faces"] = double(field().mesh().faces.size());
}

void BM_SmoothModelAbort(benchmark::State& state) {
    measureAbort(state, [](ProgressCallback& progress) {
        const auto model = MeshModel::create();
        model->mesh() = field().mesh();
        TaskSmoothModel::smoothMesh(*model, TaskSmoothModel::kMaxPasses, false, &progress);
    });
}

void BM_SmoothModelWhole(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const auto model = MeshModel::create();
        model->mesh() = field().mesh();
        state.ResumeTiming();
        TaskSmoothModel::smoothMesh(*model, 1, false);
    }
}

void BM_DecimateModelAbort(benchmark::State& state) {
    measureAbort(state, [](ProgressCallback& progress) {
        const auto target = MeshModel::create();
        decimateModel(field(), *target, &progress, 1);
    });
}

BENCHMARK(BM_SmoothModelAbort)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_SmoothModelWhole)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DecimateModelAbort)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
