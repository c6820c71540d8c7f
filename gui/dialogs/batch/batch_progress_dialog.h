// The modal window of a running batch: one row per job with its processed and failed counts and a
// state icon, the stage text, the step's bar with its elapsed and remaining time, the overall bar,
// and Minimize, Pause/Resume and Cancel/Close. Fed by BatchProgressWorker's queued signals; its
// Pause, Resume and Cancel reach the worker directly. Once the batch has ended the window stays
// open with "Close" so that every job's result remains visible, unless the user cancelled.
#pragma once

#include <cstdint>

#include <QDialog>
#include <QString>

#include "gui/shell/progress_workers.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimerEvent;
class QTreeWidget;
struct BatchList;

class BatchProgressDialog : public QDialog {
    Q_OBJECT
public:
    // Times come from clock (milliseconds); tests inject their own.
    explicit BatchProgressDialog(QWidget* parent = nullptr, MillisecondClock clock = monotonicClock());

    // One row per job, in list order: the command's name, the empty icon, no counts.
    void setJobs(const BatchList& list);

    // "H:MM:SS" with hours, minutes and seconds two digits wide at least (65 s: "00:01:05").
    static QString formatDuration(double seconds);

    QTreeWidget* jobTree() const { return treeJobs_; }
    QString statusText() const;
    QString timeText() const;
    int stepValue() const;
    int overallValue() const;
    QPushButton* pauseButton() const { return pauseButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    bool isFinished() const { return isFinished_; }
    // Rebuilds the time line and the bars, as the one-second timer does.
    void updateTime();

    // Cancel, Escape and the close button: closes a finished window; otherwise asks and, on Yes,
    // emits aborted().
    void reject() override;
    // Closes only a finished window.
    void accept() override;

Q_SIGNALS:
    void paused();
    void resumed();
    void aborted();

public Q_SLOTS:
    // The stage text translated in the context "Operations".
    void setStatus(const QString& text);
    void setProgress(double percent);
    // A new step: its own clock, estimate and pause time start again.
    void setSubrange(double from, double to);
    // Row job: "<done + failed>/<total>", the failed count and the error, tick or hourglass icon.
    void updateJob(int job, int done, int failed, int total);
    // The worker's confirmations of a pause and of its end.
    void pause();
    void resume();
    // The batch thread has ended.
    void finish();

protected Q_SLOTS:
    void onPauseClicked();
    void onMinimizeClicked();
    void onParentRestored();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    double now() const;
    // The step's seconds less those spent paused, never below 0.
    double netElapsed() const;

    MillisecondClock clock_;
    double stepProgress_ = 0.0;
    double estimate_ = 0.0;
    double rangeFrom_ = 0.0;
    double rangeTo_ = 100.0;
    double stepStart_ = 0.0;
    bool stepRunning_ = false;
    double pausedTotal_ = 0.0;
    double pauseStart_ = 0.0;
    bool pauseRunning_ = false;
    bool isPaused_ = false;
    bool cancelRequested_ = false;
    bool isFinished_ = false;

    QTreeWidget* treeJobs_;
    QLabel* labelStatus_;
    QProgressBar* progressPartial_;
    QLabel* labelTime_;
    QProgressBar* progressOverall_;
    QPushButton* minimizeButton_;
    QPushButton* pauseButton_;
    QPushButton* cancelButton_;
};
