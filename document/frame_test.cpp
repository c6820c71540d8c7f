#include "document/frame.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <vector>

#include "document/camera.h"
#include "document/chunk.h"
#include "document/chunk_transform.h"
#include "document/frame_base.h"
#include "document/marker.h"
#include "document/mesh_model.h"
#include "document/point_cloud.h"
#include "document/point_cloud_test_scene.h"
#include "document/sensor.h"

namespace {

struct FrameFlags : sigslot::has_slots {
    FrameFlags() { Frame::modified.connect(this, &FrameFlags::on); }
    void on(Frame*, int flags) { seen.push_back(flags); }
    std::vector<int> seen;
};

TEST(Frame, ProductSetterIgnoresOwnedCloudsAndClearsOnce) {
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame(), other = chunk->addFrame();
    const auto cloud = std::make_shared<PointCloud>();
    FrameFlags flags;
    frame->setPointCloud(cloud);
    EXPECT_EQ(cloud->frame(), frame);
    frame->setModified(false, 0);
    frame->setPointCloud(cloud);
    other->setPointCloud(cloud);
    EXPECT_EQ(other->pointCloud(), nullptr);
    EXPECT_FALSE(frame->isModified());
    EXPECT_EQ(flags.seen, std::vector<int>{256});

    frame->clearPointCloud();
    frame->clearPointCloud();
    EXPECT_EQ(cloud->frame(), nullptr);
    EXPECT_TRUE(frame->isModified());
    EXPECT_EQ(flags.seen, (std::vector<int>{256, 256}));

    frame->blockSignals(true);
    frame->setPointCloud(std::make_shared<PointCloud>());
    EXPECT_TRUE(frame->blockSignals(false));
    EXPECT_EQ(flags.seen.size(), 2u);
}

TEST(Frame, ModelClearsOnceAndChunkSeesItWithoutLoading) {
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    chunk->addFrame();
    EXPECT_FALSE(chunk->hasModel());
    const auto model = MeshModel::create();
    frame->setModel(model);
    EXPECT_TRUE(chunk->hasModel());
    EXPECT_FALSE(chunk->hasDenseCloud());
    EXPECT_EQ(frame->peekModel(), model);

    FrameFlags flags;
    chunk->clearModels();
    frame->clearModel();
    EXPECT_EQ(flags.seen, std::vector<int>{Frame::ModelChanged});
    EXPECT_EQ(model->frame(), nullptr);
    EXPECT_FALSE(chunk->hasModel());

    frame->setModel(MeshModel::create());
    frame->unload();
    EXPECT_EQ(frame->peekModel(), nullptr);
}

TEST(Frame, ListsLookupsAndOrder) {
    const auto chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    chunk->addFrame();
    chunk->addCameraWithKey(7);
    chunk->addCameraWithKey(3);
    EXPECT_EQ(frame->cameraAt(2), nullptr);
    EXPECT_EQ(frame->cameraAt(0)->key(), 7);
    const auto byKeys = frame->camerasByKeys({7, 3, 5});
    ASSERT_EQ(byKeys.size(), 2u);
    EXPECT_EQ(byKeys[0]->key(), 3);
    EXPECT_EQ(frame->matchingCamera(chunk->camera(3)), byKeys[0]);
    EXPECT_EQ(frame->matchingCamera(nullptr), nullptr);

    const auto foreign = Chunk::create()->addCameraWithKey(9);
    EXPECT_EQ(frame->matchingCamera(foreign), nullptr);

    frame->setModified(false, 0);
    frame->reorderCameras({3});
    EXPECT_TRUE(frame->isModified());
    EXPECT_EQ(frame->cameraCount(), 1u);
    EXPECT_EQ(frame->camera(7), nullptr);

    const std::weak_ptr<Camera> camera = frame->camera(3);
    EXPECT_EQ(frame->index(), 0u);
    chunk->removeFrame(frame->key());
    EXPECT_EQ(frame->index(), 1u) << "absent: the chunk's frame count";
    const std::weak_ptr<Frame> gone = frame;
    const auto held = camera.lock();
    frame.reset();
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(held->frame(), nullptr);
}

TEST(Frame, UnloadKeepsKeyPathAndModified) {
    const auto chunk = Chunk::create();
    chunk->addCamera();
    chunk->addMarker();
    const auto frame = chunk->addFrameWithKey(4);
    frame->setPath("frames/4/frame.zip");
    frame->setPointCloud(std::make_shared<PointCloud>());
    EXPECT_EQ(point_cloud_test::printedBy([&] { EXPECT_TRUE(frame->unload()); }),
              "warning: unloading modified frame\n");
    EXPECT_FALSE(frame->isLoaded());
    EXPECT_TRUE(frame->isModified());
    EXPECT_EQ(frame->cameraCount() + frame->markerCount(), 0u);
    EXPECT_EQ(frame->pointCloud(), nullptr);
    EXPECT_EQ(frame->key(), 4);
    EXPECT_EQ(frame->path(), "frames/4/frame.zip");
    EXPECT_FALSE(frame->save(nullptr)) << "no store: a modified frame cannot be saved";
    frame->setModified(false, 0);
    EXPECT_EQ(point_cloud_test::printedBy([&] { frame->unload(); }), "");
    EXPECT_TRUE(frame->save(nullptr));
}

TEST(Frame, BoundingBox) {
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    const double big = std::numeric_limits<double>::max();
    box3d box = frame->boundingBox();
    EXPECT_EQ(box.min, vector3d(big, big, big));
    EXPECT_EQ(box.max, vector3d(-big, -big, -big));

    const auto aligned = chunk->addCamera();
    matrix4d T;
    T(0, 0) = T(1, 1) = T(2, 2) = T(3, 3) = 1;
    T(0, 3) = 2;
    T(1, 3) = -1;
    aligned->setTransform(T);
    const auto referenced = chunk->addCamera();  // unaligned: its reference position counts
    referenced->reference.locationSet = true;
    referenced->reference.location = vector3d(0, 5, 1);
    const auto disabled = chunk->addCamera();
    disabled->reference.locationSet = true;
    disabled->reference.enabled = false;
    disabled->reference.location = vector3d(100, 100, 100);

    ChunkTransform t;
    t.storedScale = 2;
    t.scaleSet = true;
    chunk->setTransform(t);
    box = frame->boundingBox();
    EXPECT_EQ(box.min, vector3d(0, -2, 0)) << "the aligned centre goes through the chunk transform";
    EXPECT_EQ(box.max, vector3d(4, 5, 1));

    auto cloud = std::make_shared<PointCloud>();
    std::vector<PointCloud::Point> points;
    for (int i = 0; i <= 10; ++i)
        points.push_back(point_cloud_test::point(0, 0, float(i), uint32_t(i)));
    cloud->setPoints(point_cloud_test::makePoints(points));
    frame->setPointCloud(cloud);
    box = frame->boundingBox();
    EXPECT_EQ(box.min.z, 0.0);
    EXPECT_EQ(box.max.z, 18.0) << "the robust 90 % position of the points, scaled by 2";
    EXPECT_EQ(chunk->boundingBox().max.z, 18.0);
}

TEST(Frame, MarkerAtPointProjectsOnCamerasThatSeeIt) {
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    const auto sensor = chunk->addSensor();
    sensor->setResolution(1000, 800);
    Calibration c = initCalibration(Calibration::Frame, 1000, 800);
    c.fx = c.fy = 1000;
    c.cx = 500;
    c.cy = 400;
    sensor->setUserCalibration(c);
    matrix4d T;  // at the origin, looking along +z
    T(0, 0) = T(1, 1) = T(2, 2) = T(3, 3) = 1;
    const auto seeing = chunk->addCamera(), noSensor = chunk->addCamera(), unaligned = chunk->addCamera();
    seeing->setSensor(sensor);
    seeing->setTransform(T);
    noSensor->setTransform(T);
    unaligned->setSensor(sensor);

    const auto left = frame->addMarkerAtPoint({-5, 0, 10});  // u = 0: inside
    ASSERT_TRUE(left);
    EXPECT_EQ(left->cameraKeys(), std::set<int32_t>{seeing->key()});
    EXPECT_EQ(left->projectionByKey(seeing->key()).x, 0.0f);
    EXPECT_EQ(left->projectionByKey(seeing->key()).y, 400.0f);
    EXPECT_FALSE(left->projectionByKey(seeing->key()).pinned);
    EXPECT_EQ(left->base()->label(), "point 1");

    const auto right = frame->addMarkerAtPoint({5, 0, 10});  // u = width: outside
    ASSERT_TRUE(right);
    EXPECT_TRUE(right->cameraKeys().empty());
    EXPECT_EQ(chunk->markerCount(), 2u);

    const auto orphan = Frame::create(Chunk::create()->frameBase(), 0);  // its chunk is gone
    EXPECT_EQ(orphan->addMarkerAtPoint({0, 0, 10}), nullptr);
}

}  // namespace
