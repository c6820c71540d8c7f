// The one top-level window of the graphical program: the central view area, the five docked
// panes, the toolbar and the menus of the main action set, with its stored layout, full screen,
// language, help and the update check. It owns the services through which commands and scripts
// reach it (the window hands them to its scene, whose panes start commands with them). GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include <QMainWindow>
#include <QProxyStyle>
#include <QString>
#include <QVariantMap>

#include "gui/window/window_services.h"

class Camera;
class CameraBase;
class Chunk;
class CheckUpdatesDialog;
class ConsolePane;
class DenseCloud;
class Frame;
class MarkerBase;
class MeshModel;
class PointCloud;
class PhotosPane;
class QDockWidget;
class QNetworkAccessManager;
class QSettings;
class QToolBar;
class QTranslator;
class ScanView;
class Scene;
class Workspace;
struct Viewpoint;

// The project helpers on a workspace, also used by the workspace tree's context menus.
void removeSelectedChunks(Workspace& workspace);
void setSelectedChunksEnabled(Workspace& workspace, bool enabled);

// Toolbar icons at the small icon size; every other metric is the base style's.
class MainStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // The scene must outlive the window; the settings are the program's (they stay valid too).
    MainWindow(Scene& scene, QSettings& settings);
    ~MainWindow() override;

    // The one main window, or null outside its life.
    static MainWindow* instance();

    void setTranslators(QTranslator* qtTranslator, QTranslator* programTranslator);
    // Reloads both translators from the "/lang/" folder beside the program.
    void setLanguage(const QString& code);
    // Made on first use with the system's proxy settings; the same one afterwards.
    QNetworkAccessManager* networkAccessManager();

    Scene& scene() const { return scene_; }
    ScanView* scanView() const { return scanView_; }
    QToolBar* toolbar() const { return toolbar_; }
    ConsolePane* consolePane() const { return console_; }
    PhotosPane* photosPane() const { return photos_; }
    QDockWidget* workspaceDock() const { return workspace_; }
    QDockWidget* timelineDock() const { return timeline_; }
    QDockWidget* referenceDock() const { return reference_; }
    CheckUpdatesDialog* updatesDialog() const { return updates_; }

    void saveWindowLayout();
    void restoreWindowLayout();

    // The services of the commands and scripts: the ones the scripts already call when those are
    // window services, else its own; they live as long as the window at least.
    WindowServices& services() const { return *services_; }
    const std::shared_ptr<WindowServices>& sharedServices() const { return services_; }

    // The model view's viewpoint; false without a model view.
    bool currentViewpoint(Viewpoint& viewpoint);
    bool setCurrentViewpoint(const Viewpoint& viewpoint);
    // The stereo mode of the central area's model view (0 anaglyph, 1 hardware): set only when it
    // differs from the view's, which may rebuild the view; 0 without a model view.
    void setModelViewStereoMode(int mode);
    int modelViewStereoMode() const;
    // The model view's stereo base (the preferences' parallax), repainted; nothing without a view.
    void setModelViewStereoParameter(double value);

    // The central area's openers, for the panes and the scripting host.
    void openCameraInMainView(const std::shared_ptr<CameraBase>& camera);
    void openCameraInNewTab(const std::shared_ptr<CameraBase>& camera);
    void openMeshInMainView(MeshModel* model);
    void openDenseCloudInMainView(DenseCloud* cloud);

    // The named parameter dialog of a command over its values; false when cancelled.
    virtual bool execDialog(const QString& dialogName, QVariantMap& values);
    QSettings& settings() { return settings_; }
    // The workspace and its active chunk of the scene.
    std::shared_ptr<Workspace> workspace();
    std::shared_ptr<Chunk> activeChunk();
    // The document-modified flag cleared and a new empty project set in place of the workspace.
    void startNewProject();
    // In the central area.
    void openMesh(const std::shared_ptr<MeshModel>& model);

    // ---- Project life cycle ----
    // Each loads through the project commands, which show their own progress and failures.
    bool openProject(const QString& path);
    bool saveProject(QWidget* parent, const std::shared_ptr<Workspace>& workspace, const QString& path,
                     const QString& version);
    // True when the open document may be dropped (asks to save a modified one).
    bool maybeSave();
    void newProject();
    // The save dialog with the format choice and its questions; false saves nothing. The name
    // passes the write gate before the format's questions; the whole project (wholeProject) may
    // be saved under its own name after one question, a part of it (the chosen chunks) may not.
    bool chooseSaveTarget(QWidget* parent, QString& path, QString& version, bool wholeProject = true);
    void setCurrentFile(const QString& path);
    // The title, the recent list and the project lock follow the document's path when a save
    // the window did not make (a batch or network job, a script) moved it; the modified state
    // stays as the changes left it.
    void followProjectPath();
    void updateWindowTitle();
    // Native separators; empty for a project never saved.
    QString currentFile() const { return currentFile_; }

    // ---- Interface update ----
    // One deferred onUpdateUI for any number of requests before it runs.
    void requestUpdate();
    void setModified(bool modified);
    bool isModified() const { return modified_; }
    bool isUpdatePending() const { return updatePending_; }
    // onUpdateUI runs so far; for tests and the benchmark.
    int updateCount() const { return updateCount_; }

Q_SIGNALS:
    void restored();

public Q_SLOTS:
    void onFileNew();
    void onFileOpen();
    void onFileAppend();
    bool onFileSave();
    bool onFileSaveAs();
    void onFileSaveSelection();
    void onOpenRecentFile();
    void onItemsEnable();
    void onItemsDisable();
    void onItemsRemove();
    void onUpdateUI();

public:
    // The scene's signals, connected by function pointer (the document's types stay declared only).
    void onWorkspaceLoaded(Workspace* workspace);
    void onWorkspaceSaved(Workspace* workspace);
    void onCameraSelected(CameraBase* camera);
    void onMarkerSelected(MarkerBase* marker);
    void onChunkSelected(Chunk* chunk);
    void onDenseCloudSelChanged(DenseCloud* cloud);
    void onCameraEnabled(CameraBase* camera);
    void onCameraModified(CameraBase* camera, int mask);
    void onMarkerModified(MarkerBase* marker);
    void onChunkEnabled(Chunk* chunk);
    void onChunkModified(Chunk* chunk, int mask);
    void onFrameModified(Frame* frame, int mask);
    void onModelModified(MeshModel* model, int mask);
    void onPointCloudModified(PointCloud* cloud);
    void onDenseCloudModified(DenseCloud* cloud);
    void onWorkspaceModified(Workspace* workspace, int mask);

public Q_SLOTS:
    void onCheckForUpdates();
    void onFullScreen();
    void onHelpAbout();
    void onHelpContents();
    // Asks for a script and its arguments and runs it through the scripting host.
    void onRunScript();
    // The preferences, modal; the console pane rereads its log settings whatever the answer.
    void onToolsPreferences();
    // The calibration groups of the active chunk, modal; OK writes them into its sensors.
    void onToolsCalibration();
    // The magic wand's tolerance dialog; an accepted tolerance is used and stored.
    void onWandOptions();
    // The active chunk's mesh statistics, shown by their command.
    void onMeshStatistics();
    // The active chunk's region back to its default, as an edit of the project.
    void onResetRegion();

public:
    // The camera of the central area's current view when that is a photo view; else empty.
    std::shared_ptr<Camera> currentPhotoViewCamera() const;

private:
    // The launchers to their actions, and the entries not built yet disabled; once, from the
    // constructor (main_window_commands.cpp).
    void connectLaunchers();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void retranslateUi();
    // The central model view's photo filters to the photos pane.
    void connectModelView();
    void connectProjectActions();
    void connectSceneSignals();
    void markModified();

    Scene& scene_;
    QSettings& settings_;
    std::shared_ptr<WindowServices> services_ = WindowServices::forWindow();
    QToolBar* toolbar_ = nullptr;
    ScanView* scanView_ = nullptr;
    QNetworkAccessManager* network_ = nullptr;
    ConsolePane* console_ = nullptr;
    QDockWidget* workspace_ = nullptr;
    PhotosPane* photos_ = nullptr;
    QDockWidget* reference_ = nullptr;
    QDockWidget* timeline_ = nullptr;
    CheckUpdatesDialog* updates_ = nullptr;
    QTranslator* qtTranslator_ = nullptr;
    QTranslator* programTranslator_ = nullptr;
    QString currentFile_;
    bool modified_ = false;
    bool updatePending_ = false;
    int updateCount_ = 0;
};
