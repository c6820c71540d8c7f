// The calibrate command's options: camera model and which parameters the fit frees. The focal
// length is always fitted, so its box is checked and disabled.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;

namespace lens {

class CmdCalibrate;

class CalibrateDialog : public QDialog {
    Q_OBJECT
public:
    // The boxes start from the command's flags; the model always starts on "Frame".
    CalibrateDialog(CmdCalibrate& command, QWidget* parent);

    // The seven flags and the chosen model's type into the command.
    void accept() override;

private:
    CmdCalibrate& command_;
    QComboBox* comboCameraModel_;
    QCheckBox* checks_[7];
};

}  // namespace lens
