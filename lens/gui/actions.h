// Every menu and toolbar action of the lens program, its menus and the recent-file entries. One
// instance lives while the main window does (created after the application, gone before it).
#pragma once

#include <QList>
#include <QObject>

class QAction;
class QMenu;
class QMenuBar;
class QToolBar;
class QWidget;

namespace lens {

class Actions : public QObject {
    Q_OBJECT
public:
    Actions();
    ~Actions() override;
    // The live instance; null while none exists.
    static Actions* instance();

    // The seventeen actions with icons, tips, shortcuts and roles, and five hidden recent entries,
    // all owned by `parent`.
    void createActions(QWidget* parent);
    void retranslateActions();
    void createMenus(QMenuBar* menuBar);
    void fillToolBar(QToolBar* toolBar);
    // The entries of "recentFileList", at most five: "&<n> <file name>" with the path as data;
    // the separator above them shows only when there is one.
    void updateRecentFiles();

    static constexpr int kRecentFiles = 5;

    QAction* fileNew = nullptr;
    QAction* fileOpen = nullptr;
    QAction* fileSave = nullptr;
    QAction* fileSaveAs = nullptr;
    QAction* exit = nullptr;
    QAction* helpContents = nullptr;
    QAction* helpAbout = nullptr;
    QAction* checkForUpdates = nullptr;
    QAction* saveCalibration = nullptr;
    QAction* addPhotos = nullptr;
    QAction* removePhotos = nullptr;
    QAction* showChessboard = nullptr;
    QAction* calibrate = nullptr;
    QAction* convert = nullptr;
    QAction* testProject = nullptr;
    QAction* viewExifData = nullptr;
    QAction* preferences = nullptr;

    QMenu* fileMenu = nullptr;
    QMenu* viewMenu = nullptr;
    QMenu* toolsMenu = nullptr;
    QMenu* helpMenu = nullptr;
    QAction* recentSeparator = nullptr;
    QAction* recentFiles[kRecentFiles] = {};
    QList<QAction*> paneToggles;
    QList<QAction*> toolBarToggles;
};

}  // namespace lens
