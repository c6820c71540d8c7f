#include "gui/panes/workspace_tree.h"

#include <utility>
#include <vector>

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QHeaderView>
#include <QTimer>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "gui/panes/workspace_tree_model.h"
#include "gui/shell/actions.h"
#include "gui/shell/scene.h"

namespace workspace_tree_view {

// The change bits that alter what the tree shows; the others (orientation, photo, sensors,
// active frame, region, master channel, texture) leave it alone.
constexpr int kCameraBits = 0x1 | 0x2 | 0x100;
constexpr int kChunkBits = 0x53e;
constexpr int kFrameBits = 0xf00;
constexpr int kWorkspaceBits = 0x1 | 0x2;
constexpr int kModelBits = 0x1;

void setSelected(const WorkspaceItem& item, bool selected) {
    switch (item.kind) {
        case ItemChunk:
            if (const auto chunk = item.chunk.lock())
                chunk->setSelected(selected);
            break;
        case ItemCameraGroup:
            if (const auto group = item.cameraGroup.lock())
                group->setSelected(selected);
            break;
        case ItemCamera:
            if (const auto camera = item.camera.lock())
                camera->setSelected(selected);
            break;
        case ItemMarker:
            if (const auto marker = item.marker.lock())
                marker->setSelected(selected);
            break;
        case ItemScalebar:
            if (const auto scalebar = item.scalebar.lock())
                scalebar->setSelected(selected);
            break;
        default:
            break;
    }
}

}  // namespace workspace_tree_view

using namespace workspace_tree_view;

TreeWorkspace::TreeWorkspace(Scene& scene, QWidget* parent) : QTreeView(parent), scene_(scene) {
    setRootIsDecorated(false);
    setHeaderHidden(true);
    setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDragDropOverwriteMode(true);
    setExpandsOnDoubleClick(false);
    setEditTriggers(QAbstractItemView::EditKeyPressed);

    model_ = new ItemModelWorkspace(scene_, this);
    setModel(model_);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);

    connect(&scene_, &Scene::cameraGroupModified, this, &TreeWorkspace::onCameraGroupModified);
    connect(&scene_, &Scene::workspaceLoaded, this, &TreeWorkspace::onWorkspaceLoaded);
    connect(&scene_, &Scene::workspaceModified, this, &TreeWorkspace::onWorkspaceModified);
    connect(&scene_, &Scene::cameraSelected, this, &TreeWorkspace::onCameraSelected);
    connect(&scene_, &Scene::cameraEnabled, this, &TreeWorkspace::onCameraEnabled);
    connect(&scene_, &Scene::cameraModified, this, &TreeWorkspace::onCameraModified);
    connect(&scene_, &Scene::markerSelected, this, &TreeWorkspace::onMarkerSelected);
    connect(&scene_, &Scene::markerModified, this, &TreeWorkspace::onMarkerModified);
    connect(&scene_, &Scene::scalebarSelected, this, &TreeWorkspace::onScalebarSelected);
    connect(&scene_, &Scene::scalebarModified, this, &TreeWorkspace::onScalebarModified);
    connect(&scene_, &Scene::chunkSelected, this, &TreeWorkspace::onChunkSelected);
    connect(&scene_, &Scene::chunkEnabled, this, &TreeWorkspace::onChunkEnabled);
    connect(&scene_, &Scene::chunkModified, this, &TreeWorkspace::onChunkModified);
    connect(&scene_, &Scene::frameModified, this, &TreeWorkspace::onFrameModified);
    connect(&scene_, &Scene::pointCloudModified, this, &TreeWorkspace::onPointCloudModified);
    connect(&scene_, &Scene::denseCloudModified, this, &TreeWorkspace::onDenseCloudModified);
    connect(&scene_, &Scene::modelModified, this, &TreeWorkspace::onModelModified);

    Actions& actions = Actions::instance();
    actions.loadIcons();
    actChunkAdd_ = new QAction(actions.icon(QStringLiteral("add_chunk.png")), QString(), this);
    actTiePointsRemove_ = new QAction(actions.icon(QStringLiteral("delete.png")), QString(), this);
    actDenseCloudRemove_ = new QAction(actions.icon(QStringLiteral("delete.png")), QString(), this);
    actDepthMapsRemove_ = new QAction(actions.icon(QStringLiteral("delete.png")), QString(), this);
    chunkActions_.setupActions(this);
    cameraGroupActions_.setupActions(this);
    cameraActions_.setupActions(this);
    markerActions_.setupActions(this);
    scalebarActions_.setupActions(this);
    modelActions_.setupActions(this);
    filterActions_.setupActions(this);
    cameraActions_.cameraNewGroup->setData(-1);
    cameraActions_.cameraNewChunk->setData(-1);

    connectContextActions();
    connect(this, &QAbstractItemView::activated, this, &TreeWorkspace::onItemActivated);

    retranslate();
}

TreeWorkspace::~TreeWorkspace() = default;

QSize TreeWorkspace::sizeHint() const {
    return {200, 200};
}

void TreeWorkspace::retranslate() {
    refresh();
    const auto text = [](const char* source) { return QCoreApplication::translate("WorkspacePane", source); };
    actChunkAdd_->setText(text("Add Chunk"));
    actChunkAdd_->setStatusTip(text("Create a new chunk"));
    actTiePointsRemove_->setText(text("Remove Tie Points"));
    actTiePointsRemove_->setStatusTip(text("Remove tie points"));
    actDenseCloudRemove_->setText(text("Remove Dense Cloud"));
    actDenseCloudRemove_->setStatusTip(text("Remove dense point cloud"));
    actDepthMapsRemove_->setText(text("Remove Depth Maps"));
    actDepthMapsRemove_->setStatusTip(text("Remove depth maps"));
    chunkActions_.retranslateActions();
    cameraGroupActions_.retranslateActions();
    cameraActions_.retranslateActions();
    markerActions_.retranslateActions();
    scalebarActions_.retranslateActions();
    modelActions_.retranslateActions();
    filterActions_.retranslateActions();
}

void TreeWorkspace::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QTreeView::changeEvent(event);
}

void TreeWorkspace::refresh() {
    const bool wasBlocked = blockSignals(true);
    model_->refresh();
    selectionModel()->select(model_->documentSelection(), QItemSelectionModel::ClearAndSelect);
    expand(model_->index(0, 0));
    blockSignals(wasBlocked);
    updatePreview();
}

void TreeWorkspace::syncSelection() {
    const bool wasBlocked = blockSignals(true);
    selectionModel()->select(model_->documentSelection(), QItemSelectionModel::ClearAndSelect);
    blockSignals(wasBlocked);
}

void TreeWorkspace::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    QTreeView::selectionChanged(selected, deselected);
    // Changes the tree makes itself because the document changed run blocked: never written back.
    if (signalsBlocked())
        return;
    std::vector<std::pair<QModelIndex, bool>> changes;
    for (const QModelIndex& index : selected.indexes())
        changes.emplace_back(index, true);
    for (const QModelIndex& index : deselected.indexes())
        changes.emplace_back(index, false);
    for (const auto& [index, flag] : changes)
        if (const WorkspaceItem* item = ItemModelWorkspace::itemOf(index))
            setSelected(*item, flag);
}

void TreeWorkspace::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    updatePreview();
    QTreeView::currentChanged(current, previous);
}

void TreeWorkspace::updatePreview() {
    const WorkspaceItem* item = ItemModelWorkspace::itemOf(currentIndex());
    if (item && item->kind == ItemCamera) {
        const std::shared_ptr<CameraBase> camera = item->camera.lock();
        Q_EMIT signal_open_thumb(camera.get());
    } else {
        Q_EMIT signal_reset_thumb();
    }
}

void TreeWorkspace::onItemActivated(const QModelIndex& index) {
    const WorkspaceItem* item = ItemModelWorkspace::itemOf(index);
    if (!item)
        return;
    switch (item->kind) {
        case ItemCamera:
            if (const auto camera = item->camera.lock(); camera && views_.showCamera)
                views_.showCamera(camera);
            break;
        case ItemModel:
        case ItemDenseCloud: {
            const std::shared_ptr<Chunk> chunk = ItemModelWorkspace::chunkOf(item);
            const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
            if (!frame)
                break;
            if (item->kind == ItemModel) {
                if (const auto model = frame->model(); model && views_.showMesh)
                    views_.showMesh(model);
            } else if (const auto cloud = frame->denseCloud(); cloud && views_.showDenseCloud) {
                views_.showDenseCloud(cloud);
            }
            break;
        }
        case ItemChunk: {
            const std::shared_ptr<Workspace> workspace = scene_.workspace();
            const std::shared_ptr<Chunk> chunk = item->chunk.lock();
            if (workspace && chunk)
                workspace->setActiveChunk(chunk);
            break;
        }
        default:
            break;
    }
}

void TreeWorkspace::post() {
    if (updatePosted_)
        return;
    updatePosted_ = true;
    QTimer::singleShot(0, this, &TreeWorkspace::onUpdateUI);
}

void TreeWorkspace::postRefresh() {
    refreshPending_ = true;
    post();
}

void TreeWorkspace::postSelection() {
    selectionPending_ = true;
    post();
}

void TreeWorkspace::onUpdateUI() {
    if (refreshPending_) {
        refresh();
        refreshPending_ = false;
        selectionPending_ = false;
    } else if (selectionPending_) {
        syncSelection();
        selectionPending_ = false;
    }
    updatePosted_ = false;
}

void TreeWorkspace::onCameraGroupModified(CameraGroup*, int) {
    postRefresh();
}
void TreeWorkspace::onCameraSelected(CameraBase*) {
    postSelection();
}
void TreeWorkspace::onCameraEnabled(CameraBase*) {
    postRefresh();
}
void TreeWorkspace::onCameraModified(CameraBase*, int mask) {
    if (mask & kCameraBits)
        postRefresh();
}
void TreeWorkspace::onMarkerSelected(MarkerBase*) {
    postSelection();
}
void TreeWorkspace::onMarkerModified(MarkerBase*) {
    postRefresh();
}
void TreeWorkspace::onScalebarSelected(ScalebarBase*) {
    postSelection();
}
void TreeWorkspace::onScalebarModified(ScalebarBase*) {
    postRefresh();
}
void TreeWorkspace::onWorkspaceLoaded(Workspace*) {
    postRefresh();
}
void TreeWorkspace::onWorkspaceModified(Workspace*, int mask) {
    if (mask & kWorkspaceBits)
        postRefresh();
}
void TreeWorkspace::onChunkSelected(Chunk*) {
    postSelection();
}
void TreeWorkspace::onChunkEnabled(Chunk*) {
    postRefresh();
}
void TreeWorkspace::onChunkModified(Chunk*, int mask) {
    if (mask & kChunkBits)
        postRefresh();
}
void TreeWorkspace::onFrameModified(Frame*, int mask) {
    if (mask & kFrameBits)
        postRefresh();
}
void TreeWorkspace::onPointCloudModified(PointCloud*) {
    postRefresh();
}
void TreeWorkspace::onModelModified(MeshModel*, int mask) {
    if (mask & kModelBits)
        postRefresh();
}
void TreeWorkspace::onDenseCloudModified(DenseCloud*) {
    postRefresh();
}

// The slots take pointers to the document's types, complete only here.
#include "moc_workspace_tree.cpp"
