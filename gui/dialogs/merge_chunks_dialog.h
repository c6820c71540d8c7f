// The choice of the chunks to merge and of what is merged besides the cameras.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>

#include <QDialog>
#include <QVariantMap>

class QCheckBox;
class QShowEvent;
class QTreeWidget;
class QTreeWidgetItem;
class TaskMergeChunks;
class Workspace;
class Chunk;

class MergeChunksDialog : public QDialog {
public:
    explicit MergeChunksDialog(QWidget* parent = nullptr);

    // Borrowed; set before exec. With both set, showing fills the form from them and OK writes
    // the checked chunks and the three options into the task.
    Workspace* document = nullptr;
    TaskMergeChunks* task = nullptr;

    // With no chunk chosen yet in the task, the enabled chunks with translation, rotation and
    // scale set start checked.
    static bool isCheckedByDefault(const Chunk& chunk);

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

    // Closes only with two or more chunks checked; warns and stays open otherwise, the task
    // unchanged.
    void accept() override;

    // A row's new check state goes to every selected row when the row is selected.
    void onItemChanged(QTreeWidgetItem* item, int column);
    void onCustomContextMenu(const QPoint& pos);
    void onContextCheck();
    void onContextUncheck();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void checkSelected(bool checked);

    QTreeWidget* tree_;
    QCheckBox* denseClouds_;
    QCheckBox* models_;
    QCheckBox* markers_;
};

namespace merge_chunks_dialog {

// The row text of a chunk: "label (12 cameras, 3 markers, 5 frames) [R]" as it applies.
QString rowText(const Workspace& workspace, std::size_t index);

// The seam's "MergeChunksDialog" call over the workspace's chunks; false when cancelled.
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values);

}  // namespace merge_chunks_dialog
