#include "gui/shell/progress_workers.h"

#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QThread>
#include <QVBoxLayout>

#include "commands/ui_services.h"
#include "document/workspace.h"
#include "gui/shell/message_boxes.h"
#include "network/network_job.h"
#include "network/task_status.h"
#include "tasks/network_data_root.h"

namespace progress_workers {

void printFinished(const QElapsedTimer& clock, bool result) {
    std::cout << "Finished processing in " << static_cast<double>(clock.elapsed()) / 1000.0
              << " sec (exit code " << (result ? 1 : 0) << ")" << std::endl;
}

// Starts the worker on its own thread under the dialog, waits for both to end and raises the
// work's error again.
template <class Worker, class Dialog>
void runUnderDialog(Worker& worker, Dialog& dialog, ParallelError& error) {
    QThread thread;
    QObject::connect(&thread, &QThread::started, &worker, &Worker::run);
    QObject::connect(&worker, &Worker::finished, &thread, &QThread::quit);
    QObject::connect(&thread, &QThread::finished, &dialog, &Dialog::finish);
    worker.moveToThread(&thread);
    thread.start(QThread::InheritPriority);
    dialog.exec();
    thread.wait();
    rethrowStoredError(error);
}

NetworkProgressWorker::Server networkServer(QSettings& settings) {
    NetworkProgressWorker::Server server;
    server.host = settings.value("main/network_host", QString()).toString().toStdString();
    server.root = settings.value("main/network_path", QString()).toString().toStdString();
    server.port = settings.value("main/network_port", ControlClient::kDefaultPort).toInt();
    return server;
}

bool runNetworkProcessing(QWidget* parent, QSettings& settings, const std::shared_ptr<Workspace>& workspace,
                          const std::vector<BatchTaskSpec>* tasks, int pollMs) {
    if (tasks && tasks->empty()) {
        showWarning(parent, ui_services::errorsText("No tasks created"));
        return false;
    }
    const NetworkProgressWorker::Server server = networkServer(settings);
    if (server.host.empty()) {
        showWarning(parent, ui_services::errorsText("Network server is not set"));
        return false;
    }
    NetworkProgressDialog dialog(parent);
    ParallelError error;
    NetworkProgressWorker worker(server, tasks, workspace, &error);
    worker.pollMs = pollMs;
    connectNetworkProgressWorker(&worker, &dialog);
    runUnderDialog(worker, dialog, error);
    return !dialog.userDisconnected() && worker.result();
}

}  // namespace progress_workers

// ---- ProgressWorker

ProgressWorker::ProgressWorker(Work work, ParallelError* error) : work_(std::move(work)), error_(error) {}

ProgressWorker::~ProgressWorker() {
    resume();
}

void ProgressWorker::Progress::progress(double value) {
    ProgressWorker& worker = *worker_;
    if (std::floor(value) != std::floor(worker.lastProgress_)) {
        worker.lastProgress_ = value;
        Q_EMIT worker.progressChanged(value);
    }
    if (worker.paused_.load() && !worker.abortRequested_.load()) {
        Q_EMIT worker.paused();
        worker.pauseLock_.lock();
        worker.pauseLock_.unlock();
        Q_EMIT worker.resumed();
    }
    if (worker.abortRequested_.load())
        throw aborted();
}

void ProgressWorker::Progress::subrange(double start, double end) {
    Q_EMIT worker_->subrangeChanged(start, end);
}

void ProgressWorker::Progress::status(const char* text) {
    std::cout << text << std::endl;
    Q_EMIT worker_->statusChanged(text);
}

void ProgressWorker::run() {
    result_ = false;
    QElapsedTimer clock;
    clock.start();
    Progress progress(this);
    try {
        if (!work_)
            throw std::bad_function_call();
        result_ = work_(&progress);
    } catch (const std::exception& e) {
        reportException(*error_, e);
    } catch (...) {
        reportUnknownException(*error_);
    }
    progress_workers::printFinished(clock, result_);
    Q_EMIT finished();
}

void ProgressWorker::pause() {
    if (paused_.load())
        return;
    pauseLock_.lock();
    paused_.store(true);
}

void ProgressWorker::resume() {
    if (!paused_.load())
        return;
    paused_.store(false);
    pauseLock_.unlock();
}

void ProgressWorker::abort() {
    abortRequested_.store(true);
    // Only a held lock is released, and the flag goes with it, so a later resume does nothing.
    resume();
}

// ---- ProgressDialog

ProgressDialog::ProgressDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Processing in progress"));
    setModal(true);
    status_ = new QLabel(this);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 100);
    pauseButton_ = new QPushButton(tr("Pause"), this);
    cancelButton_ = new QPushButton(tr("Cancel"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(pauseButton_);
    buttons->addWidget(cancelButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(status_);
    layout->addWidget(bar_);
    layout->addLayout(buttons);
    connect(pauseButton_, &QPushButton::clicked, this, [this] {
        if (userPaused_)
            requestResume();
        else
            requestPause();
    });
    connect(cancelButton_, &QPushButton::clicked, this, &ProgressDialog::requestCancel);
    resize(420, sizeHint().height());
}

void ProgressDialog::requestPause() {
    if (userPaused_ || finished_)
        return;
    userPaused_ = true;
    pauseButton_->setText(tr("Resume"));
    Q_EMIT paused();
}

void ProgressDialog::requestResume() {
    if (!userPaused_)
        return;
    userPaused_ = false;
    pauseButton_->setText(tr("Pause"));
    Q_EMIT resumed();
}

void ProgressDialog::requestCancel() {
    if (finished_)
        return;
    cancelButton_->setEnabled(false);
    pauseButton_->setEnabled(false);
    Q_EMIT aborted();
}

void ProgressDialog::reject() {
    // Closing is a cancel; the window stays until the work has stopped.
    if (finished_)
        QDialog::reject();
    else
        requestCancel();
}

int ProgressDialog::progressValue() const {
    return bar_->value();
}

QString ProgressDialog::statusText() const {
    return status_->text();
}

void ProgressDialog::setStatus(const char* text) {
    stageText_ = QString::fromUtf8(text);
    if (!workerWaiting_)
        status_->setText(stageText_);
}

void ProgressDialog::setProgress(double value) {
    const double whole = rangeStart_ + (rangeEnd_ - rangeStart_) * value / 100.0;
    bar_->setValue(static_cast<int>(std::lround(std::clamp(whole, 0.0, 100.0))));
}

void ProgressDialog::setSubrange(double start, double end) {
    rangeStart_ = start;
    rangeEnd_ = end;
}

void ProgressDialog::pause() {
    workerWaiting_ = true;
    status_->setText(tr("Paused"));
}

void ProgressDialog::resume() {
    workerWaiting_ = false;
    status_->setText(stageText_);
}

void ProgressDialog::finish() {
    finished_ = true;
    done(QDialog::Accepted);
}

void connectProgressWorker(ProgressWorker* worker, ProgressDialog* dialog) {
    QObject::connect(worker, &ProgressWorker::statusChanged, dialog, &ProgressDialog::setStatus);
    QObject::connect(worker, &ProgressWorker::progressChanged, dialog, &ProgressDialog::setProgress);
    QObject::connect(worker, &ProgressWorker::subrangeChanged, dialog, &ProgressDialog::setSubrange);
    QObject::connect(worker, &ProgressWorker::paused, dialog, &ProgressDialog::pause);
    QObject::connect(worker, &ProgressWorker::resumed, dialog, &ProgressDialog::resume);
    QObject::connect(dialog, &ProgressDialog::paused, worker, &ProgressWorker::pause, Qt::DirectConnection);
    QObject::connect(dialog, &ProgressDialog::resumed, worker, &ProgressWorker::resume, Qt::DirectConnection);
    QObject::connect(dialog, &ProgressDialog::aborted, worker, &ProgressWorker::abort, Qt::DirectConnection);
}

bool runWithProgress(QWidget* parent, const std::function<bool(ProgressCallback*)>& work) {
    ProgressDialog dialog(parent);
    ParallelError error;
    ProgressWorker worker(work, &error);
    connectProgressWorker(&worker, &dialog);
    progress_workers::runUnderDialog(worker, dialog, error);
    return worker.result();
}

// ---- NetworkProgressWorker

NetworkProgressWorker::NetworkProgressWorker(Server server, const std::vector<BatchTaskSpec>* tasks,
                                             std::shared_ptr<Workspace> workspace, ParallelError* error)
    : server_(std::move(server)), tasks_(tasks), workspace_(std::move(workspace)), error_(error) {}

void NetworkProgressWorker::run() {
    result_ = false;
    QElapsedTimer clock;
    clock.start();
    try {
        result_ = follow();
    } catch (const std::exception& e) {
        reportException(*error_, e);
    } catch (...) {
        reportUnknownException(*error_);
    }
    progress_workers::printFinished(clock, result_);
    Q_EMIT finished();
}

bool NetworkProgressWorker::follow() {
    ControlClient client;
    if (!client.connect(server_.host, server_.port)) {
        Q_EMIT error(ui_services::errorsText("Can't connect to server"));
        return false;
    }
    // The server knows projects by their place under the network root only.
    const std::string projectPath = workspace_ ? workspace_->path() : std::string();
    if (!network_paths::isInsideFolder(projectPath, server_.root)) {
        Q_EMIT error(ui_services::errorsText("Project is outside the network data root"));
        return false;
    }
    std::string stored;
    {
        const std::string previousRoot = networkDataRoot();
        setNetworkDataRoot(server_.root);
        stored = network_paths::encodeJobPath(projectPath);
        setNetworkDataRoot(previousRoot);
    }
    std::int32_t batchId = -1;
    if (tasks_) {
        batchId = client.createBatch(stored, *tasks_);
        if (batchId < 0 || !client.resumeBatch(batchId)) {
            std::cout << "can't create batch" << std::endl;
            Q_EMIT error(ui_services::errorsText("Can't initialize processing"));
            return false;
        }
    } else {
        batchId = client.findBatch(stored);
        if (batchId < 0) {
            // Nothing of this project runs on the server: the caller goes on.
            std::cout << "batch not found" << std::endl;
            return client.isConnected();
        }
    }
    for (;;) {
        if (!client.isConnected()) {
            Q_EMIT error(ui_services::errorsText("Disconnected from server"));
            return false;
        }
        if (priorityChanged_.exchange(false))
            client.setBatchPriority(batchId, priority_.load());
        if (pauseRequested_.exchange(false))
            client.pauseBatch(batchId);
        if (resumeRequested_.exchange(false))
            client.resumeBatch(batchId);
        if (abortRequested_.exchange(false))
            client.abortBatch(batchId);
        if (disconnectRequested_.load())
            return false;
        ControlClient::BatchStatus status;
        if (!client.getBatchStatus(batchId, status)) {
            if (!client.isConnected())
                continue;
            std::cout << "can't get batch status" << std::endl;
            return false;
        }
        Q_EMIT jobsUpdated(status);
        if (status.status == StatusCompleted)
            return true;
        if (status.status == StatusAborted)
            return false;
        // Sleep in short steps so that a request is acted on soon.
        for (int waited = 0; waited < pollMs; waited += 20) {
            if (abortRequested_.load() || disconnectRequested_.load() || pauseRequested_.load() ||
                resumeRequested_.load() || priorityChanged_.load())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(20, pollMs - waited)));
        }
    }
}

void NetworkProgressWorker::pause() {
    pauseRequested_.store(true);
}

void NetworkProgressWorker::resume() {
    resumeRequested_.store(true);
}

void NetworkProgressWorker::abort() {
    abortRequested_.store(true);
}

void NetworkProgressWorker::disconnect() {
    disconnectRequested_.store(true);
}

void NetworkProgressWorker::setPriority(int priority) {
    priority_.store(priority);
    priorityChanged_.store(true);
}

// ---- NetworkProgressDialog

NetworkProgressDialog::NetworkProgressDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Network processing"));
    setModal(true);
    status_ = new QLabel(tr("Connecting to server..."), this);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 100);
    pauseButton_ = new QPushButton(tr("Pause"), this);
    auto* abortButton = new QPushButton(tr("Abort"), this);
    auto* disconnectButton = new QPushButton(tr("Disconnect"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(pauseButton_);
    buttons->addWidget(abortButton);
    buttons->addWidget(disconnectButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(status_);
    layout->addWidget(bar_);
    layout->addLayout(buttons);
    connect(pauseButton_, &QPushButton::clicked, this, [this] {
        pausedState_ = !pausedState_;
        pauseButton_->setText(pausedState_ ? tr("Resume") : tr("Pause"));
        if (pausedState_)
            Q_EMIT paused();
        else
            Q_EMIT resumed();
    });
    connect(abortButton, &QPushButton::clicked, this, &NetworkProgressDialog::requestAbort);
    connect(disconnectButton, &QPushButton::clicked, this, &NetworkProgressDialog::requestDisconnect);
    resize(420, sizeHint().height());
}

void NetworkProgressDialog::requestAbort() {
    if (!finished_)
        Q_EMIT aborted();
}

void NetworkProgressDialog::requestDisconnect() {
    if (finished_)
        return;
    disconnected_ = true;
    Q_EMIT disconnected();
}

void NetworkProgressDialog::reject() {
    // Closing leaves the batch running on the server.
    if (finished_)
        QDialog::reject();
    else
        requestDisconnect();
}

void NetworkProgressDialog::updateJobs(ControlClient::BatchStatus status) {
    std::vector<TaskStatus> tasks;
    for (const ControlClient::TaskStatus& task : status.tasks)
        tasks.push_back({task.status, task.progress, {0, 0, 0}});
    std::int64_t totals[3] = {0, 0, 0};
    bar_->setValue(static_cast<int>(std::lround(std::clamp(batchProgress(tasks, totals), 0.0, 100.0))));
    status_->setText(tr("%n tasks", nullptr, static_cast<int>(status.tasks.size())));
}

void NetworkProgressDialog::error(QString text) {
    showWarning(this, text);
}

void NetworkProgressDialog::finish() {
    finished_ = true;
    done(QDialog::Accepted);
}

void connectNetworkProgressWorker(NetworkProgressWorker* worker, NetworkProgressDialog* dialog) {
    control_client_meta::registerMetaTypes();
    QObject::connect(worker, &NetworkProgressWorker::jobsUpdated, dialog, &NetworkProgressDialog::updateJobs);
    QObject::connect(worker, &NetworkProgressWorker::error, dialog, &NetworkProgressDialog::error);
    QObject::connect(dialog, &NetworkProgressDialog::paused, worker, &NetworkProgressWorker::pause,
                     Qt::DirectConnection);
    QObject::connect(dialog, &NetworkProgressDialog::resumed, worker, &NetworkProgressWorker::resume,
                     Qt::DirectConnection);
    QObject::connect(dialog, &NetworkProgressDialog::aborted, worker, &NetworkProgressWorker::abort,
                     Qt::DirectConnection);
    QObject::connect(dialog, &NetworkProgressDialog::disconnected, worker, &NetworkProgressWorker::disconnect,
                     Qt::DirectConnection);
    QObject::connect(dialog, &NetworkProgressDialog::priorityChanged, worker,
                     &NetworkProgressWorker::setPriority, Qt::DirectConnection);
}
