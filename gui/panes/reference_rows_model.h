// What the camera, marker and scale-bar tables of the reference pane share: one row per item of
// the active frame in the frame's order, then "Total Error"; the check box of the first column
// that enables an item's reference (every selected item's when the clicked one is selected), the
// label edit, and the value cells each table writes in its own way.
#pragma once

#include <QCoreApplication>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "gui/panes/reference_table.h"

// What the camera and marker rows read of the active chunk, taken once per refresh.
struct ReferenceFrameContext {
    explicit ReferenceFrameContext(std::shared_ptr<Chunk> active) : chunk(std::move(active)) {
        frame = chunk ? chunk->frame() : nullptr;
        if (chunk && chunk->hasFullReference()) {
            fullReference = true;
            crs = chunk->crs();
            chunkMatrix = chunk->frameBase()->transform().matrix();
        }
    }

    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    bool fullReference = false;  // crs and chunkMatrix are set only then
    CoordinateSystem crs;
    matrix4d chunkMatrix;
};

// Row: the table's row type, with label, object (a weak pointer to Base), key, kind and
// checkState. Base: the chunk-wide record of the item (CameraBase, MarkerBase, ScalebarBase).
template <class Row, class Base>
class ReferenceRowsModel : public ReferenceItemModel {
public:
    ReferenceRowsModel(Scene* scene, QObject* parent, int itemKind, int columns)
        : ReferenceItemModel(scene, parent), itemKind_(itemKind), columns_(columns) {}

    int columnCount(const QModelIndex& /*parent*/ = QModelIndex()) const override { return columns_; }

    std::int32_t keyAt(int row) const override {
        if (row < 0 || row >= rowsHeld())
            return -1;
        return rows_[static_cast<std::size_t>(row)].key;
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override {
        Row* row = cellRow(index);
        const std::shared_ptr<Chunk> chunk = activeChunk();
        const std::shared_ptr<Base> item = row ? row->object.lock() : nullptr;
        if (!chunk || !row || row->kind != itemKind_ || !item)
            return false;
        const int column = index.column();
        if (role == Qt::CheckStateRole) {
            const int state = value.toInt();
            if (column != 0 || state == Qt::PartiallyChecked)
                return false;
            suppressSelection_ = true;
            if (item->selected()) {
                setReferenceEnabledForSelection(state == Qt::Checked);
            } else {
                item->reference.enabled = state == Qt::Checked;
                row->checkState = state;
                announceReferenceEdit(*item);
            }
            refreshAfterEdit();
            // Cleared by the posted refresh, after the view has handled the click.
            markValues();
            return true;
        }
        if (role == Qt::EditRole && column == 0) {
            // The label's own signal schedules the refresh.
            item->setLabel(value.toString().toStdString());
            chunk->setModified(true);
            return true;
        }
        if (role == Qt::EditRole && !editValue(*item, column, value))
            return false;
        refreshAfterEdit();
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        const Row* row = cellRow(index);
        if (!row)
            return Qt::NoItemFlags;
        Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
        if (row->kind != itemKind_)
            return f;
        if (index.column() == 0)
            f |= Qt::ItemIsUserCheckable | Qt::ItemIsEditable;
        else if (viewMode_ == SourceValues && isValueColumn(index.column()))
            f |= Qt::ItemIsEditable;
        return f;
    }

    // Enables or disables the reference of every selected item that has one.
    void setReferenceEnabledForSelection(bool enabled) override {
        const std::shared_ptr<Chunk> chunk = activeChunk();
        if (!chunk)
            return;
        for (const std::shared_ptr<Base>& item : selectedItems(*chunk)) {
            if (!item || !hasReference(*item))
                continue;
            item->reference.enabled = enabled;
            announceReferenceEdit(*item);
        }
        markValues();
    }

protected:
    int rowsHeld() const override { return static_cast<int>(rows_.size()); }

    void reorderRows(const std::vector<int>& order) override {
        reorderHeld(rows_, order);
        rowsChanged();
    }

    // The row of a cell inside the table, else null.
    const Row* cellRow(const QModelIndex& index) const {
        if (!index.isValid() || index.row() < 0 || index.row() >= rowsHeld() || index.column() < 0 ||
            index.column() >= columnCount())
            return nullptr;
        return &rows_[static_cast<std::size_t>(index.row())];
    }
    Row* cellRow(const QModelIndex& index) {
        return const_cast<Row*>(static_cast<const ReferenceRowsModel*>(this)->cellRow(index));
    }

    // The roles every table answers alike: the label, the fonts and the first column's check box;
    // the other cells' values come from valueAt.
    QVariant sharedData(const Row& row, int column, int role) const {
        switch (role) {
            case Qt::DisplayRole:
            case Qt::EditRole:
                return column == 0 ? QVariant(row.label) : valueAt(row, column);
            case Qt::FontRole:
                return row.kind == TotalRow ? boldFont_ : font_;
            case Qt::CheckStateRole:
                return column == 0 && row.kind != TotalRow ? QVariant(row.checkState) : QVariant();
            default:
                return QVariant();
        }
    }

    // The rows of the frame's items (frameItems(frame) lists them), then the total row; the
    // values follow.
    template <class FrameItems>
    void rebuildFrom(FrameItems frameItems) {
        std::vector<Row> rows;
        if (const std::shared_ptr<Chunk> chunk = activeChunk()) {
            if (const std::shared_ptr<Frame> frame = chunk->frame()) {
                for (const auto& item : frameItems(*frame)) {
                    if (!item || !item->base())
                        continue;
                    Row row;
                    row.label = QString::fromStdString(item->base()->label());
                    row.object = item->base();
                    row.key = item->key();
                    row.kind = itemKind_;
                    rows.push_back(std::move(row));
                }
            }
            Row total;
            total.label = QCoreApplication::translate("ReferencePane", "Total Error");
            total.kind = TotalRow;
            rows.push_back(std::move(total));
        }
        replaceRows(rows_, std::move(rows), [this] { rowsChanged(); });
        updateValues();
    }

    // Refreshes each item row through update(row) and hands the checked ones to add(row), whose
    // errors go into the totals; the total row, or null.
    template <class Update, class Add>
    Row* refreshRows(Update update, Add add) {
        Row* total = nullptr;
        for (Row& row : rows_) {
            if (row.kind == TotalRow) {
                total = &row;
                continue;
            }
            update(row);
            if (row.checkState == Qt::Checked)
                add(row);
        }
        return total;
    }

    // The value of a cell past the label column.
    virtual QVariant valueAt(const Row& row, int column) const = 0;
    // Whether the cell of the column holds a value the user may type (in the source view).
    virtual bool isValueColumn(int column) const = 0;
    virtual std::vector<std::shared_ptr<Base>> selectedItems(Chunk& chunk) const = 0;
    virtual bool hasReference(const Base& item) const = 0;
    // Writes one edited value cell; false when the text is not a number.
    virtual bool editValue(Base& item, int column, const QVariant& value) = 0;
    // The edit is stored: the chunk must be written again and the views told.
    virtual void announceReferenceEdit(Base& item) const = 0;
    // After an edit: the values now, or on the next event-loop pass.
    virtual void refreshAfterEdit() { updateValues(); }
    // The held rows were replaced or reordered.
    virtual void rowsChanged() {}

    std::vector<Row> rows_;

private:
    const int itemKind_;
    const int columns_;
};
