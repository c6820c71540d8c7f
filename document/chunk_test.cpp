#include "document/chunk.h"

#include <gtest/gtest.h>

#include <vector>

#include "crs/coordinate_system.h"
#include "document/camera.h"
#include "document/chunk_transform.h"
#include "document/frame.h"
#include "document/frame_base.h"
#include "document/marker.h"
#include "document/scalebar.h"

namespace {

struct Recorder : sigslot::has_slots {
    Recorder() { Chunk::modified.connect(this, &Recorder::onModified); }
    void onModified(Chunk*, int flags) { flagsSeen.push_back(flags); }
    std::vector<int> flagsSeen;
};

TEST(Chunk, FramesMirrorTheChunkWideRecordsAndRaiseTheKeyCounter) {
    const auto chunk = Chunk::create();
    const auto frameBase = chunk->frameBase();
    const auto c0 = frameBase->addCameraWithKey(0), c1 = frameBase->addCameraWithKey(1);
    const auto m0 = frameBase->addMarkerWithKey(4), m1 = frameBase->addMarkerWithKey(5);
    frameBase->addMarkerScalebarWithKey(0, m0, m1);
    frameBase->addCameraScalebarWithKey(1, c0, c1);
    frameBase->addMarkerScalebarWithKey(2, m0, nullptr);  // an end missing: no per-frame bar

    Recorder recorder;
    const auto first = chunk->addFrameWithKey(5);
    ASSERT_TRUE(first);
    EXPECT_EQ(chunk->nextFrameKey(), 6u);
    EXPECT_EQ(first->cameraCount(), 2u);
    EXPECT_EQ(first->markerCount(), 2u);
    EXPECT_EQ(first->scalebarCount(), 2u);
    EXPECT_EQ(first->scalebar(0)->marker1(), first->marker(5));
    EXPECT_EQ(first->scalebar(1)->camera0(), first->camera(0));
    EXPECT_EQ(recorder.flagsSeen, std::vector<int>{256});

    EXPECT_EQ(chunk->addFrame()->key(), 6);
    chunk->addFrameWithKey(1);
    EXPECT_EQ(chunk->nextFrameKey(), 7u);
    EXPECT_EQ(chunk->addFrameWithKey(6), nullptr);  // a key in use
    EXPECT_EQ(chunk->frameCount(), 3u);
    EXPECT_EQ(chunk->frameAt(2)->key(), 1);
    EXPECT_EQ(chunk->frameAt(3), nullptr);
    EXPECT_EQ(chunk->frame(), first);

    recorder.flagsSeen.clear();
    chunk->setActiveFrame(2);
    chunk->setActiveFrame(2);
    EXPECT_EQ(chunk->frame()->key(), 1);
    chunk->setActiveFrame(3);
    EXPECT_EQ(chunk->frame(), nullptr);
    EXPECT_EQ(recorder.flagsSeen, (std::vector<int>{64, 64}));
}

TEST(Chunk, SystemAndTransformMarkModifiedAndEmitUnlessBlocked) {
    const auto chunk = Chunk::create();
    Recorder recorder;
    chunk->setModified(false);
    chunk->setCrs(CoordinateSystem::fromString("EPSG::4326"));
    EXPECT_TRUE(chunk->isModified());
    EXPECT_EQ(chunk->crs().authority(), "EPSG::4326");

    ChunkTransform t;
    t.translationSet = t.rotationSet = true;
    chunk->setModified(false);
    EXPECT_FALSE(chunk->blockSignals(true));
    chunk->setTransform(t);
    EXPECT_TRUE(chunk->isModified());
    EXPECT_FALSE(chunk->hasFullReference());
    EXPECT_TRUE(chunk->blockSignals(false));
    t.scaleSet = true;
    chunk->setTransform(t);
    EXPECT_TRUE(chunk->hasFullReference());
    EXPECT_EQ(recorder.flagsSeen, (std::vector<int>{1024, 1024}));
}

}  // namespace
