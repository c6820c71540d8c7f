#include "tasks/task_refine_points.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "document/records/camera.h"
#include "document/tie_points/point_cloud.h"
#include "numerics/matrix.h"
#include "tasks/photo_matcher/photo_matching_test_scene.h"

namespace {

using namespace photo_matching_test;

// Three aligned cameras A, B, C (keys 0 to 2) with photos of one textured plane and a cloud of
// four tracks: track 0 a valid point seen by A and C, track 1 an invalid point seen by A and B,
// track 2 a valid point seen by B alone, track 3 without a point; B also holds a projection of a
// track past the end of the cloud.
struct SharedPoints {
    static constexpr int kWidth = 160, kHeight = 120;
    SharedPoints() : scene(kWidth, kHeight, 200) {
        const Texture texture(128);
        const double shift[9] = {1, 0, 6, 0, 1, -3, 0, 0, 1};
        for (const char* name : {"a.png", "b.png", "c.png"}) {
            const auto camera = scene.addCamera(name, renderPng(texture, kWidth, kHeight, shift));
            matrix4d identity;
            for (int d = 0; d < 4; ++d)
                identity(d, d) = 1;
            camera->base()->setTransform(identity);
        }
        scene.cloud->tracksRef()->records().resize(4);
        auto points = std::make_shared<PointCloud::Points>();
        points->records() = {
            {0, 0, 5, PointCloud::Valid, 0}, {0, 0, 5, 0, 1}, {1, 0, 5, PointCloud::Valid, 2}};
        scene.cloud->setPoints(points);
        const std::map<int, std::vector<std::uint32_t>> seen = {{0, {0, 1}}, {1, {1, 2, 99}}, {2, {0}}};
        for (const auto& [camera, tracks] : seen) {
            auto part = std::make_shared<PointCloud::Projections>();
            for (std::uint32_t track : tracks)
                part->records().push_back({10.0f, 10.0f, track});
            scene.cloud->setProjections(camera, part);
        }
    }
    MatchScene scene;
};

TEST(RefinePointsTask, PairsOfCamerasSharingAValidPoint) {
    SharedPoints shared;
    EXPECT_EQ(TaskRefinePoints::sharedPointPairs(shared.scene.frame), (CameraPairs{{0, 2}}));
    // One aligned camera left: no pair, and the one line that says why.
    shared.scene.cameras[0]->base()->resetTransform();
    shared.scene.cameras[2]->base()->resetTransform();
    TaskRefinePoints task;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(task.applyToFrame(shared.scene.frame, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "too few aligned cameras\n");
    EXPECT_FALSE(task.applyToFrame(nullptr, nullptr));
}

TEST(RefinePointsTask, MatchesThePairsAndLeavesTheCloud) {
    SharedPoints shared;
    const auto before = shared.scene.frame->pointCloud();
    TaskRefinePoints task;
    testing::internal::CaptureStdout();
    const bool ok = task.applyToFrame(shared.scene.frame, nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    const auto selected = log.find("1 pairs selected");
    ASSERT_NE(selected, std::string::npos) << log;
    EXPECT_NE(log.find("not implemented", selected), std::string::npos) << log;
    EXPECT_EQ(shared.scene.frame->pointCloud(), before);
    EXPECT_EQ(before->pointsRef()->records().size(), 3u);
}

TEST(RefinePointsTask, SettingsAndParameters) {
    TaskRefinePoints task;
    TaskParams params;
    task.encodeParams(params);
    EXPECT_TRUE(params.empty());
    task.point_limit = 4000;
    task.encodeParams(params);
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params.at("point_limit").toInt(), 4000);
    TaskRefinePoints back;
    back.decodeParams(params);
    const PhotoMatcher matcher = back.matcher();
    EXPECT_EQ(matcher.keypoint_limit, 4000);
    EXPECT_EQ(matcher.detector_kind, 2);
    EXPECT_FALSE(matcher.filter_matches);
    const CameraAligner aligner = back.aligner();
    EXPECT_FLOAT_EQ(aligner.filterThreshold, 20.0f);
    EXPECT_EQ(aligner.minImages, 2);
    EXPECT_EQ(aligner.filterSigma, 0);
}

}  // namespace
