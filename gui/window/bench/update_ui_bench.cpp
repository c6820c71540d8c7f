// The main window's refresh of its action states for one burst of ten document changes, from the
// first change to the end of the one deferred update: with the active frame's dense cloud on
// disk and unloaded before each burst (the rules read it, so the update loads it), against the
// same cloud already in memory. Same window, chunk and cloud on both sides; the unloading is
// outside the timing.
//   bench_gui_window_update_ui --benchmark_enable_random_interleaving=true --benchmark_repetitions=6
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <QApplication>
#include <QByteArray>
#include <QSettings>
#include <QTemporaryDir>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/dense_octree_builder.h"
#include "document/workspace.h"
#include "gui/shell/scene.h"
#include "gui/window/main_window.h"

namespace update_ui_bench {

struct Setup {
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<Scene> scene;
    std::unique_ptr<MainWindow> window;
    std::shared_ptr<DenseCloud> cloud;

    explicit Setup(int points) {
        settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
        settings->setValue("main/check_updates", 0);
        scene = std::make_unique<Scene>();
        const std::shared_ptr<Workspace> workspace = Workspace::create();
        const std::shared_ptr<Chunk> chunk = workspace->createChunk();
        for (int i = 0; i < 8; ++i)
            chunk->addCamera();

        cloud = DenseCloud::create();
        cloud->setGrid({0, 0, 0}, {1, 1, 1}, 8);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> coordinate(0.0f, 255.0f);
        std::vector<DenseInputPoint> input(static_cast<std::size_t>(points));
        for (DenseInputPoint& p : input) {
            p.x = coordinate(random);
            p.y = coordinate(random);
            p.z = coordinate(random);
            p.red = p.green = p.blue = 128;
        }
        buildDenseOctree(*cloud, input);
        cloud->setPath(dir.filePath("dense.oc3").toStdString());
        if (!cloud->save(nullptr))
            return;
        chunk->frame()->setDenseCloud(cloud);
        scene->setWorkspace(workspace);
        window = std::make_unique<MainWindow>(*scene, *settings);
        settle();
    }
    void settle() const {
        while (window->isUpdatePending())
            QApplication::processEvents();
    }
    void burst() const {
        for (int i = 0; i < 10; ++i)
            window->onCameraModified(nullptr, 0);
        settle();
    }
};

QApplication& application() {
    static int argc = 1;
    static char name[] = "bench_gui_window_update_ui";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
        return new QApplication(argc, argv);
    }();
    return *app;
}

void BM_UpdatePerBurst(benchmark::State& state) {
    application();
    const bool lazy = state.range(0) != 0;
    Setup setup(static_cast<int>(state.range(1)));
    if (!setup.window) {
        state.SkipWithError("the dense cloud could not be written");
        return;
    }
    setup.burst();  // touched once before timing
    for (auto _ : state) {
        if (lazy) {
            state.PauseTiming();
            setup.cloud->unload();
            state.ResumeTiming();
        }
        setup.burst();
    }
    state.SetLabel(lazy ? "dense cloud loaded lazily" : "dense cloud in memory");
}
BENCHMARK(BM_UpdatePerBurst)
    ->ArgNames({"lazy", "points"})
    ->Args({0, 200000})
    ->Args({1, 200000})
    ->Unit(benchmark::kMicrosecond);

}  // namespace update_ui_bench
