#include "document/records/marker_position.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/sensor.h"

namespace {

// Frame cameras looking along +z from (key, 0, 0), 128 x 64 pixels with f = 128 and the
// principal point at the image centre, and one marker on the chunk's frame.
class MarkerPositionTest : public testing::Test {
protected:
    void SetUp() override {
        sensor->setResolution(128, 64);
        Calibration c = initCalibration(Calibration::Frame, 128, 64);
        c.fx = c.fy = 128.0;
        c.cx = 64.0;
        c.cy = 32.0;
        sensor->setUserCalibration(c);
        marker = frame->createMarker(base);
    }

    std::shared_ptr<CameraBase> addCamera(int32_t key, bool aligned = true, bool withSensor = true) {
        const auto camera = frameBase->addCameraWithKey(key);
        if (withSensor)
            camera->setSensor(sensor);
        matrix4d T;
        T(0, 0) = T(1, 1) = T(2, 2) = T(3, 3) = 1.0;
        T(0, 3) = key;
        camera->setTransform(T);
        if (!aligned)
            camera->resetTransform();
        frame->createCamera(camera);
        return camera;
    }

    // Stores the projection of the point (through the camera's geometry, so also for cameras
    // that do not take part) as the marker's projection on the camera.
    void observe(const std::shared_ptr<CameraBase>& camera, const vector3d& point) {
        const double depth = point.z;
        const double u = 64.0 + 128.0 * (point.x - camera->key()) / depth;
        const double v = 32.0 + 128.0 * point.y / depth;
        marker->setProjectionByKey(camera->key(), {static_cast<float>(u), static_cast<float>(v), true});
    }

    // A complete chunk transform that scales by 2 and shifts by (1, 2, 3), and the marker's
    // reference at the world image of the internal point.
    void setReference(const vector3d& internal) {
        ChunkTransform transform;
        transform.storedTranslation = {1, 2, 3};
        transform.storedScale = 2.0;
        transform.translationSet = transform.rotationSet = transform.scaleSet = true;
        frameBase->setTransform(transform);
        base->reference.location = vector3d(1, 2, 3) + 2.0 * internal;
        base->reference.locationSet = true;
    }

    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<FrameBase> frameBase = chunk->frameBase();
    std::shared_ptr<Sensor> sensor = frameBase->addSensorWithKey(0);
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<MarkerBase> base = frameBase->addMarkerWithKey(100);
    std::shared_ptr<Marker> marker;
};

TEST_F(MarkerPositionTest, TwoCamerasOutsideGroupsGiveTheExactPoint) {
    const vector3d truth(0.5, 0.25, 2.0);
    observe(addCamera(0), truth);
    observe(addCamera(1), truth);
    vector4d position{};
    ASSERT_TRUE(estimateMarkerPosition(chunk, marker, position));
    EXPECT_NEAR(position[0], truth.x, 1e-9);
    EXPECT_NEAR(position[1], truth.y, 1e-9);
    EXPECT_NEAR(position[2], truth.z, 1e-9);
    EXPECT_EQ(position[3], 1.0);
    EXPECT_EQ(marker->estimatedPosition(), position);  // the document asks the same estimate
}

TEST_F(MarkerPositionTest, OneStationGivesTheMeanViewingDirection) {
    const auto group = frameBase->addCameraGroupWithKey(7);
    group->setType(CameraGroup::Station);
    const vector3d truth(0.5, 0.25, 2.0);
    for (int32_t key : {0, 1, 2}) {
        const auto camera = addCamera(key);
        camera->setGroup(group);
        observe(camera, truth);
    }
    vector4d position{};
    ASSERT_TRUE(estimateMarkerPosition(chunk, marker, position));
    EXPECT_EQ(position[3], 0.0);
    // The mean of the three unit rays, normalised.
    vector3d mean;
    for (double cx : {0.0, 1.0, 2.0}) {
        const vector3d ray = truth - vector3d(cx, 0, 0);
        mean = mean + (1.0 / std::sqrt(dot(ray, ray))) * ray;
    }
    mean = (1.0 / std::sqrt(dot(mean, mean))) * mean;
    EXPECT_NEAR(position[0], mean.x, 1e-6);
    EXPECT_NEAR(position[1], mean.y, 1e-6);
    EXPECT_NEAR(position[2], mean.z, 1e-6);

    // A second, ungrouped camera makes two viewpoints: the point itself.
    observe(addCamera(3), truth);
    ASSERT_TRUE(estimateMarkerPosition(chunk, marker, position));
    EXPECT_EQ(position[3], 1.0);
    EXPECT_NEAR(position[2], truth.z, 1e-6);
}

TEST_F(MarkerPositionTest, OneCameraWithReferenceMovesAlongTheRay) {
    const auto camera = addCamera(0);
    observe(camera, {0.5, 0.25, 2.0});       // the ray through (0.25, 0.125, 1)
    const vector3d internal(0.3, 0.3, 3.0);  // off the ray
    setReference(internal);
    vector4d position{};
    ASSERT_TRUE(estimateMarkerPosition(chunk, marker, position));
    EXPECT_EQ(position[3], 1.0);
    const vector3d p(position[0], position[1], position[2]);
    // Moved from the reference onto the ray; the prior hardly holds it along the ray.
    EXPECT_NEAR(p.x / p.z, 0.25, 1e-9);
    EXPECT_NEAR(p.y / p.z, 0.125, 1e-9);
    EXPECT_GT(p.z, 1.0);

    // Without observations the estimate is the reference carried inside.
    marker->removeProjectionByKey(0);
    ASSERT_TRUE(estimateMarkerPosition(chunk, marker, position));
    EXPECT_NEAR(position[0], internal.x, 1e-12);
    EXPECT_NEAR(position[2], internal.z, 1e-12);
}

TEST_F(MarkerPositionTest, UnalignedAndSensorlessCamerasCountForNothing) {
    const vector3d truth(0.5, 0.25, 2.0);
    observe(addCamera(0), truth);
    observe(addCamera(1, /*aligned=*/false), {9, 9, 9});
    observe(addCamera(2, true, /*withSensor=*/false), {-9, 9, 9});
    vector4d position{};
    ASSERT_TRUE(estimateMarkerPosition(chunk, marker, position));
    EXPECT_EQ(position[3], 0.0);  // one viewpoint: a direction along camera 0's ray
    const double n = std::sqrt(0.25 * 0.25 + 0.125 * 0.125 + 1.0);
    EXPECT_NEAR(position[0], 0.25 / n, 1e-6);
    EXPECT_NEAR(position[2], 1.0 / n, 1e-6);

    vector3d weighted;
    EXPECT_FALSE(estimateMarkerPositionWeighted(chunk, marker, weighted));  // one observation
}

TEST_F(MarkerPositionTest, NothingToGoOnLeavesThePositionUntouched) {
    addCamera(0);
    const vector4d untouched{7, 7, 7, 7};
    vector4d position = untouched;
    EXPECT_FALSE(estimateMarkerPosition(chunk, marker, position));
    EXPECT_FALSE(estimateMarkerPosition(nullptr, marker, position));
    EXPECT_EQ(position, untouched);
    vector3d weighted(7, 7, 7);
    EXPECT_FALSE(estimateMarkerPositionWeighted(chunk, marker, weighted));
    EXPECT_EQ(weighted, vector3d(7, 7, 7));
}

TEST_F(MarkerPositionTest, WeightedEstimateFollowsTheAccuracies) {
    const vector3d truth(0.5, 0.25, 2.0);
    observe(addCamera(0), truth);
    observe(addCamera(1), truth);
    const vector3d internal(0.75, 0.5, 2.5);  // disagrees with the projections
    setReference(internal);

    frameBase->accuracyMarkers = 0.0;  // the reference exactly, whatever the projections say
    vector3d position;
    ASSERT_TRUE(estimateMarkerPositionWeighted(chunk, marker, position));
    EXPECT_EQ(position, internal);

    // Exact projections: the finite weight 1e10 lands on the triangulated point.
    frameBase->accuracyMarkers = 0.005;
    frameBase->accuracyProjections = 0.0;
    ASSERT_TRUE(estimateMarkerPositionWeighted(chunk, marker, position));
    EXPECT_NEAR(position.x, truth.x, 1e-6);
    EXPECT_NEAR(position.z, truth.z, 1e-6);

    // A loose reference against firm projections stays near the point; a firm one near the
    // reference.
    frameBase->accuracyProjections = 0.1;
    frameBase->accuracyMarkers = 1000.0;
    ASSERT_TRUE(estimateMarkerPositionWeighted(chunk, marker, position));
    EXPECT_NEAR(position.z, truth.z, 1e-3);
    frameBase->accuracyMarkers = 1e-6;
    ASSERT_TRUE(estimateMarkerPositionWeighted(chunk, marker, position));
    EXPECT_NEAR(position.z, internal.z, 1e-3);

    // Without the reference the two observations are triangulated.
    base->reference.enabled = false;
    ASSERT_TRUE(estimateMarkerPositionWeighted(chunk, marker, position));
    EXPECT_NEAR(position.y, truth.y, 1e-6);
}

}  // namespace
