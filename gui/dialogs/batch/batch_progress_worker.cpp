/*
 * Runs a list's jobs on a batch thread and passes what they report to a window on the GUI thread.
 * runBatchProcessing keeps window, worker and thread on its stack, connects them and blocks in the
 * window's event loop, while run() walks the jobs through runJobs. Steps and saves report through
 * one Progress object. Control comes back through two atomic flags and a mutex that reportProgress
 * looks at, so a pause or cancel takes effect at a progress report. An exception is stored in the
 * shared ParallelError and raised again after the thread has been joined.
 */
#include "gui/dialogs/batch/batch_progress_worker.h"

#include <cmath>
#include <iostream>
#include <stdexcept>
#include <vector>

#include <QThread>

#include "commands/batch_list.h"
#include "commands/command.h"
#include "document/chunk.h"
#include "document/workspace.h"
#include "gui/dialogs/batch/batch_progress_dialog.h"
#include "tasks/task_project.h"

// ---- Progress

void BatchProgressWorker::Progress::progress(double percent) {
    worker_->reportProgress(percent);
}

void BatchProgressWorker::Progress::subrange(double from, double to) {
    // Neither this nor status() looks at the pause and cancel flags; a step that never calls
    // progress() can be neither held nor stopped.
    Q_EMIT worker_->subrangeChanged(from, to);
}

void BatchProgressWorker::Progress::status(const char* text) {
    std::cout << text << std::endl;
    Q_EMIT worker_->statusChanged(QString::fromUtf8(text));
}

// ---- BatchProgressWorker

BatchProgressWorker::BatchProgressWorker(QObject* parent) : QObject(parent) {
    saveTask = [](const std::string& path, int compression) -> std::unique_ptr<AbstractTask> {
        auto save = std::make_unique<TaskSaveProject>();
        save->path = path;
        save->compression = compression;
        save->absolute_paths = false;
        return save;
    };
}

// A QMutex must be unlocked by the thread that locked it, so the worker has to be destroyed on the
// thread that calls pause().
BatchProgressWorker::~BatchProgressWorker() {
    resume();
}

void BatchProgressWorker::reportProgress(double percent) {
    // Whole percents truncated toward zero: the run's first report (against -1) always passes.
    if (std::trunc(percent) != std::trunc(lastProgress_)) {
        lastProgress_ = percent;
        Q_EMIT progressChanged(percent);
    }
    // paused goes out before the wait, or the window would not learn of it until the pause was
    // over. The lock is a gate: it is taken to wait for the GUI thread's unlock and released at
    // once. The cancel flag is read after the gate, so a batch woken by abort() throws here
    // instead of working on.
    if (pauseRequested_.load() && !abortRequested_.load()) {
        Q_EMIT paused();
        pauseLock_.lock();
        pauseLock_.unlock();
        Q_EMIT resumed();
    }
    if (abortRequested_.load())
        throw aborted();
}

// The lock is taken before the flag is set, so a batch thread that sees the flag finds the gate
// shut. The early return matters because the mutex is not recursive: a second pause would block
// the calling thread on its own lock.
void BatchProgressWorker::pause() {
    if (pauseRequested_.load())
        return;
    pauseLock_.lock();
    pauseRequested_.store(true);
}

void BatchProgressWorker::resume() {
    if (!pauseRequested_.load())
        return;
    // The flag is cleared before the gate opens; in the other order the batch could meet a set
    // flag at an open gate and report a pause that never held it.
    pauseRequested_.store(false);
    pauseLock_.unlock();
}

void BatchProgressWorker::abort() {
    // Set before the wake-up, so that the woken batch already reads it.
    abortRequested_.store(true);
    // A paused batch wakes and stops at once.
    resume();
}

// result_ stays false when runJobs throws, because the assignment is never reached. Both handlers
// keep the exception on this side of the event loop, so finished() goes out on every path and the
// thread can quit.
void BatchProgressWorker::run() {
    result_ = false;
    Progress progress(this);
    const std::int64_t start = clock();
    try {
        result_ = runJobs(progress);
    } catch (const std::exception& e) {
        reportException(*error, e);
    } catch (...) {
        reportUnknownException(*error);
    }
    std::cout << "Finished processing in " << static_cast<double>(clock() - start) / 1000.0
              << " sec (exit code " << (result_ ? 0 : 1) << ")" << std::endl;
    Q_EMIT finished();
}

// Having nothing to save counts as success, so callers need to handle just the real failure.
bool BatchProgressWorker::saveStep(AbstractTask* save, const std::string& path, Progress& progress) {
    if (!batch->saveProject || path.empty())
        return true;
    progress.subrange(0, 100);
    return save->applyToDocument(workspace, &progress);
}

namespace {

// A batch that went on without its saves would leave the user a project without the steps they
// asked to keep: a failed save ends the batch.
[[noreturn]] void saveFailed(const std::string& path) {
    throw std::runtime_error("project not saved: " + path);
}

}  // namespace

bool BatchProgressWorker::runJobs(Progress& progress) {
    const std::string path = workspace ? workspace->path() : std::string();
    std::unique_ptr<AbstractTask> save = saveTask(path, batch->compression);
    // Each save writes the document's file as it is then: a job that saved the project under
    // another name (a Save Project job) moved it, as Save As does.
    std::string target = path;
    // A batch that starts with no path never saves, even if a job sets one, because target then
    // stays empty. Otherwise a changed path brings a new task: after a move from a.lkz to b.lkz
    // the next save is built for b.lkz, and later ones reuse it.
    const auto saveNow = [&] {
        const std::string now = workspace ? workspace->path() : std::string();
        if (!path.empty() && !now.empty() && now != target) {
            save = saveTask(now, batch->compression);
            target = now;
        }
        return saveStep(save.get(), target, progress);
    };
    const int jobCount = static_cast<int>(batch->jobs.size());
    for (int i = 0; i < jobCount; ++i) {
        const BatchJob& job = batch->jobs[static_cast<std::size_t>(i)];
        // A job without a command emits no update, so its row stays as it was.
        if (!job.command)
            continue;
        if (job.command->scope() == DocumentScope) {
            if (!saveNow()) {
                Q_EMIT jobUpdated(i, 0, 1, 1);
                saveFailed(target);
            }
            Q_EMIT jobUpdated(i, 0, 0, 1);
            progress.subrange(0, 100);
            const std::shared_ptr<Workspace> current = currentWorkspace ? currentWorkspace() : workspace;
            const bool done = job.command->processDocument(current, &progress);
            Q_EMIT jobUpdated(i, done ? 1 : 0, done ? 0 : 1, 1);
            continue;
        }
        // Targets are worked out when the job's turn comes, after the jobs before it have run.
        // With none, the job reports 0 of 0 and makes no save.
        std::vector<std::shared_ptr<Chunk>> chunks = batchTargetChunks(job, workspace);
        const int total = static_cast<int>(chunks.size());
        int done = 0;
        int failed = 0;
        Q_EMIT jobUpdated(i, 0, 0, total);
        for (const std::shared_ptr<Chunk>& chunk : chunks) {
            if (!saveNow()) {
                Q_EMIT jobUpdated(i, done, failed + 1, total);
                saveFailed(target);
            }
            progress.subrange(0, 100);
            // The conditional picks the counter to increment. A step that throws raises neither,
            // so its row stays at the last counts.
            ++(job.command->processChunk(chunk, &progress) ? done : failed);
            Q_EMIT jobUpdated(i, done, failed, total);
        }
    }
    if (!saveNow())
        saveFailed(target);
    return true;
}

// ---- Wiring and the runner

void connectBatchProgressWorker(BatchProgressWorker* worker, BatchProgressDialog* dialog) {
    QObject::connect(worker, &BatchProgressWorker::statusChanged, dialog, &BatchProgressDialog::setStatus);
    QObject::connect(worker, &BatchProgressWorker::progressChanged, dialog,
                     &BatchProgressDialog::setProgress);
    QObject::connect(worker, &BatchProgressWorker::subrangeChanged, dialog,
                     &BatchProgressDialog::setSubrange);
    QObject::connect(worker, &BatchProgressWorker::jobUpdated, dialog, &BatchProgressDialog::updateJob);
    QObject::connect(worker, &BatchProgressWorker::paused, dialog, &BatchProgressDialog::pause);
    QObject::connect(worker, &BatchProgressWorker::resumed, dialog, &BatchProgressDialog::resume);
    QObject::connect(dialog, &BatchProgressDialog::paused, worker, &BatchProgressWorker::pause,
                     Qt::DirectConnection);
    QObject::connect(dialog, &BatchProgressDialog::resumed, worker, &BatchProgressWorker::resume,
                     Qt::DirectConnection);
    QObject::connect(dialog, &BatchProgressDialog::aborted, worker, &BatchProgressWorker::abort,
                     Qt::DirectConnection);
}

namespace batch_progress {

bool runBatchProcessing(QWidget* parent, const std::shared_ptr<Workspace>& workspace, const BatchList& list,
                        std::function<std::shared_ptr<Workspace>()> currentWorkspace) {
    BatchProgressDialog dialog(parent);
    dialog.setJobs(list);
    ParallelError error;
    BatchProgressWorker worker;
    worker.workspace = workspace;
    worker.batch = &list;
    worker.error = &error;
    worker.currentWorkspace = std::move(currentWorkspace);
    QThread thread;
    QObject::connect(&thread, &QThread::started, &worker, &BatchProgressWorker::run);
    // Direct connections run in the order they were made, so the worker's writes are marked as
    // finished before quit() is called.
    QObject::connect(
        &worker, &BatchProgressWorker::finished, &thread,
        [&worker] { progress_workers::workerFinishedWriting(&worker); }, Qt::DirectConnection);
    // Direct: the thread's end must not wait for the GUI thread's events.
    QObject::connect(&worker, &BatchProgressWorker::finished, &thread, &QThread::quit, Qt::DirectConnection);
    QObject::connect(&thread, &QThread::finished, &dialog, &BatchProgressDialog::finish);
    connectBatchProgressWorker(&worker, &dialog);
    worker.moveToThread(&thread);
    thread.start(QThread::InheritPriority);
    dialog.exec();
    // The thread must have ended before the locals it uses are destroyed and before error is read.
    thread.wait();
    progress_workers::workerWritesSeen(&worker);
    progress_workers::raiseAgain(error);
    return true;
}

}  // namespace batch_progress
