/*
 * Shows a running batch as a job table, a step bar and an overall bar, and turns clicks into
 * pause, resume and abort signals. It expects setJobs() first, setSubrange() when a step starts,
 * setProgress() during it and finish() at the end. Times come from an injected millisecond clock,
 * less the pauses, and updateTime() redraws them from the stored state, both after such calls and
 * once a second. A click on Pause changes no pause state by itself: pause() and resume() do that
 * when the answer arrives.
 */
#include "gui/dialogs/batch/batch_progress_dialog.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "commands/batch_list.h"
#include "commands/command.h"
#include "gui/shell/message_boxes.h"

namespace batch_progress_dialog {

QProgressBar* plainBar(QWidget* parent, const char* name) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(name);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    return bar;
}

}  // namespace batch_progress_dialog

// clock is called from updateTime() before the constructor returns, so it has to be usable on
// entry.
BatchProgressDialog::BatchProgressDialog(QWidget* parent, MillisecondClock clock)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      clock_(std::move(clock)) {
    setObjectName("BatchProgressDialog");
    setWindowTitle(tr("Processing in progress..."));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    treeJobs_ = new QTreeWidget(this);
    treeJobs_->setObjectName("treeJobs");
    treeJobs_->setRootIsDecorated(false);
    treeJobs_->setHeaderLabels({tr("Job"), tr("Processed"), tr("Failed")});
    labelStatus_ = new QLabel(this);
    labelStatus_->setObjectName("labelStatus");
    progressPartial_ = batch_progress_dialog::plainBar(this, "progressPartial");
    labelTime_ = new QLabel(this);
    labelTime_->setObjectName("labelTime");
    auto* labelOverall = new QLabel(tr("Overall progress:"), this);
    labelOverall->setObjectName("labelOverall");
    progressOverall_ = batch_progress_dialog::plainBar(this, "progressOverall");
    auto* buttonBox = new QDialogButtonBox(QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox->setObjectName("buttonBox");
    buttonBox->setCenterButtons(true);
    minimizeButton_ = buttonBox->addButton(tr("Minimize"), QDialogButtonBox::ActionRole);
    pauseButton_ = buttonBox->addButton(tr("Pause"), QDialogButtonBox::ActionRole);
    cancelButton_ = buttonBox->button(QDialogButtonBox::Cancel);
    // Return while the batch runs does nothing (the first button would take it and minimise the
    // main window); once it finished, Return closes the window as Close does.
    for (QPushButton* button : {minimizeButton_, pauseButton_, cancelButton_})
        button->setAutoDefault(false);
    layout->addWidget(treeJobs_);
    layout->addWidget(labelStatus_);
    layout->addWidget(progressPartial_);
    layout->addWidget(labelTime_);
    layout->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(labelOverall);
    layout->addWidget(progressOverall_);
    layout->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &BatchProgressDialog::reject);
    connect(pauseButton_, &QPushButton::clicked, this, &BatchProgressDialog::onPauseClicked);
    connect(minimizeButton_, &QPushButton::clicked, this, &BatchProgressDialog::onMinimizeClicked);
    // The main window announces that it left the minimised state.
    if (parent && parent->metaObject()->indexOfSignal("restored()") >= 0)
        connect(parent, SIGNAL(restored()), this, SLOT(onParentRestored()));
    resize(420, 360);
    updateTime();
    startTimer(1000);
}

// Adds rows in list order without clearing old ones; updateJob() finds a job by that row number.
void BatchProgressDialog::setJobs(const BatchList& list) {
    for (const BatchJob& job : list.jobs) {
        auto* item = new QTreeWidgetItem(treeJobs_);
        item->setText(0, job.command ? job.command->name() : QString());
        item->setIcon(0, QIcon(":/images/icon16_empty.png"));
    }
    treeJobs_->resizeColumnToContents(0);
}

// Fractions are cut off and negative values count as zero: 3725.9 becomes 01:02:05. Hours are not
// wrapped into days.
QString BatchProgressDialog::formatDuration(double seconds) {
    const long long whole = seconds > 0 ? static_cast<long long>(seconds) : 0;
    return QString::asprintf("%02lld:%02lld:%02lld", whole / 3600, whole % 3600 / 60, whole % 60);
}

double BatchProgressDialog::now() const {
    return static_cast<double>(clock_()) / 1000.0;
}

// If a step started at 10 s, now is 70 s and pauses took 20 s, the result is 40 s. A pause still
// running is counted up to now, so the figure stands still while paused.
double BatchProgressDialog::netElapsed() const {
    const double t = now();
    const double elapsed = stepRunning_ ? t - stepStart_ : 0.0;
    const double paused = pausedTotal_ + (pauseRunning_ ? t - pauseStart_ : 0.0);
    return std::max(0.0, elapsed - paused);
}

void BatchProgressDialog::setStatus(const QString& text) {
    labelStatus_->setText(QCoreApplication::translate("Operations", text.toUtf8().constData()));
}

void BatchProgressDialog::setProgress(double percent) {
    stepProgress_ = percent;
    // At zero percent nothing can be projected and the old estimate stays. With 40 s elapsed at 25
    // percent the whole step is put at 160 s, shown as 120 s left.
    if (percent > 0)
        estimate_ = netElapsed() * 100.0 / percent;
    updateTime();
}

// from and to are the step's share of the overall bar in percent. Times and pauses restart here,
// so elapsed and left describe the current step, not the batch.
void BatchProgressDialog::setSubrange(double from, double to) {
    rangeFrom_ = from;
    rangeTo_ = to;
    stepProgress_ = 0.0;
    estimate_ = 0.0;
    pausedTotal_ = 0.0;
    pauseRunning_ = false;
    stepStart_ = now();
    stepRunning_ = true;
    updateTime();
}

void BatchProgressDialog::updateJob(int job, int done, int failed, int total) {
    QTreeWidgetItem* item = treeJobs_->topLevelItem(job);
    if (!item)
        return;
    item->setText(1, QStringLiteral("%1/%2").arg(done + failed).arg(total));
    item->setText(2, QString::number(failed));
    // A failure outranks completion: 3 done and 1 failed of 5 shows 4/5 with the error icon, and 4
    // done and 1 failed still does.
    const char* icon = failed != 0     ? ":/images/icon16_error.png"
                       : done == total ? ":/images/icon16_tick.png"
                                       : ":/images/icon16_hourglass.png";
    item->setIcon(0, QIcon(icon));
}

void BatchProgressDialog::updateTime() {
    // Once finished, later calls, including the timer's, set the same final state again, and Close
    // is enabled even if a cancel had disabled the button.
    if (isFinished_) {
        pauseButton_->setText(tr("Pause"));
        pauseButton_->setEnabled(false);
        cancelButton_->setText(tr("Close"));
        cancelButton_->setEnabled(true);
        cancelButton_->setDefault(true);
        setWindowTitle(tr("Processing finished"));
        progressPartial_->setValue(100);
        progressOverall_->setValue(100);
        labelStatus_->clear();
        labelTime_->clear();
        return;
    }
    const double elapsed = netElapsed();
    QString text = QString::number(static_cast<long long>(stepProgress_)) + "% " + tr("done") + ", " +
                   formatDuration(elapsed) + " " + tr("elapsed");
    // Between reports elapsed grows while the estimate stands still, so the remaining time counts
    // down; once it runs out, this part is left out instead of going negative.
    if (elapsed < estimate_)
        text += ", " + formatDuration(estimate_ - elapsed) + " " + tr("left");
    labelTime_->setText(text);
    progressPartial_->setValue(static_cast<int>(stepProgress_));
    // With a range of 25 to 50 and the step at 40 percent, the bar stands at 35.
    progressOverall_->setValue(
        static_cast<int>(rangeFrom_ + (rangeTo_ - rangeFrom_) * stepProgress_ / 100.0));
    cancelButton_->setEnabled(!cancelRequested_);
}

void BatchProgressDialog::timerEvent(QTimerEvent*) {
    updateTime();
}

void BatchProgressDialog::onPauseClicked() {
    if (isPaused_)
        Q_EMIT resumed();
    else
        Q_EMIT paused();
    // Enabled again by the worker's answer.
    pauseButton_->setEnabled(false);
}

void BatchProgressDialog::pause() {
    isPaused_ = true;
    // A repeated call keeps the first start time, so no part of the pause is lost.
    if (!pauseRunning_) {
        pauseStart_ = now();
        pauseRunning_ = true;
    }
    pauseButton_->setText(tr("Resume"));
    pauseButton_->setEnabled(true);
}

void BatchProgressDialog::resume() {
    isPaused_ = false;
    if (pauseRunning_) {
        pausedTotal_ += now() - pauseStart_;
        pauseRunning_ = false;
    }
    pauseButton_->setText(tr("Pause"));
    pauseButton_->setEnabled(true);
}

// Cancel, Escape and closing the window all lead here, so none of them drops a running batch
// without the question.
void BatchProgressDialog::reject() {
    if (isFinished_) {
        QDialog::reject();
        return;
    }
    QWidget* over = parentWidget() ? parentWidget() : this;
    if (askQuestion(over, tr("You are going to cancel processing.\nAre you sure?"),
                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    // The batch may have ended while the user was asked: the window says "Processing finished"
    // and keeps its Close button, which an abort would disable with nothing left to wait for.
    if (isFinished_)
        return;
    Q_EMIT aborted();
    // The window stays open until finish(); until then updateTime() keeps the button disabled
    // through this flag.
    cancelRequested_ = true;
    cancelButton_->setEnabled(false);
}

void BatchProgressDialog::accept() {
    if (isFinished_)
        QDialog::accept();
}

void BatchProgressDialog::finish() {
    isFinished_ = true;
    updateTime();
    // A cancelled batch closes its window by itself, which accept() allows only because
    // isFinished_ is already set.
    if (cancelRequested_)
        accept();
}

void BatchProgressDialog::onMinimizeClicked() {
    // Hiding stops neither the timer nor the updates, so the window is current when
    // onParentRestored() shows it again.
    hide();
    if (parentWidget())
        parentWidget()->window()->showMinimized();
}

void BatchProgressDialog::onParentRestored() {
    if (!isVisible())
        show();
}

QString BatchProgressDialog::statusText() const {
    return labelStatus_->text();
}

QString BatchProgressDialog::timeText() const {
    return labelTime_->text();
}

int BatchProgressDialog::stepValue() const {
    return progressPartial_->value();
}

int BatchProgressDialog::overallValue() const {
    return progressOverall_->value();
}
