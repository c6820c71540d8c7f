// Two costs of the viewer's windows, run offscreen:
//  - the site and dataset lists rebuilt on one Scene signal for a playlist of 1,000 sites, each
//    with a 192 x 108 thumbnail and two datasets (both lists rebuild on every signal);
//  - lines per second from 8 threads into the console pane (std::cout caught, each line flushed,
//    the pane showing the text and appending it to a log file) against the same writes from 8
//    threads to an std::ofstream on /dev/null, each line flushed.
// Run pinned and interleaved, with `uptime` noted, for example:
//   uptime; QT_QPA_PLATFORM=offscreen taskset -c 2-3 bench_viewer_gui
//   --benchmark_enable_random_interleaving=true --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <fstream>
#include <iostream>
#include <thread>

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include "viewer/datasets/dataset.h"
#include "viewer/gui/console_pane.h"
#include "viewer/gui/site_lists.h"
#include "viewer/scene/scene.h"

namespace {

QApplication& application() {
    static int argc = 1;
    static char name[] = "bench_viewer_gui";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
        return new QApplication(argc, argv);
    }();
    return *app;
}

class EmptyDataset : public Dataset {
public:
    int kind() const override { return 0; }
    bool open(const std::string&) override { return true; }
    osg::ref_ptr<osg::Node> loadTile(int) override { return nullptr; }
    box3d tileBounds(int) const override { return box3d::empty(); }
    double tileResolution(int) const override { return 0; }
    std::vector<int> tileChildren(int) const override { return {}; }
    bool hasChildren(int) const override { return false; }
};

// The services the console pane asks for: its log settings only.
struct BenchUi : viewer::ViewerUi {
    QTemporaryDir folder;
    QMessageBox::StandardButton messageBox(Box, QWidget*, const QString&, const QString&,
                                           QMessageBox::StandardButtons,
                                           QMessageBox::StandardButton) override {
        return QMessageBox::Ok;
    }
    QStringList chooseOpenFiles(QWidget*, const QString&, const QString&, const QString&, QString*) override {
        return {};
    }
    QString askSaveFile(QWidget*, const QString&, const QString&, const QString&, QString*,
                        const QString&) override {
        return {};
    }
    int runDialog(QDialog&) override { return 0; }
    bool runWithProgress(QWidget*, const std::function<bool(ProgressCallback*)>& work) override {
        return work(nullptr);
    }
    std::unique_ptr<QSettings> settings() override {
        return std::make_unique<QSettings>(folder.filePath("bench.ini"), QSettings::IniFormat);
    }
};

void BM_ListsRebuildOnASceneSignal(benchmark::State& state) {
    application();
    viewer::Scene scene;
    image<unsigned char> picture(192, 108, 4);
    for (uint64_t y = 0; y < 108; ++y)
        for (uint64_t x = 0; x < 192 * 4; ++x)
            picture.row(y)[x] = uchar(x + y);
    std::vector<std::shared_ptr<viewer::Site>> sites;
    for (int i = 0; i < 1000; ++i) {
        auto site = std::make_shared<viewer::Site>(&scene);
        site->setTitle("Site " + std::to_string(i));
        site->setThumbnail(&picture);
        for (int j = 0; j < 2; ++j) {
            auto dataset = std::make_shared<EmptyDataset>();
            dataset->load("/nowhere/d" + std::to_string(j) + ".tls");
            site->appendDataset(dataset);
        }
        sites.push_back(site);
    }
    scene.setSites(sites);
    viewer::ListSites siteList(scene);
    viewer::ListDatasets datasetList(scene);
    siteList.setIconSize(QSize(192, 108));
    for (auto _ : state)
        scene.notifyWorkspaceModified(1);
    state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
}

constexpr int kThreads = 8;
constexpr int kLinesPerThread = 2000;

void writeLines(std::ostream& out) {
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&out, t] {
            for (int i = 0; i < kLinesPerThread; ++i)
                out << "thread " << t << " line " << i << std::endl;
        });
    for (auto& writer : writers)
        writer.join();
}

void BM_ConsolePaneLines(benchmark::State& state) {
    application();
    BenchUi ui;
    ui.settings()->setValue("main/log_enable", 1);
    ui.settings()->setValue("main/log_path", ui.folder.filePath("viewer.log"));
    viewer::ConsolePane pane(ui);
    for (auto _ : state) {
        writeLines(std::cout);
        QCoreApplication::processEvents();
        state.PauseTiming();
        pane.onClear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kThreads * kLinesPerThread);
}

void BM_DevNullLines(benchmark::State& state) {
    std::ofstream null("/dev/null");
    for (auto _ : state)
        writeLines(null);
    state.SetItemsProcessed(int64_t(state.iterations()) * kThreads * kLinesPerThread);
}

}  // namespace

BENCHMARK(BM_ListsRebuildOnASceneSignal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConsolePaneLines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DevNullLines)->Unit(benchmark::kMillisecond)->UseRealTime();
