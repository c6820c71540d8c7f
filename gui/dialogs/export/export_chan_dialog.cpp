/*
 * Lets the user pick the two axis orders of a CHAN export as codes 0 to 5. The values go from the
 * map into the dialog's public fields, from there to the combos when the dialog is shown, and back
 * along the same route on OK. The fields therefore have to be set before the dialog is shown, and
 * a cancel leaves the map as it was.
 */
#include "gui/dialogs/export/export_chan_dialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QShowEvent>
#include <QVBoxLayout>

#include "gui/dialogs/processing_dialog_parts.h"

namespace {

constexpr char kExportChanContext[] = "ExportChanDialog";

QString exportChanText(const char* source) {
    return QCoreApplication::translate(kExportChanContext, source);
}

// The order labels are the format's own words and stay untranslated; the index is the code.
void addChanOrders(QComboBox* combo, const char* const (&labels)[6]) {
    // Each code is also stored as item data: "YZX" sits at index 3 and carries 3, so position and
    // data agree.
    for (int code = 0; code < 6; ++code)
        combo->addItem(QString::fromLatin1(labels[code]), code);
}

}  // namespace

ExportChanDialog::ExportChanDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      comboOrderTransform(new QComboBox(this)),
      comboOrderRotate(new QComboBox(this)) {
    setObjectName(QString::fromLatin1(kExportChanContext));
    setWindowTitle(exportChanText("Export Chan File"));
    comboOrderTransform->setObjectName(QStringLiteral("comboOrderTransform"));
    comboOrderRotate->setObjectName(QStringLiteral("comboOrderRotate"));
    addChanOrders(comboOrderTransform, {"SRT", "STR", "RST", "RTS", "TSR", "TRS"});
    addChanOrders(comboOrderRotate, {"XYZ", "XZY", "YXZ", "YZX", "ZXY", "ZYX"});
    auto* form = new QFormLayout;
    form->addRow(exportChanText("Transform order:"), comboOrderTransform);
    form->addRow(exportChanText("Rotation order:"), comboOrderRotate);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &ExportChanDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    resize(222, 113);
}

ExportChanDialog::~ExportChanDialog() = default;

void ExportChanDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, for instance when a minimised window is
    // restored; reloading then would undo the user's pick.
    if (event->spontaneous())
        return;
    processing_dialogs::selectValue(comboOrderTransform, orderTransform);
    processing_dialogs::selectValue(comboOrderRotate, orderRotate);
    // Only the rotation order is offered: the CHAN writer reads no other.
    comboOrderTransform->setEnabled(false);
}

void ExportChanDialog::accept() {
    // The fields are stored before the base call ends the modal loop, because exec reads them
    // next. The disabled transform combo is read as well.
    orderTransform = processing_dialogs::currentValue(comboOrderTransform, orderTransform);
    orderRotate = processing_dialogs::currentValue(comboOrderRotate, orderRotate);
    QDialog::accept();
}

namespace export_chan_dialog {

bool exec(QWidget* parent, QVariantMap& values) {
    ExportChanDialog dialog(parent);
    // A missing key reads as 0, which is "SRT"; the rotation below likewise falls back to "XYZ".
    dialog.orderTransform = values.value(QStringLiteral("order_transform"), 0).toInt();
    dialog.orderRotate = values.value(QStringLiteral("order_rotate"), 0).toInt();
    if (dialog.exec() != QDialog::Accepted)
        return false;
    values.insert(QStringLiteral("order_transform"), dialog.orderTransform);
    values.insert(QStringLiteral("order_rotate"), dialog.orderRotate);
    return true;
}

}  // namespace export_chan_dialog
