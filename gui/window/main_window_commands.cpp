// The launchers: each entry builds its command at the construction defaults, runs its interactive
// entry on the active chunk or the workspace taken from the scene at that moment, and destroys
// it. The command shows its own dialogs, progress and failures; no state stays in the window.
#include "gui/window/main_window_commands.h"

#include <QAction>

#include "commands/add_photos.h"
#include "commands/camera_scope_commands.h"
#include "commands/command_batch_process.h"
#include "commands/command_kinds.h"
#include "commands/command_print_markers.h"
#include "commands/mesh_mapping.h"
#include "commands/mesh_statistics_ui.h"
#include "document/chunk.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/workspace.h"
#include "gui/central/scan_view.h"
#include "gui/shell/actions.h"
#include "gui/shell/scene.h"
#include "gui/views/photo/photo_view.h"
#include "gui/window/main_window.h"

namespace main_window_commands {

namespace {

using T = CommandType;

// What a launcher of its own may need, taken when its entry is triggered.
struct LaunchContext {
    Scene& scene;
    std::shared_ptr<Camera> photoViewCamera;
};

bool runKind(CommandType type, Scene& scene) {
    return command_launch::run(scene.services(), createCommand(type), scene.activeChunk(), scene.workspace());
}

// The mask commands offer the photo of the current photo view as their target.
template <class Command>
void withPhotoViewCamera(const LaunchContext& context) {
    command_launch::run(context.scene.services(), std::make_shared<Command>(context.photoViewCamera),
                        context.scene.activeChunk(), nullptr);
}

// Imported cameras are triangulated next, after the point-cloud dialog, on the chunk as it is then.
void importCamerasThenPoints(const LaunchContext& context) {
    if (runKind(T::ImportCameras, context.scene))
        runKind(T::BuildPoints, context.scene);
}

struct CommandLauncher {
    QAction* Actions::*action;
    CommandType type;
    // Null: the kind's command at its defaults on the active chunk or the workspace.
    void (*launch)(const LaunchContext& context) = nullptr;
};

const CommandLauncher kCommandLaunchers[] = {
    {&Actions::actAlignPhotos, T::AlignPhotos},
    {&Actions::actOptimizeCameras, T::OptimizeCameras},
    {&Actions::actImportMesh, T::ImportModel},
    {&Actions::actImportTexture, T::ImportTexture},
    {&Actions::actExportTexture, T::ExportTexture},
    {&Actions::actMeshDecimate, T::DecimateModel},
    {&Actions::actMeshCloseHoles, T::CloseHoles},
    {&Actions::actExportModel, T::ExportModel},
    {&Actions::actExportModelFile, T::ExportModel},
    {&Actions::actImportMasks, T::ImportMasks, &withPhotoViewCamera<CommandImportMasks>},
    {&Actions::actExportMasks, T::ExportMasks, &withPhotoViewCamera<CommandExportMasks>},
    {&Actions::actBuildPoints, T::BuildPoints},
    {&Actions::actBuildDenseCloud, T::BuildDenseCloud},
    {&Actions::actBuildModel, T::BuildModel},
    {&Actions::actBuildAtlas, T::BuildTexture},
    {&Actions::actUndistortPhotos, T::UndistortPhotos},
    {&Actions::actExportPanorama, T::ExportPanorama},
    {&Actions::actDetectMarkers, T::DetectMarkers},
    {&Actions::actTrackMarkers, T::TrackMarkers},
    {&Actions::actRefineMarkers, T::RefineMarkers},
    {&Actions::actExportPoints, T::ExportPoints},
    {&Actions::actImportCameras, T::ImportCameras, &importCamerasThenPoints},
    {&Actions::actExportCameras, T::ExportCameras},
    {&Actions::actImportMarkers, T::ImportMarkers},
    {&Actions::actExportMarkers, T::ExportMarkers},
    {&Actions::actAlignChunks, T::AlignChunks},
    {&Actions::actMergeChunks, T::MergeChunks},
    {&Actions::actUploadModel, T::UploadModel},
    {&Actions::actThinPoints, T::ThinPoints},
    {&Actions::actDenseClassify, T::ClassifyGroundPoints},
    {&Actions::actDenseSelect, T::SelectMaskedPoints},
    {&Actions::actDenseAssignClass, T::AssignPointClass},
    {&Actions::actDenseResetClasses, T::ResetPointClasses},
    {&Actions::actExportModelTiles, T::ExportModelTiles},
    {&Actions::actExportOrthophoto, T::ExportOrthophoto},
    {&Actions::actExportOrthophotoKml, T::ExportOrthophotoKml},
    {&Actions::actExportDem, T::ExportDem},
    {&Actions::actExportDemFile, T::ExportDem},
    {&Actions::actExportDemKml, T::ExportDemKml},
    {&Actions::actExportMatches, T::ExportMatches},
    {&Actions::actExportReport, T::ExportReport},
};

// The entries that run no command of the table.
struct OtherLauncher {
    QAction* Actions::*action;
    void (*launch)(const LaunchContext& context);
};

const OtherLauncher kOtherLaunchers[] = {
    {&Actions::actChunkAdd,
     [](const LaunchContext& c) {
         const std::shared_ptr<Workspace> workspace = c.scene.workspace();
         const std::shared_ptr<Chunk> chunk = workspace ? workspace->createChunk() : nullptr;
         if (const std::shared_ptr<Workspace> again = c.scene.workspace(); again && chunk)
             again->setActiveChunk(chunk);
     }},
    {&Actions::actPhotosAdd,
     [](const LaunchContext& c) {
         std::shared_ptr<Chunk> chunk = c.scene.activeChunk();
         UIAddPhotos::addPhotos(c.scene.services(), chunk, nullptr);
     }},
    {&Actions::actMarkerAdd,
     [](const LaunchContext& c) {
         if (const std::shared_ptr<Chunk> chunk = c.scene.activeChunk())
             chunk->addMarker();
     }},
    {&Actions::actFolderAdd,
     [](const LaunchContext& c) {
         std::shared_ptr<Chunk> chunk = c.scene.activeChunk();
         UIAddPhotos::addFolder(c.scene.services(), chunk);
     }},
    {&Actions::actMeshMapping,
     [](const LaunchContext& c) { UIMeshMapping::showMapping(c.scene.services(), c.scene.activeChunk()); }},
    {&Actions::actPrintMarkers,
     [](const LaunchContext& c) {
         // The sheets need no document.
         const auto command = std::make_shared<CommandPrintMarkers>();
         command->setServices(c.scene.services());
         command_launch::announce(command, nullptr, nullptr);
         command->exec();
     }},
    {&Actions::actBatchProcess,
     [](const LaunchContext& c) {
         // A command without an id of its own (scope 0) that runs on the document.
         const auto command = std::make_shared<CommandBatchProcess>();
         command->setServices(c.scene.services());
         const std::shared_ptr<Workspace> workspace = c.scene.workspace();
         command_launch::announce(command, nullptr, workspace);
         command->execDocument(workspace);
     }},
    {&Actions::actMeasureAreaVolume,
     [](const LaunchContext& c) {
         command_launch::run(c.scene.services(), std::make_shared<CommandMeasureAreaVolume>(),
                             c.scene.activeChunk(), nullptr);
     }},
};

}  // namespace

std::vector<std::pair<QAction*, CommandType>> commandActions() {
    std::vector<std::pair<QAction*, CommandType>> actions;
    for (const CommandLauncher& launcher : kCommandLaunchers)
        if (QAction* action = Actions::instance().*launcher.action)
            actions.emplace_back(action, launcher.type);
    return actions;
}

std::vector<QAction*> unbuiltActions() {
    // No entry waits for its dialog.
    return {};
}

}  // namespace main_window_commands

void MainWindow::connectLaunchers() {
    using namespace main_window_commands;
    Actions& a = Actions::instance();
    for (const CommandLauncher& launcher : kCommandLaunchers)
        connect(a.*launcher.action, &QAction::triggered, this, [this, launcher] {
            if (launcher.launch)
                launcher.launch(LaunchContext{scene_, currentPhotoViewCamera()});
            else
                runKind(launcher.type, scene_);
            // A job may have saved the document under another name.
            requestUpdate();
        });
    for (const OtherLauncher& launcher : kOtherLaunchers)
        connect(a.*launcher.action, &QAction::triggered, this, [this, launcher] {
            launcher.launch(LaunchContext{scene_, currentPhotoViewCamera()});
            requestUpdate();
        });
    connect(a.actMeshStatistics, &QAction::triggered, this, &MainWindow::onMeshStatistics);
    connect(a.actResetRegion, &QAction::triggered, this, &MainWindow::onResetRegion);
    for (QAction* action : unbuiltActions())
        action->setEnabled(false);
}

void MainWindow::onMeshStatistics() {
    UIMeshStatistics::showStatistics(scene_.services(), scene_.activeChunk());
}

void MainWindow::onResetRegion() {
    const std::shared_ptr<Chunk> chunk = scene_.activeChunk();
    if (!chunk)
        return;
    // The reset stores quietly (loading uses it too); from the menu it is an edit the views redraw
    // and the project saves.
    chunk->resetRegion();
    chunk->setRegion(chunk->frameBase()->region());
}

std::shared_ptr<Camera> MainWindow::currentPhotoViewCamera() const {
    auto* view = qobject_cast<PhotoView*>(scanView_->currentView());
    return view ? view->camera() : nullptr;
}
