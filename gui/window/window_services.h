// The window's services: the one object through which commands (the UiServices seam) and scripts
// (the PyHandler host callbacks) reach the graphical application. Each operation is written once:
// the seam's operations answer with the main window's dialogs (the window as parent, the title
// "Velmoro Lumakorde"), its model view, scene and settings; the host callbacks are those
// operations with UTF-8 texts, handed to the GUI thread when called on another thread while the
// caller waits (see gui/shell/gui_thread.h), plus the ones only scripts have (number and text
// dialogs, the console, the processing devices, menu items).
//
// The services follow the one main window (MainWindow::instance()): without it the dialogs answer
// as cancelled, the viewpoint operations report false and the others that need the window do
// nothing, so the script host may hold them before the window exists and after it is gone.
#pragma once

#include <memory>

#include "gui/shell/py_handler.h"
#include "gui/shell/shell_ui_services.h"

class MainWindow;

class WindowServices : public ShellUiServices, public PyHandler {
public:
    WindowServices();
    ~WindowServices() override;

    // The services the scripts call when those are window services (the program installs them
    // before the window exists), else new ones: the window's one adapter.
    static std::shared_ptr<WindowServices> forWindow();

    // ---- The commands' seam ----
    // The window's parameter dialogs (MainWindow::execDialog); false without a window.
    bool execDialog(const QString& dialogName, QVariantMap& values) override;
    // The seam's empty sets stand for every frame and every enabled camera.
    bool checkImagesOfFrames(const std::shared_ptr<Chunk>& chunk, const std::set<std::int32_t>& frameKeys,
                             const std::set<std::int32_t>& cameraKeys) override;
    // The same; on Ignore, the cameras of the listed photos go into ignored.
    bool checkImagesIgnoring(const std::shared_ptr<Chunk>& chunk, const std::set<std::int32_t>& frameKeys,
                             const std::set<std::int32_t>& cameraKeys,
                             std::vector<IgnoredPhoto>& ignored) override;
    // The model view's viewpoint; false without a model view.
    bool currentViewpoint(Viewpoint& viewpoint) override;
    // The window's settings; the program's store without a window.
    QSettings& settings() override;
    std::shared_ptr<Workspace> workspace() override;
    std::shared_ptr<Chunk> activeChunk() override;
    void announceWorkspace() override;
    bool hasUnsavedChanges(const std::shared_ptr<Workspace>& workspace) override;
    void startNewProject() override;
    // In the central area.
    void openMesh(const std::shared_ptr<MeshModel>& model) override;
    // The mesh dialogs of gui/dialogs, modal over the window.
    void showMeshStatistics(UIMeshStatistics& statistics) override;
    void showMeshMapping(const UIMeshMapping& mapping) override;
    bool chooseCloseHolesLevel(CloseHolesPreview& preview) override;
    void showMeshMetrics(const CmdMeshMetrics& metrics) override;
    // Both the seam's and the scripts' runner: on the GUI thread, the work on the progress worker
    // under the modal progress dialog; its result, or its error raised again here.
    bool runWithProgress(const std::function<bool(ProgressCallback*)>& work) override;
    // The jobs on the batch worker under the batch progress window over the main window.
    bool runBatchProcessing(const std::shared_ptr<Workspace>& workspace, const BatchList& list) override;

    // ---- The scripts' host callbacks ----
    // Integer dialog: -2147483647 to 2147483647, step 1; double dialog: the same range, 10
    // decimals.
    int getInt(const std::string& label, int value) override;
    double getFloat(const std::string& label, double value) override;
    std::string getString(const std::string& label, const std::string& value) override;
    // The projection dialog, titled label when that is not empty.
    CoordinateSystem getCoordinateSystem(const std::string& label, const CoordinateSystem& value) override;
    // The seam's file choosers with folder key "python" and filter "All files (*.*)".
    std::string getOpenFileName(const std::string& hint) override;
    std::vector<std::string> getOpenFileNames(const std::string& hint) override;
    std::string getSaveFileName(const std::string& hint) override;
    std::string getExistingDirectory(const std::string& hint) override;
    // The seam's information box.
    void messageBox(const std::string& message) override;
    bool viewpoint(Viewpoint& viewpoint) override;
    bool setViewpoint(const Viewpoint& viewpoint) override;
    std::string consoleText() override;
    void clearConsole() override;
    // "main/opencl_mask" (unsigned) and "main/opencl_cores_inactive" (int), default 0, in the
    // program's settings store, opened for each call.
    unsigned gpuMask() override;
    void setGpuMask(unsigned mask) override;
    int cpuCoresInactive() override;
    void setCpuCoresInactive(int count) override;
    // The seam's workspace, and the scene's replacement of it.
    std::shared_ptr<Workspace> document() override;
    void setDocument(const std::shared_ptr<Workspace>& document) override;
    std::string version() override;
    void update() override;
    void quit() override;
    // The item and its handler are children of the main window and live as long as it does.
    void addMenuItem(std::shared_ptr<PyAction> action, const std::string& path,
                     const std::string& shortcut) override;
    void addMenuSeparator(const std::string& path) override;

protected:
    // The main window; may be null.
    QWidget* dialogParent() const override;

private:
    std::unique_ptr<QSettings> programSettings_;
};
