// The monstree photos matched and aligned end to end: every photo aligns on the one sensor
// their Exif gives, the valid tie points reproject within a pixel, and the least support a pose
// needs drops none of them. The photos are matched once per run as the match photos task matches
// them by default (the matched chunk is shared through the run's cache); fresh copies of it then
// align through the driver in each mode.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "processing/align/alignment_driver.h"
#include "processing/align/camera_aligner.h"
#include "processing/align/camera_block_loading.h"
#include "processing/align/camera_block_tracks.h"
#include "processing/sfm/camera_block.h"
#include "processing/sfm/synthetic_block.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/photo_matcher/real_photo_matched_monstree_test_util.h"

namespace real_photo_alignment_test {

// The block aligned directly, with the task's settings and with the older minimums, on the matched
// chunk; `matched` is a copy of it as it was matched.
void expectEveryPhotoAlignedOnOneSensor(const std::shared_ptr<Chunk>& chunk,
                                        const std::shared_ptr<Chunk>& matched) {
    const std::set<std::int32_t> keys = chunk->cameraKeys();
    CameraBlock block;
    testing::internal::CaptureStdout();
    loadCameras(block, chunk, keys);
    loadPoints(block, chunk);
    AlignSettings settings = synthetic::taskSettings(kMonstreeMeanPhotoSize);
    settings.verbose = 1;
    const bool aligned = block.align(settings, static_cast<SFM::Progress*>(nullptr));
    applyCameras(block, chunk);
    applyPoints(block, chunk);
    const std::string alignLog = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(aligned) << block.obs.size() << " observations\n" << alignLog;
    EXPECT_EQ(block.sensors.size(), 1u);
    for (const auto& camera : chunk->frameBase()->cameras())
        EXPECT_TRUE(camera->aligned()) << camera->key();
    // The root mean square bounds the mean from above.
    EXPECT_LT(block.rmsError(), 1.0);
    const auto points = chunk->frame()->pointCloud()->points();
    ASSERT_TRUE(points);
    EXPECT_GT(points->records().size(), 1000u);

    // The least support a pose needs (inliers, their spread, projections) drops no photo, not
    // even for a while: the cameras come out as under the older minimums (5 inliers, 3 for a
    // rotation, 3 projections, no spread check), to 1e-9 of the camera spread.
    EXPECT_EQ(alignLog.find(" not aligned: "), std::string::npos) << alignLog;
    EXPECT_EQ(alignLog.find(" cameras: "), std::string::npos) << alignLog;
    AlignSettings older = settings;
    older.minResectionInliers = 5;
    older.minRotationInliers = 3;
    older.minCameraProjections = 3;
    older.minInlierSpread = 0.0;
    CameraBlock before;
    testing::internal::CaptureStdout();
    const std::shared_ptr<Chunk> fresh = matched->copy();
    loadCameras(before, fresh, keys);
    loadPoints(before, fresh);
    const bool alignedBefore = before.align(older, static_cast<SFM::Progress*>(nullptr));
    const std::string beforeLog = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(alignedBefore) << beforeLog;
    ASSERT_EQ(before.cameras.size(), block.cameras.size());
    double spread = 0.0;
    for (const BlockStation& s : block.stations)
        for (const BlockStation& t : block.stations)
            spread = std::max(spread, std::hypot(s.position[0] - t.position[0], s.position[1] - t.position[1],
                                                 s.position[2] - t.position[2]));
    ASSERT_GT(spread, 0.0);
    for (std::size_t c = 0; c < block.cameras.size(); ++c) {
        const BlockCamera& now = block.cameras[c];
        const BlockCamera& then = before.cameras[c];
        EXPECT_EQ(now.valid, then.valid) << now.key;
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(now.rotation[k], then.rotation[k], 1e-9) << now.key;
        const double* p = block.stations[now.station].position;
        const double* q = before.stations[then.station].position;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(p[k], q[k], 1e-9 * spread) << now.key;
    }
}

// Fresh copies of the matched chunk aligned through the driver in each mode.
void expectDriverAlignsEveryPhotoInBothModes(const std::shared_ptr<Chunk>& matched) {
    const std::set<std::int32_t> keys = matched->cameraKeys();
    for (const std::uint32_t mode : {CameraAligner::SingleBlock, CameraAligner::Hierarchical}) {
        const char* name = mode == CameraAligner::SingleBlock ? "single block" : "hierarchical";
        // Each mode aligns a fresh copy of the matched chunk.
        const std::shared_ptr<Chunk> chunk = matched->copy();
        CameraAligner aligner = makeCameraAligner(*chunk, keys, AlignParameters());
        aligner.mode = mode;
        testing::internal::CaptureStdout();
        const bool result = estimateCameraLocations(aligner, chunk, keys, nullptr);
        const std::string driverLog = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(result) << name << "\n" << driverLog;
        for (const auto& camera : chunk->cameras())
            EXPECT_TRUE(camera->aligned()) << name << ", camera " << camera->key();
        const auto points = chunk->frameAt(0)->pointCloud()->points();
        ASSERT_TRUE(points) << name;
        EXPECT_GT(points->records().size(), 1000u) << name;
    }
}

}  // namespace real_photo_alignment_test

// Both on the one match: the direct alignment changes only its own chunk, and the driver works on
// copies of the chunk as it was matched.
TEST(RealPhotoAlignment, EveryPhotoAlignsOnOneSensorAndThroughTheDriverInBothModes) {
    if (!MonstreeChunk().complete())
        GTEST_SKIP() << "monstree photos not found in " << monstreeFolder();
    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(real_photo_chain::matchedMonstreeChunk(chunk));
    const std::shared_ptr<Chunk> matched = chunk->copy();
    {
        SCOPED_TRACE("block aligned directly");
        real_photo_alignment_test::expectEveryPhotoAlignedOnOneSensor(chunk, matched);
    }
    {
        SCOPED_TRACE("alignment driver");
        real_photo_alignment_test::expectDriverAlignsEveryPhotoInBothModes(matched);
    }
}
