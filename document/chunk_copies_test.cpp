#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"

namespace {

struct FlagRecorder : sigslot::has_slots {
    explicit FlagRecorder(const Chunk* c) : chunk(c) { Chunk::modified.connect(this, &FlagRecorder::on); }
    void on(Chunk* c, int flags) {
        if (c == chunk)
            flags_.push_back(flags);
    }
    const Chunk* chunk;
    std::vector<int> flags_;
};

matrix4d translation(double x) {
    matrix4d T;
    T(0, 0) = T(1, 1) = T(2, 2) = T(3, 3) = 1;
    T(0, 3) = x;
    return T;
}

// Two frames; cameras "c2" and "c1" sharing sensor s0, "c3" on sensor s1, each aligned and with
// a photo per frame; a marker projected on c1.
struct SourceChunk {
    SourceChunk() {
        chunk->setLabel("Source");
        chunk->setEnabled(false);
        chunk->meta()->setValue("k", "v");
        chunk->setCrs(CoordinateSystem::fromString("EPSG::4326"));
        chunk->addFrameWithKey(0);
        chunk->addFrameWithKey(2);
        s0->setLabel("body");
        s0->setResolution(4000, 3000);
        s0->focalLength = 24;
        s1->setResolution(100, 100);
        const char* labels[] = {"c2", "c1", "c3"};
        for (int i = 0; i < 3; ++i) {
            const auto camera = chunk->addCamera();
            camera->setLabel(labels[i]);
            camera->setSensor(i < 2 ? s0 : s1);
            camera->setTransform(translation(i));
            camera->reference.locationSet = true;
            camera->reference.location = vector3d(i, 0, 0);
            camera->setMeta(std::make_shared<MetaData>());
            camera->meta()->setValue("label", labels[i]);
            for (const auto& frame : chunk->frames()) {
                auto photo = std::make_shared<Photo>();
                photo->setPath("/photos/" + std::string(labels[i]) + "_" + std::to_string(frame->key()) +
                               ".jpg");
                frame->cameraAt(i)->setPhoto(photo);
            }
        }
        const auto marker = chunk->addMarker();
        chunk->frameAt(1)->marker(marker->key())->setProjectionByKey(1, {3, 4, true});
        chunk->frameAt(1)->setPointCloud(std::make_shared<PointCloud>());
    }
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Sensor> s0 = chunk->addSensor();
    std::shared_ptr<Sensor> s1 = chunk->addSensor();
};

TEST(ChunkCopy, CopiesEverythingAndSharesNothing) {
    SourceChunk source;
    source.chunk->addFrame();  // key 3, left out below
    const auto copy = source.chunk->copyWithFrames({0, 2, 9});
    EXPECT_EQ(copy->frameKeys(), (std::set<int32_t>{0, 2}));
    EXPECT_EQ(copy->nextFrameKey(), 4u);
    EXPECT_EQ(copy->nextCameraKey, 3u);
    EXPECT_EQ(copy->key(), -1);
    EXPECT_EQ(copy->label(), "Source");
    EXPECT_FALSE(copy->isEnabled());
    EXPECT_TRUE(copy->isLoaded());
    EXPECT_TRUE(copy->isModified());
    EXPECT_EQ(copy->crs().authority(), "EPSG::4326");
    ASSERT_NE(copy->meta(), source.chunk->meta());
    EXPECT_EQ(copy->meta()->value("k", ""), "v");

    const auto from = source.chunk->frameByKey(2), to = copy->frameByKey(2);
    ASSERT_EQ(to->cameraCount(), 3u);
    EXPECT_NE(to->cameraAt(0), from->cameraAt(0));
    EXPECT_NE(to->cameraAt(0)->photo(), from->cameraAt(0)->photo());
    EXPECT_EQ(to->cameraAt(0)->photo()->path(), "/photos/c2_2.jpg");
    EXPECT_EQ(to->markerAt(0)->projectionByKey(1).x, 3.0f);
    EXPECT_TRUE(to->markerAt(0)->projectionByKey(1).pinned);
    ASSERT_NE(to->pointCloud(), nullptr);
    EXPECT_NE(to->pointCloud(), from->pointCloud());
    EXPECT_EQ(to->pointCloud()->frame(), to);
    EXPECT_NE(copy->camera(0), source.chunk->camera(0));
    EXPECT_EQ(copy->camera(0)->sensor(), copy->sensor(0)) << "records relinked to the copy's own";

    const auto bare = source.chunk->copyWithFrames({});
    EXPECT_EQ(bare->frameCount(), 0u);
    EXPECT_EQ(bare->cameraCount(), 3u);
}

TEST(ChunkCopy, FrameCopySkipsObjectsWithoutCounterpart) {
    SourceChunk source;
    const auto other = Chunk::create();
    other->addCameraWithKey(2);
    const auto frame = other->addFrame();
    frame->copyFrom(*source.chunk->frameAt(0));  // cameras 0 and 1 and the marker have none here
    EXPECT_EQ(frame->camera(2)->photo()->path(), "/photos/c3_0.jpg");
    EXPECT_EQ(frame->markerCount(), 0u);
}

TEST(ChunkCopy, CamerasIntoAnEmptyChunk) {
    SourceChunk source;
    const auto target = Chunk::create();
    FlagRecorder recorder(target.get());
    source.chunk->copyCamerasTo({0, 1, 7}, target, nullptr);
    EXPECT_EQ(recorder.flags_, (std::vector<int>{1024, 5}));
    EXPECT_EQ(target->crs().authority(), "EPSG::4326");
    ASSERT_EQ(target->frameCount(), 2u);
    ASSERT_EQ(target->sensorCount(), 1u) << "two cameras of one sensor make one";
    const auto sensor = target->sensorAt(0);
    EXPECT_EQ(sensor->label(), "body");
    EXPECT_EQ(sensor->width, 4000);
    EXPECT_EQ(sensor->focalLength, 24.0);

    ASSERT_EQ(target->cameraCount(), 2u);
    const auto first = target->cameraAt(0), second = target->cameraAt(1);
    EXPECT_EQ(first->label(), "c1") << "label order";
    EXPECT_EQ(second->label(), "c2");
    EXPECT_EQ(first->key(), 1);
    EXPECT_FALSE(first->aligned());
    EXPECT_FALSE(first->selected());
    EXPECT_EQ(first->sensor(), sensor);
    EXPECT_EQ(first->reference.location, vector3d(1, 0, 0));
    EXPECT_NE(first->meta(), source.chunk->camera(1)->meta());
    EXPECT_EQ(first->meta()->value("label", ""), "c1");
    EXPECT_EQ(target->frameAt(1)->matchingCamera(first)->photo()->path(), "/photos/c1_2.jpg");
    EXPECT_FALSE(target->signalsBlocked());

    // Again, with c3 too: the equal sensor is found; only s1 is new.
    recorder.flags_.clear();
    target->sensorAt(0)->setCalibration(Calibration());  // the adjusted calibration is not compared
    source.chunk->copyCamerasTo({0, 2}, target, nullptr);
    EXPECT_EQ(recorder.flags_, std::vector<int>{5});
    EXPECT_EQ(target->sensorCount(), 2u);
    EXPECT_EQ(target->cameraCount(), 4u);

    // Keys of which none names a camera change nothing, not even the coordinate system.
    const auto untouched = Chunk::create();
    FlagRecorder quiet(untouched.get());
    source.chunk->copyCamerasTo({42}, untouched, nullptr);
    EXPECT_TRUE(quiet.flags_.empty());
    EXPECT_EQ(untouched->frameCount(), 0u);
}

TEST(ChunkCopy, GroupsAndMovesThroughTheWorkspace) {
    const auto w = Workspace::create();
    const auto a = w->createChunk(), b = w->createChunk();
    const auto group = a->addCameraGroup();
    group->setLabel("Station A");
    group->setType(CameraGroup::Station);
    group->setSelected(true);
    const auto inGroup = a->addCamera(), loose = a->addCamera(), stays = a->addCamera();
    inGroup->setLabel("g");
    loose->setLabel("l");
    inGroup->setGroup(group);
    loose->setSelected(true);
    const auto targetGroup = b->addCameraGroup();
    const auto own = b->addCamera();
    own->setSelected(true);

    EXPECT_EQ(w->moveCameras(b, targetGroup), 2u);
    EXPECT_EQ(a->cameraKeys(), std::set<int32_t>{stays->key()});
    EXPECT_EQ(a->cameraGroupCount(), 0u);
    EXPECT_EQ(own->group(), targetGroup) << "within the target only the group changes";
    ASSERT_EQ(b->cameraGroupCount(), 2u);
    const auto copiedGroup = b->cameraGroupAt(1);
    EXPECT_EQ(copiedGroup->label(), "Station A");
    EXPECT_EQ(copiedGroup->type(), CameraGroup::Station);
    EXPECT_TRUE(copiedGroup->selected());
    ASSERT_EQ(b->cameraCount(), 3u);
    std::map<std::string, std::shared_ptr<CameraGroup>> groupOf;
    for (const auto& camera : b->cameras())
        groupOf[camera->label()] = camera->group();
    EXPECT_EQ(groupOf.at("g"), copiedGroup);
    EXPECT_EQ(groupOf.at("l"), targetGroup);
}

}  // namespace
