/*
 * Turns a command's events into two bars and two lines of text. The slots for status, progress,
 * split, pause and resume change the stage's numbers and then call updateDisplay, which locks the
 * mutex itself; QMutex is not recursive, so a slot that holds it must release it first.
 * event_split begins a stage with fresh times and its share of the overall bar, and later
 * percentages count within that stage. A one-second timer repeats updateDisplay, so the times move
 * between events. Cancelling only passes a request to the Scene; event_stop hides the window.
 */
#include "lens/gui/dialogs/progress_dialog.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QMutexLocker>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "gui/shell/plain_message_box.h"
#include "lens/gui/lens_ui.h"
#include "lens/gui/main_window.h"
#include "lens/scene.h"

namespace lens {

MillisecondClock steadyClock() {
    // Copies of the returned function share this timer and so count from the same start; it lives
    // as long as the last copy.
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return [timer] { return std::int64_t(timer->elapsed()); };
}

// A one-line plain-text label whose text never widens its window: a stage text names photos and
// folders of any length, so one wider than the label is elided, its folders first, which keeps the
// stage's words and the file's name, else in the middle; line breaks, tabs and other control
// characters show as spaces. The whole text is its tool tip.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        // Ignored keeps the text's width out of the layout; under Preferred a long path would ask
        // for a wider window.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    void setFullText(const QString& text) {
        // updateDisplay hands over the same text every second, and measuring it again would change
        // nothing.
        if (text == full_)
            return;
        full_ = text;
        setToolTip(text);
        elide();
    }
    const QString& fullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }
    void showEvent(QShowEvent* event) override {
        QLabel::showEvent(event);
        // Text set while the label was hidden has not been shortened yet, so it is fitted here.
        elide();
    }

private:
    // Measured against the width the layout gave; a hidden label, not laid out yet, holds the
    // whole text on one line.
    void elide() {
        QString line = full_;
        for (QChar& c : line)
            if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QChar::LineSeparator ||
                c == QChar::ParagraphSeparator)
                c = QLatin1Char(' ');
        const int width = std::max(0, contentsRect().width());
        const QFontMetrics metrics = fontMetrics();
        QString shown = line;
        if (isVisible() && metrics.horizontalAdvance(line) > width) {
            // This middle elision is the fallback, replaced only if the version with shortened
            // folders fits.
            shown = metrics.elidedText(line, Qt::ElideMiddle, width);
            // The folders between a path's first and last separator go first.
            const int first = line.indexOf(QLatin1Char('/'));
            const int last = line.lastIndexOf(QLatin1Char('/'));
            // "Loading /data/set1/a.jpg" splits into the head "Loading ", the folders "/data/set1"
            // and the tail "/a.jpg". With a single slash there are no folders to shorten, and the
            // fallback stays.
            if (first >= 0 && last > first) {
                const QString head = line.left(first);
                const QString tail = line.mid(last);
                // Zero or negative when the head and the tail alone fill the label; the fallback
                // then stays too.
                const int room = width - metrics.horizontalAdvance(head) - metrics.horizontalAdvance(tail);
                const QString folders =
                    metrics.elidedText(line.mid(first, last - first), Qt::ElideMiddle, room);
                // The joined text is measured again, because the widths of separate pieces need
                // not add up to the width of the whole.
                if (room > 0 && !folders.isEmpty() &&
                    metrics.horizontalAdvance(head + folders + tail) <= width)
                    shown = head + folders + tail;
            }
        }
        // setText makes the layout look at the label again, and this method also runs from
        // resizeEvent, so an unchanged text is not set.
        if (shown != text())
            setText(shown);
    }
    QString full_;
};

namespace {

// Both bars run from 0 to 100, so percentages go in without scaling.
QProgressBar* plainBar(QWidget* parent, const char* name) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QString::fromUtf8(name));
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    return bar;
}

}  // namespace

ProgressDialog::ProgressDialog(Scene& scene, QWidget* parent, MillisecondClock clock)
    : QDialog(parent, Qt::WindowCloseButtonHint), scene_(scene), clock_(std::move(clock)) {
    setObjectName(QStringLiteral("ProgressDialog"));
    setWindowTitle(tr("Processing in progress..."));
    resize(357, 183);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    // A stage text names photos and folders: "<" or "&" in them reads as typed, never as markup.
    labelStatus_ = new ElidedLabel(this);
    labelStatus_->setObjectName(QStringLiteral("labelStatus"));
    progressPartial_ = plainBar(this, "progressPartial");
    labelTime_ = new QLabel(QStringLiteral("<time>"), this);
    labelTime_->setObjectName(QStringLiteral("labelTime"));
    labelTime_->setTextFormat(Qt::PlainText);
    auto* labelOverall = new QLabel(tr("Overall progress:"), this);
    labelOverall->setObjectName(QStringLiteral("labelOverall"));
    progressOverall_ = plainBar(this, "progressOverall");
    auto* buttonBox = new QDialogButtonBox(QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setCenterButtons(true);
    layout->addWidget(labelStatus_);
    layout->addWidget(progressPartial_);
    layout->addWidget(labelTime_);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(labelOverall);
    layout->addWidget(progressOverall_);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(buttonBox);

    // Buttons with the action role trigger neither accepted nor rejected, so Minimize and Pause
    // get connections of their own below.
    minimizeButton_ = buttonBox->addButton(tr("Minimize"), QDialogButtonBox::ActionRole);
    pauseButton_ = buttonBox->addButton(tr("Pause"), QDialogButtonBox::ActionRole);
    cancelButton_ = buttonBox->button(QDialogButtonBox::Cancel);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &ProgressDialog::reject);
    connect(pauseButton_, &QPushButton::clicked, this, &ProgressDialog::onPause);
    connect(minimizeButton_, &QPushButton::clicked, this, &ProgressDialog::onMinimize);

    // Replaces the "<time>" placeholder before the first show: with no stage begun, the line reads
    // 0% and 00:00:00, with no time left.
    updateDisplay();
    // Makes the later show() block the other windows while still returning at once, unlike exec().
    setModal(true);
    startTimer(1000);
}

QString ProgressDialog::formatDuration(double seconds) {
    // The cast drops the fraction: 3725.9 becomes 3725, which is 1 hour, 2 minutes and 5 seconds,
    // "01:02:05".
    const long long n = seconds > 0 ? static_cast<long long>(seconds) : 0;
    return QStringLiteral("%1:%2:%3")
        .arg(n / 3600, 2, 10, QLatin1Char('0'))
        .arg((n % 3600) / 60, 2, 10, QLatin1Char('0'))
        .arg(n % 60, 2, 10, QLatin1Char('0'));
}

double ProgressDialog::seconds() const {
    return double(clock_()) / 1000.0;
}

double ProgressDialog::elapsed() const {
    const double now = seconds();
    // The sums hold finished spans, and an open span is counted up to now. With a start at 10 s, a
    // pause from 14 s and now at 20 s, the run is 10 and the pause 6, giving 4. Both use the same
    // reading, so the result stands still during a pause.
    const double run = runTime_ + (runActive_ ? now - runStart_ : 0.0);
    const double pause = pauseTime_ + (pauseActive_ ? now - pauseStart_ : 0.0);
    return std::max(0.0, run - pause);
}

void ProgressDialog::updateDisplay() {
    {
        QMutexLocker lock(&mutex_);
        QString text = QString::number(static_cast<long long>(progress_)) + QStringLiteral("% ") + tr("done");
        const double e = elapsed();
        text += QStringLiteral(", ") + formatDuration(e) + QStringLiteral(" ") + tr("elapsed");
        // There is no estimate until progress rises above 0, and none is shown once the elapsed
        // time has reached it. With an estimate of 200 s and 50 s elapsed, "00:02:30" is left.
        if (e < estimatedTotal_)
            text +=
                QStringLiteral(", ") + formatDuration(estimatedTotal_ - e) + QStringLiteral(" ") + tr("left");
        progressPartial_->setValue(static_cast<int>(progress_));
        // Maps the stage's percentage into its share: halfway through a stage from 20 to 60 gives
        // 40.
        progressOverall_->setValue(static_cast<int>(rangeMin_ + (rangeMax_ - rangeMin_) * progress_ / 100.0));
        labelStatus_->setFullText(status_);
        labelTime_->setText(text);
    }
    // Follows the Scene at every refresh, so Cancel stays disabled while an abort is pending and
    // returns when the Scene no longer reports one.
    cancelButton_->setEnabled(!scene_.isAborted());
    pauseButton_->setEnabled(true);
}

void ProgressDialog::event_start() {
    show();
}

void ProgressDialog::event_stop() {
    hide();
}

void ProgressDialog::event_status(const QString& text) {
    {
        QMutexLocker lock(&mutex_);
        status_ = text;
    }
    updateDisplay();
}

void ProgressDialog::event_progress(double percent) {
    {
        QMutexLocker lock(&mutex_);
        progress_ = percent;
        // Assumes the rest runs at the pace so far: 25 percent after 30 s gives 120 s. The
        // estimate stays until the next report, so the remaining time counts down with the timer.
        // At 0 percent the division has no meaning.
        if (percent > 0)
            estimatedTotal_ = elapsed() * 100.0 / percent;
    }
    updateDisplay();
}

void ProgressDialog::event_split(double begin, double end) {
    {
        QMutexLocker lock(&mutex_);
        progress_ = 0.0;
        estimatedTotal_ = 0.0;
        rangeMin_ = begin;
        rangeMax_ = end;
        // Times of the previous stage would distort the new estimate, so the sums start at 0 and a
        // pause still open is dropped.
        runTime_ = pauseTime_ = 0.0;
        pauseActive_ = false;
        runStart_ = seconds();
        // Until the first split sets this, elapsed() stays at 0.
        runActive_ = true;
    }
    updateDisplay();
}

void ProgressDialog::event_pause() {
    // A second pause keeps the first one's start; moving it would count the paused time before it
    // as work.
    if (!pauseActive_) {
        pauseStart_ = seconds();
        pauseActive_ = true;
    }
    updateDisplay();
}

void ProgressDialog::event_resume() {
    // Without an open pause, the old pauseStart_ would add a span that was already counted or
    // never paused.
    if (pauseActive_) {
        pauseTime_ += seconds() - pauseStart_;
        pauseActive_ = false;
    }
    updateDisplay();
}

void ProgressDialog::maybeShow() {
    if (isHidden() && !scene_.isIdle())
        show();
}

void ProgressDialog::onPause() {
    pauseButton_->setEnabled(false);
}

void ProgressDialog::onMinimize() {
    // Only hidden, not closed: the slots and the timer keep the numbers current, and maybeShow
    // brings the window back.
    hide();
    if (MainWindow* window = MainWindow::instance())
        window->showMinimized();
}

void ProgressDialog::timerEvent(QTimerEvent*) {
    updateDisplay();
}

void ProgressDialog::accept() {
    // Only the end of the command closes the window.
}

void ProgressDialog::reject() {
    QWidget* over = MainWindow::instance() ? static_cast<QWidget*>(MainWindow::instance()) : this;
    // The question goes as soon as the command it asks about ends, so that it never stands over a
    // finished command; a note then says nothing was cancelled.
    PlainMessageBox box(over);
    titledQuestion(box, QStringLiteral("You are going to cancel processing.\nAre you sure?"));
    // Read before the box opens, so a stop signal counts as the end of this command only if one
    // was running when the question was asked.
    const bool running = !scene_.isIdle();
    bool ended = false;
    // With the box as context, the connection goes when the box does, and with it the use of the
    // captured locals. The queued delivery runs the lambda in the box's own thread, even when a
    // worker emits the signal.
    connect(
        &scene_, &Scene::signal_stop, &box,
        [&] {
            ended = true;
            box.done(QMessageBox::NoButton);
        },
        Qt::QueuedConnection);
    const QMessageBox::StandardButton answer = lensUi().ask(box);
    // The command may also have ended while the user was asked with no event loop to close the
    // box: nothing is left to cancel, and a Yes must not pass for a cancel.
    if ((running && ended) || (answer == QMessageBox::Yes && scene_.isIdle())) {
        showInformation(over, QStringLiteral("Processing finished before it could be cancelled."));
        return;
    }
    // Any answer but Yes leaves the command running and the window open.
    if (answer != QMessageBox::Yes)
        return;
    // QDialog::reject is not called, since it would hide the window while the command is still
    // winding down.
    scene_.cancel(false);
    // Disabled at once, without waiting for the next refresh, so that a second click cannot ask
    // again.
    cancelButton_->setEnabled(false);
}

// Gives the whole text, even where the label shows a shortened one.
QString ProgressDialog::statusText() const {
    return labelStatus_->fullText();
}

QString ProgressDialog::timeText() const {
    return labelTime_->text();
}

int ProgressDialog::partialValue() const {
    return progressPartial_->value();
}

int ProgressDialog::overallValue() const {
    return progressOverall_->value();
}

}  // namespace lens
