#include "gui/window/main_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QDockWidget>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTabBar>
#include <QToolBar>

#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "foundation/startup/test_paths.h"
#include "gui/central/scan_view.h"
#include "gui/panes/console_pane.h"
#include "gui/panes/photos_pane.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/scene.h"
#include "gui/views/model/model_view.h"
#include "gui/views/model/testing/display_test_application.h"
#include "gui/window/check_updates_dialog.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace main_window_test {

class MainWindowTest : public TempFolderTest {
protected:
    QApplication& app = model_view_testing::displayApplication();

    std::unique_ptr<QSettings> settings() {
        return std::make_unique<QSettings>(QString::fromStdString(path("settings.ini")),
                                           QSettings::IniFormat);
    }
    std::unique_ptr<MainWindow> openWindow(QSettings& store) {
        auto window = std::make_unique<MainWindow>(scene, store);
        window->resize(1200, 800);
        window->show();
        QApplication::processEvents();
        return window;
    }
    // The title of the front tab among the docks tabbed with dock.
    static QString frontTab(MainWindow& window, QDockWidget* dock) {
        for (QTabBar* bar : window.findChildren<QTabBar*>()) {
            for (int i = 0; i < bar->count(); ++i)
                if (bar->tabText(i) == dock->windowTitle())
                    return bar->tabText(bar->currentIndex());
        }
        return QString();
    }
    static std::vector<bool> docksShown(MainWindow& window) {
        return {window.workspaceDock()->isVisible(), window.timelineDock()->isVisible(),
                window.referenceDock()->isVisible(), window.photosPane()->isVisible(),
                window.consolePane()->isVisible()};
    }

    Scene scene;
};

TEST_F(MainWindowTest, FirstRunDocksAndOneNetworkManager) {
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
    EXPECT_EQ(docksShown(*window), (std::vector<bool>{true, false, true, true, true}));

    QNetworkAccessManager* manager = window->networkAccessManager();
    EXPECT_NE(manager, nullptr);
    EXPECT_EQ(window->networkAccessManager(), manager);
    EXPECT_EQ(QApplication::style()->pixelMetric(QStyle::PM_ToolBarIconSize),
              QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize));
    window.reset();
    EXPECT_EQ(MainWindow::instance(), nullptr);
}

// Without a stored geometry the first window takes most of its screen, centred; grown to the
// whole screen, as a maximised window is, the model view paints at its new size.
TEST_F(MainWindowTest, TheFirstWindowTakesMostOfTheScreenAndTheViewFollowsItsSize) {
    auto store = settings();
    scene.setWorkspace(Workspace::create());  // the program's empty document at start
    MainWindow window(scene, *store);
    window.show();
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    const QRect available = window.screen()->availableGeometry();
    const QRect first = window.geometry();
    EXPECT_GE(first.width(), 0.8 * available.width());
    EXPECT_GE(first.height(), 0.8 * available.height());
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
    EXPECT_EQ(view->glRenderer().view.width, view->width());
    EXPECT_EQ(view->glRenderer().view.height, view->height());
    EXPECT_EQ(view->viewpoint().width, view->width());
    EXPECT_TRUE(window.grab().save(QString(LUMAK_SCREENSHOT_DIR) + "/main_window_maximised.png"));
    // Only the first window is placed: a new language keeps the size.
    const QRect grown = window.geometry();
    QEvent languageChange(QEvent::LanguageChange);
    QApplication::sendEvent(&window, &languageChange);
    QApplication::processEvents();
    EXPECT_EQ(window.geometry(), grown);
    scene.setWorkspace(nullptr);
}

TEST_F(MainWindowTest, FullScreenHidesTheDocksAndClosingInItKeepsTheLayoutBefore) {
    auto store = settings();
    auto window = openWindow(*store);
    window->timelineDock()->show();
    window->consolePane()->hide();
    const std::vector<bool> before = docksShown(*window);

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
    window->close();
    window.reset();
    auto next = openWindow(*store);
    EXPECT_EQ(docksShown(*next), before);
}

TEST_F(MainWindowTest, HelpAndUpdateCheckFailSafely) {
    auto store = settings();
    // Only HTTPS is asked: any other address counts as a failed check, with nothing sent.
    store->setValue("main/update_server", "http://updates.velmoro.com/");
    store->setValue("main/check_updates", 0);
    auto window = openWindow(*store);
    ScriptedDialogs dialogs;
    window->onHelpContents();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Failed to launch help.");
    EXPECT_EQ(dialogs.boxes[0].parent, window.get());

    window->onCheckForUpdates();
    CheckUpdatesDialog& updates = *window->updatesDialog();
    EXPECT_FALSE(updates.requestSent());
    EXPECT_TRUE(updates.isVisible());
    EXPECT_TRUE(updates.statusText().startsWith("An error occured while checking for updates."));
    EXPECT_EQ(updates.versionText(), "Latest version: unknown");
    updates.hide();

    // Answers: the download link is always ours.
    updates.takeAnswer("1.1.6.2038\n");
    EXPECT_EQ(updates.statusText(), "No update required.");
    EXPECT_FALSE(updates.isVisible());
    updates.takeAnswer("1.2.0.100");
    EXPECT_TRUE(updates.isVisible());
    EXPECT_TRUE(updates.statusText().contains(CheckUpdatesDialog::kDownloadLink));
    EXPECT_EQ(updates.versionText(), "Latest version: 1.2.0.100");
    updates.hide();

    const struct {
        const char* text;
        CheckUpdatesDialog::Version version;
    } answers[] = {{"1.1.6.2039", {1, 1, 6, 2039}},
                   {"<html>https://elsewhere/</html>", {0, 0, 0, 0}},
                   {"1.2.3", {0, 0, 0, 0}},
                   {"1.2.x.4", {0, 0, 0, 0}},
                   {"", {0, 0, 0, 0}}};
    for (const auto& answer : answers)
        EXPECT_EQ(CheckUpdatesDialog::parseVersion(answer.text), answer.version) << answer.text;
    EXPECT_TRUE(CheckUpdatesDialog::isNewer({1, 1, 7, 0}));
    EXPECT_FALSE(CheckUpdatesDialog::isNewer({1, 1, 5, 9999}));
}

}  // namespace main_window_test
