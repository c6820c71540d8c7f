// Long operations on a worker thread while a modal progress dialog keeps the GUI thread going:
// the workers, minimal progress dialogs and the runners that tie them together. An error of the
// work is caught on its thread and raised again, unchanged, on the GUI thread once the dialog has
// closed, so the guard around the run names it by its class.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QDialog>
#include <QMutex>
#include <QObject>
#include <QString>

#include "foundation/parallel_errors.h"
#include "foundation/progress.h"
#include "network/control_client_meta_types.h"
#include "tasks/batch_task_spec.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QSettings;
class Workspace;

// Runs one callable on its thread. The pause, resume and abort slots are called directly on the
// GUI thread; the callable sees them at its next progress call.
class ProgressWorker : public QObject {
    Q_OBJECT
public:
    using Work = std::function<bool(ProgressCallback*)>;

    class Progress : public ProgressCallback {
    public:
        explicit Progress(ProgressWorker* worker) : worker_(worker) {}
        void progress(double value) override;
        void subrange(double start, double end) override;
        void status(const char* text) override;

    private:
        ProgressWorker* worker_;
    };

    ProgressWorker(Work work, ParallelError* error);
    // Releases a pause the work finished in.
    ~ProgressWorker() override;
    bool result() const { return result_; }
    bool isPaused() const { return paused_.load(); }

Q_SIGNALS:
    void progressChanged(double value);
    void subrangeChanged(double start, double end);
    void statusChanged(const char* text);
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
    std::atomic<bool> paused_{false};
    // Held by the GUI thread while paused; the worker takes and releases it to wait.
    QMutex pauseLock_;
    double lastProgress_ = -1.0;
    bool result_ = false;
};

// The modal progress window: status, a bar, Pause/Resume and Cancel. It closes when the work has
// finished, never before.
class ProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit ProgressDialog(QWidget* parent);
    // What the buttons do, for a user and for tests.
    void requestPause();
    void requestResume();
    void requestCancel();
    // Whether the worker has reported that it is waiting in a pause.
    bool workerWaiting() const { return workerWaiting_; }
    int progressValue() const;
    QString statusText() const;

public Q_SLOTS:
    void setStatus(const char* text);
    void setProgress(double value);
    void setSubrange(double start, double end);
    void pause();
    void resume();
    void finish();

Q_SIGNALS:
    void paused();
    void resumed();
    void aborted();

protected:
    void reject() override;

private:
    QLabel* status_;
    QProgressBar* bar_;
    QPushButton* pauseButton_;
    QPushButton* cancelButton_;
    // The stage the worker reported last, shown again when a pause ends.
    QString stageText_;
    double rangeStart_ = 0.0;
    double rangeEnd_ = 100.0;
    bool userPaused_ = false;
    bool workerWaiting_ = false;
    bool finished_ = false;
};

void connectProgressWorker(ProgressWorker* worker, ProgressDialog* dialog);

// Runs the work on a worker thread under a ProgressDialog over parent; the work's result, or its
// error raised again. Prints "Finished processing in <s> sec (exit code <0|1>)".
bool runWithProgress(QWidget* parent, const std::function<bool(ProgressCallback*)>& work);

// Follows a batch on the control server: creates it from the task list (or, without one, finds
// the project's batch) and polls its status once a second until it is completed or aborted, the
// user disconnects or the connection fails. Errors go to error() as translated texts.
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

    Server server_;
    const std::vector<BatchTaskSpec>* tasks_;
    std::shared_ptr<Workspace> workspace_;
    ParallelError* error_;
    std::atomic<bool> pauseRequested_{false};
    std::atomic<bool> resumeRequested_{false};
    std::atomic<bool> abortRequested_{false};
    std::atomic<bool> disconnectRequested_{false};
    std::atomic<bool> priorityChanged_{false};
    std::atomic<int> priority_{0};
    bool result_ = false;
};

// The network batch's window: the batch state and its tasks' progress, Pause/Resume, Abort and
// Disconnect. Worker errors are shown as warnings over it.
class NetworkProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit NetworkProgressDialog(QWidget* parent);
    bool userDisconnected() const { return disconnected_; }
    void requestAbort();
    void requestDisconnect();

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
    void reject() override;

private:
    QLabel* status_;
    QProgressBar* bar_;
    QPushButton* pauseButton_;
    bool pausedState_ = false;
    bool disconnected_ = false;
    bool finished_ = false;
};

void connectNetworkProgressWorker(NetworkProgressWorker* worker, NetworkProgressDialog* dialog);

namespace progress_workers {

// The server named by the settings main/network_host, main/network_port and main/network_path.
NetworkProgressWorker::Server networkServer(QSettings& settings);

// Follows a network batch under a NetworkProgressDialog over parent (tasks null: the project's
// batch already on the server). False after a warning when the host is empty or the task list
// is, when the user disconnected, or when the worker failed; the worker's result otherwise.
bool runNetworkProcessing(QWidget* parent, QSettings& settings, const std::shared_ptr<Workspace>& workspace,
                          const std::vector<BatchTaskSpec>* tasks, int pollMs = 1000);

}  // namespace progress_workers
