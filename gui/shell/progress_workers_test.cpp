/*
 * Drives the progress runners, their workers and dialogs through real event loops, with a scripted
 * hook answering the message boxes. The runners block in a modal dialog, so a test sets up a timer
 * through whileModal first, which presses buttons and reads texts from inside that loop; results
 * are checked after the runner returns. Work runs on a second thread, and flags shared with it
 * while it runs are atomic. The network tests follow a batch on a ControlServer or on
 * FakeControlServer, whose state a test changes under a mutex while the dialog polls it.
 */
#include "gui/shell/progress_workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <json/json.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include "commands/batch_list.h"
#include "commands/command.h"
#include "document/chunk.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "foundation/output_tap.h"
#include "foundation/startup/test_paths.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/shell_test_application.h"
#include "gui/shell/shell_ui_services.h"
#include "network/batch_queue.h"
#include "network/control_server.h"
#include "network/network_job.h"

#ifndef LUMAK_SCREENSHOT_DIR
// The value is pasted together with literals and passed to QString, so a definition from the build
// has to be a quoted string. Without one the pictures land in the working directory.
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace progress_workers_test {

// The seam over a window with its settings in the test's folder.
class RunnerUiServices : public ShellUiServices {
public:
    // The window is kept as a plain pointer and has to outlive this object. The ini file lies in
    // the test's folder, so no settings of the user are read or changed.
    RunnerUiServices(QWidget* window, const QString& settingsFile)
        : window_(window), settings_(settingsFile, QSettings::IniFormat) {}
    // The overrides from here on are inert answers that make the class concrete. What the tests
    // exercise is inherited: runGuarded, runWithProgress and runBatchProcessing.
    bool execDialog(const QString&, QVariantMap&) override { return false; }
    bool checkImagesOfFrames(const std::shared_ptr<Chunk>&, const std::set<std::int32_t>&,
                             const std::set<std::int32_t>&) override {
        return true;
    }
    QSettings& settings() override { return settings_; }
    // The batch test hands its own workspace to runBatchProcessing, so none has to be offered
    // here.
    std::shared_ptr<Workspace> workspace() override { return nullptr; }
    std::shared_ptr<Chunk> activeChunk() override { return nullptr; }
    void announceWorkspace() override {}
    void startNewProject() override {}
    void showMeshStatistics(UIMeshStatistics&) override {}
    void showMeshMapping(const UIMeshMapping&) override {}
    bool chooseCloseHolesLevel(CloseHolesPreview&) override { return false; }
    void showMeshMetrics(const CmdMeshMetrics&) override {}

protected:
    // The tests compare the parent of the recorded boxes with this window, so returning another
    // widget here fails them.
    QWidget* dialogParent() const override { return window_; }

private:
    QWidget* window_;
    QSettings settings_;
};

// Calls act on the open modal dialog of type D every few milliseconds until act returns true,
// while the returned timer lives.
template <class D>
std::unique_ptr<QTimer> whileModal(const std::function<bool(D&)>& act) {
    // The caller owns the timer, and the handler therefore captures the bare pointer: a captured
    // unique_ptr would make the timer own itself. Destroying or reassigning the returned pointer
    // ends the calls, which is how a test replaces one driver by the next. Create it before the
    // blocking call, since nothing after that call runs until the dialog is closed.
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(5);
    QTimer* raw = timer.get();
    QObject::connect(raw, &QTimer::timeout, [raw, act] {
        // qobject_cast gives null both when no modal widget is open and when the topmost one is of
        // another class. While a message box lies over the dialog, act is therefore held back.
        auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
        if (dialog && act(*dialog))
            raw->stop();
    });
    timer->start();
    return timer;
}

// An image counts as blank when all its pixels equal the top left one. One without pixels counts
// as blank too, as neither loop runs, so a failed grab is caught by the same check.
bool isBlank(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != image.pixel(0, 0))
                return false;
    return true;
}

class ProgressRunners : public TempFolderTest {
protected:
    // Made before the window.
    QApplication& app = shell_test::application();
    // Qt ends the program when a QWidget is constructed without a QApplication. Members are
    // constructed in the order they are declared, so app has to stay above this one.
    QWidget window;
    // Records the message boxes in boxes and answers them from buttonAnswers, so no test waits for
    // a person. A test that needs other behaviour creates a derived hook of its own and reads the
    // boxes from that.
    ScriptedDialogs dialogs;
};

// Checks the whole route of a failure: thrown on the worker, printed there, raised again by
// runWithProgress and turned by runGuarded into a false result and one warning. Work that merely
// returns false takes the same exit code but must not open a box.
TEST_F(ProgressRunners, FailuresOnTheWorkerEndInOneBoxByTheirClass) {
    RunnerUiServices ui(&window, QString::fromStdString(path("settings.ini")));
    const struct {
        std::function<bool()> work;
        const char* printed;  // the worker's error line, empty for none
        const char* box;      // the warning's text, empty for no box
    } cases[] = {
        {[]() -> bool { throw std::runtime_error("disk full"); }, "Error: disk full\n", "Unexpected error"},
        {[]() -> bool { throw 7; }, "Error: Unknown exception\n", "Unexpected error"},
        {[]() -> bool { throw aborted(); }, "Error: aborted by user\n", "Aborted by user"},
        {[]() -> bool { throw std::bad_alloc(); }, "Error: std::bad_alloc\n", "Not enough memory"},
        {[]() -> bool { throw opencl_not_found(); }, "Error: opencl not found\n", "OpenCL not supported"},
        {[] { return false; }, "", ""},
    };
    // The hook keeps its boxes across runs, so they are cleared per case; otherwise the size check
    // would count those of earlier cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        dialogs.boxes.clear();
        testing::internal::CaptureStdout();
        const bool result =
            ui.runGuarded([&] { return ui.runWithProgress([&](ProgressCallback*) { return c.work(); }); });
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(result);
        // rfind with position 0 matches at the start only, so this is a prefix test. For the case
        // with an empty error line it holds for whatever was printed.
        EXPECT_EQ(printed.rfind(c.printed, 0), 0u) << printed;
        EXPECT_NE(printed.find(" sec (exit code 1)\n"), std::string::npos) << printed;
        if (*c.box == '\0') {
            EXPECT_TRUE(dialogs.boxes.empty());
            continue;
        }
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].icon, QMessageBox::Warning);
        EXPECT_EQ(dialogs.boxes[0].text, c.box);
        EXPECT_EQ(dialogs.boxes[0].parent, &window);
    }

    testing::internal::CaptureStdout();
    EXPECT_TRUE(ui.runGuarded([&] { return ui.runWithProgress([](ProgressCallback*) { return true; }); }));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Finished processing in "), std::string::npos);
}

// The throttle compares whole percents with the last one passed on, which starts at -1. So 0.5 (0)
// passes, 1.2 (1) passes, 1.7 and 1.9 are still 1, 2.0 (2) passes, 2.5 is still 2, and 0.0 passes
// because the whole percent changed, even though it went down.
TEST_F(ProgressRunners, ProgressIsPassedOnOncePerWholePercent) {
    ParallelError error;
    std::vector<double> emitted;
    ProgressWorker worker(
        [](ProgressCallback* progress) {
            for (double value : {0.5, 1.2, 1.7, 1.9, 2.0})
                progress->progress(value);
            // A new sub-range does not reset the last whole percent.
            progress->subrange(50, 100);
            progress->progress(2.5);
            progress->progress(0.0);
            return true;
        },
        &error);
    QObject::connect(&worker, &ProgressWorker::progressChanged,
                     [&](double value) { emitted.push_back(value); });
    testing::internal::CaptureStdout();
    // Called directly on the test's thread, so the lambda runs inside the emission and emitted is
    // complete when run() returns.
    worker.run();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("(exit code 0)"), std::string::npos);
    EXPECT_EQ(emitted, (std::vector<double>{0.5, 1.2, 2.0, 0.0}));
    EXPECT_TRUE(worker.result());
}

// The status text travels through a queued connection and is shown after the work has ended, when
// the worker's local buffer no longer exists. A pointer passed on without a copy would show the
// overwritten text or read freed stack.
TEST_F(ProgressRunners, TheStageTextIsCopiedBeforeItCrossesTheThread) {
    ParallelError error;
    ProgressDialog dialog(&window);
    ProgressWorker worker(
        [](ProgressCallback* progress) {
            char stage[32] = "Matching photos...";
            progress->status(stage);
            // The buffer is reused before the GUI thread has shown the text.
            std::snprintf(stage, sizeof stage, "%s", "overwritten");
            return true;
        },
        &error);
    connectProgressWorker(&worker, &dialog);
    testing::internal::CaptureStdout();
    // Emitted from another thread than the worker object's: the connection queues.
    std::thread thread([&] { worker.run(); });
    // Joined before events are processed, so the buffer is certainly overwritten, and gone, by the
    // time the dialog gets the text.
    thread.join();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Matching photos...\n"), std::string::npos);
    // Delivers the queued signals; until this call the dialog still has its initial status.
    QApplication::processEvents();
    EXPECT_EQ(dialog.statusText(), "Matching photos...");
}

// Runs the same failures twice: once by calling run() to read the recorded code, once through
// runWithProgress to see which class comes out on the GUI thread. Classes without a code of their
// own arrive as std::runtime_error, so std::logic_error keeps its message but loses its type.
TEST_F(ProgressRunners, FailuresCrossTheThreadAsTheirCodeAndAreRaisedByIt) {
    // Names the exception that run throws. The specific classes are caught ahead of
    // std::runtime_error, because handlers are tried in order and a base class listed first would
    // take its derived classes too.
    const auto raised = [](const std::function<void()>& run) -> std::string {
        try {
            run();
        } catch (const aborted&) {
            return "aborted";
        } catch (const opencl_not_found&) {
            return "opencl_not_found";
        } catch (const std::bad_alloc&) {
            return "bad_alloc";
        } catch (const std::runtime_error& e) {
            return std::string("runtime_error: ") + e.what();
        } catch (...) {
            return "other";
        }
        return "nothing";
    };
    // The empty work is a std::function without a target, and calling it throws
    // std::bad_function_call. The text of that exception is left to the standard library, so this
    // row depends on the library in use.
    const struct {
        const char* name;
        ProgressWorker::Work work;
        int code;
        const char* raised;
    } cases[] = {
        {"cancel", [](ProgressCallback*) -> bool { throw aborted(); }, AbortedError, "aborted"},
        {"memory", [](ProgressCallback*) -> bool { throw std::bad_alloc(); }, OutOfMemoryError, "bad_alloc"},
        {"opencl", [](ProgressCallback*) -> bool { throw opencl_not_found(); }, OpenClError,
         "opencl_not_found"},
        // A file error keeps its message rather than reading as lack of memory.
        {"logic", [](ProgressCallback*) -> bool { throw std::logic_error("can't read scan.lkz"); },
         OtherError, "runtime_error: can't read scan.lkz"},
        {"not an exception", [](ProgressCallback*) -> bool { throw 7; }, OtherError,
         "runtime_error: Unknown exception"},
        {"empty work", ProgressWorker::Work(), OtherError, "runtime_error: bad_function_call"},
        {"false", [](ProgressCallback*) { return false; }, NoParallelError, "nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new record per case, so the code of one failure can't be read as that of the next.
        ParallelError error;
        ProgressWorker worker(c.work, &error);
        testing::internal::CaptureStdout();
        worker.run();
        EXPECT_NE(testing::internal::GetCapturedStdout().find(" sec (exit code 1)\n"), std::string::npos);
        EXPECT_EQ(error.code.load(), c.code);
        EXPECT_FALSE(worker.result());
        // Through the runner: the dialog closes and the failure is raised on the GUI thread.
        bool result = true;
        testing::internal::CaptureStdout();
        EXPECT_EQ(raised([&] { result = runWithProgress(&window, c.work); }), c.raised);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find("Finished processing in "), std::string::npos) << printed;
        // The dialog has to be closed before the failure is raised, or the box that reports it
        // would open over a dead progress window.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        // When the runner throws, the assignment to result doesn't happen and it keeps its initial
        // true. The check is therefore limited to the case that returns, where false shows that
        // the work's own result was handed through.
        if (c.code == NoParallelError) {
            EXPECT_FALSE(result);
        }
    }
}

TEST_F(ProgressRunners, TheTimeTextFollowsTheClockWithoutThePauses) {
    // Fractions are cut, not rounded: 3725.7 s is 3600 + 120 + 5.7 and ends in 05, and 0.99 s is
    // still zero. Hours don't roll over into days, so 360000 s gives 100 and the field grows to
    // three digits.
    EXPECT_EQ(progress_workers::durationText(3725.7), "01:02:05");
    EXPECT_EQ(progress_workers::durationText(0.99), "00:00:00");
    EXPECT_EQ(progress_workers::durationText(360000), "100:00:00");

    // The clock of the dialog, in milliseconds. The lambda holds a reference, so now has to be
    // declared before the dialog and changes take effect at its next reading. It starts above zero
    // so that a dialog counting from zero instead of from its start would show a second too many.
    std::int64_t now = 1000;
    ProgressDialog dialog(&window, [&] { return now; });
    EXPECT_EQ(dialog.size(), QSize(357, 183));
    EXPECT_EQ(dialog.timeText(), "0% done, 00:00:00 elapsed");
    now += 7000;
    dialog.refresh();
    // No positive report yet: no estimate, no "left".
    EXPECT_EQ(dialog.timeText(), "0% done, 00:00:07 elapsed");

    // A new sub-range restarts the elapsed time: the 7 s from before are dropped, and the time
    // shown is that of the current range, not of the whole run.
    dialog.setSubrange(20, 60);
    EXPECT_EQ(dialog.timeText(), "0% done, 00:00:00 elapsed");
    now += 10000;
    // Half of the range 20 to 60 puts the overall bar at 20 + 0.5 * 40 = 40. Ten seconds for 50
    // percent make an estimated total of 20 s, which leaves 10.
    dialog.setProgress(50);
    EXPECT_EQ(dialog.progressValue(), 50);
    EXPECT_EQ(dialog.overallValue(), 40);
    EXPECT_EQ(dialog.timeText(), "50% done, 00:00:10 elapsed, 00:00:10 left");
    // Time passes without a report. The estimated total stays at 20 s, so 14 s elapsed leave 6.
    // Estimating anew from 50 percent at 14 s would wrongly give 14 s left.
    now += 4000;
    dialog.refresh();
    EXPECT_EQ(dialog.timeText(), "50% done, 00:00:14 elapsed, 00:00:06 left");

    // Paused for a minute: neither the elapsed nor the remaining time moves.
    dialog.pause();
    EXPECT_EQ(dialog.pauseText(), "Resume");
    // The minute is added while paused, so it has to be missing from both times below. After the
    // resume one more second makes 15 elapsed and 5 left.
    now += 60000;
    dialog.refresh();
    EXPECT_EQ(dialog.timeText(), "50% done, 00:00:14 elapsed, 00:00:06 left");
    dialog.resume();
    EXPECT_EQ(dialog.pauseText(), "Pause");
    now += 1000;
    dialog.refresh();
    EXPECT_EQ(dialog.timeText(), "50% done, 00:00:15 elapsed, 00:00:05 left");
    // Once the estimate has passed, the remaining part goes.
    now += 5000;
    dialog.refresh();
    EXPECT_EQ(dialog.timeText(), "50% done, 00:00:20 elapsed");

    // The next range starts with an empty partial bar, and the overall bar stands at the start of
    // that range, 60, rather than at the 40 last shown.
    dialog.setSubrange(60, 100);
    EXPECT_EQ(dialog.progressValue(), 0);
    EXPECT_EQ(dialog.overallValue(), 60);
    EXPECT_EQ(dialog.timeText(), "0% done, 00:00:00 elapsed");
}

// Cancel is a request: a confirmed one emits aborted and disables the button, but the window stays
// until finish(), because the worker still has to reach its next progress report and end.
TEST_F(ProgressRunners, CancelAsksAndNoLeavesItRunning) {
    ProgressDialog dialog(&window);
    int aborts = 0;
    QObject::connect(&dialog, &ProgressDialog::aborted, [&] { ++aborts; });
    dialog.show();
    dialogs.buttonAnswers = {QMessageBox::No};
    dialog.reject();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "You are going to cancel processing.\nAre you sure?");
    EXPECT_EQ(dialogs.boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(dialogs.boxes[0].defaultButton, QMessageBox::No);
    // The question belongs to the dialog's parent and not to the dialog itself.
    EXPECT_EQ(dialogs.boxes[0].parent, &window);
    EXPECT_EQ(dialogs.boxes[0].textFormat, Qt::PlainText);
    EXPECT_EQ(aborts, 0);
    EXPECT_TRUE(dialog.cancelEnabled());
    EXPECT_TRUE(dialog.isVisible());
    // An accept request is ignored too.
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    dialogs.buttonAnswers = {QMessageBox::Yes};
    dialog.reject();
    // One signal for two presses, as the first was answered No. The disabled button then keeps a
    // second request from being made while the worker winds down.
    EXPECT_EQ(aborts, 1);
    EXPECT_FALSE(dialog.cancelEnabled());
    EXPECT_TRUE(dialog.isVisible());
    dialog.finish();
    EXPECT_FALSE(dialog.isVisible());
}

// While the cancel question is open, lets the step end and waits (at most 20 s) for the end to
// reach the dialog; a user who then answers Yes cancels nothing. Later boxes are recorded and
// answered as the script says, each kept as a picture.
class FinishWhileAsked : public ScriptedDialogs {
public:
    // The flag is shared with the worker's thread, which spins on it, hence the atomic. The
    // referenced variable has to outlive this hook.
    explicit FinishWhileAsked(std::atomic<bool>& release) : release_(release) {}
    QMessageBox::StandardButton answerMessageBox(QMessageBox& box) override {
        box.adjustSize();
        // The file number is the count of boxes recorded so far, so the question becomes number 0
        // and the note that follows it number 1. It has to be read before the base class records
        // this box.
        box.grab().save(
            QString("%1/finished_while_asked_%2.png").arg(LUMAK_SCREENSHOT_DIR).arg(boxes.size()));
        if (!boxes.empty())
            return ScriptedDialogs::answerMessageBox(box);
        // Called for its recording; its answer is dropped, because this question is answered Yes
        // below whatever the script holds.
        ScriptedDialogs::answerMessageBox(box);
        // The loop below takes visibility as the sign that the question is still open, so the box
        // has to be shown before the step is released.
        box.show();
        release_ = true;
        QElapsedTimer waited;
        waited.start();
        // Processing events here lets the worker's end reach the progress dialog, which should
        // take the question down with it. If that doesn't happen, the loop gives up after 20 s and
        // the box still being visible is recorded as a failure.
        while (box.isVisible() && waited.elapsed() < 20000)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        openAfterTheEnd = box.isVisible();
        return QMessageBox::Yes;
    }
    bool openAfterTheEnd = true;

private:
    std::atomic<bool>& release_;
};

// A step that ends while the user is asked whether to cancel it: the question goes with the
// progress window, and a note says the step finished, so the user does not take the vanished
// question for a cancel; the step's result stands.
TEST_F(ProgressRunners, AStepThatEndsUnderTheCancelQuestionSaysItFinished) {
    std::atomic<bool> release{false};
    // Runs on the worker and holds the step open until the question has been shown. If the release
    // fails to come within 20 s it returns false, so the test fails instead of hanging.
    const auto work = [&](ProgressCallback* progress) {
        QElapsedTimer waited;
        waited.start();
        while (!release && waited.elapsed() < 20000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        progress->progress(100);
        return release.load();
    };
    // Declared after release, which it refers to, and before the run, so that it receives the
    // boxes of that run; the checks below read hook.boxes and not the fixture's dialogs.
    FinishWhileAsked hook(release);
    int aborts = 0;
    bool pressed = false;
    // The question waits inside the press, while the timer still runs.
    auto driver = whileModal<ProgressDialog>([&](ProgressDialog& dialog) {
        if (pressed)
            return true;
        // Set before the press, because requestCancel returns only when the question has been
        // answered. Set afterwards, it would not stop another press made during that wait.
        pressed = true;
        QObject::connect(&dialog, &ProgressDialog::aborted, [&] { ++aborts; });
        dialog.requestCancel();
        return true;
    });
    EXPECT_TRUE(runWithProgress(&window, work));
    EXPECT_FALSE(hook.openAfterTheEnd);
    // The hook answered Yes, but after the step had ended. A late Yes must not emit aborted, or a
    // finished result would be treated as cancelled.
    EXPECT_EQ(aborts, 0);
    ASSERT_EQ(hook.boxes.size(), 2u);
    EXPECT_EQ(hook.boxes[0].text, "You are going to cancel processing.\nAre you sure?");
    EXPECT_EQ(hook.boxes[1].icon, QMessageBox::Information);
    EXPECT_EQ(hook.boxes[1].text, "Processing finished before it could be cancelled.");
    EXPECT_EQ(hook.boxes[1].buttons, QMessageBox::Ok);
    EXPECT_EQ(hook.boxes[1].parent, &window);
}

// Covers the hardest moment to cancel: the worker is blocked in progress(), waiting for the gate.
// The cancel has to release the gate as well as set the abort flag, or the worker would sleep on
// and the runner would wait for it without end.
TEST_F(ProgressRunners, CancelDuringAPauseLeavesTheWaitAndAborts) {
    std::atomic<int> steps{0};
    const auto work = [&](ProgressCallback* progress) {
        // With a millisecond of sleep per step the loop lasts at least 20 s when left alone, so a
        // count below 20000 at the end shows that it was stopped. i / 200.0 climbs from 0 to just
        // under 100, one whole percent per 200 steps.
        for (int i = 0; i < 20000; ++i) {
            progress->progress(i / 200.0);
            ++steps;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    };
    bool sawWait = false;
    bool pauseDisabledWhileAsked = false;
    int stepsInPause = -1;
    QString pauseTextAtEnd;
    auto driver = whileModal<ProgressDialog>([&](ProgressDialog& dialog) {
        if (!dialog.workerWaiting()) {
            // A few steps must have run, so that the pause meets work in progress. The check for
            // an enabled button keeps the request from being repeated before the worker has
            // answered it.
            if (steps.load() > 3 && dialog.pauseEnabled()) {
                dialog.requestPause();
                // Between the request and the worker's answer the button is disabled and still
                // reads Pause. It changes to Resume when the worker says that it is waiting, not
                // when the user clicks.
                pauseDisabledWhileAsked = !dialog.pauseEnabled() && dialog.pauseText() == "Pause";
            }
            return false;
        }
        // Waiting: the button offers Resume, and no further steps until the cancel.
        sawWait = dialog.pauseText() == "Resume" && dialog.pauseEnabled();
        // Read while the worker stands inside progress(), ahead of its ++steps. The cancel makes
        // that call throw, so the final count may exceed this one by no more than one.
        stepsInPause = steps.load();
        // The button's text is taken as the dialog emits finished, since the test has no hold on
        // the dialog once runWithProgress has returned.
        QObject::connect(&dialog, &QDialog::finished,
                         [&dialog, &pauseTextAtEnd] { pauseTextAtEnd = dialog.pauseText(); });
        dialogs.buttonAnswers = {QMessageBox::Yes};
        dialog.requestCancel();
        return true;
    });
    testing::internal::CaptureStdout();
    EXPECT_THROW(runWithProgress(&window, work), aborted);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: aborted by user\n"), std::string::npos);
    EXPECT_TRUE(pauseDisabledWhileAsked);
    EXPECT_TRUE(sawWait);
    // The worker woke and said so before it threw.
    EXPECT_EQ(pauseTextAtEnd, "Pause");
    EXPECT_LT(steps.load(), 20000);
    EXPECT_LE(steps.load(), stepsInPause + 1);

    // A cancel without a pause stops the work just as cleanly.
    steps = 0;
    // Assigning a new driver destroys the old timer with its connection. The count was set back to
    // 0 before, so the condition below waits for steps of the second run.
    driver = whileModal<ProgressDialog>([&](ProgressDialog& dialog) {
        if (steps.load() < 3)
            return false;
        dialogs.buttonAnswers = {QMessageBox::Yes};
        dialog.requestCancel();
        return true;
    });
    testing::internal::CaptureStdout();
    EXPECT_THROW(runWithProgress(&window, work), aborted);
    testing::internal::GetCapturedStdout();
    EXPECT_LT(steps.load(), 20000);
}

TEST_F(ProgressRunners, MinimisedTheRunStillEndsAndARestoreShowsTheDialogAgain) {
    window.show();
    std::atomic<bool> minimised{false};
    bool hiddenAfterMinimize = false, shownAfterRestore = false;
    auto driver = whileModal<ProgressDialog>([&](ProgressDialog& dialog) {
        // The two handlers are protected slots, so they are called by name through the
        // meta-object. The dialog lives on this thread, and the call is therefore direct: its
        // effect can be read on the next line.
        QMetaObject::invokeMethod(&dialog, "onMinimizeClicked");
        hiddenAfterMinimize = dialog.isHidden();
        QMetaObject::invokeMethod(&dialog, "onParentRestored");
        shownAfterRestore = dialog.isVisible();
        // Minimised again: the work ends while nobody sees the dialog.
        QMetaObject::invokeMethod(&dialog, "onMinimizeClicked");
        // Releases the work, so it is set last: the work must still be running during the checks
        // above, and must end while the dialog is hidden.
        minimised = true;
        return true;
    });
    const auto work = [&](ProgressCallback*) {
        // Waits about 2 s at most. If the driver never came to minimise the dialog the work
        // returns false, and the expectation on the run fails.
        for (int wait = 0; wait < 2000 && !minimised.load(); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return minimised.load();
    };
    testing::internal::CaptureStdout();
    EXPECT_TRUE(runWithProgress(&window, work));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(hiddenAfterMinimize);
    EXPECT_TRUE(shownAfterRestore);
    // A hidden dialog still has to be ended by the worker's finish, or it would block the
    // application's input as an unseen modal window.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    window.showNormal();
    window.hide();
}

TEST_F(ProgressRunners, ScreenshotOfTheProgressDialog) {
    std::int64_t now = 0;
    ProgressDialog dialog(&window, [&] { return now; });
    dialog.setStatus("Aligning cameras...");
    dialog.setSubrange(20, 60);
    // The range started at 0 on this clock, so the picture shows 83 s, that is 00:01:23, elapsed.
    // The report of 37.5 percent in the range 20 to 60 puts the overall bar at 20 + 0.375 * 40 =
    // 35.
    now = 83000;
    dialog.setProgress(37.5);
    dialog.show();
    QApplication::processEvents();
    const QImage shot = dialog.grab().toImage();
    // grab() gives device pixels, so this equals the form's size at a device pixel ratio of 1 and
    // would differ on a scaled display.
    EXPECT_EQ(shot.size(), QSize(357, 183));
    EXPECT_FALSE(isBlank(shot));
    EXPECT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/progress_dialog.png"));
    dialog.finish();
}

// Pause takes a QMutex, and unlocking one that isn't held is undefined behaviour. Abort and resume
// can each end a pause, in either order, so the test checks that just one of them releases the
// gate.
TEST_F(ProgressRunners, CancelReleasesOnlyAHeldPause) {
    ParallelError error;
    ProgressWorker worker(
        [](ProgressCallback* progress) {
            progress->progress(1);
            return true;
        },
        &error);
    // Cancel without a pause, then a resume: neither releases a lock nobody holds.
    worker.abort();
    worker.resume();
    EXPECT_FALSE(worker.isPaused());
    // Pause, cancel, resume: the cancel ends the pause once, the resume finds nothing to end.
    worker.pause();
    EXPECT_TRUE(worker.isPaused());
    worker.abort();
    EXPECT_FALSE(worker.isPaused());
    worker.resume();
    // The worker's run neither waits nor goes on past the cancel.
    testing::internal::CaptureStdout();
    // This thread is the one that took the gate. If the cancel had left it held, the progress
    // report inside run() would lock the same non-recursive mutex again and the test would hang
    // here.
    worker.run();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(error.code.load(), AbortedError);
    // The lock is free again: a fresh pause takes it at once.
    worker.pause();
    EXPECT_TRUE(worker.isPaused());
    // Ends the fresh pause, so that the gate is free before the worker goes out of scope.
    worker.resume();
}

// A job that records where it ran and may fail.
class RecordingCommand : public AbstractCommand {
public:
    explicit RecordingCommand(int scope, bool fails = false) : scope_(scope), fails_(fails) {}
    int scope() const override { return scope_; }
    bool processDocument(const std::shared_ptr<Workspace>&, ProgressCallback* progress) override {
        // A document job has no chunk, so it is recorded as -1, a mark the test can tell from the
        // keys of its chunks.
        return record(-1, progress);
    }
    bool processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override {
        return record(chunk->key(), progress);
    }
    // Filled on the worker's thread without a lock. The tests read it after runBatchProcessing has
    // returned, when the worker is done.
    std::vector<int> ran;
    bool offGuiThread = true;

private:
    bool record(int key, ProgressCallback* progress) {
        // The old value is part of the condition, so one run on the GUI thread leaves this false
        // for good, whatever the later runs do.
        offGuiThread = offGuiThread && QThread::currentThread() != qApp->thread();
        progress->progress(50);
        // Thrown before the key is recorded, so ran lists the runs that succeeded.
        if (fails_)
            throw std::runtime_error("job failed");
        ran.push_back(key);
        return true;
    }
    int scope_;
    bool fails_;
};

TEST_F(ProgressRunners, BatchJobsRunInOrderOnTheWorkerAndAnErrorEndsInTheBox) {
    RunnerUiServices ui(&window, QString::fromStdString(path("settings.ini")));
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const std::shared_ptr<Chunk> first = workspace->createChunk();
    const std::shared_ptr<Chunk> second = workspace->createChunk();
    auto chunkJob = std::make_shared<RecordingCommand>(ChunkScope);
    auto documentJob = std::make_shared<RecordingCommand>(DocumentScope);
    BatchList list;
    // The first job has chunk scope and runs once per chunk, in the order of their creation; the
    // second has document scope and runs once although its entry also names AllChunks.
    list.jobs = {{chunkJob, BatchJob::AllChunks, {}}, {documentJob, BatchJob::AllChunks, {}}};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ui.runGuarded([&] { return ui.runBatchProcessing(workspace, list); }));
    EXPECT_EQ(chunkJob->ran, (std::vector<int>{first->key(), second->key()}));
    EXPECT_EQ(documentJob->ran, (std::vector<int>{-1}));
    EXPECT_TRUE(chunkJob->offGuiThread && documentJob->offGuiThread);
    EXPECT_TRUE(dialogs.boxes.empty());

    auto failing = std::make_shared<RecordingCommand>(DocumentScope, true);
    // Placed in front, so that a batch which went on after the failure would show up as entries in
    // chunkJob->ran. That list is cleared first, because it still holds the keys of the successful
    // run.
    list.jobs.insert(list.jobs.begin(), BatchJob{failing, BatchJob::AllChunks, {}});
    chunkJob->ran.clear();
    EXPECT_FALSE(ui.runGuarded([&] { return ui.runBatchProcessing(workspace, list); }));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: job failed\n"), std::string::npos);
    EXPECT_TRUE(chunkJob->ran.empty());
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Unexpected error");

    // A save that fails ends the batch before the step it comes before.
    list.jobs.erase(list.jobs.begin());
    // With the failing job removed, the save is what can go wrong: the path below points into a
    // folder that the test hasn't created. Nothing may run after the failed save, so chunkJob->ran
    // stays as empty as it was.
    list.saveProject = true;
    workspace->setPath(path("gone/batch.lkz"));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ui.runGuarded([&] { return ui.runBatchProcessing(workspace, list); }));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: project not saved: "), std::string::npos);
    EXPECT_TRUE(chunkJob->ran.empty());
    // The boxes add up over the test: one from the failing job and one from the failing save.
    EXPECT_EQ(dialogs.boxes.size(), 2u);
}

// Runs the network runner against a real ControlServer on the loopback. The project lies directly
// in the folder named as the server's root, so its path there is scan.lkz.
class NetworkRunner : public ProgressRunners {
protected:
    void SetUp() override {
        ProgressRunners::SetUp();
        // Captures the output for the whole test. GoogleTest allows one capture of stdout at a
        // time, so a test of this fixture that wants to read the lines uses an OutputTap instead.
        testing::internal::CaptureStdout();
        ASSERT_TRUE(server.bind("127.0.0.1:0", ControlServer::kDefaultPort));
        server.start();
        settings =
            std::make_unique<QSettings>(QString::fromStdString(path("settings.ini")), QSettings::IniFormat);
        settings->setValue("main/network_host", "127.0.0.1");
        // The server was bound to port 0, for which the system picks a free one. The number is
        // known after the bind, so the settings have to be written after it.
        settings->setValue("main/network_port", server.localPort());
        settings->setValue("main/network_path", QString::fromStdString(dir_.string()));
        workspace->setPath(path("scan.lkz"));
        align.name = "AlignCameras";
        align.chunks = {0};
    }
    void TearDown() override {
        // The threads are stopped and waited for here, while queue and the other members still
        // exist. The queue is declared before the server that points to it, so it is also
        // destroyed after it.
        server.stop();
        server.wait();
        server.waitForSessions();
        testing::internal::GetCapturedStdout();
        ProgressRunners::TearDown();
    }

    BatchQueue queue;
    ControlServer server{&queue};
    std::unique_ptr<QSettings> settings;
    std::shared_ptr<Workspace> workspace = Workspace::create();
    BatchTaskSpec align;
};

TEST_F(NetworkRunner, NothingToSendNoServerOrAClosedPortWarnAndGiveFalse) {
    using progress_workers::NetworkOutcome;
    // An empty list and a null pointer mean different things: empty is a request with nothing to
    // send and gives a warning, null asks for the batch of the project that is already on the
    // server.
    const std::vector<BatchTaskSpec> none;
    EXPECT_EQ(progress_workers::runNetworkProcessing(&window, *settings, workspace, &none, 20),
              NetworkOutcome::Failed);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "No tasks created");
    EXPECT_EQ(dialogs.boxes[0].parent, &window);

    const std::vector<BatchTaskSpec> tasks{align};
    settings->setValue("main/network_host", "");
    EXPECT_EQ(progress_workers::runNetworkProcessing(&window, *settings, workspace, &tasks, 20),
              NetworkOutcome::Failed);
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[1].text, "Network server is not set");

    int closedPort = 0;
    {
        ControlServer closed(&queue);
        ASSERT_TRUE(closed.bind("127.0.0.1:0", ControlServer::kDefaultPort));
        // Bound for a moment to learn a port number; at the end of this block the server is
        // destroyed, so nothing of the test listens on that port when the runner tries it.
        closedPort = closed.localPort();
    }
    settings->setValue("main/network_host", "127.0.0.1");
    settings->setValue("main/network_port", closedPort);
    EXPECT_EQ(progress_workers::runNetworkProcessing(&window, *settings, workspace, &tasks, 20),
              NetworkOutcome::Failed);
    ASSERT_EQ(dialogs.boxes.size(), 3u);
    // The box names the server it tried.
    EXPECT_EQ(dialogs.boxes[2].text, "Can't connect to server 127.0.0.1:" + QString::number(closedPort));
    // Ids start at 0, so the missing batch 0 shows that none of the three attempts reached the
    // queue.
    EXPECT_EQ(queue.batchById(0), nullptr);
}

TEST_F(NetworkRunner, TheBatchIsSentFollowedAndItsEndIsTheResult) {
    using progress_workers::NetworkOutcome;
    const std::vector<BatchTaskSpec> tasks{align};
    // Cancel confirmed: the batch ends aborted on the server and the dialog waits with its final state.
    QString titleAtEnd;
    auto driver = whileModal<NetworkProgressDialog>([&](NetworkProgressDialog& dialog) {
        if (!queue.batchById(0))
            return false;
        // The first visit with an enabled Cancel confirms the abort. Returning false keeps the
        // timer going, and later visits wait until the button reads Close, which is when the
        // worker has seen the batch end.
        if (dialog.cancelEnabled() && dialog.cancelText() != "Close") {
            dialogs.buttonAnswers = {QMessageBox::Yes};
            dialog.requestAbort();
            return false;
        }
        if (dialog.cancelText() != "Close")
            return false;
        titleAtEnd = dialog.windowTitle();
        // Under the label Close the same reject() closes the window without a question; the check
        // for a single box after the run relies on that.
        dialog.reject();
        return true;
    });
    std::vector<std::string> printed;
    {
        // The fixture already captures stdout, so the lines of this run are collected by a tap,
        // which lives just for the block.
        OutputTap tap;
        EXPECT_EQ(progress_workers::runNetworkProcessing(&window, *settings, workspace, &tasks, 20),
                  NetworkOutcome::Aborted);
        printed = tap.lines();
    }
    // An aborted batch did not succeed: its step ends with a failure's code.
    const auto finished = std::find_if(printed.begin(), printed.end(), [](const std::string& line) {
        return line.rfind("Finished processing in ", 0) == 0;
    });
    ASSERT_NE(finished, printed.end());
    EXPECT_NE(finished->find(" sec (exit code 1)"), std::string::npos) << *finished;
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "You are going to cancel processing.\nAre you sure?");
    EXPECT_EQ(titleAtEnd, "Processing aborted");
    ASSERT_NE(queue.batchById(0), nullptr);
    EXPECT_EQ(queue.batchById(0)->status(), StatusAborted);

    // Disconnected: the batch goes on without this client; without a task list the project's
    // batch is followed.
    driver = whileModal<NetworkProgressDialog>([&](NetworkProgressDialog& dialog) {
        // The second batch gets the id 1. The driver waits for it to exist, so that leaving
        // happens with a batch on the server and not before it was sent.
        if (!queue.batchById(1))
            return false;
        dialog.requestDisconnect();
        return true;
    });
    {
        OutputTap tap;
        EXPECT_EQ(progress_workers::runNetworkProcessing(&window, *settings, workspace, &tasks, 20),
                  NetworkOutcome::Disconnected);
        printed = tap.lines();
    }
    // Leaving the batch to run on is no failure.
    EXPECT_NE(std::find_if(printed.begin(), printed.end(),
                           [](const std::string& line) {
                               return line.rfind("Finished processing in ", 0) == 0 &&
                                      line.find(" sec (exit code 0)") != std::string::npos;
                           }),
              printed.end());
    ASSERT_NE(queue.batchById(1), nullptr);
    // Disconnecting ends the following and not the batch, in contrast to Cancel, which left batch
    // 0 aborted.
    EXPECT_NE(queue.batchById(1)->status(), StatusAborted);
    driver = whileModal<NetworkProgressDialog>([&](NetworkProgressDialog& dialog) {
        dialog.requestDisconnect();
        return true;
    });
    EXPECT_EQ(progress_workers::runNetworkProcessing(&window, *settings, workspace, nullptr, 20),
              NetworkOutcome::Disconnected);
    EXPECT_EQ(dialogs.boxes.size(), 1u);
}

// A control server on the loopback that answers from a state the test sets, and records the
// requests it got.
class FakeControlServer {
public:
    struct State {
        bool batchExists = true;
        bool failStatus = false;
        // The number of status requests answered on a connection before it is closed without a
        // reply; a negative value switches this off.
        int dropAfterStatuses = -1;
        std::string status = "pending";
        int priority = 0;
        Json::Value tasks{Json::arrayValue};
        // The "failure" of an aborted batch; null for none.
        Json::Value failure;
    };

    // Binds to port 0 on the loopback and reads the chosen port back, so that several tests can
    // run side by side. The socket is already listening when the constructor returns, and a client
    // may connect at once.
    FakeControlServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        // Started in the constructor's body and last, when the port is known and the members
        // declared after thread_, which serve() uses, have been constructed.
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeControlServer() {
        // The loops look at the flag after at most 10 ms of waiting in poll(). The listener is
        // closed after the join, so the thread doesn't work on a closed descriptor.
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    template <class F>
    void change(F f) {
        // The mutex isn't recursive: a function passed in here must not call calls(), count(),
        // priority() or change(), or it would block itself. It works on the state it is given.
        const std::lock_guard<std::mutex> lock(mutex_);
        f(state_);
    }
    std::vector<std::string> calls() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    int count(const std::string& call) {
        // Works on the copy that calls() makes under the lock, and takes no lock of its own, which
        // would deadlock with that one.
        const auto all = calls();
        return static_cast<int>(std::count(all.begin(), all.end(), call));
    }
    int priority() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return state_.priority;
    }

    int port = 0;

private:
    // Serves one client at a time: talk() returns when that client leaves, is dropped or the
    // server stops. A second one waits in the listener's queue until then.
    void serve() {
        while (!stop_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 10) <= 0)
                continue;
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client >= 0)
                talk(client);
        }
    }
    void talk(int client) {
        std::string buffer;
        // Local to the connection, so a client that connects again gets its full number of answers
        // before the next drop.
        int statuses = 0;
        while (!stop_) {
            pollfd readable{client, POLLIN, 0};
            if (::poll(&readable, 1, 10) <= 0)
                continue;
            char chunk[4096];
            const ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
            if (got <= 0)
                break;
            buffer.append(chunk, static_cast<std::size_t>(got));
            bool drop = false;
            // Requests are lines of JSON. One read may bring several of them or a part of one, so
            // whole lines are taken out in a loop and the rest stays in the buffer for the next
            // read.
            for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
                Json::Value message;
                Json::Reader().parse(buffer.substr(0, end), message);
                buffer.erase(0, end + 1);
                Json::Value reply(Json::objectValue);
                reply["id"] = message["id"];
                reply["result"] = answer(message, statuses, drop);
                // A dropped request gets no reply. The check below leaves the outer loop as well,
                // and the socket is closed with the client still waiting for its answer.
                if (drop)
                    break;
                // FastWriter ends its text with a newline, which closes the line for the client.
                // MSG_NOSIGNAL makes a send to a client that has gone return an error instead of
                // ending the test program with SIGPIPE.
                const std::string text = Json::FastWriter().write(reply);
                ::send(client, text.data(), text.size(), MSG_NOSIGNAL);
            }
            if (drop)
                break;
        }
        ::close(client);
    }
    // Handles one request with the lock held, so a change made by a test falls between two answers
    // and never into the middle of one. The call is recorded before it is answered, including a
    // status request that is then dropped.
    Json::Value answer(const Json::Value& message, int& statuses, bool& drop) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const std::string method = message["method"].asString();
        const Json::Value& params = message["params"];
        // The record is the method's name, followed by the argument the tests look at where there
        // is one, such as "setBatchPriority 1" or "createBatch scan.lkz".
        std::string call = method;
        if (method == "setBatchPriority")
            call += " " + std::to_string(params["priority"].asInt());
        if (method == "createBatch" || method == "findBatch")
            call += " " + params["path"].asString();
        calls_.push_back(call);
        if (method == "createBatch")
            return Json::Value(Json::UInt(0));
        // A null result stands for a project without a batch; otherwise the id is 0, the same that
        // createBatch gives.
        if (method == "findBatch")
            return state_.batchExists ? Json::Value(Json::UInt(0)) : Json::Value();
        // Resuming overwrites the status, completed included. A test that wants a batch to end as
        // completed has to set that after the runner has sent its resume, while an aborted one can
        // be prepared in advance.
        if (method == "resumeBatch" && state_.status != "aborted")  // an aborted batch stays so
            state_.status = "inprogress";
        else if (method == "pauseBatch")
            state_.status = "paused";
        else if (method == "abortBatch")
            state_.status = "aborted";
        else if (method == "setBatchPriority")
            state_.priority = params["priority"].asInt();
        else if (method == "getBatchStatus") {
            // With a limit of 2 the counter is 0 and then 1 for the first two requests, which are
            // answered; at the third it is 2 and the connection is dropped. A negative limit ends
            // the condition before the counter moves.
            if (state_.dropAfterStatuses >= 0 && statuses++ >= state_.dropAfterStatuses) {
                drop = true;
                return Json::Value();
            }
            // A null result is a failed poll on a connection that stays open, unlike the drop
            // above.
            if (state_.failStatus)
                return Json::Value();
            Json::Value status(Json::objectValue);
            status["path"] = "scan.lkz";
            status["status"] = state_.status;
            status["priority"] = state_.priority;
            status["tasks"] = state_.tasks;
            if (!state_.failure.isNull())
                status["failure"] = state_.failure;
            return status;
        }
        return Json::Value(true);
    }

    int listener_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    State state_;
    std::vector<std::string> calls_;
};

// Builds one task of a status reply. Eight numbers follow each other without names: progress,
// items done and total, nodes active, waiting and failed, then the seconds elapsed and left.
Json::Value taskRecord(const char* name, const char* status, double progress, int done, int total, int active,
                       int waiting, int failed, double elapsed, double left) {
    Json::Value task(Json::objectValue);
    task["name"] = name;
    task["status"] = status;
    task["progress"] = progress;
    task["items_done"] = done;
    task["items_total"] = total;
    task["nodes_active"] = active;
    task["nodes_waiting"] = waiting;
    task["nodes_failed"] = failed;
    task["time_elapsed"] = elapsed;
    task["time_left"] = left;
    return task;
}

class FakeNetworkRunner : public ProgressRunners {
protected:
    void SetUp() override {
        ProgressRunners::SetUp();
        settings =
            std::make_unique<QSettings>(QString::fromStdString(path("settings.ini")), QSettings::IniFormat);
        settings->setValue("main/network_host", "127.0.0.1");
        // The server is a member and is listening since its construction, so its port is known
        // here.
        settings->setValue("main/network_port", server.port);
        settings->setValue("main/network_path", QString::fromStdString(dir_.string()));
        workspace->setPath(path("scan.lkz"));
        align.name = "AlignCameras";
        align.chunks = {0};
    }
    // Polls every 20 ms instead of every second to keep the tests short. The output is captured
    // around this run alone, so a test gets the lines of the run it asks about, and may take them
    // or leave them.
    progress_workers::NetworkOutcome run(const std::vector<BatchTaskSpec>* tasks,
                                         std::string* printed = nullptr) {
        testing::internal::CaptureStdout();
        const auto outcome = progress_workers::runNetworkProcessing(&window, *settings, workspace, tasks, 20);
        const std::string out = testing::internal::GetCapturedStdout();
        if (printed)
            *printed = out;
        return outcome;
    }

    FakeControlServer server;
    std::unique_ptr<QSettings> settings;
    std::shared_ptr<Workspace> workspace = Workspace::create();
    BatchTaskSpec align;
};

// Walks one dialog through pausing, paused, resumed and completed. The driver is called again and
// again; stage says what it waits for next, in the order 0, 1, 10, 2, 3, and returning false means
// that the wait goes on.
TEST_F(FakeNetworkRunner, RequestsReachTheServerInTheNextCycleAndCompletionWaitsForTheUser) {
    server.change([](FakeControlServer::State& state) {
        state.tasks.append(taskRecord("AlignCameras", "inprogress", 42.5, 3, 10, 2, 1, 4, 83, 112));
        state.tasks.append(taskRecord("CustomStep", "pending", 0, 0, 0, 0, 0, 0, 0, 0));
    });
    const std::vector<BatchTaskSpec> tasks{align};
    int stage = 0;
    QString header0, footer0, header1, footer1, finalTitle, finalCancel;
    QSize shotSize;
    bool bar0 = false, bar1 = true, finalPauseEnabled = true;
    auto driver = whileModal<NetworkProgressDialog>([&](NetworkProgressDialog& dialog) {
        switch (stage) {
            case 0:
                if (dialog.rowCount() < 2)
                    return false;
                header0 = dialog.row(0)->headerText();
                footer0 = dialog.row(0)->footerText();
                bar0 = dialog.row(0)->barShown();
                header1 = dialog.row(1)->headerText();
                footer1 = dialog.row(1)->footerText();
                bar1 = dialog.row(1)->barShown();
                EXPECT_EQ(dialog.windowTitle(), "Processing in progress...");
                EXPECT_FALSE(isBlank(dialog.grab().toImage()));
                // The form's 357 x 330, widened only as far as its four buttons need.
                shotSize = dialog.size();
                EXPECT_TRUE(
                    dialog.grab().save(QString(LUMAK_SCREENSHOT_DIR) + "/network_progress_dialog.png"));
                // The priority is chosen before the pause, within one visit. The statuses that
                // arrive next may still carry priority 0, and they must not set the choice back.
                dialog.choosePriority(1);
                dialog.requestPause();
                EXPECT_FALSE(dialog.pauseEnabled());
                stage = 1;
                return false;
            case 1:
                if (dialog.pauseText() != "Resume")
                    return false;
                // Paused while two nodes still run their items: pausing until they end.
                EXPECT_EQ(dialog.windowTitle(), "Pausing processing...");
                EXPECT_TRUE(dialog.pauseEnabled());
                EXPECT_TRUE(
                    dialog.grab().save(QString(LUMAK_SCREENSHOT_DIR) + "/network_progress_pausing.png"));
                // Takes away the last active nodes while the batch stays paused. That alone has to
                // change the title from pausing to paused, since the status code is the same.
                server.change([](FakeControlServer::State& state) { state.tasks[0]["nodes_active"] = 0; });
                stage = 10;
                return false;
            case 10:
                if (dialog.windowTitle() != "Processing paused")
                    return false;
                EXPECT_EQ(dialog.pauseText(), "Resume");
                // The same button resumes, as it now reads Resume; this accounts for the second
                // resumeBatch counted below.
                dialog.requestPause();
                stage = 2;
                return false;
            case 2:
                if (dialog.windowTitle() != "Processing in progress...")
                    return false;
                // Set after the title shows the batch running again, because the resume sets the
                // status to inprogress and would overwrite an earlier completed.
                server.change([](FakeControlServer::State& state) { state.status = "completed"; });
                stage = 3;
                return false;
            default:
                if (dialog.cancelText() != "Close")
                    return false;
                finalTitle = dialog.windowTitle();
                finalCancel = dialog.cancelText();
                finalPauseEnabled = dialog.pauseEnabled();
                EXPECT_TRUE(dialog.cancelEnabled());
                dialog.reject();
                return true;
        }
    });
    EXPECT_EQ(run(&tasks), progress_workers::NetworkOutcome::Completed);
    EXPECT_EQ(shotSize.height(), 330);
    EXPECT_GE(shotSize.width(), 357);
    EXPECT_LE(shotSize.width(), 380);
    // The first number of the nodes is the active ones and the second the active and waiting
    // together: 2 and 2 + 1 = 3. The 83 s and 112 s of the record read 00:01:23 and 00:01:52.
    EXPECT_EQ(header0, "Align Photos (3/10 completed, 2/3 nodes active, 4 failures)");
    EXPECT_EQ(footer0, "00:01:23 elapsed, 00:01:52 left");
    EXPECT_TRUE(bar0);
    // A task without a display name is shown under its own name. While it is pending it has no
    // bar, and its footer says that it waits instead of giving times of zero.
    EXPECT_EQ(header1, "CustomStep (0/0 completed, 0/0 nodes active)");
    EXPECT_EQ(footer1, "Waiting...");
    EXPECT_FALSE(bar1);
    EXPECT_EQ(finalTitle, "Processing finished");
    EXPECT_FALSE(finalPauseEnabled);
    EXPECT_TRUE(dialogs.boxes.empty());
    // Created, resumed at once, then the requests in their order within a cycle.
    const std::vector<std::string> calls = server.calls();
    // An assertion rather than an expectation, since the lines below index the list.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], "createBatch scan.lkz");
    EXPECT_EQ(calls[1], "resumeBatch");
    EXPECT_EQ(calls[2], "getBatchStatus");
    // Statuses already on their way at normal priority did not undo the choice.
    EXPECT_EQ(server.count("setBatchPriority 0"), 0);
    EXPECT_EQ(server.count("pauseBatch"), 1);
    EXPECT_EQ(server.count("resumeBatch"), 2);
    EXPECT_EQ(server.priority(), 1);
}

// A task's header counts its failures in their number; none, none is shown.
TEST(NetworkProgressWidgetWords, TheHeaderCountsFailuresInTheirNumber) {
    const struct {
        std::int32_t failed;
        const char* header;
    } cases[] = {
        {0, "Match Photos (1/4 completed, 1/2 nodes active)"},
        {1, "Match Photos (1/4 completed, 1/2 nodes active, 1 failure)"},
        {2, "Match Photos (1/4 completed, 1/2 nodes active, 2 failures)"},
    };
    // A widget needs the application object, and this test has no fixture that would create it.
    shell_test::application();
    for (const auto& c : cases) {
        NetworkProgressWidget widget;
        ControlClient::TaskStatus task;
        task.name = "MatchPhotos";
        task.status = StatusInProgress;
        task.itemsDone = 1;
        task.itemsTotal = 4;
        task.nodesActive = 1;
        task.nodesWaiting = 1;
        task.nodesFailed = c.failed;
        widget.update("Match Photos", task);
        EXPECT_EQ(widget.headerText(), c.header) << c.failed;
    }
}

// A batch a failing task ended shows why in the dialog, and the window's log says it too: the
// nodes' logs are not at hand where the window runs.
TEST_F(FakeNetworkRunner, AnAbortedBatchShowsTheFailuresReason) {
    // The batch is aborted before the runner has even created it. That works because the fake
    // leaves an aborted batch aborted when it is resumed, so the first status already brings the
    // failure.
    const auto fail = [](FakeControlServer::State& state) {
        state.tasks.append(taskRecord("ExportModel", "aborted", 0, 0, 1, 0, 0, 5, 12, 0));
        state.status = "aborted";
        state.failure["task"] = "ExportModel";
        state.failure["stage"] = "initialize";
        state.failure["node"] = "127.0.0.1:40112";
        state.failure["message"] = "item 0 of region 0 failed 5 times";
        // Holds a tag and an entity on purpose: a label that guessed the format would show the
        // name in bold and the entity as a plain ampersand, and the path would no longer read as
        // the server sent it.
        state.failure["reason"] = "can't create folder: exports/<b>model</b>&amp; (Permission denied)";
    };
    const std::vector<BatchTaskSpec> tasks{align};
    QString title, failure;
    // Failed from the start: the batch the runner makes and resumes reports the failure at once.
    server.change(fail);
    auto driver = whileModal<NetworkProgressDialog>([&](NetworkProgressDialog& dialog) {
        // Closed once the runner has finished it (Cancel became Close): the status that ends the
        // batch comes first, and a reject between the two asks whether to cancel.
        if (dialog.windowTitle() != "Processing aborted" || dialog.failureText().isEmpty() ||
            dialog.cancelText() != "Close")
            return false;
        title = dialog.windowTitle();
        failure = dialog.failureText();
        // The server's text reads as it is, never as markup.
        const QLabel* shown = dialog.findChild<QLabel*>("labelFailure");
        EXPECT_TRUE(shown && shown->textFormat() == Qt::PlainText);
        EXPECT_FALSE(isBlank(dialog.grab().toImage()));
        EXPECT_TRUE(dialog.grab().save(QString(LUMAK_SCREENSHOT_DIR) + "/network_progress_aborted.png"));
        dialog.reject();
        return true;
    });
    std::string printed;
    run(&tasks, &printed);
    EXPECT_EQ(title, "Processing aborted");
    // The text is the failure's message, a colon and its reason; the task, the stage and the node
    // of the record are not part of it.
    const std::string expected =
        "item 0 of region 0 failed 5 times: can't create folder: exports/<b>model</b>&amp; (Permission "
        "denied)";
    EXPECT_EQ(failure.toStdString(), expected);
    EXPECT_NE(printed.find("batch aborted: " + expected + "\n"), std::string::npos) << printed;
}

// A batch that went on without a photo names it when it ends, in the dialog and in the window's
// log, as the window's own Match Photos names it in its log.
TEST_F(FakeNetworkRunner, ACompletedBatchNamesThePhotosItLeftOut) {
    const std::string line = "can't load photo 2: photos/IMG_0002.JPG (no such file)";
    server.change([&](FakeControlServer::State& state) {
        Json::Value task = taskRecord("MatchPhotos", "completed", 100, 1, 1, 0, 0, 0, 5, 0);
        // Appending to the missing member turns it into an array, so the record carries one line
        // for one photo.
        task["photos_left_out"].append(line);
        state.tasks.append(task);
    });
    const std::vector<BatchTaskSpec> tasks{align};
    QString title, told;
    bool completed = false;
    auto driver = whileModal<NetworkProgressDialog>([&](NetworkProgressDialog& dialog) {
        // The runner resumes the batch it made: it completes once the dialog shows it.
        if (!completed && dialog.rowCount() > 0) {
            EXPECT_TRUE(dialog.failureText().isEmpty()) << "not before the batch has ended";
            server.change([](FakeControlServer::State& state) { state.status = "completed"; });
            // Set once, so that the check for an empty text isn't repeated after the completion,
            // when the text is expected to be there.
            completed = true;
        }
        if (dialog.windowTitle() != "Processing finished" || dialog.failureText().isEmpty() ||
            dialog.cancelText() != "Close")
            return false;
        title = dialog.windowTitle();
        told = dialog.failureText();
        dialog.reject();
        return true;
    });
    std::string printed;
    run(&tasks, &printed);
    EXPECT_EQ(title, "Processing finished");
    EXPECT_EQ(told.toStdString(), "Photo left out:\n" + line);
    EXPECT_NE(printed.find("photo left out: " + line + "\n"), std::string::npos) << printed;
}

// A poll can fail while the connection holds. The dialog then has to keep what it showed, as an
// empty status in its place would clear the rows and send the default priority to the server.
TEST_F(FakeNetworkRunner, AFailedPollKeepsTheLastStatusAndPriority) {
    server.change([](FakeControlServer::State& state) {
        state.priority = 1;
        state.tasks.append(taskRecord("MatchPhotos", "inprogress", 10, 1, 4, 1, 0, 0, 5, 45));
    });
    const std::vector<BatchTaskSpec> tasks{align};
    int pollsAtFailure = -1;
    QString priority, title, header;
    auto driver = whileModal<NetworkProgressDialog>([&](NetworkProgressDialog& dialog) {
        if (pollsAtFailure < 0) {
            if (dialog.rowCount() < 1)
                return false;
            server.change([](FakeControlServer::State& state) { state.failStatus = true; });
            // Counted after the switch, so that requests beyond this number are answered with the
            // failure. Waiting for three more shows that the worker goes on polling and gives the
            // dialog time to react wrongly.
            pollsAtFailure = server.count("getBatchStatus");
            return false;
        }
        if (server.count("getBatchStatus") < pollsAtFailure + 3)
            return false;
        priority = dialog.priorityText();
        title = dialog.windowTitle();
        header = dialog.row(0)->headerText();
        dialog.requestDisconnect();
        return true;
    });
    std::string printed;
    EXPECT_EQ(run(&tasks, &printed), progress_workers::NetworkOutcome::Disconnected);
    EXPECT_NE(printed.find("can't get batch status\n"), std::string::npos);
    EXPECT_EQ(priority, "High");
    EXPECT_EQ(title, "Processing in progress...");
    EXPECT_EQ(header, "Match Photos (1/4 completed, 1/1 nodes active)");
    // The server's priority came back to it once, never a default.
    EXPECT_EQ(server.count("setBatchPriority 0"), 0);
    EXPECT_EQ(server.priority(), 1);
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(FakeNetworkRunner, EndsWithoutAFollowedBatch) {
    using progress_workers::NetworkOutcome;
    bool dialogShown = false;
    // Doesn't touch the dialog and returns false, so it stays active through the four runs of this
    // test and notes whether a network dialog was opened.
    auto watch = whileModal<NetworkProgressDialog>([&](NetworkProgressDialog&) {
        dialogShown = true;
        return false;
    });
    // No batch for the project: no dialog, no message, and no line of a step that never ran.
    server.change([](FakeControlServer::State& state) { state.batchExists = false; });
    std::string printed;
    EXPECT_EQ(run(nullptr, &printed), NetworkOutcome::Failed);
    EXPECT_EQ(printed.find("batch not found"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Finished processing"), std::string::npos) << printed;
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_FALSE(dialogShown);

    // A project outside the server's root is refused before anything is sent.
    const std::vector<BatchTaskSpec> tasks{align};
    // The dots lead from projects back to the test's folder and from there to its parent, so the
    // file lies beside the root. As text the path still begins with the root, and a mere
    // comparison of prefixes would let it pass.
    workspace->setPath(path("projects") + "/../../outside.lkz");
    EXPECT_EQ(run(&tasks), NetworkOutcome::Failed);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Project is outside the network data root");
    // The one recorded call comes from the run before, so this run was refused without a request.
    EXPECT_EQ(server.calls(), (std::vector<std::string>{"findBatch scan.lkz"}));
    EXPECT_FALSE(dialogShown);

    // The server goes away while the batch is followed.
    workspace->setPath(path("scan.lkz"));
    // Two statuses are answered, enough for the dialog to appear, and the third request closes the
    // connection.
    server.change([](FakeControlServer::State& state) { state.dropAfterStatuses = 2; });
    EXPECT_EQ(run(&tasks), NetworkOutcome::Failed);
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[1].text, "Disconnected from server");
    EXPECT_EQ(dialogs.boxes[1].parent, &window);
    EXPECT_TRUE(dialogShown);

    // Nobody listens: the connecting box goes, the warning comes, no dialog.
    dialogShown = false;
    int closedPort = 0;
    {
        FakeControlServer closed;
        // The port is read before the block ends and closes the listener, so the following run
        // meets a port where the test no longer listens.
        closedPort = closed.port;
    }
    settings->setValue("main/network_port", closedPort);
    EXPECT_EQ(run(&tasks, &printed), NetworkOutcome::Failed);
    EXPECT_NE(printed.find("can't connect to server 127.0.0.1:" + std::to_string(closedPort) + "\n"),
              std::string::npos);
    ASSERT_EQ(dialogs.boxes.size(), 3u);
    EXPECT_EQ(dialogs.boxes[2].text, "Can't connect to server 127.0.0.1:" + QString::number(closedPort));
    EXPECT_FALSE(dialogShown);
}

// At the dialog's own size each job's row shows its whole header (a task with a failure has the
// longest), under the task's name as the batch editor gives it, never the internal one.
TEST_F(ProgressRunners, TheNetworkRowsShowWholeHeadersUnderTheTasksNames) {
    ControlClient::BatchStatus status;
    status.status = StatusInProgress;
    const auto task = [](const char* name, std::int32_t failed) {
        ControlClient::TaskStatus t;
        t.name = name;
        t.status = StatusInProgress;
        t.itemsDone = 13;
        t.itemsTotal = 48;
        t.nodesActive = 2;
        t.nodesWaiting = 1;
        t.nodesFailed = failed;
        t.progress = 27;
        return t;
    };
    status.tasks = {task("BuildDenseCloud", 1), task("ExportModelTiles", 12)};
    window.resize(900, 700);
    window.show();
    NetworkProgressDialog dialog(&window);
    bool checked = false;
    auto driver = whileModal<NetworkProgressDialog>([&](NetworkProgressDialog& shown) {
        shown.updateJobs(status);
        // New rows get their final width and height over several rounds of layout events; measured
        // at once, they would still have provisional sizes.
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        EXPECT_EQ(shown.rowCount(), 2);
        for (int i = 0; i < shown.rowCount(); ++i) {
            NetworkProgressWidget* row = shown.row(i);
            // value(0) gives null for a row without labels, where indexing would be out of bounds.
            // That is then reported as a failure and the next row is still checked.
            const QLabel* header = row->findChildren<QLabel*>().value(0);
            if (!header) {
                ADD_FAILURE() << "no header";
                continue;
            }
            SCOPED_TRACE(header->text().toStdString());
            // A header may fit in one line or wrap, but when it wraps the label has to be as high
            // as the wrapped text needs; otherwise its last line would be cut off.
            const bool oneLine =
                header->fontMetrics().horizontalAdvance(header->text()) <= header->contentsRect().width();
            const bool wrapped =
                header->wordWrap() && header->height() >= header->heightForWidth(header->width());
            EXPECT_TRUE(oneLine || wrapped) << header->width() << " wide, " << header->height() << " high";
            // The row itself is not cut off by its place in the list.
            EXPECT_GE(row->height(), row->hasHeightForWidth() ? row->heightForWidth(row->width())
                                                              : row->minimumSizeHint().height());
        }
        EXPECT_EQ(shown.row(0)->headerText(),
                  "Build Dense Cloud (13/48 completed, 2/3 nodes active, 1 failure)");
        EXPECT_EQ(shown.row(1)->headerText(),
                  "Export Model (Tiles) (13/48 completed, 2/3 nodes active, 12 failures)");
        shown.grab().save(QString(LUMAK_SCREENSHOT_DIR) + "/network_progress_rows.png");
        checked = true;
        // finish() turns Cancel into Close, so the reject() that follows closes the dialog without
        // asking and the blocked call outside returns.
        shown.finish();
        shown.reject();
        return true;
    });
    // The first status runs the dialog.
    dialog.updateJobs(status);
    EXPECT_TRUE(checked);
}

// Ends the network batch while the cancel question is open, then answers Yes.
class BatchEndsWhileAsked : public ScriptedDialogs {
public:
    QMessageBox::StandardButton answerMessageBox(QMessageBox& box) override {
        ScriptedDialogs::answerMessageBox(box);
        // Ends the batch while the dialog's reject() is still waiting for this answer, so that
        // reject() has to look at the state again after the question. The pointer is set by the
        // test, and without it the hook just records and says Yes.
        if (dialog)
            dialog->finish();
        return QMessageBox::Yes;
    }
    NetworkProgressDialog* dialog = nullptr;
};

// A Yes that comes after the batch ended aborts nothing: the window keeps its Close button, which
// closes it.
TEST_F(ProgressRunners, AYesAfterTheNetworkBatchEndedLeavesItsCloseButton) {
    ControlClient::BatchStatus running;
    running.status = StatusInProgress;
    NetworkProgressDialog dialog(&window);
    BatchEndsWhileAsked hook;
    hook.dialog = &dialog;
    int aborts = 0;
    QObject::connect(&dialog, &NetworkProgressDialog::aborted, [&] { ++aborts; });
    QString closeText;
    bool closeEnabled = false;
    auto driver = whileModal<NetworkProgressDialog>([&](NetworkProgressDialog& shown) {
        // The first reject() asks, and the batch ends under the question. The button must then
        // read Close and stay enabled, as the second reject() closes the window through it; a Yes
        // taken at its word would have disabled it.
        shown.reject();
        closeText = shown.cancelText();
        closeEnabled = shown.cancelEnabled();
        shown.reject();
        return true;
    });
    // Blocks until the driver has closed the dialog, so the values collected there can be read
    // right after it.
    dialog.updateJobs(running);
    ASSERT_EQ(hook.boxes.size(), 1u);
    EXPECT_EQ(hook.boxes[0].text, "You are going to cancel processing.\nAre you sure?");
    EXPECT_EQ(aborts, 0);
    EXPECT_EQ(closeText, "Close");
    EXPECT_TRUE(closeEnabled);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(ProgressRunners, TheNetworkDialogShowsEachStatus) {
    const auto status = [](std::int32_t code, std::int32_t priority) {
        ControlClient::BatchStatus s;
        s.status = code;
        s.priority = priority;
        return s;
    };
    NetworkProgressDialog dialog(&window);
    // The empty workspace behind the dialog is explained in it.
    const auto* note = dialog.findChild<QLabel*>("labelDocument");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(),
              "The project is closed while the server processes it and opens again when the batch ends.");
    std::vector<int> sent;
    QObject::connect(&dialog, &NetworkProgressDialog::priorityChanged, [&](int p) { sent.push_back(p); });
    QString highest, lowest, readyTitle, readyPause;
    auto driver = whileModal<NetworkProgressDialog>([&](NetworkProgressDialog& shown) {
        shown.grab().save(QString(LUMAK_SCREENSHOT_DIR) + "/network_progress_dialog.png");
        // Priorities outside the range of the box are taken to its nearest end: 7 shows as Highest
        // and is sent as 2, -9 shows as Lowest and is sent as -2.
        shown.updateJobs(status(StatusPaused, 7));
        highest = shown.priorityText();
        shown.updateJobs(status(StatusReady, -9));
        lowest = shown.priorityText();
        readyTitle = shown.windowTitle();
        readyPause = shown.pauseText();
        shown.finish();
        shown.reject();
        return true;
    });
    // The first status runs the dialog.
    dialog.updateJobs(status(StatusInProgress, 0));
    EXPECT_EQ(highest, "Highest");
    EXPECT_EQ(lowest, "Lowest");
    // Ready leaves the title and the button as the paused status set them.
    EXPECT_EQ(readyTitle, "Processing paused");
    EXPECT_EQ(readyPause, "Resume");
    // Two entries for three statuses: the first one, with priority 0, matches what the box shows
    // at its start and sends nothing.
    EXPECT_EQ(sent, (std::vector<int>{2, -2}));
    EXPECT_EQ(dialog.rowCount(), 0);
}

}  // namespace progress_workers_test
