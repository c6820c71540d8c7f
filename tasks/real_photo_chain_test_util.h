// The monstree photos taken through the processing chain by its tasks, for the real-photo tests
// that need a matched, aligned, meshed or textured chunk as the input of the step they check:
// match and align as the tasks' real-photo tests do, a dense cloud at downscale 8, the model, its
// UV charts and texture.
//
// Under ctest the chain is built once per run: the real-photo tests get the folder of a cache in
// the build tree in LUMAK_REAL_PHOTO_CHAIN_CACHE (emptied by a fixture before the first of them
// and after the last, so no run reuses a chain of older code). Each step of the chain is saved
// there as a project archive after it is first built, and every later request of it gets a copy
// loaded from the archive. Without the variable (a test program run by hand) the chain is built
// in memory every time (project/real_photo_chunk_cache_test_util.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "document/chunk.h"
#include "project/real_photo_chunk_cache_test_util.h"
#include "tasks/photo_matcher/real_photo_matched_monstree_test_util.h"
#include "tasks/task.h"
#include "tasks/task_add_photos.h"
#include "tasks/task_align_cameras.h"
#include "tasks/task_build_dense_cloud.h"
#include "tasks/task_build_model.h"
#include "tasks/task_build_texture.h"
#include "tasks/task_build_uv.h"
#include "tasks/task_factory.h"
#include "tasks/task_match_photos.h"

namespace real_photo_chain {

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

namespace monstree_chain {

// The cache's archives, under the names the chain's steps have always used.
using real_photo_chain::cacheFolder;
using real_photo_chain::loadChunk;
using real_photo_chain::saveChunk;

// The steps of the chain, each taking the chunk of the one before it further.
enum class Step { Aligned, Model, Charted, Textured };

inline Step lastStepOf(MonstreeStage stage) {
    switch (stage) {
        case MonstreeStage::Aligned:
            return Step::Aligned;
        case MonstreeStage::Model:
            return Step::Model;
        case MonstreeStage::Textured:
            break;
    }
    return Step::Textured;
}

// Runs one step on the chunk; the first makes it from the photos.
inline void runStep(Step step, const std::vector<std::string>& files, int textureSize,
                    std::shared_ptr<Chunk>& chunk) {
    switch (step) {
        case Step::Aligned: {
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
            return;
        }
        case Step::Model: {
            TaskBuildDenseCloud dense;
            dense.downscale = 8;
            ASSERT_NO_FATAL_FAILURE(runQuietly(dense, chunk, "build dense cloud"));
            TaskBuildModel buildModel;
            ASSERT_NO_FATAL_FAILURE(runQuietly(buildModel, chunk, "build model"));
            return;
        }
        case Step::Charted: {
            TaskBuildUV uv;
            ASSERT_NO_FATAL_FAILURE(runQuietly(uv, chunk, "build UV"));
            return;
        }
        case Step::Textured: {
            TaskBuildTexture texture;
            if (textureSize > 0)
                texture.texture_size = textureSize;
            ASSERT_NO_FATAL_FAILURE(runQuietly(texture, chunk, "build texture"));
            return;
        }
    }
}

// The chain up to and including `last`, built in memory.
inline void buildInMemory(const std::vector<std::string>& files, Step last, int textureSize,
                          std::shared_ptr<Chunk>& chunk) {
    for (int step = 0; step <= static_cast<int>(last); ++step)
        ASSERT_NO_FATAL_FAILURE(runStep(static_cast<Step>(step), files, textureSize, chunk));
}

// The archive of the step for these photos: named by a hash of their paths, the step and, for the
// texture, its size.
inline std::filesystem::path cachedStepPath(const std::string& folder, const std::vector<std::string>& files,
                                            Step step, int textureSize) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const std::string& file : files) {
        for (const char c : file + '\n') {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
    }
    static const char* const names[] = {"aligned", "model", "charted", "textured"};
    std::string name = std::to_string(hash) + "_" + names[static_cast<int>(step)];
    if (step == Step::Textured)
        name += "_" + std::to_string(textureSize);
    return std::filesystem::path(folder) / (name + ".lkz");
}

// The chunk of the step loaded from the cache, built first when the cache does not hold it: the
// steps up to the model's UV charts in memory from the photos (the archive writes the region's
// axes normalised, so a dense cloud built on a chunk read back would not be the one built in
// memory), each saved on the way unless the cache holds it; the texture, of the size asked for,
// on a copy of the charted chunk.
inline void cachedStep(const std::string& folder, const std::vector<std::string>& files, Step step,
                       int textureSize, std::shared_ptr<Chunk>& chunk) {
    const std::filesystem::path path = cachedStepPath(folder, files, step, textureSize);
    std::error_code error;
    std::unique_ptr<CacheBuildLock> lock;
    if (!std::filesystem::is_regular_file(path, error))
        lock = std::make_unique<CacheBuildLock>(folder);
    if (lock && !std::filesystem::is_regular_file(path, error)) {
        if (step == Step::Textured) {
            ASSERT_NO_FATAL_FAILURE(cachedStep(folder, files, Step::Charted, textureSize, chunk));
            ASSERT_NO_FATAL_FAILURE(runStep(step, files, textureSize, chunk));
            ASSERT_NO_FATAL_FAILURE(saveChunk(chunk, path));
        } else {
            for (int built = 0; built <= static_cast<int>(step); ++built) {
                const Step next = static_cast<Step>(built);
                ASSERT_NO_FATAL_FAILURE(runStep(next, files, textureSize, chunk));
                const std::filesystem::path stepPath = cachedStepPath(folder, files, next, textureSize);
                if (next == step || !std::filesystem::is_regular_file(stepPath, error)) {
                    ASSERT_NO_FATAL_FAILURE(saveChunk(chunk, stepPath));
                }
            }
        }
    }
    lock.reset();
    // Loaded even right after the build, so that every test gets the same chunk, whichever runs
    // first.
    ASSERT_NO_FATAL_FAILURE(loadChunk(path, chunk));
}

}  // namespace monstree_chain

// A new chunk of the photos taken as far as stage; textureSize 0 keeps the texture task's default.
// Call under ASSERT_NO_FATAL_FAILURE.
inline void buildMonstreeChunk(const std::vector<std::string>& files, MonstreeStage stage,
                               std::shared_ptr<Chunk>& chunk, int textureSize = 0) {
    const monstree_chain::Step last = monstree_chain::lastStepOf(stage);
    const std::string folder = cacheFolder();
    if (folder.empty()) {
        ASSERT_NO_FATAL_FAILURE(monstree_chain::buildInMemory(files, last, textureSize, chunk));
    } else {
        ASSERT_NO_FATAL_FAILURE(monstree_chain::cachedStep(folder, files, last, textureSize, chunk));
    }
}

// The monstree photos matched as matchedMonstreeChunk gives them, aligned by the align cameras
// task, and a dense cloud fused from quarter-size depth maps with the moderate filter, built in
// memory from the matched chunk. Call under ASSERT_NO_FATAL_FAILURE; a failing step fails with its
// log.
inline void buildQuarterDenseMonstree(std::shared_ptr<Chunk>& chunk) {
    ASSERT_NO_FATAL_FAILURE(matchedMonstreeChunk(chunk));
    testing::internal::CaptureStdout();
    TaskAlignCameras align;
    const bool aligned = align.applyToChunk(chunk, nullptr);
    TaskBuildDenseCloud dense;
    dense.downscale = 4;
    dense.filter_mode = TaskBuildDenseCloud::ModerateFilter;
    const bool densified = aligned && dense.applyToFrame(chunk->frame(), nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(aligned && densified) << aligned << densified << "\n" << log;
}

// That chunk, built once per run (cachedChunk).
inline void quarterDenseMonstreeChunk(std::shared_ptr<Chunk>& chunk) {
    ASSERT_NO_FATAL_FAILURE(
        cachedChunk("monstree_full_matches_quarter_moderate_dense", buildQuarterDenseMonstree, chunk));
}

}  // namespace real_photo_chain
