// The chunks to align, the reference chunk, the method, the scale fixing and the image matching
// parameters of aligning chunks.
#pragma once

#include <memory>

#include <QDialog>
#include <QVariantMap>

class Chunk;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPoint;
class QShowEvent;
class QTreeWidget;
class QTreeWidgetItem;
class TaskAlignChunks;
class Workspace;

class AlignChunksDialog : public QDialog {
public:
    explicit AlignChunksDialog(QWidget* parent = nullptr);
    ~AlignChunksDialog() override;

    // Borrowed; set before exec. The task's reference changes while the dialog is open (the
    // suitable choice, double clicks), the other parameters only on accept.
    Workspace* workspace = nullptr;
    TaskAlignChunks* task = nullptr;

    // At least 2 aligned cameras, and for the marker method 3 markers, for the camera method 3
    // cameras.
    static bool isChunkSuitable(const Chunk* chunk, int method);

    // Refuses fewer than 2 checked chunks with a warning, writing nothing; otherwise writes the
    // chunks and parameters and closes.
    void accept() override;
    void updateControls();
    void onItemDoubleClicked(QTreeWidgetItem* item, int column);
    void onItemChanged(QTreeWidgetItem* item, int column);
    void onCustomContextMenu(const QPoint& position);
    void onContextCheck();
    void onContextUncheck();

    QTreeWidget* chunkTree;
    QComboBox* methodCombo;
    QCheckBox* fixScaleCheck;
    QComboBox* accuracyCombo;
    QLineEdit* pointLimitEdit;
    QCheckBox* preselectCheck;
    QCheckBox* filterMaskCheck;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Keeps a suitable reference, else takes the active chunk, else the first suitable one.
    void chooseReferenceChunk(int method);
    // The reference bold, checked and fixed; unsuitable chunks unchecked and disabled.
    void updateChunkItems(int method);

    bool masksAvailable_ = false;
};

namespace align_chunks_dialog {

// The row text of a chunk: "label (12 cameras, 3 markers, 5 frames) [R]" as it applies.
QString itemText(const Chunk& chunk);

// The seam's "AlignChunksDialog" over the workspace: align_method, match_downscale,
// match_point_limit, match_filter_mask, match_select_pairs, fit_scale, chunks and reference,
// written back on OK; the reference also after a cancel, as the dialog leaves it.
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values);

}  // namespace align_chunks_dialog
