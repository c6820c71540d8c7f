// "Timeline Settings", the playback rate of the timeline pane, which the pane and the named dialog
// of the same name open. GUI thread only.
#pragma once

#include <QDialog>

class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QShowEvent;
class QSlider;

// "Timeline Settings": the playback rate in frames per second. The slider stands for the rate:
// positions -8 to 0 for (p + 9) / 10 (0.1 to 0.9), 1 to 100 for p; the accepted rate is the
// slider's.
class TimelineSettingsDialog : public QDialog {
    Q_OBJECT

public:
    explicit TimelineSettingsDialog(QWidget* parent = nullptr);
    ~TimelineSettingsDialog() override;

    float frameRate() const { return frameRate_; }
    void setFrameRate(float rate) { frameRate_ = rate; }

    // The rate of a slider position and the position of a typed rate (1 for a rate of 0 or less
    // or no number, limited to the slider's range by the slider).
    static float rateOfPosition(int position);
    static int positionOfRate(double rate);

    QGroupBox* groupBox = nullptr;
    QLabel* label = nullptr;
    QSlider* sliderFrameRate = nullptr;
    QLineEdit* editFrameRate = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

public Q_SLOTS:
    // Moves the slider to the typed rate without rewriting the text.
    void updateFrameRatePosition();
    // Writes the slider's rate into the text field.
    void updateFrameRateText();
    void updateControls() {}
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    float frameRate_ = 10;
};
