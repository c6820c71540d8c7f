/*
 * Checks the joining of detections on synthetic scenes where the true target is known. Each test
 * places cameras, derives the detections a target would give in them, disturbs some of these, and
 * compares the returned counts and the frame's markers with what the disturbance should cause.
 * Markers stay in a scene between runs, so the order of runs within a test matters wherever one
 * scene is used repeatedly.
 */
#include "processing/markers/noncoded_markers.h"

#include <gtest/gtest.h>

#include "document/records/marker.h"
#include "processing/markers/marker_test_cameras.h"

namespace {

using marker_test::addCamera;
using marker_test::pose;
using marker_test::seen;

// A chunk whose frame has aligned cameras 2 units apart along x, 10 units from the targets.
struct Scene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<Sensor> sensor = marker_test::addSensor(*chunk);
    std::vector<std::shared_ptr<Camera>> cameras;

    // A count of 0 leaves the scene without cameras, for tests that place their own with other
    // poses.
    explicit Scene(int count) {
        for (int i = 0; i < count; ++i)
            cameras.push_back(addCamera(*chunk, *frame, sensor, pose({2.0 * i, 0, -10})));
    }
    NonCodedMarkerCounts run(const std::vector<CameraDetection>& detections, std::string* printed = nullptr,
                             int tolerance = 50) {
        // Capturing starts just before the call and ends right after it, so the text holds what
        // that one run printed.
        testing::internal::CaptureStdout();
        const NonCodedMarkerCounts counts = createNonCodedMarkers(*frame, detections, tolerance);
        const std::string out = testing::internal::GetCapturedStdout();
        if (printed)
            *printed = out;
        return counts;
    }
};

// Lies in the plane z = 0, while the cameras stand at z = -10.
const vector3d kTarget(1.0, 0.5, 0.0);
constexpr double kRadius = 0.2;

void expectCounts(const NonCodedMarkerCounts& counts, int markers, int used, int discarded) {
    EXPECT_EQ(counts.markers, markers);
    EXPECT_EQ(counts.used, used);
    EXPECT_EQ(counts.discarded, discarded);
}

TEST(NonCodedMarkers, JoinsOneTargetAcrossPhotosAndReportsTheCounts) {
    Scene scene(3);
    std::string printed;
    expectCounts(scene.run({}, &printed), 0, 0, 0);
    EXPECT_EQ(printed, "created 0 markers (0 projections used, 0 projections discarded)\n");
    EXPECT_EQ(scene.chunk->markerCount(), 0u);

    // Seen in one photo only: nothing to pair with.
    expectCounts(scene.run({{scene.cameras[0], seen(*scene.cameras[0], kTarget, kRadius)}}), 0, 0, 1);
    EXPECT_EQ(scene.chunk->markerCount(), 0u);

    // Exact detections of one point, so the pair meets at the target and reprojects with
    // practically no error.
    const TargetDetection a = seen(*scene.cameras[0], kTarget, kRadius);
    const TargetDetection b = seen(*scene.cameras[1], kTarget, kRadius);
    expectCounts(scene.run({{scene.cameras[0], a}, {scene.cameras[1], b}}, &printed), 1, 2, 0);
    EXPECT_EQ(printed, "created 1 markers (2 projections used, 0 projections discarded)\n");
    ASSERT_EQ(scene.frame->markerCount(), 1u);
    const std::shared_ptr<Marker> marker = scene.frame->markerAt(0);
    EXPECT_EQ(marker->label(), "point 1");
    EXPECT_EQ(marker->cameraKeys(), (std::set<int32_t>{scene.cameras[0]->key(), scene.cameras[1]->key()}));
    const MarkerProjection p = marker->projection(*scene.cameras[1]);
    // Projections hold floats, so the detection's double has to be narrowed before an exact
    // comparison.
    EXPECT_EQ(p.x, static_cast<float>(b.x));
    EXPECT_EQ(p.y, static_cast<float>(b.y));
    EXPECT_TRUE(p.pinned);
    vector3d position;
    // Confirms that the stored projections lead back to the target and not merely that two
    // detections were joined.
    ASSERT_TRUE(marker->triangulate(position));
    EXPECT_NEAR(position.x, kTarget.x, 1e-6);
    EXPECT_NEAR(position.y, kTarget.y, 1e-6);

    // Again, with one more detection of the same target: the first two lie on the marker's
    // projections and the third has nothing left to pair with.
    const TargetDetection c = seen(*scene.cameras[2], kTarget, kRadius);
    // The first two are at distance 0 from existing projections and start out used. All three
    // count as discarded, including the lone third one.
    expectCounts(scene.run({{scene.cameras[0], a}, {scene.cameras[1], b}, {scene.cameras[2], c}}), 0, 0, 3);
    EXPECT_EQ(scene.chunk->markerCount(), 1u);
    // A detection 5 pixels from a projection is no longer blocked by it.
    TargetDetection shifted = a;
    // The limit is strict: a squared distance of 25 is not below 25. Both detections move by the
    // same amount, so they still agree on a common point.
    shifted.x += 5.0;
    TargetDetection shiftedB = b;
    shiftedB.x += 5.0;
    expectCounts(scene.run({{scene.cameras[0], shifted}, {scene.cameras[1], shiftedB}}), 1, 2, 0);
    EXPECT_EQ(scene.frame->markerAt(1)->label(), "point 2");
}

// Tolerance 50 gives c = 5 and a support bound of 10 pixels; tolerance 0 gives c = 1 and a bound
// of 2. The first and third cameras still see the true target, so their proposal finds the second
// detection off by the shift itself: 3 and 7 pass at 10, 12 does not, and 3 fails at 2.
TEST(NonCodedMarkers, SizesAndReprojectionDecideSupport) {
    struct Case {
        const char* what;
        double radiusFactor;  // of the third camera's detection
        double shift;         // pixels added to the second camera's detection
        int tolerance;
        int projections;  // of the one marker; 0 for none
    };
    const Case cases[] = {
        {"all agree", 1.0, 0.0, 50, 3},
        {"a radius 5 % off supports", 1.05, 0.0, 50, 3},
        {"a radius 30 % off does not", 1.3, 0.0, 50, 2},
        {"3 pixels off within the default bound", 1.0, 3.0, 50, 3},
        {"3 pixels off beyond the tightest bound", 1.0, 3.0, 0, 2},
        {"7 pixels off supports within twice the bound", 1.0, 7.0, 50, 3},
        {"10 pixels off beyond twice the bound", 1.0, 12.0, 50, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Scene scene(3);
        TargetDetection b = seen(*scene.cameras[1], kTarget, kRadius);
        b.x += k.shift;
        TargetDetection c = seen(*scene.cameras[2], kTarget, kRadius);
        // With factor 1.3, in units of the true radius, the first and third detections propose a
        // size of 1.15. Both differ from it by 0.15 where 0.115 is allowed, so that proposal loses
        // even its own pair. The first two propose 1, from which 1.3 is too far, and they form the
        // marker alone.
        c.radius *= k.radiusFactor;
        const NonCodedMarkerCounts counts =
            scene.run({{scene.cameras[0], seen(*scene.cameras[0], kTarget, kRadius)},
                       {scene.cameras[1], b},
                       {scene.cameras[2], c}},
                      nullptr, k.tolerance);
        // Fatal on a mismatch, because the lines below access the marker at position 0.
        ASSERT_EQ(counts.markers, k.projections ? 1 : 0);
        EXPECT_EQ(counts.used, k.projections);
        EXPECT_EQ(scene.frame->markerAt(0)->cameraKeys().size(), static_cast<std::size_t>(k.projections));
    }
}

TEST(NonCodedMarkers, OneProjectionPerCameraAndOnlyAlignedCameras) {
    Scene scene(2);
    const auto unaligned =
        addCamera(*scene.chunk, *scene.frame, scene.sensor, pose({4, 0, -10}), /*aligned=*/false);
    const TargetDetection a = seen(*scene.cameras[0], kTarget, kRadius);
    // One pixel is well within the support bound, so both detections support the same proposals
    // and the rule of one per camera has to choose.
    TargetDetection twin = a;  // a second detection of the same target in the same photo
    twin.x += 1.0;
    const TargetDetection b = seen(*scene.cameras[1], kTarget, kRadius);
    const TargetDetection u = seen(*unaligned, kTarget, kRadius);
    const NonCodedMarkerCounts counts =
        scene.run({{scene.cameras[0], a}, {scene.cameras[0], twin}, {scene.cameras[1], b}, {unaligned, u}});
    // The twin and the unaligned camera's detection are the two discarded. Once the marker has
    // taken the first detection and the one in the second camera, the twin has no free partner
    // left.
    expectCounts(counts, 1, 2, 2);
    const std::shared_ptr<Marker> marker = scene.frame->markerAt(0);
    EXPECT_EQ(marker->cameraKeys().size(), 2u);
    EXPECT_EQ(marker->projection(*scene.cameras[0]).x, static_cast<float>(a.x)) << "the first detection wins";

    // Two detections in one photo alone never pair into a marker.
    Scene single(1);
    TargetDetection other = seen(*single.cameras[0], kTarget, kRadius);
    other.x += 50;
    expectCounts(single.run({{single.cameras[0], seen(*single.cameras[0], kTarget, kRadius)},
                             {single.cameras[0], other}}),
                 0, 0, 2);
}

TEST(NonCodedMarkers, StationCamerasJoinThroughTheViewingDirection) {
    Scene scene(0);
    const auto group = scene.chunk->addCameraGroup();
    group->setType(CameraGroup::Station);
    std::vector<CameraDetection> detections;
    // The cameras share one centre and differ in yaw alone, so the target lies in the same world
    // direction from each of them.
    for (const double yaw : {-8.0, 0.0, 8.0}) {
        const auto camera = addCamera(*scene.chunk, *scene.frame, scene.sensor, pose({0, 0, -10}, yaw));
        // The group has to be set before the run, which reads it while preparing the detections.
        camera->base()->setGroup(group);
        detections.push_back({camera, seen(*camera, kTarget, kRadius)});
    }
    // Each detection proposes its own direction, and the first marker takes all three, which
    // leaves nothing for the other two proposals.
    expectCounts(scene.run(detections), 1, 3, 0);
    EXPECT_EQ(scene.frame->markerAt(0)->cameraKeys().size(), 3u);

    // The same cameras in a folder group cannot triangulate from one centre.
    Scene folder(0);
    // Its type is left at the default, so its cameras count as ungrouped: their detections are
    // paired for triangulation and propose no directions.
    const auto folderGroup = folder.chunk->addCameraGroup();
    detections.clear();
    for (const double yaw : {-8.0, 0.0, 8.0}) {
        const auto camera = addCamera(*folder.chunk, *folder.frame, folder.sensor, pose({0, 0, -10}, yaw));
        camera->base()->setGroup(folderGroup);
        detections.push_back({camera, seen(*camera, kTarget, kRadius)});
    }
    EXPECT_EQ(folder.run(detections).markers, 0);
}

}  // namespace
