#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "processing/sfm/small_block_scene.h"

namespace {

using SFM::test::Scene;

TEST(BlockMeasures, RmsErrorCountsFromOne) {
    Scene s;
    const std::uint32_t a = s.camera(0.0);
    const std::uint32_t off = s.camera(1.0);
    s.point({0, 0, 10}, {a}, kBlockValid, 2.0);
    s.point({0, 0, 10}, {off}, kBlockValid, 50.0);  // camera not aligned
    s.point({0, 0, 10}, {a}, 0, 50.0);              // point not valid
    s.block.cameras[off].valid = 0;
    EXPECT_DOUBLE_EQ(s.block.rmsError(), std::sqrt(2.0));
    EXPECT_EQ(CameraBlock().rmsError(), 0.0);
}

TEST(BlockMeasures, PointScalesAreMeanDepthOverFocal) {
    Scene s;
    const std::uint32_t a = s.camera(0.0), b = s.camera(0.0);
    s.block.sensors[0].calibration.fy = 300.0;  // mean focal 200
    const std::size_t p = s.point({0, 0, 10}, {a, b});
    const std::size_t q = s.point({0, 0, 10}, {a, b}, 0);
    s.block.points[q].scale = 7.0;
    s.block.computePointScales();
    EXPECT_DOUBLE_EQ(s.block.points[p].scale, 10.0 / 200.0);
    EXPECT_EQ(s.block.points[q].scale, 7.0);
}

TEST(BlockMeasures, FiltersByResidualViewsAndDepth) {
    Scene s;
    const std::uint32_t a = s.camera(0.0), b = s.camera(2.0);
    const std::size_t atThreshold = s.point({0, 0, 10}, {a, b}, kBlockValid, 2.0);
    const std::size_t beyond = s.point({0, 0, 10}, {a, b}, kBlockValid, 2.01);
    const std::size_t fixedFar = s.point({0, 0, 10}, {a, b}, kBlockValid | kBlockFixed, 9.0);
    EXPECT_EQ(s.block.removeFarPoints(2.0), 1u);
    EXPECT_TRUE(s.valid(atThreshold));
    EXPECT_FALSE(s.valid(beyond));
    EXPECT_TRUE(s.valid(fixedFar));

    Scene v;
    const std::uint32_t c0 = v.camera(0.0), c1 = v.camera(5.0), sp = v.camera(0.0, -1, 1);
    const std::size_t single = v.point({0, 0, 10}, {c0});
    const std::size_t singleFixed = v.point({0, 0, 10}, {c0}, kBlockValid | kBlockFixed);
    const std::size_t wide = v.point({0, 0, 10}, {c0, c1});
    const std::size_t behind = v.point({0, 0, -10}, {c0, c1});
    const std::size_t onPlane = v.point({1, 0, 0}, {c0, c1});
    const std::size_t behindPano = v.point({0, 0, -10}, {sp});
    EXPECT_EQ(v.block.removeInvisiblePoints(), 2u);
    EXPECT_FALSE(v.valid(behind));
    EXPECT_FALSE(v.valid(onPlane));
    EXPECT_TRUE(v.valid(behindPano));
    EXPECT_EQ(v.block.removeInaccuratePoints(1e-6), 2u);  // the lone views
    EXPECT_FALSE(v.valid(single));
    EXPECT_FALSE(v.valid(behindPano));
    EXPECT_TRUE(v.valid(singleFixed));
    EXPECT_TRUE(v.valid(wide));
    // Two rays 27 degrees apart: the normalised smallest singular value is between 0.01 and 0.1.
    EXPECT_EQ(v.block.removeInaccuratePoints(0.01), 0u);
    EXPECT_EQ(v.block.removeInaccuratePoints(0.1), 1u);
    EXPECT_FALSE(v.valid(wide));
    EXPECT_EQ(v.block.removeFewViewPoints(2), 1u);  // fixed points go too
    EXPECT_FALSE(v.valid(singleFixed));
}

TEST(BlockMeasures, FarLinesUseOnlyTheirStation) {
    Scene s;
    const std::uint32_t a = s.camera(0.0), b = s.camera(0.0, 0), other = s.camera(3.0);
    const double d[3] = {0, 0, 1};
    BlockLine line;
    std::copy(d, d + 3, line.direction);
    line.flags = kBlockValid;
    line.track = 0;
    s.block.tracks.push_back(0);
    s.block.obs = {{a, 0, 0.0f, 0.0f}, {b, 0, 0.0f, 3.0f}, {other, 0, 99.0f, 0.0f}};
    s.block.ofs.push_back(3);
    s.block.lines.push_back(line);
    EXPECT_DOUBLE_EQ(s.block.rmsError(), std::sqrt(9.0 / 3.0));
    EXPECT_EQ(s.block.removeFarLines(3.0), 0u);
    EXPECT_EQ(s.block.removeFarLines(2.9), 1u);
}

TEST(BlockMeasures, WeakPointsOfUnlinkedPairs) {
    Scene s;
    const std::uint32_t c0 = s.camera(0), c1 = s.camera(1), c2 = s.camera(2), c3 = s.camera(3);
    const std::uint32_t c4 = s.camera(3, 3);  // shares the station of camera 3
    s.point({0, 0, 10}, {c0, c1, c2});
    const std::size_t linked = s.point({0, 0, 10}, {c0, c2});
    const std::size_t weak = s.point({0, 0, 10}, {c2, c3});
    const std::size_t weakFixed = s.point({0, 0, 10}, {c2, c3}, kBlockValid | kBlockFixed);
    const std::size_t station = s.point({0, 0, 10}, {c3, c4});
    CameraBlock before = s.block;
    EXPECT_EQ(s.block.removeWeakPoints(), 1u);
    EXPECT_TRUE(s.valid(linked));
    EXPECT_FALSE(s.valid(weak));
    EXPECT_TRUE(s.valid(weakFixed));
    EXPECT_TRUE(s.valid(station));

    // Two aligned cameras: nothing is weak.
    for (std::uint32_t c : {c0, c1, c4})
        before.cameras[c].valid = 0;
    EXPECT_EQ(before.removeWeakPoints(), 0u);
    EXPECT_TRUE(before.points[weak].flags & kBlockValid);
}

TEST(BlockMeasures, WeakCamerasReport) {
    Scene s;
    const std::uint32_t c0 = s.camera(0), c1 = s.camera(1), c2 = s.camera(2);
    const std::uint32_t two = s.camera(3), fixedCamera = s.camera(4), twoOnFixed = s.camera(5);
    s.block.cameras[fixedCamera].fixed = 1;
    s.block.stations[s.block.cameras[twoOnFixed].station].fixed = 1;
    s.point({0, 0, 10}, {c0, c1, c2, two});
    s.point({0, 0, 10}, {c0, c1, c2, twoOnFixed});
    s.point({0, 0, 10}, {c0, c1, c2, fixedCamera});
    const std::size_t orphan = s.point({0, 0, 10}, {two, twoOnFixed}, kBlockValid | kBlockFixed);

    testing::internal::CaptureStdout();
    s.block.removeWeakCameras(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "removed 2 cameras: 13, 15\nremoved 1 stations\nremoved 1 points\n");
    EXPECT_EQ(s.block.cameras[two].valid, 0);
    EXPECT_EQ(s.block.cameras[twoOnFixed].valid, 0);
    EXPECT_EQ(s.block.cameras[c0].valid, 1);  // exactly 3 projections
    EXPECT_EQ(s.block.cameras[fixedCamera].valid, 1);
    EXPECT_FALSE(s.valid(orphan));
    EXPECT_EQ(s.block.stations[s.block.cameras[twoOnFixed].station].valid, 1);

    // Nothing more to remove; a station already left without cameras is the only line.
    s.block.stations[s.block.cameras[two].station].valid = 1;
    testing::internal::CaptureStdout();
    s.block.removeWeakCameras(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "removed 1 stations\n");
    s.block.stations[s.block.cameras[two].station].valid = 1;
    testing::internal::CaptureStdout();
    s.block.removeWeakCameras(false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(s.block.stations[s.block.cameras[two].station].valid, 0);
}

TEST(BlockMeasures, SharedPointsByGlobalTrack) {
    Scene s;
    const std::uint32_t a = s.camera(0), b = s.camera(1);
    for (int i = 0; i < 5; ++i)
        s.point({0, 0, 10}, {a, b});
    s.block.points[1].flags = 0;
    CameraBlock other = s.block;
    other.points[3].flags = 0;
    other.points.erase(other.points.begin());  // global ids need not line up by index
    EXPECT_EQ(s.block.sharedPointCount(s.block), 4u);
    EXPECT_EQ(s.block.sharedPointCount(other), 2u);  // points 2 and 4

    s.block.invalidatePoints();
    EXPECT_EQ(s.block.sharedPointCount(other), 0u);
}

}  // namespace
