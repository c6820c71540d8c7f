// The monstree photos matched and aligned end to end: every photo aligns on the one sensor
// their Exif gives, and the valid tie points reproject within a pixel.

#include <gtest/gtest.h>

#include <string>

#include "processing/align/camera_block_loading.h"
#include "processing/align/camera_block_tracks.h"
#include "processing/sfm/camera_block.h"
#include "processing/sfm/ring_test_scene.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

namespace {

class RealPhotoAlignment : public testing::Test {
protected:
    static void SetUpTestSuite() {
        scene = new MonstreeChunk;
        block = new CameraBlock;
        if (!scene->complete())
            return;
        testing::internal::CaptureStdout();
        matched = matchTaskMatcher().matchAllPairs(scene->cameras, scene->cloud, nullptr);
        if (matched) {
            loadCameras(*block, scene->chunk, scene->keys);
            loadPoints(*block, scene->chunk);
            AlignSettings settings = defaultSettings(kMonstreeMeanPhotoSize);
            settings.verbose = 1;
            aligned = block->align(settings, static_cast<SFM::Progress*>(nullptr));
            applyCameras(*block, scene->chunk);
            applyPoints(*block, scene->chunk);
        }
        log = new std::string(testing::internal::GetCapturedStdout());
    }
    static void TearDownTestSuite() {
        delete scene;
        delete block;
        delete log;
    }
    static MonstreeChunk* scene;
    static CameraBlock* block;
    static std::string* log;
    static bool matched, aligned;
};

MonstreeChunk* RealPhotoAlignment::scene = nullptr;
CameraBlock* RealPhotoAlignment::block = nullptr;
std::string* RealPhotoAlignment::log = nullptr;
bool RealPhotoAlignment::matched = false;
bool RealPhotoAlignment::aligned = false;

}  // namespace

TEST_F(RealPhotoAlignment, EveryPhotoAlignsOnOneSensor) {
    if (!scene->complete())
        GTEST_SKIP() << "monstree photos not found";
    ASSERT_TRUE(matched) << *log;
    ASSERT_TRUE(aligned) << block->obs.size() << " observations\n" << *log;
    EXPECT_EQ(block->sensors.size(), 1u);
    for (const auto& camera : scene->chunk->frameBase()->cameras())
        EXPECT_TRUE(camera->aligned()) << camera->key();
    // The root mean square bounds the mean from above.
    EXPECT_LT(block->rmsError(), 1.0);
    const auto points = scene->cloud->points();
    ASSERT_TRUE(points);
    EXPECT_GT(points->records().size(), 1000u);
}
