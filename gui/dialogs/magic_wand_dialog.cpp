/*
 * Edits one number, the wand's tolerance, with a slider. The public field carries the value both
 * ways: it is copied to the slider on showing and back on OK, so a cancelled dialog leaves it
 * unchanged.
 */
#include "gui/dialogs/magic_wand_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

MagicWandDialog::MagicWandDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("MagicWandDialog"));
    resize(283, 82);
    setWindowTitle(QCoreApplication::translate("MagicWandDialog", "Magic Wand Options"));
    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    // Created without a parent; adding it to the vertical layout below gives it its owner.
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    label = new QLabel(QCoreApplication::translate("MagicWandDialog", "Tolerance:"), this);
    label->setObjectName(QStringLiteral("label"));
    horizontalLayout->addWidget(label);
    // No range is set, so QSlider's default of 0 to 99 holds.
    sliderTolerance = new QSlider(Qt::Horizontal, this);
    sliderTolerance->setObjectName(QStringLiteral("sliderTolerance"));
    sliderTolerance->setTickPosition(QSlider::TicksBelow);
    horizontalLayout->addWidget(sliderTolerance);
    verticalLayout->addLayout(horizontalLayout);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setCenterButtons(true);
    verticalLayout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &MagicWandDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &MagicWandDialog::reject);
}

MagicWandDialog::~MagicWandDialog() = default;

void MagicWandDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // QSlider clamps the value to its range: 120 becomes 99 and -5 becomes 0.
    sliderTolerance->setValue(tolerance);
}

void MagicWandDialog::accept() {
    // Stored before the base class closes the dialog, so code reacting to the accepted signal
    // already reads the new value.
    tolerance = sliderTolerance->value();
    QDialog::accept();
}
