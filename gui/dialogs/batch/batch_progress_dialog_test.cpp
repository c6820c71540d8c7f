/*
 * Drives BatchProgressDialog through its public slots on one thread, with no worker and no batch
 * behind it. Window gives the dialog a clock that reads a counter the tests set by hand, so
 * elapsed and remaining times come out exact without waiting. The slots are called directly in
 * place of the worker's signals, and the widgets are read back straight afterwards. Where the
 * cancel question may appear, a ScriptedDialogs object answers it and records the boxes asked, so
 * no case waits for a user.
 */
#include "gui/dialogs/batch/batch_progress_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPushButton>
#include <QTreeWidget>

#include "commands/batch_list.h"
#include "commands/command_types.h"
#include "foundation/startup/test_paths.h"
#include "gui/dialogs/batch/batch_dialogs_test_util.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/shell_test_application.h"

namespace batch_progress_dialog_test {

// Whether the icon shows the same picture as the resource.
bool sameIcon(const QIcon& icon, const char* resource) {
    // QIcon has no equality operator, so the rendered pixels are compared, at one fixed size for
    // both sides.
    return icon.pixmap(16, 16).toImage() == QIcon(resource).pixmap(16, 16).toImage();
}

// The base is constructed before the members, and ms before dialog, whose clock reads ms through
// this. Keep dialog last, so that a clock call from its constructor finds ms set.
struct Window : shell_test::WithApplication {
    Window() {
        list.jobs = {{createCommand(CommandType::AlignPhotos), BatchJob::AllChunks, {}},
                     {createCommand(CommandType::BuildDenseCloud), BatchJob::AllChunks, {}},
                     {createCommand(CommandType::BuildModel), BatchJob::AllChunks, {}}};
        dialog.setJobs(list);
    }
    QTreeWidgetItem* row(int i) { return dialog.jobTree()->topLevelItem(i); }

    std::int64_t ms = 0;
    BatchList list;
    BatchProgressDialog dialog{nullptr, [this] { return ms; }};
};

TEST(BatchProgressDialog, RowsShowCountsAndAFailureKeepsTheErrorIcon) {
    Window w;
    ASSERT_EQ(w.dialog.jobTree()->topLevelItemCount(), 3);
    EXPECT_EQ(w.row(0)->text(0), "Align Photos");
    EXPECT_EQ(w.row(2)->text(0), "Build Mesh");
    EXPECT_TRUE(sameIcon(w.row(0)->icon(0), ":/images/icon16_empty.png"));
    EXPECT_EQ(w.row(0)->text(1), "");

    struct Step {
        int job, done, failed, total;
        const char* processed;
        const char* failedText;
        const char* icon;
    };
    // The steps run in order on one dialog. Job 1 goes from hourglass at 0 of 3 to error at 0 + 1
    // of 3, and keeps the error at 2 + 1 = 3 of 3, where a tick would hide the failure. Job 0 has
    // no steps at all and counts as complete.
    const Step steps[] = {
        {0, 0, 0, 0, "0/0", "0", ":/images/icon16_tick.png"},
        {1, 0, 0, 3, "0/3", "0", ":/images/icon16_hourglass.png"},
        {1, 0, 1, 3, "1/3", "1", ":/images/icon16_error.png"},
        {1, 2, 1, 3, "3/3", "1", ":/images/icon16_error.png"},
        {2, 1, 0, 1, "1/1", "0", ":/images/icon16_tick.png"},
    };
    for (const Step& s : steps) {
        w.dialog.updateJob(s.job, s.done, s.failed, s.total);
        EXPECT_EQ(w.row(s.job)->text(1), s.processed);
        EXPECT_EQ(w.row(s.job)->text(2), s.failedText);
        EXPECT_TRUE(sameIcon(w.row(s.job)->icon(0), s.icon)) << s.processed << " " << s.icon;
    }
    // The icons differ from one another, so the comparisons above tell them apart.
    EXPECT_FALSE(sameIcon(QIcon(":/images/icon16_error.png"), ":/images/icon16_tick.png"));
    EXPECT_FALSE(sameIcon(QIcon(":/images/icon16_hourglass.png"), ":/images/icon16_empty.png"));
}

TEST(BatchProgressDialog, TimeLineCountsTheStepWithoutItsPauses) {
    // Fractions of a second are dropped, 360000 s / 3600 gives 100 hours that are not folded into
    // days, and a negative time shows as zero.
    EXPECT_EQ(BatchProgressDialog::formatDuration(65.9), "00:01:05");
    EXPECT_EQ(BatchProgressDialog::formatDuration(360000), "100:00:00");
    EXPECT_EQ(BatchProgressDialog::formatDuration(-3), "00:00:00");

    Window w;
    EXPECT_EQ(w.dialog.timeText(), "0% done, 00:00:00 elapsed");
    w.ms = 5000;
    // The step's clock starts here at 5 s, so at 15 s it has run for 10 s. Its share of the whole
    // batch is the span from 20 to 60.
    w.dialog.setSubrange(20, 60);
    w.ms = 15000;
    w.dialog.setProgress(25);
    // 10 s for a quarter: 40 s in all, 30 s left.
    EXPECT_EQ(w.dialog.timeText(), "25% done, 00:00:10 elapsed, 00:00:30 left");
    EXPECT_EQ(w.dialog.stepValue(), 25);
    // A quarter of the span: 20 + 0.25 * (60 - 20) = 30.
    EXPECT_EQ(w.dialog.overallValue(), 30);

    // 20 s paused count neither as elapsed nor in the estimate.
    w.dialog.pause();
    EXPECT_EQ(w.dialog.pauseButton()->text(), "Resume");
    w.ms = 35000;
    // The pause is still open here, so its running length has to be taken off as well: 35 - 5 - 20
    // = 10 s.
    w.dialog.updateTime();
    EXPECT_EQ(w.dialog.timeText(), "25% done, 00:00:10 elapsed, 00:00:30 left");
    w.dialog.resume();
    EXPECT_EQ(w.dialog.pauseButton()->text(), "Pause");
    w.ms = 45000;
    // 45 - 5 - 20 = 20 s for half the step, hence 40 s in all and 20 s left.
    w.dialog.setProgress(50);
    EXPECT_EQ(w.dialog.timeText(), "50% done, 00:00:20 elapsed, 00:00:20 left");

    // Past the estimate no time is left to show; a new step starts its own clock.
    w.ms = 70000;
    // 70 - 5 - 20 = 45 s, beyond the estimate of 40 s.
    w.dialog.updateTime();
    EXPECT_EQ(w.dialog.timeText(), "50% done, 00:00:45 elapsed");
    w.dialog.setSubrange(0, 100);
    EXPECT_EQ(w.dialog.timeText(), "0% done, 00:00:00 elapsed");

    w.dialog.setStatus("Saving project...");
    EXPECT_EQ(w.dialog.statusText(), "Saving project...");
}

TEST(BatchProgressDialog, CancelAsksWhileRunningAndAFinishedWindowClosesWithoutAsking) {
    Window w;
    ScriptedDialogs boxes;
    w.dialog.show();
    // One answer is queued for the whole first part; the box count is checked again at the end to
    // show that closing asked nothing more.
    boxes.buttonAnswers.push_back(QMessageBox::No);
    int aborts = 0;
    QObject::connect(&w.dialog, &BatchProgressDialog::aborted, [&] { ++aborts; });
    // Return while it runs presses no button: neither Minimize nor Pause nor the cancel question.
    QKeyEvent running(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // sendEvent runs the handler before it returns, so its effect can be checked on the next line.
    QApplication::sendEvent(&w.dialog, &running);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(w.dialog.pauseButton()->text(), "Pause");
    w.dialog.reject();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "You are going to cancel processing.\nAre you sure?");
    EXPECT_EQ(boxes.boxes[0].defaultButton, QMessageBox::No);
    EXPECT_EQ(aborts, 0);
    // After a No the user must be able to ask for the cancel again.
    EXPECT_TRUE(w.dialog.cancelButton()->isEnabled());
    EXPECT_TRUE(w.dialog.isVisible());

    // Finished without a cancel: the window stays with "Close", which closes it unasked.
    w.dialog.accept();
    EXPECT_TRUE(w.dialog.isVisible());
    w.dialog.finish();
    EXPECT_TRUE(w.dialog.isVisible());
    EXPECT_EQ(w.dialog.windowTitle(), "Processing finished");
    EXPECT_EQ(w.dialog.cancelButton()->text(), "Close");
    EXPECT_FALSE(w.dialog.pauseButton()->isEnabled());
    EXPECT_EQ(w.dialog.stepValue(), 100);
    EXPECT_EQ(w.dialog.timeText(), "");
    // Rows still accept counts after the end. These three give a tick, an error and an hourglass
    // for the picture.
    w.dialog.updateJob(0, 3, 0, 3);
    w.dialog.updateJob(1, 1, 1, 2);
    w.dialog.updateJob(2, 0, 0, 1);
    EXPECT_TRUE(batch_dialogs_test::screenshot(w.dialog, "batch_progress_dialog"));
    // Return closes the finished window as Close does, rather than minimising the main window.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&w.dialog, &press);
    EXPECT_EQ(boxes.boxes.size(), 1u);
    EXPECT_FALSE(w.dialog.isVisible());

    // Cancel confirmed: the button stays disabled and the window closes when the batch has ended.
    Window cancelled;
    ScriptedDialogs yes;
    yes.buttonAnswers.push_back(QMessageBox::Yes);
    int cancels = 0;
    QObject::connect(&cancelled.dialog, &BatchProgressDialog::aborted, [&] { ++cancels; });
    cancelled.dialog.show();
    cancelled.dialog.reject();
    EXPECT_EQ(cancels, 1);
    // The periodic refresh must not enable the button again once a cancel has been confirmed.
    cancelled.dialog.updateTime();
    EXPECT_FALSE(cancelled.dialog.cancelButton()->isEnabled());
    EXPECT_TRUE(cancelled.dialog.isVisible());
    cancelled.dialog.finish();
    EXPECT_FALSE(cancelled.dialog.isVisible());
    EXPECT_EQ(cancelled.dialog.result(), QDialog::Accepted);
}

// The batch ends while the cancel question is open: Yes then cancels nothing, and the window keeps
// saying it finished, with its Close button enabled.
class FinishWhileAsked : public ScriptedDialogs {
public:
    explicit FinishWhileAsked(BatchProgressDialog& dialog) : dialog_(dialog) {}
    // The base call records the box, and its own answer is dropped. finish() then runs while
    // reject() is still waiting for this answer, which places the batch's end between the question
    // and the Yes.
    QMessageBox::StandardButton answerMessageBox(QMessageBox& box) override {
        ScriptedDialogs::answerMessageBox(box);
        dialog_.finish();
        return QMessageBox::Yes;
    }

private:
    BatchProgressDialog& dialog_;
};

TEST(BatchProgressDialog, AYesToTheCancelQuestionAfterTheBatchEndedLeavesItFinished) {
    Window w;
    FinishWhileAsked hook(w.dialog);
    int aborts = 0;
    QObject::connect(&w.dialog, &BatchProgressDialog::aborted, [&] { ++aborts; });
    w.dialog.show();
    w.dialog.reject();
    ASSERT_EQ(hook.boxes.size(), 1u);
    EXPECT_EQ(aborts, 0);
    // A cancel wrongly noted by the late Yes would show here, since a refresh after a confirmed
    // cancel leaves the button disabled.
    w.dialog.updateTime();
    EXPECT_TRUE(w.dialog.isVisible());
    EXPECT_EQ(w.dialog.windowTitle(), "Processing finished");
    EXPECT_EQ(w.dialog.cancelButton()->text(), "Close");
    EXPECT_TRUE(w.dialog.cancelButton()->isEnabled());
    EXPECT_TRUE(batch_dialogs_test::screenshot(w.dialog, "batch_progress_finished_while_asked"));
    w.dialog.reject();
    EXPECT_FALSE(w.dialog.isVisible());
}

}  // namespace batch_progress_dialog_test
