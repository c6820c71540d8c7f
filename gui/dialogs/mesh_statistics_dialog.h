// The mesh statistics dialog: the twelve counts of the statistics with "Fix Topology".
#pragma once

#include <cstdint>

#include <QDialog>

class QPushButton;
class QString;
class QTreeWidget;
class UIMeshStatistics;

// Modal; reads the record each time it refills, holds no copy of the counts.
class MeshStatisticsDialog : public QDialog {
public:
    // The statistics outlive the dialog.
    MeshStatisticsDialog(UIMeshStatistics& statistics, QWidget* parent);

    // Twelve rows from the record; "Fix Topology" enabled when some face is marked.
    void updateStatistics();
    // The record's topology fix, then the rows again.
    void onFixTopology();

    QTreeWidget* tree() const { return tree_; }
    QPushButton* fixButton() const { return fixButton_; }

private:
    void addRow(const QString& label, uint64_t value);

    QTreeWidget* tree_ = nullptr;
    QPushButton* fixButton_ = nullptr;
    UIMeshStatistics& statistics_;
};
