// The twelve monstree photos matched with the match task's matcher settings (full size, 40,000
// keypoints), the costly start of the real-photo tests that align or densify them: built once per
// ctest run and shared through the run's cache (project/real_photo_chunk_cache_test_util.h).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "document/chunk.h"
#include "project/real_photo_chunk_cache_test_util.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

namespace real_photo_chain {

// The chunk of a MonstreeChunk (cameras keyed by photo index, labelled with the file names) with
// the matches in its frame's tie points, built in memory. Call under ASSERT_NO_FATAL_FAILURE.
inline void buildMatchedMonstree(std::shared_ptr<Chunk>& chunk) {
    MonstreeChunk scene;
    ASSERT_TRUE(scene.complete()) << "monstree photos not found in " << monstreeFolder();
    testing::internal::CaptureStdout();
    const bool matched = matchTaskMatcher().matchAllPairs(scene.cameras, scene.cloud, nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(matched) << log;
    chunk = scene.chunk;
}

// That chunk, built once per run (cachedChunk). Call under ASSERT_NO_FATAL_FAILURE.
inline void matchedMonstreeChunk(std::shared_ptr<Chunk>& chunk) {
    ASSERT_NO_FATAL_FAILURE(cachedChunk("monstree_full_matches", buildMatchedMonstree, chunk));
}

}  // namespace real_photo_chain
