#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "numerics/matrix.h"
#include "tasks/photo_matcher/photo_matcher.h"

namespace {

// A chunk in a local system (or another) with one frame and cameras placed by reference.
struct ReferenceScene {
    explicit ReferenceScene(const CoordinateSystem& crs = CoordinateSystem::fromEpsg(0)) {
        chunk->setCrs(crs);
        frame = chunk->addFrame();
        sensor = chunk->addSensor();
        sensor->setResolution(400, 300);
        Calibration c;
        c.type = Calibration::Frame;
        c.width = 400;
        c.height = 300;
        c.fx = c.fy = 300;
        c.cx = 200;
        c.cy = 150;
        sensor->setUserCalibration(c);
    }
    // A camera at location (x, y, z); angles (yaw, pitch, roll) mark its rotation set.
    std::shared_ptr<Camera> add(const vector3d& location, const vector3d* angles = nullptr) {
        const auto base = chunk->addCamera();
        base->setSensor(sensor);
        base->reference.location = location;
        base->reference.locationSet = true;
        if (angles) {
            base->reference.rotation = *angles;
            base->reference.rotationSet = true;
        }
        cameras.push_back(frame->matchingCamera(base));
        return cameras.back();
    }
    std::shared_ptr<Camera> addUnlocated() {
        const auto base = chunk->addCamera();
        base->setSensor(sensor);
        cameras.push_back(frame->matchingCamera(base));
        return cameras.back();
    }
    CameraPairs select(int neighbours) const {
        CameraPairs pairs{{7, 7}};
        PhotoMatcher::selectPairsByAltitude(chunk, cameras, pairs, neighbours);
        return pairs;
    }

    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame;
    std::shared_ptr<Sensor> sensor;
    CameraList cameras;
};

TEST(PairPreselection, NearestCamerasByReferencePosition) {
    struct Case {
        const char* name;
        std::vector<double> xs;  // NaN: a camera without reference location
        int neighbours;
        CameraPairs expected;
    };
    const double none = std::nan("");
    const Case cases[] = {
        // 1 m beats 2 m for the middle camera; the last pairs with the middle one.
        {"line 0, 1, 3", {0, 1, 3}, 1, {{0, 1}, {1, 2}}},
        // Camera 0 sees 1 and 2 at 5 m and takes the lower index.
        {"tie", {0, -5, 5, 5.1}, 1, {{0, 1}, {2, 3}}},
        {"two neighbours", {0, 1, 3, 10}, 2, {{0, 1}, {0, 2}, {1, 2}, {1, 3}, {2, 3}}},
        // An unlocated camera pairs with all, whatever the count; the others pair by distance.
        {"unlocated", {0, 10, 20, none}, 1, {{0, 1}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}},
        {"no neighbours", {0, 1, none}, 0, {{0, 2}, {1, 2}}},
        {"negative", {0, 1, 2}, -3, {}},
        {"more than there are", {0, 1, 2}, 48, {{0, 1}, {0, 2}, {1, 2}}},
    };
    for (const Case& c : cases) {
        ReferenceScene scene;
        for (const double x : c.xs) {
            if (std::isnan(x))
                scene.addUnlocated();
            else
                scene.add({x, 0, 10});
        }
        EXPECT_EQ(scene.select(c.neighbours), c.expected) << c.name;
    }
}

TEST(PairPreselection, GroundAltitudeMovesTiltedCamerasAlongTheirAxis) {
    // Camera 0 looks straight down onto (0, 110) from 30 m; camera 1 has no rotation; camera 2
    // looks 45 degrees forward from (0, 0, 100), so its axis meets the ground at (0, 100, 0),
    // 10 m from camera 0's ground point (looking backward it would meet it at (0, -100, 0)).
    const vector3d nadir(0, 0, 0), forward(0, 45, 0);
    ReferenceScene scene;
    scene.add({0, 110, 30}, &nadir);
    scene.add({0, 20, 100});
    scene.add({0, 0, 100}, &forward);
    // Without a ground altitude the reference positions count.
    EXPECT_EQ(scene.select(1), (CameraPairs{{0, 1}, {1, 2}}));
    scene.chunk->meta()->setValue("ground_altitude", "0");
    EXPECT_EQ(scene.select(1), (CameraPairs{{0, 2}, {1, 2}}));
    // 100 m lower the two ground points are (0, 110, -100) and (0, 200, -100): camera 1 now
    // finds camera 0 nearer.
    scene.chunk->meta()->setValue("ground_altitude", "-100");
    EXPECT_EQ(scene.select(1), (CameraPairs{{0, 1}, {0, 2}}));
}

TEST(PairPreselection, HorizontalAxisKeepsTheReferencePosition) {
    // Looking level (pitch 90) the axis never meets the ground: camera 2 stays at its reference
    // position 5 m from camera 1 instead of running off along its axis.
    const vector3d nadir(0, 0, 0), level(0, 90, 0);
    ReferenceScene scene;
    scene.chunk->meta()->setValue("ground_altitude", "0");
    scene.add({0, 100, 30}, &nadir);
    scene.add({0, 5, 100});
    scene.add({0, 0, 100}, &level);
    EXPECT_EQ(scene.select(1), (CameraPairs{{0, 1}, {1, 2}}));
}

TEST(PairPreselection, GroundPointsOfAGeographicChunkAreOnTheGround) {
    // Nadir cameras at latitude 45: cameras 1 and 3 are 60 and 75 m north of camera 0 and 90 m
    // lower, camera 2 is 70 m south at the same altitude. On the ground camera 0's nearest is
    // camera 1; by reference positions (or positions moved along the vertical by anything but
    // their height above the ground) it is camera 2.
    const double degreesPerMetre = 1.0 / 111132.0;
    const vector3d nadir(0, 0, 0);
    ReferenceScene scene(CoordinateSystem::fromString("EPSG::4326"));
    scene.add({0, 45, 100}, &nadir);
    scene.add({0, 45 + 60 * degreesPerMetre, 10}, &nadir);
    scene.add({0, 45 - 70 * degreesPerMetre, 100}, &nadir);
    scene.add({0, 45 + 75 * degreesPerMetre, 10}, &nadir);
    EXPECT_EQ(scene.select(1), (CameraPairs{{0, 2}, {1, 3}}));
    scene.chunk->meta()->setValue("ground_altitude", "0");
    EXPECT_EQ(scene.select(1), (CameraPairs{{0, 1}, {0, 2}, {1, 3}}));
}

// A camera at centre looking along +z (forward) or -z.
matrix4d pose(const vector3d& centre, bool forward) {
    matrix4d T;
    T(0, 0) = 1;
    T(1, 1) = forward ? 1 : -1;
    T(2, 2) = forward ? 1 : -1;
    T(0, 3) = centre.x;
    T(1, 3) = centre.y;
    T(2, 3) = centre.z;
    T(3, 3) = 1;
    return T;
}

TEST(PairPreselection, FrustumsDropOnlyPairsOfAlignedCamerasThatCannotOverlap) {
    ReferenceScene scene;
    const auto a = scene.addUnlocated();
    const auto b = scene.addUnlocated();
    const auto c = scene.addUnlocated();
    const CameraPairs all{{0, 1}, {0, 2}, {1, 2}};

    // Nothing aligned: every pair stays and is counted.
    CameraPairs pairs = all;
    testing::internal::CaptureStdout();
    PhotoMatcher::countFrustumIntersections(scene.cameras, pairs);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "found 3 frustum intersections\n");
    EXPECT_EQ(pairs, all);

    // Back to back, 0 and 1 see nothing in common; 2 is unaligned and keeps its pairs.
    a->base()->setTransform(pose({0, 0, 0}, true));
    b->base()->setTransform(pose({0, 0, -10}, false));
    pairs = {{1, 2}, {0, 1}, {0, 2}};
    testing::internal::CaptureStdout();
    PhotoMatcher::countFrustumIntersections(scene.cameras, pairs);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "found 2 frustum intersections\n");
    EXPECT_EQ(pairs, (CameraPairs{{1, 2}, {0, 2}}));

    // Facing each other they do.
    c->base()->setTransform(pose({0, 0, 10}, false));
    pairs = all;
    testing::internal::CaptureStdout();
    PhotoMatcher::countFrustumIntersections(scene.cameras, pairs);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(pairs, (CameraPairs{{0, 2}, {1, 2}}));
}

TEST(PairPreselection, SameResultAtAnyThreadCount) {
    // 300 cameras over a field, tilted every way, a third of them aligned.
    ReferenceScene scene;
    scene.chunk->meta()->setValue("ground_altitude", "2");
    std::uint32_t state = 99;
    const auto next = [&state](double scale) {
        state = state * 1664525u + 1013904223u;
        return scale * (static_cast<double>(state >> 8) / 16777216.0 - 0.5);
    };
    for (int i = 0; i < 300; ++i) {
        const vector3d angles(next(720), next(60), next(60));
        const auto camera = scene.add({next(500), next(500), 80 + next(20)}, &angles);
        if (i % 3 == 0)
            camera->base()->setTransform(pose({next(500), next(500), next(20)}, i % 2 == 0));
    }
    const int threads = omp_get_max_threads();
    CameraPairs single, several, framesSingle, framesSeveral;
    testing::internal::CaptureStdout();
    omp_set_num_threads(1);
    PhotoMatcher::selectPairsByAltitude(scene.chunk, scene.cameras, single, 12);
    framesSingle = single;
    PhotoMatcher::countFrustumIntersections(scene.cameras, framesSingle);
    omp_set_num_threads(4);
    PhotoMatcher::selectPairsByAltitude(scene.chunk, scene.cameras, several, 12);
    framesSeveral = several;
    PhotoMatcher::countFrustumIntersections(scene.cameras, framesSeveral);
    omp_set_num_threads(threads);
    testing::internal::GetCapturedStdout();
    EXPECT_GE(single.size(), 300u * 12 / 2);
    EXPECT_EQ(single, several);
    EXPECT_LT(framesSingle.size(), single.size());
    EXPECT_EQ(framesSingle, framesSeveral);
}

}  // namespace
