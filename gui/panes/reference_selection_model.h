// The selection of a camera, marker or scale-bar reference table kept in step with the selected
// flags of the document objects its rows stand for, in both directions.
#pragma once

#include <QItemSelectionModel>

#include <cstdint>
#include <set>

class Chunk;
class Frame;
class ReferenceItemModel;
class Scene;
class Workspace;

class ReferenceSelectionModel : public QItemSelectionModel {
    Q_OBJECT

public:
    ReferenceSelectionModel(ReferenceItemModel* model, Scene* scene, QObject* parent);

    // Ignored while the table applies a check-box click.
    void select(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override;
    void select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) override;

public Q_SLOTS:
    void onSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void onWorkspaceLoaded(Workspace* workspace);
    void onWorkspaceModified(Workspace* workspace, int mask);
    void onChunkModified(Chunk* chunk, int mask);
    void onUpdateSelection();

protected:
    // Posts one onUpdateSelection, unless one is posted or the model's own write is echoing.
    void post();
    virtual std::set<std::int32_t> selectedKeys(const Frame& frame) const = 0;
    virtual void setObjectSelected(const Frame& frame, std::int32_t key, bool selected) const = 0;

    ReferenceItemModel* table_;
    Scene* scene_;

private:
    bool mirroring_ = false;
    bool updatePosted_ = false;
};
