// The choice of the chunks to merge and of what is merged besides the cameras.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>

#include <QDialog>
#include <QVariantMap>

class QCheckBox;
class QTreeWidget;
class QTreeWidgetItem;
class Workspace;

class MergeChunksDialog : public QDialog {
public:
    explicit MergeChunksDialog(QWidget* parent = nullptr);

    // One checkable row per chunk of the workspace, in order; the rows of checked keys are checked.
    void setChunks(const Workspace& workspace, const std::set<std::int32_t>& checked);
    // The seam's values: "chunks" (key list), "merge_dense_clouds", "merge_models", "merge_markers".
    void setValues(const QVariantMap& values);
    QVariantMap values() const;

    std::set<std::int32_t> checkedKeys() const;
    QTreeWidget* chunkTree() const { return tree_; }
    QCheckBox* denseCloudsBox() const { return denseClouds_; }
    QCheckBox* modelsBox() const { return models_; }
    QCheckBox* markersBox() const { return markers_; }

    // Closes only with two or more chunks checked; warns and stays open otherwise.
    void accept() override;

private:
    // A row's new check state goes to every selected row when the row is selected.
    void onItemChanged(QTreeWidgetItem* item, int column);
    void onContextMenu(const QPoint& pos);
    void checkSelected(bool checked);

    QTreeWidget* tree_;
    QCheckBox* denseClouds_;
    QCheckBox* models_;
    QCheckBox* markers_;
    bool spreading_ = false;
};

namespace merge_chunks_dialog {

// The row text of a chunk: "label (12 cameras, 3 markers, 5 frames) [R]" as it applies.
QString rowText(const Workspace& workspace, std::size_t index);

// The seam's "MergeChunksDialog" call over the workspace's chunks; false when cancelled.
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values);

}  // namespace merge_chunks_dialog
