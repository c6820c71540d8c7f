#include "gui/panes/reference_selection_model.h"

#include <QTimer>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/workspace.h"
#include "gui/panes/reference_table.h"
#include "gui/shell/scene.h"

ReferenceSelectionModel::ReferenceSelectionModel(ReferenceItemModel* model, Scene* scene, QObject* parent)
    : QItemSelectionModel(model, parent), table_(model), scene_(scene) {
    connect(this, &QItemSelectionModel::selectionChanged, this, &ReferenceSelectionModel::onSelectionChanged);
    // New rows show the document's selection.
    connect(model, &QAbstractItemModel::rowsInserted, this, [this] { post(); });
    if (scene_) {
        connect(scene_, &Scene::chunkModified, this, &ReferenceSelectionModel::onChunkModified);
        connect(scene_, &Scene::workspaceLoaded, this, &ReferenceSelectionModel::onWorkspaceLoaded);
        connect(scene_, &Scene::workspaceModified, this, &ReferenceSelectionModel::onWorkspaceModified);
    }
}

void ReferenceSelectionModel::select(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) {
    if (table_ && table_->suppressSelection())
        return;
    QItemSelectionModel::select(index, command);
}

void ReferenceSelectionModel::select(const QItemSelection& selection,
                                     QItemSelectionModel::SelectionFlags command) {
    if (table_ && table_->suppressSelection())
        return;
    QItemSelectionModel::select(selection, command);
}

void ReferenceSelectionModel::post() {
    if (mirroring_ || updatePosted_)
        return;
    updatePosted_ = true;
    QTimer::singleShot(0, this, &ReferenceSelectionModel::onUpdateSelection);
}

void ReferenceSelectionModel::onWorkspaceLoaded(Workspace* /*workspace*/) {
    post();
}

void ReferenceSelectionModel::onWorkspaceModified(Workspace* /*workspace*/, int mask) {
    if (mask & (Workspace::ChunksChanged | Workspace::ActiveChunkChanged))
        post();
}

void ReferenceSelectionModel::onChunkModified(Chunk* /*chunk*/, int mask) {
    if (mask & (Chunk::CamerasChanged | Chunk::ActiveFrameChanged))
        post();
}

void ReferenceSelectionModel::onUpdateSelection() {
    if (!mirroring_ && table_) {
        const std::shared_ptr<Chunk> chunk = scene_ ? scene_->activeChunk() : nullptr;
        const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
        const std::set<std::int32_t> keys = frame ? selectedKeys(*frame) : std::set<std::int32_t>();
        const auto selectedRow = [&](int row) {
            const std::int32_t key = table_->keyAt(row);
            return key >= 0 && keys.count(key) > 0;
        };
        QItemSelection selection;
        const int n = table_->rowCount();
        for (int row = 0; row < n;) {
            if (!selectedRow(row)) {
                ++row;
                continue;
            }
            int last = row;
            while (last + 1 < n && selectedRow(last + 1))
                ++last;
            selection.select(table_->index(row, 0), table_->index(last, 0));
            row = last + 1;
        }
        mirroring_ = true;
        select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        mirroring_ = false;
    }
    updatePosted_ = false;
}

void ReferenceSelectionModel::onSelectionChanged(const QItemSelection& selected,
                                                 const QItemSelection& deselected) {
    if (mirroring_ || !table_ || table_->replacingRows())
        return;
    mirroring_ = true;
    const std::shared_ptr<Chunk> chunk = scene_ ? scene_->activeChunk() : nullptr;
    if (const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr) {
        const auto apply = [&](const QItemSelection& ranges, bool value) {
            for (const QItemSelectionRange& range : ranges)
                for (int row = range.top(); row <= range.bottom(); ++row)
                    if (const std::int32_t key = table_->keyAt(row); key >= 0)
                        setObjectSelected(*frame, key, value);
        };
        apply(selected, true);
        apply(deselected, false);
    }
    mirroring_ = false;
}
