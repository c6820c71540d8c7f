// The monstree photos matched and aligned end to end: every photo aligns on the one sensor
// their Exif gives, and the valid tie points reproject within a pixel. The photos are matched
// once; fresh copies of the matched chunk then align through the driver in each mode.

#include <gtest/gtest.h>

#include <string>

#include "processing/align/alignment_driver.h"
#include "processing/align/camera_aligner.h"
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
            // Each mode aligns a copy of the chunk as it is after matching.
            for (const std::uint32_t mode : {CameraAligner::SingleBlock, CameraAligner::Hierarchical}) {
                DriverRun& run = runs[mode == CameraAligner::SingleBlock ? 0 : 1];
                run.chunk = scene->chunk->copy();
                CameraAligner aligner = makeCameraAligner(*run.chunk, scene->keys, AlignParameters());
                aligner.mode = mode;
                run.result = estimateCameraLocations(aligner, run.chunk, scene->keys, nullptr);
            }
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
        for (DriverRun& run : runs)
            run = DriverRun();
        delete scene;
        delete block;
        delete log;
    }
    static MonstreeChunk* scene;
    static CameraBlock* block;
    static std::string* log;
    static bool matched, aligned;

    struct DriverRun {
        std::shared_ptr<Chunk> chunk;
        bool result = false;
    };
    static DriverRun runs[2];  // single block, hierarchical
};

MonstreeChunk* RealPhotoAlignment::scene = nullptr;
CameraBlock* RealPhotoAlignment::block = nullptr;
std::string* RealPhotoAlignment::log = nullptr;
bool RealPhotoAlignment::matched = false;
bool RealPhotoAlignment::aligned = false;
RealPhotoAlignment::DriverRun RealPhotoAlignment::runs[2];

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

TEST_F(RealPhotoAlignment, DriverAlignsEveryPhotoInBothModes) {
    if (!scene->complete())
        GTEST_SKIP() << "monstree photos not found";
    ASSERT_TRUE(matched) << *log;
    for (const DriverRun& run : runs) {
        const char* mode = &run == &runs[0] ? "single block" : "hierarchical";
        ASSERT_TRUE(run.result) << mode << "\n" << *log;
        for (const auto& camera : run.chunk->cameras())
            EXPECT_TRUE(camera->aligned()) << mode << ", camera " << camera->key();
        const auto points = run.chunk->frameAt(0)->pointCloud()->points();
        ASSERT_TRUE(points) << mode;
        EXPECT_GT(points->records().size(), 1000u) << mode;
    }
}
