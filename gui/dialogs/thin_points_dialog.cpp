#include "gui/dialogs/thin_points_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "gui/dialogs/processing_dialog_parts.h"

ThinPointsDialog::ThinPointsDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      editTiepointLimit(new QLineEdit(this)) {
    setObjectName(QStringLiteral("ThinPointsDialog"));
    setWindowTitle(QCoreApplication::translate("ThinPointsDialog", "Thin Point Cloud"));
    editTiepointLimit->setObjectName(QStringLiteral("editTiepointLimit"));
    auto* group = new QGroupBox(QCoreApplication::translate("ThinPointsDialog", "General"), this);
    group->setObjectName(QStringLiteral("groupGeneral"));
    QGridLayout* grid = processing_dialogs::twoColumnGrid(group);
    auto* label = new QLabel(QCoreApplication::translate("ThinPointsDialog", "Tie point limit:"), group);
    label->setObjectName(QStringLiteral("label"));
    grid->addWidget(label, 0, 0);
    grid->addWidget(editTiepointLimit, 0, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &ThinPointsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(buttons);
    resize(352, 108);
}

void ThinPointsDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    editTiepointLimit->setText(QString::number(limit));
    resizeToContents();
}

void ThinPointsDialog::resizeToContents() {
    processing_dialogs::resizeToContents(this);
}

void ThinPointsDialog::accept() {
    limit = processing_dialogs::readInt(editTiepointLimit->text());
    QDialog::accept();
}

namespace thin_points_dialog {

bool exec(QWidget* parent, QVariantMap& values) {
    ThinPointsDialog dialog(parent);
    dialog.limit = processing_dialogs::readInt(values.value(QStringLiteral("tiepoint_limit")).toString());
    if (dialog.exec() != QDialog::Accepted)
        return false;
    values.insert(QStringLiteral("tiepoint_limit"), QString::number(dialog.limit));
    return true;
}

}  // namespace thin_points_dialog
