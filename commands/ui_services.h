// What commands need of the user interface: message boxes, file dialogs, parameter dialogs, the
// guarded, progress and network runners, the settings store, the open document and the photo
// check, and the mesh dialogs over the analyses the commands made. Nothing here names a widget:
// the window's services answer with its dialogs, HeadlessUiServices from a script so that
// commands run in tests and end-to-end runs without a display.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "tasks/batch_task_records.h"

struct BatchList;

class Chunk;
class CloseHolesPreview;
class CmdMeshMetrics;
class MeshModel;
class ProgressCallback;
class SecretStore;
class UIMeshMapping;
class UIMeshStatistics;
class Workspace;
struct Viewpoint;

// A photo the user chose to go on without in the photo check: the camera of that frame.
struct IgnoredPhoto {
    std::int32_t frameKey = 0;
    std::int32_t cameraKey = 0;
    bool resized = false;  // else missing
};

class UiServices {
public:
    virtual ~UiServices();

    // Modal boxes titled "Velmoro Lumakorde"; texts arrive translated. askQuestion is true for Yes.
    virtual void showWarning(const QString& text) = 0;
    virtual void showInformation(const QString& text) = 0;
    virtual bool askQuestion(const QString& text) = 0;
    // A warning box whose details (shown on request) hold more text, such as a server's reply;
    // here the text alone goes to showWarning.
    virtual void showWarningDetails(const QString& text, const QString& details);

    // File dialogs remembering their folder under "folders/<key>"; empty when cancelled. A
    // selected filter, when given, is preselected and receives the filter chosen.
    virtual QString chooseOpenFile(const QString& caption, const QString& folderKey, const QString& filter,
                                   QString* selectedFilter) = 0;
    virtual QStringList chooseOpenFiles(const QString& caption, const QString& folderKey,
                                        const QString& filter, QString* selectedFilter) = 0;
    virtual QString chooseSaveFile(const QString& caption, const QString& folderKey, const QString& filter,
                                   QString* selectedFilter) = 0;
    // The same without the question about replacing the file chosen, for a caller that learns only
    // later which files it writes (an export of several frames writes numbered files, not the
    // name chosen) and asks about those. Here: chooseSaveFile.
    virtual QString chooseSaveFileUnasked(const QString& caption, const QString& folderKey,
                                          const QString& filter, QString* selectedFilter);
    virtual QString chooseDirectory(const QString& caption, const QString& folderKey) = 0;

    // The named parameter dialog of a command over its values (edited in place); false when the
    // user cancelled.
    virtual bool execDialog(const QString& dialogName, QVariantMap& values) = 0;

    // Runs work on a worker thread under the modal progress dialog, waits for it and raises again
    // an error the work raised; the work's result otherwise.
    virtual bool runWithProgress(const std::function<bool(ProgressCallback*)>& work) = 0;
    // Runs the jobs in order on a worker thread under the batch progress dialog, without any
    // command's dialog, photo check or failure message; an error the work raised is raised again.
    virtual bool runBatchProcessing(const std::shared_ptr<Workspace>& workspace, const BatchList& list) = 0;
    // Whether the workspace holds changes its project files do not: its own modified flag, a
    // chunk's or a frame's (an edit of a product marks its frame). Services over a window add the
    // window's own mark, which is what its title shows.
    virtual bool hasUnsavedChanges(const std::shared_ptr<Workspace>& workspace);
    // Sends the records as one batch to the control server named by the settings and follows it.
    // False (after a warning) when there is nothing to send, no server is set, the server cannot
    // be reached or refuses the batch, or the user leaves the batch running on the server.
    virtual bool runNetworkProcessing(const std::shared_ptr<Workspace>& workspace,
                                      const std::vector<BatchTaskSpec>& records) = 0;
    // Follows the control server's batch of the workspace's project, if it has one, under the
    // network progress dialog until the batch ends; false when the user disconnected. Called only
    // while a server host is set. Services without a network dialog follow nothing: true here.
    virtual bool followNetworkBatch(const std::shared_ptr<Workspace>& workspace);
    // Whether the photos of the cameras (all when empty) in the frames (all when empty) are as
    // recorded, or the user chose to go on anyway.
    virtual bool checkImagesOfFrames(const std::shared_ptr<Chunk>& chunk,
                                     const std::set<std::int32_t>& frameKeys,
                                     const std::set<std::int32_t>& cameraKeys) = 0;
    // The same check; when the user goes on without the photos listed (missing or resized),
    // their cameras are added to ignored, so that the step can leave them out. Here the check
    // above, which lists nothing.
    virtual bool checkImagesIgnoring(const std::shared_ptr<Chunk>& chunk,
                                     const std::set<std::int32_t>& frameKeys,
                                     const std::set<std::int32_t>& cameraKeys,
                                     std::vector<IgnoredPhoto>& ignored);

    // The viewpoint of the first model view, for exports that store a view; false, leaving it
    // alone, when there is no model view (here).
    virtual bool currentViewpoint(Viewpoint& viewpoint);
    // Asks for a project file and saves the workspace there; false when cancelled or the save
    // failed. The main window shows its own Save As; this one uses chooseSaveFile.
    virtual bool saveProjectAs(const std::shared_ptr<Workspace>& workspace);

    // The mesh dialogs, modal, each over the analysis it shows (owned by the caller, alive until
    // the call returns).
    // The counts of the statistics; its Fix Topology calls statistics.fixTopology().
    virtual void showMeshStatistics(UIMeshStatistics& statistics) = 0;
    // The pictures and ratios of every analysed page.
    virtual void showMeshMapping(const UIMeshMapping& mapping) = 0;
    // The level of closing holes chosen over the preview's previews; true after preview.accept,
    // false after preview.reject (the model as it was when asked).
    virtual bool chooseCloseHolesLevel(CloseHolesPreview& preview) = 0;
    // The measured area and volume, read-only.
    virtual void showMeshMetrics(const CmdMeshMetrics& metrics) = 0;
    // Shows the mesh in the main window's central view; nothing here (no view).
    virtual void openMesh(const std::shared_ptr<MeshModel>& model);

    virtual QSettings& settings() = 0;
    // The per-user protected storage for secrets; the platform's keyring here.
    virtual SecretStore& secretStore();
    virtual std::shared_ptr<Workspace> workspace() = 0;
    virtual std::shared_ptr<Chunk> activeChunk() = 0;
    // Views and panes drop what they showed of the workspace and show it again.
    virtual void announceWorkspace() = 0;
    // The document-modified flag cleared and a new empty project set in place of the workspace.
    virtual void startNewProject() = 0;

    // Runs work on the calling thread; an error that leaves it is shown in one warning box (see
    // errorText) and gives false.
    bool runGuarded(const std::function<bool()>& work);
};

namespace ui_services {

// The translated warning text of an error by its class (context "Errors"): "Aborted by user",
// "Not enough memory", "OpenCL not supported", otherwise "Unexpected error".
QString errorText(const std::exception_ptr& error);

// Text translated in the context "Errors".
QString errorsText(const char* source);

}  // namespace ui_services

// What a command, or an operation of commands/, raises when it was made without the services it
// needs; a fault of the caller, never of the user.
class MissingUiServices : public std::logic_error {
public:
    explicit MissingUiServices(const QString& what);
};
