// A character-separated reference file of 10^4 camera rows imported through the reference pane
// (file and option dialogs answered at once, the rows matched to the cameras' photos, the chunk
// transform recomputed, the tables refreshed on the next event-loop pass) against the same file
// read by the bare reader followed by the same transform update under the same pane, whose tables
// refresh alike: the pane's own cost on top of the landed reader. Both sides read the same file
// into the same chunk, warm in the page cache, on one thread.
// Run pinned, e.g. taskset -c 2 ./bench_gui_panes_reference_import
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QSettings>
#include <QString>

#include "commands/headless_ui_services.h"
#include "crs/reference/reference_csv.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "foundation/utf8.h"
#include "gui/panes/reference_pane.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/scene.h"
#include "processing/align/chunk_transform_update.h"

namespace reference_import_bench {

constexpr int kRows = 10000;

QApplication& application() {
    static int argc = 1;
    static char name[] = "bench_gui_panes_reference_import";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
        return new QApplication(argc, argv);
    }();
    return *app;
}

struct Document {
    Document() {
        const std::string stem = "lumak_reference_import_bench_" + std::to_string(::getpid());
        folder = std::filesystem::temp_directory_path() / stem;
        std::filesystem::create_directories(folder);
        file = (folder / "cameras.txt").string();
        std::ofstream out(file, std::ios::binary);
        chunk->addFrameWithKey(0);
        for (int i = 0; i < kRows; ++i) {
            const std::string label = "IMG_" + std::to_string(i) + ".JPG";
            const auto camera = chunk->addCamera();
            camera->setLabel(label);
            auto photo = std::make_shared<Photo>();
            photo->setPath("/photos/" + label);
            chunk->frame()->camera(camera->key())->setPhoto(photo);
            out << label << '\t' << 13.0 + i * 1e-5 << '\t' << 52.0 + i * 1e-5 << '\t' << 100.0 + i * 0.01
                << "\t10\t0\t0\n";
        }
        workspace->addChunk(chunk);
        workspace->setActiveChunk(chunk);
        scene.setWorkspace(workspace);
    }
    ~Document() { std::filesystem::remove_all(folder); }

    std::filesystem::path folder;
    std::string file;
    std::shared_ptr<Workspace> workspace = Workspace::create();
    std::shared_ptr<Chunk> chunk = Chunk::create();
    Scene scene;
};

void BM_PaneImport(benchmark::State& state) {
    application();
    Document document;
    QSettings settings(QString::fromStdString((document.folder / "settings.ini").string()),
                       QSettings::IniFormat);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString((document.folder / "user").string()));
    HeadlessUiServices ui(settings);
    document.scene.setServices(&ui);
    ScriptedDialogs dialogs;
    ReferencePane pane(&document.scene, nullptr, Qt::WindowFlags(), false);
    QCoreApplication::processEvents();
    const QString path = QString::fromStdString(document.file);
    for (auto _ : state) {
        dialogs.fileAnswers = {{path}};
        pane.onImport();
        QCoreApplication::processEvents();
    }
    if (!dialogs.boxes.empty())
        state.SkipWithError("the import showed a message");
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ReaderAndTransform(benchmark::State& state) {
    application();
    Document document;
    ReferencePane pane(&document.scene, nullptr, Qt::WindowFlags(), false);
    QCoreApplication::processEvents();
    for (auto _ : state) {
        ReferenceFormat format;
        utf8::ifstream stream(document.file.c_str(), std::ios::binary);
        if (!loadReferenceCsv(format, stream, document.chunk))
            state.SkipWithError("the file was not read");
        updateTransform(document.chunk);
        QCoreApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_PaneImport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaderAndTransform)->Unit(benchmark::kMillisecond);

}  // namespace reference_import_bench

BENCHMARK_MAIN();
