// The twelve monstree photos added and matched by the add photos and match photos tasks at their
// defaults (full size, 40,000 keypoints, the tracks thinned to 1,000 per photo), the costly start
// of the real-photo tests that check the match task's output, align or densify them: built once
// per ctest run and shared through the run's cache (project/real_photo_chunk_cache_test_util.h).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "project/real_photo_chunk_cache_test_util.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/task_add_photos.h"
#include "tasks/task_match_photos.h"

namespace real_photo_chain {

// A chunk of one frame with the photos, given in reverse order (the add task orders them by
// name), matched by the match photos task at its defaults, built in memory. Call under
// ASSERT_NO_FATAL_FAILURE; a failing step fails with its log.
inline void buildMatchedMonstree(std::shared_ptr<Chunk>& chunk) {
    std::vector<std::string> files = monstreePhotoPaths();
    ASSERT_FALSE(files.empty()) << "monstree photos not found in " << monstreeFolder();
    std::reverse(files.begin(), files.end());
    chunk = Chunk::create();
    chunk->addFrame();
    TaskAddPhotos add;
    add.filenames = files;
    TaskMatchPhotos match;
    testing::internal::CaptureStdout();
    const bool added = add.applyToFrame(chunk->frame(), nullptr);
    const bool matched = added && match.applyToChunk(chunk, nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(added && matched) << added << matched << "\n" << log;
}

// That chunk, built once per run (cachedChunk). Call under ASSERT_NO_FATAL_FAILURE.
inline void matchedMonstreeChunk(std::shared_ptr<Chunk>& chunk) {
    ASSERT_NO_FATAL_FAILURE(cachedChunk("monstree_full_matches", buildMatchedMonstree, chunk));
}

}  // namespace real_photo_chain
