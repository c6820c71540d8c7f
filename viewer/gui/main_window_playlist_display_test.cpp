// The playlist the window has open against the writers that would append to it or replace it: the
// console's Save Log refuses it by name, and its lock tells other programs it is open.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "foundation/project_lock.h"
#include "viewer/gui/console_pane.h"
#include "viewer/gui/gui_test_support.h"
#include "viewer/gui/main_window.h"
#include "viewer/scene/scene.h"

namespace {

TEST(ViewerPlaylistWriters, SaveLogRefusesTheOpenPlaylistAndItsLockTellsOtherPrograms) {
    gui_test::application();
    static QTemporaryDir settingsFolder;
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder.path());
    gui_test::FakeUi ui;
    viewer::Scene scene;
    viewer::MainWindow window(ui, scene);
    scene.addSite()->setTitle("Site 1");
    const QString playlist = ui.folder.filePath("tour.3dv");
    ASSERT_TRUE(window.savePlaylist(playlist));
    QFile file(playlist);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();

    ui.boxes.clear();
    ui.saveAnswer = playlist;
    window.consolePane()->saveLogAction()->trigger();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].kind, viewer::ViewerUi::Box::Warning);
    EXPECT_EQ(ui.boxes[0].text,
              "tour.3dv is the playlist open in this window and cannot be replaced. Choose another name.");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    file.close();

    // Another program's writers find the playlist held; a new playlist lets it go.
    int other = 0;
    const std::vector<ProjectHolder> holders = projectFileHolders(playlist.toStdString(), &other);
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_TRUE(holders[0].thisProcess);
    window.setCurrentFile(QString());
    EXPECT_TRUE(projectFileHolders(playlist.toStdString(), &other).empty());
}

}  // namespace
