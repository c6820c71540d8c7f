// Three consecutive monstree photos matched with the match photos task's settings.

#include <gtest/gtest.h>

#include <string>

#include "document/tie_points/point_cloud.h"
#include "foundation/startup/test_paths.h"
#include "tasks/photo_matcher/photo_matcher.h"
#include "tasks/photo_matcher/photo_matching_test_scene.h"

#ifndef LUMAK_SHARED_DATA
#define LUMAK_SHARED_DATA "../shared/data"
#endif

namespace {

using namespace photo_matching_test;

TEST(RealPhotoMatching, ConsecutivePhotosAllGetProjections) {
    const std::string folder = std::string(LUMAK_SHARED_DATA) + "/monstree/";
    // 1600 x 1200 photos of an iPhone 7 (28 mm equivalent focal length).
    MatchScene scene(1600, 1200, 1600.0 * 28 / 36);
    for (const char* name : {"IMG_1027.JPG", "IMG_1028.JPG", "IMG_1029.JPG"})
        scene.addCamera(folder + name, "");
    // The match photos task's settings; detection on a quarter of the resolution keeps the test
    // fast under the sanitizers.
    PhotoMatcher matcher;
    matcher.detector_threshold = 0;
    matcher.keypoint_limit = 40000;
    matcher.ntrees = 8;
    matcher.neighbour_checks = 64;
    matcher.filter_matches = true;
    matcher.downscale = 4;
    testing::internal::CaptureStdout();
    const bool matched = matcher.matchAllPairs(scene.cameras, scene.cloud, nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(matched) << log;
    if (log.find("Can't load image") != std::string::npos)
        GTEST_SKIP() << "monstree photos not found in " << folder;
    for (std::size_t i = 0; i < scene.cameras.size(); ++i) {
        const auto part = scene.cloud->projections(scene.cameras[i]);
        ASSERT_TRUE(part) << log;
        EXPECT_GT(part->records().size(), 100u) << i;
    }
    EXPECT_GT(scene.cloud->trackCount(), 100u);
}

}  // namespace
