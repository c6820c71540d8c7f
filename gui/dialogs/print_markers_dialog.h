// The parameters of printing coded-target sheets: target type, centre-point radius and targets
// per page. The command fills params before showing and takes them back after OK.
#pragma once

#include <string>

#include <QDialog>
#include <QVariantMap>

class QComboBox;
class QLineEdit;
class QShowEvent;

struct PrintMarkersParams {
    int type = 3;          // 3, 5 or 7: 12, 16 or 20 bit circular targets
    float radius = 10.0f;  // millimetres
    int count = 5;         // targets per page
    std::string path;      // filled by the command after the dialog
};

class PrintMarkersDialog : public QDialog {
public:
    explicit PrintMarkersDialog(QWidget* parent = nullptr);
    ~PrintMarkersDialog() override;

    PrintMarkersParams params;

    QComboBox* typeBox() const { return comboType_; }
    QLineEdit* radiusEdit() const { return editRadius_; }
    QComboBox* countBox() const { return comboCount_; }

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QComboBox* comboType_;
    QLineEdit* editRadius_;
    QComboBox* comboCount_;
};

namespace print_markers_dialog {

// The seam's "PrintMarkersDialog" call: "marker_type", "center_radius" (text),
// "targets_per_page" and "path" in; the first three back on OK. False when cancelled.
bool exec(QWidget* parent, QVariantMap& values);

}  // namespace print_markers_dialog
