/*
 * Offers coordinate systems in one combo box and keeps the chosen one in crs_. The datum of crs_
 * is copied to filter_ when a system is set and again when the dialog is shown, and the combo box
 * is both filled and read with that filter. A pick changes crs_ but leaves filter_ alone, so the
 * list stays the same while the dialog is open.
 */
#include "gui/dialogs/projection_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QShowEvent>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "gui/dialogs/coordinate_system_combo.h"
#include "gui/shell/shell_ui_services.h"

ProjectionDialog::ProjectionDialog(QWidget* parent, bool allowLocal)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), allowLocal_(allowLocal) {
    setObjectName(QStringLiteral("ProjectionDialog"));
    setWindowTitle(tr("Select Projection"));
    auto* group = new QGroupBox(tr("Coordinate System"), this);
    group->setObjectName(QStringLiteral("groupBox"));
    comboCoordinates_ = new QComboBox(group);
    comboCoordinates_->setObjectName(QStringLiteral("comboCoordinates"));
    (new QVBoxLayout(group))->addWidget(comboCoordinates_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    // The expanding spacer takes up extra height, which keeps the buttons at the bottom edge.
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(buttons);
    resize(357, 111);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // activated() is emitted for a user's pick but not for setCurrentIndex(), so refilling the
    // combo box does not overwrite crs_ through this slot.
    connect(comboCoordinates_, QOverload<int>::of(&QComboBox::activated), this,
            &ProjectionDialog::onCoordinatesChanged);
}

void ProjectionDialog::setCrs(const CoordinateSystem& crs) {
    crs_ = crs;
    filter_ = crs_.datum();
    fillCoordinateSystemCombo(comboCoordinates_, crs_, filter_, allowLocal_);
}

void ProjectionDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Taken again because crs_ may have changed since setCrs(): after a pick, a second show offers
    // the systems for the new choice's datum.
    filter_ = crs_.datum();
    fillCoordinateSystemCombo(comboCoordinates_, crs_, filter_, allowLocal_);
}

void ProjectionDialog::onCoordinatesChanged() {
    crs_ = selectedCoordinateSystem(comboCoordinates_, crs_, filter_, allowLocal_);
}

CoordinateSystem ProjectionDialog::selectCoordinateSystem(UiServices& ui, QWidget* parent,
                                                          const QString& title,
                                                          const CoordinateSystem& current) {
    ProjectionDialog dialog(parent);
    if (!title.isEmpty())
        dialog.setWindowTitle(title);
    dialog.setCrs(current);
    // Cancelling gives the empty system and not current, so a caller that wants to keep its old
    // system has to test for the empty one.
    if (!execWidgetDialog(ui, dialog))
        return CoordinateSystem();
    return dialog.crs();
}
