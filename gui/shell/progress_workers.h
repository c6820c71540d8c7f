// Long operations on a worker thread while a modal progress dialog keeps the GUI thread going:
// the workers, minimal progress dialogs and the runners that tie them together. An error of the
// work is caught on its thread and raised again, unchanged, on the GUI thread once the dialog has
// closed, so the guard around the run names it by its class.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QMessageBox>
#include <QMutex>
#include <QObject>
#include <QString>

#include "foundation/parallel_errors.h"
#include "foundation/progress.h"
#include "network/control_client_meta_types.h"
#include "tasks/batch_task_records.h"

class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QResizeEvent;
class QSettings;
class Workspace;

// Time for the progress displays: a monotonic millisecond reading (QElapsedTimer, no wrap) that
// tests replace with a clock of their own.
using MillisecondClock = std::function<std::int64_t()>;
MillisecondClock monotonicClock();

// Accumulated seconds plus, while running, the seconds since the last start.
class Stopwatch {
public:
    explicit Stopwatch(MillisecondClock clock) : clock_(std::move(clock)) {}
    void reset();
    void start();
    void stop();
    bool running() const { return running_; }
    double seconds() const;

private:
    MillisecondClock clock_;
    double accumulated_ = 0.0;
    bool running_ = false;
    std::int64_t startedAt_ = 0;
};

namespace progress_workers {
// Raises a worker's failure again on the caller's thread by its code: aborted, std::bad_alloc,
// opencl_not_found, otherwise a std::runtime_error with the failure's message; returns for none.
void raiseAgain(ParallelError& error);
// QThread::wait() returns through Qt's own lock, which ThreadSanitizer does not see: the worker
// calls the first as it finishes, the waiting thread the second after the wait, so that what the
// worker wrote is seen as written before. Both do nothing outside ThreadSanitizer builds.
void workerFinishedWriting(void* worker);
void workerWritesSeen(void* worker);
// Seconds as hours, minutes and seconds of two digits at least, joined by ":" (3725.7: "01:02:05").
QString durationText(double seconds);
}  // namespace progress_workers

// Runs one callable on its thread. The pause, resume and abort slots are called directly on the
// GUI thread and only set flags (pause also holds the gate); the callable sees them at its next
// progress report.
class ProgressWorker : public QObject {
    Q_OBJECT
public:
    using Work = std::function<bool(ProgressCallback*)>;

    class Progress : public ProgressCallback {
    public:
        explicit Progress(ProgressWorker* worker) : worker_(worker) {}
        // Passed on once per whole percent; waits here while paused, throws aborted when cancelled.
        void progress(double value) override;
        void subrange(double start, double end) override;
        // The text is copied before it crosses to the GUI thread: callers may pass a buffer.
        void status(const char* text) override;

    private:
        ProgressWorker* worker_;
    };

    // error records how the work failed: the code of its class and the exception itself.
    ProgressWorker(Work work, ParallelError* error);
    // Releases a pause the work finished in, so the gate is never destroyed while held.
    ~ProgressWorker() override;
    bool result() const { return result_; }
    bool isPaused() const { return pauseRequested_.load(); }

Q_SIGNALS:
    void progressChanged(double value);
    void subrangeChanged(double start, double end);
    void statusChanged(QString text);
    void paused();
    void resumed();
    void finished();

public Q_SLOTS:
    void run();
    void pause();
    void resume();
    void abort();

private:
    Work work_;
    ParallelError* error_;
    std::atomic<bool> abortRequested_{false};
    std::atomic<bool> pauseRequested_{false};
    // Held by the GUI thread while a pause is requested; the worker takes and releases it to wait.
    QMutex pauseGate_;
    // Read and written by every thread that reports; relaxed is enough for a throttle.
    std::atomic<double> lastProgress_{-1.0};
    bool result_ = false;
};

// The modal progress window: the stage, the sub-range's bar with its elapsed and remaining time,
// the overall bar, and Minimize, Pause/Resume and Cancel. Only finish() closes it.
class ProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit ProgressDialog(QWidget* parent, MillisecondClock clock = monotonicClock());
    // Whether the worker has reported that it is waiting in a pause.
    bool workerWaiting() const { return isPaused_; }
    // What the buttons do, for tests: Pause/Resume, and Cancel (which asks first).
    void requestPause() { onPauseClicked(); }
    void requestCancel() { reject(); }
    int progressValue() const;
    int overallValue() const;
    QString statusText() const;
    QString timeText() const;
    QString pauseText() const;
    bool pauseEnabled() const;
    bool cancelEnabled() const;
    // Rebuilds the time text from the clock, as the one-second timer does.
    void refresh();

    void accept() override;
    void reject() override;

public Q_SLOTS:
    void setStatus(const QString& text);
    void setProgress(double value);
    void setSubrange(double start, double end);
    void pause();
    void resume();
    void finish();

Q_SIGNALS:
    void paused();
    void resumed();
    void aborted();

protected Q_SLOTS:
    void onPauseClicked();
    void onMinimizeClicked();
    void onParentRestored();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    double elapsed() const;

    double progress_ = 0.0;
    double estimate_ = 0.0;
    double rangeStart_ = 0.0;
    double rangeEnd_ = 100.0;
    Stopwatch runClock_;
    Stopwatch pauseClock_;
    bool isPaused_ = false;
    bool finished_ = false;
    QLabel* labelStatus_;
    QProgressBar* progressPartial_;
    QLabel* labelTime_;
    QProgressBar* progressOverall_;
    QPushButton* pauseButton_;
    QPushButton* cancelButton_;
    QPushButton* minimizeButton_;
};

void connectProgressWorker(ProgressWorker* worker, ProgressDialog* dialog);

// Runs the work on a worker thread under a ProgressDialog over parent; the work's result, or its
// failure raised again by its code: aborted, std::bad_alloc, opencl_not_found, or a
// std::runtime_error with the failure's message. Prints "Finished processing in <s> sec (exit
// code <0|1>)".
bool runWithProgress(QWidget* parent, const std::function<bool(ProgressCallback*)>& work);

// Follows a batch on the control server: creates it from the task list and resumes it (or, without
// one, finds the project's batch) and polls its status every pollMs until it is completed or
// aborted, the user disconnects or the connection fails. Errors go to error() as translated texts.
class NetworkProgressWorker : public QObject {
    Q_OBJECT
public:
    struct Server {
        std::string host;
        int port = ControlClient::kDefaultPort;
        std::string root;
    };
    NetworkProgressWorker(Server server, const std::vector<BatchTaskSpec>* tasks,
                          std::shared_ptr<Workspace> workspace, ParallelError* error);
    bool result() const { return result_; }
    // The last batch status the server gave: completed, aborted or another code while following.
    std::int32_t lastStatus() const { return lastStatus_; }
    // The poll interval; tests shorten it.
    int pollMs = 1000;

Q_SIGNALS:
    void jobsUpdated(ControlClient::BatchStatus status);
    void finished();
    void error(QString text);

public Q_SLOTS:
    void run();
    void pause();
    void resume();
    void abort();
    void disconnect();
    void setPriority(int priority);

private:
    bool follow();
    // The batch's path relative to the server root; false (after the error) for a project outside it.
    bool batchPath(std::string& path);
    bool requested() const;

    Server server_;
    const std::vector<BatchTaskSpec>* tasks_;
    std::shared_ptr<Workspace> workspace_;
    ParallelError* error_;
    std::atomic<bool> pauseRequested_{false};
    std::atomic<bool> resumeRequested_{false};
    std::atomic<bool> abortRequested_{false};
    std::atomic<bool> disconnectRequested_{false};
    std::atomic<bool> priorityRequested_{false};
    std::atomic<int> priority_{0};
    std::atomic<std::int32_t> lastStatus_{-1};
    bool result_ = false;
    // No batch of the project to follow: no step ran, so none is said to have finished.
    bool nothingToFollow_ = false;
};

// One task row of the network dialog: header with the counters, progress bar, times.
class NetworkProgressWidget : public QWidget {
    Q_OBJECT
public:
    explicit NetworkProgressWidget(QWidget* parent = nullptr);
    void update(const QString& displayName, const ControlClient::TaskStatus& task);
    QString headerText() const;
    QString footerText() const;
    bool barShown() const;

private:
    QLabel* header_;
    QProgressBar* bar_;
    QLabel* footer_;
};

// The "connecting" box that stands in for the network dialog until the first status: nothing the
// user does closes it, only hiding it ends it.
class NetworkStatusDialog : public QMessageBox {
    Q_OBJECT
public:
    explicit NetworkStatusDialog(QWidget* parent);
    void accept() override {}
    void reject() override {}
};

// The network batch's window: one row per task, the priority, Minimize, Pause/Resume, Disconnect
// and Cancel (which asks, then aborts the batch). Worker errors are shown as warnings.
class NetworkProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit NetworkProgressDialog(QWidget* parent);
    bool userDisconnected() const { return isDisconnected_; }
    NetworkStatusDialog& statusBox() { return statusBox_; }
    // What the buttons do, for tests.
    void requestAbort() { reject(); }
    void requestDisconnect() { onDisconnectClicked(); }
    void requestPause() { onPauseClicked(); }
    void choosePriority(int priority);
    int rowCount() const;
    NetworkProgressWidget* row(int index) const;
    QString priorityText() const;
    QString pauseText() const;
    bool pauseEnabled() const;
    QString cancelText() const;
    bool cancelEnabled() const;
    // Why the batch was aborted, shown below the steps once it was; empty before.
    QString failureText() const;

    void accept() override;
    void reject() override;

public Q_SLOTS:
    void updateJobs(ControlClient::BatchStatus status);
    void error(QString text);
    void finish();

Q_SIGNALS:
    void paused();
    void resumed();
    void aborted();
    void disconnected();
    void priorityChanged(int priority);

protected:
    // The rows follow the list's width: a header that wraps makes its row taller.
    void resizeEvent(QResizeEvent* event) override;

protected Q_SLOTS:
    void onPriorityChanged(int index);
    void onPauseClicked();
    void onMinimizeClicked();
    void onDisconnectClicked();
    void onParentRestored();

private:
    // Each row's height for the list's width.
    void fitRows();

    bool isPaused_ = false;
    bool isFinished_ = false;
    bool isDisconnected_ = false;
    bool isShown_ = false;
    // The user's priority until a status confirms it; a sync from a status is not a choice.
    std::optional<int> requestedPriority_;
    bool syncingPriority_ = false;
    NetworkStatusDialog statusBox_;
    std::map<std::string, QString> displayNames_;
    QListWidget* listJobs_;
    QLabel* failure_;
    QComboBox* comboPriority_;
    QPushButton* pauseButton_;
    QPushButton* cancelButton_;
    QPushButton* minimizeButton_;
    QPushButton* disconnectButton_;
};

void connectNetworkProgressWorker(NetworkProgressWorker* worker, NetworkProgressDialog* dialog);

namespace progress_workers {

// The server named by the settings main/network_host, main/network_port and main/network_path.
NetworkProgressWorker::Server networkServer(QSettings& settings);

// How following a network batch ended.
enum class NetworkOutcome {
    Completed,     // the batch completed on the server
    Aborted,       // the batch was aborted
    Disconnected,  // the user left the batch running on the server
    Failed,        // nothing to send, no server, unreachable, refused, lost, or no batch to follow
};

// Follows a network batch under a NetworkProgressDialog over parent (tasks null: the project's
// batch already on the server). Failed after a warning when the host is empty or the task list
// is; a failure of the worker is raised again.
NetworkOutcome runNetworkProcessing(QWidget* parent, QSettings& settings,
                                    const std::shared_ptr<Workspace>& workspace,
                                    const std::vector<BatchTaskSpec>* tasks, int pollMs = 1000);

}  // namespace progress_workers
