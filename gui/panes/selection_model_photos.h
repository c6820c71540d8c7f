// The one selection of the photos pane's list and details views, kept equal to the document's
// camera selection in both directions: rows selected in a view are written to the cameras at
// once; a change of the document's selection, whoever made it, reaches the views on the next
// event-loop pass. Selections always cover whole rows. GUI thread only.
#pragma once

#include <QItemSelectionModel>

#include <cstdint>
#include <set>

class CameraBase;
class Chunk;
class ItemModelPhotos;
class Scene;
class Workspace;

class SelectionModelPhotos : public QItemSelectionModel {
    Q_OBJECT

public:
    // Follows the scene's selection, chunk and workspace signals, and the model's resets (a reset
    // drops a view's selection, so it is rebuilt from the document).
    SelectionModelPhotos(ItemModelPhotos* model, Scene* scene, QObject* parent = nullptr);

    // Adds Rows to the command; the single-index overload of the base comes through here.
    void select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) override;
    using QItemSelectionModel::select;

    // Selects exactly the rows of the cameras selected in the listed frame, in maximal runs of
    // consecutive rows; an empty selection without a frame. The current index is not touched.
    void updateSelection();
    // The keys of the cameras on the selected rows.
    std::set<std::int32_t> selectedCameraKeys() const;
    void requestUpdateSelection();

public Q_SLOTS:
    void onSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void onWorkspaceLoaded(Workspace* doc);
    void onWorkspaceModified(Workspace* doc, int flags);
    void onCameraSelected(CameraBase* camera);
    void onChunkModified(Chunk* chunk, int flags);
    void onUpdateSelection();

private:
    ItemModelPhotos* photos() const;

    // True while this model itself carries a selection between the document and the views.
    bool pushing_ = false;
    bool updatePending_ = false;
};
