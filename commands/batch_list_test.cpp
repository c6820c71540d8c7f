#include "commands/batch_list.h"

#include <gtest/gtest.h>
#include <QSettings>
#include <QTemporaryDir>

#include "commands/command_kinds.h"
#include "commands/command_types.h"
#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/workspace.h"

namespace batch_list_test {

class BatchRecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        workspace = Workspace::create();
        for (int c = 0; c < 2; ++c) {
            std::shared_ptr<Chunk> chunk = workspace->createChunk();
            while (chunk->frameCount() < std::size_t(c + 1))
                chunk->addFrame();
            chunks.push_back(chunk);
        }
    }
    std::shared_ptr<Workspace> workspace;
    std::vector<std::shared_ptr<Chunk>> chunks;
};

TEST_F(BatchRecordsTest, JobsInOrderWithDocumentJobsWithoutChunksOrFrames) {
    BatchList list;
    list.jobs.push_back({createCommand(6), BatchJob::AllChunks, {}});
    list.jobs.push_back({createCommand(40), BatchJob::AllChunks, {}});
    list.jobs.push_back({createCommand(37), BatchJob::Selection, {chunks[1]->key()}});
    list.jobs.push_back({createCommand(37), BatchJob::UnprocessedChunks, {}});
    std::vector<BatchTaskSpec> records;
    ASSERT_TRUE(createBatchRecords(list, records, workspace));
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].name, "BuildDenseCloud");
    EXPECT_TRUE(records[0].chunks.empty());
    const std::map<std::int32_t, std::set<std::int32_t>> frames = {
        {chunks[0]->key(), chunks[0]->frameKeys()}, {chunks[1]->key(), chunks[1]->frameKeys()}};
    EXPECT_EQ(records[0].frames, frames);
    EXPECT_EQ(records[1].name, "SaveProject");
    EXPECT_TRUE(records[1].chunks.empty());
    EXPECT_TRUE(records[1].frames.empty());
    EXPECT_EQ(records[2].name, "OptimizeCameras");
    EXPECT_EQ(records[2].chunks, (std::set<std::int32_t>{chunks[1]->key()}));
    // No command reports a chunk as processed: "Unprocessed Chunks" targets every chunk.
    EXPECT_EQ(records[3].chunks, (std::set<std::int32_t>{chunks[0]->key(), chunks[1]->key()}));

    const Json::Value document = batchTaskToJson(records[1]);
    EXPECT_FALSE(document.isMember("chunks"));
    EXPECT_FALSE(document.isMember("frames"));
    EXPECT_TRUE(batchTaskToJson(records[2]).isMember("chunks"));
    EXPECT_TRUE(batchTaskToJson(records[0]).isMember("frames"));
}

TEST_F(BatchRecordsTest, FrameSelectionPerChunkAndFailingJobStops) {
    // Position 1 names the second frame of the two-frame chunk; the one-frame chunk has no such
    // frame and contributes all of its frames.
    class SecondFrame : public CommandBuildDenseCloud {
    public:
        std::set<std::size_t> frameSelection() const override { return {1}; }
    };
    BatchList list;
    list.jobs.push_back({std::make_shared<SecondFrame>(), BatchJob::AllChunks, {}});
    list.jobs.push_back({createCommand(11), BatchJob::AllChunks, {}});  // taskless: no record
    list.jobs.push_back({createCommand(40), BatchJob::AllChunks, {}});
    std::vector<BatchTaskSpec> records;
    EXPECT_FALSE(createBatchRecords(list, records, workspace));
    ASSERT_EQ(records.size(), 1u);
    const std::map<std::int32_t, std::set<std::int32_t>> frames = {
        {chunks[0]->key(), chunks[0]->frameKeys()}, {chunks[1]->key(), {chunks[1]->frameAt(1)->key()}}};
    EXPECT_EQ(records[0].frames, frames);

    // A chunk job with no target chunks still makes its record.
    BatchList none;
    none.jobs.push_back({createCommand(37), BatchJob::Selection, {999}});
    records.clear();
    EXPECT_TRUE(createBatchRecords(none, records, workspace));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].chunks.empty());
}

// The local batch runner calls the process operations directly: no dialog, no photo check, no
// failure message, every target chunk counted.
TEST_F(BatchRecordsTest, LocalBatchRunsEveryTargetWithoutDialogs) {
    class CountingChunkCommand : public AbstractCommand {
    public:
        int scope() const override { return ChunkScope; }
        bool configureChunk(const std::shared_ptr<Chunk>&) override {
            ADD_FAILURE() << "configured in a batch";
            return false;
        }
        bool processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback*) override {
            runs.push_back(chunk->key());
            return runs.size() == 1;
        }
        std::vector<std::int32_t> runs;
    };
    QTemporaryDir dir;
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    HeadlessUiServices ui(settings);
    const auto counting = std::make_shared<CountingChunkCommand>();
    BatchList list;
    list.jobs.push_back({counting, BatchJob::AllChunks, {}});
    list.jobs.push_back({counting, BatchJob::Selection, {chunks[0]->key()}});
    list.jobs.push_back({createCommand(36), BatchJob::AllChunks, {}});  // merge: a document job
    EXPECT_TRUE(ui.runBatchProcessing(workspace, list));
    EXPECT_EQ(counting->runs,
              (std::vector<std::int32_t>{chunks[0]->key(), chunks[1]->key(), chunks[0]->key()}));
    EXPECT_EQ(ui.batchSucceeded + ui.batchFailed, 4);
    EXPECT_GE(ui.batchSucceeded, 1);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(ui.dialogsShown.empty());
}

}  // namespace batch_list_test
