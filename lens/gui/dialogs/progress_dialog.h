// The lens program's one progress window, driven by the Scene's signals through queued
// connections (every slot runs on the user-interface thread, in the order the worker emitted):
// the stage text, the stage bar with its elapsed and remaining time, the overall bar of the
// stage's share, and Minimize, Pause and Cancel. Cancel asks first and then asks the Scene to
// stop; the window closes when the command has ended.
#pragma once

#include <cstdint>
#include <functional>

#include <QDialog>
#include <QMutex>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;

namespace lens {

class ElidedLabel;
class Scene;

// A monotonic millisecond reading; tests pass a clock of their own.
using MillisecondClock = std::function<std::int64_t()>;
// QElapsedTimer's, started when the clock is made.
MillisecondClock steadyClock();

class ProgressDialog : public QDialog {
    Q_OBJECT
public:
    ProgressDialog(Scene& scene, QWidget* parent, MillisecondClock clock = steadyClock());

    // Whole seconds as hours, minutes and seconds of at least two digits ("00:01:05",
    // "100:00:00"); a negative time reads as 0.
    static QString formatDuration(double seconds);

    // The labels and bars from the numbers and the clock, as the one-second timer does.
    void updateDisplay();

    void accept() override;
    // Cancel, Escape and the close button: Yes to the question asks the Scene to stop and
    // disables Cancel; the window stays until the command has ended.
    void reject() override;

    // The stage text as set; the window shows it elided in the middle where it is wider than the
    // window, which keeps its width.
    QString statusText() const;
    QString timeText() const;
    int partialValue() const;
    int overallValue() const;
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* pauseButton() const { return pauseButton_; }
    QPushButton* minimizeButton() const { return minimizeButton_; }

public Q_SLOTS:
    void event_start();
    void event_stop();
    void event_status(const QString& text);
    void event_progress(double percent);
    void event_split(double begin, double end);
    void event_pause();
    void event_resume();
    // Shows the window again while a command runs (after the main window was restored).
    void maybeShow();

protected Q_SLOTS:
    void onPause();
    void onMinimize();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    double seconds() const;
    // The stage's time without its pauses, never negative; the caller holds the mutex.
    double elapsed() const;

    Scene& scene_;
    MillisecondClock clock_;
    double progress_ = 0.0;
    double estimatedTotal_ = 0.0;
    double rangeMin_ = 0.0;
    double rangeMax_ = 100.0;
    QString status_;
    double runTime_ = 0.0;
    double runStart_ = 0.0;
    bool runActive_ = false;
    double pauseTime_ = 0.0;
    double pauseStart_ = 0.0;
    bool pauseActive_ = false;
    mutable QMutex mutex_;
    ElidedLabel* labelStatus_;
    QProgressBar* progressPartial_;
    QLabel* labelTime_;
    QProgressBar* progressOverall_;
    QPushButton* pauseButton_;
    QPushButton* cancelButton_;
    QPushButton* minimizeButton_;
};

}  // namespace lens
