#include "gui/shell/progress_workers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSettings>
#include <QSpacerItem>
#include <QThread>
#include <QVBoxLayout>

#include "commands/command_types.h"
#include "commands/ui_services.h"
#include "document/workspace.h"
#include "foundation/json_connection.h"
#include "foundation/utf8.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/message_boxes.h"
#include "network/network_job.h"
#include "tasks/network_data_root.h"

#if defined(__SANITIZE_THREAD__)
#define LUMAK_TSAN_ANNOTATE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LUMAK_TSAN_ANNOTATE 1
#endif
#endif
#ifdef LUMAK_TSAN_ANNOTATE
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace progress_workers {

// The code reads as a process's exit code: 0 when the step succeeded, 1 otherwise.
void printFinished(const QElapsedTimer& clock, bool succeeded) {
    std::cout << "Finished processing in " << static_cast<double>(clock.elapsed()) / 1000.0
              << " sec (exit code " << (succeeded ? 0 : 1) << ")" << std::endl;
}

// The message of the recorded failure; the unknown one's for a throw of a non-exception.
std::string failureMessage(ParallelError& error) {
    std::exception_ptr first;
    {
        const std::lock_guard<std::mutex> lock(error.mutex);
        first = error.first;
    }
    if (first) {
        try {
            std::rethrow_exception(first);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
        }
    }
    return "Unknown exception";
}

// Raises the worker's failure again by its code. Only the four classes cross the thread, so the
// guard around the run names the failure by its class; any other failure keeps its message.
void raiseAgain(ParallelError& error) {
    switch (error.code.load()) {
        case NoParallelError:
            return;
        case AbortedError:
            throw aborted();
        case OutOfMemoryError:
            throw std::bad_alloc();
        case OpenClError:
            throw opencl_not_found();
        default:
            throw std::runtime_error(failureMessage(error));
    }
}

// QThread::wait() returns through Qt's own lock, which ThreadSanitizer does not see (Qt is not
// instrumented): these tell it that what the worker wrote before finishing is seen after the wait.
void workerFinishedWriting([[maybe_unused]] void* worker) {
#ifdef LUMAK_TSAN_ANNOTATE
    __tsan_release(worker);
#endif
}

void workerWritesSeen([[maybe_unused]] void* worker) {
#ifdef LUMAK_TSAN_ANNOTATE
    __tsan_acquire(worker);
#endif
}

// Starts the worker on its own thread, runs the modal loop, waits for the thread and raises the
// work's failure again.
template <class Worker>
void runUnderDialog(Worker& worker, const std::function<void(QThread&)>& connectEnd,
                    const std::function<void()>& modal, ParallelError& error) {
    QThread thread;
    QObject::connect(&thread, &QThread::started, &worker, &Worker::run);
    // Direct: the modal loop may already have ended (a warning hides the connecting box), and the
    // wait below must not depend on the GUI thread's events.
    QObject::connect(
        &worker, &Worker::finished, &thread, [&worker] { workerFinishedWriting(&worker); },
        Qt::DirectConnection);
    QObject::connect(&worker, &Worker::finished, &thread, &QThread::quit, Qt::DirectConnection);
    connectEnd(thread);
    worker.moveToThread(&thread);
    thread.start(QThread::InheritPriority);
    modal();
    thread.wait();
    workerWritesSeen(&worker);
    raiseAgain(error);
}

QString durationText(double seconds) {
    const long long whole = seconds > 0 ? static_cast<long long>(seconds) : 0;
    return QString::asprintf("%02lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
}

NetworkProgressWorker::Server networkServer(QSettings& settings) {
    NetworkProgressWorker::Server server;
    server.host = settings.value("main/network_host", QString()).toString().toStdString();
    server.root = settings.value("main/network_path", QString()).toString().toStdString();
    server.port = settings.value("main/network_port", ControlClient::kDefaultPort).toInt();
    return server;
}

NetworkOutcome runNetworkProcessing(QWidget* parent, QSettings& settings,
                                    const std::shared_ptr<Workspace>& workspace,
                                    const std::vector<BatchTaskSpec>* tasks, int pollMs) {
    if (tasks && tasks->empty()) {
        showWarning(parent, ui_services::errorsText("No tasks created"));
        return NetworkOutcome::Failed;
    }
    const NetworkProgressWorker::Server server = networkServer(settings);
    if (server.host.empty()) {
        showWarning(parent, ui_services::errorsText("Network server is not set"));
        return NetworkOutcome::Failed;
    }
    NetworkProgressDialog dialog(parent);
    ParallelError error;
    NetworkProgressWorker worker(server, tasks, workspace, &error);
    worker.pollMs = pollMs;
    connectNetworkProgressWorker(&worker, &dialog);
    runUnderDialog(
        worker,
        [&](QThread& thread) {
            QObject::connect(&thread, &QThread::finished, &dialog, &NetworkProgressDialog::finish);
        },
        [&] {
            // The first status swaps the connecting box for the dialog, which runs inside this wait.
            dialog.statusBox().exec();
        },
        error);
    if (dialog.userDisconnected())
        return NetworkOutcome::Disconnected;
    if (!worker.result())
        return NetworkOutcome::Failed;
    return worker.lastStatus() == StatusCompleted ? NetworkOutcome::Completed : NetworkOutcome::Aborted;
}

}  // namespace progress_workers

// ---- Stopwatch

MillisecondClock monotonicClock() {
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return [timer] { return static_cast<std::int64_t>(timer->elapsed()); };
}

void Stopwatch::reset() {
    accumulated_ = 0.0;
    running_ = false;
}

void Stopwatch::start() {
    startedAt_ = clock_();
    running_ = true;
}

void Stopwatch::stop() {
    if (running_)
        accumulated_ += static_cast<double>(clock_() - startedAt_) / 1000.0;
    running_ = false;
}

double Stopwatch::seconds() const {
    return accumulated_ + (running_ ? static_cast<double>(clock_() - startedAt_) / 1000.0 : 0.0);
}

// ---- ProgressWorker

ProgressWorker::ProgressWorker(Work work, ParallelError* error) : work_(std::move(work)), error_(error) {}

ProgressWorker::~ProgressWorker() {
    resume();
}

void ProgressWorker::Progress::progress(double value) {
    ProgressWorker& worker = *worker_;
    // Whole percents truncated toward zero: the first report (against -1) always passes.
    if (std::trunc(value) != std::trunc(worker.lastProgress_.load(std::memory_order_relaxed))) {
        worker.lastProgress_.store(value, std::memory_order_relaxed);
        Q_EMIT worker.progressChanged(value);
    }
    if (worker.pauseRequested_.load() && !worker.abortRequested_.load()) {
        Q_EMIT worker.paused();
        worker.pauseGate_.lock();
        worker.pauseGate_.unlock();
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
    Q_EMIT worker_->statusChanged(QString::fromUtf8(text));
}

void ProgressWorker::run() {
    result_ = false;
    Progress progress(this);
    QElapsedTimer clock;
    clock.start();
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
    if (pauseRequested_.load())
        return;
    pauseGate_.lock();
    pauseRequested_.store(true);
}

void ProgressWorker::resume() {
    if (!pauseRequested_.load())
        return;
    pauseRequested_.store(false);
    pauseGate_.unlock();
}

void ProgressWorker::abort() {
    abortRequested_.store(true);
    // Only a held gate is released, and the flag goes with it, so a later resume does nothing.
    resume();
}

// ---- ProgressDialog

namespace {

QDialogButtonBox* centredButtonBox(QWidget* parent) {
    auto* box = new QDialogButtonBox(QDialogButtonBox::Cancel, Qt::Horizontal, parent);
    box->setObjectName("buttonBox");
    box->setCenterButtons(true);
    return box;
}

QProgressBar* plainBar(QWidget* parent, const char* name) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(name);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    return bar;
}

// Follows the main window's restored() where the parent has one.
void followRestored(QWidget* parent, QObject* dialog) {
    if (parent && parent->metaObject()->indexOfSignal("restored()") >= 0)
        QObject::connect(parent, SIGNAL(restored()), dialog, SLOT(onParentRestored()));
}

// Says, in place of the cancel question that the step's end closed, that nothing was cancelled.
// The box does not wait for its OK, so the caller goes on with the result at once.
void noteFinishedBeforeCancel(QWidget* over) {
    auto* note = new PlainMessageBox(
        QMessageBox::Information, QString::fromLatin1(message_boxes::kTitle),
        QCoreApplication::translate("Confirmations", "Processing finished before it could be cancelled."),
        QMessageBox::Ok, over);
    note->setAttribute(Qt::WA_DeleteOnClose);
    if (DialogTestHook* hook = dialogTestHook()) {
        hook->answerMessageBox(*note);
        delete note;
        return;
    }
    note->setWindowModality(Qt::NonModal);
    note->show();
}

// The question goes as soon as the dialog it asks for has finished: the step may end while the
// user thinks, and an open box would hold the caller (a script, say) until it is answered. A note
// that does not wait then tells the user the step was over before the answer.
bool confirmCancel(QDialog* dialog) {
    QWidget* over = dialog->parentWidget() ? dialog->parentWidget() : dialog;
    PlainMessageBox box(
        QMessageBox::Question, QString::fromLatin1(message_boxes::kTitle),
        QCoreApplication::translate("Confirmations", "You are going to cancel processing.\nAre you sure?"),
        QMessageBox::Yes | QMessageBox::No, over);
    box.setDefaultButton(QMessageBox::No);
    bool ended = false;
    QObject::connect(dialog, &QDialog::finished, &box, [&box, &ended] {
        ended = true;
        box.done(QMessageBox::No);
    });
    QMessageBox::StandardButton answer = QMessageBox::No;
    if (DialogTestHook* hook = dialogTestHook()) {
        answer = hook->answerMessageBox(box);
    } else {
        box.exec();
        answer = box.standardButton(box.clickedButton());
    }
    if (ended) {
        noteFinishedBeforeCancel(over);
        return false;
    }
    return answer == QMessageBox::Yes;
}

}  // namespace

ProgressDialog::ProgressDialog(QWidget* parent, MillisecondClock clock)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      runClock_(clock),
      pauseClock_(clock) {
    setObjectName("ProgressDialog");
    setWindowTitle(tr("Processing in progress..."));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("verticalLayout");
    labelStatus_ = new QLabel(this);
    labelStatus_->setObjectName("labelStatus");
    // A step's status may name a file: shown as it is.
    labelStatus_->setTextFormat(Qt::PlainText);
    progressPartial_ = plainBar(this, "progressPartial");
    labelTime_ = new QLabel(this);
    labelTime_->setObjectName("labelTime");
    auto* labelOverall = new QLabel(tr("Overall progress:"), this);
    labelOverall->setObjectName("labelOverall");
    progressOverall_ = plainBar(this, "progressOverall");
    QDialogButtonBox* buttonBox = centredButtonBox(this);
    minimizeButton_ = buttonBox->addButton(tr("Minimize"), QDialogButtonBox::ActionRole);
    pauseButton_ = buttonBox->addButton(tr("Pause"), QDialogButtonBox::ActionRole);
    cancelButton_ = buttonBox->button(QDialogButtonBox::Cancel);
    layout->addWidget(labelStatus_);
    layout->addWidget(progressPartial_);
    layout->addWidget(labelTime_);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(labelOverall);
    layout->addWidget(progressOverall_);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &ProgressDialog::reject);
    connect(pauseButton_, &QPushButton::clicked, this, &ProgressDialog::onPauseClicked);
    connect(minimizeButton_, &QPushButton::clicked, this, &ProgressDialog::onMinimizeClicked);
    followRestored(parent, this);
    resize(357, 183);
    runClock_.reset();
    pauseClock_.reset();
    runClock_.start();
    refresh();
    startTimer(1000);
}

void ProgressDialog::onPauseClicked() {
    if (isPaused_)
        Q_EMIT resumed();
    else
        Q_EMIT paused();
    pauseButton_->setEnabled(false);
}

void ProgressDialog::onMinimizeClicked() {
    hide();
    if (parentWidget())
        parentWidget()->window()->showMinimized();
}

void ProgressDialog::onParentRestored() {
    if (isHidden() && !finished_)
        show();
}

void ProgressDialog::accept() {
    // Only finish() closes the dialog.
}

void ProgressDialog::reject() {
    // Cancel, Escape and the close button ask; the window stays until the work has stopped.
    if (confirmCancel(this)) {
        cancelButton_->setEnabled(false);
        Q_EMIT aborted();
    }
}

void ProgressDialog::timerEvent(QTimerEvent*) {
    refresh();
}

double ProgressDialog::elapsed() const {
    return std::max(0.0, runClock_.seconds() - pauseClock_.seconds());
}

void ProgressDialog::refresh() {
    const double spent = elapsed();
    QString text = QString::number(static_cast<long long>(progress_)) + "% " + tr("done");
    text += ", " + progress_workers::durationText(spent) + " " + tr("elapsed");
    if (estimate_ > spent)
        text += ", " + progress_workers::durationText(estimate_ - spent) + " " + tr("left");
    progressPartial_->setValue(static_cast<int>(progress_));
    progressOverall_->setValue(static_cast<int>(rangeStart_ + (rangeEnd_ - rangeStart_) * progress_ / 100.0));
    labelTime_->setText(text);
}

int ProgressDialog::progressValue() const {
    return progressPartial_->value();
}

int ProgressDialog::overallValue() const {
    return progressOverall_->value();
}

QString ProgressDialog::statusText() const {
    return labelStatus_->text();
}

QString ProgressDialog::timeText() const {
    return labelTime_->text();
}

QString ProgressDialog::pauseText() const {
    return pauseButton_->text();
}

bool ProgressDialog::pauseEnabled() const {
    return pauseButton_->isEnabled();
}

bool ProgressDialog::cancelEnabled() const {
    return cancelButton_->isEnabled();
}

void ProgressDialog::setStatus(const QString& text) {
    labelStatus_->setText(QCoreApplication::translate("Operations", text.toUtf8().constData()));
}

void ProgressDialog::setProgress(double value) {
    progress_ = value;
    if (value > 0)
        estimate_ = elapsed() * 100.0 / value;
    refresh();
}

void ProgressDialog::setSubrange(double start, double end) {
    rangeStart_ = start;
    rangeEnd_ = end;
    progress_ = 0.0;
    estimate_ = 0.0;
    runClock_.reset();
    pauseClock_.reset();
    runClock_.start();
    refresh();
}

void ProgressDialog::pause() {
    isPaused_ = true;
    if (!pauseClock_.running())
        pauseClock_.start();
    pauseButton_->setText(tr("Resume"));
    pauseButton_->setEnabled(true);
}

void ProgressDialog::resume() {
    isPaused_ = false;
    pauseClock_.stop();
    pauseButton_->setText(tr("Pause"));
    pauseButton_->setEnabled(true);
}

void ProgressDialog::finish() {
    finished_ = true;
    // A hidden (minimised) dialog must still end its modal run.
    setAttribute(Qt::WA_WState_ExplicitShowHide, false);
    QDialog::done(QDialog::Accepted);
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
    progress_workers::runUnderDialog(
        worker,
        [&](QThread& thread) {
            QObject::connect(&thread, &QThread::finished, &dialog, &ProgressDialog::finish);
        },
        [&] { dialog.exec(); }, error);
    return worker.result();
}

// ---- NetworkProgressWorker

NetworkProgressWorker::NetworkProgressWorker(Server server, const std::vector<BatchTaskSpec>* tasks,
                                             std::shared_ptr<Workspace> workspace, ParallelError* error)
    : server_(std::move(server)), tasks_(tasks), workspace_(std::move(workspace)), error_(error) {}

void NetworkProgressWorker::run() {
    result_ = false;
    nothingToFollow_ = false;
    QElapsedTimer clock;
    clock.start();
    try {
        result_ = follow();
    } catch (const std::exception& e) {
        reportException(*error_, e);
    } catch (...) {
        reportUnknownException(*error_);
    }
    // An aborted batch was followed to its end, but did not succeed.
    if (!nothingToFollow_)
        progress_workers::printFinished(clock, result_ && lastStatus_.load() != StatusAborted);
    Q_EMIT finished();
}

bool NetworkProgressWorker::batchPath(std::string& path) {
    // The server resolves the path under its root: a project outside the root (a "../" climb among
    // them) would name a file the server must not touch, so it is refused before anything is sent.
    const std::string projectPath = workspace_ ? workspace_->path() : std::string();
    if (!network_paths::isInsideFolder(projectPath, server_.root)) {
        std::cout << "project outside the network data root: " << projectPath << std::endl;
        Q_EMIT error(ui_services::errorsText("Project is outside the network data root"));
        return false;
    }
    path = utf8::relativePath(projectPath, server_.root, 1);
    return true;
}

bool NetworkProgressWorker::requested() const {
    return abortRequested_.load() || disconnectRequested_.load() || pauseRequested_.load() ||
           resumeRequested_.load() || priorityRequested_.load();
}

bool NetworkProgressWorker::follow() {
    ControlClient client;
    if (!initWinsock()) {
        std::cout << "can't initialize network client" << std::endl;
        Q_EMIT error(ui_services::errorsText("Network failure"));
        return false;
    }
    if (!client.connect(server_.host, server_.port)) {
        // Which server, so that a wrong host or port in the settings shows at once.
        const std::string address = displayAddress(server_.host, server_.port);
        std::cout << "can't connect to server " << address << std::endl;
        Q_EMIT error(ui_services::errorsText("Can't connect to server") + " " +
                     QString::fromStdString(address));
        return false;
    }
    std::string path;
    if (!batchPath(path))
        return false;
    std::int32_t batchId = -1;
    if (tasks_) {
        batchId = client.createBatch(path, *tasks_);
        if (batchId < 0) {
            std::cout << "can't create batch" << std::endl;
            Q_EMIT error(ui_services::errorsText("Can't initialize processing"));
            return false;
        }
        // A new batch starts only when resumed.
        client.resumeBatch(batchId);
    } else {
        batchId = client.findBatch(path);
        if (batchId < 0) {
            // Opening a project for which no batch runs is not an error, nor a step of the user's.
            nothingToFollow_ = true;
            return false;
        }
    }
    // A failed request repeats the last good status and priority, so the dialog neither changes
    // nor sends a default priority back; before any, an in-progress batch at normal priority.
    ControlClient::BatchStatus lastGood;
    lastGood.status = StatusInProgress;
    for (;;) {
        if (!client.isConnected()) {
            Q_EMIT error(ui_services::errorsText("Disconnected from server"));
            return false;
        }
        if (priorityRequested_.exchange(false))
            client.setBatchPriority(batchId, priority_.load());
        if (pauseRequested_.exchange(false))
            client.pauseBatch(batchId);
        if (resumeRequested_.exchange(false))
            client.resumeBatch(batchId);
        if (abortRequested_.exchange(false))
            client.abortBatch(batchId);
        if (disconnectRequested_.load())
            return true;
        ControlClient::BatchStatus status;
        if (client.getBatchStatus(batchId, status)) {
            lastGood.path = status.path;
            lastGood.status = status.status;
            lastGood.priority = status.priority;
        } else {
            std::cout << "can't get batch status" << std::endl;
            status = ControlClient::BatchStatus();
            status.path = lastGood.path;
            status.status = lastGood.status;
            status.priority = lastGood.priority;
        }
        lastStatus_.store(status.status);
        if (status.status == StatusAborted && !status.failure.empty())
            std::cout << "batch aborted: " << status.failure << std::endl;
        if (status.status == StatusCompleted || status.status == StatusAborted)
            for (const std::string& line : status.photosLeftOut)
                std::cout << "photo left out: " << line << std::endl;
        Q_EMIT jobsUpdated(status);
        if (status.status == StatusCompleted || status.status == StatusAborted)
            return true;
        // Sleep in short steps so that a request reaches the server soon.
        for (int waited = 0; waited < pollMs && !requested(); waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(20, pollMs - waited)));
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
    priorityRequested_.store(true);
}

// ---- NetworkProgressWidget

NetworkProgressWidget::NetworkProgressWidget(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(2);
    header_ = new QLabel(this);
    // The task's name comes from the server: shown as it is.
    header_->setTextFormat(Qt::PlainText);
    // The counters run past the dialog's width once a task has failures: the header wraps.
    header_->setWordWrap(true);
    bar_ = plainBar(this, "progressBar");
    bar_->setTextVisible(true);
    footer_ = new QLabel(this);
    layout->addWidget(header_);
    layout->addWidget(bar_);
    layout->addWidget(footer_);
}

void NetworkProgressWidget::update(const QString& displayName, const ControlClient::TaskStatus& task) {
    const QString name = displayName.isEmpty() ? QString::fromStdString(task.name) : displayName;
    QString counters = QString("%1/%2 completed").arg(task.itemsDone).arg(task.itemsTotal);
    counters +=
        ", " + QString("%1/%2 nodes active").arg(task.nodesActive).arg(task.nodesWaiting + task.nodesActive);
    if (task.nodesFailed != 0)
        counters +=
            ", " + QString(task.nodesFailed == 1 ? "%1 failure" : "%1 failures").arg(task.nodesFailed);
    header_->setText(name + " (" + counters + ")");
    // The row may be narrower than the counters: the whole header stays at hand.
    header_->setToolTip(header_->text());
    bar_->setValue(static_cast<int>(std::clamp(task.progress, 0.0, 100.0)));
    bar_->setVisible(task.status == StatusInProgress);
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("NetworkProgressDialog", text);
    };
    QString footer;
    if (task.status == StatusPending) {
        footer = tr("Waiting...");
    } else {
        footer = progress_workers::durationText(task.timeElapsed) + " " + tr("elapsed");
        if (task.status == StatusInProgress && task.timeLeft > 0)
            footer += ", " + progress_workers::durationText(task.timeLeft) + " " + tr("left");
    }
    footer_->setText(footer);
}

QString NetworkProgressWidget::headerText() const {
    return header_->text();
}

QString NetworkProgressWidget::footerText() const {
    return footer_->text();
}

bool NetworkProgressWidget::barShown() const {
    return !bar_->isHidden();
}

// ---- NetworkStatusDialog

NetworkStatusDialog::NetworkStatusDialog(QWidget* parent) : PlainMessageBox(parent) {
    setIcon(QMessageBox::Information);
    setWindowTitle(message_boxes::kTitle);
    setText(QCoreApplication::translate("NetworkProgressDialog", "Connecting to server. Please wait..."));
    setStandardButtons(QMessageBox::Cancel);
    button(QMessageBox::Cancel)->setEnabled(false);
}

// ---- NetworkProgressDialog

NetworkProgressDialog::NetworkProgressDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), statusBox_(parent) {
    static const struct {
        const char* task;
        const char* display;
    } names[] = {
        {"AlignCameras", QT_TRANSLATE_NOOP("BatchProcessDialog", "Align Photos")},
        {"AlignChunks", QT_TRANSLATE_NOOP("BatchProcessDialog", "Align Chunks")},
        {"BuildDenseCloud", QT_TRANSLATE_NOOP("BatchProcessDialog", "Build Dense Cloud")},
        {"BuildModel", QT_TRANSLATE_NOOP("BatchProcessDialog", "Build Mesh")},
        {"BuildTexture", QT_TRANSLATE_NOOP("BatchProcessDialog", "Build Texture")},
        {"DecimateModel", QT_TRANSLATE_NOOP("BatchProcessDialog", "Decimate Mesh")},
        {"ExportModel", QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Model")},
        {"ImportCameras", QT_TRANSLATE_NOOP("BatchProcessDialog", "Import Cameras")},
        {"MatchPhotos", QT_TRANSLATE_NOOP("BatchProcessDialog", "Match Photos")},
        {"MergeChunks", QT_TRANSLATE_NOOP("BatchProcessDialog", "Merge Chunks")},
        {"OptimizeCameras", QT_TRANSLATE_NOOP("BatchProcessDialog", "Optimize Alignment")},
        {"TriangulatePoints", QT_TRANSLATE_NOOP("BatchProcessDialog", "Triangulate Points")},
    };
    for (const auto& name : names)
        displayNames_[name.task] = QCoreApplication::translate("BatchProcessDialog", name.display);
    // The other tasks a batch may hold carry their command's name ("ExportModelTiles"): the batch
    // editor's display name of that command stands for them.
    for (int type = 0; type < kCommandTypeCount; ++type)
        if (const CommandTypeRow* command = commandTypeRow(type))
            if (command->name && command->displayName && !displayNames_.count(command->name))
                displayNames_[command->name] = commandDisplayName(type);

    setObjectName("NetworkProgressDialog");
    setWindowTitle(tr("Processing in progress..."));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("verticalLayout");
    listJobs_ = new QListWidget(this);
    listJobs_->setObjectName("listJobs");
    auto* row = new QHBoxLayout;
    row->setObjectName("horizontalLayout");
    auto* label = new QLabel(tr("Priority:"), this);
    label->setObjectName("label");
    comboPriority_ = new QComboBox(this);
    comboPriority_->setObjectName("comboPriority");
    comboPriority_->addItem(tr("Highest"), 2);
    comboPriority_->addItem(tr("High"), 1);
    comboPriority_->addItem(tr("Normal"), 0);
    comboPriority_->addItem(tr("Low"), -1);
    comboPriority_->addItem(tr("Lowest"), -2);
    comboPriority_->setCurrentIndex(2);
    row->addWidget(label);
    row->addWidget(comboPriority_);
    QDialogButtonBox* buttonBox = centredButtonBox(this);
    minimizeButton_ = buttonBox->addButton(tr("Minimize"), QDialogButtonBox::ActionRole);
    pauseButton_ = buttonBox->addButton(tr("Pause"), QDialogButtonBox::ActionRole);
    disconnectButton_ = buttonBox->addButton(tr("Disconnect"), QDialogButtonBox::ActionRole);
    cancelButton_ = buttonBox->button(QDialogButtonBox::Cancel);
    // The window behind shows an empty workspace while the nodes work on the project's files: said
    // here, so that the empty window does not read as a lost project.
    auto* documentNote = new QLabel(
        tr("The project is closed while the server processes it and opens again when the batch ends."), this);
    documentNote->setObjectName("labelDocument");
    documentNote->setWordWrap(true);
    layout->addWidget(documentNote);
    layout->addWidget(listJobs_);
    // The reason of an abort, which the nodes' logs alone would otherwise tell.
    failure_ = new QLabel(this);
    failure_->setObjectName("labelFailure");
    // The server's words and the files they name, as they are: never read as markup.
    failure_->setTextFormat(Qt::PlainText);
    failure_->setWordWrap(true);
    failure_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    failure_->hide();
    layout->addWidget(failure_);
    layout->addLayout(row);
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &NetworkProgressDialog::reject);
    connect(comboPriority_, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &NetworkProgressDialog::onPriorityChanged);
    connect(pauseButton_, &QPushButton::clicked, this, &NetworkProgressDialog::onPauseClicked);
    connect(minimizeButton_, &QPushButton::clicked, this, &NetworkProgressDialog::onMinimizeClicked);
    connect(disconnectButton_, &QPushButton::clicked, this, &NetworkProgressDialog::onDisconnectClicked);
    followRestored(parent, this);
    resize(357, 330);
}

void NetworkProgressDialog::fitRows() {
    const int width = listJobs_->viewport()->width();
    for (int i = 0; i < listJobs_->count(); ++i) {
        const NetworkProgressWidget* widget = row(i);
        const int height =
            widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
        QListWidgetItem* item = listJobs_->item(i);
        if (item->sizeHint().height() != height)
            item->setSizeHint(QSize(0, height));
    }
}

void NetworkProgressDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    fitRows();
}

void NetworkProgressDialog::choosePriority(int priority) {
    const int index = comboPriority_->findData(priority);
    if (index >= 0)
        comboPriority_->setCurrentIndex(index);
}

QString NetworkProgressDialog::failureText() const {
    return failure_->isHidden() ? QString() : failure_->text();
}

int NetworkProgressDialog::rowCount() const {
    return listJobs_->count();
}

NetworkProgressWidget* NetworkProgressDialog::row(int index) const {
    return qobject_cast<NetworkProgressWidget*>(listJobs_->itemWidget(listJobs_->item(index)));
}

QString NetworkProgressDialog::priorityText() const {
    return comboPriority_->currentText();
}

QString NetworkProgressDialog::pauseText() const {
    return pauseButton_->text();
}

bool NetworkProgressDialog::pauseEnabled() const {
    return pauseButton_->isEnabled();
}

QString NetworkProgressDialog::cancelText() const {
    return cancelButton_->text();
}

bool NetworkProgressDialog::cancelEnabled() const {
    return cancelButton_->isEnabled();
}

void NetworkProgressDialog::onPriorityChanged(int index) {
    const int priority = comboPriority_->itemData(index).toInt();
    if (!syncingPriority_)
        requestedPriority_ = priority;
    Q_EMIT priorityChanged(priority);
}

void NetworkProgressDialog::onPauseClicked() {
    if (isPaused_)
        Q_EMIT resumed();
    else
        Q_EMIT paused();
    pauseButton_->setEnabled(false);
}

void NetworkProgressDialog::onMinimizeClicked() {
    hide();
    if (parentWidget())
        parentWidget()->window()->showMinimized();
}

void NetworkProgressDialog::onDisconnectClicked() {
    Q_EMIT disconnected();
    isDisconnected_ = true;
    if (isFinished_)
        QDialog::done(QDialog::Accepted);
}

void NetworkProgressDialog::onParentRestored() {
    if (isShown_ && !isFinished_ && isHidden())
        show();
}

void NetworkProgressDialog::accept() {
    if (isFinished_)
        QDialog::accept();
}

void NetworkProgressDialog::reject() {
    if (isFinished_) {
        QDialog::reject();
        return;
    }
    // Closing leaves the batch on the server only through Disconnect; Cancel aborts it. A batch
    // that ended while the user was asked leaves its window to say so, with its Close button,
    // which an abort would disable with nothing left to wait for.
    if (confirmCancel(this) && !isFinished_) {
        Q_EMIT aborted();
        cancelButton_->setEnabled(false);
    }
}

void NetworkProgressDialog::updateJobs(ControlClient::BatchStatus status) {
    for (std::size_t i = 0; i < status.tasks.size(); ++i) {
        const int index = static_cast<int>(i);
        if (index >= listJobs_->count()) {
            auto* item = new QListWidgetItem(listJobs_);
            item->setSizeHint(QSize(0, 65));
            listJobs_->setItemWidget(item, new NetworkProgressWidget);
        }
        const auto found = displayNames_.find(status.tasks[i].name);
        row(index)->update(found == displayNames_.end() ? QString() : found->second, status.tasks[i]);
    }
    fitRows();
    if (status.status == StatusPaused) {
        isPaused_ = true;
        pauseButton_->setText(tr("Resume"));
        pauseButton_->setEnabled(true);
    } else if (status.status == StatusPending || status.status == StatusInProgress) {
        isPaused_ = false;
        pauseButton_->setText(tr("Pause"));
        pauseButton_->setEnabled(true);
    }
    const bool ended = status.status == StatusCompleted || status.status == StatusAborted;
    if (status.status == StatusCompleted)
        setWindowTitle(tr("Processing finished"));
    else if (status.status == StatusAborted)
        setWindowTitle(tr("Processing aborted"));
    else if (ControlClient::isPausing(status))
        // The items the nodes run go on to their end; no new one starts.
        setWindowTitle(tr("Pausing processing..."));
    else if (status.status == StatusPaused)
        setWindowTitle(tr("Processing paused"));
    else if (status.status == StatusPending || status.status == StatusInProgress)
        setWindowTitle(tr("Processing in progress..."));
    // Once the batch has ended: why it failed, and the photos it went on without.
    QStringList told;
    if (status.status == StatusAborted && !status.failure.empty())
        told << QString::fromStdString(status.failure);
    if (ended && !status.photosLeftOut.empty()) {
        told << (status.photosLeftOut.size() == 1 ? tr("Photo left out:") : tr("Photos left out:"));
        for (const std::string& line : status.photosLeftOut)
            told << QString::fromStdString(line);
    }
    if (!told.isEmpty()) {
        failure_->setText(told.join(QLatin1Char('\n')));
        failure_->show();
    }
    // A status sent before the user's choice reached the server must not undo that choice.
    const int priority = std::clamp(status.priority, -2, 2);
    if (requestedPriority_ && *requestedPriority_ == priority)
        requestedPriority_.reset();
    if (!requestedPriority_ && comboPriority_->currentData().toInt() != priority) {
        syncingPriority_ = true;
        choosePriority(priority);
        syncingPriority_ = false;
    }
    if (!isShown_) {
        isShown_ = true;
        statusBox_.hide();
        // The caller waits in the connecting box's run, which ends once this one has.
        exec();
    }
}

void NetworkProgressDialog::error(QString text) {
    if (isShown_)
        hide();
    else
        statusBox_.hide();
    showWarning(parentWidget(), text);
}

void NetworkProgressDialog::finish() {
    if (!isShown_) {
        // The worker ended before any status: the caller's wait in the connecting box ends.
        statusBox_.hide();
        isFinished_ = true;
        QDialog::done(QDialog::Accepted);
        return;
    }
    isFinished_ = true;
    if (isDisconnected_) {
        setAttribute(Qt::WA_WState_ExplicitShowHide, false);
        QDialog::done(QDialog::Accepted);
        return;
    }
    pauseButton_->setText(tr("Pause"));
    pauseButton_->setEnabled(false);
    cancelButton_->setText(tr("Close"));
    cancelButton_->setEnabled(true);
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
