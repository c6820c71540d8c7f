// The mesh statistics operation: the twelve counts of the active frame's mesh in a modal dialog,
// with "Fix Topology" removing the faces the counting marked as one undoable edit.
#pragma once

#include <cstdint>
#include <memory>

#include <QDialog>

#include "processing/mesh/mesh_statistics.h"

class Chunk;
class QPushButton;
class QString;
class QTreeWidget;

// Built on the stack of showStatistics; the frame keeps the mesh alive, the record only points
// at it.
class UIMeshStatistics : public CmdMeshStatistics {
public:
    // The chunk is set, has an active frame and that frame has a mesh.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    // The entry: run under the guarded runner (an error is shown and gives false).
    static bool showStatistics(const std::shared_ptr<Chunk>& chunk);

    // Counts under the progress dialog, then the dialog; false without a mesh (no message) or,
    // after "Can't accumulate mesh statistics", when the counting failed.
    bool run();
};

// Modal; reads the record each time it refills, holds no copy of the counts.
class MeshStatisticsDialog : public QDialog {
public:
    MeshStatisticsDialog(CmdMeshStatistics& statistics, QWidget* parent);

    // Twelve rows from the record; "Fix Topology" enabled when some face is marked.
    void updateStatistics();
    // Removes the marked faces as one edit ("total <n> faces removed"), then counts again; a
    // failure of the recount is shown and the dialog shows what the record holds.
    void onFixTopology();

    QTreeWidget* tree() const { return tree_; }
    QPushButton* fixButton() const { return fixButton_; }

private:
    void addRow(const QString& label, uint64_t value);

    QTreeWidget* tree_ = nullptr;
    QPushButton* fixButton_ = nullptr;
    CmdMeshStatistics& statistics_;
};
