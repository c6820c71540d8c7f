/*
 * Keeps the rows selected in the views and the camera selection of the model's frame equal. A
 * view's change arrives through onSelectionChanged and is written to the cameras immediately.
 * Scene signals and model resets go through requestUpdateSelection, which posts one deferred
 * updateSelection that rereads the whole document selection. Both directions raise pushing_ while
 * they write, so that neither answers its own echo.
 */
#include "gui/panes/selection_model_photos.h"

#include <QPersistentModelIndex>
#include <QTimer>

#include <utility>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "gui/panes/item_model_photos.h"
#include "gui/shell/scene.h"

SelectionModelPhotos::SelectionModelPhotos(ItemModelPhotos* model, Scene* scene, QObject* parent)
    : QItemSelectionModel(model, parent) {
    if (scene) {
        connect(scene, &Scene::cameraSelected, this, &SelectionModelPhotos::onCameraSelected);
        connect(scene, &Scene::chunkModified, this, &SelectionModelPhotos::onChunkModified);
        connect(scene, &Scene::workspaceLoaded, this, &SelectionModelPhotos::onWorkspaceLoaded);
        connect(scene, &Scene::workspaceModified, this, &SelectionModelPhotos::onWorkspaceModified);
    }
    // The base class clears its selection on a model reset without emitting selectionChanged, so a
    // reset does not deselect the cameras and the rows can be rebuilt from them.
    connect(this, &QItemSelectionModel::selectionChanged, this, &SelectionModelPhotos::onSelectionChanged);
    connect(model, &QAbstractItemModel::modelReset, this, &SelectionModelPhotos::requestUpdateSelection);
}

ItemModelPhotos* SelectionModelPhotos::photos() const {
    return static_cast<ItemModelPhotos*>(const_cast<QAbstractItemModel*>(model()));
}

void SelectionModelPhotos::select(const QItemSelection& selection,
                                  QItemSelectionModel::SelectionFlags command) {
    // A single clicked cell grows to its full row here, which is why the other methods look only
    // at row numbers.
    QItemSelectionModel::select(selection, command | QItemSelectionModel::Rows);
}

// Merges a burst of signals into one update: selecting four cameras in a row starts one zero
// timer, which fires once control is back in the event loop.
void SelectionModelPhotos::requestUpdateSelection() {
    if (updatePending_)
        return;
    updatePending_ = true;
    QTimer::singleShot(0, this, &SelectionModelPhotos::onUpdateSelection);
}

void SelectionModelPhotos::onUpdateSelection() {
    updateSelection();
    updatePending_ = false;
}

void SelectionModelPhotos::updateSelection() {
    if (pushing_)
        return;
    ItemModelPhotos* model = photos();
    QItemSelection selection;
    if (const std::shared_ptr<Frame> frame = model->frame()) {
        const std::set<std::int32_t> selected = frame->selectedCameraKeys();
        const int rows = model->rowCount();
        int runStart = -1;
        // The loop runs one step past the last row so that a run reaching the end is closed too.
        // With keys 1, 2, 3 and 7 on the rows of the same numbers, row 4 closes 1 to 3 and row 8
        // closes 7 to 7.
        for (int row = 0; row <= rows; ++row) {
            const bool on = row < rows && selected.count(model->cameraKeyAt(row)) != 0;
            if (on && runStart < 0)
                runStart = row;
            if (!on && runStart >= 0) {
                selection.append(QItemSelectionRange(model->index(runStart, 0), model->index(row - 1, 0)));
                runStart = -1;
            }
        }
    }
    // The select below emits selectionChanged synchronously; the flag keeps onSelectionChanged
    // from writing the rows back to the cameras.
    pushing_ = true;
    select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    pushing_ = false;
}

std::set<std::int32_t> SelectionModelPhotos::selectedCameraKeys() const {
    std::set<std::int32_t> keys;
    const ItemModelPhotos* model = photos();
    for (const QItemSelectionRange& range : selection())
        for (int row = range.top(); row <= range.bottom(); ++row) {
            const std::int32_t key = model->cameraKeyAt(row);
            // A key of -1 names no camera and is left out.
            if (key != -1)
                keys.insert(key);
        }
    return keys;
}

void SelectionModelPhotos::onSelectionChanged(const QItemSelection& selected,
                                              const QItemSelection& deselected) {
    if (pushing_)
        return;
    pushing_ = true;
    // Persistent indexes follow their rows if the model changes while cameras are being written;
    // all ranges are captured before the first setSelected.
    struct Range {
        QPersistentModelIndex topLeft, bottomRight;
        bool on;
    };
    std::vector<Range> ranges;
    for (const QItemSelectionRange& r : selected)
        ranges.push_back({r.topLeft(), r.bottomRight(), true});
    for (const QItemSelectionRange& r : deselected)
        ranges.push_back({r.topLeft(), r.bottomRight(), false});
    ItemModelPhotos* model = photos();
    if (const std::shared_ptr<Frame> frame = model->frame()) {
        for (const Range& r : ranges)
            for (int row = r.topLeft.row(); row <= r.bottomRight.row(); ++row)
                if (const std::shared_ptr<Camera> camera = frame->camera(model->cameraKeyAt(row)))
                    camera->base()->setSelected(r.on);
    }
    pushing_ = false;
}

void SelectionModelPhotos::onWorkspaceLoaded(Workspace*) {
    requestUpdateSelection();
}

void SelectionModelPhotos::onWorkspaceModified(Workspace*, int flags) {
    if (flags & 3)
        requestUpdateSelection();
}

void SelectionModelPhotos::onCameraSelected(CameraBase*) {
    // Selections written by onSelectionChanged come from the views already, so they need no update
    // back.
    if (!pushing_)
        requestUpdateSelection();
}

void SelectionModelPhotos::onChunkModified(Chunk*, int flags) {
    if (flags & (Chunk::CamerasChanged | Chunk::ActiveFrameChanged))
        requestUpdateSelection();
}
