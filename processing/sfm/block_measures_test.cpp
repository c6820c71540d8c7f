/*
 * Checks the block measures on small synthetic scenes whose expected values can be worked out by
 * hand. A scene collects cameras, points with a chosen pixel residual, and markers; makeBlock
 * turns it into a block with true poses, and a test may then edit flags before calling a filter.
 * Filters change the block in place, so the order of calls within a test is part of what is
 * expected. Copies are taken where the state before a removal is needed again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "processing/sfm/camera_block.h"
#include "processing/sfm/synthetic_block.h"

namespace {

using synthetic::makeBlock;
using synthetic::pinholeAndPanorama;
using synthetic::Poses;

bool valid(const CameraBlock& block, std::size_t p) {
    return block.points[p].flags & kBlockValid;
}

TEST(BlockMeasures, RmsErrorCountsFromOne) {
    synthetic::Scene s = pinholeAndPanorama();
    const std::uint32_t a = s.addCamera({0, 0, 0});
    const std::uint32_t off = s.addCamera({1, 0, 0});
    s.addPoint({0, 0, 10}, {a}, 2.0);
    s.addPoint({0, 0, 10}, {off}, 50.0);                            // camera not aligned
    const std::size_t invalid = s.addPoint({0, 0, 10}, {a}, 50.0);  // point not valid
    CameraBlock block = makeBlock(s, Poses::Truth);
    block.points[invalid].flags = 0;
    block.cameras[off].valid = 0;
    // One counted residual of 2 pixels: √(4 / (1 + 1)). Letting in either 50-pixel point would add
    // 2500 to the sum.
    EXPECT_DOUBLE_EQ(block.rmsError(), std::sqrt(2.0));
    EXPECT_EQ(CameraBlock().rmsError(), 0.0);
}

TEST(BlockMeasures, PointScalesAreMeanDepthOverFocal) {
    synthetic::Scene s = pinholeAndPanorama();
    s.lenses[0].fy = 300.0;  // mean focal 200
    const std::uint32_t a = s.addCamera({0, 0, 0}), b = s.addCamera({0, 0, 0});
    const std::size_t p = s.addPoint({0, 0, 10}, {a, b});
    const std::size_t q = s.addPoint({0, 0, 10}, {a, b});
    CameraBlock block = makeBlock(s, Poses::Truth);
    block.points[q].flags = 0;
    // A value the computation would not give, to show that an invalid point is passed over and not
    // reset to 0.
    block.points[q].scale = 7.0;
    block.computePointScales();
    // Both cameras see depth 10, so the mean equals the value of one view, 0.05.
    EXPECT_DOUBLE_EQ(block.points[p].scale, 10.0 / 200.0);
    EXPECT_EQ(block.points[q].scale, 7.0);
}

TEST(BlockMeasures, FiltersByResidualViewsAndDepth) {
    synthetic::Scene s = pinholeAndPanorama();
    const std::uint32_t a = s.addCamera({0, 0, 0}), b = s.addCamera({2, 0, 0});
    const std::size_t atThreshold = s.addPoint({0, 0, 10}, {a, b}, 2.0);
    const std::size_t beyond = s.addPoint({0, 0, 10}, {a, b}, 2.01);
    const std::size_t fixedFar = s.addPoint({0, 0, 10}, {a, b}, 9.0);
    CameraBlock block = makeBlock(s, Poses::Truth);
    block.points[fixedFar].flags |= kBlockFixed;
    // Just the 2.01 point goes: 2.0 is not strictly beyond the threshold, and the 9.0 point is
    // fixed.
    EXPECT_EQ(block.removeFarPoints(2.0), 1u);
    EXPECT_TRUE(valid(block, atThreshold));
    EXPECT_FALSE(valid(block, beyond));
    EXPECT_TRUE(valid(block, fixedFar));

    synthetic::Scene v = pinholeAndPanorama();
    const std::uint32_t c0 = v.addCamera({0, 0, 0}), c1 = v.addCamera({5, 0, 0});
    // The last argument picks the second lens, the panorama, for which the depth test does not
    // apply.
    const std::uint32_t sp = v.addCamera({0, 0, 0}, nullptr, 1);
    const std::size_t single = v.addPoint({0, 0, 10}, {c0});
    const std::size_t singleFixed = v.addPoint({0, 0, 10}, {c0});
    const std::size_t wide = v.addPoint({0, 0, 10}, {c0, c1});
    const std::size_t behind = v.addPoint({0, 0, -10}, {c0, c1});
    // Lies at z = 0 for both cameras, the edge of the depth test.
    const std::size_t onPlane = v.addPoint({1, 0, 0}, {c0, c1});
    const std::size_t behindPano = v.addPoint({0, 0, -10}, {sp});
    CameraBlock views = makeBlock(v, Poses::Truth);
    views.points[singleFixed].flags |= kBlockFixed;
    // From here the filters run in turn on one block, so a count covers just the points that the
    // calls before it left valid.
    EXPECT_EQ(views.removeInvisiblePoints(), 2u);
    EXPECT_FALSE(valid(views, behind));
    EXPECT_FALSE(valid(views, onPlane));
    EXPECT_TRUE(valid(views, behindPano));
    EXPECT_EQ(views.removeInaccuratePoints(1e-6), 2u);  // the lone views
    EXPECT_FALSE(valid(views, single));
    EXPECT_FALSE(valid(views, behindPano));
    EXPECT_TRUE(valid(views, singleFixed));
    EXPECT_TRUE(valid(views, wide));
    // Two rays 27 degrees apart: the normalised smallest singular value is between 0.01 and 0.1.
    EXPECT_EQ(views.removeInaccuratePoints(0.01), 0u);
    // The smaller threshold has to be tried first, as this call takes the point away.
    EXPECT_EQ(views.removeInaccuratePoints(0.1), 1u);
    EXPECT_FALSE(valid(views, wide));
    // singleFixed has one view and is the last valid point left.
    EXPECT_EQ(views.removeFewViewPoints(2), 1u);  // fixed points go too
    EXPECT_FALSE(valid(views, singleFixed));
}

TEST(BlockMeasures, FarLinesUseOnlyTheirStation) {
    synthetic::Scene s = pinholeAndPanorama();
    const std::uint32_t a = s.addCamera({0, 0, 0}), b = s.addCameraOnStationOf(a),
                        other = s.addCamera({3, 0, 0});
    CameraBlock block = makeBlock(s, Poses::Truth);
    // The direction runs along the viewing axis, so the observed offsets are themselves the
    // residuals: 0 and 3 pixels on the line's station.
    const double d[3] = {0, 0, 1};
    BlockLine line;
    std::copy(d, d + 3, line.direction);
    line.flags = kBlockValid;
    line.track = 0;
    // The scene has no points, so the line takes track 0; pushing 3 onto ofs closes that track
    // after its three observations.
    block.tracks.push_back(0);
    block.obs = {{a, 0, 0.0f, 0.0f}, {b, 0, 0.0f, 3.0f}, {other, 0, 99.0f, 0.0f}};
    block.ofs.push_back(3);
    block.lines.push_back(line);
    // Two counted residuals plus the starting 1 make the divisor 3. The 99-pixel view from the
    // other station stays out.
    EXPECT_DOUBLE_EQ(block.rmsError(), std::sqrt(9.0 / 3.0));
    // The residual is exactly 3, which is not strictly farther than 3.
    EXPECT_EQ(block.removeFarLines(3.0), 0u);
    EXPECT_EQ(block.removeFarLines(2.9), 1u);
}

TEST(BlockMeasures, WeakPointsOfUnlinkedPairs) {
    synthetic::Scene s = pinholeAndPanorama();
    const std::uint32_t c0 = s.addCamera({0, 0, 0}), c1 = s.addCamera({1, 0, 0}), c2 = s.addCamera({2, 0, 0}),
                        c3 = s.addCamera({3, 0, 0});
    const std::uint32_t c4 = s.addCameraOnStationOf(c3);
    // The one point with three views; it links the pairs 0-1, 0-2 and 1-2.
    s.addPoint({0, 0, 10}, {c0, c1, c2});
    const std::size_t linked = s.addPoint({0, 0, 10}, {c0, c2});
    const std::size_t weak = s.addPoint({0, 0, 10}, {c2, c3});
    // Same camera pair as weak: two points on one pair do not confirm each other.
    const std::size_t weakFixed = s.addPoint({0, 0, 10}, {c2, c3});
    // No point with three views holds this pair; the shared station links it.
    const std::size_t station = s.addPoint({0, 0, 10}, {c3, c4});
    CameraBlock block = makeBlock(s, Poses::Truth);
    block.points[weakFixed].flags |= kBlockFixed;
    // Taken before the removal, so the second half starts with weak still valid.
    CameraBlock before = block;
    EXPECT_EQ(block.removeWeakPoints(), 1u);
    EXPECT_TRUE(valid(block, linked));
    EXPECT_FALSE(valid(block, weak));
    EXPECT_TRUE(valid(block, weakFixed));
    EXPECT_TRUE(valid(block, station));

    // Two aligned cameras: nothing is weak.
    for (std::uint32_t c : {c0, c1, c4})
        before.cameras[c].valid = 0;
    // Cameras 2 and 3 are left, one short of the three that removeWeakPoints needs before it
    // judges pairs.
    EXPECT_EQ(before.removeWeakPoints(), 0u);
    EXPECT_TRUE(valid(before, weak));
}

TEST(BlockMeasures, WeakCamerasReport) {
    // Eight projections keep a camera, four one whose centre a fixed station or another aligned
    // camera of its station holds; four valid markers keep a camera without tie points.
    synthetic::Scene s = pinholeAndPanorama();
    const std::uint32_t c0 = s.addCamera({0, 0, 0}), c1 = s.addCamera({1, 0, 0}), c2 = s.addCamera({2, 0, 0});
    const std::uint32_t seven = s.addCamera({3, 0, 0}), fixedCamera = s.addCamera({4, 0, 0}),
                        threeOnFixed = s.addCamera({5, 0, 0});
    const std::uint32_t fourOnRig = s.addCameraOnStationOf(c2), markerCamera = s.addCamera({6, 0, 0});
    // Each of these sees the first few of the eight points the first three see.
    const std::pair<std::uint32_t, int> partial[] = {
        {seven, 6}, {threeOnFixed, 2}, {fourOnRig, 4}, {fixedCamera, 1}};
    // A camera listed with n views sees points 0 to n - 1. The three full cameras keep those
    // points supported when it goes.
    for (int k = 0; k < 8; ++k) {
        std::vector<std::uint32_t> seen = {c0, c1, c2};
        for (const auto& [camera, views] : partial)
            if (k < views)
                seen.push_back(camera);
        s.addPoint({0.1 * k, 0, 10}, seen);
    }
    // The seventh view of one camera and the third of the other. It loses both in the same pass
    // and falls, although it is made fixed below.
    const std::size_t orphan = s.addPoint({0, 0, 10}, {seven, threeOnFixed});
    for (int k = 0; k < 4; ++k)
        s.addMarker({0.1 * k, 0.2, 10}, {markerCamera, c1});
    CameraBlock block = makeBlock(s, Poses::Truth);
    block.cameras[fixedCamera].fixed = 1;
    // Being held lowers the camera's minimum to 4, which its three projections still miss. The
    // station itself must outlive its camera.
    block.stations[block.cameras[threeOnFixed].station].fixed = 1;
    block.points[orphan].flags |= kBlockFixed;

    // Copied before the first removal, so it still has the orphan and the four markers.
    CameraBlock fewMarkers = block;
    testing::internal::CaptureStdout();
    // The first pass drops two cameras and the orphan; the second finds nothing to change. Keys 13
    // and 15 belong to scene cameras 3 and 5.
    block.removeWeakCameras(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "removed 2 cameras: 13, 15\n"
              "camera 13: 7 projections, at least 8 needed\n"
              "camera 15: 3 projections, at least 4 needed\n"
              "removed 1 stations\nremoved 1 points\n");
    // fourOnRig has exactly the 4 it needs beside c2, fixedCamera stays with one view, and
    // markerCamera has 4 projections but also 4 markers.
    for (std::uint32_t kept : {c0, fixedCamera, fourOnRig, markerCamera})
        EXPECT_EQ(block.cameras[kept].valid, 1) << kept;
    EXPECT_FALSE(valid(block, orphan));
    EXPECT_EQ(block.stations[block.cameras[threeOnFixed].station].valid, 1);

    // Nothing more to remove; a station already left without cameras is the only line.
    block.stations[block.cameras[seven].station].valid = 1;
    testing::internal::CaptureStdout();
    block.removeWeakCameras(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "removed 1 stations\n");
    block.stations[block.cameras[seven].station].valid = 1;
    testing::internal::CaptureStdout();
    // The silent call still has to take the station away.
    block.removeWeakCameras(false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(block.stations[block.cameras[seven].station].valid, 0);

    // Three markers do not hold a camera; a lower minimum keeps the one with seven projections.
    fewMarkers.markers.pop_back();
    AlignSettings settings;
    settings.minCameraProjections = 6;
    testing::internal::CaptureStdout();
    // Of the 6 projections or 4 markers that would keep it, markerCamera has 3 of either, while
    // seven has 7 projections.
    fewMarkers.removeWeakCameras(false, settings);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fewMarkers.cameras[markerCamera].valid, 0);
    EXPECT_EQ(fewMarkers.cameras[seven].valid, 1);
}

TEST(BlockMeasures, SharedPointsByGlobalTrack) {
    synthetic::Scene s = pinholeAndPanorama();
    const std::uint32_t a = s.addCamera({0, 0, 0}), b = s.addCamera({1, 0, 0});
    for (int i = 0; i < 5; ++i)
        s.addPoint({0, 0, 10}, {a, b});
    CameraBlock block = makeBlock(s, Poses::Truth);
    block.points[1].flags = 0;
    CameraBlock other = block;
    other.points[3].flags = 0;
    // other now holds ids 1 to 4, with 1 and 3 invalid.
    other.points.erase(other.points.begin());  // global ids need not line up by index
    // Ids 0, 2, 3 and 4; the invalid id 1 does not match itself.
    EXPECT_EQ(block.sharedPointCount(block), 4u);
    EXPECT_EQ(block.sharedPointCount(other), 2u);  // points 2 and 4

    block.invalidatePoints();
    // The left block has no valid point any more, so the flags in other do not matter.
    EXPECT_EQ(block.sharedPointCount(other), 0u);
}

}  // namespace
