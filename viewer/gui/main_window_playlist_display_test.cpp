// The playlist the window has open against the writers that would append to it or replace it: the
// console's Save Log refuses it by name, and its lock tells other programs it is open.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include <QAction>
#include <QFile>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "foundation/project_lock.h"
#include "foundation/project_lock_test_util.h"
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

// Two windows on one playlist: the second is told at open, each may save the playlist under its
// own name, and a save over the other's newer one is refused naming the file and why.
TEST(ViewerPlaylistWriters, TwoWindowsOnOnePlaylistAreToldAndASaveOverTheOthersIsRefused) {
    gui_test::application();
    gui_test::FakeUi ui;
    viewer::Scene sceneA, sceneB;
    viewer::MainWindow a(ui, sceneA), b(ui, sceneB);
    sceneA.addSite()->setTitle("Site 1");
    const QString playlist = ui.folder.filePath("tour.3dv");
    ASSERT_TRUE(a.savePlaylist(playlist));
    ui.boxes.clear();
    ASSERT_TRUE(b.openPlaylist(playlist));
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].kind, viewer::ViewerUi::Box::Information);
    EXPECT_EQ(ui.boxes[0].text,
              "tour.3dv is open in another document of this program. Saving here may be "
              "refused if the other saves first.");
    const auto save = [&](viewer::MainWindow& window) {
        ui.boxes.clear();
        ui.saveAnswer = playlist;
        ui.buttonAnswers = {QMessageBox::Yes};
        return window.onSavePlaylist();
    };
    sceneA.sites()[0]->setTitle("by a");
    EXPECT_TRUE(save(a));
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "tour.3dv already exists.\nDo you want to replace it?");
    QFile file(playlist);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    EXPECT_FALSE(save(b));
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[1].text,
              "Can't save file\n" + playlist + ": it was saved by someone else since this window read it");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
}

// The window holds a playlist from before it reads it, so that the lines of the read never reach
// a log set to its file; an open that fails holds the window's own playlist again, and one that
// succeeds holds only the new one.
TEST(ViewerPlaylistWriters, APlaylistIsHeldFromBeforeItsReadAndAFailedOpenHoldsTheWindowsOwnAgain) {
    gui_test::application();
    gui_test::FakeUi ui;
    viewer::Scene scene;
    viewer::MainWindow window(ui, scene);
    scene.addSite()->setTitle("Site 1");
    const std::string own = ui.folder.filePath("own.3dv").toStdString();
    ASSERT_TRUE(window.savePlaylist(QString::fromStdString(own)));
    // A playlist whose datasets are gone: the read names each before it refuses.
    const std::string gone = ui.folder.filePath("gone.3dv").toStdString();
    std::ofstream(gone)
        << "<document><site><datasets><dataset path=\"gone.tls\"/></datasets></site></document>";
    HeldAsWritten seen(gone);
    std::streambuf* const kept = std::cout.rdbuf(&seen);
    ui.boxes.clear();
    const bool opened = window.openPlaylist(QString::fromStdString(gone));
    std::cout.rdbuf(kept);
    EXPECT_FALSE(opened);
    ASSERT_FALSE(seen.lines.empty()) << "the read tells of the missing dataset";
    for (const auto& [line, held] : seen.lines)
        EXPECT_TRUE(held) << line;
    EXPECT_TRUE(projectFileHolders(gone).empty()) << "a failed open lets go";
    EXPECT_FALSE(projectFileHolders(own).empty()) << "the window's own is held again";

    scene.sites()[0]->setTitle("next");
    const std::string next = ui.folder.filePath("next.3dv").toStdString();
    ASSERT_TRUE(scene.savePlaylist(next));
    ASSERT_TRUE(window.openPlaylist(QString::fromStdString(next)));
    EXPECT_FALSE(projectFileHolders(next).empty());
    EXPECT_TRUE(projectFileHolders(own).empty());
}

}  // namespace
