#include <gtest/gtest.h>

#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_test_scene.h"

namespace {

using namespace point_cloud_test;

const uint32_t X = PointCloud::NoTrack;

TEST(PointCloudRepair, MarkingAndRemovalPasses) {
    struct Case {
        std::vector<uint32_t> tracks;
        uint64_t trackCount;
        bool consistent;
        std::vector<uint32_t> marked;
        uint64_t invalid, multiple;
        std::vector<uint32_t> kept;
    };
    const std::vector<Case> cases = {
        // Sorted first (12 before 4), then 12 is past the tracks and both records of 3 go.
        {{1, 3, 3, 12, 4}, 10, false, {1, X, X, 4, X}, 1, 2, {1, 4}},
        {{0, 2, 9}, 10, true, {0, 2, 9}, 0, 0, {0, 2, 9}},
        {{0, 2, 10}, 10, false, {0, 2, X}, 1, 0, {0, 2}},  // the track count itself is past the end
        {{}, 0, true, {}, 0, 0, {}},
        {{5, X, 7}, 10, false, {5, 7, X}, 0, 0, {5, 7}},  // a mark is neither counted nor kept
        {{4, 4, 4, 2}, 10, false, {2, X, X, X}, 0, 3, {2}},
        {{3, 0x80000000u}, 10, false, {3, X}, 1, 0, {3}},  // compared unsigned
    };
    for (const Case& c : cases) {
        const auto points = pointsOfTracks(c.tracks);
        const auto projections = projectionsOfTracks(c.tracks);
        EXPECT_EQ(PointCloud::isConsistent(*points, c.trackCount), c.consistent);
        EXPECT_EQ(PointCloud::isConsistent(*projections, c.trackCount), c.consistent);
        uint64_t invalid = 100, multiple = 200;  // the passes add to the counters
        PointCloud::markInvalidIndices(*points, c.trackCount, invalid, multiple);
        PointCloud::markInvalidIndices(*projections, c.trackCount, invalid, multiple);
        EXPECT_EQ(tracksOf(*points), c.marked);
        EXPECT_EQ(tracksOf(*projections), c.marked);
        EXPECT_EQ(invalid, 100 + 2 * c.invalid);
        EXPECT_EQ(multiple, 200 + 2 * c.multiple);
        PointCloud::removeMarkedPoints(*points);
        PointCloud::removeMarkedProjections(*projections);
        EXPECT_EQ(tracksOf(*points), c.kept);
        EXPECT_EQ(tracksOf(*projections), c.kept);
    }
    // The order of the kept records stays, and every field moves with them.
    auto points = makePoints({point(1, 0, 0, X), point(2, 0, 0, 5), point(3, 0, 0, X), point(4, 0, 0, 6)});
    PointCloud::removeMarkedPoints(*points);
    ASSERT_EQ(points->records().size(), 2u);
    EXPECT_EQ(points->records()[0].x, 2.0f);
    EXPECT_EQ(points->records()[1].x, 4.0f);
}

class PointCloudCleanupTest : public testing::Test, public CloudScene {};

TEST_F(PointCloudCleanupTest, EmptyCloudPrintsAndEmitsNothing) {
    SignalCounter signals(cloud.get());
    EXPECT_EQ(printedBy([&] { cloud->cleanup(); }), "");
    EXPECT_EQ(signals.modified, 0);
    EXPECT_EQ(cloud->validPointCount(), 0);
}

// Every step of the pass on one small cloud, each with its line.
TEST_F(PointCloudCleanupTest, EveryStepWithItsLine) {
    addCamera(0, {0, 0, 0});
    addCamera(1, {1, 0, 0});
    addCamera(2, {2, 0, 0});
    addCamera(3, {}, false);
    addCamera(4, {3, 0, 0});
    cloud->setTracks(makeTracks(9));
    // Track 3 has one projection only; track 7 is seen twice by camera 1 and once by camera 2;
    // tracks 5 and 6 are seen by camera 0 and the unaligned camera 3: one viewpoint.
    cloud->setPoints(pointsOfTracks({0, 1, 2, 3, 4, 5, 6, 7}));
    cloud->setProjections(0, projectionsOfTracks({0, 1, 2, 4, 5, 6}));
    cloud->setProjections(1, projectionsOfTracks({0, 1, 2, 3, 4, 7, 7, 12}));
    cloud->setProjections(2, projectionsOfTracks({7}));
    cloud->setProjections(3, projectionsOfTracks({5, 6}));
    cloud->setProjections(9, projectionsOfTracks({3, 5}));  // a camera the chunk no longer has
    cloud->setProjections(4, projectionsOfTracks({}));      // an empty list
    cloud->setGroupPoints(11, pointsOfTracks({0}));         // a group the chunk no longer has
    SignalCounter signals(cloud.get());

    EXPECT_EQ(printedBy([&] { cloud->cleanup(); }),
              "removed projections for 1 cameras\n"
              "removed points for 1 groups\n"
              "removed 1 invalid indices\n"
              "removed 2 multiple indices\n"
              "removed 3 tracks\n"
              "disabled 2 points\n");
    // Tracks 3, 7 (its one remaining projection) and 8 (none) went; the rest renumbered down.
    EXPECT_EQ(cloud->trackCount(), 6u);
    EXPECT_EQ(cloud->tracksRef()->records()[3].red, 4);
    EXPECT_EQ(tracksOf(*cloud->pointsRef()), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(flagsOf(*cloud->pointsRef()), (std::vector<uint32_t>{1, 1, 1, 1, 0, 0}));
    EXPECT_EQ(cloud->cameraKeys(), (std::set<int32_t>{0, 1, 3}));  // 2 lost its only projection
    EXPECT_EQ(tracksOf(*cloud->projectionsRef(1)), (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_TRUE(cloud->groupIds().empty());
    EXPECT_EQ(cloud->validPointCount(), 4);
    EXPECT_GE(signals.modified, 1);

    // A second pass finds nothing to do and keeps the Tracks part object.
    const auto tracks = cloud->tracksRef();
    SignalCounter again(cloud.get());
    EXPECT_EQ(printedBy([&] { cloud->cleanup(); }), "");
    EXPECT_EQ(cloud->tracksRef(), tracks);
    EXPECT_EQ(again.modified, 0);
}

TEST_F(PointCloudCleanupTest, StationsCountOnceAndNeedTwoOfTheirCameras) {
    const auto station = frameBase->addCameraGroupWithKey(3);
    station->setType(CameraGroup::Station);
    for (int32_t key : {0, 1}) {
        addCamera(key, {0, 0, 0});
        frameBase->camera(key)->setGroup(station);
    }
    addCamera(2, {5, 0, 0});
    cloud->setTracks(makeTracks(3));
    // Track 0: both station cameras only. Track 1: one station camera and camera 2. Track 2: one
    // station camera and the unaligned camera 5.
    addCamera(5, {}, false);
    cloud->setPoints(pointsOfTracks({0, 1, 2}));
    cloud->setGroupPoints(3, pointsOfTracks({0, 1, 2}));
    cloud->setProjections(0, projectionsOfTracks({0, 1, 2}));
    cloud->setProjections(1, projectionsOfTracks({0}));
    cloud->setProjections(2, projectionsOfTracks({1}));
    cloud->setProjections(5, projectionsOfTracks({2}));
    EXPECT_EQ(printedBy([&] { cloud->cleanup(); }), "disabled 4 points\n");
    EXPECT_EQ(flagsOf(*cloud->pointsRef()), (std::vector<uint32_t>{0, 1, 0}));
    EXPECT_EQ(flagsOf(*cloud->groupPointsRef(3)), (std::vector<uint32_t>{1, 0, 0}));
    EXPECT_EQ(cloud->validPointCount(), 2);
}

// Points disabled in place leave their part marked for the save, which writes only modified
// parts; a part the pass left alone stays unmarked.
TEST_F(PointCloudCleanupTest, APartWhosePointsWereDisabledIsMarkedModified) {
    const auto station = frameBase->addCameraGroupWithKey(3);
    station->setType(CameraGroup::Station);
    addCamera(0, {0, 0, 0});
    addCamera(1, {1, 0, 0});
    addCamera(2, {}, false);
    frameBase->camera(1)->setGroup(station);
    cloud->setTracks(makeTracks(2));
    // Track 0: cameras 0 and 1, two viewpoints. Track 1: camera 0 and the unaligned camera 2.
    cloud->setPoints(pointsOfTracks({0, 1}));
    cloud->setGroupPoints(3, pointsOfTracks({0}));
    cloud->setProjections(0, projectionsOfTracks({0, 1}));
    cloud->setProjections(1, projectionsOfTracks({0}));
    cloud->setProjections(2, projectionsOfTracks({1}));
    cloud->pointsRef()->setModified(false);
    cloud->groupPointsRef(3)->setModified(false);
    EXPECT_EQ(printedBy([&] { cloud->cleanup(); }), "disabled 2 points\n");
    EXPECT_EQ(flagsOf(*cloud->pointsRef()), (std::vector<uint32_t>{1, 0}));
    EXPECT_TRUE(cloud->pointsRef()->isModified());
    EXPECT_EQ(flagsOf(*cloud->groupPointsRef(3)), (std::vector<uint32_t>{0}));
    EXPECT_TRUE(cloud->groupPointsRef(3)->isModified());

    cloud->pointsRef()->setModified(false);
    cloud->groupPointsRef(3)->setModified(false);
    EXPECT_EQ(printedBy([&] { cloud->cleanup(); }), "");
    EXPECT_FALSE(cloud->pointsRef()->isModified());
    EXPECT_FALSE(cloud->groupPointsRef(3)->isModified());
}

TEST_F(PointCloudCleanupTest, WithoutFrameTheCameraStepsAreSkipped) {
    PointCloud lone;
    lone.setTracks(makeTracks(2));
    lone.setPoints(pointsOfTracks({0, 1}));
    lone.setProjections(7, projectionsOfTracks({0, 1, 1}));
    lone.setProjections(8, projectionsOfTracks({0}));
    EXPECT_EQ(printedBy([&] { lone.cleanup(); }), "removed 2 multiple indices\nremoved 1 tracks\n");
    EXPECT_EQ(lone.cameraKeys(), (std::set<int32_t>{7, 8}));
    EXPECT_EQ(flagsOf(*lone.pointsRef()), (std::vector<uint32_t>{1}));
}

// Two cameras with residuals of chosen lengths along x.
class FarPointsTest : public PointCloudCleanupTest {
protected:
    void observe(int32_t camera, uint32_t track, const vector3d& p, double offset) {
        auto part = cloud->projectionsRef(camera);
        if (!part) {
            part = std::make_shared<PointCloud::Projections>();
            cloud->setProjections(camera, part);
        }
        const ImagePoint pixel = pixelOf(camera, p);
        part->records().push_back({static_cast<float>(pixel.u - offset), static_cast<float>(pixel.v), track});
    }
};

TEST_F(FarPointsTest, KeepsPointsWhoseMeanSquaredErrorIsBelowTheLimit) {
    addCamera(0, {0, 0, 0});
    addCamera(1, {1, 0, 0});
    addCamera(2, {0, 0, 0}, true, false);  // no sensor: not counted
    const vector3d a(0.5, 0.25, 10), b(0.25, 0.5, 10), c(0, 0, 10);
    cloud->setPoints(makePoints({point(0.5f, 0.25f, 10, 0), point(0.25f, 0.5f, 10, 1), point(0, 0, 10, 2)}));
    observe(0, 0, a, 1);  // mean squared residual 5
    observe(1, 0, a, 3);
    observe(0, 1, b, 2);  // mean squared residual 4
    observe(1, 1, b, 2);
    observe(0, 2, c, 0);  // one counted view
    observe(2, 2, c, 0);
    cloud->projectionsRef(1)->records().push_back({0, 0, 7});  // names no point

    auto keep = cloud->copy();
    frame->setPointCloud(nullptr);
    frame->setPointCloud(keep);
    EXPECT_EQ(printedBy([&] { keep->removeFarPoints(3); }), "1 far points removed\n");
    EXPECT_EQ(tracksOf(*keep->pointsRef()), (std::vector<uint32_t>{0, 1}));
    // Projections now name the positions of their points.
    EXPECT_EQ(tracksOf(*keep->projectionsRef(0)), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(tracksOf(*keep->projectionsRef(1)), (std::vector<uint32_t>{0, 1}));
    EXPECT_TRUE(keep->projectionsRef(2)->records().empty());

    frame->setPointCloud(nullptr);
    frame->setPointCloud(cloud);
    EXPECT_EQ(printedBy([&] { cloud->removeFarPoints(2); }), "3 far points removed\n");
    EXPECT_TRUE(cloud->pointsRef()->records().empty());

    // Nothing to filter, or no frame: nothing happens.
    PointCloud lone;
    lone.setPoints(pointsOfTracks({0}));
    EXPECT_EQ(printedBy([&] { lone.removeFarPoints(1); }), "");
    EXPECT_EQ(lone.pointsRef()->records().size(), 1u);
    const auto empty = std::make_shared<PointCloud>();
    frame->setPointCloud(nullptr);
    frame->setPointCloud(empty);
    empty->setProjections(0, projectionsOfTracks({0}));
    EXPECT_EQ(printedBy([&] { empty->removeFarPoints(1); }), "");
}

}  // namespace
