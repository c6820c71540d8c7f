// The monstree photos taken through the processing chain by its tasks, for the real-photo tests of
// the exports: match and align as the tasks' real-photo tests do, a dense cloud at downscale 8, the
// model, its UV charts and texture.
//
// Under ctest the chain is built once per run: the real-photo tests get the folder of a cache in
// the build tree in LUMAK_REAL_PHOTO_CHAIN_CACHE (emptied by a fixture before the first of them
// and after the last, so no run reuses a chain of older code). Each step of the chain is saved
// there as a project archive after it is first built, and every later request of it gets a copy
// loaded from the archive. Without the variable (a test
// program run by hand) the chain is built in memory every time.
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
#include "document/workspace.h"
#include "project/archive_reader.h"
#include "project/archive_writer.h"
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

namespace monstree_chain {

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

// The cache folder of this run; empty when the chain is not cached.
inline std::string cacheFolder() {
    const char* folder = std::getenv("LUMAK_REAL_PHOTO_CHAIN_CACHE");
    return folder ? folder : "";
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

// The only chunk of the archive, detached from the workspace it was read into, as a new chain
// chunk is.
inline void loadChunk(const std::filesystem::path& path, std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    ProjectArchiveReader reader(workspace);
    testing::internal::CaptureStdout();
    const bool loaded = reader.load(path.string(), nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded) << path << ": " << reader.error() << "\n" << log;
    ASSERT_EQ(workspace->chunkCount(), 1u) << path;
    chunk = workspace->chunk(0);
    workspace->removeChunk(chunk->key());
}

// Writes the chunk as the archive. The writer replaces the path only once the archive is
// complete, so a test running beside this one reads either no archive or a whole one.
inline void saveChunk(const std::shared_ptr<Chunk>& chunk, const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    ASSERT_TRUE(workspace->addChunk(chunk));
    ProjectArchiveWriter writer;
    // The photos stay where they are, wherever the build folder is.
    writer.setAbsolutePaths(true);
    // Written once and read a few times within the run: speed over size.
    writer.setCompression(1);
    const bool saved = writer.save(workspace, path.string(), nullptr);
    std::string failures;
    for (const std::string& line : writer.failures())
        failures += line + "\n";
    ASSERT_TRUE(saved) << path << "\n" << failures;
    workspace->removeChunk(chunk->key());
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
    if (!std::filesystem::is_regular_file(path, error)) {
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
    const std::string folder = monstree_chain::cacheFolder();
    if (folder.empty()) {
        ASSERT_NO_FATAL_FAILURE(monstree_chain::buildInMemory(files, last, textureSize, chunk));
    } else {
        ASSERT_NO_FATAL_FAILURE(monstree_chain::cachedStep(folder, files, last, textureSize, chunk));
    }
}

}  // namespace export_real_photo
