// The magic wand's options: its colour tolerance on a slider of 0 to 99. GUI thread only.
#pragma once

#include <QDialog>

class QDialogButtonBox;
class QHBoxLayout;
class QLabel;
class QShowEvent;
class QSlider;
class QVBoxLayout;

class MagicWandDialog : public QDialog {
    Q_OBJECT

public:
    explicit MagicWandDialog(QWidget* parent = nullptr);
    ~MagicWandDialog() override;

    // Set by the caller before the dialog is shown; the slider's value after OK. A value beyond
    // the slider's range is shown at its end, so OK then returns the end.
    int tolerance = 0;

    QVBoxLayout* verticalLayout = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* label = nullptr;
    QSlider* sliderTolerance = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

public Q_SLOTS:
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;
};
