// The monstree photos in two chunks of six, each aligned with a dense cloud by one batch list,
// then the two chunks aligned by their points and merged through the commands, on the headless
// services.
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QSettings>
#include <QTemporaryDir>

#include "commands/command_batch_process.h"
#include "commands/command_kinds.h"
#include "commands/command_services_test_util.h"
#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/workspace.h"
#include "foundation/elapsed.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/task_add_photos.h"

namespace real_photo_chunk_commands_test {

TEST(RealPhotoChunkCommands, TwoHalvesBatchAlignedThenAlignedAndMergedIntoTwelveCameras) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    const auto started = std::chrono::steady_clock::now();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    // No project path to save to between the steps; matching of the chunks to each other at a
    // quarter of the size (the align chunks command reads it from the settings): the merge needs
    // the chunks placed, not placed to the pixel.
    settings.setValue("main/batch_save_project", false);
    settings.setValue("main/match_downscale", 4);
    settings.setValue("main/match_point_limit", 10000);
    HeadlessUiServices ui(settings);

    const std::shared_ptr<Workspace> workspace = Workspace::create();
    workspace->setLoaded(true);
    ui.setWorkspace(workspace);
    std::vector<std::shared_ptr<Chunk>> chunks;
    for (int half = 0; half < 2; ++half) {
        const std::shared_ptr<Chunk> chunk = workspace->createChunk();
        if (chunk->frameCount() == 0)
            chunk->addFrame();
        TaskAddPhotos add;
        add.filenames.assign(files.begin() + half * 6, files.begin() + half * 6 + 6);
        ASSERT_TRUE(add.applyToFrame(chunk->frameAt(0), nullptr));
        chunks.push_back(chunk);
    }

    CommandBatchProcess batch;
    batch.setServices(ui);
    batch.list->jobs.clear();
    // The job's own match settings, which a batch job keeps over the stored ones: half size and
    // 10,000 keypoints align each half, at a fifth of the full match's time.
    const auto align = std::make_shared<CommandAlignPhotos>();
    align->setServices(ui);
    align->firstTask_.downscale = 2;
    align->firstTask_.keypoint_limit = 10000;
    const auto dense = std::make_shared<CommandBuildDenseCloud>();
    dense->setServices(ui);
    dense->task_.downscale = 16;  // "Lowest": the merge needs a cloud, not its detail
    batch.list->jobs.push_back({align, BatchJob::AllChunks, {}});
    batch.list->jobs.push_back({dense, BatchJob::AllChunks, {}});
    testing::internal::CaptureStdout();
    bool ok = batch.execDocument(workspace);
    std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << log;
    EXPECT_EQ(ui.batchSucceeded, 4) << log;
    EXPECT_EQ(ui.batchFailed, 0) << log;
    for (const std::shared_ptr<Chunk>& chunk : chunks) {
        EXPECT_EQ(chunk->alignedCameraCount(), 6u);
        ASSERT_TRUE(chunk->frameAt(0)->denseCloud());
    }
    std::cout << "batch: " << secondsSince(started) << " s" << std::endl;

    const auto step = std::chrono::steady_clock::now();
    ASSERT_TRUE(CommandAlignChunks::isApplicable(workspace));
    testing::internal::CaptureStdout();
    ok = served(ui, CommandAlignChunks()).execDocument(workspace);
    log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << log;
    for (const std::shared_ptr<Chunk>& chunk : chunks)
        ASSERT_TRUE(chunk->hasFullReference()) << log;
    std::cout << "align chunks: " << secondsSince(step) << " s" << std::endl;

    // The dialog stands as it opens: both placed chunks checked, dense clouds merged.
    ASSERT_TRUE(CommandMergeChunks::isApplicable(workspace));
    testing::internal::CaptureStdout();
    ok = served(ui, CommandMergeChunks()).execDocument(workspace);
    log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << log;
    ASSERT_TRUE(ui.messages.empty()) << ui.messages.front().text.toStdString();
    ASSERT_EQ(workspace->chunkCount(), 3u);
    const std::shared_ptr<Chunk> merged = workspace->chunk(2);
    EXPECT_EQ(merged->label(), "Merged Chunk");
    EXPECT_EQ(merged->cameraCount(), 12u);
    EXPECT_EQ(merged->alignedCameraCount(), 12u);
    ASSERT_TRUE(merged->frameAt(0)->denseCloud());
    EXPECT_GT(merged->frameAt(0)->denseCloud()->pointCount(),
              chunks[0]->frameAt(0)->denseCloud()->pointCount());
    std::cout << "whole run " << secondsSince(started) << " s" << std::endl;
}

}  // namespace real_photo_chunk_commands_test
