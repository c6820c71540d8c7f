/*
 * Shows a finished area and volume measurement in two read-only fields, computing nothing itself.
 * The constructor does all the work: it builds the form, adds a note when the mesh is open, and
 * fills in the numbers. The values are turned into text there, so a later change to the record
 * does not reach an open dialog.
 */
#include "gui/dialogs/mesh_metrics_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

#include "processing/mesh/mesh_metrics.h"

MeshMetricsDialog::MeshMetricsDialog(const CmdMeshMetrics& metrics, QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    const auto text = [](const char* source) {
        return QCoreApplication::translate("MeshMetricsDialog", source);
    };
    setObjectName("MeshMetricsDialog");
    areaEdit_ = new QLineEdit(this);
    volumeEdit_ = new QLineEdit(this);
    areaEdit_->setReadOnly(true);
    volumeEdit_->setReadOnly(true);
    // The Close button has the reject role, so pressing it ends the dialog through reject.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setCenterButtons(true);
    auto* layout = new QFormLayout(this);
    layout->addRow(text("Area, m^2:"), areaEdit_);
    layout->addRow(text("Volume, m^3:"), volumeEdit_);
    // An open mesh encloses nothing: its 0 must not read as a measurement.
    if (!metrics.closed) {
        openNote_ = new QLabel(text("The mesh is open (it has holes), so it encloses no volume. Close the "
                                    "holes (Tools > Mesh > Close Holes) to measure it."),
                               this);
        openNote_->setObjectName("openNote");
        openNote_->setWordWrap(true);
        layout->addRow(openNote_);
    }
    layout->addRow(buttons);
    setWindowTitle(text("Measure Area and Volume"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Large or tiny values switch to exponent form: 1234567.89 becomes "1.23457e+06".
    areaEdit_->setText(QString::number(metrics.area, 'g', 6));
    volumeEdit_->setText(QString::number(metrics.volume, 'g', 6));
}
