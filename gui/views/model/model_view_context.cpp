// The view's context menu: centre on a surface point, a marker on the model, scale bars from two
// selected markers or cameras, the selected cameras' commands and the photo filters.
#include <QAction>
#include <QCoreApplication>
#include <QMenu>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "gui/shell/message_boxes.h"
#include "gui/shell/scene.h"
#include "gui/views/model/model_view.h"

namespace model_view_context {

// The ray is narrowed to float only once it is in the chunk's internal coordinates. World
// coordinates can be too large for that: near 6,400,000 a float steps by 0.5.
vector3f toFloat(const vector3d& v) {
    return {float(v.x), float(v.y), float(v.z)};
}

// Asks in context "Confirmations" with the count as plural; true on Yes.
bool confirmed(QWidget* parent, const char* text, int n) {
    // The count replaces %n in the text and also selects the plural form, so a text passed here
    // has to contain %n.
    return askQuestion(parent, QCoreApplication::translate("Confirmations", text, nullptr, n)) ==
           QMessageBox::Yes;
}

}  // namespace model_view_context

using namespace model_view_context;

// The actions are members reused by each menu. QMenu::addAction does not take ownership of them,
// so they outlive the returned menu, and their enabled states are set afresh on each call.
std::unique_ptr<QMenu> ModelView::contextMenu(const QPoint& position) {
    // Kept because the slots run after the menu has been used, when the cursor is elsewhere;
    // contextPick() casts its ray from this position.
    contextMenuPos = position;
    const std::shared_ptr<Workspace> workspace = scene_.workspace();
    const std::shared_ptr<Chunk> chunk = workspace ? workspace->activeChunk() : nullptr;
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    // The counts stay zero without an active chunk or frame, which leaves the entries that depend
    // on them disabled.
    size_t c = 0, m = 0;
    int64_t p = 0;
    if (chunk) {
        c = chunk->selectedCameraCount();
        m = chunk->selectedMarkerCount();
        if (frame)
            if (const std::shared_ptr<PointCloud> cloud = frame->pointCloud())
                p = cloud->selectedPointCount();
    }
    // Centring and marker creation both go through contextPick(), which can only hit a mesh.
    const bool model = frame && frame->model();
    for (QAction* action :
         {cameraActions.cameraEnable, cameraActions.cameraDisable, cameraActions.cameraRemove,
          cameraActions.cameraResetAlignment, filterActions.filterBySelection})
        action->setEnabled(c != 0);
    markerActions.markerCreateScalebar->setEnabled(m == 2);
    cameraActions.cameraCreateScalebar->setEnabled(c == 2);
    filterActions.filterByMarkers->setEnabled(m != 0);
    filterActions.filterByPoints->setEnabled(p != 0);
    centerViewAction->setEnabled(model);
    createMarkerAction->setEnabled(model);

    auto menu = std::make_unique<QMenu>(this);
    menu->addAction(centerViewAction);
    menu->addAction(createMarkerAction);
    // One place in the menu serves both scale bar entries. With c = 2, m = 0 it holds the camera
    // entry; with c = 2, m = 2 the marker entry; with c = 1, m = 0 the marker entry again,
    // disabled.
    menu->addAction(c == 2 && m != 2 ? cameraActions.cameraCreateScalebar
                                     : markerActions.markerCreateScalebar);
    menu->addSeparator();
    menu->addAction(cameraActions.cameraEnable);
    menu->addAction(cameraActions.cameraDisable);
    menu->addAction(cameraActions.cameraRemove);
    menu->addAction(cameraActions.cameraResetAlignment);
    menu->addSeparator();
    menu->addAction(filterActions.filterByPoint);
    menu->addAction(filterActions.filterBySelection);
    menu->addAction(filterActions.filterByPoints);
    menu->addAction(filterActions.filterByMarkers);
    return menu;
}

void ModelView::showContextMenu(const QPoint& position) {
    const std::unique_ptr<QMenu> menu = contextMenu(position);
    // exec() takes screen coordinates and blocks until the menu closes, so the local pointer keeps
    // the menu alive for as long as it is shown.
    menu->exec(mapToGlobal(position));
}

bool ModelView::contextPick(vector3f& point) const {
    const std::shared_ptr<Chunk> chunk = scene_.activeChunk();
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    const std::shared_ptr<MeshModel> model = frame ? frame->model() : nullptr;
    if (!model)
        return false;
    // Widget y runs down from the top, window y up from the bottom: in a view 600 high, a click at
    // y = 150 becomes 450.
    const double x = contextMenuPos.x(), y = height() - contextMenuPos.y();
    const ViewProjection view = viewProjection(0);
    // The mesh is picked in internal coordinates while unproject() yields world points, so both
    // ends of the ray, at depths 0 and 1, go through the inverse chunk transform.
    const matrix4d N = invertMatrix4x4(chunk->frameBase()->transform().matrix());
    const vector3d A = transformPointProjective(N, view.unproject({x, y, 0}));
    const vector3d B = transformPointProjective(N, view.unproject({x, y, 1}));
    // A negative result means that the ray missed; callers use the point only after true.
    return model->pick(toFloat(A), toFloat(B), point) >= 0;
}

void ModelView::onContextCenterView() {
    vector3f hit;
    if (!contextPick(hit))
        return;
    // A successful pick implies an active chunk with a frame, hence no null check. The hit goes
    // back to world coordinates, and rotation and zoom stay as they are.
    const matrix4d M = scene_.activeChunk()->frameBase()->transform().matrix();
    viewpoint_.coo = transformPointProjective(M, vector3d{hit.x, hit.y, hit.z});
    update();
}

void ModelView::onContextCreateMarker() {
    vector3f hit;
    if (!contextPick(hit))
        return;
    // The hit is passed on in internal coordinates, without the chunk transform.
    scene_.activeChunk()->frame()->addMarkerAtPoint({hit.x, hit.y, hit.z});
    update();
}

void ModelView::onContextFilterPoint() {
    vector3f hit;
    if (!contextPick(hit))
        return;
    // Calling an empty std::function throws, so a filter that has not been set up is skipped.
    if (photoFilters.byPoint)
        photoFilters.byPoint({hit.x, hit.y, hit.z});
    update();
}

void ModelView::onContextFilterSelection() {
    if (photoFilters.bySelection)
        photoFilters.bySelection();
}

void ModelView::onContextFilterPoints() {
    if (photoFilters.byPoints)
        photoFilters.byPoints();
}

void ModelView::onContextFilterMarkers() {
    if (photoFilters.byMarkers)
        photoFilters.byMarkers();
}

void ModelView::onContextCameraEnable() {
    if (const std::shared_ptr<Chunk> chunk = scene_.activeChunk())
        chunk->enableSelectedCameras(true);
}

void ModelView::onContextCameraDisable() {
    if (const std::shared_ptr<Chunk> chunk = scene_.activeChunk())
        chunk->enableSelectedCameras(false);
}

void ModelView::onContextCameraRemove() {
    const std::shared_ptr<Chunk> chunk = scene_.activeChunk();
    // Zero stands for both no chunk and no selected camera, so the test below avoids an empty
    // question and also guards the chunk pointer.
    const int n = chunk ? int(chunk->selectedCameraCount()) : 0;
    if (n != 0 && confirmed(window(), "Remove %n cameras?", n))
        chunk->removeSelectedCameras();
}

void ModelView::onContextCameraReset() {
    const std::shared_ptr<Chunk> chunk = scene_.activeChunk();
    const int n = chunk ? int(chunk->selectedCameraCount()) : 0;
    if (n != 0 && confirmed(window(), "Reset alignment for %n cameras?", n))
        chunk->resetSelectedCameras();
}

void ModelView::onContextCreateScalebar() {
    const std::shared_ptr<Chunk> chunk = scene_.activeChunk();
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    if (!frame)
        return;
    const std::vector<std::shared_ptr<Marker>> markers = frame->markersByKeys(frame->selectedMarkerKeys());
    const std::vector<std::shared_ptr<Camera>> cameras = frame->camerasByKeys(frame->selectedCameraKeys());
    // Two markers win over two cameras, the same precedence by which contextMenu() chooses the
    // entry to show.
    if (markers.size() == 2)
        chunk->addMarkerScalebar(markers[0]->base(), markers[1]->base());
    else if (cameras.size() == 2)
        chunk->addCameraScalebar(cameras[0]->base(), cameras[1]->base());
    else
        return;
    update();
}
