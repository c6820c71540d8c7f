// The viewer program: the start-up of viewer_startup.h with the main window, its preferences and,
// for test runs only, the snapshot run of snapshot_run.h.
#include <QAction>
#include <QApplication>
#include <QTranslator>

#include "foundation/output_tap.h"
#include "viewer/app/snapshot_run.h"
#include "viewer/app/viewer_startup.h"
#include "viewer/gui/actions.h"
#include "viewer/gui/main_window.h"
#include "viewer/gui/preferences_dialog.h"
#include "viewer/gui/viewer_ui.h"
#include "viewer/view/model_view.h"

namespace {

int runWindow(const viewer::ViewerCommandLine& options, viewer::Scene& scene, QTranslator& qtTranslator,
              QTranslator& viewerTranslator) {
    viewer::WidgetViewerUi ui;
    viewer::MainWindow window(ui, scene);
    window.setTranslators(&qtTranslator, &viewerTranslator);
    window.setPreferencesRunner([&ui, &window](QWidget* parent) {
        viewer::PreferencesHost host = viewer::modelViewHost(*window.view());
        host.setLanguage = [&window](const QString& code) { window.setLanguage(code); };
        host.openDatasets = [&window] { return window.openDatasetFiles(); };
        host.openPlaylist = [&window] { return window.currentFile(); };
        return viewer::runPreferencesDialog(ui, std::move(host), parent);
    });
    // Before anything can show a message box, which the snapshot run answers.
    const std::unique_ptr<viewer::SnapshotRun> snapshot = viewer::SnapshotRun::fromEnvironment(
        window, *window.view(), scene, [&window] { window.actions().slideShow->trigger(); });
    window.show();
    if (!options.playlistPath.empty())
        window.openPlaylist(QString::fromUtf8(options.playlistPath.c_str()));
    else
        window.onUnloadAll();
    if (snapshot)
        snapshot->start();
    return window.isVisible() ? QApplication::exec() : 0;
}

}  // namespace

int main(int argc, char** argv) {
    viewer::SnapshotRun::markProgramStart();
    // Lines of the pager's threads and of the conversions come out whole in the console pane.
    installLineOutput();
    return viewer::runViewer(argc, argv, runWindow);
}
