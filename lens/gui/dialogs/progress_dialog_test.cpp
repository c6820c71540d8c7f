#include "lens/gui/dialogs/progress_dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <vector>

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include "lens/gui/lens_widget_test_util.h"
#include "lens/gui/main_window.h"
#include "lens/scene.h"

namespace lens {
namespace {

class LensProgressDialog : public LensWidgetTest {
protected:
    // Seconds on the dialog's clock.
    void at(double seconds) { now_ = std::int64_t(seconds * 1000.0); }
    MillisecondClock clock() {
        return [this] { return now_; };
    }
    std::int64_t now_ = 0;
    Scene scene_;
};

TEST(LensProgressDuration, HoursMinutesAndSecondsOfTwoDigits) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{65, "00:01:05"},      {65.9, "00:01:05"}, {0, "00:00:00"},   {-3, "00:00:00"},
                 {360000, "100:00:00"}, {3599, "00:59:59"}, {3600, "01:00:00"}};
    for (const auto& c : cases)
        EXPECT_EQ(ProgressDialog::formatDuration(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

// The estimate comes from the last progress value; the clock alone moves the elapsed and left
// times; a pause is not counted; zero and negative progress keep the estimate.
TEST_F(LensProgressDialog, ElapsedAndLeftFollowTheClock) {
    ProgressDialog dialog(scene_, nullptr, clock());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Processing in progress..."));
    EXPECT_EQ(dialog.size(), QSize(357, 183));
    EXPECT_TRUE(dialog.isModal());
    dialog.event_split(0, 100);
    at(30);
    dialog.updateDisplay();
    EXPECT_EQ(dialog.timeText(), QStringLiteral("0% done, 00:00:30 elapsed"));
    dialog.event_progress(25);
    EXPECT_EQ(dialog.timeText(), QStringLiteral("25% done, 00:00:30 elapsed, 00:01:30 left"));
    at(40);
    dialog.updateDisplay();
    EXPECT_EQ(dialog.timeText(), QStringLiteral("25% done, 00:00:40 elapsed, 00:01:20 left"));
    dialog.event_progress(0);
    EXPECT_EQ(dialog.timeText(), QStringLiteral("0% done, 00:00:40 elapsed, 00:01:20 left"));
    dialog.event_progress(-5);
    EXPECT_NE(dialog.timeText().indexOf(QStringLiteral("00:01:20 left")), -1)
        << dialog.timeText().toStdString();

    dialog.event_pause();
    at(60);
    dialog.event_resume();
    at(62);
    dialog.event_progress(50);
    EXPECT_EQ(dialog.timeText(), QStringLiteral("50% done, 00:00:42 elapsed, 00:00:42 left"));
    dialog.event_status(QStringLiteral("Calibrating lens..."));
    EXPECT_EQ(dialog.statusText(), QStringLiteral("Calibrating lens..."));
    // A new stage starts its stopwatch again.
    dialog.event_split(0, 100);
    EXPECT_EQ(dialog.timeText(), QStringLiteral("0% done, 00:00:00 elapsed"));
    dialog.show();
    expectScreenshot(dialog, QStringLiteral("lens_progress_dialog"), QSize(357, 183));
}

TEST_F(LensProgressDialog, OverallBarCoversTheStagesShare) {
    ProgressDialog dialog(scene_, nullptr, clock());
    dialog.event_split(40, 60);
    dialog.event_progress(50);
    EXPECT_EQ(dialog.partialValue(), 50);
    EXPECT_EQ(dialog.overallValue(), 50);
    dialog.event_progress(100);
    EXPECT_EQ(dialog.overallValue(), 60);
    dialog.event_progress(33.9);
    EXPECT_EQ(dialog.partialValue(), 33);
    EXPECT_EQ(dialog.overallValue(), 46);
}

// No to the question changes nothing; Yes while a command runs stops it and keeps Cancel
// disabled until the command is over. Minimize hides the window and maybeShow brings it back
// while the command runs.
TEST_F(LensProgressDialog, CancelAsksThenStopsTheRunningCommand) {
    MainWindow window(scene_);
    ProgressDialog& dialog = *window.progressDialog();
    ui_.answers = {QMessageBox::No};
    dialog.reject();
    EXPECT_TRUE(dialog.cancelButton()->isEnabled());
    ASSERT_EQ(ui_.warnings.size(), 1u);
    EXPECT_EQ(ui_.warnings[0], QStringLiteral("You are going to cancel processing.\nAre you sure?"));

    bool visibleWhileRunning = false, hiddenByMinimize = false, shownAgain = false, stayedDisabled = false;
    QString status;
    QTimer::singleShot(300, [&] {
        visibleWhileRunning = dialog.isVisible();
        status = dialog.statusText();
        dialog.minimizeButton()->click();
        hiddenByMinimize = !dialog.isVisible();
        dialog.maybeShow();
        shownAgain = dialog.isVisible();
        ui_.answers = {QMessageBox::Yes};
        dialog.reject();
        dialog.updateDisplay();
        stayedDisabled = !dialog.cancelButton()->isEnabled();
    });
    bool threw = false;
    try {
        scene_.run([](ProgressCallback* progress) {
            progress->status("Working");
            for (;;) {
                progress->progress(1.0);
                QThread::msleep(5);
            }
            return true;
        });
    } catch (const aborted&) {
        threw = true;
    }
    EXPECT_TRUE(threw);
    EXPECT_TRUE(visibleWhileRunning);
    EXPECT_EQ(status, QStringLiteral("Working"));
    EXPECT_TRUE(hiddenByMinimize);
    EXPECT_TRUE(shownAgain);
    EXPECT_TRUE(stayedDisabled);
    // The stop arrives queued, after the worker has ended.
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialog.isVisible());
    dialog.maybeShow();
    EXPECT_FALSE(dialog.isVisible());
    // The next command starts with the request cleared: Cancel comes back.
    scene_.run([](ProgressCallback*) { return true; });
    dialog.updateDisplay();
    EXPECT_TRUE(dialog.cancelButton()->isEnabled());
    // Pause only disables itself until the next update.
    dialog.pauseButton()->click();
    EXPECT_FALSE(dialog.pauseButton()->isEnabled());
    dialog.updateDisplay();
    EXPECT_TRUE(dialog.pauseButton()->isEnabled());
}

// Answers the cancel question only once the command it asks about has ended (at most 20 s), as a
// user who took a while does; the question stays open meanwhile.
struct LateAnswer : RecordingUi {
    LateAnswer(Scene& scene, std::atomic<bool>& release) : scene_(scene), release_(release) {}
    QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton) override {
        warning(parent, title, text, buttons, defaultButton);
        release_ = true;
        QElapsedTimer waited;
        waited.start();
        while (!scene_.isIdle() && waited.elapsed() < 20000)
            QThread::msleep(5);
        idleWhenAnswered = scene_.isIdle();
        return QMessageBox::Yes;
    }
    Scene& scene_;
    std::atomic<bool>& release_;
    bool idleWhenAnswered = false;
};

// A command that ends once the question it waits for is open (release set, at most 20 s), with
// success when it was.
std::function<bool(ProgressCallback*)> endsOnceReleased(std::atomic<bool>& release) {
    return [&release](ProgressCallback* progress) {
        QElapsedTimer waited;
        waited.start();
        while (!release && waited.elapsed() < 20000)
            QThread::msleep(1);
        progress->progress(100.0);
        return release.load();
    };
}

// A command that ends under the cancel question: the Yes that follows cancels nothing, and a note
// says the command finished; its result stands.
TEST_F(LensProgressDialog, AYesAfterTheCommandEndedSaysItFinished) {
    MainWindow window(scene_);
    std::atomic<bool> release{false};
    LateAnswer late(scene_, release);
    setLensUi(&late);
    QTimer::singleShot(0, [&] { window.progressDialog()->reject(); });
    const bool done = scene_.run(endsOnceReleased(release));
    setLensUi(&ui_);
    EXPECT_TRUE(done);
    EXPECT_TRUE(late.idleWhenAnswered);
    EXPECT_EQ(late.warnings,
              std::vector<QString>({QStringLiteral("You are going to cancel processing.\nAre you sure?"),
                                    QStringLiteral("Processing finished before it could be cancelled.")}));
    // The next command runs to its end, with nothing left of the cancel.
    EXPECT_TRUE(scene_.run([](ProgressCallback* progress) {
        progress->progress(50.0);
        return true;
    }));
}

// Lets the command end while the cancel question is open, as a user who waits does, and waits
// (at most 20 s, the event loop running) for the question to close.
struct WaitingAnswer : RecordingUi {
    explicit WaitingAnswer(std::atomic<bool>& release) : release_(release) {}
    QMessageBox::StandardButton ask(QMessageBox& box) override {
        warnings.push_back(box.text());
        defaultButton = box.defaultButton() ? box.standardButton(box.defaultButton()) : QMessageBox::NoButton;
        bool closed = false;
        QObject::connect(&box, &QDialog::finished, [&closed] { closed = true; });
        release_ = true;
        QElapsedTimer waited;
        waited.start();
        while (!closed && waited.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        closedItself = closed;
        return closed ? QMessageBox::NoButton : QMessageBox::No;
    }
    std::atomic<bool>& release_;
    bool closedItself = false;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// A command that ends while the cancel question is open closes the question itself, as lumak's
// progress window does, and a note says it finished; nothing is cancelled.
TEST_F(LensProgressDialog, TheCancelQuestionClosesItselfWhenTheCommandEnds) {
    MainWindow window(scene_);
    std::atomic<bool> release{false};
    WaitingAnswer waiting(release);
    setLensUi(&waiting);
    QTimer::singleShot(0, [&] { window.progressDialog()->reject(); });
    const bool done = scene_.run(endsOnceReleased(release));
    // The question is answered on the window's thread once the run has returned.
    QElapsedTimer waited;
    waited.start();
    while (waiting.warnings.size() < 2 && waited.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    setLensUi(&ui_);
    EXPECT_TRUE(done);
    EXPECT_TRUE(waiting.closedItself) << "the question stayed open over the finished command";
    EXPECT_EQ(waiting.defaultButton, QMessageBox::No);
    EXPECT_EQ(waiting.warnings,
              std::vector<QString>({QStringLiteral("You are going to cancel processing.\nAre you sure?"),
                                    QStringLiteral("Processing finished before it could be cancelled.")}));
    EXPECT_TRUE(window.progressDialog()->cancelButton()->isEnabled());
}

// A stage text from a buffer the command reuses reaches the window as it was when it was set,
// though the window reads it only after the worker has moved on.
TEST_F(LensProgressDialog, StageTextsArriveAsTheyWereSet) {
    MainWindow window(scene_);
    QStringList shown;
    QObject::connect(
        &scene_, &Scene::signal_status, window.progressDialog(),
        [&](const QString&) { shown << window.progressDialog()->statusText(); }, Qt::QueuedConnection);
    scene_.run([](ProgressCallback* progress) {
        char buffer[16] = "detecting";
        progress->status(buffer);
        std::snprintf(buffer, sizeof buffer, "fitting");
        progress->status(buffer);
        std::snprintf(buffer, sizeof buffer, "overwritten");
        return true;
    });
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, QStringList({"", "detecting", "fitting", ""}));
}

// A stage text that looks like markup (a photo named "<b>a&amp;b</b>.jpg") shows as it was set.
TEST_F(LensProgressDialog, StageTextShowsAsSetNotAsMarkup) {
    ProgressDialog dialog(scene_, nullptr, clock());
    const QString text = QStringLiteral("Detecting <b>a&amp;b</b>.jpg");
    dialog.event_status(text);
    dialog.updateDisplay();
    for (const char* name : {"labelStatus", "labelTime"}) {
        const auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << name;
    }
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("labelStatus"))->text(), text);
    dialog.show();
    expectScreenshot(dialog, QStringLiteral("lens_progress_dialog_markup_status"), QSize(357, 183));
}

// A stage text wider than the window, of many words, one long path or several lines, keeps the
// window's width: it shows on one line, a path's folders elided first, else the middle, the stage's
// first words and the file's name kept, with the whole text in its tool tip and in statusText.
TEST_F(LensProgressDialog, ALongStageTextKeepsTheWindowsWidth) {
    ProgressDialog dialog(scene_, nullptr, clock());
    dialog.show();
    QCoreApplication::processEvents();
    const QSize before = dialog.size();
    const auto* label = dialog.findChild<QLabel*>(QStringLiteral("labelStatus"));
    ASSERT_NE(label, nullptr);
    const QString folder = QStringLiteral("/data/") + QStringLiteral("calibration-session-").repeated(12);
    const struct {
        QString text;
        QString ending;  // what the shown text ends with
    } rows[] = {
        {QStringLiteral("Detecting ") + folder + QStringLiteral("/IMG_1027.JPG"),
         QStringLiteral("/IMG_1027.JPG")},
        {QStringLiteral("Detecting the corners of the board in ").repeated(8) +
             QStringLiteral("IMG_1027.JPG"),
         QStringLiteral("IMG_1027.JPG")},
        // Line breaks and tabs keep the one line; the folders go before the file's name and the words
        // after it.
        {QStringLiteral("Detecting\n") + folder + QStringLiteral("/IMG_1027.JPG (board 3\tof 12)\r\nfound"),
         QStringLiteral("/IMG_1027.JPG (board 3 of 12)  found")},
    };
    for (const auto& row : rows) {
        const QString& text = row.text;
        SCOPED_TRACE(text.toStdString());
        dialog.event_status(text);
        QCoreApplication::processEvents();
        EXPECT_EQ(dialog.size(), before);
        EXPECT_EQ(dialog.statusText(), text);
        EXPECT_EQ(label->toolTip(), text);
        EXPECT_TRUE(label->text().startsWith(QStringLiteral("Detecting"))) << label->text().toStdString();
        EXPECT_TRUE(label->text().endsWith(row.ending)) << label->text().toStdString();
        for (const QChar c : label->text())
            EXPECT_GE(c.unicode(), 0x20) << label->text().toStdString();
        EXPECT_LT(label->text().size(), text.size());
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
        EXPECT_LE(label->geometry().right(), dialog.rect().right());
    }
    expectScreenshot(dialog, QStringLiteral("lens_progress_dialog_long_status"), QSize(357, 183));
    // A short text again shows whole.
    dialog.event_status(QStringLiteral("Calibrating lens..."));
    EXPECT_EQ(label->text(), QStringLiteral("Calibrating lens..."));
}

}  // namespace
}  // namespace lens
