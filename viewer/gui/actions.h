// Every command of the viewer's main window as a Qt action, the menus, the main toolbar and the
// five recent playlists of the File menu. Created after the QApplication and destroyed before it;
// the actions are children of the object given to createActions, the menus of the menu bar.
#pragma once

#include <array>

#include <QAction>
#include <QIcon>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>

#include "viewer/gui/viewer_ui.h"

class QMenuBar;
class QToolBar;

namespace viewer {

class Actions : public QObject {
    Q_OBJECT
public:
    static constexpr int kRecentFiles = 5;

    explicit Actions(ViewerUi& ui, QObject* parent = nullptr);

    // The icons, the nineteen actions and the five hidden recent-file actions, children of parent.
    void createActions(QObject* parent);
    // Texts, status tips and menu titles from the current translation ("Actions").
    void retranslate();
    // Panes, File, View, Tools and Help; the last four go on the menu bar. Then the recent files.
    void createMenus(QMenuBar* menuBar);
    void fillToolBar(QToolBar* toolBar);
    // The recent entries from "recentFileList": at most five, "&<n> <file name>", the full path as
    // data and status tip; the separator above them only with entries.
    void updateRecentFileActions();

    QList<QAction*> paneToggles;
    QList<QAction*> toolBarToggles;

    QPointer<QAction> openDataset, unloadAll, openPlaylist, savePlaylist, exit, about, checkUpdates, fill,
        wireframe, points, lighting, stereo, next, previous, showPointLayers, showModelLayers, slideShow,
        fullScreen, preferences;
    std::array<QPointer<QAction>, kRecentFiles> recentFiles;
    QPointer<QAction> recentSeparator;
    QPointer<QMenu> panesMenu, fileMenu, viewMenu, toolsMenu, helpMenu;

private:
    ViewerUi& ui_;
    QIcon iconNew_, iconOpen_, iconSave_, iconUnloadAll_, iconAbout_, iconPlay_, iconPlaylistOpen_,
        iconPlaylistSave_;
};

}  // namespace viewer
