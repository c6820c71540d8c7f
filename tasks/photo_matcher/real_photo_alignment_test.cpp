// The monstree photos matched and aligned end to end: every photo aligns on the one sensor
// their Exif gives, and the valid tie points reproject within a pixel.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>

#include "document/camera.h"
#include "document/chunk.h"
#include "document/file_utils.h"
#include "document/frame.h"
#include "document/frame_base.h"
#include "document/photo.h"
#include "document/point_cloud.h"
#include "document/sensor.h"
#include "document/sensor_matcher.h"
#include "foundation/image.h"
#include "processing/align/camera_block_loading.h"
#include "processing/align/camera_block_tracks.h"
#include "processing/sfm/camera_block.h"
#include "processing/sfm/ring_test_scene.h"
#include "tasks/photo_matcher/photo_matcher.h"

#ifndef LUMAK_SHARED_DATA
#define LUMAK_SHARED_DATA "../shared/data"
#endif

namespace {

class RealPhotoAlignment : public testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string folder = std::string(LUMAK_SHARED_DATA) + "/monstree/";
        chunk = new std::shared_ptr<Chunk>(Chunk::create());
        const auto frameBase = (*chunk)->frameBase();
        const auto frame = (*chunk)->addFrame();
        cloud = new std::shared_ptr<PointCloud>(std::make_shared<PointCloud>());
        frame->setPointCloud(*cloud);
        SensorMatcher sensors;
        sensors.assignSensorsFromMeta(*chunk);
        CameraList cameras;
        for (const char* name : {"IMG_1025.JPG", "IMG_1027.JPG", "IMG_1028.JPG", "IMG_1029.JPG",
                                 "IMG_1036.JPG", "IMG_1037.JPG", "IMG_1038.JPG", "IMG_1040.JPG",
                                 "IMG_1041.JPG", "IMG_1042.JPG", "IMG_1044.JPG", "IMG_1046.JPG"}) {
            auto photo = std::make_shared<Photo>();
            if (!photo->loadMeta(folder + name, 0, ImageInfo(), FileInfo()))
                return;
            const auto base = frameBase->addCameraWithKey(static_cast<std::int32_t>(cameras.size()));
            base->setSensor(sensors.sensorFor(*photo->meta()));
            auto camera = frame->createCamera(base);
            camera->setPhoto(photo);
            cameras.push_back(camera);
            keys.insert(base->key());
        }
        PhotoMatcher matcher;
        matcher.detector_threshold = 0;
        matcher.keypoint_limit = 40000;
        matcher.ntrees = 8;
        matcher.neighbour_checks = 64;
        matcher.filter_matches = true;
        testing::internal::CaptureStdout();
        matched = matcher.matchAllPairs(cameras, *cloud, nullptr);
        block = new CameraBlock;
        if (matched) {
            loadCameras(*block, *chunk, keys);
            loadPoints(*block, *chunk);
            // The align photos task's defaults over the mean photo size.
            const double size = 0.5 * (1600 + 1200);
            AlignSettings settings = defaultSettings(size);
            settings.verbose = 1;
            aligned = block->align(settings, static_cast<SFM::Progress*>(nullptr));
            applyCameras(*block, *chunk);
            applyPoints(*block, *chunk);
        }
        log = new std::string(testing::internal::GetCapturedStdout());
    }
    static void TearDownTestSuite() {
        delete chunk;
        delete cloud;
        delete block;
        delete log;
    }
    static std::shared_ptr<Chunk>* chunk;
    static std::shared_ptr<PointCloud>* cloud;
    static CameraBlock* block;
    static std::string* log;
    static std::set<std::int32_t> keys;
    static bool matched, aligned;
};

std::shared_ptr<Chunk>* RealPhotoAlignment::chunk = nullptr;
std::shared_ptr<PointCloud>* RealPhotoAlignment::cloud = nullptr;
CameraBlock* RealPhotoAlignment::block = nullptr;
std::string* RealPhotoAlignment::log = nullptr;
std::set<std::int32_t> RealPhotoAlignment::keys;
bool RealPhotoAlignment::matched = false;
bool RealPhotoAlignment::aligned = false;

}  // namespace

TEST_F(RealPhotoAlignment, EveryPhotoAlignsOnOneSensor) {
    if (keys.size() != 12)
        GTEST_SKIP() << "monstree photos not found";
    ASSERT_TRUE(matched) << *log;
    ASSERT_TRUE(aligned) << block->obs.size() << " observations\n" << *log;
    EXPECT_EQ(block->sensors.size(), 1u);
    for (const auto& camera : (*chunk)->frameBase()->cameras())
        EXPECT_TRUE(camera->aligned()) << camera->key();
    // The root mean square bounds the mean from above.
    EXPECT_LT(block->rmsError(), 1.0);
    const auto points = (*cloud)->points();
    ASSERT_TRUE(points);
    EXPECT_GT(points->records().size(), 1000u);
}
