/*
 * Tests Actions on real Qt menus and a real toolbar, with a fake ui that supplies the settings.
 * Each test makes sure of the application first, then creates the actions, then the menus, and
 * reads the results back from the widgets without showing a window.
 */
#include "viewer/gui/actions.h"

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QMenuBar>
#include <QToolBar>

#include "viewer/gui/gui_test_support.h"

namespace {

// The File menu's entries between Save Playlist and Exit that show.
QStringList visibleRecentPart(const viewer::Actions& actions) {
    // Separators are listed as "--", so the result pins their place as well as the texts.
    // isVisible is a property of the action itself, so the menu need not be open.
    QStringList shown;
    bool inside = false;
    for (QAction* a : actions.fileMenu->actions()) {
        if (a == actions.savePlaylist.data()) {
            inside = true;
            continue;
        }
        // The walk stops at Exit, so the separator just before it is still counted.
        if (a == actions.exit.data())
            break;
        if (inside && a->isVisible())
            shown << (a->isSeparator() ? QString("--") : a->text());
    }
    return shown;
}

}  // namespace

// Covers an empty list, a single entry and more entries than there are slots.
TEST(ViewerActions, RecentFilesShowAtMostFiveNumbered) {
    gui_test::application();
    struct Case {
        int stored;
        QStringList shown;
    };
    // With 7 stored files, the first is tour.3dv and the others are p1 to p6; five slots end at
    // p4, so p5 and p6 are not shown.
    const Case cases[] = {
        {0, {"--"}},
        {1, {"--", "&1 tour.3dv", "--"}},
        {7, {"--", "&1 tour.3dv", "&2 p1.3dv", "&3 p2.3dv", "&4 p3.3dv", "&5 p4.3dv", "--"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        gui_test::FakeUi ui;
        QStringList files;
        for (int i = 0; i < c.stored; ++i)
            files << (i == 0 ? QString("/data/tours/tour.3dv") : QString("/data/p%1.3dv").arg(i));
        // Has to be stored before createMenus, which reads the list at its end.
        ui.settings()->setValue("recentFileList", files);
        QMainWindow window;
        viewer::Actions actions(ui);
        actions.createActions(&window);
        actions.createMenus(window.menuBar());
        // No recent entries: the one separator above Exit and none above them.
        EXPECT_EQ(visibleRecentPart(actions), c.shown);
        EXPECT_EQ(actions.recentSeparator->isVisible(), c.stored > 0);
        // Only the filled slots are compared: for 7 stored files the indices 0 to 4.
        for (int i = 0; i < std::min(c.stored, 5); ++i) {
            EXPECT_EQ(actions.recentFiles[size_t(i)]->statusTip(), files[i]);
            EXPECT_EQ(actions.recentFiles[size_t(i)]->data().toString(), files[i]);
        }
    }
}

// Samples the properties set by createActions, then compares the order of the menu bar and the
// toolbar.
TEST(ViewerActions, TextsKeysMenusAndToolbar) {
    gui_test::application();
    gui_test::FakeUi ui;
    QMainWindow window;
    viewer::Actions actions(ui);
    actions.createActions(&window);
    auto* pane = new QAction("Playlist", &window);
    // Appended before createMenus, because the Panes menu takes the toggles only then.
    actions.paneToggles << pane;
    actions.createMenus(window.menuBar());
    QToolBar toolbar;
    actions.fillToolBar(&toolbar);

    EXPECT_EQ(actions.openDataset->text(), "&Open Dataset...");
    EXPECT_EQ(actions.about->statusTip(), "Display program information, version number and copyright");
    EXPECT_EQ(actions.fullScreen->shortcut(), QKeySequence("F11"));
    EXPECT_EQ(actions.slideShow->shortcut(), QKeySequence("F5"));
    EXPECT_EQ(actions.fullScreen->shortcutContext(), Qt::ApplicationShortcut);
    EXPECT_EQ(actions.fill->shortcutContext(), Qt::ApplicationShortcut);
    // Not among the actions given the application-wide context, so it keeps Qt's default.
    EXPECT_EQ(actions.openDataset->shortcutContext(), Qt::WindowShortcut);
    EXPECT_EQ(actions.preferences->menuRole(), QAction::PreferencesRole);
    EXPECT_TRUE(actions.lighting->isCheckable());
    EXPECT_FALSE(actions.next->isCheckable());
    EXPECT_EQ(actions.openDataset->parent(), &window);

    QStringList menus;
    for (QAction* a : window.menuBar()->actions())
        menus << a->text();
    // Panes is missing here because it is a submenu of View, checked at the end of this test.
    EXPECT_EQ(menus, (QStringList{"&File", "&View", "&Tools", "&Help"}));
    QStringList tools;
    for (QAction* a : toolbar.actions())
        tools << (a->isSeparator() ? QString("--") : a->text());
    EXPECT_EQ(tools, (QStringList{"&Open Dataset...", "Unload All", "--", "Open Playlist...",
                                  "Save Playlist...", "--", "Slide Show"}));
    // Pane toggles come before the separator and the toolbar toggles, so the only pane is the
    // first entry.
    EXPECT_EQ(actions.panesMenu->actions().front(), pane);
    EXPECT_EQ(actions.viewMenu->actions().back()->menu(), actions.panesMenu.data());
}
