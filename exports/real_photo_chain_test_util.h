// The monstree photos taken through the processing chain by its tasks, for the real-photo tests of
// the exports: match and align as the tasks' real-photo tests do, a dense cloud at downscale 8, the
// model, its UV charts and texture.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "tasks/task.h"
#include "tasks/task_add_photos.h"
#include "tasks/task_align_cameras.h"
#include "tasks/task_build_dense_cloud.h"
#include "tasks/task_build_model.h"
#include "tasks/task_build_texture.h"
#include "tasks/task_build_uv.h"
#include "tasks/task_factory.h"
#include "tasks/task_match_photos.h"

namespace export_real_photo {

// Runs the task on the chunk with its output captured, shown with `what` when it fails.
template <class Task>
void runQuietly(Task& task, const std::shared_ptr<Chunk>& chunk, const char* what) {
    testing::internal::CaptureStdout();
    const bool ok = task.applyToChunk(chunk, nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << what << "\n" << log;
}

// The task of that name with the parameters, run on the chunk with its output captured.
inline bool runByName(const char* name, const TaskParams& params, const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<AbstractTask> task = createTask(name);
    if (!task)
        return false;
    task->decodeParams(params);
    testing::internal::CaptureStdout();
    const bool ok = task->applyToChunk(chunk, nullptr);
    testing::internal::GetCapturedStdout();
    return ok;
}

enum class MonstreeStage { Aligned, Model, Textured };

// A new chunk of the photos taken as far as stage; textureSize 0 keeps the texture task's default.
// Call under ASSERT_NO_FATAL_FAILURE.
inline void buildMonstreeChunk(const std::vector<std::string>& files, MonstreeStage stage,
                               std::shared_ptr<Chunk>& chunk, int textureSize = 0) {
    chunk = Chunk::create();
    chunk->addFrame();
    TaskAddPhotos add;
    add.filenames = files;
    ASSERT_TRUE(add.applyToFrame(chunk->frame(), nullptr));
    TaskMatchPhotos match;
    match.downscale = 2;
    match.keypoint_limit = 10000;
    ASSERT_NO_FATAL_FAILURE(runQuietly(match, chunk, "match photos"));
    TaskAlignCameras align;
    ASSERT_NO_FATAL_FAILURE(runQuietly(align, chunk, "align cameras"));
    if (stage == MonstreeStage::Aligned)
        return;
    TaskBuildDenseCloud dense;
    dense.downscale = 8;
    ASSERT_NO_FATAL_FAILURE(runQuietly(dense, chunk, "build dense cloud"));
    TaskBuildModel buildModel;
    ASSERT_NO_FATAL_FAILURE(runQuietly(buildModel, chunk, "build model"));
    if (stage == MonstreeStage::Model)
        return;
    TaskBuildUV uv;
    ASSERT_NO_FATAL_FAILURE(runQuietly(uv, chunk, "build UV"));
    TaskBuildTexture texture;
    if (textureSize > 0)
        texture.texture_size = textureSize;
    ASSERT_NO_FATAL_FAILURE(runQuietly(texture, chunk, "build texture"));
}

}  // namespace export_real_photo
