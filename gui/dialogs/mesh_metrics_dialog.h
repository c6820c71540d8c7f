// The read-only dialog of the measured area and volume.
#pragma once

#include <QDialog>

class CmdMeshMetrics;
class QLabel;
class QLineEdit;

class MeshMetricsDialog : public QDialog {
public:
    // Shows the record's area and volume with 6 significant digits; for an open mesh a line below
    // says why its volume is 0.
    MeshMetricsDialog(const CmdMeshMetrics& metrics, QWidget* parent);

    QLineEdit* areaEdit() const { return areaEdit_; }
    QLineEdit* volumeEdit() const { return volumeEdit_; }
    // The open mesh's note; null for a closed mesh.
    QLabel* openNote() const { return openNote_; }

private:
    QLineEdit* areaEdit_ = nullptr;
    QLineEdit* volumeEdit_ = nullptr;
    QLabel* openNote_ = nullptr;
};
