// The window's action states and modified flag, kept in step with the scene's signals: every
// handler only asks for an update, and one deferred onUpdateUI per burst does the work.
#include <QAction>
#include <QCoreApplication>
#include <QTimer>

#include "commands/batch_list.h"
#include "commands/command_batch_process.h"
#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "gui/dialogs/named_dialogs.h"
#include "gui/shell/actions.h"
#include "gui/shell/scene.h"
#include "gui/window/main_window.h"

namespace main_window_update {

// The chunk-level change the chunk reports when only its current frame moved.
constexpr int kActiveFrameOnly = 64;
// The workspace-level bit of a changed chunk list.
constexpr int kChunkListChanged = 1;

// What the enabling rules read of the document, gathered once per update.
struct DocumentState {
    bool workspace = false;
    std::size_t chunks = 0;
    std::size_t chunksWithPoints = 0;
    std::size_t selectedChunks = 0;
    std::size_t selectedCameras = 0;
    std::size_t selectedMarkers = 0;

    bool chunk = false;
    std::size_t frames = 0;
    std::size_t cameras = 0;
    std::size_t aligned = 0;
    std::size_t markers = 0;
    std::size_t selectedChunkMarkers = 0;
    std::size_t groups = 0;
    bool stationGroup = false;
    bool pointsAnywhere = false;
    bool denseAnywhere = false;
    bool modelAnywhere = false;
    bool texturedModelAnywhere = false;
    bool fullTransform = false;
    bool scaleSet = false;
    bool kmz = false;

    bool framePoints = false;
    bool framePointsNonEmpty = false;
    bool frameDense = false;
    bool frameDenseSelection = false;
    bool frameModel = false;
    bool frameModelMapped = false;
};

bool kmzCondition(const CoordinateSystem& crs) {
    if (crs.isLocal())
        return false;
    static const CoordinateSystem wgs84 = CoordinateSystem::fromString("EPSG::4326");
    return crs.datum().canTransformTo(wgs84.datum());
}

DocumentState readDocument(const std::shared_ptr<Workspace>& workspace, const std::shared_ptr<Chunk>& chunk) {
    DocumentState s;
    if (!workspace)
        return s;
    s.workspace = true;
    for (const auto& each : workspace->chunks()) {
        ++s.chunks;
        if (each->hasPointCloud())
            ++s.chunksWithPoints;
    }
    s.selectedChunks = workspace->selectedChunkCount();
    s.selectedCameras = workspace->selectedCameraCount();
    s.selectedMarkers = workspace->selectedMarkerCount();
    if (!chunk)
        return s;
    s.chunk = true;
    s.frames = chunk->frameCount();
    s.cameras = chunk->cameraCount();
    s.aligned = chunk->alignedCameraCount();
    s.markers = chunk->markerCount();
    s.selectedChunkMarkers = chunk->selectedMarkerCount();
    s.groups = chunk->cameraGroupCount();
    for (const auto& group : chunk->cameraGroups())
        s.stationGroup = s.stationGroup || group->type() == CameraGroup::Station;
    s.pointsAnywhere = chunk->hasPointCloud();
    s.denseAnywhere = chunk->hasDenseCloud();
    s.modelAnywhere = chunk->hasModel();
    for (const auto& frame : chunk->frames()) {
        const std::shared_ptr<MeshModel> model = frame->model();
        if (model && model->textureCount() > 0) {
            s.texturedModelAnywhere = true;
            break;
        }
    }
    s.fullTransform = chunk->hasFullReference();
    if (const std::shared_ptr<FrameBase> base = chunk->frameBase())
        s.scaleSet = base->transform().scaleSet;
    s.kmz = s.fullTransform && kmzCondition(chunk->crs());

    if (const std::shared_ptr<Frame> frame = chunk->frame()) {
        if (const std::shared_ptr<PointCloud> cloud = frame->pointCloud()) {
            s.framePoints = true;
            const auto points = cloud->points();
            s.framePointsNonEmpty = points && points->recordCount() > 0;
        }
        if (const std::shared_ptr<DenseCloud> dense = frame->denseCloud()) {
            s.frameDense = true;
            s.frameDenseSelection = dense->selection() != nullptr;
        }
        if (const std::shared_ptr<MeshModel> model = frame->model()) {
            s.frameModel = true;
            s.frameModelMapped = model->texMesh().texFaces.size() == model->mesh().faces.size();
        }
    }
    return s;
}

void applyRules(Actions& a, const DocumentState& s) {
    const bool chunk = s.chunk;
    const bool pointsAligned = chunk && s.pointsAnywhere && s.aligned >= 1;
    const bool modelAnywhere = chunk && s.modelAnywhere;
    const bool frameModel = chunk && s.frameModel;
    const bool frameDense = chunk && s.frameDense;
    const bool full = chunk && s.fullTransform;
    const struct {
        QAction* action;
        bool enabled;
    } rules[] = {
        {a.actToolsCalibration, s.workspace && s.chunks >= 1},
        {a.actPhotosAdd, true},
        {a.actFileSaveSelection, s.selectedChunks >= 1},
        {a.actItemsEnable, s.selectedCameras >= 1 || s.selectedChunks >= 1},
        {a.actItemsDisable, s.selectedCameras >= 1 || s.selectedChunks >= 1},
        {a.actItemsRemove, s.selectedCameras >= 1 || s.selectedChunks >= 1 || s.selectedMarkers >= 1},
        {a.actAlignPhotos, chunk && s.cameras >= 2},
        {a.actOptimizeCameras, pointsAligned},
        {a.actBuildPoints, chunk && s.cameras >= 2},
        {a.actBuildDenseCloud, pointsAligned},
        {a.actBuildModel, chunk && s.frames >= 1 && (s.pointsAnywhere || s.denseAnywhere)},
        {a.actUndistortPhotos, chunk && s.cameras >= 1},
        {a.actExportPanorama, chunk && s.groups >= 1 && s.aligned >= 1 && s.stationGroup},
        {a.actExportPoints, chunk && s.framePointsNonEmpty},
        {a.actImportCameras, chunk && s.cameras >= 1},
        {a.actExportCameras, chunk && s.aligned >= 1},
        {a.actAlignChunks, s.chunksWithPoints >= 2},
        {a.actMergeChunks, s.chunks > 1},
        // Jobs are made only in the batch editor: without it a run could only say "No jobs created".
        {a.actBatchProcess, named_dialogs::hasDialog(QStringLiteral("BatchProcessDialog"))},
        {a.actBuildAtlas, modelAnywhere && s.aligned >= 1},
        {a.actExportModel, modelAnywhere},
        {a.actExportModelFile, modelAnywhere},
        {a.actMeshStatistics, frameModel},
        {a.actMeshMapping, frameModel && s.frameModelMapped},
        {a.actMeshCloseHoles, frameModel},
        {a.actMeshDecimate, modelAnywhere},
        {a.actImportMesh, chunk},
        {a.actImportTexture, modelAnywhere},
        {a.actExportTexture, chunk && s.texturedModelAnywhere},
        {a.actImportMasks, chunk && s.frames >= 1 && s.cameras >= 1},
        {a.actExportMasks, chunk && s.frames >= 1 && s.cameras >= 1},
        {a.actUploadModel, frameModel},
        {a.actThinPoints, chunk && s.pointsAnywhere},
        {a.actResetRegion, chunk},
        {a.actWandOptions, true},
        {a.actDenseClassify, full && s.denseAnywhere},
        {a.actDenseSelect, frameDense},
        {a.actDenseAssignClass, frameDense && s.frameDenseSelection},
        {a.actDenseResetClasses, frameDense},
        {a.actExportModelTiles, frameDense},
        {a.actExportOrthophoto, frameModel},
        {a.actExportOrthophotoKml, frameModel && s.kmz},
        {a.actExportDem, full && frameModel},
        {a.actExportDemFile, full && frameModel},
        {a.actExportDemKml, full && frameModel && s.kmz},
        {a.actExportMatches, chunk && s.framePoints},
        {a.actExportReport, full && s.framePoints},
        {a.actMeasureAreaVolume, chunk && s.scaleSet && s.frameModel},
        {a.actImportMarkers, chunk && s.cameras >= 1},
        {a.actExportMarkers, chunk && s.markers >= 1},
        {a.actDetectMarkers, chunk && s.cameras >= 1},
        {a.actTrackMarkers, chunk && s.frames >= 2 && s.markers >= 1},
        {a.actRefineMarkers, chunk && s.cameras >= 1 && s.selectedChunkMarkers >= 1},
    };
    for (const auto& rule : rules)
        if (rule.action)
            rule.action->setEnabled(rule.enabled);
    if (a.actBatchProcess && !a.actBatchProcess->isEnabled())
        a.actBatchProcess->setStatusTip(QCoreApplication::translate(
            "MainWindow",
            "Batch processing needs the batch job editor, which this version does not have yet"));
}

// The remembered batch jobs forget chunks the document no longer has.
void dropMissingBatchChunks(const Workspace& workspace) {
    const std::shared_ptr<BatchList> list = CommandBatchProcess::programList();
    if (!list)
        return;
    for (BatchJob& job : list->jobs)
        for (auto key = job.chunkKeys.begin(); key != job.chunkKeys.end();)
            key = workspace.findChunk(*key) < workspace.chunkCount() ? std::next(key)
                                                                     : job.chunkKeys.erase(key);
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
    main_window_update::applyRules(Actions::instance(), main_window_update::readDocument(workspace, chunk));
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

void MainWindow::onModelModified(MeshModel*, int) {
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
