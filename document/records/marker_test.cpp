#include "document/records/marker.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"

namespace {

struct Recorder : sigslot::has_slots {
    Recorder() {
        MarkerBase::modified.connect(this, &Recorder::onModified);
        MarkerBase::selChanged.connect(this, &Recorder::onSelected);
    }
    void onModified(MarkerBase*) { log.push_back("modified"); }
    void onSelected(MarkerBase*) { log.push_back("selected"); }
    std::vector<std::string> log;
};

TEST(MarkerLabels, NextNumberAfterTheLargest) {
    struct Case {
        std::vector<std::string> labels;
        const char* next;
    } cases[] = {
        {{}, "point 1"},
        {{"point 2", "Point 9", "point x", "point 5a"}, "point 6"},  // capital P does not count
        {{"point 12", "target 40", "point 3"}, "point 13"},
        {{"point   7", "point +8"}, "point 9"},  // leading white space and a sign are read
        {{"point -3"}, "point 1"},
        {{"point"}, "point 1"},
        // The largest int32 and numbers beyond it: clamped, and one more without overflow.
        {{"point 2147483647"}, "point 2147483648"},
        {{"point 99999999999999999999"}, "point 2147483648"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nextMarkerLabel(c.labels), c.next);
}

// Two aligned frame cameras one unit apart on x, both looking along +z, 128 x 64 pixels with
// f = 128: points whose coordinates are small binary fractions project to exact float pixels.
class MarkerTest : public testing::Test {
protected:
    void SetUp() override {
        sensor->setResolution(128, 64);
        Calibration c = initCalibration(Calibration::Frame, 128, 64);
        c.fx = c.fy = 128.0;
        sensor->setUserCalibration(c);
        for (int i = 0; i < 4; ++i)
            addCamera(i, {static_cast<double>(i), 0.0, 0.0});
        marker = frame->createMarker(base);
    }

    void addCamera(int32_t key, const vector3d& centre) {
        const auto camera = frameBase->addCameraWithKey(key);
        camera->setSensor(sensor);
        matrix4d T;
        T(0, 0) = T(1, 1) = T(2, 2) = T(3, 3) = 1.0;
        T(0, 3) = centre.x;
        T(1, 3) = centre.y;
        T(2, 3) = centre.z;
        camera->setTransform(T);
        frame->createCamera(camera);
    }

    // Projects the point into the camera with the key and stores the pixel as the marker's
    // projection there.
    void observe(int32_t key, const vector3d& point) {
        ImagePoint pixel;
        ASSERT_TRUE(frameBase->camera(key)->project({point.x, point.y, point.z, 1.0}, pixel));
        marker->setProjectionByKey(key, {static_cast<float>(pixel.u), static_cast<float>(pixel.v), true});
        ASSERT_EQ(static_cast<double>(static_cast<float>(pixel.u)), pixel.u);
    }

    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<FrameBase> frameBase = chunk->frameBase();
    std::shared_ptr<Sensor> sensor = frameBase->addSensorWithKey(0);
    std::shared_ptr<Frame> frame = Frame::create(frameBase, 0);
    std::shared_ptr<MarkerBase> base = frameBase->addMarkerWithKey(3);
    std::shared_ptr<Marker> marker;
};

TEST_F(MarkerTest, ProjectionMap) {
    EXPECT_EQ(marker->key(), 3);
    EXPECT_EQ(marker->frame(), frame);
    EXPECT_EQ(marker->chunk(), chunk);
    EXPECT_FALSE(marker->hasProjectionByKey(1));
    const MarkerProjection none = marker->projectionByKey(1);
    EXPECT_EQ(none.x, 0.0f);
    EXPECT_EQ(none.y, 0.0f);
    EXPECT_FALSE(none.pinned);

    const auto camera = frame->camera(1);
    marker->setProjection(*camera, {1.5f, 2.5f, true});
    marker->setProjectionByKey(2, {3.0f, 4.0f, false});
    marker->setProjectionByKey(2, {5.0f, 6.0f, false});  // replaces
    EXPECT_TRUE(marker->hasProjection(*camera));
    EXPECT_EQ(marker->projection(*camera).y, 2.5f);
    EXPECT_TRUE(marker->projection(*camera).pinned);
    EXPECT_EQ(marker->projectionByKey(2).x, 5.0f);
    EXPECT_EQ(marker->cameraKeys(), (std::set<int32_t>{1, 2}));

    marker->removeProjections({7, 8});  // keys without projections change nothing
    marker->removeProjectionByKey(9);
    EXPECT_EQ(marker->cameraKeys(), (std::set<int32_t>{1, 2}));
    marker->removeProjection(*camera);
    marker->removeProjections({2, 7});
    EXPECT_TRUE(marker->cameraKeys().empty());
}

TEST_F(MarkerTest, TriangulateRecoversAKnownPoint) {
    const vector3d truth(0.5, 0.25, 2.0);
    vector3d point;
    observe(0, truth);
    EXPECT_FALSE(marker->triangulate(point));  // one view
    observe(1, truth);
    ASSERT_TRUE(marker->triangulate(point));
    EXPECT_NEAR(point.x, truth.x, 1e-9);
    EXPECT_NEAR(point.y, truth.y, 1e-9);
    EXPECT_NEAR(point.z, truth.z, 1e-9);

    // Far but finite points still come back: the infinity test is relative.
    const vector3d far(0.5, 0.25, 1024.0);
    observe(0, far);
    observe(1, far);
    ASSERT_TRUE(marker->triangulate(point));
    EXPECT_NEAR(point.z, far.z, 1e-6);

    // Parallel rays meet only at infinity: no point, whether w comes out exactly 0 or at
    // rounding level.
    for (const float u : {64.0f, 80.3f, 17.9f}) {
        marker->setProjectionByKey(0, {u, 40.7f, false});
        marker->setProjectionByKey(1, {u, 40.7f, false});
        EXPECT_FALSE(marker->triangulate(point)) << u;
    }
}

TEST_F(MarkerTest, TriangulateUsesAlignedCamerasWithSensorsOnly) {
    const vector3d truth(0.5, 0.25, 2.0);
    observe(0, truth);
    observe(1, truth);
    marker->setProjectionByKey(42, {1.0f, 1.0f, false});  // no such camera in the frame
    vector3d point;
    EXPECT_TRUE(marker->triangulate(point));

    frameBase->camera(1)->resetTransform();
    EXPECT_FALSE(marker->triangulate(point));
    frameBase->camera(1)->setTransform(frameBase->camera(1)->transform());
    frameBase->camera(0)->setSensor(nullptr);
    EXPECT_FALSE(marker->triangulate(point));
    frameBase->camera(0)->setSensor(sensor);
    observe(2, truth);  // with a third view the answer stays
    ASSERT_TRUE(marker->triangulate(point));
    EXPECT_NEAR(point.x, truth.x, 1e-9);

    frame.reset();  // the frame is gone
    EXPECT_EQ(marker->frame(), nullptr);
    EXPECT_FALSE(marker->triangulate(point));
    EXPECT_FALSE(marker->isLocatable());
    EXPECT_FALSE(marker->hasSingleViewpoint());
}

TEST_F(MarkerTest, ViewpointsCountStationsOnce) {
    const auto station = frameBase->addCameraGroupWithKey(0);
    station->setType(CameraGroup::Station);
    const auto folder = frameBase->addCameraGroupWithKey(1);
    const vector3d truth(0.5, 0.25, 2.0);
    for (int32_t key : {0, 1, 2}) {
        frameBase->camera(key)->setGroup(station);
        observe(key, truth);
    }
    EXPECT_TRUE(marker->hasSingleViewpoint());
    EXPECT_FALSE(marker->isLocatable());

    frameBase->camera(2)->setGroup(folder);  // a folder does not join its cameras
    EXPECT_FALSE(marker->hasSingleViewpoint());
    EXPECT_TRUE(marker->isLocatable());

    frameBase->camera(2)->resetTransform();  // unaligned cameras do not count
    EXPECT_TRUE(marker->hasSingleViewpoint());
    frameBase->camera(0)->resetTransform();
    frameBase->camera(1)->resetTransform();
    EXPECT_FALSE(marker->hasSingleViewpoint());
    EXPECT_FALSE(marker->isLocatable());
}

TEST_F(MarkerTest, ReferenceMakesAMarkerLocatable) {
    base->reference.location = {10, 20, 30};
    base->reference.locationSet = true;
    EXPECT_FALSE(marker->isLocatable());  // the chunk transform is not set

    ChunkTransform transform;
    transform.storedTranslation = {1, 2, 3};
    transform.storedScale = 2.0;
    transform.translationSet = transform.rotationSet = true;
    frameBase->setTransform(transform);
    EXPECT_FALSE(marker->isLocatable());  // the scale is missing
    transform.scaleSet = true;
    frameBase->setTransform(transform);
    EXPECT_TRUE(marker->isLocatable());
    // Internal coordinates of the reference: (world - t) / s.
    const vector4d position = marker->estimatedPosition();
    EXPECT_NEAR(position[0], 4.5, 1e-12);
    EXPECT_NEAR(position[1], 9.0, 1e-12);
    EXPECT_NEAR(position[2], 13.5, 1e-12);
    EXPECT_EQ(position[3], 1.0);

    base->reference.enabled = false;
    EXPECT_FALSE(marker->isLocatable());
    EXPECT_EQ(marker->estimatedPosition(), (vector4d{0, 0, 0, 0}));  // nothing to go on

    const vector3d truth(0.5, 0.25, 2.0);
    observe(0, truth);
    observe(1, truth);
    const vector4d triangulated = marker->estimatedPosition();
    EXPECT_NEAR(triangulated[2], 2.0, 1e-9);
    EXPECT_EQ(triangulated[3], 1.0);
}

TEST_F(MarkerTest, EstimatedPositionOfAMarkerWithoutChunk) {
    std::shared_ptr<Marker> orphan;
    {
        auto lonelyFrame = Frame::create(FrameBase::create(nullptr), 0);
        orphan = lonelyFrame->createMarker(lonelyFrame->frameBase()->addMarkerWithKey(0));
    }
    EXPECT_EQ(orphan->estimatedPosition(), (vector4d{0, 0, 0, 0}));
}

TEST(MarkerBaseRecord, SignalsAndCopy) {
    auto frameBase = FrameBase::create(nullptr);
    const auto marker = frameBase->addMarkerWithKey(4);
    Recorder recorder;
    marker->setSelected(false);  // unchanged: nothing
    marker->setSelected(true);
    marker->setLabel("point 1");
    marker->setLabel("point 1");  // equal label still emits
    marker->reference.locationSet = true;
    marker->emitModified();
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"selected", "modified", "modified", "modified"}));

    recorder.log.clear();
    marker->blockSignals(true);
    marker->setLabel("point 2");
    marker->setSelected(false);
    marker->emitModified();
    EXPECT_TRUE(recorder.log.empty());
    EXPECT_EQ(marker->label(), "point 2");

    marker->setSelected(true);
    marker->meta()->setValue("k", "v");
    const auto copy = FrameBase::create(nullptr)->addMarkerWithKey(8);
    copy->copyFrom(*marker);
    EXPECT_EQ(copy->key(), 8);
    EXPECT_EQ(copy->label(), "point 2");
    EXPECT_TRUE(copy->selected());
    EXPECT_TRUE(copy->reference.locationSet);
    EXPECT_NE(copy->meta(), marker->meta());
    EXPECT_EQ(copy->meta()->value("k", ""), "v");
    EXPECT_FALSE(copy->signalsBlocked());
    EXPECT_TRUE(recorder.log.empty());
}

}  // namespace
