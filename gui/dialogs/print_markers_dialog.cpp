/*
 * Builds the form in code and moves the values between params and the widgets at two moments:
 * showEvent writes params into the widgets, and accept reads them back. Code that uses the dialog
 * therefore sets params before showing it and reads them after OK. The exec function at the end
 * wraps that cycle for a map of named values, and changes the map only when the dialog was
 * accepted.
 */
#include "gui/dialogs/print_markers_dialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

QString text(const char* source) {
    return QCoreApplication::translate("PrintMarkersDialog", source);
}

QLabel* label(const char* name, const char* source, QWidget* parent) {
    auto* made = new QLabel(text(source), parent);
    made->setObjectName(QLatin1String(name));
    return made;
}

// A combo without an item for the value is left without a current item.
void selectData(QComboBox* box, int value) {
    box->setCurrentIndex(box->findData(value));
}

// No current item reads 0.
int currentData(const QComboBox* box) {
    return box->currentIndex() < 0 ? 0 : box->currentData().toInt();
}

}  // namespace

PrintMarkersDialog::PrintMarkersDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("PrintMarkersDialog"));
    setWindowTitle(text("Print Markers"));
    auto* group = new QGroupBox(text("Parameters"), this);
    group->setObjectName(QStringLiteral("groupBox"));
    auto* grid = new QGridLayout(group);
    grid->setObjectName(QStringLiteral("gridLayout"));
    comboType_ = new QComboBox(group);
    comboType_->setObjectName(QStringLiteral("comboType"));
    editRadius_ = new QLineEdit(group);
    editRadius_->setObjectName(QStringLiteral("editRadius"));
    comboCount_ = new QComboBox(group);
    comboCount_->setObjectName(QStringLiteral("comboCount"));
    grid->addWidget(label("label_3", "Marker type:", group), 0, 0);
    grid->addWidget(comboType_, 0, 1);
    grid->addWidget(label("label", "Center point radius, mm:", group), 1, 0);
    grid->addWidget(editRadius_, 1, 1);
    grid->addWidget(label("label_2", "Targets per page:", group), 2, 0);
    grid->addWidget(comboCount_, 2, 1);

    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    // OK goes to this class's accept, which reads the form before closing; Cancel goes straight to
    // QDialog::reject, so params keep their earlier values.
    connect(buttons, &QDialogButtonBox::accepted, this, &PrintMarkersDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->addWidget(group);
    // The spacer takes up extra height, which keeps the buttons at the bottom; the layout owns it.
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(buttons);
    resize(352, 160);

    // The second argument is the value kept in params.type; selection and reading go by it, so the
    // translated text can change freely. "16 bit" stands for 5.
    comboType_->addItem(text("12 bit"), 3);
    comboType_->addItem(text("16 bit"), 5);
    comboType_->addItem(text("20 bit"), 7);
    for (int count = 1; count <= 6; ++count)
        comboCount_->addItem(QString::number(count), count);
}

PrintMarkersDialog::~PrintMarkersDialog() = default;

void PrintMarkersDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    selectData(comboType_, params.type);
    selectData(comboCount_, params.count);
    // Six significant digits are shown, and accept parses this text, so an untouched 1.23456789
    // comes back as 1.23457.
    editRadius_->setText(QString::number(double(params.radius), 'g', 6));
}

void PrintMarkersDialog::accept() {
    params.type = currentData(comboType_);
    // Text that is no number gives 0; any number is taken, a negative one too.
    params.radius = editRadius_->text().toFloat();
    params.count = currentData(comboCount_);
    // The base call comes last, so params are complete when the dialog closes and signals
    // acceptance.
    QDialog::accept();
}

namespace print_markers_dialog {

bool exec(QWidget* parent, QVariantMap& values) {
    PrintMarkersDialog dialog(parent);
    dialog.params.type = values.value(QStringLiteral("marker_type"), dialog.params.type).toInt();
    // The radius is read as text, so the fallback is text too: without the key, the default 10
    // becomes "10" and parses back to 10.
    dialog.params.radius =
        values.value(QStringLiteral("center_radius"), QString::number(double(dialog.params.radius)))
            .toString()
            .toFloat();
    dialog.params.count = values.value(QStringLiteral("targets_per_page"), dialog.params.count).toInt();
    dialog.params.path = values.value(QStringLiteral("path")).toString().toStdString();
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Reached only after OK. The path is not written back, since the form has no field for it.
    values[QStringLiteral("marker_type")] = dialog.params.type;
    values[QStringLiteral("center_radius")] = QString::number(double(dialog.params.radius), 'g', 6);
    values[QStringLiteral("targets_per_page")] = dialog.params.count;
    return true;
}

}  // namespace print_markers_dialog
