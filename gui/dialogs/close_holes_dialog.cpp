/*
 * Lets the user choose a hole closing level with a slider while a preview held by the caller shows
 * the effect. Slider changes go straight to the preview, and both ways of ending the dialog settle
 * the preview before the base class closes the window.
 */
#include "gui/dialogs/close_holes_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "commands/close_holes_preview.h"

CloseHolesDialog::CloseHolesDialog(CloseHolesPreview& preview, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), preview_(preview) {
    const auto text = [](const char* source) {
        return QCoreApplication::translate("CloseHolesDialog", source);
    };
    setObjectName("CloseHolesDialog");
    setWindowTitle(text("Close Holes"));
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(0, 100);
    slider_->setTickPosition(QSlider::TicksBelow);
    // As wide as the whole range, so ticks appear only at 0 and 100, above the two end labels.
    slider_->setTickInterval(100);
    slider_->setMinimumWidth(240);
    auto* ends = new QHBoxLayout;
    ends->addWidget(new QLabel(text("0%"), this));
    ends->addStretch(1);
    ends->addWidget(new QLabel(text("100%"), this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setCenterButtons(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(text("Level:"), this));
    layout->addWidget(slider_);
    layout->addLayout(ends);
    layout->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CloseHolesDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CloseHolesDialog::reject);
    // The preview already shows its level: set before the change signal is connected.
    slider_->setValue(preview_.level());
    connect(slider_, &QSlider::valueChanged, this, &CloseHolesDialog::onLevelChanged);
}

void CloseHolesDialog::onLevelChanged(int level) {
    preview_.preview(level);
}

void CloseHolesDialog::accept() {
    // The preview's accept takes no level, so the preview is first brought to the slider's level
    // if the two differ.
    if (preview_.level() != slider_->value())
        preview_.preview(slider_->value());
    preview_.accept();
    QDialog::accept();
}

void CloseHolesDialog::reject() {
    // Runs for Escape and the close button too, since QDialog routes both through this virtual
    // method.
    preview_.reject();
    QDialog::reject();
}
