// Four monstree photos through tasks run as a processing node runs them: each task travels as a
// batch record in JSON, is made by name, takes its parameters from the record and runs at its
// level on a freshly opened copy of the saved project, which is saved when the run succeeds.

#include <gtest/gtest.h>

#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/document_store.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "foundation/startup/test_paths.h"
#include "project/unpacked_project.h"
#include "tasks/batch_task_records.h"
#include "tasks/task_add_photos.h"
#include "tasks/task_align_cameras.h"
#include "tasks/task_factory.h"
#include "tasks/task_match_photos.h"
#include "tasks/task_merge_chunks.h"
#include "tasks/task_project.h"

#ifndef LUMAK_SHARED_DATA
#define LUMAK_SHARED_DATA "../shared/data"
#endif

namespace {

namespace fs = std::filesystem;

std::vector<std::string> firstMonstreePhotos(std::size_t n) {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path(LUMAK_SHARED_DATA) / "monstree", error))
        if (entry.path().extension() == ".JPG")
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    if (files.size() < n)
        return {};
    files.resize(n);
    return files;
}

// The records a command makes of a task for the given chunks: one per task, by its level.
BatchTaskSpec specFor(const AbstractTask& task, const std::vector<std::shared_ptr<Chunk>>& chunks) {
    TaskParams params;
    task.encodeParams(params);
    if (task.level() == DocumentLevel)
        return BatchTaskSpec(task.name(), params);
    if (task.level() == ChunkLevel)
        return BatchTaskSpec(task.name(), params, chunks);
    std::vector<std::shared_ptr<Frame>> frames;
    for (const auto& chunk : chunks)
        for (const auto& frame : chunk->frames())
            frames.push_back(frame);
    return BatchTaskSpec(task.name(), params, frames);
}

class RealPhotoNode : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        previous_ = registerUnpackedProjectStore();
    }
    void TearDown() override {
        setDocumentStore(previous_);
        TempFolderTest::TearDown();
    }

    // The node's side: the record from its JSON text, the task by name with the record's
    // parameters, run at its level on the project as saved, and the project saved after a run
    // that succeeded. A save task is given the open project's path.
    bool runAsNode(const BatchTaskSpec& sent, const std::string& project) {
        Json::Value json;
        EXPECT_TRUE(Json::Reader().parse(Json::FastWriter().write(batchTaskToJson(sent)), json));
        const BatchTaskSpec spec = batchTaskFromJson(json);
        const std::shared_ptr<AbstractTask> task = createTask(spec.name);
        if (!task)
            return false;
        task->decodeParams(spec.params);
        if (auto* save = dynamic_cast<TaskSaveProject*>(task.get()); save && save->path.empty())
            save->path = project;

        const auto workspace = Workspace::create();
        TaskLoadProject open;
        open.path = project;
        testing::internal::CaptureStdout();
        bool ok = open.applyToDocument(workspace, nullptr);
        if (ok && task->level() == DocumentLevel) {
            ok = task->applyToDocument(workspace, nullptr) && saveDocumentXml(workspace, nullptr);
        } else if (ok && task->level() == ChunkLevel) {
            for (const auto key : spec.chunks) {
                const auto chunk = workspace->chunkByKey(key);
                ok = ok && chunk && task->applyToChunk(chunk, nullptr) && chunk->save(nullptr);
            }
        } else if (ok) {
            for (const auto& [chunkKey, frameKeys] : spec.frames) {
                const auto chunk = workspace->chunkByKey(chunkKey);
                for (const auto key : frameKeys) {
                    const auto frame = chunk ? chunk->frameByKey(key) : nullptr;
                    ok = ok && frame && task->applyToFrame(frame, nullptr) && frame->save(nullptr);
                }
            }
        }
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ok) << spec.name << "\n" << log;
        return ok;
    }

    std::shared_ptr<DocumentStore> previous_;
};

}  // namespace

TEST_F(RealPhotoNode, MatchAlignMergeAndSaveByNameGiveTheMergedAlignedChunk) {
    const std::vector<std::string> files = firstMonstreePhotos(4);
    if (files.empty())
        GTEST_SKIP() << "the monstree photos were not found";
    const std::string project = path("node.lkx");
    {
        const auto workspace = Workspace::create();
        const auto chunk = workspace->createChunk();
        TaskAddPhotos add;
        add.filenames = files;
        ASSERT_TRUE(add.applyToFrame(chunk->frame(), nullptr));
        TaskSaveProject save;
        save.path = project;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(save.applyToDocument(workspace, nullptr)) << testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStdout();
    }
    std::vector<std::shared_ptr<Chunk>> chunks;
    {
        const auto workspace = Workspace::create();
        TaskLoadProject open;
        open.path = project;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(open.applyToDocument(workspace, nullptr));
        testing::internal::GetCapturedStdout();
        chunks = workspace->chunks();
    }

    TaskMatchPhotos match;
    match.downscale = 2;
    match.keypoint_limit = 10000;
    ASSERT_TRUE(runAsNode(specFor(match, chunks), project));
    ASSERT_TRUE(runAsNode(specFor(TaskAlignCameras(), chunks), project));

    // The user makes a second copy of the aligned chunk before the merge is sent.
    {
        const auto workspace = Workspace::create();
        TaskLoadProject open;
        open.path = project;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(open.applyToDocument(workspace, nullptr));
        ASSERT_EQ(workspace->chunkCount(), 1u);
        ASSERT_TRUE(workspace->chunk(0)->load());
        EXPECT_EQ(workspace->chunk(0)->alignedCameraCount(), 4u);
        workspace->duplicateChunk(0);
        ASSERT_TRUE(saveDocumentXml(workspace, nullptr));
        testing::internal::GetCapturedStdout();
    }
    ASSERT_TRUE(runAsNode(specFor(TaskMergeChunks(), {}), project));
    ASSERT_TRUE(runAsNode(specFor(TaskSaveProject(), {}), project));

    const auto reloaded = Workspace::create();
    TaskLoadProject open;
    open.path = project;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(open.applyToDocument(reloaded, nullptr));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(reloaded->chunkCount(), 3u);
    const auto merged = reloaded->chunk(2);
    ASSERT_TRUE(merged->load());
    EXPECT_EQ(merged->label(), "Merged Chunk");
    EXPECT_EQ(merged->cameraCount(), 8u);
    EXPECT_EQ(merged->alignedCameraCount(), 8u);
}
