// The host callbacks of the graphical application: every operation answered with the main
// window's dialogs (the window as parent, the title "Velmoro Lumakorde"), its console pane, its
// model view and scene, and the settings store. Operations called on another thread than the GUI
// thread are handed to it and the caller waits (see gui/shell/gui_thread.h); the work of
// runWithProgress then runs on the progress worker as on the GUI thread. Without a main window
// the dialogs answer as cancelled, the viewpoint operations report false and the others that need
// the window do nothing.
#pragma once

#include "gui/shell/py_handler.h"

class PyHandlerWindowed : public PyHandler {
public:
    // Integer dialog: -2147483647 to 2147483647, step 1; double dialog: the same range, 10
    // decimals.
    int getInt(const std::string& label, int value) override;
    double getFloat(const std::string& label, double value) override;
    std::string getString(const std::string& label, const std::string& value) override;
    // The projection dialog, titled label when that is not empty.
    CoordinateSystem getCoordinateSystem(const std::string& label, const CoordinateSystem& value) override;
    // Folder key "python", filter "All files (*.*)".
    std::string getOpenFileName(const std::string& hint) override;
    std::vector<std::string> getOpenFileNames(const std::string& hint) override;
    std::string getSaveFileName(const std::string& hint) override;
    std::string getExistingDirectory(const std::string& hint) override;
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
    std::shared_ptr<Workspace> document() override;
    void setDocument(const std::shared_ptr<Workspace>& document) override;
    std::string version() override;
    bool runWithProgress(const std::function<bool(ProgressCallback*)>& work) override;
    void update() override;
    void quit() override;
    // The item and its handler are children of the main window and live as long as it does.
    void addMenuItem(PyAction* action, const std::string& path, const std::string& shortcut) override;
    void addMenuSeparator(const std::string& path) override;
};
