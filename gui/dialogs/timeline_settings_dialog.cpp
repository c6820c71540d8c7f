/*
 * Lets the user set a playback rate through a slider and a text field that follow each other.
 * Showing the dialog writes the stored rate into the field and moves the slider to match. Typing
 * moves the slider, and moving the slider rewrites the text. Accepting stores the rate of the
 * slider's position; cancelling keeps the stored one.
 */
#include "gui/dialogs/timeline_settings_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

TimelineSettingsDialog::TimelineSettingsDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Timeline Settings"));
    resize(352, 112);
    groupBox = new QGroupBox(tr("Parameters"));
    label = new QLabel(tr("Frame rate:"));
    sliderFrameRate = new QSlider(Qt::Horizontal);
    sliderFrameRate->setRange(-8, 100);
    editFrameRate = new QLineEdit();
    editFrameRate->setFixedWidth(40);
    auto* grid = new QGridLayout(groupBox);
    grid->addWidget(label, 0, 0);
    grid->addWidget(sliderFrameRate, 0, 1);
    grid->addWidget(editFrameRate, 0, 2);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttonBox->setCenterButtons(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(groupBox);
    layout->addStretch();
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &TimelineSettingsDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &TimelineSettingsDialog::reject);
    // textEdited reports typing but not setText, so text written by the slider does not move the
    // slider again.
    connect(editFrameRate, &QLineEdit::textEdited, this, &TimelineSettingsDialog::updateFrameRatePosition);
    connect(sliderFrameRate, &QSlider::valueChanged, this, &TimelineSettingsDialog::updateFrameRateText);
}

TimelineSettingsDialog::~TimelineSettingsDialog() = default;

float TimelineSettingsDialog::rateOfPosition(int position) {
    return position <= 0 ? static_cast<float>(position + 9) / 10.0f : static_cast<float>(position);
}

int TimelineSettingsDialog::positionOfRate(double rate) {
    // The cap keeps the cast within int's range; the slider then lowers 1000 to 100.
    if (rate >= 1)
        return rate > 1000 ? 1000 : static_cast<int>(rate);
    if (rate > 0)
        return static_cast<int>(rate * 10) - 9;
    return 1;
}

void TimelineSettingsDialog::updateFrameRatePosition() {
    // Unblocked, valueChanged would turn a typed 2.7 into 2 while the user is still typing.
    const QSignalBlocker blocker(sliderFrameRate);
    sliderFrameRate->setValue(positionOfRate(editFrameRate->text().toDouble()));
}

void TimelineSettingsDialog::updateFrameRateText() {
    editFrameRate->setText(QString::number(rateOfPosition(sliderFrameRate->value()), 'g', 6));
}

void TimelineSettingsDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    editFrameRate->setText(QString::number(frameRate_, 'g', 6));
    // Going through the six-digit text rounds off the float's error: 0.7f as a double lies just
    // below 0.7 and would truncate to the position of 0.6, while "0.7" gives 7 - 9 = -2.
    updateFrameRatePosition();
}

void TimelineSettingsDialog::accept() {
    frameRate_ = rateOfPosition(sliderFrameRate->value());
    QDialog::accept();
}
