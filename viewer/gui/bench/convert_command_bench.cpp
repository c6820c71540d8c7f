// A tiled model into an OpenCTM tile archive by the conversion command: through its entry, under
// the program's progress dialog (the conversion on the worker thread, the modal dialog's loop on
// this one), against the same command's conversion run headless on this thread without progress.
// Same input, output folder and mesh format; the converter works on one thread on both sides.
// The tiled model is the file named by LUMAK_BENCH_TILED_MODEL (the monstree ".tls" that the
// real-photo tests export, for one). Run pinned, with `uptime` noted, for example:
//   uptime; LUMAK_BENCH_TILED_MODEL=/tmp/monstree.tls QT_QPA_PLATFORM=offscreen taskset -c 11-14
//     bench_viewer_gui_convert --benchmark_enable_random_interleaving=true --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <QApplication>
#include <QComboBox>

#include "viewer/datasets/dataset_tls.h"
#include "viewer/gui/command_convert.h"
#include "viewer/gui/convert_zip_dialog.h"
#include "viewer/gui/gui_test_support.h"

namespace {

// The tiled model, opened once; null (after the reason) when there is none.
std::shared_ptr<Dataset> tiledModel(benchmark::State& state) {
    static std::shared_ptr<Dataset> model = []() -> std::shared_ptr<Dataset> {
        const char* path = std::getenv("LUMAK_BENCH_TILED_MODEL");
        auto tls = std::make_shared<DatasetTLS>();
        return path && tls->load(path) ? tls : nullptr;
    }();
    if (!model)
        state.SkipWithError("set LUMAK_BENCH_TILED_MODEL to a readable .tls file");
    return model;
}

std::string archivePath(const gui_test::FakeUi& ui) {
    return (std::filesystem::path(ui.folder.path().toStdString()) / "model.zip").string();
}

void BM_ConvertUnderProgressDialog(benchmark::State& state) {
    gui_test::application();
    const std::shared_ptr<Dataset> model = tiledModel(state);
    if (!model)
        return;
    gui_test::ProgressDialogUi ui;
    ui.saveAnswer = QString::fromStdString(archivePath(ui));
    ui.saveFilterAnswer = "Lumakorde Tile Archive (*.zip)";
    ui.dialogAnswer = [](QDialog& dialog) {
        auto& zip = dynamic_cast<viewer::ConvertZIPDialog&>(dialog);
        zip.comboMeshFormat()->setCurrentIndex(zip.comboMeshFormat()->findData(11));
        zip.accept();
        return zip.result();
    };
    for (auto _ : state) {
        viewer::CommandConvert command(ui, {model});
        if (!command.execute())
            state.SkipWithError("the conversion failed");
    }
}

void BM_ConvertHeadless(benchmark::State& state) {
    gui_test::application();
    const std::shared_ptr<Dataset> model = tiledModel(state);
    if (!model)
        return;
    gui_test::FakeUi ui;
    for (auto _ : state) {
        viewer::CommandConvert command(ui, {model});
        command.setOutput(QString::fromStdString(archivePath(ui)));
        command.setMeshFormat(11);
        if (!command.run(nullptr))
            state.SkipWithError("the conversion failed");
    }
}

BENCHMARK(BM_ConvertUnderProgressDialog)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertHeadless)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
