// The twelve monstree photos matched as the match photos task matches them by default (full size,
// 40,000 keypoints, the tracks thinned to 1,000 per photo), the costly start of the real-photo
// tests that align or densify them: built once per ctest run and shared through the run's cache
// (project/real_photo_chunk_cache_test_util.h).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/tie_points/point_cloud.h"
#include "project/real_photo_chunk_cache_test_util.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/photo_matcher/photo_matcher.h"

namespace real_photo_chain {

// The match photos task's default limit of tracks per photo.
constexpr int kMatchTaskTiepointLimit = 1000;

// The chunk of a MonstreeChunk (cameras keyed by photo index, labelled with the file names) with
// the matches in its frame's tie points, cleaned up and thinned as the task leaves them, built in
// memory. The thinned tracks are what the align task gets after a default match, and align in a
// tenth of the time of all of them. Call under ASSERT_NO_FATAL_FAILURE.
inline void buildMatchedMonstree(std::shared_ptr<Chunk>& chunk) {
    MonstreeChunk scene;
    ASSERT_TRUE(scene.complete()) << "monstree photos not found in " << monstreeFolder();
    const std::shared_ptr<Frame> frame = scene.chunk->frame();
    testing::internal::CaptureStdout();
    const bool matched = matchTaskMatcher().matchAllPairs(scene.cameras, scene.cloud, nullptr);
    std::shared_ptr<PointCloud> thinned;
    if (matched) {
        scene.cloud->cleanup();
        thinned = PhotoMatcher::thinTracks(frame, scene.cloud, kMatchTaskTiepointLimit);
    }
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(matched && thinned) << matched << "\n" << log;
    frame->setPointCloud(thinned);
    chunk = scene.chunk;
}

// That chunk, built once per run (cachedChunk). Call under ASSERT_NO_FATAL_FAILURE.
inline void matchedMonstreeChunk(std::shared_ptr<Chunk>& chunk) {
    ASSERT_NO_FATAL_FAILURE(cachedChunk("monstree_full_matches", buildMatchedMonstree, chunk));
}

}  // namespace real_photo_chain
