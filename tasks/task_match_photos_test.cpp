#include "tasks/task_match_photos.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/records/camera.h"
#include "document/tie_points/point_cloud.h"
#include "tasks/photo_matcher/photo_matcher.h"
#include "tasks/photo_matcher/photo_matching_test_scene.h"

namespace {

using namespace photo_matching_test;

// Two photos of a textured plane, the second through a slight homography, and a third camera
// without a photo; the frame starts with an old cloud of three tracks.
class MatchPhotosTask : public ::testing::Test {
protected:
    static constexpr int kWidth = 240, kHeight = 180;

    MatchPhotosTask() : scene(kWidth, kHeight, 250) {
        const Texture texture(256);
        // A turn of 5 degrees and a shift of (12, -4): the inverse map of the second photo.
        const double a = 5 * M_PI / 180;
        const double inverse[9] = {std::cos(a),
                                   std::sin(a),
                                   -12 * std::cos(a) + 4 * std::sin(a),
                                   -std::sin(a),
                                   std::cos(a),
                                   12 * std::sin(a) + 4 * std::cos(a),
                                   0,
                                   0,
                                   1};
        scene.addCamera("plane.png", renderPng(texture, kWidth, kHeight, nullptr));
        scene.addCamera("warped.png", renderPng(texture, kWidth, kHeight, inverse));
        scene.addCamera("/nonexistent/missing.png", "");
        scene.cloud->tracksRef()->records().resize(3);
    }

    bool run() {
        testing::internal::CaptureStdout();
        const bool matched = task.applyToFrame(scene.frame, nullptr);
        log = testing::internal::GetCapturedStdout();
        return matched;
    }

    MatchScene scene;
    TaskMatchPhotos task;
    std::string log;
};

TEST_F(MatchPhotosTask, RefusalsAndFailuresKeepTheOldCloud) {
    // A preselection mode or a value out of its range: false before anything changes.
    struct Case {
        const char* name;
        void (*change)(TaskMatchPhotos&);
        const char* warning;
    };
    const Case cases[] = {
        {"select_pairs 5", [](TaskMatchPhotos& t) { t.select_pairs = 5; }, "select_pairs = 5"},
        {"select_pairs -1", [](TaskMatchPhotos& t) { t.select_pairs = -1; }, "select_pairs = -1"},
        {"downscale 65", [](TaskMatchPhotos& t) { t.downscale = 65; }, "downscale = 65"},
        {"ntrees -1", [](TaskMatchPhotos& t) { t.ntrees = -1; }, "ntrees = -1"},
        {"neighbour_checks 0", [](TaskMatchPhotos& t) { t.neighbour_checks = 0; }, "neighbour_checks = 0"},
        {"keypoint_limit -1", [](TaskMatchPhotos& t) { t.keypoint_limit = -1; }, "keypoint_limit = -1"},
        {"tiepoint_limit -5", [](TaskMatchPhotos& t) { t.tiepoint_limit = -5; }, "tiepoint_limit = -5"},
        {"select_neighbors -1", [](TaskMatchPhotos& t) { t.select_neighbors = -1; }, "select_neighbors = -1"},
        {"blob_threshold NaN", [](TaskMatchPhotos& t) { t.blob_threshold = std::nanf(""); },
         "blob_threshold = "},
        {"blob_threshold -1", [](TaskMatchPhotos& t) { t.blob_threshold = -1; }, "blob_threshold = -1"},
    };
    const auto old = scene.frame->pointCloud();
    for (const Case& c : cases) {
        task = TaskMatchPhotos();
        c.change(task);
        EXPECT_FALSE(run()) << c.name;
        EXPECT_EQ(scene.frame->pointCloud(), old) << c.name;
        EXPECT_NE(log.find(c.warning), std::string::npos) << c.name << ": " << log;
        // Nothing was detected.
        EXPECT_EQ(log.find("photo 1: "), std::string::npos) << c.name;
    }
    // The edges of the ranges are valid.
    task = TaskMatchPhotos();
    task.downscale = 64;
    task.ntrees = 0;
    task.neighbour_checks = 1000000;
    task.select_pairs = 3;
    EXPECT_EQ(task.invalidParameter(), "");

    // Two of three cameras disabled: applicable, but no pair is left; the old cloud stays.
    task = TaskMatchPhotos();
    scene.cameras[1]->base()->setEnabled(false);
    scene.cameras[2]->base()->setEnabled(false);
    EXPECT_TRUE(task.isApplicableToFrame(scene.frame));
    EXPECT_TRUE(task.isApplicableToChunk(scene.chunk));
    EXPECT_FALSE(run());
    EXPECT_EQ(scene.frame->pointCloud(), old);

    // One camera: not applicable.
    MatchScene lonely(kWidth, kHeight, 250);
    lonely.addCamera("plane.png", "");
    EXPECT_FALSE(task.isApplicableToFrame(lonely.frame));
    EXPECT_FALSE(task.isApplicableToChunk(lonely.chunk));
    EXPECT_FALSE(task.applyToFrame(lonely.frame, nullptr));
    EXPECT_TRUE(lonely.frame->pointCloud());
}

TEST_F(MatchPhotosTask, StoresTheMatchedCloudWithItsFacts) {
    // Without thinning the stored cloud is the matcher's after cleanup.
    PhotoMatcher matcher;
    matcher.detector_threshold = 0;
    matcher.keypoint_limit = 40000;
    matcher.ntrees = 8;
    matcher.neighbour_checks = 64;
    matcher.filter_matches = true;
    auto expected = std::make_shared<PointCloud>();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(matcher.matchAllPairs(scene.cameras, expected, nullptr));
    testing::internal::GetCapturedStdout();
    expected->cleanup();
    ASSERT_GT(expected->trackCount(), 30u);

    task.tiepoint_limit = 0;
    task.filter_mask = true;
    ASSERT_TRUE(run()) << log;
    EXPECT_EQ(log.find(" tracks out of "), std::string::npos) << log;
    const auto cloud = scene.frame->pointCloud();
    ASSERT_TRUE(cloud);
    // The matcher does not yet give the same tracks on every run: a few may differ.
    const auto near = [](std::uint64_t a, std::uint64_t b) { return (a > b ? a - b : b - a) * 100 <= b; };
    EXPECT_TRUE(near(cloud->trackCount(), expected->trackCount()))
        << cloud->trackCount() << " tracks, " << expected->trackCount() << " expected";
    for (const auto& camera : scene.cameras) {
        const auto part = cloud->projections(camera);
        const auto want = expected->projections(camera);
        ASSERT_EQ(static_cast<bool>(part), static_cast<bool>(want));
        if (part) {
            EXPECT_TRUE(near(part->records().size(), want->records().size())) << camera->key();
        }
    }
    const auto meta = cloud->meta();
    EXPECT_EQ(meta->value("match/match_downscale", ""), "1");
    EXPECT_EQ(meta->value("match/match_select_pairs", ""), "0");
    EXPECT_EQ(meta->value("match/match_filter_mask", ""), "1");
    EXPECT_EQ(meta->value("match/match_point_limit", ""), "40000");
    EXPECT_EQ(meta->value("match/match_tiepoint_limit", ""), "0");
    const std::string duration = meta->value("match/duration", "");
    char* end = nullptr;
    const double seconds = std::strtod(duration.c_str(), &end);
    EXPECT_TRUE(!duration.empty() && *end == 0 && seconds >= 0 && seconds < 600) << duration;

    // With a tie-point limit the cloud is thinned to about that many tracks per photo (the
    // quota of each of the 256 cells of a photo is 300 / 256 = 1 at first).
    task = TaskMatchPhotos();
    task.tiepoint_limit = 300;
    task.select_pairs = TaskMatchPhotos::ReferencePairs;  // no reference: every pair
    ASSERT_TRUE(run()) << log;
    const auto thinned = scene.frame->pointCloud();
    EXPECT_GT(thinned->trackCount(), 100u) << log;
    EXPECT_LE(thinned->trackCount(), 600u) << log;
    EXPECT_EQ(thinned->meta()->value("match/match_tiepoint_limit", ""), "300");
    EXPECT_EQ(thinned->meta()->value("match/match_select_pairs", ""), "3");
    EXPECT_EQ(thinned->meta()->value("match/match_filter_mask", ""), "0");
    EXPECT_NE(log.find(" tracks out of "), std::string::npos) << log;
}

TEST_F(MatchPhotosTask, ALimitBelowTheCellCountKeepsTiePointsAndNoneKeptKeepsTheOldCloud) {
    // Limits below the 256 cells of a photo keep up to the limit of each photo, never none.
    for (const int limit : {1, 10}) {
        task = TaskMatchPhotos();
        task.tiepoint_limit = limit;
        ASSERT_TRUE(run()) << limit << ": " << log;
        const auto cloud = scene.frame->pointCloud();
        EXPECT_GE(cloud->trackCount(), 1u) << limit << ": " << log;
        EXPECT_LE(cloud->trackCount(), 2u * static_cast<std::uint64_t>(limit)) << limit << ": " << log;
        for (int c = 0; c < 2; ++c) {
            const auto part = cloud->projections(scene.cameras[static_cast<std::size_t>(c)]);
            ASSERT_TRUE(part) << limit << ", photo " << c;
            EXPECT_GE(part->records().size(), 1u) << limit << ", photo " << c;
            EXPECT_LE(part->records().size(), static_cast<std::size_t>(limit)) << limit << ", photo " << c;
        }
    }

    // A sensor of one pixel, far smaller than the photos: every projection is outside its grid,
    // the thinning keeps no tie point, and the frame keeps the cloud it had.
    const auto old = scene.frame->pointCloud();
    scene.sensor->setResolution(1, 1);
    task = TaskMatchPhotos();
    EXPECT_FALSE(run()) << log;
    EXPECT_NE(log.find("selected 0 tracks out of "), std::string::npos) << log;
    EXPECT_NE(log.find("no matching pairs found"), std::string::npos) << log;
    EXPECT_EQ(scene.frame->pointCloud(), old);
}

}  // namespace
