#include "viewer/gui/main_window.h"

#include <deque>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTranslator>

#include <osg/Geode>
#include <osg/ShapeDrawable>

#include "foundation/project_lock.h"
#include "foundation/project_lock_test_util.h"
#include "foundation/startup/test_paths.h"
#include "gui/dialogs/check_updates_dialog.h"
#include "viewer/datasets/dataset.h"
#include "viewer/gui/actions.h"
#include "viewer/gui/console_pane.h"
#include "viewer/gui/gui_test_support.h"
#include "viewer/gui/message_boxes.h"
#include "viewer/gui/preferences_dialog.h"
#include "viewer/gui/site_lists.h"
#include "viewer/gui/workspace_pane.h"
#include "viewer/scene/scene.h"
#include "viewer/scene/site.h"
#include "viewer/view/model_view.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace {

// Each wait ends on its event, in well under a second on idle cores; the bound is far above what a
// loaded machine needs.
constexpr int kDisplayWaitMs = 60000;

const QString kTitleTail = QString::fromUtf8("[*] \u2014 Velmoro Viewer");

// Answers the boxes from a queue (Ok once it is empty).
struct AnsweringUi : gui_test::FakeUi {
    std::deque<QMessageBox::StandardButton> answers;
    QMessageBox::StandardButton messageBox(Box kind, QWidget* parent, const QString& title,
                                           const QString& text, QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton) override {
        FakeUi::messageBox(kind, parent, title, text, buttons, defaultButton);
        if (answers.empty())
            return QMessageBox::Ok;
        const QMessageBox::StandardButton answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// The parts of the program that read the default settings store (the 3D view) read a folder of
// the test process's own, never the user's.
void isolateDefaultSettings() {
    static QTemporaryDir folder;
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());
}

struct WindowFixture {
    AnsweringUi ui;
    viewer::Scene scene;
    std::unique_ptr<viewer::MainWindow> window;

    // settings go into the store before the window reads it.
    explicit WindowFixture(const std::map<QString, QVariant>& settings = {}) {
        gui_test::application();
        isolateDefaultSettings();
        for (const auto& [key, value] : settings)
            ui.settings()->setValue(key, value);
        window = std::make_unique<viewer::MainWindow>(ui, scene);
        window->resize(900, 640);
    }

    // A playlist of `sites` titled sites, written by a scene of its own.
    QString playlist(const QString& name, int sites = 1) {
        viewer::Scene other;
        for (int i = 0; i < sites; ++i)
            other.addSite()->setTitle("Site " + std::to_string(i + 1));
        const QString path = ui.folder.filePath(name);
        EXPECT_TRUE(other.savePlaylist(path.toStdString()));
        return path;
    }

    void show() {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), kDisplayWaitMs))
            << "the window was not exposed within " << kDisplayWaitMs / 1000 << " s";
    }

    // Shortcuts reach only the active window's actions. The window is made active for each key,
    // since other test programs on the same X server may take the focus in between.
    void press(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QApplication::setActiveWindow(window.get());
        QTest::keyClick(target, Qt::Key(key), modifiers);
    }

    QStringList recent() { return ui.settings()->value("recentFileList").toStringList(); }
    bool settingStored(const char* key) { return ui.settings()->contains(key); }
};

}  // namespace

TEST(ViewerMainWindow, IsTheParentOfTheViewersBoxesWhileItLives) {
    {
        WindowFixture f;
        EXPECT_EQ(viewer::mainWindow(), f.window.get());
        EXPECT_EQ(f.window->windowTitle(), "Untitled" + kTitleTail);
        EXPECT_FALSE(f.window->isWindowModified());
        EXPECT_EQ(f.window->centralWidget()->layout()->itemAt(0)->widget(), f.window->viewContainer());
        EXPECT_EQ(f.window->playlistPane()->objectName(), "Playlist");
        EXPECT_EQ(f.window->dockWidgetArea(f.window->playlistPane()), Qt::LeftDockWidgetArea);
        EXPECT_EQ(f.window->consolePane()->objectName(), "Console");
        EXPECT_EQ(f.window->dockWidgetArea(f.window->consolePane()), Qt::BottomDockWidgetArea);
        EXPECT_EQ(f.window->statusBar()->currentMessage(), "Ready");
    }
    EXPECT_EQ(viewer::mainWindow(), nullptr);
}

TEST(ViewerPlaylistCommands, RecentListKeepsFiveNewestWithoutRepeats) {
    WindowFixture f;
    const QString tour = f.playlist("tour.3dv");
    ASSERT_TRUE(f.window->openPlaylist(tour));
    ASSERT_TRUE(f.window->openPlaylist(f.playlist("other.3dv")));
    ASSERT_TRUE(f.window->openPlaylist(tour));
    EXPECT_EQ(f.recent(), QStringList({tour, f.ui.folder.filePath("other.3dv")}));
    EXPECT_EQ(f.window->windowTitle(), "tour.3dv" + kTitleTail);
    EXPECT_EQ(f.window->actions().recentFiles[0]->text(), "&1 tour.3dv");

    QStringList opened;
    for (int i = 1; i <= 6; ++i) {
        opened.prepend(f.playlist(QString("p%1.3dv").arg(i)));
        ASSERT_TRUE(f.window->openPlaylist(opened.front()));
    }
    EXPECT_EQ(f.recent(), opened.mid(0, 5));
    EXPECT_FALSE(f.window->actions().recentFiles[4]->data().toString().isEmpty());

    // A recent entry opens its playlist.
    f.window->actions().recentFiles[3]->trigger();
    EXPECT_EQ(f.window->currentFile(), opened[3]);
    EXPECT_EQ(f.recent().front(), opened[3]);
}

TEST(ViewerPlaylistCommands, SaveDialogSuggestsThePlaylistName) {
    const struct {
        const char *current, *suggested;
    } cases[] = {
        {"/data/tour.xml", "tour.3dv"},
        {"/data/tour.old.3dv", "tour.old.3dv"},
        {"/data/tour", "tour"},
        {"", ""},
        {"C:\\data\\tour.xml", "tour.3dv"},
        {"/data.d/tour", "tour"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(viewer::MainWindow::suggestedSaveName(c.current), c.suggested) << c.current;

    // What the dialogs are asked, untitled and after opening tour.xml; a cancelled dialog saves nothing.
    WindowFixture f;
    EXPECT_FALSE(f.window->onSavePlaylist());
    f.ui.openAnswer = QStringList({f.playlist("tour.xml")});
    f.window->actions().openPlaylist->trigger();
    ASSERT_EQ(f.ui.openCalls.size(), 1u);
    EXPECT_EQ(f.ui.openCalls[0].parent, f.window.get());
    EXPECT_EQ(f.ui.openCalls[0].caption, "Open File");
    EXPECT_EQ(f.ui.openCalls[0].folderKey, "project");
    EXPECT_EQ(f.ui.openCalls[0].filter, "3D Viewer Playlist (*.3dv)");
    ASSERT_EQ(f.window->currentFile(), f.ui.openAnswer.front());
    f.ui.saveAnswer = f.ui.folder.filePath("saved.3dv");
    EXPECT_TRUE(f.window->onSavePlaylist());
    ASSERT_EQ(f.ui.saveCalls.size(), 2u);
    EXPECT_EQ(f.ui.saveCalls[0].defaultName, "");
    EXPECT_EQ(f.ui.saveCalls[1].defaultName, "tour.3dv");
    EXPECT_EQ(f.ui.saveCalls[1].folderKey, "project");
    EXPECT_EQ(f.ui.saveCalls[1].filter, "3D Viewer Playlist (*.3dv)");
    EXPECT_EQ(f.window->currentFile(), f.ui.saveAnswer);
    EXPECT_TRUE(QFileInfo::exists(f.ui.saveAnswer));
    EXPECT_EQ(f.recent().front(), f.ui.saveAnswer);
    // A name typed bare is saved as a playlist that Open lists.
    f.ui.saveAnswer = f.ui.folder.filePath("tour");
    EXPECT_TRUE(f.window->onSavePlaylist());
    EXPECT_EQ(f.window->currentFile(), f.ui.folder.filePath("tour.3dv"));
    EXPECT_TRUE(QFileInfo::exists(f.ui.folder.filePath("tour.3dv")));
    EXPECT_FALSE(QFileInfo::exists(f.ui.folder.filePath("tour")));
}

// Save Playlist asks before it replaces a playlist, under the name it writes: "r" typed while
// r.3dv holds another playlist asks about r.3dv, and No leaves it byte for byte.
TEST(ViewerPlaylistCommands, SaveAsksAboutTheFileItWritesByThatName) {
    WindowFixture f;
    const QString other = f.playlist("r.3dv", 3);
    const auto bytes = [&] {
        QFile file(other);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = bytes();
    f.scene.addSite()->setTitle("Mine");
    f.ui.saveAnswer = f.ui.folder.filePath("r");
    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        f.ui.boxes.clear();
        f.ui.answers = {answer};
        EXPECT_EQ(f.window->onSavePlaylist(), answer == QMessageBox::Yes);
        ASSERT_EQ(f.ui.boxes.size(), 1u);
        EXPECT_EQ(f.ui.boxes[0].kind, viewer::ViewerUi::Box::Question);
        EXPECT_EQ(f.ui.boxes[0].text, "r.3dv already exists.\nDo you want to replace it?");
        EXPECT_EQ(f.ui.boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::No) {
            EXPECT_EQ(bytes(), before);
        }
    }
    EXPECT_NE(bytes(), before);
    EXPECT_EQ(f.window->currentFile(), other);
    EXPECT_FALSE(QFileInfo::exists(f.ui.saveAnswer));
}

// A name of another kind gets the playlist's extension as well, so Save Playlist typed as the
// open dataset's own "pts.OC3" writes pts.OC3.3dv and leaves the dataset byte for byte.
TEST(ViewerPlaylistCommands, SaveGivesANameOfAnotherKindThePlaylistsExtension) {
    WindowFixture f;
    const QString dataset = f.ui.folder.filePath("pts.OC3");
    {
        QFile file(dataset);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("octree bytes");
    }
    f.scene.addSite()->setTitle("Mine");
    const struct {
        QString typed, written;
    } cases[] = {{"pts.OC3", "pts.OC3.3dv"}, {"tour.3DV", "tour.3DV"}, {"r.xml", "r.xml.3dv"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        f.ui.boxes.clear();
        f.ui.saveAnswer = f.ui.folder.filePath(c.typed);
        EXPECT_TRUE(f.window->onSavePlaylist());
        EXPECT_TRUE(f.ui.boxes.empty());
        EXPECT_EQ(f.window->currentFile(), f.ui.folder.filePath(c.written));
        EXPECT_TRUE(QFileInfo::exists(f.ui.folder.filePath(c.written)));
    }
    QFile file(dataset);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("octree bytes"));
}

// Save Playlist refuses by name, before any question and whether or not the file exists, what the
// write gate refuses: a playlist another window holds open, a new name inside the folders of an
// unpacked project another window holds, and a name with no room for what a write adds to it;
// the window's own playlist under its own name is asked about and saved.
TEST(ViewerPlaylistCommands, SaveRefusesWhatTheWriteGateRefuses) {
    WindowFixture f;
    const QString held = f.playlist("held.3dv", 2);
    QFile project(f.ui.folder.filePath("n11.lkx"));
    ASSERT_TRUE(project.open(QIODevice::WriteOnly));
    project.write("lumak's unpacked project");
    project.close();
    ASSERT_TRUE(QDir(f.ui.folder.path()).mkdir("chunk0"));
    const OtherProcessHolding heldPlaylist(held.toStdString());
    const OtherProcessHolding heldProject(project.fileName().toStdString());
    ASSERT_TRUE(heldPlaylist.held() && heldProject.held());
    const auto holder = [](const OtherProcessHolding& other, const QString& file) {
        const std::vector<ProjectHolder> holders = projectFileHolders(file.toStdString());
        return holders.empty() ? QString()
                               : QString("(%1, process %2 on %3)")
                                     .arg(QString::fromStdString(holders[0].program))
                                     .arg(other.pid())
                                     .arg(QString::fromStdString(holders[0].host));
    };
    const QString longName(250, 'l');
    const struct {
        QString typed, refusal;
    } cases[] = {
        {"held", "held.3dv is open in another window " + holder(heldPlaylist, held) +
                     " and cannot be replaced. Choose another name."},
        {"chunk0/tour", "tour.3dv lies in the folder of n11.lkx, which is open in another window " +
                            holder(heldProject, project.fileName()) +
                            ", and cannot be written. Choose another name."},
        {longName, longName +
                       ".3dv can't be written: File name too long. The name is 254 bytes long; at most 241 "
                       "can be written here, since a file is written under a longer name first. Choose a "
                       "shorter name."},
    };
    f.scene.addSite()->setTitle("Mine");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.left(20).toStdString());
        f.ui.boxes.clear();
        f.ui.answers = {QMessageBox::Yes};
        f.ui.saveAnswer = f.ui.folder.filePath(c.typed);
        EXPECT_FALSE(f.window->onSavePlaylist());
        ASSERT_EQ(f.ui.boxes.size(), 1u);
        EXPECT_EQ(f.ui.boxes[0].kind, viewer::ViewerUi::Box::Warning);
        EXPECT_EQ(f.ui.boxes[0].text, c.refusal);
        EXPECT_EQ(f.window->currentFile(), QString());
    }
    EXPECT_FALSE(QFileInfo::exists(f.ui.folder.filePath("chunk0/tour.3dv")));
    QFile kept(held);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_FALSE(kept.readAll().contains("Mine"));
    // Its own playlist, which this window holds, under its own name: asked, and Yes saves it.
    f.ui.saveAnswer = f.ui.folder.filePath("own.3dv");
    ASSERT_TRUE(f.window->onSavePlaylist());
    f.ui.boxes.clear();
    f.ui.answers = {QMessageBox::Yes};
    EXPECT_TRUE(f.window->onSavePlaylist());
    ASSERT_EQ(f.ui.boxes.size(), 1u);
    EXPECT_EQ(f.ui.boxes[0].text, "own.3dv already exists.\nDo you want to replace it?");
}

TEST(ViewerPlaylistCommands, OnlyChangesOfSitesMarkThePlaylistModified) {
    WindowFixture f;
    ASSERT_TRUE(f.window->openPlaylist(f.playlist("two.3dv", 2)));
    f.show();
    const viewer::Site* first = f.scene.currentSite().get();
    f.press(f.window.get(), Qt::Key_PageDown);
    EXPECT_NE(f.scene.currentSite().get(), first);
    EXPECT_FALSE(f.window->isModified());
    EXPECT_EQ(f.window->windowTitle(), "two.3dv" + kTitleTail);

    f.scene.currentSite()->setTitle("Edited");
    EXPECT_TRUE(f.window->isModified());
    EXPECT_TRUE(f.window->isWindowModified());

    f.scene.addSite();
    f.window->setModified(false);
    f.scene.removeSite(f.scene.sites().back().get());
    EXPECT_TRUE(f.window->isModified());
}

TEST(ViewerPlaylistCommands, UnloadAllAsksFirstAndLeavesAnUnmarkedUntitledPlaylist) {
    WindowFixture f;
    const QString tour = f.playlist("tour.3dv", 2);
    ASSERT_TRUE(f.window->openPlaylist(tour));
    f.scene.currentSite()->setTitle("Edited");

    f.ui.answers = {QMessageBox::Cancel};
    f.window->onUnloadAll();
    ASSERT_EQ(f.ui.boxes.size(), 1u);
    EXPECT_EQ(f.ui.boxes[0].kind, viewer::ViewerUi::Box::Warning);
    EXPECT_EQ(f.ui.boxes[0].text, "The document has been modified.\nDo you want to save your changes?");
    EXPECT_EQ(f.ui.boxes[0].buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    EXPECT_EQ(f.scene.sites().size(), 2u);
    EXPECT_EQ(f.window->currentFile(), tour);

    f.ui.answers = {QMessageBox::Discard};
    f.window->onUnloadAll();
    EXPECT_TRUE(f.scene.sites().empty());
    EXPECT_EQ(f.window->currentFile(), "");
    EXPECT_EQ(f.window->windowTitle(), "Untitled" + kTitleTail);
    EXPECT_FALSE(f.window->isWindowModified());
    EXPECT_EQ(f.recent(), QStringList({tour}));
}

// Tools > Preferences: with the log on, a log file without a name, in a folder that is not there
// or that is a folder is refused with a warning that names it, the dialog stays open and nothing is stored.
TEST(ViewerPreferencesInTheWindow, ALogInAFolderThatIsNotThereIsRefused) {
    WindowFixture f;
    f.show();
    f.window->setPreferencesRunner([&f](QWidget* parent) {
        return viewer::runPreferencesDialog(f.ui, viewer::modelViewHost(*f.window->view()), parent);
    });
    const QString missing = f.ui.folder.filePath("no/such/folder/viewer.log");
    const QString kept = f.ui.folder.filePath("viewer.log");
    const struct {
        QString path;
        QString warning;  // empty: accepted
    } rows[] = {
        {missing, missing + ": the folder " + f.ui.folder.filePath("no/such/folder") + " does not exist"},
        {"  ", "The log file needs a name"},
        // A folder takes no line either.
        {f.ui.folder.path(), f.ui.folder.path() + " is a folder, not a file"},
        {kept, QString()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        f.ui.boxes.clear();
        bool stayedOpen = false;
        f.ui.dialogAnswer = [&](QDialog& shown) {
            auto* dialog = qobject_cast<viewer::PreferencesDialog*>(&shown);
            EXPECT_TRUE(dialog);
            if (!dialog)
                return int(QDialog::Rejected);
            dialog->checkLogEnable->setChecked(true);
            dialog->editLogPath->setText(row.path);
            dialog->buttonBox->button(QDialogButtonBox::Ok)->click();
            stayedOpen = dialog->isVisible();
            if (stayedOpen && row.path == missing) {
                EXPECT_TRUE(dialog->grab().save(QString(LUMAK_SCREENSHOT_DIR) +
                                                "/viewer_preferences_log_refused.png"));
            }
            return dialog->result();
        };
        f.window->actions().preferences->trigger();
        EXPECT_EQ(stayedOpen, !row.warning.isEmpty());
        if (row.warning.isEmpty()) {
            EXPECT_TRUE(f.ui.boxes.empty());
            EXPECT_EQ(f.ui.settings()->value("main/log_path").toString(), kept);
            continue;
        }
        ASSERT_EQ(f.ui.boxes.size(), 1u);
        EXPECT_EQ(f.ui.boxes[0].text, row.warning);
        EXPECT_FALSE(f.settingStored("main/log_path"));
        EXPECT_FALSE(f.settingStored("main/log_enable"));
    }
}

TEST(ViewerPlaylistCommands, FailedOpenOrSaveKeepsFileTitleAndSites) {
    WindowFixture f;
    const QString tour = f.playlist("tour.3dv", 2);
    ASSERT_TRUE(f.window->openPlaylist(tour));
    f.scene.currentSite()->setTitle("Edited");

    QFile damaged(f.ui.folder.filePath("damaged.3dv"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("<document><site>");
    damaged.close();
    // A playlist whose datasets all fail is refused too, naming them.
    QFile gone(f.ui.folder.filePath("gone.3dv"));
    ASSERT_TRUE(gone.open(QIODevice::WriteOnly));
    gone.write("<document><site><datasets><dataset path=\"gone.tls\"/></datasets></site></document>");
    gone.close();
    EXPECT_FALSE(f.window->openPlaylist(damaged.fileName()));
    EXPECT_FALSE(f.window->openPlaylist(gone.fileName()));
    // A save that cannot write names the file and the system's reason.
    const QString missing = f.ui.folder.filePath("no/such/folder/x.3dv");
    const QString underAFile = damaged.fileName() + "/x.3dv";
    EXPECT_FALSE(f.window->savePlaylist(missing));
    EXPECT_FALSE(f.window->savePlaylist(underAFile));
    ASSERT_EQ(f.ui.boxes.size(), 4u);
    const QStringList texts = {
        "Can't open file\n" + damaged.fileName() + ": not a playlist (no well-formed document element)",
        "Can't open file\n" + gone.fileName() + ": none of its datasets opens\n" +
            f.ui.folder.filePath("gone.tls") + ": can't open the file",
        "Can't save file\n" + missing + ": No such file or directory",
        "Can't save file\n" + underAFile + ": Not a directory"};
    for (int i = 0; i < 4; ++i) {
        const auto& box = f.ui.boxes[size_t(i)];
        EXPECT_EQ(box.text, texts[i]);
        EXPECT_EQ(box.parent, f.window.get());
        EXPECT_EQ(box.title, "Velmoro Viewer");
    }
    EXPECT_EQ(f.window->currentFile(), tour);
    EXPECT_EQ(f.window->windowTitle(), "tour.3dv" + kTitleTail);
    EXPECT_TRUE(f.window->isModified());
    EXPECT_EQ(f.scene.sites().size(), 2u);
    EXPECT_EQ(f.recent(), QStringList({tour}));
}

TEST(ViewerMainWindow, CancelledCloseKeepsWindowPlaylistAndLayoutSettings) {
    WindowFixture f;
    ASSERT_TRUE(f.window->openPlaylist(f.playlist("tour.3dv", 2)));
    f.show();
    f.scene.currentSite()->setTitle("Edited");

    // Cancel in the question, then Save with the save dialog cancelled: both stop the close.
    for (QMessageBox::StandardButton answer : {QMessageBox::Cancel, QMessageBox::Save}) {
        f.ui.answers = {answer};
        EXPECT_FALSE(f.window->close());
        EXPECT_TRUE(f.window->isVisible());
        EXPECT_TRUE(f.window->isModified());
        EXPECT_EQ(f.scene.sites().size(), 2u);
        EXPECT_FALSE(f.settingStored("geometry"));
        EXPECT_FALSE(f.settingStored("windowState"));
    }
    EXPECT_EQ(f.ui.saveCalls.size(), 1u);

    f.ui.answers = {QMessageBox::Discard};
    EXPECT_TRUE(f.window->close());
    EXPECT_TRUE(f.settingStored("geometry"));
    EXPECT_TRUE(f.settingStored("windowState"));
}

TEST(ViewerMainWindow, FirstStartTakesMostOfTheScreenAndAStoredGeometryWins) {
    gui_test::application();
    isolateDefaultSettings();
    AnsweringUi ui;
    viewer::Scene scene;
    auto first = std::make_unique<viewer::MainWindow>(ui, scene);
    ASSERT_NE(first->screen(), nullptr);
    EXPECT_EQ(first->size(), first->screen()->availableGeometry().size() * 0.85);
    first->resize(700, 500);
    ui.settings()->setValue("geometry", first->saveGeometry());
    first.reset();

    const viewer::MainWindow second(ui, scene);
    EXPECT_EQ(second.size(), QSize(700, 500));
}

TEST(ViewerMainWindow, FullScreenKeepsTheViewInPlaceAndF11RestoresTheLayout) {
    WindowFixture f;
    f.show();
    f.window->consolePane()->hide();
    QApplication::processEvents();
    const QRect geometry = f.window->geometry();
    const QByteArray layout = f.window->saveState();
    viewer::ModelView* view = f.window->view();
    QWidget* viewParent = view->parentWidget();

    f.press(f.window.get(), Qt::Key_F11);
    EXPECT_TRUE(f.window->isFullScreenView());
    EXPECT_TRUE(f.window->isFullScreen());
    EXPECT_TRUE(f.window->actions().fullScreen->isChecked());
    EXPECT_EQ(view->parentWidget(), viewParent);
    EXPECT_TRUE(view->isVisible());
    EXPECT_FALSE(f.window->playlistPane()->isVisible());
    EXPECT_FALSE(f.window->toolBar()->isVisible());
    EXPECT_FALSE(f.window->menuBar()->isVisible());

    f.press(view, Qt::Key_F11);
    QApplication::processEvents();
    EXPECT_FALSE(f.window->isFullScreenView());
    EXPECT_FALSE(f.window->isFullScreen());
    EXPECT_FALSE(f.window->actions().fullScreen->isChecked());
    EXPECT_EQ(view->parentWidget(), viewParent);
    EXPECT_TRUE(f.window->playlistPane()->isVisible());
    EXPECT_FALSE(f.window->consolePane()->isVisible());
    EXPECT_TRUE(f.window->toolBar()->isVisible());
    EXPECT_TRUE(f.window->menuBar()->isVisible());
    EXPECT_EQ(f.window->geometry(), geometry);
    EXPECT_EQ(f.window->saveState(), layout);

    // Closed while full screen, the window stores the layout it had before.
    f.press(f.window.get(), Qt::Key_F11);
    ASSERT_TRUE(f.window->isFullScreenView());
    EXPECT_TRUE(f.window->close());
    EXPECT_EQ(f.ui.settings()->value("windowState").toByteArray(), layout);
}

TEST(ViewerMainWindow, ViewShortcutsActInFullScreen) {
    WindowFixture f;
    ASSERT_TRUE(f.window->openPlaylist(f.playlist("two.3dv", 2)));
    f.show();
    f.press(f.window.get(), Qt::Key_F11);
    ASSERT_TRUE(f.window->isFullScreenView());
    viewer::ModelView* view = f.window->view();
    viewer::Actions& a = f.window->actions();

    f.press(view, Qt::Key_2, Qt::ControlModifier);
    EXPECT_TRUE(a.wireframe->isChecked());
    EXPECT_FALSE(a.fill->isChecked());
    f.press(view, Qt::Key_3, Qt::ControlModifier);
    EXPECT_TRUE(a.points->isChecked());
    f.press(view, Qt::Key_1, Qt::ControlModifier);
    EXPECT_TRUE(a.fill->isChecked());
    // Fill again keeps Fill checked.
    f.press(view, Qt::Key_1, Qt::ControlModifier);
    EXPECT_TRUE(a.fill->isChecked());
    const bool lit = view->lighting();
    f.press(view, Qt::Key_4, Qt::ControlModifier);
    EXPECT_EQ(view->lighting(), !lit);
    EXPECT_EQ(a.lighting->isChecked(), !lit);

    f.press(view, Qt::Key_Tab);
    EXPECT_TRUE(view->isStereo());
    EXPECT_TRUE(a.stereo->isChecked());
    f.press(view, Qt::Key_Tab);
    EXPECT_FALSE(a.stereo->isChecked());

    const viewer::Site* first = f.scene.currentSite().get();
    f.press(view, Qt::Key_PageDown);
    EXPECT_NE(f.scene.currentSite().get(), first);
    f.press(view, Qt::Key_PageUp);
    EXPECT_EQ(f.scene.currentSite().get(), first);

    f.press(view, Qt::Key_F5);
    EXPECT_TRUE(view->isSlideShow());
    EXPECT_TRUE(a.slideShow->isChecked());
    f.press(view, Qt::Key_F5);
    EXPECT_FALSE(view->isSlideShow());
    EXPECT_TRUE(a.fullScreen->isChecked());
}

TEST(ViewerMainWindow, StartUpUpdateCheckFollowsTheSetting) {
    // A local address that refuses at once: the check never leaves the machine.
    const QString server = "https://127.0.0.1:9/";
    {
        WindowFixture f({{"main/check_updates", 0}, {"main/update_server", server}});
        EXPECT_FALSE(f.window->updateCheckTimer()->isActive());
        QTest::qWait(20);
        EXPECT_FALSE(f.window->updatesDialog()->requestSent());
        EXPECT_EQ(f.window->findChild<QNetworkAccessManager*>(), nullptr);

        f.window->actions().checkUpdates->trigger();
        EXPECT_TRUE(f.window->updatesDialog()->requestSent());
        EXPECT_TRUE(f.window->updatesDialog()->isVisible());
        // The request went through the window's own manager.
        EXPECT_EQ(f.window->findChild<QNetworkAccessManager*>(), f.window->networkAccessManager());
    }
    WindowFixture f({{"main/update_server", server}});
    ASSERT_TRUE(f.window->updateCheckTimer()->isActive());
    EXPECT_EQ(f.window->updateCheckTimer()->interval(), 5000);
    EXPECT_TRUE(f.window->updateCheckTimer()->isSingleShot());
    EXPECT_FALSE(f.window->updatesDialog()->requestSent());
    // Its time is up at once.
    f.window->updateCheckTimer()->start(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.window->updatesDialog()->requestSent(); }, kDisplayWaitMs))
        << "no update request within " << kDisplayWaitMs / 1000 << " s";
}

TEST(ViewerMainWindow, PreferencesAboutAndThumbnailReachTheirTargets) {
    WindowFixture f;
    int runs = 0;
    f.window->setPreferencesRunner([&](QWidget* parent) {
        ++runs;
        EXPECT_EQ(parent, f.window.get());
        f.ui.settings()->setValue("main/log_enable", 1);
        f.ui.settings()->setValue("main/log_path", f.ui.folder.filePath("viewer.log"));
        return false;
    });
    // The view starts with "main/fix_vertical_axis" (true when absent), then takes the dialog's value.
    ASSERT_TRUE(f.window->view()->cameraManipulator()->getVerticalAxisFixed());
    f.window->actions().preferences->trigger();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(f.window->view()->cameraManipulator()->getVerticalAxisFixed());
    EXPECT_EQ(f.window->consolePane()->logPath(), f.ui.folder.filePath("viewer.log"));

    f.window->actions().about->trigger();
    EXPECT_EQ(f.ui.dialogs, 1);

    ASSERT_TRUE(f.window->openPlaylist(f.playlist("tour.3dv")));
    f.show();
    viewer::ListSites& sites = *f.window->playlistPane()->siteList();
    ASSERT_EQ(sites.count(), 1);
    const std::unique_ptr<QMenu> menu =
        f.window->playlistPane()->siteMenu(sites.visualItemRect(sites.item(0)).center());
    ASSERT_FALSE(f.window->view()->thumbnailRequested());
    f.window->playlistPane()->actionSiteThumbnail->trigger();
    EXPECT_TRUE(f.window->view()->thumbnailRequested());
}

TEST(ViewerMainWindow, NewLanguageRetranslatesMenusPanesAndStatusBar) {
    // Stands for a translator installed at start-up: every text marked.
    struct MarkingTranslator : QTranslator {
        bool isEmpty() const override { return false; }
        QString translate(const char*, const char* source, const char*, int) const override {
            return QString("~") + source;
        }
    };
    WindowFixture f;
    MarkingTranslator marking;
    f.window->setTranslators(nullptr, &marking);
    QCoreApplication::installTranslator(&marking);
    QApplication::processEvents();
    // What start-up installed changes with the language: the window follows at once.
    f.window->statusBar()->clearMessage();
    f.window->actions().fileMenu->setTitle("&File");
    f.window->setLanguage("xx");
    // The change reaches the application, which passes it on to its windows.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return f.window->actions().fileMenu->title() == "~&File"; }, kDisplayWaitMs))
        << "the language change did not reach the window within " << kDisplayWaitMs / 1000 << " s";
    EXPECT_EQ(f.window->playlistPane()->windowTitle(), "~Playlist");
    EXPECT_EQ(f.window->consolePane()->windowTitle(), "~Console");
    EXPECT_EQ(f.window->statusBar()->currentMessage(), "~Ready");
    QCoreApplication::removeTranslator(&marking);
}

// A model of one tile: a box of side 2 at the origin.
class BoxDataset : public Dataset {
public:
    int kind() const override { return 0; }
    bool open(const std::string&) override { return true; }
    osg::ref_ptr<osg::Node> loadTile(int index) override {
        if (index != 1)
            return nullptr;
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        geode->addDrawable(new osg::ShapeDrawable(new osg::Box(osg::Vec3(), 2.0f)));
        return geode;
    }
    box3d tileBounds(int index) const override {
        return index <= 1 ? box3d{{-1, -1, -1}, {1, 1, 1}} : box3d::empty();
    }
    double tileResolution(int) const override { return 0; }
    std::vector<int> tileChildren(int index) const override {
        return index == 0 ? std::vector<int>{1} : std::vector<int>();
    }
    bool hasChildren(int index) const override { return index == 0; }
};

TEST(ViewerMainWindow, PlaylistHighlightsTheSiteTheSlideShowShows) {
    WindowFixture f;
    const auto first = f.scene.addSite(), second = f.scene.addSite();
    first->setTitle("Site 1");
    second->setTitle("Site 2");
    for (const auto& site : {first, second}) {
        auto dataset = std::make_shared<BoxDataset>();
        ASSERT_TRUE(dataset->load("/nowhere/box.tls"));
        site->addDataset(dataset);
        // The first flight is short, so that the show moves on after a few paints; the second
        // outlasts the test.
        const double end = site == first ? 0.05 : 10.0;
        auto track = std::make_shared<viewer::CameraTrack>();
        for (const double t : {0.0, end})
            track->insert(
                t, {osg::Vec3d(0, -10 + t / end, 0), osg::Quat(std::sqrt(0.5), 0, 0, std::sqrt(0.5)), ""});
        site->setCameraTrack(track);
    }
    f.show();
    viewer::ModelView* view = f.window->view();
    viewer::ListSites* list = f.window->playlistPane()->siteList();
    ASSERT_EQ(view->currentSite(), first);
    ASSERT_NE(list->currentItem(), nullptr);
    EXPECT_EQ(list->currentItem()->text(), "Site 1");
    // The user picks the first site in the list, then starts the show from the menu.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    QCoreApplication::processEvents();
    EXPECT_EQ(list->currentItem()->text(), "Site 1");
    double now = 1;
    view->setClock([&now] { return now; });
    f.window->actions().slideShow->trigger();
    ASSERT_TRUE(view->isSlideShow());
    for (int i = 0; i < 200 && view->currentSite() != second; ++i) {
        view->grabFramebuffer();
        QCoreApplication::processEvents();
        now += 0.007;
    }
    ASSERT_EQ(view->currentSite(), second);
    // The push slides the second site in over the first: checked once it is the only one shown.
    for (int i = 0; i < 50 && view->transitionProgress() > 0; ++i) {
        view->grabFramebuffer();
        QCoreApplication::processEvents();
        now += 0.007;
    }
    EXPECT_EQ(view->transitionProgress(), 0);
    EXPECT_EQ(view->currentSite(), second);
    ASSERT_NE(list->currentItem(), nullptr);
    EXPECT_EQ(list->currentItem()->text(), "Site 2");
    const QList<QListWidgetItem*> selected = list->selectedItems();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front()->text(), "Site 2");
    f.window->grab().save(QDir(LUMAK_SCREENSHOT_DIR).filePath("viewer_slide_show_playlist.png"));
    view->setSlideShow(false);
}

TEST(ViewerMainWindow, Screenshot) {
    // A window that was never shown comes and goes first: its view must leave OpenGL's entry
    // points to the next view.
    WindowFixture().window.reset();
    WindowFixture f;
    ASSERT_TRUE(f.window->openPlaylist(f.playlist("tour.3dv", 3)));
    QSignalSpy restored(f.window.get(), &viewer::MainWindow::restored);
    f.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return restored.count() > 0; }, kDisplayWaitMs))
        << "the window did not say it was restored within " << kDisplayWaitMs / 1000 << " s";
    EXPECT_EQ(restored.count(), 1);
    const QImage shot = f.window->grab().toImage();
    ASSERT_EQ(shot.size(), f.window->size() * f.window->devicePixelRatio());
    int differing = 0;
    for (int y = 0; y < shot.height(); y += 7)
        for (int x = 0; x < shot.width(); x += 7)
            differing += shot.pixel(x, y) != shot.pixel(0, 0);
    EXPECT_GT(differing, 100);
    EXPECT_TRUE(shot.save(QDir(LUMAK_SCREENSHOT_DIR).filePath("viewer_main_window.png")));
}
