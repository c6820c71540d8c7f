/*
 * Creates the main window's QActions and puts the same objects into the menus and the toolbar, so
 * a change of text, check state or visibility shows in both. createActions has to run first,
 * because createMenus and fillToolBar add the pointers it sets. The toggle lists must be filled
 * before createMenus, which reads them once. Texts are set apart from creation, in retranslate,
 * which skips what is still null and can therefore run again after a language change. The recent
 * entries are a fixed set of actions that are refilled and shown or hidden from the stored list.
 */
#include "viewer/gui/actions.h"

#include <QFileInfo>
#include <QMenuBar>
#include <QToolBar>

namespace viewer {
namespace {

// Gives the icon a picture for each of two sizes, so Qt can choose by the size it draws: "open"
// leads to icon16_open.png and icon32_open.png in the resources.
QIcon icon(const QString& name) {
    QIcon result;
    result.addFile(":/images/icon16_" + name + ".png", QSize(16, 16));
    result.addFile(":/images/icon32_" + name + ".png", QSize(32, 32));
    return result;
}

// Leaves the text empty, since retranslate sets it. The parent owns the result. An empty key
// sequence means no shortcut, and a standard key such as QKeySequence::Open becomes the platform's
// primary binding for it.
QAction* action(QObject* parent, const QKeySequence& keys = {}, bool checkable = false,
                const QIcon& picture = {}) {
    auto* a = new QAction(parent);
    a->setShortcut(keys);
    a->setCheckable(checkable);
    if (!picture.isNull())
        a->setIcon(picture);
    return a;
}

}  // namespace

// The action and menu pointers start null here and are set by createActions and createMenus. The
// ui is held by reference and must outlive this object.
Actions::Actions(ViewerUi& ui, QObject* parent) : QObject(parent), ui_(ui) {}

// The new actions belong to parent, not to this object. The members are QPointers, so they turn
// null if parent is destroyed first.
void Actions::createActions(QObject* parent) {
    iconNew_ = icon("new");
    iconOpen_ = icon("open");
    iconSave_ = icon("save");
    iconUnloadAll_ = icon("unload_all");
    iconAbout_ = icon("about");
    iconPlay_ = icon("play");
    iconPlaylistOpen_ = icon("playlist_open");
    iconPlaylistSave_ = icon("playlist_save");
    openDataset = action(parent, QKeySequence::Open, false, iconOpen_);
    unloadAll = action(parent, QKeySequence::New, false, iconUnloadAll_);
    openPlaylist = action(parent, {}, false, iconPlaylistOpen_);
    savePlaylist = action(parent, QKeySequence::SaveAs, false, iconPlaylistSave_);
    exit = action(parent, QKeySequence::Quit);
    // Explicit menu roles tell Qt which entries macOS moves to the application menu. Without them
    // Qt goes by the text of the entry, which changes with the translation.
    exit->setMenuRole(QAction::QuitRole);
    about = action(parent, {}, false, iconAbout_);
    about->setMenuRole(QAction::AboutRole);
    checkUpdates = action(parent);
    // The display modes are checkable one by one. No action group joins them here, so checking one
    // does not uncheck another.
    fill = action(parent, QKeySequence("Ctrl+1"), true);
    wireframe = action(parent, QKeySequence("Ctrl+2"), true);
    points = action(parent, QKeySequence("Ctrl+3"), true);
    lighting = action(parent, QKeySequence("Ctrl+4"), true);
    stereo = action(parent, QKeySequence("Tab"), true);
    next = action(parent, QKeySequence("PgDown"));
    previous = action(parent, QKeySequence("PgUp"));
    showPointLayers = action(parent, QKeySequence("Ctrl+P"));
    showModelLayers = action(parent, QKeySequence("Ctrl+M"));
    slideShow = action(parent, QKeySequence("F5"), true, iconPlay_);
    fullScreen = action(parent, QKeySequence("F11"), true);
    preferences = action(parent);
    preferences->setMenuRole(QAction::PreferencesRole);
    // Their keys work in every window, the 3D view shown full screen on its own included.
    for (QAction* a : {fill.data(), wireframe.data(), points.data(), lighting.data(), stereo.data(),
                       next.data(), previous.data(), showPointLayers.data(), showModelLayers.data(),
                       slideShow.data(), fullScreen.data()})
        a->setShortcutContext(Qt::ApplicationShortcut);
    // Recent entries start hidden and without text; updateRecentFileActions fills them, and
    // retranslate leaves them out because their texts are file names.
    for (auto& recent : recentFiles) {
        recent = new QAction(parent);
        recent->setVisible(false);
    }
    // On the first call the menus do not exist yet, so this sets the action texts only.
    // createMenus calls it again for the titles.
    retranslate();
}

void Actions::retranslate() {
    // One row of the table below. The strings are only marked by QT_TR_NOOP and stay in the source
    // language until tr() looks them up in the loop.
    struct Text {
        QAction* action;
        const char* text;
        const char* tip;
    };
    // Built anew on each call, so it takes the pointers as they are now. A new action needs a row
    // here, or it stays without text.
    const Text texts[] = {
        {openDataset, QT_TR_NOOP("&Open Dataset..."), QT_TR_NOOP("Open dataset")},
        {unloadAll, QT_TR_NOOP("Unload All"), QT_TR_NOOP("Unload all")},
        {openPlaylist, QT_TR_NOOP("Open Playlist..."), QT_TR_NOOP("Open playlist from file")},
        {savePlaylist, QT_TR_NOOP("Save Playlist..."), QT_TR_NOOP("Save playlist to file")},
        {exit, QT_TR_NOOP("E&xit"), QT_TR_NOOP("Exit the application")},
        {fill, QT_TR_NOOP("Fill"), QT_TR_NOOP("Show model in filled mode")},
        {wireframe, QT_TR_NOOP("Wireframe"), QT_TR_NOOP("Show model in wireframe mode")},
        {points, QT_TR_NOOP("Points"), QT_TR_NOOP("Show model in point mode")},
        {lighting, QT_TR_NOOP("Lighting"), QT_TR_NOOP("Toggle lighting on/off")},
        {stereo, QT_TR_NOOP("Stereo"), QT_TR_NOOP("Toggle stereo mode on/off")},
        {next, QT_TR_NOOP("Next"), QT_TR_NOOP("Switch to next site")},
        {previous, QT_TR_NOOP("Previous"), QT_TR_NOOP("Switch to previous site")},
        {showPointLayers, QT_TR_NOOP("Show Point Layers"), QT_TR_NOOP("Show only point cloud layers")},
        {showModelLayers, QT_TR_NOOP("Show Model Layers"), QT_TR_NOOP("Show only model layers")},
        {slideShow, QT_TR_NOOP("Slide Show"), QT_TR_NOOP("Turn slideshow on/off")},
        {fullScreen, QT_TR_NOOP("Full Screen"), QT_TR_NOOP("Switch to full screen mode")},
        {about, QT_TR_NOOP("About Viewer..."),
         QT_TR_NOOP("Display program information, version number and copyright")},
        {checkUpdates, QT_TR_NOOP("Check for Updates..."), QT_TR_NOOP("Check for Viewer updates")},
        {preferences, QT_TR_NOOP("Preferences..."), QT_TR_NOOP("Show preferences dialog box")},
    };
    // A null action is one not yet created or already destroyed with its parent.
    for (const Text& t : texts)
        if (t.action) {
            t.action->setText(tr(t.text));
            t.action->setStatusTip(tr(t.tip));
        }
    const std::pair<QMenu*, const char*> titles[] = {{panesMenu, QT_TR_NOOP("Panes")},
                                                     {fileMenu, QT_TR_NOOP("&File")},
                                                     {viewMenu, QT_TR_NOOP("&View")},
                                                     {toolsMenu, QT_TR_NOOP("&Tools")},
                                                     {helpMenu, QT_TR_NOOP("&Help")}};
    for (const auto& [menu, title] : titles)
        if (menu)
            menu->setTitle(tr(title));
}

// Needs createActions to have run. The menus become children of the menu bar.
void Actions::createMenus(QMenuBar* menuBar) {
    panesMenu = new QMenu(menuBar);
    // The lists are read at this moment; a toggle appended to them later does not appear in the
    // menu.
    panesMenu->addActions(paneToggles);
    panesMenu->addSeparator();
    panesMenu->addActions(toolBarToggles);

    fileMenu = new QMenu(menuBar);
    fileMenu->addAction(openDataset);
    fileMenu->addAction(unloadAll);
    fileMenu->addSeparator();
    fileMenu->addAction(openPlaylist);
    fileMenu->addAction(savePlaylist);
    // Kept in a member so that it can be hidden together with the recent entries. The separator
    // before Exit stays in any case.
    recentSeparator = fileMenu->addSeparator();
    // All the slots go in once, hidden ones too, so later updates change only text, data and
    // visibility and the order stays fixed.
    for (const auto& recent : recentFiles)
        fileMenu->addAction(recent);
    fileMenu->addSeparator();
    fileMenu->addAction(exit);

    viewMenu = new QMenu(menuBar);
    viewMenu->addActions({fill, wireframe, points, lighting});
    viewMenu->addSeparator();
    viewMenu->addActions({showModelLayers, showPointLayers});
    viewMenu->addSeparator();
    viewMenu->addActions({stereo, fullScreen});
    viewMenu->addSeparator();
    // Panes hangs under View as a submenu, which is why the loop over the menu bar below leaves it
    // out.
    viewMenu->addMenu(panesMenu);

    toolsMenu = new QMenu(menuBar);
    toolsMenu->addActions({next, previous, slideShow});
    toolsMenu->addSeparator();
    toolsMenu->addAction(preferences);

    helpMenu = new QMenu(menuBar);
    helpMenu->addAction(checkUpdates);
    helpMenu->addSeparator();
    helpMenu->addAction(about);

    for (QMenu* menu : {fileMenu.data(), viewMenu.data(), toolsMenu.data(), helpMenu.data()})
        menuBar->addMenu(menu);
    // The menus were added without titles; setting a title now also changes its entry in the menu
    // bar.
    retranslate();
    updateRecentFileActions();
}

// Clearing first lets this run again without doubling the buttons. The actions survive it, since
// the toolbar does not own them.
void Actions::fillToolBar(QToolBar* toolBar) {
    toolBar->clear();
    toolBar->addAction(openDataset);
    toolBar->addAction(unloadAll);
    toolBar->addSeparator();
    toolBar->addAction(openPlaylist);
    toolBar->addAction(savePlaylist);
    toolBar->addSeparator();
    toolBar->addAction(slideShow);
}

void Actions::updateRecentFileActions() {
    const QStringList files = ui_.settings()->value("recentFileList").toStringList();
    // With 7 stored paths n is 5, and with a missing setting the list is empty and n is 0.
    const int n = std::min<int>(int(files.size()), kRecentFiles);
    for (int i = 0; i < kRecentFiles; ++i) {
        QAction* recent = recentFiles[size_t(i)];
        if (!recent)
            continue;
        if (i < n) {
            // For i = 0 and "/data/tours/tour.3dv" this gives "&1 tour.3dv", with the digit as the
            // keyboard mnemonic. The file name is inserted last, so a "%1" inside it is not
            // replaced.
            recent->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(QFileInfo(files[i]).fileName()));
            // The text shows only the file name, which two folders may share, so the full path
            // travels as data.
            recent->setData(files[i]);
            recent->setStatusTip(files[i]);
        }
        // Slots from n on keep their former text and path and are only hidden.
        recent->setVisible(i < n);
    }
    // Null until createMenus has run.
    if (recentSeparator)
        recentSeparator->setVisible(n > 0);
}

}  // namespace viewer
