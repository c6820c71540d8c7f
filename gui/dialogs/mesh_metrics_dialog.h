// The read-only dialog of the measured area and volume.
#pragma once

#include <QDialog>

class CmdMeshMetrics;
class QLineEdit;

class MeshMetricsDialog : public QDialog {
public:
    // Shows the record's area and volume with 6 significant digits.
    MeshMetricsDialog(const CmdMeshMetrics& metrics, QWidget* parent);

    QLineEdit* areaEdit() const { return areaEdit_; }
    QLineEdit* volumeEdit() const { return volumeEdit_; }

private:
    QLineEdit* areaEdit_ = nullptr;
    QLineEdit* volumeEdit_ = nullptr;
};
