#include "commands/command.h"

#include <new>
#include <stdexcept>

#include <gtest/gtest.h>
#include <QSettings>
#include <QTemporaryDir>

#include "commands/command_types.h"
#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/workspace.h"
#include "foundation/progress.h"
#include "tasks/task.h"

namespace command_test {

// A task of a chosen level that records where it ran and how progress was split.
class RecordingTask : public AbstractTask {
public:
    explicit RecordingTask(int level) : level_(level) {}
    int level() const override { return level_; }
    std::string name() const override { return "Recording"; }
    bool applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback*) override {
        frames.push_back(frame->key());
        return true;
    }
    bool applyToChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override {
        if (level_ != ChunkLevel)
            return AbstractTask::applyToChunk(chunk, progress);
        ++chunkRuns;
        return true;
    }
    bool applyToDocument(const std::shared_ptr<Workspace>&, ProgressCallback*) override {
        ++documentRuns;
        return true;
    }
    std::vector<std::int32_t> frames;
    int chunkRuns = 0;
    int documentRuns = 0;

private:
    int level_;
};

class RecordingCommand : public AbstractCommand {
public:
    RecordingCommand(int level, std::set<std::size_t> selection)
        : task_(level), selection_(std::move(selection)) {}
    AbstractTask* task() override { return &task_; }
    std::set<std::size_t> frameSelection() const override { return selection_; }
    RecordingTask task_;

private:
    std::set<std::size_t> selection_;
};

// Records the sub-ranges the frame loop declares.
class SubrangeLog : public ProgressCallback {
public:
    void progress(double) override {}
    void subrange(double lo, double hi) override { ranges.emplace_back(lo, hi); }
    void status(const char*) override {}
    std::vector<std::pair<double, double>> ranges;
};

// A command whose run raises a chosen error or returns false with its own failure message.
class FailingCommand : public AbstractCommand {
public:
    explicit FailingCommand(std::function<void()> raise) : raise_(std::move(raise)) {}
    bool processChunk(const std::shared_ptr<Chunk>&, ProgressCallback*) override {
        raise_();
        return false;
    }
    bool startChunk(const std::shared_ptr<Chunk>& chunk) override {
        if (runChunkWithProgress(chunk))
            return true;
        services().showWarning("Can't build dense cloud");
        return false;
    }

private:
    std::function<void()> raise_;
};

class CommandRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
        ui = std::make_unique<HeadlessUiServices>(*settings);
        workspace = Workspace::create();
        chunk = workspace->createChunk();
        while (chunk->frameCount() < 3)
            chunk->addFrame();
        ASSERT_EQ(chunk->frameCount(), 3u);
    }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<HeadlessUiServices> ui;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
};

TEST_F(CommandRunTest, FrameChoiceAndLevelsAsOneTable) {
    const std::set<std::int32_t> keySet = chunk->frameKeys();
    const std::vector<std::int32_t> keys(keySet.begin(), keySet.end());
    struct Case {
        int level;
        std::set<std::size_t> selection;
        bool result;
        std::vector<std::int32_t> frames;
        std::vector<std::pair<double, double>> ranges;
        int chunkRuns;
    };
    const std::vector<Case> cases = {
        {FrameLevel, {}, true, keys, {{0, 100.0 / 3}, {100.0 / 3, 200.0 / 3}, {200.0 / 3, 100}}, 0},
        {FrameLevel, {0, 2}, true, {keys[0], keys[2]}, {{0, 50}, {50, 100}}, 0},
        {FrameLevel, {5}, true, keys, {{0, 100.0 / 3}, {100.0 / 3, 200.0 / 3}, {200.0 / 3, 100}}, 0},
        {ChunkLevel, {0, 2}, true, {}, {}, 1},
        {DocumentLevel, {}, false, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " selection size " << c.selection.size());
        RecordingCommand command(c.level, c.selection);
        SubrangeLog log;
        EXPECT_EQ(command.processChunk(chunk, &log), c.result);
        EXPECT_EQ(command.task_.frames, c.frames);
        ASSERT_EQ(log.ranges.size(), c.ranges.size());
        for (std::size_t i = 0; i < c.ranges.size(); ++i) {
            EXPECT_DOUBLE_EQ(log.ranges[i].first, c.ranges[i].first);
            EXPECT_DOUBLE_EQ(log.ranges[i].second, c.ranges[i].second);
        }
        EXPECT_EQ(command.task_.chunkRuns, c.chunkRuns);
        EXPECT_EQ(command.task_.documentRuns, 0);
    }
    // A command without a task, or a document task run on the workspace.
    AbstractCommand bare;
    EXPECT_FALSE(bare.processChunk(chunk, nullptr));
    EXPECT_FALSE(bare.processDocument(workspace, nullptr));
    RecordingCommand document(DocumentLevel, {});
    EXPECT_TRUE(document.processDocument(workspace, nullptr));
    RecordingCommand frameTask(FrameLevel, {});
    EXPECT_FALSE(frameTask.processDocument(workspace, nullptr));
}

TEST_F(CommandRunTest, UseNetworkByPathAndSetting) {
    struct Case {
        const char* path;
        bool enabled;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"/data/p.lkz", true, false},     {"", true, false},
        {"/data/P.LKX", true, true},      {"/data/p.lkx", false, false},
        {"/data/p.lkx.lkz", true, false}, {"/data/lkx", true, false},
    };
    RecordingCommand command(FrameLevel, {});
    command.setServices(*ui);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        workspace->setPath(c.path);
        settings->setValue("main/network_enable", c.enabled);
        EXPECT_EQ(command.useNetwork(workspace), c.expected);
    }
    workspace->setPath("/data/p.lkx");
    settings->setValue("main/network_enable", true);
    EXPECT_FALSE(command.useNetwork(nullptr));
    // No task means no record to send: such a command stays local.
    AbstractCommand taskless;
    EXPECT_FALSE(taskless.useNetwork(workspace));
}

TEST_F(CommandRunTest, EachErrorShowsExactlyOneBox) {
    struct Case {
        std::function<void()> raise;
        const char* text;
    };
    const std::vector<Case> cases = {
        {[] { throw aborted(); }, "Aborted by user"},
        {[] { throw std::bad_alloc(); }, "Not enough memory"},
        {[] { throw opencl_not_found(); }, "OpenCL not supported"},
        {[] { throw std::runtime_error("disk"); }, "Unexpected error"},
        {[] { throw 7; }, "Unexpected error"},
        {[] {}, "Can't build dense cloud"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ui->messages.clear();
        FailingCommand command(c.raise);
        command.setServices(*ui);
        EXPECT_FALSE(command.execChunk(chunk));
        ASSERT_EQ(ui->messages.size(), 1u);
        EXPECT_EQ(ui->messages[0].kind, HeadlessUiServices::MessageKind::Warning);
        EXPECT_EQ(ui->messages[0].text, QString(c.text));
    }
}

TEST_F(CommandRunTest, LocalRunOnTheWorkerAndCancelledConfiguration) {
    RecordingCommand command(FrameLevel, {1});
    command.setServices(*ui);
    EXPECT_TRUE(command.execChunk(chunk));
    EXPECT_EQ(command.task_.frames, std::vector<std::int32_t>{chunk->frameAt(1)->key()});
    EXPECT_TRUE(ui->messages.empty());

    class Cancelled : public RecordingCommand {
    public:
        Cancelled() : RecordingCommand(FrameLevel, {}) {}
        bool configureChunk(const std::shared_ptr<Chunk>&) override { return false; }
    } cancelled;
    cancelled.setServices(*ui);
    EXPECT_FALSE(cancelled.execChunk(chunk));
    EXPECT_TRUE(cancelled.task_.frames.empty());
    EXPECT_TRUE(ui->messages.empty());
}

// A command made without services refuses to start, with one console line, and runs nothing; a
// call that needs them raises MissingUiServices instead of reaching for any other services.
TEST_F(CommandRunTest, WithoutServicesItRefusesToStartAndRunsNothing) {
    RecordingCommand command(FrameLevel, {1});
    EXPECT_FALSE(command.hasServices());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(command.execChunk(chunk));
    EXPECT_FALSE(command.execDocument(workspace));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("started without user-interface services, not run"), std::string::npos) << printed;
    EXPECT_TRUE(command.task_.frames.empty());
    EXPECT_TRUE(ui->messages.empty());
    EXPECT_THROW(command.runChunkWithProgress(chunk), MissingUiServices);

    const std::shared_ptr<AbstractCommand> made = createCommand(CommandType::OptimizeCameras, *ui);
    ASSERT_TRUE(made);
    EXPECT_EQ(&made->services(), ui.get());
    EXPECT_FALSE(createCommand(CommandType::OptimizeCameras)->hasServices());
}

}  // namespace command_test
