// The batch runner: the jobs of a BatchList run one after another on a thread of their own, on the
// whole document or on each chunk they target, with the project saved before every step and after
// the last one when the list asks for it, while the modal BatchProgressDialog shows each job's
// counts. A step that fails is counted and the batch goes on; an exception (a cancel, a failed
// save) ends the batch and is raised again on the GUI thread once the window has closed.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <QMutex>
#include <QObject>
#include <QString>

#include "foundation/parallel_errors.h"
#include "foundation/progress.h"
#include "gui/shell/progress_workers.h"

class AbstractTask;
class BatchProgressDialog;
class QWidget;
class Workspace;
struct BatchList;

class BatchProgressWorker : public QObject {
    Q_OBJECT
public:
    // Passed to every step and every save of one run.
    class Progress : public ProgressCallback {
    public:
        explicit Progress(BatchProgressWorker* worker) : worker_(worker) {}
        // reportProgress: may wait while paused and throws aborted after abort().
        void progress(double percent) override;
        void subrange(double from, double to) override;
        // Printed with a line end; the text is copied before it crosses to the GUI thread, so a
        // caller may pass a buffer of its own.
        void status(const char* text) override;

    private:
        BatchProgressWorker* worker_;
    };

    // The save run between steps: a TaskSaveProject with the path and compression by default;
    // tests give a task of their own.
    using SaveTaskFactory =
        std::function<std::unique_ptr<AbstractTask>(const std::string& path, int compression)>;

    explicit BatchProgressWorker(QObject* parent = nullptr);
    // Releases a pause the run ended in, so that the lock is never destroyed while held.
    ~BatchProgressWorker() override;

    // Set by the runner before the thread starts; the list and the slot are the caller's.
    std::shared_ptr<Workspace> workspace;
    const BatchList* batch = nullptr;
    ParallelError* error = nullptr;
    SaveTaskFactory saveTask;
    // The document a document job runs on, asked at the job's start (the scene's current
    // workspace, which a job before may have replaced); workspace when unset.
    std::function<std::shared_ptr<Workspace>()> currentWorkspace;
    // The run's clock (milliseconds); tests inject their own.
    MillisecondClock clock = monotonicClock();

    // True when the job loop ran to its end.
    bool result() const { return result_; }
    // Emits progressChanged once per whole percent (truncated toward zero), waits while paused,
    // then throws aborted when a cancel was asked for.
    void reportProgress(double percent);

Q_SIGNALS:
    void progressChanged(double percent);
    void subrangeChanged(double from, double to);
    void statusChanged(const QString& text);
    // (job index, steps succeeded, steps failed, steps in all): once before the first step with
    // zero counts, then after every step.
    void jobUpdated(int job, int done, int failed, int total);
    void paused();
    void resumed();
    void finished();

public Q_SLOTS:
    // The whole batch; prints "Finished processing in <s> sec (exit code <0|1>, 0 when
    // every job succeeded)" and emits
    // finished() whatever happened.
    void run();
    // These three run on the GUI thread (direct connections): pause holds the lock the batch
    // thread passes through at its next progress report; abort also releases a held pause.
    void pause();
    void resume();
    void abort();

private:
    bool runJobs(Progress& progress);
    // False when the save ran and failed.
    bool saveStep(AbstractTask* save, const std::string& path, Progress& progress);

    // Written on the GUI thread, read on the batch thread at its progress reports.
    std::atomic<bool> abortRequested_{false};
    std::atomic<bool> pauseRequested_{false};
    QMutex pauseLock_;
    // The batch thread's alone.
    double lastProgress_ = -1.0;
    bool result_ = false;
};

// The nine connections between the worker and the window: the worker's reports queued to the
// window's slots, and the window's Pause, Resume and Cancel direct to the worker's slots.
void connectBatchProgressWorker(BatchProgressWorker* worker, BatchProgressDialog* dialog);

namespace batch_progress {

// Runs the list's jobs on workspace under a modal BatchProgressDialog over parent (the main
// window), waits for the batch thread, and raises the batch's error again: aborted, std::bad_alloc,
// opencl_not_found, or a std::runtime_error with the failure's message. True otherwise.
// currentWorkspace: as the worker's, called on the batch thread.
bool runBatchProcessing(QWidget* parent, const std::shared_ptr<Workspace>& workspace, const BatchList& list,
                        std::function<std::shared_ptr<Workspace>()> currentWorkspace = {});

}  // namespace batch_progress
