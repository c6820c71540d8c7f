// The axis orders of a camera export in the CHAN format: the order of the scale, rotation and
// translation steps (fixed at "SRT" here) and the order of the rotation axes.
#pragma once

#include <QDialog>
#include <QVariantMap>

class QComboBox;
class QShowEvent;

class ExportChanDialog : public QDialog {
public:
    explicit ExportChanDialog(QWidget* parent = nullptr);
    ~ExportChanDialog() override;

    // Codes 0..5 (transform: SRT, STR, RST, RTS, TSR, TRS; rotation: XYZ, XZY, YXZ, YZX, ZXY, ZYX),
    // shown on show and replaced on OK. Zero until the caller sets them, so a caller that forgets
    // one reads a defined order.
    int orderTransform = 0;
    int orderRotate = 0;

    void accept() override;

    QComboBox* comboOrderTransform;
    QComboBox* comboOrderRotate;

protected:
    void showEvent(QShowEvent* event) override;
};

namespace export_chan_dialog {

// The seam's "ExportChanDialog": order_transform and order_rotate in and, on OK, out.
bool exec(QWidget* parent, QVariantMap& values);

}  // namespace export_chan_dialog
