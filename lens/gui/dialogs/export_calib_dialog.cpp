/*
 * Passes one number in and out through a public member. Showing the dialog copies focalLength into
 * the field and accept copies it back, while reject leaves the member as the caller set it.
 */
#include "lens/gui/dialogs/export_calib_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace lens {

ExportCalibDialog::ExportCalibDialog(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("ExportCalibDialog"));
    setWindowTitle(tr("Export Calibration"));
    editFocalLength_ = new QLineEdit(this);
    editFocalLength_->setObjectName(QStringLiteral("editFocalLength"));
    auto* form = new QFormLayout;
    form->addRow(new QLabel(tr("Focal length:"), this), editFocalLength_);
    auto* buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setCenterButtons(true);
    // The call is virtual: OK runs the override below, which reads the field before closing.
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttonBox);
    resize(kWidth, kHeight);
}

void ExportCalibDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    editFocalLength_->setText(QString::number(double(focalLength), 'g', 6));
}

void ExportCalibDialog::accept() {
    // toFloat and QString::number both use the C locale, so the decimal point is a dot in every
    // interface language.
    focalLength = editFocalLength_->text().toFloat();
    QDialog::accept();
}

}  // namespace lens
