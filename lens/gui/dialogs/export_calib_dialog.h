// The focal length at which a calibration is saved when the report holds several: shown with six
// significant digits, read back on OK as a number (text that is no number gives 0).
#pragma once

#include <QDialog>

class QLineEdit;

namespace lens {

class ExportCalibDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 285;
    static constexpr int kHeight = 87;

    // In: the value to show (set before exec); out: the value entered.
    float focalLength = 0.0f;

    explicit ExportCalibDialog(QWidget* parent);

    QLineEdit* edit() const { return editFocalLength_; }

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* editFocalLength_;
};

}  // namespace lens
