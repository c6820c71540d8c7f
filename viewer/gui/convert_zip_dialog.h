// The mesh format of a tile archive's tiles, asked when a tiled model is converted into one. The
// dialog only picks a code; the conversion keeps it in the settings.
#pragma once

#include <QDialog>

class QComboBox;

namespace viewer {

class ConvertZIPDialog : public QDialog {
    Q_OBJECT

public:
    explicit ConvertZIPDialog(QWidget* parent = nullptr);

    // The code in before the dialog shows, out after accept: 1 OBJ, 2 3DS, 3 VRML, 4 PLY,
    // 5 COLLADA, 11 OpenCTM.
    int meshFormat = 11;

    QComboBox* comboMeshFormat() const { return comboMeshFormat_; }

    // The current entry's code; OpenCTM when no entry is current, so a stored code that has no
    // writer is never handed on.
    void accept() override;

protected:
    // Selects the entry of meshFormat each time the dialog shows; none when no entry has it.
    void showEvent(QShowEvent* event) override;

private:
    QComboBox* comboMeshFormat_;
};

}  // namespace viewer
