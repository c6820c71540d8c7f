// The monstree photos matched and aligned end to end: every photo aligns on the one sensor
// their Exif gives, the valid tie points reproject within a pixel, and the least support a pose
// needs drops none of them. The photos are matched
// once; fresh copies of the matched chunk then align through the driver in each mode.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "processing/align/alignment_driver.h"
#include "processing/align/camera_aligner.h"
#include "processing/align/camera_block_loading.h"
#include "processing/align/camera_block_tracks.h"
#include "processing/sfm/camera_block.h"
#include "processing/sfm/synthetic_block.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

namespace {

class RealPhotoAlignment : public testing::Test {
protected:
    // Matching is the costly part, so it runs once per process; each test aligns on its own, and
    // ctest runs each in a process of its own.
    static void SetUpTestSuite() {
        scene = new MonstreeChunk;
        if (!scene->complete())
            return;
        testing::internal::CaptureStdout();
        matched = matchTaskMatcher().matchAllPairs(scene->cameras, scene->cloud, nullptr);
        log = new std::string(testing::internal::GetCapturedStdout());
        if (matched)
            matchedChunk = new std::shared_ptr<Chunk>(scene->chunk->copy());
    }
    static void TearDownTestSuite() {
        delete matchedChunk;
        delete scene;
        delete log;
    }
    static MonstreeChunk* scene;
    // The chunk as it is after matching, before any alignment.
    static std::shared_ptr<Chunk>* matchedChunk;
    static std::string* log;
    static bool matched;
};

MonstreeChunk* RealPhotoAlignment::scene = nullptr;
std::shared_ptr<Chunk>* RealPhotoAlignment::matchedChunk = nullptr;
std::string* RealPhotoAlignment::log = nullptr;
bool RealPhotoAlignment::matched = false;

}  // namespace

TEST_F(RealPhotoAlignment, EveryPhotoAlignsOnOneSensor) {
    if (!scene->complete())
        GTEST_SKIP() << "monstree photos not found in " << monstreeFolder();
    ASSERT_TRUE(matched) << *log;
    CameraBlock block;
    testing::internal::CaptureStdout();
    loadCameras(block, scene->chunk, scene->keys);
    loadPoints(block, scene->chunk);
    AlignSettings settings = synthetic::taskSettings(kMonstreeMeanPhotoSize);
    settings.verbose = 1;
    const bool aligned = block.align(settings, static_cast<SFM::Progress*>(nullptr));
    applyCameras(block, scene->chunk);
    applyPoints(block, scene->chunk);
    const std::string alignLog = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(aligned) << block.obs.size() << " observations\n" << alignLog;
    EXPECT_EQ(block.sensors.size(), 1u);
    for (const auto& camera : scene->chunk->frameBase()->cameras())
        EXPECT_TRUE(camera->aligned()) << camera->key();
    // The root mean square bounds the mean from above.
    EXPECT_LT(block.rmsError(), 1.0);
    const auto points = scene->cloud->points();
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
    const std::shared_ptr<Chunk> chunk = (*matchedChunk)->copy();
    loadCameras(before, chunk, scene->keys);
    loadPoints(before, chunk);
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

TEST_F(RealPhotoAlignment, DriverAlignsEveryPhotoInBothModes) {
    if (!scene->complete())
        GTEST_SKIP() << "monstree photos not found in " << monstreeFolder();
    ASSERT_TRUE(matched) << *log;
    for (const std::uint32_t mode : {CameraAligner::SingleBlock, CameraAligner::Hierarchical}) {
        const char* name = mode == CameraAligner::SingleBlock ? "single block" : "hierarchical";
        // Each mode aligns a fresh copy of the matched chunk.
        const std::shared_ptr<Chunk> chunk = (*matchedChunk)->copy();
        CameraAligner aligner = makeCameraAligner(*chunk, scene->keys, AlignParameters());
        aligner.mode = mode;
        testing::internal::CaptureStdout();
        const bool result = estimateCameraLocations(aligner, chunk, scene->keys, nullptr);
        const std::string driverLog = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(result) << name << "\n" << driverLog;
        for (const auto& camera : chunk->cameras())
            EXPECT_TRUE(camera->aligned()) << name << ", camera " << camera->key();
        const auto points = chunk->frameAt(0)->pointCloud()->points();
        ASSERT_TRUE(points) << name;
        EXPECT_GT(points->records().size(), 1000u) << name;
    }
}
