#include "gui/dialogs/close_holes_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include "commands/close_holes_preview.h"

CloseHolesDialog::CloseHolesDialog(CloseHolesPreview& preview, QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint), preview_(preview) {
    const auto text = [](const char* source) {
        return QCoreApplication::translate("CloseHolesDialog", source);
    };
    setObjectName("CloseHolesDialog");
    setWindowTitle(text("Close Holes"));
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(0, 100);
    slider_->setMinimumWidth(200);
    valueLabel_ = new QLabel(this);
    valueLabel_->setMinimumWidth(valueLabel_->fontMetrics().horizontalAdvance("100 %"));
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(text("Level:"), this));
    row->addWidget(slider_, 1);
    row->addWidget(valueLabel_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setCenterButtons(true);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The preview already shows its level: set before the change signal is connected.
    slider_->setValue(preview_.level());
    showLevel(preview_.level());
    connect(slider_, &QSlider::valueChanged, this, [this](int value) {
        preview_.preview(value);
        showLevel(value);
    });
}

void CloseHolesDialog::showLevel(int level) {
    valueLabel_->setText(QString("%1 %").arg(level));
}

void CloseHolesDialog::accept() {
    if (preview_.level() != slider_->value())
        preview_.preview(slider_->value());
    preview_.accept();
    QDialog::accept();
}

void CloseHolesDialog::reject() {
    preview_.reject();
    QDialog::reject();
}
