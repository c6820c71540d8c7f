/*
 * Drives a real main window against a Scene and an ini file in a temporary folder, and checks what
 * a user would see: docks, full screen, help, the update check, the commands' dialogs and the
 * stereo view. Some tests open a window themselves once settings and scene are ready; the dialog
 * tests get theirs from a fixture that also keeps secrets in memory. Commands run through the
 * shared Actions object. A command with a modal dialog blocks its caller, so the code that answers
 * the dialog has to be on a timer before the command is triggered. Screenshots are saved along the
 * way, and a failed save fails the test.
 */
#include "gui/window/main_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <filesystem>
#include <functional>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDockWidget>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QSettings>
#include <QSlider>
#include <QStyle>
#include <QTabBar>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

#include "commands/secret_store.h"
#include "commands/ui_services.h"
#include "commands/upload_stub_server_test_util.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "formats/mesh/scene_mesh_test_models.h"
#include "foundation/startup/test_paths.h"
#include "gui/central/scan_view.h"
#include "gui/dialogs/add_photos_dialog.h"
#include "gui/dialogs/calibration/list_sensors.h"
#include "gui/dialogs/check_updates_dialog.h"
#include "gui/dialogs/lumak_program.h"
#include "gui/dialogs/merge_chunks_dialog.h"
#include "gui/dialogs/timeline_settings_dialog.h"
#include "gui/dialogs/upload_model_dialog.h"
#include "gui/panes/console_pane.h"
#include "gui/panes/photos_pane.h"
#include "gui/shell/actions.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/py_handler.h"
#include "gui/shell/scene.h"
#include "gui/views/model/model_view.h"
#include "gui/views/model/testing/display_test_application.h"
#include "gui/views/photo/photo_view.h"
#include "gui/window/window_services.h"
#include "tasks/photo_file_test_util.h"

#ifndef LUMAK_SCREENSHOT_DIR
// A build that names no folder gets its screenshots in the working directory. Saving an image
// creates no folders, so a folder named here has to exist already.
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace main_window_test {

// Base fixture that leaves opening the window to each test, so that settings and workspace can be
// prepared first. Tests keep the window in a local variable, which is destroyed before the scene
// held here.
class MainWindowTest : public TempFolderTest {
protected:
    // Declared ahead of scene, so the application exists by the time the scene is built and before
    // a test creates widgets.
    QApplication& app = model_view_testing::displayApplication();

    // The ini file lies in the test's temporary folder, so window layout and options do not mix
    // with the user's own settings. The caller owns the object and declares it before the window,
    // which is then destroyed first.
    std::unique_ptr<QSettings> settings() {
        return std::make_unique<QSettings>(QString::fromStdString(path("settings.ini")),
                                           QSettings::IniFormat);
    }
    // The fixed 1200 by 800 replaces whatever size the window chose for itself, so a test of the
    // initial placement has to build the window directly.
    std::unique_ptr<MainWindow> openWindow(QSettings& store) {
        auto window = std::make_unique<MainWindow>(scene, store);
        window->resize(1200, 800);
        window->show();
        // Visibility and dock layout settle through events; without this round the checks would
        // read a half-shown window.
        QApplication::processEvents();
        return window;
    }
    // The title of the front tab among the docks tabbed with dock.
    static QString frontTab(MainWindow& window, QDockWidget* dock) {
        // Qt creates the tab bars of tabbed docks itself and offers no way from a dock to its bar,
        // so the bar is found by a tab bearing the dock's title.
        for (QTabBar* bar : window.findChildren<QTabBar*>()) {
            for (int i = 0; i < bar->count(); ++i)
                if (bar->tabText(i) == dock->windowTitle())
                    return bar->tabText(bar->currentIndex());
        }
        // Reached when the dock is not tabbed with another; the empty title then fails the
        // comparison in the test.
        return QString();
    }
    // The order is workspace, timeline, reference, photos, console, and expected lists must follow
    // it. A dock lying behind another tab still counts as visible, so this tells hidden docks from
    // shown ones, not which tab is in front.
    static std::vector<bool> docksShown(MainWindow& window) {
        return {window.workspaceDock()->isVisible(), window.timelineDock()->isVisible(),
                window.referenceDock()->isVisible(), window.photosPane()->isVisible(),
                window.consolePane()->isVisible()};
    }

    Scene scene;
};

TEST_F(MainWindowTest, FirstRunDocksAndOneNetworkManager) {
    // The ini file is still empty, so the checks below see the default layout and not a restored
    // one.
    auto store = settings();
    auto window = openWindow(*store);
    EXPECT_EQ(MainWindow::instance(), window.get());
    EXPECT_EQ(window->toolbar()->objectName(), "Toolbar");
    EXPECT_EQ(window->dockWidgetArea(window->workspaceDock()), Qt::LeftDockWidgetArea);
    EXPECT_TRUE(window->tabifiedDockWidgets(window->workspaceDock()).contains(window->referenceDock()));
    EXPECT_EQ(frontTab(*window, window->workspaceDock()), "Workspace");
    EXPECT_EQ(window->dockWidgetArea(window->photosPane()), Qt::BottomDockWidgetArea);
    EXPECT_TRUE(window->tabifiedDockWidgets(window->photosPane()).contains(window->consolePane()));
    EXPECT_EQ(frontTab(*window, window->photosPane()), "Photos");
    // The timeline is the one dock hidden at first. Reference and console are true although their
    // tabs lie behind Workspace and Photos.
    EXPECT_EQ(docksShown(*window), (std::vector<bool>{true, false, true, true, true}));

    QNetworkAccessManager* manager = window->networkAccessManager();
    EXPECT_NE(manager, nullptr);
    // A second request must return the same object, not build another manager.
    EXPECT_EQ(window->networkAccessManager(), manager);
    EXPECT_EQ(QApplication::style()->pixelMetric(QStyle::PM_ToolBarIconSize),
              QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize));
    window.reset();
    // The static pointer has to be cleared with the window, or code asking for the instance later
    // would reach a destroyed object.
    EXPECT_EQ(MainWindow::instance(), nullptr);
}

// Without a stored geometry the first window takes most of its screen, centred; grown to the
// whole screen, as a maximised window is, the model view paints at its new size.
TEST_F(MainWindowTest, TheFirstWindowTakesMostOfTheScreenAndTheViewFollowsItsSize) {
    auto store = settings();
    scene.setWorkspace(Workspace::create());  // the program's empty document at start
    // Built directly because openWindow would resize it and hide the placement being tested.
    MainWindow window(scene, *store);
    window.show();
    // Showing a window posts layout and resize events that post further ones, so one round may not
    // bring the nested model view to its final size.
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    const QRect available = window.screen()->availableGeometry();
    const QRect first = window.geometry();
    // On a screen with 1280 by 1024 available, the window must be at least 1024 wide and 820 high,
    // as 0.8 times 1024 is 819.2.
    EXPECT_GE(first.width(), 0.8 * available.width());
    EXPECT_GE(first.height(), 0.8 * available.height());
    // QRect::center gives whole pixels, so an odd difference in size shifts it slightly; two
    // pixels of slack absorb that.
    EXPECT_LE(std::abs(first.center().x() - available.center().x()), 2);
    EXPECT_LE(std::abs(first.center().y() - available.center().y()), 2);
    EXPECT_TRUE(window.grab().save(QString(LUMAK_SCREENSHOT_DIR) + "/main_window_first.png"));

    ModelView* view = window.scanView()->modelView();
    ASSERT_NE(view, nullptr);
    const QSize before = view->size();
    // No window manager runs under the virtual display: the whole screen stands for maximised.
    window.setGeometry(available);
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    EXPECT_GT(view->width(), before.width());
    // The renderer and the viewpoint hold sizes apart from the widget's own. If one stayed behind
    // after a resize, the picture would be drawn for the old size.
    EXPECT_EQ(view->glRenderer().view.width, view->width());
    EXPECT_EQ(view->glRenderer().view.height, view->height());
    EXPECT_EQ(view->viewpoint().width, view->width());
    EXPECT_TRUE(window.grab().save(QString(LUMAK_SCREENSHOT_DIR) + "/main_window_maximised.png"));
    // Only the first window is placed: a new language keeps the size.
    const QRect grown = window.geometry();
    QEvent languageChange(QEvent::LanguageChange);
    // sendEvent delivers at once and does not take ownership, which is why the event may live on
    // the stack.
    QApplication::sendEvent(&window, &languageChange);
    QApplication::processEvents();
    EXPECT_EQ(window.geometry(), grown);
    scene.setWorkspace(nullptr);
}

TEST_F(MainWindowTest, FullScreenHidesTheDocksAndClosingInItKeepsTheLayoutBefore) {
    auto store = settings();
    auto window = openWindow(*store);
    // The layout is made to differ from the default in two places, giving true, true, true, true,
    // false. A window that merely fell back to its defaults would therefore fail the comparisons
    // below.
    window->timelineDock()->show();
    window->consolePane()->hide();
    const std::vector<bool> before = docksShown(*window);

    // The same slot enters and leaves full screen, so each call flips the state.
    window->onFullScreen();
    QApplication::processEvents();
    EXPECT_TRUE(window->isFullScreen());
    EXPECT_EQ(docksShown(*window), (std::vector<bool>(5, false)));
    EXPECT_TRUE(window->toolbar()->isVisible());
    window->onFullScreen();
    QApplication::processEvents();
    EXPECT_FALSE(window->isFullScreen());
    EXPECT_EQ(docksShown(*window), before);

    // Closed while in full screen: the next window comes back with the docks from before.
    window->onFullScreen();
    QApplication::processEvents();
    // The layout can reach the next window through the store alone. The docks are hidden at this
    // moment, so saving what is visible now would bring back a window without docks.
    window->close();
    window.reset();
    auto next = openWindow(*store);
    EXPECT_EQ(docksShown(*next), before);
}

// Help > Contents shows the guide built into the program, in one window however often it is asked.
TEST_F(MainWindowTest, HelpContentsShowsTheBuiltInGuide) {
    auto store = settings();
    store->setValue("main/check_updates", 0);
    auto window = openWindow(*store);
    ScriptedDialogs dialogs;
    Actions::instance().actHelpContents->trigger();
    // The second trigger must bring up the existing window again; a second window would make the
    // count of children named helpWindow two.
    Actions::instance().actHelpContents->trigger();
    QApplication::processEvents();
    // ScriptedDialogs records message boxes, so an empty list means the guide opened without an
    // error message.
    EXPECT_TRUE(dialogs.boxes.empty());
    const QList<QDialog*> helps = window->findChildren<QDialog*>("helpWindow");
    ASSERT_EQ(helps.size(), 1);
    QDialog& help = *helps[0];
    EXPECT_TRUE(help.isVisible());
    EXPECT_EQ(help.windowTitle(), "Lumakorde Help");
    const QString text = help.findChild<QTextBrowser*>()->toPlainText();
    for (const char* heading : {"A first project", "Where settings and files go", "Network processing"})
        EXPECT_TRUE(text.contains(heading)) << heading;
    EXPECT_TRUE(text.contains("Workflow > Align Photos..."));
    // Asterisks left in the plain text would mean the guide's markup was shown raw instead of
    // being rendered.
    EXPECT_FALSE(text.contains("**")) << "the guide shows as formatted text";
    ASSERT_TRUE(help.grab().save(QString(LUMAK_SCREENSHOT_DIR) + "/help_contents.png"));
}

TEST_F(MainWindowTest, UpdateCheckFailsSafely) {
    auto store = settings();
    // Only HTTPS is asked: any other address counts as a failed check, with nothing sent.
    store->setValue("main/update_server", "http://updates.velmoro.com/");
    store->setValue("main/check_updates", 0);
    auto window = openWindow(*store);
    ScriptedDialogs dialogs;

    // The refusal of the plain http address is known at once, so the checks follow without waiting
    // on the event loop.
    window->onCheckForUpdates();
    CheckUpdatesDialog& updates = *window->updatesDialog();
    EXPECT_FALSE(updates.requestSent());
    EXPECT_TRUE(updates.isVisible());
    EXPECT_TRUE(updates.statusText().startsWith("An error occurred while checking for updates."));
    EXPECT_EQ(updates.versionText(), "Latest version: unknown");
    updates.hide();

    // Answers: the download link is always ours.
    updates.takeAnswer("1.1.6.2038\n");
    // takeAnswer hands the dialog a server's reply without a network. The trailing newline is
    // tolerated, and a version that is not newer leaves the hidden dialog hidden.
    EXPECT_EQ(updates.statusText(), "No update required.");
    EXPECT_FALSE(updates.isVisible());
    updates.takeAnswer("1.2.0.100");
    EXPECT_TRUE(updates.isVisible());
    // The link comes from the program's own data, so a reply can announce a version but cannot
    // choose where the user is sent.
    EXPECT_TRUE(updates.linkText().contains(lumakProgram().downloadLink));
    EXPECT_EQ(updates.versionText(), "Latest version: 1.2.0.100");
    updates.hide();

    // One unreadable part spoils the whole version: the x in 1.2.x.4 gives four zeros, as do the
    // HTML page and the empty reply. Such a reply then ranks below real versions and offers no
    // update.
    const struct {
        const char* text;
        CheckUpdatesDialog::Version version;
    } answers[] = {{"1.1.6.2039", {1, 1, 6, 2039}},
                   {"<html>https://elsewhere/</html>", {0, 0, 0, 0}},
                   {"1.2.3", {1, 2, 3, 3}},
                   {"1.2.x.4", {0, 0, 0, 0}},
                   {"", {0, 0, 0, 0}}};
    for (const auto& answer : answers)
        EXPECT_EQ(CheckUpdatesDialog::parseVersion(answer.text), answer.version) << answer.text;
    EXPECT_TRUE(CheckUpdatesDialog::isNewer({1, 1, 7, 0}, lumakProgram().installed));
    // Parts are compared from the left, so the 5 in third place decides and the large 9999 after
    // it does not count.
    EXPECT_FALSE(CheckUpdatesDialog::isNewer({1, 1, 5, 9999}, lumakProgram().installed));
}

// ---- The commands' dialogs through the window ----

// Answers the first modal dialog of type T once it shows, then stops looking.
template <class T>
void answerModal(std::function<void(T&)> answer) {
    // Call this before the command that opens the dialog: the command blocks, but the dialog's own
    // event loop still fires the timer. The timer has no parent and outlives this call, so
    // variables captured by the answer must live until the dialog has been answered.
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        // With no modal dialog, or one of another type, the cast gives null and the timer tries
        // again 20 ms later.
        if (T* dialog = dynamic_cast<T*>(QApplication::activeModalWidget())) {
            // Stopped before answering, because the answer may process events and would otherwise
            // be entered a second time. deleteLater is needed since this code runs inside the
            // timer's own signal.
            timer->stop();
            timer->deleteLater();
            answer(*dialog);
        }
    });
    timer->start();
}

// The window's services with their secrets held in memory instead of the platform's keyring;
// installed for the scripts first, they are the ones the window adopts.
class MemorySecretServices : public WindowServices {
public:
    SecretStore& secretStore() override { return secrets; }
    // Public so that a test can put in a key beforehand and read back what the program stored.
    MemorySecretStore secrets;
};

// Fixture with a window already open over an empty workspace, for tests that run commands. Its
// set-up order matters: settings, workspace and services are ready before the window is built.
class WindowDialogsTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        store = settings();
        store->setValue("main/check_updates", 0);
        scene.setWorkspace(Workspace::create());
        services = std::make_shared<MemorySecretServices>();
        // Has to come before the window is constructed, or the window would not find these
        // services to adopt and the tests would work on the real keyring.
        setPyHandler(services);
        window = std::make_unique<MainWindow>(scene, *store);
        window->resize(1200, 800);
        window->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        // The window goes first because it works with the services and the store. The handler is
        // then cleared so that it does not carry these services into the next test, and the store,
        // which writes its file when destroyed, goes before the folder's own tear-down.
        window.reset();
        setPyHandler(nullptr);
        services.reset();
        store.reset();
        MainWindowTest::TearDown();
    }

    std::unique_ptr<QSettings> store;
    std::shared_ptr<MemorySecretServices> services;
    std::unique_ptr<MainWindow> window;
};

TEST_F(WindowDialogsTest, ADialogNotBuiltYetKeepsTheValuesAndSaysInTheConsoleWhatRan) {
    const QVariantMap filled{{"downscale", 4}, {"filter_mode", 2}};
    // A separate copy, so that a change made by execDialog shows up against the untouched
    // original.
    QVariantMap values = filled;
    EXPECT_TRUE(window->execDialog("ExportShapesDialog", values));
    EXPECT_EQ(values, filled);
    // QVariantMap keeps its keys sorted, which fixes the order in this line: downscale before
    // filter_mode.
    EXPECT_TRUE(window->consolePane()->text().contains(
        "ExportShapesDialog: no dialog yet, running with downscale=4, filter_mode=2"));
}

// The timeline's Settings asked for by name open the dialog the timeline pane opens, over the
// window, and no stand-in line.
TEST_F(WindowDialogsTest, TheTimelineSettingsOpenThePanesDialog) {
    QVariantMap values{{"frame_rate", 25}};
    bool shown = false;
    answerModal<TimelineSettingsDialog>([&](TimelineSettingsDialog& dialog) {
        shown = true;
        EXPECT_EQ(dialog.parentWidget(), window.get());
        // The 25 passed in the map must arrive in the dialog's control, which shows that the
        // values are loaded and not replaced by defaults.
        EXPECT_EQ(dialog.sliderFrameRate->value(), 25);
        EXPECT_TRUE(
            dialog.grab().toImage().save(QString(LUMAK_SCREENSHOT_DIR) + "/window_timeline_settings.png"));
        dialog.reject();
    });
    // False reports the rejected dialog, unlike the missing dialog above, which counts as
    // accepted.
    EXPECT_FALSE(window->execDialog("TimelineSettingsDialog", values));
    // The checks inside the answer run only if the dialog appears; without this flag a dialog that
    // never opened could go unnoticed.
    EXPECT_TRUE(shown);
    EXPECT_FALSE(window->consolePane()->text().contains("no dialog yet"));
}

TEST_F(WindowDialogsTest, AddingAFolderWithTwoPossibleLayoutsShowsTheLayoutChooser) {
    const std::filesystem::path folder = path("shots");
    std::filesystem::create_directories(folder);
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        ASSERT_TRUE(photo_file_fixtures::writeJpeg((folder / name).string(), 32, 24, nullptr));
    ScriptedDialogs dialogs;
    // Answers the folder picker with one selection holding one path. The layout chooser that
    // follows is a real dialog and is answered by answerModal.
    dialogs.fileAnswers = {{QString::fromStdString(folder.string())}};
    QStringList titles;
    answerModal<AddPhotosDialog>([&](AddPhotosDialog& chooser) {
        for (int i = 0; i < chooser.list()->count(); ++i)
            titles << chooser.list()->item(i)->text();
        EXPECT_TRUE(
            chooser.grab().toImage().save(QString(LUMAK_SCREENSHOT_DIR) + "/window_layout_chooser.png"));
        // The first row makes a camera of each file, hence the three cameras expected below; the
        // other layout would give a single camera.
        chooser.list()->setCurrentRow(0);
        chooser.accept();
    });
    Actions::instance().actFolderAdd->trigger();
    // One folder: a camera from each file, or the folder as one camera of several frames.
    ASSERT_EQ(titles.size(), 2) << titles.join(" | ").toStdString();
    ASSERT_EQ(scene.workspace()->chunkCount(), 1u);
    EXPECT_EQ(scene.workspace()->chunk(0)->cameraCount(), 3u);
}

TEST_F(WindowDialogsTest, UploadModelShowsTheUploadDialogAndKeepsAndSendsTheRememberedKey) {
    // The stub server lives in the inner block, so it is gone before the trust in its certificate
    // is withdrawn at the end.
    upload_stub::trustTestCa(true);
    {
        upload_stub::StubServer stub({200, R"({"result":{"id":"m1"}})"});
        // Points the upload at the stub, so the request stays on this machine.
        store->setValue("upload/sketchfab_api_address", stub.address());
        store->setValue("upload/sketchfab_web_address", "https://web.test/");
        services->secrets.secrets["upload/token_sketchfab"] = "remembered-key";
        const std::shared_ptr<Chunk> chunk = scene.workspace()->createChunk();
        chunk->addFrame();
        // The upload command is enabled once the active chunk has a model, so chunk, frame and
        // model are put in place first.
        chunk->frame()->setModel(scene_mesh_test::twoPages());
        scene.workspace()->setActiveChunk(chunk);
        QAction* upload = Actions::instance().actUploadModel;
        // The action is enabled from the event loop, not at once. The wait is limited to 200
        // rounds of about 10 ms, so an action that stays disabled ends in the assertion below
        // instead of a hang.
        for (int i = 0; i < 200 && !upload->isEnabled(); ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        ScriptedDialogs dialogs;
        QString shownKey;
        bool remembered = false;
        answerModal<UploadModelDialog>([&](UploadModelDialog& dialog) {
            // Copied out here because the dialog may no longer exist once the trigger returns.
            shownKey = dialog.tokenEdit()->text();
            remembered = dialog.rememberBox()->isChecked();
            dialog.titleEdit()->setText("Tree");
            dialog.accept();
        });
        ASSERT_TRUE(upload->isEnabled());
        // Returns after the dialog is closed and the upload has run, so the stub's requests can be
        // read straight away.
        upload->trigger();
        EXPECT_EQ(shownKey, "remembered-key");
        EXPECT_TRUE(remembered);
        EXPECT_EQ(services->secrets.secrets["upload/token_sketchfab"], "remembered-key");
        // The key belongs in the secret store; in the ini file it would be readable as plain text.
        EXPECT_FALSE(store->contains("upload/token_sketchfab"));
        const std::vector<upload_stub::Request> requests = stub.requests();
        ASSERT_EQ(requests.size(), 1u);
        QByteArray sent;
        // The key travels as the form part named token. If that part is missing, sent stays empty
        // and the comparison fails.
        for (const upload_stub::Part& part : requests[0].parts)
            if (part.name == "token")
                sent = part.body;
        EXPECT_EQ(sent, "remembered-key");
        EXPECT_EQ(store->value("upload/title").toString(), "Tree");
    }
    upload_stub::trustTestCa(false);
}

TEST_F(WindowDialogsTest, MergeChunksOfALocalProjectThroughItsDialog) {
    // Without references no chunk is preselected; the user checks both and merges them.
    for (const char* label : {"North", "South"}) {
        // Two cameras in each of the two chunks, so the merged chunk must hold 2 + 2 = 4.
        const std::shared_ptr<Chunk> chunk = scene.workspace()->createChunk();
        chunk->setLabel(label);
        chunk->addFrame();
        chunk->addCamera();
        chunk->addCamera();
    }
    QAction* merge = Actions::instance().actMergeChunks;
    for (int i = 0; i < 200 && !merge->isEnabled(); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(merge->isEnabled());
    ScriptedDialogs dialogs;
    // Starts with a key in it, so the check for an empty set passes only if the dialog ran and
    // overwrote it.
    std::set<std::int32_t> preselected{-1};
    answerModal<MergeChunksDialog>([&](MergeChunksDialog& dialog) {
        preselected = dialog.checkedKeys();
        for (int i = 0; i < dialog.chunkTree()->topLevelItemCount(); ++i)
            dialog.chunkTree()->topLevelItem(i)->setCheckState(0, Qt::Checked);
        dialog.accept();
    });
    merge->trigger();
    EXPECT_TRUE(preselected.empty());
    EXPECT_TRUE(dialogs.boxes.empty());
    // Merging adds a chunk and keeps its sources, 2 + 1 = 3, with the new one last at index 2.
    ASSERT_EQ(scene.workspace()->chunkCount(), 3u);
    EXPECT_EQ(scene.workspace()->chunk(2)->label(), "Merged Chunk");
    EXPECT_EQ(scene.workspace()->chunk(2)->cameraCount(), 4u);
}

}  // namespace main_window_test

namespace main_window_test {

// The Tools entries with a slot of the window, and the wand's Options...: each click opens its
// dialog (shown, shot and answered as a user would) or does its work; none is silent.
TEST_F(MainWindowTest, ToolsEntriesOpenTheirDialogsOrDoTheirWork) {
    auto store = settings();
    scene.setWorkspace(Workspace::create());
    auto window = openWindow(*store);
    Actions& a = Actions::instance();
    const auto withMesh = [this] {
        const std::shared_ptr<Chunk> chunk = scene.workspace()->createChunk();
        scene.workspace()->setActiveChunk(chunk);
        chunk->frame()->setModel(scene_mesh_test::grid(2, 2));
        return chunk;
    };

    // The dialog answered: its object name, and what the answer did.
    std::vector<QString> shown;
    // Shared between the poll and the loop over the rows: the loop sets it before each trigger and
    // the poll calls it while the dialog is open.
    std::function<void(QDialog&)> answer;
    QTimer poll;
    // Unlike answerModal, this one timer serves the whole table and keeps running between rows.
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Progress dialogs on the way are left to run.
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        const QStringList answered{"MeshStatisticsDialog", "MagicWandDialog", "PreferencesDialog",
                                   "CalibrationDialog"};
        if (!dialog || !answered.contains(dialog->objectName()))
            return;
        shown.push_back(dialog->objectName());
        QApplication::processEvents();
        EXPECT_TRUE(
            dialog->grab().save(QString(LUMAK_SCREENSHOT_DIR) + "/tools_" + dialog->objectName() + ".png"));
        EXPECT_EQ(dialog->parentWidget(), window.get());
        // A row without an answer of its own has its dialog cancelled, which also ends the
        // blocking trigger.
        if (answer)
            answer(*dialog);
        else
            dialog->reject();
    });
    poll.start();

    // Each row prepares the scene, triggers its action, and compares the names of the dialogs that
    // opened; an empty list means the work is done without one. The rows depend on their order:
    // later ones use the chunk made by the first, and the cancelled wand row expects the tolerance
    // left by the accepted one.
    const struct Row {
        const char* what;
        QAction* action;
        std::function<void()> before;
        std::function<void(QDialog&)> answer;
        std::vector<QString> dialogs;
        std::function<void()> check;
    } rows[] = {
        {"mesh statistics of a chunk with a mesh",
         a.actMeshStatistics,
         [&] { withMesh(); },
         nullptr,
         {"MeshStatisticsDialog"},
         nullptr},
        {"reset region",
         a.actResetRegion,
         [&] {
             // A region far from the origin, so that a reset which did nothing would be noticed.
             Region away;
             away.center = vector3d(100, 100, 100);
             away.size = vector3d(1, 1, 1);
             scene.activeChunk()->setRegion(away);
         },
         nullptr,
         {},
         [&] {
             // Without tie points the default region is the null one.
             const Region region = scene.activeChunk()->frameBase()->region();
             EXPECT_TRUE(region.isNull());
             EXPECT_EQ(region.center.x, 0.0);
         }},
        {"wand options accepted",
         a.actWandOptions,
         nullptr,
         [](QDialog& dialog) {
             dialog.findChild<QSlider*>("sliderTolerance")->setValue(40);
             dialog.accept();
         },
         {"MagicWandDialog"},
         [&] {
             // Accepting must change both the value in use and the stored one.
             EXPECT_EQ(photo_view::wandTolerance(), 40);
             EXPECT_EQ(store->value("main/wand_tolerance").toInt(), 40);
         }},
        {"wand options cancelled",
         a.actWandOptions,
         nullptr,
         [](QDialog& dialog) {
             // Moved to 70 and then cancelled, so the 40 accepted in the row before must still
             // hold.
             dialog.findChild<QSlider*>("sliderTolerance")->setValue(70);
             dialog.reject();
         },
         {"MagicWandDialog"},
         [&] { EXPECT_EQ(photo_view::wandTolerance(), 40); }},
        {"camera calibration, a group renamed and accepted",
         a.actToolsCalibration,
         [&] {
             const std::shared_ptr<Chunk> chunk = scene.activeChunk();
             const std::shared_ptr<Sensor> sensor = chunk->addSensor();
             sensor->setLabel("Body");
             sensor->setResolution(600, 400);
             // A camera is tied to the sensor so that the dialog has a group to list and rename.
             chunk->addCamera()->setSensor(sensor);
         },
         [](QDialog& dialog) {
             auto* list = dialog.findChild<ListSensors*>("listSensors");
             ASSERT_TRUE(list && list->currentRecord());
             // Changes the dialog's record, not the sensor; the new label reaches the chunk when
             // the dialog is accepted.
             list->currentRecord()->label = "Renamed";
             dialog.accept();
         },
         {"CalibrationDialog"},
         [&] {
             const std::shared_ptr<Chunk> chunk = scene.activeChunk();
             bool renamed = false;
             for (const std::shared_ptr<Sensor>& sensor : chunk->sensors())
                 renamed = renamed || sensor->label() == "Renamed";
             EXPECT_TRUE(renamed);
         }},
        {"preferences",
         a.actToolsPreferences,
         [] {
             // These go to the application's default settings, not to the test's ini file, which
             // is why the check has to remove them again. The dialog is cancelled, so the log path
             // can only come from rereading the settings afterwards.
             QSettings().setValue("main/log_enable", 1);
             QSettings().setValue("main/log_path", "/tmp/lumak_tools_log.txt");
         },
         nullptr,
         {"PreferencesDialog"},
         [&] {
             // Reread whatever the answer.
             EXPECT_EQ(window->consolePane()->logPath(), "/tmp/lumak_tools_log.txt");
             QSettings().remove("main/log_enable");
             QSettings().remove("main/log_path");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.before)
            row.before();
        // Brings the actions' enabled state up to date with what the row has just changed in the
        // scene.
        window->onUpdateUI();
        // Qt ignores a trigger on a disabled action, so without this check a row that expects no
        // dialog could fail for an unclear reason.
        ASSERT_TRUE(row.action->isEnabled());
        shown.clear();
        answer = row.answer;
        // Blocks while a dialog is open and returns after the poll has answered it, so shown is
        // complete on the next line.
        row.action->trigger();
        EXPECT_EQ(shown, row.dialogs);
        if (row.check)
            row.check();
    }
    // Camera calibration needs a chunk: off without one, and silent when triggered anyway.
    scene.setWorkspace(Workspace::create());
    window->onUpdateUI();
    EXPECT_FALSE(a.actToolsCalibration->isEnabled());
    shown.clear();
    a.actToolsCalibration->trigger();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_TRUE(shown.empty());
    poll.stop();
    scene.setWorkspace(nullptr);
}

// The stereo mode and base of the central model view at run time: read back, the mode set only
// when it differs (Mesa has no stereo buffers, so hardware stereo is not taken), and a new base
// repaints the view into another frame.
TEST_F(MainWindowTest, StereoModeAndBaseAtRunTime) {
    auto store = settings();
    scene.setWorkspace(Workspace::create());
    // A model with depth: a grid whose far side rises away from the camera.
    const std::shared_ptr<Chunk> chunk = scene.workspace()->createChunk();
    const std::shared_ptr<MeshModel> model = scene_mesh_test::grid(4, 4);
    // Height follows x, so a vertex at x = 1 is raised to z = 2. With points at different depths,
    // the two eyes' images shift by different amounts when the base changes.
    for (MeshVertex& v : model->mesh().vertices)
        v.z = 2 * v.x;
    chunk->frame()->setModel(model);
    scene.workspace()->setActiveChunk(chunk);
    auto window = openWindow(*store);
    ModelView* view = window->scanView()->modelView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(window->modelViewStereoMode(), 0);
    window->setModelViewStereoMode(0);
    EXPECT_EQ(window->scanView()->modelView(), view) << "an unchanged mode keeps the view";

    // The layout settles first, so that both frames have the view's final size.
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    view->resetView();
    view->setStereoEnabled(true);
    window->setModelViewStereoParameter(0.2);
    EXPECT_DOUBLE_EQ(view->stereoBase(), 0.2);
    // This draws the frame anew for the image, so it would show a new base even if the widget were
    // never repainted. That is why paint events are counted separately below.
    const QImage narrow = view->grabFramebuffer();
    int paints = 0;
    struct PaintCounter : QObject {
        int& count;
        explicit PaintCounter(int& c) : count(c) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                ++count;
            // False lets the event go on to the view; true would swallow the paint being counted.
            return false;
        }
    } counter(paints);
    // Installed after the first grab, so the count covers what follows the change of base.
    view->installEventFilter(&counter);
    window->setModelViewStereoParameter(8.0);
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
    view->removeEventFilter(&counter);
    EXPECT_GT(paints, 0);
    EXPECT_DOUBLE_EQ(view->stereoBase(), 8.0);
    const QImage wide = view->grabFramebuffer();
    // Images of different sizes are unequal anyway, so the sizes must match for the next check to
    // say something about the drawing.
    EXPECT_EQ(wide.size(), narrow.size());
    EXPECT_NE(wide, narrow);
    EXPECT_TRUE(wide.save(QString(LUMAK_SCREENSHOT_DIR) + "/stereo_wide_base.png"));

    // Hardware stereo rebuilds the view for a stereo format; Mesa has none, so the new view says
    // so and stays in anaglyph mode, its photo filters still reaching the photos pane.
    ScriptedDialogs boxes;
    window->setModelViewStereoMode(1);
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    // Fetched again because the rebuild replaces the view; the earlier pointer must not be used
    // from here on.
    ModelView* rebuilt = window->scanView()->modelView();
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(window->modelViewStereoMode(), 0);
    // The filters are set on the view object itself, so a rebuilt view has to be given them again
    // or its photo filter commands would lead nowhere.
    EXPECT_TRUE(rebuilt->photoFilters.byPoint && rebuilt->photoFilters.bySelection &&
                rebuilt->photoFilters.byPoints && rebuilt->photoFilters.byMarkers);
    // Must hold before the first box is read, and also shows that the refusal is reported once.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Stereo mode is not supported. Please check your hardware configuration.");
    scene.setWorkspace(nullptr);
}

}  // namespace main_window_test
