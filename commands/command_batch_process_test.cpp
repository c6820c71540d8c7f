/*
 * Drives the batch command with stub jobs that write into a log, under services that count saves,
 * successes and failures. Tests put jobs straight into the program-wide list, run execDocument,
 * and compare the log, the counters and the messages. The list is static and shared by all batch
 * commands, so jobs left by one reach the next, and the fixture empties it before and after each
 * test. The network tests use factory-made commands instead, and read the records either built
 * directly or caught by services that store them.
 */
#include "commands/command_batch_process.h"

#include <gtest/gtest.h>
#include <QSettings>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/batch_parameter.h"
#include "commands/command_kinds.h"
#include "commands/command_services_test_util.h"
#include "commands/command_types.h"
#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "tasks/batch_task_records.h"
#include "tasks/network_data_root.h"

namespace batch_process_test {

// Records every run and settings load into one shared log; fails on the chunks it is told to.
class LoggingCommand : public AbstractCommand {
public:
    // Keeps a reference to the log, not a copy, so the log must outlive every job that holds the
    // command.
    LoggingCommand(std::vector<std::string>& log, std::string name, int scope,
                   std::set<std::int32_t> failOn = {})
        : log_(log), name_(std::move(name)), scope_(scope), failOn_(std::move(failOn)) {}
    // The base answers NoScope for a class without a row in the command table, and
    // filesToWriteInDocument passes over the files of such a job.
    int scope() const override { return scope_; }
    // Jobs get their parameters before the batch starts, so being asked for them during a run is
    // itself a test failure.
    bool configureChunk(const std::shared_ptr<Chunk>&) override {
        ADD_FAILURE() << "configured in a batch";
        return false;
    }
    bool processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback*) override {
        log_.push_back(name_ + " " + std::to_string(chunk->key()));
        return failOn_.count(chunk->key()) == 0;
    }
    bool processDocument(const std::shared_ptr<Workspace>&, ProgressCallback*) override {
        log_.push_back(name_);
        return true;
    }
    void loadSettings(QSettings&) override { log_.push_back(name_ + " settings"); }

private:
    std::vector<std::string>& log_;
    std::string name_;
    int scope_;
    std::set<std::int32_t> failOn_;
};

class BatchProcessTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        settings =
            std::make_unique<QSettings>(QString::fromStdString(path("settings.ini")), QSettings::IniFormat);
        ui = std::make_unique<HeadlessUiServices>(*settings);
        workspace = Workspace::create();
        for (int c = 0; c < 3; ++c)
            chunks.push_back(workspace->createChunk());
        ui->setWorkspace(workspace);
        // The list outlives every command: start each test from an empty one.
        CommandBatchProcess().list->jobs.clear();
    }
    void TearDown() override {
        // The jobs go while the log and the services they point to still exist; the static list
        // would otherwise carry them into the next test.
        CommandBatchProcess().list->jobs.clear();
        // The store writes its file when it goes: before the folder is removed.
        ui.reset();
        settings.reset();
        TempFolderTest::TearDown();
    }
    std::shared_ptr<LoggingCommand> logging(const std::string& name, int scope,
                                            std::set<std::int32_t> failOn = {}) {
        return std::make_shared<LoggingCommand>(log, name, scope, std::move(failOn));
    }

    std::unique_ptr<QSettings> settings;
    std::unique_ptr<HeadlessUiServices> ui;
    std::shared_ptr<Workspace> workspace;
    std::vector<std::shared_ptr<Chunk>> chunks;
    std::vector<std::string> log;
};

TEST_F(BatchProcessTest, RunsJobsInOrderOverTheirChunksAndSavesBetweenSteps) {
    workspace->setPath(path("batch.lkz"));
    CommandBatchProcess command;
    command.setServices(*ui);
    // a and b are the first and third chunks; the second is in no selection and must not turn up
    // in the log.
    const std::int32_t a = chunks[0]->key(), b = chunks[2]->key();
    command.list->jobs.push_back({logging("align", ChunkScope, {b}), BatchJob::Selection, {a, b}});
    command.list->jobs.push_back({logging("merge", DocumentScope), BatchJob::AllChunks, {}});
    // One failed chunk does not fail the batch: align fails on b, merge still runs and
    // execDocument returns true. The counts below come out as 2 succeeded (align on a, merge) and
    // 1 failed (align on b).
    ASSERT_TRUE(command.execDocument(workspace));
    // Both settings entries lead because configureDocument loads every job's settings before the
    // first job runs. merge appears once, as a document job is not repeated for each chunk.
    const std::vector<std::string> expected = {"align settings", "merge settings",
                                               "align " + std::to_string(a), "align " + std::to_string(b),
                                               "merge"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(ui->batchSucceeded, 2);
    EXPECT_EQ(ui->batchFailed, 1);
    // No key yet: saving starts on. One save before each of the three steps, one after the last.
    EXPECT_TRUE(command.list->saveProject);
    EXPECT_EQ(ui->batchSaves, 4);
    EXPECT_TRUE(std::filesystem::exists(path("batch.lkz")));
    EXPECT_EQ(settings->value("main/batch_save_project").toBool(), true);
    EXPECT_TRUE(ui->messages.empty());

    // Saving off: nothing saved.
    settings->setValue("main/batch_save_project", 0);
    ui->batchSaves = 0;
    ASSERT_TRUE(served(*ui, CommandBatchProcess()).execDocument(workspace));
    EXPECT_EQ(ui->batchSaves, 0);
}

TEST_F(BatchProcessTest, AFailedSaveEndsTheBatchBeforeItsStep) {
    // The folder of the project is gone: the save before the first step fails.
    workspace->setPath(path("gone/batch.lkz"));
    CommandBatchProcess command;
    command.setServices(*ui);
    command.list->jobs.push_back({logging("align", ChunkScope), BatchJob::AllChunks, {}});
    command.list->jobs.push_back({logging("merge", DocumentScope), BatchJob::AllChunks, {}});
    testing::internal::CaptureStdout();
    EXPECT_FALSE(command.execDocument(workspace));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(log, (std::vector<std::string>{"align settings", "merge settings"}));
    // The failed attempt is counted too, so 1 means the batch stopped there and did not go on to
    // another step.
    EXPECT_EQ(ui->batchSaves, 1);
    EXPECT_EQ(ui->batchSucceeded + ui->batchFailed, 0);
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text, "Unexpected error");
}

TEST_F(BatchProcessTest, SavingWithoutAProjectPathAsksForOneAndCancelRunsNothing) {
    CommandBatchProcess command;
    command.setServices(*ui);
    command.list->jobs.push_back({logging("align", ChunkScope), BatchJob::AllChunks, {}});
    // Saving is on by default and the workspace has no path, so runDocumentWithProgress asks for
    // one; no answer is queued, and the file dialog then counts as cancelled.
    EXPECT_FALSE(command.execDocument(workspace));
    ASSERT_EQ(ui->fileDialogsShown.size(), 1u);
    EXPECT_EQ(log, (std::vector<std::string>{"align settings"}));

    // Saving off: no path is needed.
    settings->setValue("main/batch_save_project", false);
    log.clear();
    EXPECT_TRUE(command.execDocument(workspace));
    // One settings entry and one run for each of the 3 chunks, 4 in all. The same command sees the
    // new flag because configureDocument reads it on each run.
    EXPECT_EQ(log.size(), 1u + chunks.size());
    EXPECT_EQ(ui->batchSaves, 0);
}

TEST_F(BatchProcessTest, EmptyListAndCancelledDialog) {
    // With no answer queued the batch dialog counts as accepted, so the run gets as far as the
    // check for jobs.
    EXPECT_FALSE(served(*ui, CommandBatchProcess()).execDocument(workspace));
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text, "No jobs created");
    EXPECT_TRUE(CommandBatchProcess::programList()->jobs.empty());

    // Jobs added before a cancel are there for the next command; the flag is not written.
    settings->remove("main/batch_save_project");
    {
        CommandBatchProcess first;
        first.setServices(*ui);
        first.list->jobs.push_back({logging("a", ChunkScope), BatchJob::AllChunks, {}});
        first.list->jobs.push_back({logging("b", DocumentScope), BatchJob::AllChunks, {}});
        ui->dialogAnswers.push_back(false);
        EXPECT_FALSE(first.execDocument(workspace));
    }
    // The accepted run above stored the flag although its list was empty, hence the removal; a
    // cancelled run returns before that write.
    EXPECT_FALSE(settings->contains("main/batch_save_project"));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(CommandBatchProcess().list->jobs.size(), 2u);
}

TEST_F(BatchProcessTest, PruningDropsKeysOfRemovedChunksOnly) {
    CommandBatchProcess command;
    command.setServices(*ui);
    const std::int32_t a = chunks[0]->key(), b = chunks[1]->key(), c = chunks[2]->key();
    command.list->jobs.push_back({logging("x", ChunkScope), BatchJob::Selection, {a, b}});
    command.list->jobs.push_back({logging("y", ChunkScope), BatchJob::Selection, {b}});
    command.list->jobs.push_back({logging("z", ChunkScope), BatchJob::AllChunks, {b, c}});
    // The fixture still holds this chunk in its own vector, so pruning has to go by what the
    // workspace contains.
    workspace->removeChunk(b);
    pruneBatchJobChunks(*ui);
    EXPECT_EQ(command.list->jobs[0].chunks, (std::set<std::int32_t>{a}));
    EXPECT_TRUE(command.list->jobs[1].chunks.empty());
    // Pruning rewrites only the keys. A selection that goes from {b} to empty stays a selection
    // and does not turn into all chunks.
    EXPECT_EQ(command.list->jobs[1].target, BatchJob::Selection);
    // Keys are pruned whatever the target is: {b, c} becomes {c} in an AllChunks job too.
    EXPECT_EQ(command.list->jobs[2].chunks, (std::set<std::int32_t>{c}));
}

TEST_F(BatchProcessTest, NetworkRecordsOfTheWholeListInJobOrder) {
    CommandBatchProcess command;
    command.setServices(*ui);
    command.list->jobs.push_back({createCommand(37), BatchJob::Selection, {chunks[1]->key()}});
    command.list->jobs.push_back({createCommand(40), BatchJob::AllChunks, {}});
    command.list->jobs.push_back({createCommand(36), BatchJob::AllChunks, {}});
    // The Save Project job's record carries the name it saves to, which a node saves a copy under.
    const QList<BatchParameter*> saveParameters = command.list->jobs[1].command->batchParameters();
    ASSERT_EQ(saveParameters.size(), 1);
    saveParameters[0]->currentValue = QString::fromStdString(path("copy.lkz"));
    command.list->jobs[1].command->applyBatchParameters();
    std::vector<BatchTaskSpec> records;
    ASSERT_TRUE(command.createDocumentJobs(records, workspace));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].name, "OptimizeCameras");
    EXPECT_EQ(records[0].chunks, (std::set<std::int32_t>{chunks[1]->key()}));
    EXPECT_EQ(records[1].name, "SaveProject");
    ASSERT_EQ(records[1].params.count("path"), 1u);
    EXPECT_EQ(records[1].params.at("path").toString(), path("copy.lkz"));
    EXPECT_TRUE(records[1].chunks.empty());
    EXPECT_TRUE(records[1].frames.empty());
    EXPECT_EQ(records[2].name, "MergeChunks");

    // Taskless, yet sent: an unpacked project with network processing on.
    EXPECT_FALSE(command.useNetwork(workspace));
    workspace->setPath(path("p.lkx"));
    settings->setValue("main/network_enable", true);
    // This needs both the .lkx path and the setting. The base would also want a task, which this
    // command lacks, so its override asks only networkApplies.
    EXPECT_TRUE(command.useNetwork(workspace));
}

// Network processing that records what the batch sends instead of sending it.
class SentRecords : public HeadlessUiServices {
public:
    using HeadlessUiServices::HeadlessUiServices;
    bool runNetworkProcessing(const std::shared_ptr<Workspace>&,
                              const std::vector<BatchTaskSpec>& records) override {
        sent = records;
        return true;
    }
    // The project is taken as saved: the records are what is looked at.
    bool hasUnsavedChanges(const std::shared_ptr<Workspace>&) override { return false; }
    std::vector<BatchTaskSpec> sent;
};

// A batch sent to the network carries its jobs' paths relative to the network root, as a single
// command's do: the nodes place them under their own root.
TEST_F(BatchProcessTest, ANetworkBatchSendsItsPathsUnderTheRoot) {
    std::filesystem::create_directories(path("root/copies"));
    settings->setValue("main/network_enable", true);
    settings->setValue("main/network_path", QString::fromStdString(path("root")));
    // The data root outlives the test, so the value found here is kept and put back after the run.
    const std::string previousRoot = networkDataRoot();
    setNetworkDataRoot(std::string());
    SentRecords network(*settings);
    network.setWorkspace(workspace);
    workspace->setPath(path("root/p.lkx"));
    CommandBatchProcess command;
    command.setServices(network);
    command.list->jobs.push_back({createCommand(40), BatchJob::AllChunks, {}});
    const QList<BatchParameter*> saveParameters = command.list->jobs[0].command->batchParameters();
    ASSERT_EQ(saveParameters.size(), 1);
    saveParameters[0]->currentValue = QString::fromStdString(path("root/copies/q.lkz"));
    command.list->jobs[0].command->applyBatchParameters();
    // Goes the whole way through configuration, the write gate and runNetworkJobs, ending in the
    // override that stores the records.
    EXPECT_TRUE(command.execDocument(workspace));
    for (const auto& message : network.messages)
        ADD_FAILURE() << message.text.toStdString();
    setNetworkDataRoot(previousRoot);
    ASSERT_EQ(network.sent.size(), 1u);
    ASSERT_EQ(network.sent[0].params.count("path"), 1u);
    // The file root/copies/q.lkz lies under the folder set as main/network_path, so only the part
    // after that folder is sent.
    EXPECT_EQ(network.sent[0].params.at("path").toString(), "copies/q.lkz");
    // Only the path in the record is shortened; the workspace keeps its own full path.
    EXPECT_EQ(workspace->path(), path("root/p.lkx"));
}

}  // namespace batch_process_test
