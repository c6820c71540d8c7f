// The window's action states and modified flag, kept in step with the scene's signals: every
// handler only asks for an update, and one deferred onUpdateUI per burst does the work.
#include <QAction>
#include <QCoreApplication>
#include <QTimer>

#include "commands/batch_list.h"
#include "commands/command_batch_process.h"
#include "commands/command_kinds.h"
#include "commands/command_types.h"
#include "commands/mesh_mapping.h"
#include "commands/mesh_statistics_ui.h"
#include "document/chunk.h"
// The handlers' argument types, complete for the window's meta-object.
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "gui/dialogs/named_dialogs.h"
#include "gui/shell/actions.h"
#include "gui/shell/scene.h"
#include "gui/window/main_window.h"
#include "gui/window/main_window_commands.h"

namespace main_window_update {

// The chunk-level change the chunk reports when only its current frame moved.
constexpr int kActiveFrameOnly = 64;
// The workspace-level bit of a changed chunk list.
constexpr int kChunkListChanged = 1;

// The entries whose rule is not the applicability of a command of the command table: selection
// counts of the workspace, and tests of their own.
void applyOwnRules(Actions& a, const std::shared_ptr<Workspace>& workspace,
                   const std::shared_ptr<Chunk>& chunk) {
    const std::size_t selectedChunks = workspace ? workspace->selectedChunkCount() : 0;
    const std::size_t selectedCameras = workspace ? workspace->selectedCameraCount() : 0;
    const std::size_t selectedMarkers = workspace ? workspace->selectedMarkerCount() : 0;
    const struct {
        QAction* action;
        bool enabled;
    } rules[] = {
        {a.actPhotosAdd, true},
        {a.actFileSaveSelection, selectedChunks >= 1},
        {a.actItemsEnable, selectedCameras >= 1 || selectedChunks >= 1},
        {a.actItemsDisable, selectedCameras >= 1 || selectedChunks >= 1},
        {a.actItemsRemove, selectedCameras >= 1 || selectedChunks >= 1 || selectedMarkers >= 1},
        // Jobs are made only in the batch editor: without it a run could only say "No jobs created".
        {a.actBatchProcess, named_dialogs::hasDialog(QStringLiteral("BatchProcessDialog")) &&
                                CommandBatchProcess::isApplicable()},
        {a.actMeshStatistics, UIMeshStatistics::isApplicable(chunk)},
        {a.actMeshMapping, UIMeshMapping::isApplicable(chunk)},
        {a.actResetRegion, chunk != nullptr},
        {a.actToolsCalibration, chunk != nullptr},
        {a.actMeasureAreaVolume, CommandMeasureAreaVolume::isApplicable(chunk)},
    };
    for (const auto& rule : rules)
        if (rule.action)
            rule.action->setEnabled(rule.enabled);
    if (a.actBatchProcess && !named_dialogs::hasDialog(QStringLiteral("BatchProcessDialog")))
        a.actBatchProcess->setStatusTip(QCoreApplication::translate(
            "MainWindow",
            "Batch processing needs the batch job editor, which this version does not have yet"));
}

void applyRules(Actions& a, const std::shared_ptr<Workspace>& workspace,
                const std::shared_ptr<Chunk>& chunk) {
    for (const auto& [action, type] : main_window_commands::commandActions())
        action->setEnabled(commandApplies(type, chunk, workspace));
    applyOwnRules(a, workspace, chunk);
}

// The remembered batch jobs forget chunks the document no longer has.
void dropMissingBatchChunks(const Workspace& workspace) {
    const std::shared_ptr<BatchList> list = CommandBatchProcess::programList();
    if (!list)
        return;
    for (BatchJob& job : list->jobs)
        for (auto key = job.chunks.begin(); key != job.chunks.end();)
            key = workspace.findChunk(*key) < workspace.chunkCount() ? std::next(key) : job.chunks.erase(key);
}

}  // namespace main_window_update

void MainWindow::connectSceneSignals() {
    connect(&scene_, &Scene::cameraSelected, this, &MainWindow::onCameraSelected);
    connect(&scene_, &Scene::markerSelected, this, &MainWindow::onMarkerSelected);
    connect(&scene_, &Scene::chunkSelected, this, &MainWindow::onChunkSelected);
    connect(&scene_, &Scene::denseCloudSelChanged, this, &MainWindow::onDenseCloudSelChanged);
    connect(&scene_, &Scene::cameraEnabled, this, &MainWindow::onCameraEnabled);
    connect(&scene_, &Scene::cameraModified, this, &MainWindow::onCameraModified);
    connect(&scene_, &Scene::markerModified, this, &MainWindow::onMarkerModified);
    connect(&scene_, &Scene::chunkEnabled, this, &MainWindow::onChunkEnabled);
    connect(&scene_, &Scene::chunkModified, this, &MainWindow::onChunkModified);
    connect(&scene_, &Scene::frameModified, this, &MainWindow::onFrameModified);
    connect(&scene_, &Scene::modelModified, this, &MainWindow::onModelModified);
    connect(&scene_, &Scene::pointCloudModified, this, &MainWindow::onPointCloudModified);
    connect(&scene_, &Scene::denseCloudModified, this, &MainWindow::onDenseCloudModified);
    connect(&scene_, &Scene::workspaceModified, this, &MainWindow::onWorkspaceModified);
    connect(&scene_, &Scene::workspaceLoaded, this, &MainWindow::onWorkspaceLoaded);
    connect(&scene_, &Scene::workspaceSaved, this, &MainWindow::onWorkspaceSaved);
    // The state of the document the window was opened on.
    requestUpdate();
}

void MainWindow::requestUpdate() {
    if (updatePending_)
        return;
    updatePending_ = true;
    QTimer::singleShot(0, this, &MainWindow::onUpdateUI);
}

void MainWindow::setModified(bool modified) {
    if (modified == modified_)
        return;
    modified_ = modified;
    requestUpdate();
}

void MainWindow::markModified() {
    modified_ = true;
    requestUpdate();
}

void MainWindow::onUpdateUI() {
    const std::shared_ptr<Workspace> workspace = scene_.workspace();
    const std::shared_ptr<Chunk> chunk = workspace ? scene_.activeChunk() : nullptr;
    main_window_update::applyRules(Actions::instance(), workspace, chunk);
    followProjectPath();
    setWindowModified(modified_);
    updatePending_ = false;
    ++updateCount_;
}

void MainWindow::onCameraSelected(CameraBase*) {
    requestUpdate();
}

void MainWindow::onMarkerSelected(MarkerBase*) {
    requestUpdate();
}

void MainWindow::onChunkSelected(Chunk*) {
    requestUpdate();
}

void MainWindow::onDenseCloudSelChanged(DenseCloud*) {
    requestUpdate();
}

void MainWindow::onCameraEnabled(CameraBase*) {
    markModified();
}

void MainWindow::onCameraModified(CameraBase*, int mask) {
    // A thumbnail made for the photos pane on display is no edit: an opened project would
    // otherwise ask to be saved before anything was done to it.
    if (mask == CameraBase::ThumbnailChanged)
        requestUpdate();
    else
        markModified();
}

void MainWindow::onMarkerModified(MarkerBase*) {
    markModified();
}

void MainWindow::onChunkEnabled(Chunk*) {
    markModified();
}

void MainWindow::onChunkModified(Chunk*, int mask) {
    // Stepping through frames is no change of the document.
    if (mask == main_window_update::kActiveFrameOnly)
        requestUpdate();
    else
        markModified();
}

void MainWindow::onFrameModified(Frame*, int) {
    markModified();
}

void MainWindow::onModelModified(MeshModel*, int mask) {
    // A dialog's preview on the model (closing holes) is no edit until it is accepted.
    if (mask & MeshModel::PreviewOnly)
        requestUpdate();
    else
        markModified();
}

void MainWindow::onPointCloudModified(PointCloud*) {
    markModified();
}

void MainWindow::onDenseCloudModified(DenseCloud*) {
    markModified();
}

void MainWindow::onWorkspaceModified(Workspace* workspace, int mask) {
    if (workspace && (mask & main_window_update::kChunkListChanged))
        main_window_update::dropMissingBatchChunks(*workspace);
    markModified();
}
