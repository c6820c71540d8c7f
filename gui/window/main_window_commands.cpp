// The launchers: each slot builds its command at the construction defaults, runs its interactive
// entry on the active chunk or the workspace taken from the scene at that moment, and destroys
// it. The command shows its own dialogs, progress and failures; no state stays in the window.
#include "gui/window/main_window_commands.h"

#include <utility>

#include <QAction>
#include <QDialog>

#include "commands/add_photos.h"
#include "commands/camera_scope_commands.h"
#include "commands/command_batch_process.h"
#include "commands/command_build_dense_cloud.h"
#include "commands/command_export_panorama.h"
#include "commands/command_import_cameras.h"
#include "commands/command_import_model.h"
#include "commands/command_kinds.h"
#include "commands/command_print_markers.h"
#include "commands/command_undistort_photos.h"
#include "commands/command_upload_model.h"
#include "commands/mesh_mapping.h"
#include "commands/mesh_statistics_ui.h"
#include "document/chunk.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "gui/central/scan_view.h"
#include "gui/shell/actions.h"
#include "gui/shell/scene.h"
#include "gui/views/photo/photo_view.h"
#include "gui/window/main_window.h"

namespace main_window_commands {

namespace {

LaunchObserver& launchObserver() {
    static LaunchObserver observer;
    return observer;
}

void announce(const std::shared_ptr<AbstractCommand>& command, const std::shared_ptr<Chunk>& chunk,
              const std::shared_ptr<Workspace>& workspace) {
    if (launchObserver())
        launchObserver()(command, chunk, workspace);
}

}  // namespace

LaunchObserver setLaunchObserver(LaunchObserver observer) {
    return std::exchange(launchObserver(), std::move(observer));
}

// The command on the active chunk; the entry's result.
template <class Command, class... Args>
bool runOnChunk(Scene& scene, Args&&... args) {
    const auto command = std::make_shared<Command>(std::forward<Args>(args)...);
    const std::shared_ptr<Chunk> chunk = scene.activeChunk();
    announce(command, chunk, nullptr);
    return command->execChunk(chunk);
}

template <class Command>
bool runOnWorkspace(Scene& scene) {
    const auto command = std::make_shared<Command>();
    const std::shared_ptr<Workspace> workspace = scene.workspace();
    announce(command, nullptr, workspace);
    return command->execDocument(workspace);
}

}  // namespace main_window_commands

using main_window_commands::runOnChunk;
using main_window_commands::runOnWorkspace;

void MainWindow::connectLaunchers() {
    Actions& a = Actions::instance();
    const struct {
        QAction* action;
        void (MainWindow::*slot)();
    } launchers[] = {
        {a.actChunkAdd, &MainWindow::onChunkAdd},
        {a.actPhotosAdd, &MainWindow::onPhotosAdd},
        {a.actMarkerAdd, &MainWindow::onMarkerAdd},
        {a.actFolderAdd, &MainWindow::onFolderAdd},
        {a.actAlignPhotos, &MainWindow::onAlignPhotos},
        {a.actOptimizeCameras, &MainWindow::onOptimizeCameras},
        {a.actImportMesh, &MainWindow::onImportMesh},
        {a.actImportTexture, &MainWindow::onImportTexture},
        {a.actExportTexture, &MainWindow::onExportTexture},
        {a.actMeshDecimate, &MainWindow::onMeshDecimate},
        {a.actMeshStatistics, &MainWindow::onMeshStatistics},
        {a.actMeshMapping, &MainWindow::onMeshMapping},
        {a.actMeshCloseHoles, &MainWindow::onMeshCloseHoles},
        {a.actExportModel, &MainWindow::onExportModel},
        {a.actExportModelFile, &MainWindow::onExportModel},
        {a.actImportMasks, &MainWindow::onImportMask},
        {a.actExportMasks, &MainWindow::onExportMask},
        {a.actBuildPoints, &MainWindow::onBuildPoints},
        {a.actBuildDenseCloud, &MainWindow::onBuildDenseCloud},
        {a.actBuildModel, &MainWindow::onBuildModel},
        {a.actBuildAtlas, &MainWindow::onBuildAtlas},
        {a.actUndistortPhotos, &MainWindow::onUndistortPhotos},
        {a.actExportPanorama, &MainWindow::onExportPanorama},
        {a.actDetectMarkers, &MainWindow::onDetectMarkers},
        {a.actTrackMarkers, &MainWindow::onTrackMarkers},
        {a.actRefineMarkers, &MainWindow::onRefineMarkers},
        {a.actPrintMarkers, &MainWindow::onPrintMarkers},
        {a.actExportPoints, &MainWindow::onExportPoints},
        {a.actImportCameras, &MainWindow::onImportCameras},
        {a.actExportCameras, &MainWindow::onExportCameras},
        {a.actImportMarkers, &MainWindow::onImportMarkers},
        {a.actExportMarkers, &MainWindow::onExportMarkers},
        {a.actAlignChunks, &MainWindow::onAlignChunks},
        {a.actMergeChunks, &MainWindow::onMergeChunks},
        {a.actBatchProcess, &MainWindow::onBatchProcess},
        {a.actUploadModel, &MainWindow::onUploadModel},
        {a.actThinPoints, &MainWindow::onThinPoints},
        {a.actDenseClassify, &MainWindow::onDenseClassify},
        {a.actDenseSelect, &MainWindow::onDenseSelect},
        {a.actDenseAssignClass, &MainWindow::onDenseAssignClass},
        {a.actDenseResetClasses, &MainWindow::onDenseResetClasses},
        {a.actExportModelTiles, &MainWindow::onExportModelTiles},
        {a.actExportOrthophoto, &MainWindow::onExportOrthophoto},
        {a.actExportOrthophotoKml, &MainWindow::onExportOrthophotoKml},
        {a.actExportDem, &MainWindow::onExportDem},
        {a.actExportDemFile, &MainWindow::onExportDem},
        {a.actExportDemKml, &MainWindow::onExportDemKml},
        {a.actExportMatches, &MainWindow::onExportMatches},
        {a.actExportReport, &MainWindow::onExportReport},
        {a.actMeasureAreaVolume, &MainWindow::onMeasureAreaVolume},
    };
    for (const auto& launcher : launchers)
        connect(launcher.action, &QAction::triggered, this, launcher.slot);
}

std::shared_ptr<Camera> MainWindow::currentPhotoViewCamera() const {
    auto* view = qobject_cast<PhotoView*>(scanView_->currentView());
    return view ? view->camera() : nullptr;
}

void MainWindow::onChunkAdd() {
    const std::shared_ptr<Workspace> workspace = scene_.workspace();
    if (!workspace)
        return;
    const std::shared_ptr<Chunk> chunk = workspace->createChunk();
    if (const std::shared_ptr<Workspace> again = scene_.workspace(); again && chunk)
        again->setActiveChunk(chunk);
}

void MainWindow::onPhotosAdd() {
    std::shared_ptr<Chunk> chunk = scene_.activeChunk();
    UIAddPhotos::addPhotos(chunk, nullptr);
}

void MainWindow::onMarkerAdd() {
    if (const std::shared_ptr<Chunk> chunk = scene_.activeChunk())
        chunk->addMarker();
}

void MainWindow::onFolderAdd() {
    std::shared_ptr<Chunk> chunk = scene_.activeChunk();
    UIAddPhotos::addFolder(chunk);
}

void MainWindow::onAlignPhotos() {
    runOnChunk<CommandAlignPhotos>(scene_);
}

void MainWindow::onOptimizeCameras() {
    runOnChunk<CommandOptimizeCameras>(scene_);
}

void MainWindow::onImportMesh() {
    runOnChunk<CommandImportModel>(scene_);
}

void MainWindow::onImportTexture() {
    runOnChunk<CommandImportTexture>(scene_);
}

void MainWindow::onExportTexture() {
    runOnChunk<CommandExportTexture>(scene_);
}

void MainWindow::onMeshDecimate() {
    runOnChunk<CommandDecimateModel>(scene_);
}

void MainWindow::onMeshStatistics() {
    UIMeshStatistics::showStatistics(scene_.activeChunk());
}

void MainWindow::onMeshMapping() {
    UIMeshMapping::showMapping(scene_.activeChunk());
}

void MainWindow::onMeshCloseHoles() {
    runOnChunk<CommandCloseHoles>(scene_);
}

void MainWindow::onExportModel() {
    runOnChunk<CommandExportModel>(scene_);
}

void MainWindow::onImportMask() {
    runOnChunk<CommandImportMasks>(scene_, currentPhotoViewCamera());
}

void MainWindow::onExportMask() {
    runOnChunk<CommandExportMasks>(scene_, currentPhotoViewCamera());
}

void MainWindow::onBuildPoints() {
    runOnChunk<CommandBuildPoints>(scene_);
}

void MainWindow::onBuildDenseCloud() {
    runOnChunk<CommandBuildDenseCloud>(scene_);
}

void MainWindow::onBuildModel() {
    runOnChunk<CommandBuildModel>(scene_);
}

void MainWindow::onBuildAtlas() {
    runOnChunk<CommandBuildTexture>(scene_);
}

void MainWindow::onUndistortPhotos() {
    runOnChunk<CommandUndistortPhotos>(scene_);
}

void MainWindow::onExportPanorama() {
    runOnChunk<CommandExportPanorama>(scene_);
}

void MainWindow::onDetectMarkers() {
    runOnChunk<CommandDetectMarkers>(scene_);
}

void MainWindow::onTrackMarkers() {
    runOnChunk<CommandTrackMarkers>(scene_);
}

void MainWindow::onRefineMarkers() {
    runOnChunk<CommandRefineMarkers>(scene_);
}

void MainWindow::onPrintMarkers() {
    // The sheets need no document.
    const auto command = std::make_shared<CommandPrintMarkers>();
    main_window_commands::announce(command, nullptr, nullptr);
    command->exec();
}

void MainWindow::onExportPoints() {
    runOnChunk<CommandExportPoints>(scene_);
}

void MainWindow::onImportCameras() {
    // Imported cameras are triangulated next, after the point-cloud dialog, on the chunk as it is then.
    if (runOnChunk<CommandImportCameras>(scene_))
        runOnChunk<CommandBuildPoints>(scene_);
}

void MainWindow::onExportCameras() {
    runOnChunk<CommandExportCameras>(scene_);
}

void MainWindow::onImportMarkers() {
    runOnChunk<CommandImportMarkers>(scene_);
}

void MainWindow::onExportMarkers() {
    runOnChunk<CommandExportMarkers>(scene_);
}

void MainWindow::onAlignChunks() {
    runOnWorkspace<CommandAlignChunks>(scene_);
}

void MainWindow::onMergeChunks() {
    runOnWorkspace<CommandMergeChunks>(scene_);
}

void MainWindow::onBatchProcess() {
    runOnWorkspace<CommandBatchProcess>(scene_);
}

void MainWindow::onUploadModel() {
    runOnChunk<CommandUploadModel>(scene_);
}

void MainWindow::onThinPoints() {
    runOnChunk<CommandThinPoints>(scene_);
}

void MainWindow::onDenseClassify() {
    runOnChunk<CommandClassifyGroundPoints>(scene_);
}

void MainWindow::onDenseSelect() {
    runOnChunk<CommandSelectMaskedPoints>(scene_);
}

void MainWindow::onDenseAssignClass() {
    runOnChunk<CommandAssignPointClass>(scene_);
}

void MainWindow::onDenseResetClasses() {
    runOnChunk<CommandResetPointClasses>(scene_);
}

void MainWindow::onExportModelTiles() {
    runOnChunk<CommandExportModelTiles>(scene_);
}

void MainWindow::onExportOrthophoto() {
    runOnChunk<CommandExportOrthophoto>(scene_);
}

void MainWindow::onExportOrthophotoKml() {
    runOnChunk<CommandExportOrthophotoKml>(scene_);
}

void MainWindow::onExportDem() {
    runOnChunk<CommandExportDem>(scene_);
}

void MainWindow::onExportDemKml() {
    runOnChunk<CommandExportDemKml>(scene_);
}

void MainWindow::onExportMatches() {
    runOnChunk<CommandExportMatches>(scene_);
}

void MainWindow::onExportReport() {
    runOnChunk<CommandExportReport>(scene_);
}

void MainWindow::onMeasureAreaVolume() {
    runOnChunk<CommandMeasureAreaVolume>(scene_);
}
