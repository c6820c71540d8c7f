#include "gui/shell/actions.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QStringList>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>
#include <QWidgetAction>

#include "document/temp_folder_test_util.h"
#include "gui/shell/main_window_stand_in_test_util.h"
#include "gui/shell/shell_test_application.h"
#include "gui/shell/shell_translator_test_util.h"
#include "gui/shell/view_actions.h"

namespace actions_test {

// One line per entry: the text ("-" for a separator, the title and ">" for a submenu), "~" ahead
// when hidden.
QStringList entries(const QList<QAction*>& actions) {
    QStringList lines;
    for (QAction* action : actions) {
        // A submenu's entry is the action that carries the menu, so its text is the menu title:
        // the Export Model submenu reads "Export Model>", while the plain action of the same text
        // reads "Export Model...".
        QString line = action->isSeparator() ? QStringLiteral("-")
                       : action->menu()      ? action->text() + QLatin1Char('>')
                                             : action->text();
        // Hidden entries stay in the list instead of being skipped, so a test sees both that they
        // exist and where they sit. A hidden separator reads "~-" and a hidden action without text
        // reads "~".
        lines << (action->isVisible() ? line : QLatin1Char('~') + line);
    }
    return lines;
}

QStringList entries(const QMenu* menu) {
    return entries(menu->actions());
}

// A main window stand-in over an action set of the test's own, with the settings store in the
// test's folder.
class MainActions : public TempFolderTest {
protected:
    // The order counts: the application is there before the settings are used, and the settings
    // path is set before the first QSettings object is made, because a path set later does not
    // affect objects that already exist.
    void SetUp() override {
        TempFolderTest::SetUp();
        shell_test::application();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(dir_.string()));
        // An empty store is what lets the menus come up without recent files, which the File menu
        // expectation depends on.
        QSettings().clear();
    }
    // Kept apart from SetUp so that a test decides when the window is made. Until then the action
    // set is only default-constructed and its pointers are null.
    void build() { window = std::make_unique<shell_test::MainWindowStandIn>(actions); }

    // Declared ahead of the window so that it is destroyed after it: members go in reverse order,
    // and the window works on a reference to this set. The actions themselves belong to the
    // window, so the pointers in here must not be used once the window is gone.
    Actions actions;
    std::unique_ptr<shell_test::MainWindowStandIn> window;
};

// Fixes the full order of the menus. In the File menu, "~-" is the recent-files separator and the
// five "~" after it are the recent-file actions, present from the start but hidden and without
// text. Adding, moving or hiding an entry means changing the string here as well.
TEST_F(MainActions, MenuBarAndMenusReadAsBuilt) {
    build();
    EXPECT_EQ(entries(window->menuBar()->actions()),
              QStringList({"&File>", "&Edit>", "&View>", "&Workflow>", "&Tools>", "&Photo>", "&Help>"}));
    // No recent files: nothing between "Upload Model..." and "E&xit" shows.
    EXPECT_EQ(entries(actions.menuFile).join(", "),
              "&New, &Open..., Append..., &Save, Save &As..., -, ~Export Model..., Export Model>, "
              "Export Points..., Export Orthophoto>, Export DEM>, ~Export DEM..., Generate Report..., "
              "Upload Model..., ~-, ~, ~, ~, ~, ~, -, E&xit");
    EXPECT_EQ(entries(actions.menuExportDem),
              QStringList({"Export TIFF/BIL/XYZ...", "Export Sputnik KMZ..."}));
    EXPECT_EQ(entries(actions.menuTools).join(", "),
              "&Mesh>, &Dense Cloud>, &Tie Points>, Markers>, -, Import>, Export>, -, "
              "Camera Calibration..., Optimize Cameras..., Reset Region, Preferences..., -, Run Script...");
    EXPECT_EQ(entries(actions.menuView).join(", "),
              "Point Cloud, Dense Cloud, Dense Cloud Classes, Shaded, Solid, Wireframe, Textured, -, "
              "Full Screen, Show/Hide Items>, Predefined Views>, Perspective/Orthographic, Stereo Mode, "
              "-, Panes>");
    EXPECT_EQ(entries(actions.menuPhoto).join(", "),
              "Open Next Photo, Open Previous Photo, -, Navigation, Rectangle Selection, "
              "Intelligent Scissors, Intelligent Paint, Magic Wand, -, Add Selection, "
              "Subtract Selection, Invert Selection, Invert Mask, Reset Mask, -, Turn Shading On/Off, "
              "Edit Markers, View Points");
    EXPECT_EQ(entries(actions.menuHelp),
              QStringList({"Contents", "-", "Check for Updates...", "About Lumakorde..."}));
    // Created for its slot but placed nowhere.
    EXPECT_TRUE(actions.actRefineMarkers->associatedObjects().isEmpty());
    // Roles are checked because macOS moves such entries into the application menu by role.
    // Without an explicit role Qt guesses from the text, which stops working once the text is
    // translated.
    EXPECT_EQ(actions.actToolsPreferences->menuRole(), QAction::PreferencesRole);
    EXPECT_EQ(actions.actHelpAbout->menuRole(), QAction::AboutRole);
    EXPECT_EQ(actions.actFileExit->menuRole(), QAction::QuitRole);
    // Actions and the photo-tool group belong to the window, the menus to the menu bar.
    EXPECT_EQ(actions.actFileNew->parent(), window.get());
    // Index 4 is the last of the kRecentFileCount entries, so a shorter array would not reach it.
    EXPECT_EQ(actions.recentFileActions[4]->parent(), window.get());
    EXPECT_EQ(actions.photoToolGroup->parent(), window.get());
    EXPECT_EQ(actions.menuMesh->parent(), window->menuBar());
}

TEST_F(MainActions, ActionsCarryTextTipShortcutAndCheckState) {
    build();
    struct ActionCase {
        // A pointer to member, not a QAction pointer: the row names a slot of the action set, and
        // the action is read from it in the loop through actions.*c.member.
        QAction* Actions::*member;
        const char* text;
        const char* statusTip;
        // For a standard key this is the first binding of the running platform, the same one that
        // QAction::shortcut() returns, so the rows hold on every platform. The further bindings
        // are compared after the loop.
        QKeySequence shortcut;
        bool checkable;
        bool checked;
    };
    const ActionCase cases[] = {
        {&Actions::actFileNew, "&New", "Create a new file", QKeySequence(QKeySequence::New), false, false},
        {&Actions::actFileSaveAs, "Save &As...", "Save the document under a new name",
         QKeySequence(QKeySequence::SaveAs), false, false},
        {&Actions::actEditUndo, "Undo", "Undo the last action", QKeySequence(QKeySequence::Undo), false,
         false},
        {&Actions::actEditRedo, "Redo", "Redo the previously undone action", QKeySequence(QKeySequence::Redo),
         false, false},
        {&Actions::actFullScreen, "Full Screen", "Toggle full screen mode", QKeySequence("F11"), false,
         false},
        {&Actions::actDenseAssignClass, "Assign Class...", "Assign class to selected points",
         QKeySequence("Ctrl+Shift+C"), false, false},
        {&Actions::actViewTop, "Top", "Switch to top view", QKeySequence("7"), false, false},
        {&Actions::actViewBottom, "Bottom", "Switch to bottom view", QKeySequence("Ctrl+7"), false, false},
        {&Actions::actViewStereo, "Stereo Mode", "Enable/disable stereo mode", QKeySequence("9"), true,
         false},
        {&Actions::actResetView, "Reset View", "Reset viewpoint", QKeySequence("0"), false, false},
        {&Actions::actPhotoOpenNext, "Open Next Photo", "Open next photo from the list",
         QKeySequence(Qt::Key_PageDown), false, false},
        {&Actions::actPhotoOpenPrev, "Open Previous Photo", "Open previous photo from the list",
         QKeySequence(Qt::Key_PageUp), false, false},
        {&Actions::actPhotoToolWand, "Magic Wand", "Magic wand tool", QKeySequence("W"), true, false},
        {&Actions::actPhotoShowMask, "Turn Shading On/Off", "Turn shading on/off", QKeySequence(), true,
         true},
        {&Actions::actShowTrackball, "Show Trackball", "Show or hide trackball", QKeySequence(), true, false},
        {&Actions::actExportDemKml, "Export Sputnik KMZ...", "Export elevation data as a Sputnik KML mosaic",
         QKeySequence(), false, false},
    };
    for (const ActionCase& c : cases) {
        const QAction* action = actions.*c.member;
        SCOPED_TRACE(c.text);
        // Stops the whole test on a null slot, since the next lines dereference the action. The
        // trace above names the row.
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), c.text);
        EXPECT_EQ(action->statusTip(), c.statusTip);
        EXPECT_EQ(action->shortcut(), c.shortcut) << action->shortcut().toString().toStdString();
        EXPECT_EQ(action->isCheckable(), c.checkable);
        EXPECT_EQ(action->isChecked(), c.checked);
    }
    // The standard keys bring every binding of the platform.
    EXPECT_TRUE(actions.actEditUndo->shortcuts().contains(QKeySequence("Ctrl+Z")));
    // Looks in the whole list because the first binding differs by platform: on Windows Redo
    // starts with Ctrl+Y, and Ctrl+Shift+Z is one of the further ones.
    EXPECT_TRUE(actions.actEditRedo->shortcuts().contains(QKeySequence("Ctrl+Shift+Z")));
    EXPECT_EQ(actions.actEditRedo->shortcuts(), QKeySequence::keyBindings(QKeySequence::Redo));
}

TEST_F(MainActions, PhotoToolsAreExclusiveWithNavigationFirst) {
    build();
    const std::vector<QAction*> tools = {actions.actPhotoToolMove, actions.actPhotoToolSelectRect,
                                         actions.actPhotoToolScissors, actions.actPhotoToolPaint,
                                         actions.actPhotoToolWand};
    // Compares the order as well as the members, so the group must receive the tools in the order
    // listed above.
    ASSERT_EQ(actions.photoToolGroup->actions(), QList<QAction*>(tools.begin(), tools.end()));
    EXPECT_TRUE(actions.photoToolGroup->isExclusive());
    EXPECT_EQ(actions.photoToolGroup->checkedAction(), actions.actPhotoToolMove);
    // trigger() acts as a click would: the wand becomes checked and the exclusive group unchecks
    // Navigation in the same step.
    actions.actPhotoToolWand->trigger();
    EXPECT_EQ(actions.photoToolGroup->checkedAction(), actions.actPhotoToolWand);
    EXPECT_FALSE(actions.actPhotoToolMove->isChecked());
    // Triggering the checked tool again leaves it checked.
    actions.actPhotoToolWand->trigger();
    EXPECT_TRUE(actions.actPhotoToolWand->isChecked());
}

TEST_F(MainActions, RetranslatingTwiceChangesNothingAndALanguageChangeReachesEveryText) {
    build();
    // Covers every action and menu below the window, at any depth. Visibility is part of each
    // line, so a retranslation that brought a hidden entry back would be noticed too. Shortcuts
    // and check states are not compared.
    const auto snapshot = [this] {
        QStringList lines;
        for (const QAction* action : window->findChildren<QAction*>())
            lines << action->text() + '|' + action->statusTip() + '|' + QString::number(action->isVisible());
        for (const QMenu* menu : window->findChildren<QMenu*>())
            lines << menu->title() + '>' + entries(menu).join(',');
        return lines;
    };
    const QStringList once = snapshot();
    actions.retranslateActions();
    EXPECT_EQ(snapshot(), once);

    shell_test::ContextMarkingTranslator translator;
    // Installing the translator leaves the texts already set as they are; they are looked up again
    // only when retranslateActions runs.
    QCoreApplication::installTranslator(&translator);
    actions.retranslateActions();
    // Can go before the checks because the actions and menus hold the finished strings. Removing
    // it also keeps the marking out of whatever runs later in this process.
    QCoreApplication::removeTranslator(&translator);
    // The translator puts the context ahead of the source text, so the prefix proves both that the
    // text was looked up anew and that the lookup used the context "Actions".
    EXPECT_EQ(actions.actFileNew->text(), "Actions:&New");
    EXPECT_EQ(actions.actPhotoOpenNext->statusTip(), "Actions:Open next photo from the list");
    EXPECT_EQ(actions.menuPanes->title(), "Actions:Panes");
    EXPECT_EQ(actions.menuHelp->title(), "Actions:&Help");
    // One line per action and menu: an equal count means that retranslating changed texts without
    // creating or dropping objects.
    EXPECT_EQ(snapshot().size(), once.size());
}

TEST_F(MainActions, PanesListTheFivePanesASeparatorAndTheToolbar) {
    build();
    EXPECT_EQ(entries(actions.menuPanes).join(", "),
              "Workspace, Timeline, Reference, Photos, Console, -, Toolbar");
    // The list as it stood when the menus were built.
    actions.paneActions.append(new QAction(QStringLiteral("Later"), window.get()));
    // Five panes, one separator and one toolbar action make seven. The action appended above is in
    // paneActions but not in the menu, so a pane has to be registered before the menus are built.
    EXPECT_EQ(actions.menuPanes->actions().size(), 7);
}

TEST_F(MainActions, RecentFilesShowTheFirstFiveByNameWithTheFullPath) {
    build();
    struct RecentCase {
        QStringList stored;
        QStringList shown;
    };
    // The rows run in this order over one action set. The row with seven paths must stay last,
    // because the File menu check after the loop reads the state it leaves behind.
    const RecentCase cases[] = {
        {{}, {}},
        {{"/data/a/scan.lkz"}, {"&1 scan.lkz"}},
        // The same name in two folders: two entries of one text, told apart by their tips.
        {{"/data/a/scan.lkz", "/data/b/scan.lkz"}, {"&1 scan.lkz", "&2 scan.lkz"}},
        {{"/p/1.lkz", "/p/2.lkz", "/p/3.lkz", "/p/4.lkz", "/p/5.lkz", "/p/6.lkz", "/p/7.lkz"},
         {"&1 1.lkz", "&2 2.lkz", "&3 3.lkz", "&4 4.lkz", "&5 5.lkz"}},
    };
    for (const RecentCase& c : cases) {
        SCOPED_TRACE(c.stored.join(',').toStdString());
        // Written through a temporary object; QSettings objects for the same store within a
        // process share their values, so the update on the next line sees the list at once.
        QSettings().setValue("recentFileList", c.stored);
        actions.updateRecentFileActions();
        QStringList shown;
        for (int i = 0; i < Actions::kRecentFileCount; ++i) {
            const QAction* recent = actions.recentFileActions[i];
            if (!recent->isVisible())
                continue;
            shown << recent->text();
            // Index i serves both lists because the entries are filled from the front. With seven
            // stored paths i ends at 4, so the sixth and seventh are never shown.
            EXPECT_EQ(recent->statusTip(), c.stored[i]);
            // The full path travels in the action's data, as the text has only the file name. Both
            // entries reading "scan.lkz" can thus still lead to different files.
            EXPECT_EQ(recent->data().toString(), c.stored[i]);
        }
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(actions.recentFilesSeparator->isVisible(), !c.shown.isEmpty());
        // Showing the list must not shorten it: after the row with seven paths all seven are still
        // stored, though only five are visible.
        EXPECT_EQ(QSettings().value("recentFileList").toStringList(), c.stored);
    }
    // The entries sit between "Upload Model..." and the separator ahead of "E&xit".
    const QStringList file = entries(actions.menuFile);
    // Entry 13 is "Upload Model..." when counting from zero with the hidden entries included. The
    // nine taken from there are that entry, a separator, five files, a separator and "E&xit",
    // which ends the menu.
    EXPECT_EQ(file.mid(13, 9), QStringList({"Upload Model...", "-", "&1 1.lkz", "&2 2.lkz", "&3 3.lkz",
                                            "&4 4.lkz", "&5 5.lkz", "-", "E&xit"}));
    EXPECT_EQ(Actions::strippedName("/data/a/scan.lkz"), "scan.lkz");
}

// A model view or a photo view as far as the view actions go: attaching connects Undo and, for a
// photo view, the photo selection to counters, and enables them. A photo view connects the photo
// tools once, when it is made, as every photo view does.
class ViewStandIn : public QWidget, public ViewActionsClient {
public:
    ViewStandIn(ViewKind kind, Actions& actions) : kind_(kind) {
        // Connected here and not on attaching, because the wand is not among the actions that a
        // view switch disconnects. Connecting on each attach would add one more connection every
        // time, and one trigger would count several times.
        if (kind == ViewKind::Photo)
            QObject::connect(actions.actPhotoToolWand, &QAction::triggered, this, [this] { ++tools; });
    }
    ViewKind viewActionsKind() const override { return kind_; }
    void attachViewActions(Actions& actions) override {
        ++attached;
        // Adds a connection on every call, so the count is right only if the earlier ones were cut
        // first. With a missing detach, a view attached twice would count one Undo twice.
        QObject::connect(actions.actEditUndo, &QAction::triggered, this, [this] { ++undos; });
        actions.actEditUndo->setEnabled(true);
        if (kind_ == ViewKind::Photo) {
            QObject::connect(actions.actPhotoSelectionAdd, &QAction::triggered, this,
                             [this] { ++selections; });
            actions.actPhotoSelectionAdd->setEnabled(true);
        }
    }

    int attached = 0;
    int undos = 0;
    int tools = 0;
    int selections = 0;

private:
    const ViewKind kind_;
};

// Counts the toolbar's child objects instead of toolbar->actions(), because clearing a QToolBar
// takes separators off it without deleting them. Leftovers from earlier fillings can be seen only
// among the children.
int separatorsOwnedBy(const QToolBar* toolbar) {
    int count = 0;
    for (const QAction* action : toolbar->findChildren<QAction*>(Qt::FindDirectChildrenOnly))
        count += action->isSeparator() ? 1 : 0;
    return count;
}

TEST_F(MainActions, ViewSwitchLeavesTheViewActionsToTheCurrentViewOnly) {
    build();
    QToolBar* toolbar = window->toolbar;
    ViewStandIn photoView(ViewActionsClient::ViewKind::Photo, actions);
    ViewStandIn modelView(ViewActionsClient::ViewKind::Model, actions);
    QWidget otherView;

    switchViewActions(actions, toolbar, &photoView);
    // Kept as a plain pointer to compare identity after two more switches.
    QToolButton* const wand = actions.wandButton;
    ASSERT_NE(wand, nullptr);
    EXPECT_EQ(wand->defaultAction(), actions.actPhotoToolWand);
    // In this mode a click on the button runs the wand tool, while the arrow beside it opens the
    // menu with the options.
    EXPECT_EQ(wand->popupMode(), QToolButton::MenuButtonPopup);
    // The wand's place shows the button, an action without text.
    EXPECT_EQ(
        entries(toolbar->actions()).join(", "),
        "&New, &Open..., &Save, -, Undo, Redo, -, Navigation, Rectangle Selection, Intelligent Scissors, "
        "Intelligent Paint, , -, Add Selection, Subtract Selection, Invert Selection, -, Rotate Right, "
        "Rotate Left, Zoom In, Zoom Out, -, Turn Shading On/Off, Edit Markers, View Points");
    // Position 11 is the empty text in the list above. It is the widget action that wraps the
    // button, not actPhotoToolWand, so the toolbar shows the button with its menu instead of a
    // plain entry.
    EXPECT_EQ(toolbar->actions().at(11), actions.wandButtonAction);
    actions.actEditUndo->trigger();
    EXPECT_EQ(photoView.undos, 1);

    switchViewActions(actions, toolbar, &modelView);
    EXPECT_EQ(entries(toolbar->actions()).join(", "),
              "&New, &Open..., &Save, -, Undo, Redo, -, Navigation, Rectangle Selection, Circle Selection, "
              "Free-Form Selection, Resize Region, Rotate Region, Rotate Object, -, Delete Selection, "
              "Crop Selection, -, Point Cloud, Dense Cloud, Dense Cloud Classes, Shaded, Solid, Wireframe, "
              "Textured, -, Show Cameras, Show Markers, Show Aligned Chunks, Reset View");
    // Both toolbars have an entry "Navigation" at position 7, and the text cannot tell them apart.
    // The pointer proves that this is the model view's tool and not the photo tool.
    EXPECT_EQ(toolbar->actions().at(7), actions.actToolMove);
    actions.actEditUndo->trigger();
    // Still 1 after the second trigger: the photo view exists but no longer receives Undo.
    EXPECT_EQ(photoView.undos, 1);
    EXPECT_EQ(modelView.undos, 1);
    // Detached from the photo view and not taken by the model view.
    EXPECT_FALSE(actions.actPhotoSelectionAdd->isEnabled());
    // The photo tools stay with every photo view.
    actions.actPhotoToolWand->trigger();
    // Counted although the model view is the current one, since this connection lasts as long as
    // the photo view does.
    EXPECT_EQ(photoView.tools, 1);

    // Back to a photo view: the same wand button, still with only its options, and no pile of
    // separators from the earlier fillings.
    switchViewActions(actions, toolbar, &photoView);
    EXPECT_EQ(actions.wandButton, wand);
    // A second entry here would mean that refilling the toolbar also filled the menu again.
    EXPECT_EQ(entries(actions.wandMenu), QStringList({"Options..."}));
    // One photo-view filling has five separators, after Save, Redo, the wand, Invert Selection and
    // Zoom Out. Three fillings of five without cleaning up would leave fifteen.
    EXPECT_EQ(separatorsOwnedBy(toolbar), 5);
    actions.actPhotoSelectionAdd->trigger();
    // The photo view has been attached twice by now, yet one trigger counts once, because the
    // connection of its first turn was cut.
    EXPECT_EQ(photoView.selections, 1);

    // No current widget: nothing changes.
    switchViewActions(actions, toolbar, nullptr);
    // Undo still enabled shows that no detaching took place, as detaching disables it.
    EXPECT_TRUE(actions.actEditUndo->isEnabled());

    // Neither kind of view: everything detached is disabled and the toolbar keeps its filling.
    const QList<QAction*> shown = toolbar->actions();
    switchViewActions(actions, toolbar, &otherView);
    actions.actEditUndo->trigger();
    // The two Undos counted are the earlier ones, one for each view. This trigger adds none: the
    // action is disabled, and a disabled action does not emit triggered.
    EXPECT_EQ(photoView.undos + modelView.undos, 2);
    EXPECT_EQ(toolbar->actions(), shown);
    // Photo, model and photo again make three; neither the null widget nor the plain one led to an
    // attach.
    EXPECT_EQ(photoView.attached + modelView.attached, 3);
    for (QAction* action : {actions.actEditUndo, actions.actEditRedo, actions.actToolMove,
                            actions.actSelectionGradual, actions.actViewTop, actions.actPhotoSelectionAdd,
                            actions.actPhotoZoomOut, actions.actPhotoResetMask, actions.actPhotoInvertMask,
                            actions.actPhotoOpenNext, actions.actPhotoOpenPrev})
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    // The photo tools, the wand options and the three display toggles are not detached.
    for (QAction* action : {actions.actPhotoToolMove, actions.actPhotoToolWand, actions.actWandOptions,
                            actions.actPhotoShowMask, actions.actPhotoShowPoints, actions.actFileNew})
        EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
    actions.actPhotoToolWand->trigger();
    // One trigger under the model view and one under the plain widget, both received by the photo
    // view.
    EXPECT_EQ(photoView.tools, 2);
}

// The wand button lives in the toolbar it was made for: a later toolbar, after that one went,
// gets a button of its own instead of the deleted one.
TEST_F(MainActions, AToolbarMadeAfterTheFirstWentGetsAWandButtonOfItsOwn) {
    auto first = std::make_unique<QToolBar>();
    actions.fillPhotoViewToolBar(first.get());
    ASSERT_NE(actions.wandButton, nullptr);
    // Deletes the toolbar together with its children, the wand button among them. The members are
    // QPointers, so they turn null by themselves, and that is what tells the next filling to make
    // a new button.
    first.reset();
    EXPECT_EQ(actions.wandButton, nullptr);
    EXPECT_EQ(actions.wandButtonAction, nullptr);
    QToolBar second;
    actions.fillPhotoViewToolBar(&second);
    ASSERT_NE(actions.wandButton, nullptr);
    EXPECT_EQ(actions.wandButton->parent(), &second);
    EXPECT_EQ(actions.wandButton->defaultAction(), actions.actPhotoToolWand);
    EXPECT_EQ(actions.wandButton->menu()->actions().value(0), actions.actWandOptions);
    // The new button must be placed on the second toolbar and not merely be its child.
    EXPECT_TRUE(second.actions().contains(actions.wandButtonAction));
}

// Needs neither a window nor settings: loadIcons alone fills the store, without any action being
// created.
TEST(MainActionIcons, EveryImageIsCompiledInAtBothSizes) {
    shell_test::application();
    Actions actions;
    actions.loadIcons();
    // The exact count makes an added or dropped image a deliberate change: the number here has to
    // follow the list.
    ASSERT_EQ(Actions::iconNames().size(), 97u);
    for (const QString& name : Actions::iconNames()) {
        for (int size : {16, 32}) {
            // For size 16 and "marker.png" the path becomes ":/images/icon16_marker.png". A
            // missing resource gives a null image of size 0 x 0, so the size check catches absent
            // files as well as wrongly sized ones.
            const QImage image(QStringLiteral(":/images/icon%1_%2").arg(size).arg(name));
            EXPECT_EQ(image.size(), QSize(size, size)) << name.toStdString();
        }
        EXPECT_FALSE(actions.icon(name).isNull()) << name.toStdString();
    }
    EXPECT_TRUE(actions.icon("no_such.png").isNull());
    // An expanded folder shows its open form.
    const QIcon folder = actions.icon("folder_close.png");
    // Off is the closed state; Qt's item views ask for On when a branch is expanded. The file
    // image is converted first because images of different formats compare unequal even when they
    // look the same.
    EXPECT_EQ(
        folder.pixmap(16, QIcon::Normal, QIcon::Off).toImage(),
        QImage(":/images/icon16_folder_close.png").convertToFormat(QImage::Format_ARGB32_Premultiplied));
    // Compares the two states only with each other: if the open form were not registered, QIcon
    // would fall back to the closed one and the images would be equal.
    EXPECT_NE(folder.pixmap(16, QIcon::Normal, QIcon::On).toImage(),
              folder.pixmap(16, QIcon::Normal, QIcon::Off).toImage());
    EXPECT_EQ(folder.availableSizes(), QList<QSize>({QSize(16, 16), QSize(32, 32)}));
}

}  // namespace actions_test
