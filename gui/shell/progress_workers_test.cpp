#include "gui/shell/progress_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>

#include <QApplication>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include "commands/batch_list.h"
#include "commands/command.h"
#include "document/chunk.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "foundation/startup/test_paths.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/shell_test_application.h"
#include "gui/shell/shell_ui_services.h"
#include "network/batch_queue.h"
#include "network/control_server.h"
#include "network/network_job.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace progress_workers_test {

// The seam over a window with its settings in the test's folder.
class RunnerUiServices : public ShellUiServices {
public:
    RunnerUiServices(QWidget* window, const QString& settingsFile)
        : window_(window), settings_(settingsFile, QSettings::IniFormat) {}
    bool execDialog(const QString&, QVariantMap&) override { return false; }
    bool checkImagesOfFrames(const std::shared_ptr<Chunk>&, const std::set<std::int32_t>&,
                             const std::set<std::int32_t>&) override {
        return true;
    }
    QSettings& settings() override { return settings_; }
    std::shared_ptr<Workspace> workspace() override { return nullptr; }
    std::shared_ptr<Chunk> activeChunk() override { return nullptr; }
    void announceWorkspace() override {}
    void startNewProject() override {}
    void showMeshStatistics(UIMeshStatistics&) override {}
    void showMeshMapping(const UIMeshMapping&) override {}
    bool chooseCloseHolesLevel(CloseHolesPreview&) override { return false; }
    void showMeshMetrics(const CmdMeshMetrics&) override {}

protected:
    QWidget* dialogParent() const override { return window_; }

private:
    QWidget* window_;
    QSettings settings_;
};

// Calls act on the open modal dialog of type D every few milliseconds until act returns true,
// while the returned timer lives.
template <class D>
std::unique_ptr<QTimer> whileModal(const std::function<bool(D&)>& act) {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(5);
    QTimer* raw = timer.get();
    QObject::connect(raw, &QTimer::timeout, [raw, act] {
        auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
        if (dialog && act(*dialog))
            raw->stop();
    });
    timer->start();
    return timer;
}

class ProgressRunners : public TempFolderTest {
protected:
    // Made before the window.
    QApplication& app = shell_test::application();
    QWidget window;
    ScriptedDialogs dialogs;
};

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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        dialogs.boxes.clear();
        testing::internal::CaptureStdout();
        const bool result =
            ui.runGuarded([&] { return ui.runWithProgress([&](ProgressCallback*) { return c.work(); }); });
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(result);
        EXPECT_EQ(printed.rfind(c.printed, 0), 0u) << printed;
        EXPECT_NE(printed.find(" sec (exit code 0)\n"), std::string::npos) << printed;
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

TEST_F(ProgressRunners, ProgressIsPassedOnOncePerWholePercent) {
    ParallelError error;
    std::vector<double> emitted;
    ProgressWorker worker(
        [](ProgressCallback* progress) {
            for (double value : {0.1, 0.5, 0.9, 1.0})
                progress->progress(value);
            return true;
        },
        &error);
    QObject::connect(&worker, &ProgressWorker::progressChanged,
                     [&](double value) { emitted.push_back(value); });
    testing::internal::CaptureStdout();
    worker.run();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("(exit code 1)"), std::string::npos);
    EXPECT_EQ(emitted, (std::vector<double>{0.1, 1.0}));
    EXPECT_TRUE(worker.result());
}

TEST_F(ProgressRunners, CancelDuringAPauseLeavesTheWaitAndAborts) {
    std::atomic<int> steps{0};
    const auto work = [&](ProgressCallback* progress) {
        for (int i = 0; i < 20000; ++i) {
            progress->progress(i / 200.0);
            ++steps;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    };
    bool sawWait = false;
    int stepsInPause = -1;
    auto driver = whileModal<ProgressDialog>([&](ProgressDialog& dialog) {
        if (!dialog.workerWaiting()) {
            if (steps.load() > 3)
                dialog.requestPause();
            return false;
        }
        // Waiting: no further steps until the cancel.
        sawWait = true;
        stepsInPause = steps.load();
        dialog.requestCancel();
        return true;
    });
    testing::internal::CaptureStdout();
    EXPECT_THROW(runWithProgress(&window, work), aborted);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: aborted by user\n"), std::string::npos);
    EXPECT_TRUE(sawWait);
    EXPECT_LT(steps.load(), 20000);
    EXPECT_LE(steps.load(), stepsInPause + 1);

    // A cancel without a pause stops the work just as cleanly.
    steps = 0;
    driver = whileModal<ProgressDialog>([&](ProgressDialog& dialog) {
        if (steps.load() < 3)
            return false;
        dialog.requestCancel();
        return true;
    });
    testing::internal::CaptureStdout();
    EXPECT_THROW(runWithProgress(&window, work), aborted);
    testing::internal::GetCapturedStdout();
    EXPECT_LT(steps.load(), 20000);
}

TEST_F(ProgressRunners, APauseShowsPausedAndTheResumeTheStageAgain) {
    ProgressDialog dialog(&window);
    dialog.setStatus("Aligning cameras...");
    dialog.pause();
    EXPECT_EQ(dialog.statusText(), "Paused");
    // A stage reported during the pause shows once the pause ends.
    dialog.setStatus("Estimating camera locations...");
    EXPECT_EQ(dialog.statusText(), "Paused");
    dialog.resume();
    EXPECT_EQ(dialog.statusText(), "Estimating camera locations...");
    dialog.show();
    QApplication::processEvents();
    EXPECT_TRUE(dialog.grab().save(QString(LUMAK_SCREENSHOT_DIR) + "/progress_dialog_resumed.png"));
    dialog.hide();
}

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
    worker.run();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(error.code.load(), AbortedError);
    // The lock is free again: a fresh pause takes it at once.
    worker.pause();
    EXPECT_TRUE(worker.isPaused());
    worker.resume();
}

// A job that records where it ran and may fail.
class RecordingCommand : public AbstractCommand {
public:
    explicit RecordingCommand(int scope, bool fails = false) : scope_(scope), fails_(fails) {}
    int scope() const override { return scope_; }
    bool processDocument(const std::shared_ptr<Workspace>&, ProgressCallback* progress) override {
        return record(-1, progress);
    }
    bool processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override {
        return record(chunk->key(), progress);
    }
    std::vector<int> ran;
    bool offGuiThread = true;

private:
    bool record(int key, ProgressCallback* progress) {
        offGuiThread = offGuiThread && QThread::currentThread() != qApp->thread();
        progress->progress(50);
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
    list.jobs = {{chunkJob, BatchJob::AllChunks, {}}, {documentJob, BatchJob::AllChunks, {}}};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ui.runGuarded([&] { return ui.runBatchProcessing(workspace, list); }));
    EXPECT_EQ(chunkJob->ran, (std::vector<int>{first->key(), second->key()}));
    EXPECT_EQ(documentJob->ran, (std::vector<int>{-1}));
    EXPECT_TRUE(chunkJob->offGuiThread && documentJob->offGuiThread);
    EXPECT_TRUE(dialogs.boxes.empty());

    auto failing = std::make_shared<RecordingCommand>(DocumentScope, true);
    list.jobs.insert(list.jobs.begin(), BatchJob{failing, BatchJob::AllChunks, {}});
    chunkJob->ran.clear();
    EXPECT_FALSE(ui.runGuarded([&] { return ui.runBatchProcessing(workspace, list); }));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: job failed\n"), std::string::npos);
    EXPECT_TRUE(chunkJob->ran.empty());
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Unexpected error");
}

class NetworkRunner : public ProgressRunners {
protected:
    void SetUp() override {
        ProgressRunners::SetUp();
        testing::internal::CaptureStdout();
        ASSERT_TRUE(server.bind("127.0.0.1:0", ControlServer::kDefaultPort));
        server.start();
        settings =
            std::make_unique<QSettings>(QString::fromStdString(path("settings.ini")), QSettings::IniFormat);
        settings->setValue("main/network_host", "127.0.0.1");
        settings->setValue("main/network_port", server.localPort());
        settings->setValue("main/network_path", QString::fromStdString(dir_.string()));
        workspace->setPath(path("scan.lkz"));
        align.name = "AlignCameras";
        align.chunks = {0};
    }
    void TearDown() override {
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
    const std::vector<BatchTaskSpec> none;
    EXPECT_FALSE(progress_workers::runNetworkProcessing(&window, *settings, workspace, &none, 20));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "No tasks created");
    EXPECT_EQ(dialogs.boxes[0].parent, &window);

    const std::vector<BatchTaskSpec> tasks{align};
    settings->setValue("main/network_host", "");
    EXPECT_FALSE(progress_workers::runNetworkProcessing(&window, *settings, workspace, &tasks, 20));
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[1].text, "Network server is not set");

    int closedPort = 0;
    {
        ControlServer closed(&queue);
        ASSERT_TRUE(closed.bind("127.0.0.1:0", ControlServer::kDefaultPort));
        closedPort = closed.localPort();
    }
    settings->setValue("main/network_host", "127.0.0.1");
    settings->setValue("main/network_port", closedPort);
    EXPECT_FALSE(progress_workers::runNetworkProcessing(&window, *settings, workspace, &tasks, 20));
    ASSERT_EQ(dialogs.boxes.size(), 3u);
    EXPECT_EQ(dialogs.boxes[2].text, "Can't connect to server");
    EXPECT_EQ(queue.batchById(0), nullptr);
}

TEST_F(NetworkRunner, TheBatchIsSentFollowedAndItsEndIsTheResult) {
    const std::vector<BatchTaskSpec> tasks{align};
    // Aborted from the dialog: the batch ends aborted on the server, and the run is not a success.
    auto driver = whileModal<NetworkProgressDialog>([&](NetworkProgressDialog& dialog) {
        if (!queue.batchById(0))
            return false;
        dialog.requestAbort();
        return true;
    });
    EXPECT_FALSE(progress_workers::runNetworkProcessing(&window, *settings, workspace, &tasks, 20));
    EXPECT_TRUE(dialogs.boxes.empty());
    ASSERT_NE(queue.batchById(0), nullptr);
    EXPECT_EQ(queue.batchById(0)->status(), StatusAborted);

    // Disconnected: the batch goes on without this client; without a task list the project's
    // batch is followed.
    driver = whileModal<NetworkProgressDialog>([&](NetworkProgressDialog& dialog) {
        if (!queue.batchById(1))
            return false;
        dialog.requestDisconnect();
        return true;
    });
    EXPECT_FALSE(progress_workers::runNetworkProcessing(&window, *settings, workspace, &tasks, 20));
    ASSERT_NE(queue.batchById(1), nullptr);
    EXPECT_NE(queue.batchById(1)->status(), StatusAborted);
    driver = whileModal<NetworkProgressDialog>([&](NetworkProgressDialog& dialog) {
        dialog.requestDisconnect();
        return true;
    });
    EXPECT_FALSE(progress_workers::runNetworkProcessing(&window, *settings, workspace, nullptr, 20));
    EXPECT_TRUE(dialogs.boxes.empty());
}

}  // namespace progress_workers_test
