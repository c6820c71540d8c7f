// Delivery of 10^6 document notifications raised on 4 worker threads to a receiver on the GUI
// thread: through the scene (one wake-up per batch) against one queued call per notification
// (QMetaObject::invokeMethod with Qt::QueuedConnection). Both sides carry the same event (shared
// references to the camera, its chunk and their workspace, built on the worker the way the scene
// builds them), check its workspace at delivery and call the same receiver. The GUI thread is
// pinned to the first processor and the workers to the next four. Compare them interleaved:
//   bench_gui_shell_scene --benchmark_enable_random_interleaving=true --benchmark_repetitions=6
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>

#include "document/chunk.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "foundation/threads.h"
#include "gui/shell/scene.h"

namespace scene_bench {

constexpr int kWorkers = 4;
constexpr std::int64_t kNotifications = 1000000;
constexpr std::int64_t kPerWorker = kNotifications / kWorkers;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "bench_gui_shell_scene";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// Slots map onto the processors the run was given (read once, before any thread is pinned), so a
// run under taskset stays on its own processors.
void pin(pthread_t thread, int slot) {
    static const std::vector<int> processors = usableProcessors();
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processors[static_cast<std::size_t>(slot) % processors.size()], &set);
    pthread_setaffinity_np(thread, sizeof(set), &set);
}

// A workspace of one chunk with a camera per worker.
struct Document {
    Document() {
        workspace = Workspace::create();
        chunk = workspace->createChunk();
        for (int i = 0; i < kWorkers; ++i)
            cameras.push_back(chunk->addCamera());
    }
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
    std::vector<std::shared_ptr<CameraBase>> cameras;
};

Document& document() {
    static Document made;
    return made;
}

SceneEvent cameraEvent(const std::shared_ptr<CameraBase>& camera, std::int32_t mask) {
    SceneEvent event;
    event.kind = SceneEvent::CameraModified;
    event.mask = mask;
    event.camera = camera;
    event.chunk = camera->chunk();
    if (event.chunk)
        event.workspace = event.chunk->workspace();
    return event;
}

class Receiver : public QObject {
public:
    void onCamera(CameraBase* camera, int mask) {
        benchmark::DoNotOptimize(camera);
        benchmark::DoNotOptimize(mask);
        ++received;
    }
    std::int64_t received = 0;
};

// Runs post(worker, i) for every notification on the pinned workers while the GUI thread
// delivers, until the receiver has them all.
template <class Post>
void runWorkers(Receiver& receiver, Post post) {
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([w, &post] {
            for (std::int64_t i = 0; i < kPerWorker; ++i)
                post(w, i);
        });
        pin(workers.back().native_handle(), 1 + w);
    }
    while (receiver.received < kNotifications)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    for (std::thread& worker : workers)
        worker.join();
}

void BM_SceneBatches(benchmark::State& state) {
    application();
    pin(pthread_self(), 0);
    Document& doc = document();
    std::int64_t wakeUps = 0;
    for (auto _ : state) {
        Scene scene;
        scene.setWorkspace(doc.workspace);
        Receiver receiver;
        std::atomic<std::int64_t> batches{0};
        QObject::connect(&scene, &Scene::cameraModified, &receiver, &Receiver::onCamera);
        QObject::connect(
            &scene, &Scene::messageReady, &receiver, [&batches] { ++batches; }, Qt::DirectConnection);
        runWorkers(receiver, [&](int w, std::int64_t i) {
            scene.postEvent(cameraEvent(doc.cameras[w], static_cast<std::int32_t>(i & 0xff)));
        });
        wakeUps += batches.load();
    }
    state.counters["wake_ups"] = benchmark::Counter(static_cast<double>(wakeUps) / state.iterations());
    state.counters["per_wake_up"] = benchmark::Counter(
        static_cast<double>(kNotifications) * state.iterations() / std::max<std::int64_t>(1, wakeUps));
    state.SetItemsProcessed(state.iterations() * kNotifications);
}

void BM_QueuedCallPerNotification(benchmark::State& state) {
    application();
    pin(pthread_self(), 0);
    Document& doc = document();
    for (auto _ : state) {
        Receiver receiver;
        const std::shared_ptr<Workspace> current = doc.workspace;
        runWorkers(receiver, [&](int w, std::int64_t i) {
            QMetaObject::invokeMethod(
                &receiver,
                [&receiver, &current,
                 event = cameraEvent(doc.cameras[w], static_cast<std::int32_t>(i & 0xff))] {
                    if (event.workspace == current)
                        receiver.onCamera(event.camera.get(), event.mask);
                },
                Qt::QueuedConnection);
        });
    }
    state.counters["wake_ups"] = benchmark::Counter(static_cast<double>(kNotifications));
    state.counters["per_wake_up"] = benchmark::Counter(1);
    state.SetItemsProcessed(state.iterations() * kNotifications);
}

BENCHMARK(BM_SceneBatches)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_QueuedCallPerNotification)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace scene_bench
