/*
 * Checks how camera pairs for depth reconstruction are chosen, from counting shared tie points,
 * through picking neighbours and dropping narrow pairs, to the rectified grids and disparity range
 * of one pair. Most tests render a small five-camera scene, take its cameras and tie points, and
 * compare the context's answers with counts or geometry worked out independently here. The tests
 * change the scene they hold, clearing a point's flags, adding a marker or a camera, or removing
 * the cloud, so the order of steps inside a test matters. Data that comes from the cloud has to be
 * gathered before the cloud is removed.
 */
#include "processing/dense/depth_device_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "camera/corrected_calibration.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/point_cloud.h"
#include "processing/dense/pair_range_estimator.h"
#include "processing/dense/testing/rendered_scene.h"

namespace {

using dense_testing::RenderedScene;
using dense_testing::renderScene;
using dense_testing::SceneSettings;

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = 0.017453292519943295;

// Entries are placed by track number, not by record order, and tracks without a valid point keep
// the default valid = false. The frame must have a cloud, since the pointer is used unchecked.
TrackTable trackTable(const Frame& frame) {
    const auto cloud = frame.pointCloud();
    TrackTable tracks(cloud->trackCount());
    for (const auto& p : cloud->points()->records())
        if (p.flags & PointCloud::Valid)
            tracks[p.track] = {p.x, p.y, p.z, true};
    return tracks;
}

// The tests index the result by camera key, which holds only while the scene lists its cameras in
// key order from 0.
std::vector<std::shared_ptr<CameraBase>> bases(const RenderedScene& scene) {
    std::vector<std::shared_ptr<CameraBase>> out;
    for (const auto& camera : scene.cameras)
        out.push_back(camera->base());
    return out;
}

class PairSelectionTest : public TempFolderTest {
protected:
    // Each call renders a new scene, so a test may alter its frame without affecting another.
    RenderedScene scene(double focal = 0, int candidates = 3000) {
        SceneSettings s;
        s.width = 120;
        s.height = 90;
        s.focal = focal;
        s.frameCameras = 5;
        s.tiePointCandidates = candidates;
        return renderScene(s, dir_.string());
    }
};

TEST_F(PairSelectionTest, SharedPointsAreCountedForEveryTwoCamerasInsideTheRegion) {
    const RenderedScene s = scene(0, 600);
    const auto cloud = s.frame->pointCloud();
    // One point loses its valid bit and no longer counts.
    cloud->points()->records()[0].flags = 0;
    // One context serves both passes: the first runs with the default null region, the second sets
    // a region on top.
    DepthDeviceContext context;
    for (const bool limited : {false, true}) {
        SCOPED_TRACE(limited);
        if (limited) {
            // Only the half of the scene with x >= 0.
            identityMatrix3x3(context.settings.region.rotation);
            // Centre 1.5 and size 3 span x from 0 to 3. The y and z extents (-3 to 3 and -1 to 2)
            // are meant to cut nothing, because the expected count below tests only x >= 0.
            context.settings.region.center = {1.5, 0, 0.5};
            context.settings.region.size = {3, 6, 3};
        }
        SharedPointMap shared;
        shared[{7, 8}] = 1;  // cleared first
        // Camera 3 is left out, so a pair naming it would make the maps differ.
        context.countSharedPoints(*s.frame, {0, 1, 2, 4}, shared);
        SharedPointMap expected;
        for (int a : {0, 1, 2, 4})
            for (int b : {0, 1, 2, 4}) {
                // Keeps keys as (smaller, larger) and skips a camera paired with itself.
                if (b <= a)
                    continue;
                std::set<uint32_t> tracksA;
                for (const auto& pr : cloud->projections(a)->records())
                    tracksA.insert(pr.track);
                int n = 0;
                for (const auto& pr : cloud->projections(b)->records()) {
                    // Uses the track number as an index into the point records, so it relies on
                    // record i belonging to track i.
                    const auto& p = cloud->points()->records()[pr.track];
                    if (tracksA.count(pr.track) && (p.flags & PointCloud::Valid) && (!limited || p.x >= 0))
                        ++n;
                }
                // Pairs sharing nothing must be absent; a stored zero would break the map
                // comparison.
                if (n)
                    expected[{a, b}] = n;
            }
        EXPECT_EQ(shared, expected);
        // Four cameras give 4 x 3 / 2 = 6 pairs. This also rules out two empty maps comparing
        // equal.
        EXPECT_EQ(shared.size(), 6u);
    }
}

TEST_F(PairSelectionTest, NeighboursNeedATenthOfTheBestCountUnlessTheyShareAMarker) {
    const RenderedScene s = scene();
    const auto cameras = bases(s);
    // A marker on cameras 0 and 4 at a point of the plane.
    const auto marker = s.frame->addMarker();
    const vector3d point(0.3, 0.2, 0.0);
    for (int key : {0, 4}) {
        const Calibration c = cameras[static_cast<size_t>(key)]->calibration();
        const matrix4d& T = cameras[static_cast<size_t>(key)]->transform();
        // The transform maps camera to chunk, so the inverse is applied: subtract the centre, then
        // multiply by the transposed rotation.
        const vector3d d(point.x - T(0, 3), point.y - T(1, 3), point.z - T(2, 3));
        const vector3d q(T(0, 0) * d.x + T(1, 0) * d.y + T(2, 0) * d.z,
                         T(0, 1) * d.x + T(1, 1) * d.y + T(2, 1) * d.z,
                         T(0, 2) * d.x + T(1, 2) * d.y + T(2, 2) * d.z);
        const ImagePoint p = c.project(q);
        marker->setProjectionByKey(key, {static_cast<float>(p.u), static_cast<float>(p.v), true});
    }
    // The best count is 5000, so the threshold is max(5000 / 10, 100) = 500: camera 3 with 500
    // just passes and camera 2 with 499 just fails. Camera 4 with 10 can enter only through the
    // marker.
    SharedPointMap shared{{{0, 1}, 5000}, {{0, 2}, 499}, {{0, 3}, 500}, {{0, 4}, 10}};
    const TrackTable tracks = trackTable(*s.frame);
    Region away;
    identityMatrix3x3(away.rotation);
    // Spans x from -2 to -1, which leaves out the marker at x = 0.3.
    away.center = {-1.5, 0, 0};
    away.size = {1, 4, 4};
    struct Case {
        bool useMarkers;
        Region region;
        std::vector<int32_t> neighbours;
    };
    // A null region limits markers no more than tie points; a region without the marker drops it.
    for (const Case& c :
         {Case{true, Region{}, {1, 3, 4}}, Case{false, Region{}, {1, 3}}, Case{true, away, {}}}) {
        const bool limited = !c.region.isNull();
        DepthDeviceContext context;
        context.settings.useMarkers = c.useMarkers;
        context.settings.region = c.region;
        DepthWorkItem item;
        PairRangeEstimator estimator;
        ASSERT_TRUE(context.selectPairs(*s.frame, cameras, cameras[0], item, estimator, shared, tracks));
        EXPECT_EQ(item.key, 0);
        std::vector<int32_t> got;
        for (const auto& pair : item.pairs) {
            EXPECT_EQ(pair.firstKey, 0);
            got.push_back(pair.secondKey);
        }
        // The region also removes tie points that the pairs are built from, so here only the
        // absence of camera 4 is checked and the case's neighbour list is not compared.
        if (limited)
            EXPECT_EQ(std::count(got.begin(), got.end(), 4), 0);
        else
            EXPECT_EQ(got, c.neighbours) << c.useMarkers;
    }
    std::vector<vector3f> markers;
    DepthDeviceContext context;
    EXPECT_TRUE(context.commonMarkerPoints(*s.frame, cameras[0].get(), cameras[4].get(), markers));
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_NEAR(markers[0].x, 0.3, 1e-3);
    // The vector still holds the marker from the call before, so the next check shows that a
    // failing call empties it.
    EXPECT_FALSE(context.commonMarkerPoints(*s.frame, cameras[0].get(), nullptr, markers));
    EXPECT_TRUE(markers.empty());
}

TEST_F(PairSelectionTest, PairsWithoutEvidenceOrCloudGiveNothing) {
    const RenderedScene s = scene(0, 600);
    const auto cameras = bases(s);
    DepthDeviceContext context;
    // Starts non-empty so that the failing call has something to clear.
    std::vector<vector3f> points{{1, 2, 3}};
    const TrackTable tracks = trackTable(*s.frame);
    EXPECT_FALSE(context.commonTiePoints(cameras[0].get(), nullptr, *s.frame, points, tracks));
    EXPECT_TRUE(points.empty());
    ASSERT_TRUE(context.commonTiePoints(cameras[0].get(), cameras[1].get(), *s.frame, points, tracks));
    EXPECT_GT(points.size(), 100u);

    // Without neighbours an item has no pair; without a cloud selection fails.
    DepthWorkItem item;
    PairRangeEstimator estimator;
    // The only candidate is the reference itself, which is no neighbour of its own; that counts as
    // success with no pairs.
    EXPECT_TRUE(context.selectPairs(*s.frame, {cameras[0]}, cameras[0], item, estimator, {}, tracks));
    EXPECT_TRUE(item.pairs.empty());
    // Must follow the calls above that need the cloud. The track table was built earlier and stays
    // usable, so the failures below come from the missing cloud.
    s.frame->setPointCloud(nullptr);
    EXPECT_FALSE(context.selectPairs(*s.frame, cameras, cameras[0], item, estimator, {}, tracks));
    EXPECT_FALSE(context.commonTiePoints(cameras[0].get(), cameras[1].get(), *s.frame, points, tracks));

    // A region no camera sees keeps none; a null region keeps all.
    EXPECT_EQ(context.camerasSeeingRegion(cameras).size(), cameras.size());
    // The null-region check above has to run first, because the context keeps this region from
    // here on.
    identityMatrix3x3(context.settings.region.rotation);
    context.settings.region.center = {0, 0, 50};
    context.settings.region.size = {1, 1, 1};
    EXPECT_TRUE(context.camerasSeeingRegion(cameras).empty());
}

TEST(PairSelection, NarrowPairsGoBelowATenthOfTheWidestOrOneDegree) {
    const auto angles = [](std::vector<double> in) {
        std::vector<StereoPair> pairs;
        for (double a : in) {
            StereoPair p;
            p.angle = a;
            pairs.push_back(p);
        }
        dropNarrowPairs(pairs);
        std::vector<double> out;
        for (const auto& p : pairs)
            out.push_back(p.angle);
        return out;
    };
    const double one = kDegree;
    // A tenth of 30 degrees is 3, so the limit is the smaller value, 1 degree: 0.99 goes, and
    // exactly 1 stays because equality is kept.
    EXPECT_EQ(angles({0.99 * one, 30 * one, one}), (std::vector<double>{30 * one, one}));
    const double five = 5 * kDegree, tenth = 0.1 * five;
    // A tenth of 5 degrees is 0.5, now below 1 degree, so 0.49 goes while 0.9 stays. The value at
    // the limit is computed as 0.1 * five so that it can equal the limit exactly instead of
    // missing it by rounding.
    EXPECT_EQ(angles({0.49 * kDegree, five, tenth, 0.9 * one}),
              (std::vector<double>{five, tenth, 0.9 * one}));
    EXPECT_TRUE(angles({}).empty());
}

// The point's column in a rectified grid.
double rectifiedColumn(const matrix4d& pose, const CorrectedCalibration& c, const vector3f& p) {
    // The pose maps camera to chunk, so its transposed rotation brings the offset from the centre
    // into the rectified camera's axes.
    const vector3d d(p.x - pose(0, 3), p.y - pose(1, 3), p.z - pose(2, 3));
    const vector3d q(pose(0, 0) * d.x + pose(1, 0) * d.y + pose(2, 0) * d.z,
                     pose(0, 1) * d.x + pose(1, 1) * d.y + pose(2, 1) * d.z,
                     pose(0, 2) * d.x + pose(1, 2) * d.y + pose(2, 2) * d.z);
    return projectRectified(c, q).u;
}

TEST_F(PairSelectionTest, RectifiedGridFollowsTheFocalLengthAndOneWindowHoldsBothPhotos) {
    const RenderedScene s = scene(3000, 1500);
    const auto cameras = bases(s);
    DepthDeviceContext context;
    context.settings.downscale = 4;
    std::vector<vector3f> points;
    const TrackTable tracks = trackTable(*s.frame);
    ASSERT_TRUE(context.commonTiePoints(cameras[1].get(), cameras[2].get(), *s.frame, points, tracks));
    ASSERT_GT(points.size(), 20u);
    StereoPair pair;
    PairRangeEstimator estimator;
    ASSERT_TRUE(context.buildPair(cameras[1].get(), cameras[2].get(), points, {}, pair, estimator));
    // K = trunc(pi 3000 / 4) = 2356 columns and 4712 rows before cropping.
    EXPECT_DOUBLE_EQ(pair.firstCalibration.fx, 2.0 * 2356 / (2 * kPi));
    EXPECT_DOUBLE_EQ(pair.secondCalibration.fy, 2.0 * 2356 / (2 * kPi));
    EXPECT_EQ(pair.firstCalibration.type, Calibration::TransverseSpherical);
    EXPECT_LE(pair.width, 2356);
    EXPECT_LE(pair.height, 4712);
    EXPECT_GT(pair.width, 0);
    for (const CorrectedCalibration* c : {&pair.firstCalibration, &pair.secondCalibration}) {
        EXPECT_EQ(c->width, static_cast<uint64_t>(pair.width));
        EXPECT_EQ(c->height, static_cast<uint64_t>(pair.height));
    }
    // Equal vertical centres keep a scene point on the same row in both grids, which matching
    // along rows depends on.
    EXPECT_EQ(pair.firstCalibration.cy, pair.secondCalibration.cy);
    EXPECT_EQ(pair.disparityCount % 32, 0);
    // The crop moves each grid by its own columns; the offset carries the difference, so the
    // points' disparities in the cropped grids stay inside the searched range.
    int inside = 0;
    for (const vector3f& p : points) {
        // Disparity is the first column minus the second; swapping them would flip its sign
        // against disparityOffset.
        const double d = rectifiedColumn(pair.firstPose, pair.firstCalibration, p) -
                         rectifiedColumn(pair.secondPose, pair.secondCalibration, p);
        // The range is half-open: offset + count itself is not searched.
        inside += d >= pair.disparityOffset && d < pair.disparityOffset + pair.disparityCount ? 1 : 0;
    }
    EXPECT_GE(inside, static_cast<int>(0.95 * points.size()));
    EXPECT_NEAR(pair.angle,
                estimator.maxParallaxAngle(cameras[1]->center(), cameras[2]->center(), points, {}), 1e-12);
}

TEST_F(PairSelectionTest, PairsNeedTwoCentresAndTenPixelsOfParallax) {
    const RenderedScene s = scene(0, 1500);
    const auto cameras = bases(s);
    DepthDeviceContext context;
    std::vector<vector3f> points;
    const TrackTable tracks = trackTable(*s.frame);
    ASSERT_TRUE(context.commonTiePoints(cameras[0].get(), cameras[1].get(), *s.frame, points, tracks));
    PairRangeEstimator estimator;
    StereoPair pair;
    // A second camera at the first one's centre.
    const auto twin = s.chunk->addCameraWithKey(20);
    // Same sensor and same pose give a baseline of zero length, which has no direction to rectify
    // about.
    twin->setSensor(cameras[0]->sensor());
    twin->setTransform(cameras[0]->transform());
    EXPECT_FALSE(context.buildPair(cameras[0].get(), twin.get(), points, {}, pair, estimator));

    // Cameras moved along the row from camera 0 until the parallax is just below or above 10 px.
    const double focal = cameras[0]->calibration().fx;
    // Moves the twin as a side effect and returns the parallax in pixels, angle times focal
    // length. It starts from camera 0's pose each time, so offsets do not add up.
    const auto moved = [&](double offset) {
        matrix4d T = cameras[0]->transform();
        T(0, 3) += offset;
        twin->setTransform(T);
        return estimator.maxParallaxAngle(cameras[0]->center(), twin->center(), points, {}) * focal;
    };
    // Parallax is only roughly proportional to the offset, so the slope measured at 0.1 gives
    // estimates, and the real parallax is asserted before each is used.
    const double perUnit = moved(0.1) / 0.1;
    double below = 9.9 / perUnit, above = 10.3 / perUnit;
    // This call also places the twin for the buildPair check that follows, so the two must stay in
    // this order.
    ASSERT_LT(moved(below), 10.0);
    EXPECT_FALSE(context.buildPair(cameras[0].get(), twin.get(), points, {}, pair, estimator));
    ASSERT_GE(moved(above), 10.0);
    EXPECT_TRUE(context.buildPair(cameras[0].get(), twin.get(), points, {}, pair, estimator));
}

}  // namespace
