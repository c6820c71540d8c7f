// The viewer's top-level window: the 3D view in the centre, the playlist pane on the left and the
// console pane at the bottom, the menus and toolbar of Actions, full screen, the preferences, the
// language, the update check and the About box; and the playlist file it has open, its modified
// mark, the window title and the question before unsaved changes are dropped. Main thread only.
#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QMainWindow>
#include <QRect>
#include <QString>
#include <QStringList>

class CheckUpdatesDialog;
class Dataset;
class QNetworkAccessManager;
class QSettings;
class QTimer;
class QToolBar;
class QTranslator;

namespace viewer {

class Actions;
class ConsolePane;
class ModelView;
class Scene;
class Site;
class ViewerUi;
class WorkspacePane;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Runs the preferences dialog modally over parent and returns its fix-vertical-axis value once
    // it has closed, whatever button closed it.
    using PreferencesRunner = std::function<bool(QWidget* parent)>;

    // Becomes mainWindow() first thing. Reads "main/fix_vertical_axis" (default true) for the view,
    // restores "geometry" and "windowState", and unless "main/check_updates" is 0 checks for
    // updates 5 s later. Untitled and unmodified; the caller shows it and opens a playlist or
    // calls onUnloadAll.
    MainWindow(ViewerUi& ui, Scene& scene);
    // Clears mainWindow().
    ~MainWindow() override;

    // The translators the start-up installed (either may be null); not owned.
    void setTranslators(QTranslator* qtTranslator, QTranslator* viewerTranslator);
    // Reloads both translators from "<program folder>/lang/" ("qt_<code>.qm", "viewer_<code>.qm").
    // An installed translator re-translates the window at once; a missing file changes nothing.
    void setLanguage(const QString& code);
    // What onToolsPreferences runs. Without one the command only re-reads the settings it follows.
    void setPreferencesRunner(PreferencesRunner runner) { preferences_ = std::move(runner); }
    // The files of the datasets of every site, which the viewer's own writes may not replace.
    QStringList openDatasetFiles() const;

    // Reads the playlist; on success it becomes the current file, unmodified, first in the recent
    // list. On failure warns "Can't open file" and leaves file, title, recent list and sites as
    // they were.
    bool openPlaylist(const QString& path);
    // Writes the playlist; on success as openPlaylist. On failure warns "Can't open file".
    bool savePlaylist(const QString& path);
    // True when the current playlist may be dropped: unmodified, or the user saved or discarded.
    bool maybeSave();

    // The current file (empty: untitled), unmodified; a non-empty path goes first in
    // "recentFileList" (at most five, no repeats).
    void setCurrentFile(const QString& path);
    // The "[*]" mark of the title.
    void setModified(bool modified);
    // "<file name or Untitled>[*] — Velmoro Viewer".
    void updateWindowTitle();
    // The view actions' check marks from the view's state and the full-screen flag.
    void updateActions();
    void retranslateUi();
    void readSettings();
    void writeSettings();
    // Created on first call, child of the window.
    QNetworkAccessManager* networkAccessManager();

    // The name the save dialog proposes for the current file: its last "." part replaced by
    // ".3dv", a name without "." as it is; empty for an untitled playlist.
    static QString suggestedSaveName(const QString& currentFile);

    const QString& currentFile() const { return currentFile_; }
    bool isModified() const { return modified_; }
    bool isFullScreenView() const { return fullScreen_; }
    Actions& actions() const { return *actions_; }
    ModelView* view() const { return view_; }
    QWidget* viewContainer() const { return viewContainer_; }
    WorkspacePane* playlistPane() const { return playlistPane_; }
    ConsolePane* consolePane() const { return consolePane_; }
    QToolBar* toolBar() const { return toolBar_; }
    CheckUpdatesDialog* updatesDialog() const { return updates_.get(); }
    // The pending start-up update check; inactive when "main/check_updates" is 0 or once it ran.
    QTimer* updateCheckTimer() const { return updateTimer_; }

Q_SIGNALS:
    // After every show, once the window is on screen.
    void restored();

public Q_SLOTS:
    void onOpenPlaylist();
    // True when saved; false when the dialog was cancelled or writing failed.
    bool onSavePlaylist();
    void onUnloadAll();
    void onOpenRecentFile();
    void onOpenDataset();

    void onViewFill();
    void onViewWireframe();
    void onViewPoints();
    void onViewLighting();
    void onViewStereo();
    void onSlideShow();
    void onFullScreen();
    void onLayersModels();
    void onLayersPoints();
    void onNext();
    void onPrevious();
    void onToolsPreferences();
    void onCheckForUpdates();
    void onHelpAbout();

    void onDatasetModified(Dataset* dataset, int flags);
    void onSiteModified(viewer::Site* site, int flags);
    void onWorkspaceLoaded();
    void onWorkspaceSaved();
    void onWorkspaceModified(int flags);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildLayout();
    void connectActions();
    void enterFullScreen();
    void leaveFullScreen();

    ViewerUi& ui_;
    Scene& scene_;
    // The store the update dialog reads its server from, kept as long as the dialog.
    std::unique_ptr<QSettings> updateSettings_;
    std::unique_ptr<Actions> actions_;
    QToolBar* toolBar_ = nullptr;
    ModelView* view_ = nullptr;
    QWidget* viewContainer_ = nullptr;
    QWidget* centralContainer_ = nullptr;
    WorkspacePane* playlistPane_ = nullptr;
    ConsolePane* consolePane_ = nullptr;
    std::unique_ptr<CheckUpdatesDialog> updates_;
    QTimer* updateTimer_ = nullptr;
    QNetworkAccessManager* network_ = nullptr;
    PreferencesRunner preferences_;
    QString currentFile_;
    bool modified_ = false;
    bool fullScreen_ = false;
    // What full screen hid and replaced, given back when it ends.
    QByteArray geometryBeforeFullScreen_;
    QRect rectBeforeFullScreen_;
    QByteArray layoutBeforeFullScreen_;
    Qt::WindowStates statesBeforeFullScreen_;
    QTranslator* qtTranslator_ = nullptr;
    QTranslator* viewerTranslator_ = nullptr;
};

}  // namespace viewer
