/*
 * Tests the batch runner without a window, using scripted commands and a counting save in place of
 * real work. WorkerRun sets up one worker over a list and records its signals, its saves and its
 * printed output; most cases then call run() on the test thread and compare the whole sequence of
 * updates. The last case uses a second thread, since a held pause needs one thread to wait and
 * another to release it. Lists and workspaces belong to the tests and have to outlive the run.
 */
#include "gui/dialogs/batch/batch_progress_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>
#include <tuple>

#include <QCoreApplication>

#include "commands/batch_list.h"
#include "commands/command.h"
#include "document/chunk.h"
#include "document/workspace.h"
#include "gui/shell/shell_test_application.h"
#include "tasks/task.h"

namespace batch_progress_worker_test {

// A command whose steps answer from a script: one result per call (true once it runs out), an
// exception to throw at a given call, and progress reports of its own.
class ScriptedCommand : public AbstractCommand {
public:
    // An empty script makes every step succeed, which suits the cases that look at saves or order
    // alone.
    explicit ScriptedCommand(int scope, std::vector<bool> results = {})
        : scope_(scope), results_(std::move(results)) {}
    int scope() const override { return scope_; }
    bool processDocument(const std::shared_ptr<Workspace>& workspace, ProgressCallback* progress) override {
        documents.push_back(workspace);
        return step(progress);
    }
    bool processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override {
        // The key is noted before the step runs, so a chunk whose step throws is still listed as
        // begun.
        chunks.push_back(chunk->key());
        return step(progress);
    }

    std::function<void()> raise;  // called at the first step when set
    std::vector<double> reports;
    std::vector<int> chunks;
    std::vector<std::shared_ptr<Workspace>> documents;

private:
    // Reports come first, then raise, then the scripted result. A report that throws, as after a
    // cancel, therefore skips the rest, and a throwing raise leaves the call uncounted.
    bool step(ProgressCallback* progress) {
        for (const double percent : reports)
            progress->progress(percent);
        if (raise)
            raise();
        const std::size_t call = calls_++;
        return call < results_.size() ? results_[call] : true;
    }
    int scope_;
    std::vector<bool> results_;
    std::size_t calls_ = 0;
};

// The save between steps: counted; fails from call failFrom on (0-based) when set.
class CountingSave : public AbstractTask {
public:
    bool applyToDocument(const std::shared_ptr<Workspace>&, ProgressCallback*) override {
        // The count rises on a failed save too. With failFrom 1 the first call compares 0 < 1 and
        // succeeds, the second compares 1 < 1 and fails, and count ends at 2.
        return (*count)++ < failFrom;
    }
    // Points at the WorkerRun's counter, so the total carries over when the worker replaces one
    // save task by another.
    int* count;
    int failFrom;
};

using Update = std::tuple<int, int, int, int>;

// One worker over a list on the test thread, with its signals recorded.
struct WorkerRun {
    // The default failSaveFrom is far above the saves a test can reach, so no save fails unless a
    // case asks for it. The worker keeps a pointer to list, which must not be a temporary.
    explicit WorkerRun(const std::shared_ptr<Workspace>& workspace, const BatchList& list,
                       int failSaveFrom = 1 << 30) {
        shell_test::application();
        worker.workspace = workspace;
        worker.batch = &list;
        worker.error = &error;
        // The worker calls this factory once at the start of a run, even when nothing will be
        // saved, and again when the project's path changes. savePath therefore holds the latest
        // path asked for, not proof that a save took place.
        worker.saveTask = [this, failSaveFrom](const std::string& path, int compression) {
            savePath = path;
            saveCompression = compression;
            auto save = std::make_unique<CountingSave>();
            save->count = &saves;
            save->failFrom = failSaveFrom;
            return save;
        };
        // fetch_add returns the value before the addition, so a run reads 0 at its start and 2500
        // at its end and prints 2.5 sec.
        worker.clock = [this] { return ticks.fetch_add(2500); };
        // These connections name no receiver, so the lambdas run at once on the emitting thread
        // and the records are complete when run() returns.
        QObject::connect(&worker, &BatchProgressWorker::jobUpdated,
                         [this](int job, int done, int failed, int total) {
                             updates.emplace_back(job, done, failed, total);
                         });
        QObject::connect(&worker, &BatchProgressWorker::progressChanged,
                         [this](double p) { percents.push_back(p); });
        QObject::connect(&worker, &BatchProgressWorker::finished, [this] { ++finished; });
    }
    void run() {
        testing::internal::CaptureStdout();
        worker.run();
        out = testing::internal::GetCapturedStdout();
    }

    BatchProgressWorker worker;
    ParallelError error;
    // Atomic because the clock is read on whichever thread runs the worker.
    std::atomic<std::int64_t> ticks{0};
    std::vector<Update> updates;
    std::vector<double> percents;
    int finished = 0;
    int saves = 0;
    std::string savePath;
    int saveCompression = -1;
    std::string out;
};

// Keys are appended in creation order, which is the order the tests expect an AllChunks job to
// follow.
std::shared_ptr<Workspace> workspaceWithChunks(int count, std::vector<int>& keys) {
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    for (int i = 0; i < count; ++i)
        keys.push_back(workspace->createChunk()->key());
    return workspace;
}

TEST(BatchProgressWorker, ReportsEveryJobBeforeAndAfterEachStep) {
    std::vector<int> keys;
    const std::shared_ptr<Workspace> workspace = workspaceWithChunks(3, keys);
    auto document = std::make_shared<ScriptedCommand>(DocumentScope, std::vector<bool>{true});
    auto failingDocument = std::make_shared<ScriptedCommand>(DocumentScope, std::vector<bool>{false});
    // One false in the middle shows that a failed step does not stop the chunks after it.
    auto chunkJob = std::make_shared<ScriptedCommand>(ChunkScope, std::vector<bool>{true, false, true});
    auto selection = std::make_shared<ScriptedCommand>(ChunkScope);
    auto gone = std::make_shared<ScriptedCommand>(ChunkScope);
    BatchList list;
    list.jobs = {{document, BatchJob::AllChunks, {}},
                 {failingDocument, BatchJob::AllChunks, {}},
                 {chunkJob, BatchJob::AllChunks, {}},
                 {selection, BatchJob::Selection, {}},
                 {gone, BatchJob::Selection, {keys[2], 999}}};
    WorkerRun run(workspace, list);
    run.run();
    // Each job opens with zero counts and adds one entry per step: the three-chunk job gives four
    // entries and ends at 2 done and 1 failed of 3. The selection without keys has no steps, so
    // its opening 0 of 0 is its single entry.
    EXPECT_EQ(run.updates, (std::vector<Update>{{0, 0, 0, 1},
                                                {0, 1, 0, 1},
                                                {1, 0, 0, 1},
                                                {1, 0, 1, 1},
                                                {2, 0, 0, 3},
                                                {2, 1, 0, 3},
                                                {2, 1, 1, 3},
                                                {2, 2, 1, 3},
                                                {3, 0, 0, 0},
                                                {4, 0, 0, 1},
                                                {4, 1, 0, 1}}));
    EXPECT_EQ(chunkJob->chunks, keys);
    EXPECT_TRUE(selection->chunks.empty());
    // Keys without a chunk are skipped.
    EXPECT_EQ(gone->chunks, std::vector<int>{keys[2]});
    // True although two steps failed: the result tells that the loop reached its end, not that
    // each step succeeded.
    EXPECT_TRUE(run.worker.result());
    EXPECT_EQ(run.error.code.load(), NoParallelError);
    EXPECT_EQ(run.finished, 1);
    // Saving is off: no save, whatever the path.
    EXPECT_EQ(run.saves, 0);
    EXPECT_NE(run.out.find("Finished processing in 2.5 sec (exit code 0)\n"), std::string::npos) << run.out;
}

TEST(BatchProgressWorker, DocumentJobsRunOnTheCurrentWorkspace) {
    std::vector<int> keys;
    const std::shared_ptr<Workspace> given = workspaceWithChunks(1, keys);
    const std::shared_ptr<Workspace> current = Workspace::create();
    auto document = std::make_shared<ScriptedCommand>(DocumentScope);
    auto chunkJob = std::make_shared<ScriptedCommand>(ChunkScope);
    BatchList list;
    list.jobs = {{document, BatchJob::AllChunks, {}}, {chunkJob, BatchJob::AllChunks, {}}};
    WorkerRun run(given, list);
    // The two workspaces differ in content as well: current has no chunks, so the chunk job can
    // find its key only in given.
    run.worker.currentWorkspace = [&] { return current; };
    run.run();
    ASSERT_EQ(document->documents.size(), 1u);
    EXPECT_EQ(document->documents[0], current);
    EXPECT_EQ(chunkJob->chunks, keys);
}

TEST(BatchProgressWorker, SavesBeforeEveryStepAndAfterTheLastWhenThereIsAPath) {
    struct Case {
        bool saveProject;
        const char* path;
        int saves;
    };
    // Three chunks make four saves: one before each and one after the last. With an empty path, or
    // with saving off, there are none.
    for (const Case& c :
         {Case{true, "/tmp/project.lkx", 4}, Case{true, "", 0}, Case{false, "/tmp/project.lkx", 0}}) {
        std::vector<int> keys;
        const std::shared_ptr<Workspace> workspace = workspaceWithChunks(3, keys);
        workspace->setPath(c.path);
        BatchList list;
        list.saveProject = c.saveProject;
        list.compression = 3;
        list.jobs = {{std::make_shared<ScriptedCommand>(ChunkScope), BatchJob::AllChunks, {}}};
        WorkerRun run(workspace, list);
        run.run();
        EXPECT_EQ(run.saves, c.saves) << c.path << " " << c.saveProject;
        // Holds for the cases without a save as well, because the task is built before the worker
        // decides whether to use it.
        EXPECT_EQ(run.savePath, c.path);
        EXPECT_EQ(run.saveCompression, 3);
    }
}

// A job that saved the project under another name moved it: the saves after it write that file.
TEST(BatchProgressWorker, TheSavesAfterAJobThatMovedTheProjectWriteItsNewFile) {
    std::vector<int> keys;
    const std::shared_ptr<Workspace> workspace = workspaceWithChunks(1, keys);
    workspace->setPath("/tmp/project.lkz");
    auto moving = std::make_shared<ScriptedCommand>(DocumentScope, std::vector<bool>{true});
    // The path changes inside the step, after the save that came before it and ahead of the final
    // one.
    moving->raise = [&] { workspace->setPath("/tmp/moved.lkz"); };
    BatchList list;
    list.saveProject = true;
    list.jobs = {{moving, BatchJob::AllChunks, {}}};
    WorkerRun run(workspace, list);
    run.run();
    // One save before the job, for the old path, and one after it. They come from two task objects
    // that share one counter.
    EXPECT_EQ(run.saves, 2);
    EXPECT_EQ(run.savePath, "/tmp/moved.lkz");
}

TEST(BatchProgressWorker, AFailedSaveFailsItsStepAndEndsTheBatch) {
    std::vector<int> keys;
    const std::shared_ptr<Workspace> workspace = workspaceWithChunks(3, keys);
    workspace->setPath("/tmp/project.lkx");
    auto chunkJob = std::make_shared<ScriptedCommand>(ChunkScope);
    auto later = std::make_shared<ScriptedCommand>(DocumentScope);
    BatchList list;
    list.saveProject = true;
    list.jobs = {{chunkJob, BatchJob::AllChunks, {}}, {later, BatchJob::AllChunks, {}}};
    // The save before the second chunk fails.
    WorkerRun run(workspace, list, 1);
    run.run();
    EXPECT_EQ(chunkJob->chunks, std::vector<int>{keys[0]});
    EXPECT_TRUE(later->documents.empty());
    // The last entry counts the second chunk as failed although its command never ran: the failed
    // save is charged to the step it came before. The batch then ends, so the third chunk and the
    // next job leave no trace.
    EXPECT_EQ(run.updates, (std::vector<Update>{{0, 0, 0, 3}, {0, 1, 0, 3}, {0, 1, 1, 3}}));
    EXPECT_EQ(run.saves, 2);
    EXPECT_EQ(run.error.code.load(), OtherError);
    EXPECT_FALSE(run.worker.result());
    EXPECT_NE(run.out.find("Error: project not saved: /tmp/project.lkx\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("(exit code 1)\n"), std::string::npos);

    // The last save failing ends the batch the same way, after every step ran.
    auto only = std::make_shared<ScriptedCommand>(DocumentScope);
    BatchList one;
    one.saveProject = true;
    one.jobs = {{only, BatchJob::AllChunks, {}}};
    // Save 0 comes before the one step and save 1 after it, so here it is the final save that
    // fails.
    WorkerRun last(workspace, one, 1);
    last.run();
    EXPECT_EQ(only->documents.size(), 1u);
    EXPECT_EQ(last.saves, 2);
    EXPECT_EQ(last.error.code.load(), OtherError);
}

TEST(BatchProgressWorker, AnExceptionEndsTheBatchWithTheCodeOfItsClass) {
    struct Case {
        std::function<void()> raise;
        int code;
        const char* line;
    };
    // The first three classes have codes of their own, and other standard exceptions share
    // OtherError. The thrown int derives from no exception class, so it takes the worker's
    // catch-all path and has no message to print.
    const std::vector<Case> cases{
        {[] { throw aborted(); }, AbortedError, "Error: aborted by user\n"},
        {[] { throw std::bad_alloc(); }, OutOfMemoryError, "Error: std::bad_alloc\n"},
        {[] { throw opencl_not_found(); }, OpenClError, "Error: opencl not found\n"},
        {[] { throw std::runtime_error("broken"); }, OtherError, "Error: broken\n"},
        {[] { throw 7; }, OtherError, "Error: Unknown exception\n"},
    };
    for (const Case& c : cases) {
        std::vector<int> keys;
        const std::shared_ptr<Workspace> workspace = workspaceWithChunks(2, keys);
        workspace->setPath("/tmp/project.lkx");
        auto failing = std::make_shared<ScriptedCommand>(ChunkScope);
        failing->raise = c.raise;
        auto later = std::make_shared<ScriptedCommand>(DocumentScope);
        BatchList list;
        list.saveProject = true;
        list.jobs = {{failing, BatchJob::AllChunks, {}}, {later, BatchJob::AllChunks, {}}};
        WorkerRun run(workspace, list);
        run.run();
        EXPECT_EQ(run.error.code.load(), c.code) << c.line;
        EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("(exit code 1)\n"), std::string::npos);
        // One step began; no further step and no final save.
        EXPECT_EQ(failing->chunks, std::vector<int>{keys[0]});
        EXPECT_TRUE(later->documents.empty());
        // The save made before the step that threw.
        EXPECT_EQ(run.saves, 1);
        // The step that threw counts neither as done nor as failed, so just the opening update was
        // sent.
        EXPECT_EQ(run.updates, std::vector<Update>{Update(0, 0, 0, 2)});
        EXPECT_EQ(run.finished, 1);
    }
}

TEST(BatchProgressWorker, PassesProgressOnOncePerWholePercentAcrossSteps) {
    std::vector<int> keys;
    const std::shared_ptr<Workspace> workspace = workspaceWithChunks(2, keys);
    auto chunkJob = std::make_shared<ScriptedCommand>(ChunkScope);
    // Traced from the initial -1: 0.1 passes as a new 0, while 0.5 and 0.99 are still 0; 1.0
    // passes and 1.9 does not; 2.0 and 50.3 pass, and 50.7 is still 50.
    chunkJob->reports = {0.1, 0.5, 0.99, 1.0, 1.9, 2.0, 50.3, 50.7};
    BatchList list;
    list.jobs = {{chunkJob, BatchJob::AllChunks, {}}};
    WorkerRun run(workspace, list);
    run.run();
    // The second step starts at 0.1 against the first's 50.7: a new whole percent. Its 50.3 is not.
    EXPECT_EQ(run.percents, (std::vector<double>{0.1, 1.0, 2.0, 50.3, 0.1, 1.0, 2.0, 50.3}));
    // Below zero, the first report is passed on; -0.5 truncates to the same 0 as 0.1 does.
    auto negative = std::make_shared<ScriptedCommand>(ChunkScope);
    // -0.5 passes because it truncates to 0 against the initial -1, and 0.4 is then held back as
    // the same 0.
    negative->reports = {-0.5, 0.4};
    BatchList one;
    one.jobs = {{negative, BatchJob::Selection, {keys[0]}}};
    WorkerRun first(workspace, one);
    first.run();
    EXPECT_EQ(first.percents, std::vector<double>{-0.5});
}

TEST(BatchProgressWorker, StageTextsAreCopiedBeforeTheyCrossThreads) {
    shell_test::application();
    BatchProgressWorker worker;
    QString received;
    QObject receiver;
    // A queued connection delays delivery to the event loop even on one thread, which leaves time
    // to overwrite the buffer before the slot runs.
    QObject::connect(
        &worker, &BatchProgressWorker::statusChanged, &receiver,
        [&](const QString& text) { received = text; }, Qt::QueuedConnection);
    BatchProgressWorker::Progress progress(&worker);
    char buffer[32];
    std::strcpy(buffer, "Building mesh...");
    testing::internal::CaptureStdout();
    progress.status(buffer);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Building mesh...\n");
    // Overwritten after the signal and before its delivery; a text still tied to the buffer would
    // arrive changed.
    std::strcpy(buffer, "overwritten");
    QCoreApplication::processEvents();
    EXPECT_EQ(received, "Building mesh...");
}

// On a thread of its own: a pause holds the batch at its next report and
// a cancel wakes it and ends the batch as aborted. The run ThreadSanitizer checks.
TEST(BatchProgressWorker, CancelWhilePausedWakesTheBatchAndEndsItAsAborted) {
    std::vector<int> keys;
    const std::shared_ptr<Workspace> workspace = workspaceWithChunks(2, keys);
    auto chunkJob = std::make_shared<ScriptedCommand>(ChunkScope);
    chunkJob->reports = {10, 20, 30};
    BatchList list;
    list.jobs = {{chunkJob, BatchJob::AllChunks, {}}};
    WorkerRun run(workspace, list);
    std::atomic<bool> waiting{false};
    std::atomic<int> resumed{0};
    // Direct, because the worker object belongs to the test thread, which runs no event loop here:
    // a queued call would not arrive and the loop below would spin for good.
    QObject::connect(
        &run.worker, &BatchProgressWorker::paused, &run.worker, [&] { waiting.store(true); },
        Qt::DirectConnection);
    QObject::connect(
        &run.worker, &BatchProgressWorker::resumed, &run.worker, [&] { resumed.fetch_add(1); },
        Qt::DirectConnection);
    // Paused before the thread starts, so the very first report, 10, is certain to find the gate
    // shut.
    run.worker.pause();
    testing::internal::CaptureStdout();
    std::thread batch([&run] { run.worker.run(); });
    // waiting is set just before the batch takes the lock, so abort() may come slightly earlier
    // than the wait itself. The outcome is the same: the cancel flag is set before the gate opens
    // and is read after it.
    while (!waiting.load())
        std::this_thread::yield();
    // Called on the thread that called pause(), as the mutex requires of its unlock.
    run.worker.abort();
    // Joined before the records are read, since the batch thread writes them without a lock.
    batch.join();
    run.out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(run.error.code.load(), AbortedError);
    // The wake-up is reported even though the batch is about to stop, so each paused has its
    // resumed.
    EXPECT_EQ(resumed.load(), 1);
    // The throw came out of the first step's first report, so the second chunk was never begun.
    EXPECT_EQ(chunkJob->chunks, std::vector<int>{keys[0]});
    EXPECT_NE(run.out.find("Error: aborted by user\n"), std::string::npos) << run.out;
}

}  // namespace batch_progress_worker_test
