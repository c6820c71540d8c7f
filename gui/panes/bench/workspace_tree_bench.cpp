// The workspace tree after one camera of 50 chunks x 2,000 cameras was deleted: the model's
// reconciling refresh (one removeRows, one dataChanged) against a full rebuild of the same items
// under beginResetModel / endResetModel. Both sides fill every item with the same code and feed
// the same tree view (hidden, offscreen) with every chunk and folder expanded, which the reset
// loses and the refresh keeps. The view lays its rows out lazily, on the next event-loop pass,
// which neither side times.
// Run pinned, e.g. taskset -c 2 ./bench_gui_panes_workspace_tree
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QByteArray>
#include <QTreeView>

#include "document/chunk.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "gui/panes/workspace_tree_model.h"
#include "gui/shell/scene.h"

namespace workspace_tree_bench {

constexpr int kChunks = 50;
constexpr int kCameras = 2000;

QApplication& application() {
    static int argc = 1;
    static char name[] = "bench_gui_panes_workspace_tree";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
        return new QApplication(argc, argv);
    }();
    return *app;
}

// The peer: every item dropped and made again from the document under a model reset.
class ResetRebuildModel : public ItemModelWorkspace {
public:
    using ItemModelWorkspace::ItemModelWorkspace;
    void rebuild() {
        beginResetModel();
        const bool wasBlocked = blockSignals(true);
        itemOf(index(0, 0))->children.clear();
        refresh();
        blockSignals(wasBlocked);
        endResetModel();
    }
};

struct Document {
    Document() {
        workspace->setLoaded(true);
        for (int c = 0; c < kChunks; ++c) {
            const auto chunk = workspace->createChunk();
            chunk->setLabel("Chunk " + std::to_string(c + 1));
            for (int i = 0; i < kCameras; ++i)
                chunk->addCamera()->setLabel("IMG_" + std::to_string(i) + ".JPG");
        }
        scene.setWorkspace(workspace);
        QCoreApplication::processEvents();
    }
    // The camera deleted in the timed pass goes back (untimed) under the same key.
    std::shared_ptr<Chunk> middle() const { return workspace->chunk(kChunks / 2); }

    std::shared_ptr<Workspace> workspace = Workspace::create();
    Scene scene;
};

// What a user opens: the workspace, every chunk and its folders.
void expandFolders(QTreeView& view) {
    QAbstractItemModel& model = *view.model();
    const QModelIndex top = model.index(0, 0);
    view.expand(top);
    for (int c = 0; c < model.rowCount(top); ++c) {
        const QModelIndex chunk = model.index(c, 0, top);
        view.expand(chunk);
        for (int f = 0; f < model.rowCount(chunk); ++f)
            view.expand(model.index(f, 0, chunk));
    }
}

template <class Model, class Update>
void runDeletion(benchmark::State& state, Update update) {
    application();
    Document document;
    Model model(document.scene);
    model.refresh();
    QTreeView view;
    view.setModel(&model);
    expandFolders(view);
    const std::shared_ptr<Chunk> chunk = document.middle();
    for (auto _ : state) {
        state.PauseTiming();
        const auto camera = chunk->cameraAt(kCameras / 2);
        const std::int32_t key = camera->key();
        chunk->removeCamera(key);
        state.ResumeTiming();
        update(model);
        state.PauseTiming();
        chunk->addCameraWithKey(key)->setLabel("IMG_back.JPG");
        model.refresh();
        expandFolders(view);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["items"] = static_cast<double>(kChunks) * (kCameras + 2);
}

void BM_RefreshAfterOneDeletion(benchmark::State& state) {
    runDeletion<ItemModelWorkspace>(state, [](ItemModelWorkspace& model) { model.refresh(); });
}

void BM_ResetRebuildAfterOneDeletion(benchmark::State& state) {
    runDeletion<ResetRebuildModel>(state, [](ResetRebuildModel& model) { model.rebuild(); });
}

BENCHMARK(BM_RefreshAfterOneDeletion)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ResetRebuildAfterOneDeletion)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace workspace_tree_bench
