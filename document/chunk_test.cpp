/*
 * Pins down how a Chunk keeps its chunk-wide records, its frames and its signals in step. A test
 * builds a chunk, attaches a listener to the static Chunk signals, changes the chunk, then
 * compares both the resulting state and the exact sequence of flags. Listeners are attached or
 * cleared after the setup, so that only the calls under test are recorded. The modified signal and
 * the isModified() state are checked separately, because one can change without the other. Loading
 * and saving run against a fake store that logs its calls, and the region tests feed small point
 * clouds with known shapes.
 */
#include "document/chunk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/fake_document_store.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_test_scene.h"

namespace {

// Collects the flags from every chunk, since the signal is static and the sender is ignored. It
// suits tests with a single chunk; ChunkSignals below filters by sender. The has_slots base
// disconnects the slot on destruction.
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
    // Bars 0 and 1 have both ends and bar 2 has one, so a frame is expected to hold two of the
    // three.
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
    // The ends of a per-frame bar are the frame's own marker and camera objects, found by the same
    // keys as the chunk-wide ones.
    EXPECT_EQ(first->scalebar(0)->marker1(), first->marker(5));
    EXPECT_EQ(first->scalebar(1)->camera0(), first->camera(0));
    // A new frame raises one signal, however many cameras, markers and bars were mirrored into it.
    EXPECT_EQ(recorder.flagsSeen, std::vector<int>{256});

    // The counter stays above the highest key used: key 5 makes it 6, addFrame() takes 6 and
    // leaves 7, and the later key 1 does not pull it back.
    EXPECT_EQ(chunk->addFrame()->key(), 6);
    chunk->addFrameWithKey(1);
    EXPECT_EQ(chunk->nextFrameKey(), 7u);
    EXPECT_EQ(chunk->addFrameWithKey(6), nullptr);  // a key in use
    EXPECT_EQ(chunk->frameCount(), 3u);
    // Frames stay in the order they were added, not in key order: the keys are now 5, 6, 1.
    EXPECT_EQ(chunk->frameAt(2)->key(), 1);
    EXPECT_EQ(chunk->frameAt(3), nullptr);
    EXPECT_EQ(chunk->frame(), first);

    recorder.flagsSeen.clear();
    chunk->setActiveFrame(2);
    chunk->setActiveFrame(2);
    EXPECT_EQ(chunk->frame()->key(), 1);
    // Index 3 is one past the last of the three frames. It is still stored, so frame() answers
    // null until a valid index is set. The three calls together leave just two flags.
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
    // blockSignals returns the previous state, hence false here and true when the block is lifted.
    // Blocking holds back the signal only: the transform still takes effect and marks the chunk.
    EXPECT_FALSE(chunk->blockSignals(true));
    chunk->setTransform(t);
    EXPECT_TRUE(chunk->isModified());
    EXPECT_FALSE(chunk->hasFullReference());
    EXPECT_TRUE(chunk->blockSignals(false));
    // A full reference needs translation, rotation and scale together; the first two alone were
    // not enough above.
    t.scaleSet = true;
    chunk->setTransform(t);
    EXPECT_TRUE(chunk->hasFullReference());
    // One entry is from setCrs and one from the second setTransform. The blocked call between them
    // left nothing.
    EXPECT_EQ(recorder.flagsSeen, (std::vector<int>{1024, 1024}));
}

// Chunk-level signals of one chunk while the recorder lives, as "m<flags>", "sel", "enabled".
struct ChunkSignals : sigslot::has_slots {
    explicit ChunkSignals(const Chunk* c) : chunk(c) {
        Chunk::modified.connect(this, &ChunkSignals::onModified);
        Chunk::selChanged.connect(this, &ChunkSignals::onSel);
        Chunk::enabledChanged.connect(this, &ChunkSignals::onEnabled);
    }
    void onModified(Chunk* c, int flags) {
        // The signals are shared by all chunks, so events from others must be dropped here. The
        // pointer is only compared, never followed.
        if (c == chunk)
            seen.push_back("m" + std::to_string(flags));
    }
    void onSel(Chunk* c) {
        if (c == chunk)
            seen.push_back("sel");
    }
    void onEnabled(Chunk* c) {
        if (c == chunk)
            seen.push_back("enabled");
    }
    const Chunk* chunk;
    std::vector<std::string> seen;
};

TEST(Chunk, NewChunkStateAndAttributeSignals) {
    const auto chunk = Chunk::create();
    EXPECT_TRUE(chunk->isLoaded());
    EXPECT_TRUE(chunk->isModified());
    EXPECT_TRUE(chunk->isEnabled());
    EXPECT_FALSE(chunk->isSelected());
    EXPECT_EQ(chunk->key(), -1);
    EXPECT_EQ(chunk->workspace(), nullptr);
    EXPECT_EQ(chunk->indexInWorkspace(), 0u);
    EXPECT_EQ(chunk->label(), "");
    ASSERT_NE(chunk->meta(), nullptr);
    EXPECT_EQ(chunk->meta()->size(), 0u);
    EXPECT_EQ(chunk->activeFrame(), 0u);
    // Adding up the six counters checks them in one go; a failure does not tell which one is off.
    EXPECT_EQ(chunk->nextSensorKey + chunk->nextCameraGroupKey + chunk->nextCameraKey + chunk->nextMarkerKey +
                  chunk->nextScalebarKey + chunk->nextFrameKey(),
              0u);

    ChunkSignals signals(chunk.get());
    chunk->setModified(false);
    // setEnabled and setSelected are each called twice, first with the value a new chunk already
    // has, and each shows up once in the list. The list also shows that the modified signal can
    // fire while isModified() stays false.
    chunk->setLabel("");
    chunk->setEnabled(true);
    chunk->setSelected(false);
    chunk->setEnabled(false);
    chunk->setSelected(true);
    chunk->setActiveFrame(0);
    chunk->setMasterChannel(2);
    EXPECT_EQ(signals.seen, (std::vector<std::string>{"m32", "enabled", "sel", "m2048"}));
    EXPECT_FALSE(chunk->isModified()) << "none of these marks the chunk";

    signals.seen.clear();
    chunk->blockSignals(true);
    chunk->setLabel("A");
    chunk->setEnabled(true);
    chunk->setRegion(Region());
    EXPECT_TRUE(chunk->isModified()) << "the region marks the chunk even while blocked";
    chunk->blockSignals(false);
    EXPECT_TRUE(signals.seen.empty()) << "missed signals are not replayed";
    EXPECT_EQ(chunk->label(), "A");
    EXPECT_TRUE(chunk->isEnabled());

    ChunkTransform t;
    t.translationSet = t.rotationSet = t.scaleSet = true;
    // Resetting clears the set flags but keeps the stored translation, so the old values can still
    // be read afterwards.
    t.storedTranslation = vector3d(1, 2, 3);
    chunk->setTransform(t);
    chunk->setModified(false);
    chunk->resetTransform();
    EXPECT_TRUE(chunk->isModified());
    EXPECT_FALSE(chunk->frameBase()->transform().translationSet);
    EXPECT_EQ(chunk->frameBase()->transform().storedTranslation, vector3d(1, 2, 3));
}

TEST(Chunk, RemovingFramesResetsTheActiveIndex) {
    const auto chunk = Chunk::create();
    for (int i = 0; i < 4; ++i)
        chunk->addFrame();
    EXPECT_EQ(chunk->frameIndex(2), 2u);
    // An unknown key gives the frame count, 4 here, and not a negative number. Callers must
    // compare with the count before using the index. The two lookups below simply skip index 4 and
    // key 8.
    EXPECT_EQ(chunk->frameIndex(9), 4u);
    EXPECT_EQ(chunk->frameKeysFromIndices({0, 3, 4}), (std::set<int32_t>{0, 3}));
    EXPECT_EQ(chunk->framesByKeys({3, 1, 8}).size(), 2u);
    EXPECT_EQ(chunk->frameAt(2)->index(), 2u);

    ChunkSignals signals(chunk.get());
    chunk->setActiveFrame(3);
    // Frame 3 is active, so the removal first resets the active index to 0 (m64) and then reports
    // the frames (m256). The next two calls name keys that are not there: they still raise m256,
    // but no second m64.
    chunk->removeFrames({1});
    EXPECT_EQ(chunk->activeFrame(), 0u);
    chunk->removeFrames({1});
    chunk->removeFrame(7);
    EXPECT_EQ(signals.seen, (std::vector<std::string>{"m64", "m64", "m256", "m256", "m256"}));
    EXPECT_EQ(chunk->frameKeys(), (std::set<int32_t>{0, 2, 3}));
    // An index follows the position: the frame with key 2 moved from 2 to 1 once key 1 was gone.
    EXPECT_EQ(chunk->frameAt(1)->index(), 1u);
}

TEST(Chunk, StereoNeedsOneFrameWithAPairOfLayers) {
    const auto chunk = Chunk::create();
    EXPECT_FALSE(chunk->isStereo());
    chunk->addCamera();
    chunk->addCamera();
    const auto frame = chunk->addFrame();
    const int layers[] = {0, 1};
    for (int i = 0; i < 2; ++i) {
        auto photo = std::make_shared<Photo>();
        photo->setLayer(layers[i]);
        frame->cameraAt(i)->setPhoto(photo);
    }
    EXPECT_TRUE(chunk->isStereo());
    // The layer is changed on the photo itself, and the next isStereo() call already reflects it.
    // Two photos on layer 0 are not a pair.
    frame->cameraAt(1)->photo()->setLayer(0);
    EXPECT_FALSE(chunk->isStereo());
    frame->cameraAt(1)->photo()->setLayer(1);
    // The first frame has its pair back, yet a second frame alone is enough to make the answer
    // false.
    chunk->addFrame();
    EXPECT_FALSE(chunk->isStereo());
}

TEST(Chunk, LoadSaveAndUnloadGoThroughTheStore) {
    const auto chunk = Chunk::create();
    chunk->setLabel("L");
    chunk->setPath("c/chunk.zip");
    chunk->addCamera();
    chunk->addFrameWithKey(3);
    EXPECT_TRUE(chunk->load()) << "loaded: nothing to read";

    // Unloading goes ahead despite unsaved changes and only prints a warning. Frames and cameras
    // are dropped, while the label, path, modified state and frame key counter survive, so key 3
    // is not handed out again.
    EXPECT_EQ(point_cloud_test::printedBy([&] { EXPECT_TRUE(chunk->unload()); }),
              "warning: unloading modified chunk\n");
    EXPECT_FALSE(chunk->isLoaded());
    EXPECT_TRUE(chunk->isModified());
    EXPECT_EQ(chunk->frameCount(), 0u);
    EXPECT_EQ(chunk->cameraCount(), 0u);
    EXPECT_EQ(chunk->label(), "L");
    EXPECT_EQ(chunk->path(), "c/chunk.zip");
    EXPECT_EQ(chunk->nextFrameKey(), 4u);
    EXPECT_FALSE(chunk->save(nullptr));
    EXPECT_FALSE(chunk->load()) << "no store: an unloaded chunk stays unloaded";

    // From here on a store is present, so the load that failed above succeeds. The second load()
    // finds the chunk loaded and does not reach the store, which is why the log holds one
    // loadChunk. The -1 is the key of a chunk outside a workspace.
    ScopedFakeStore fake;
    EXPECT_TRUE(chunk->load());
    EXPECT_TRUE(chunk->isLoaded());
    EXPECT_TRUE(chunk->load());
    EXPECT_TRUE(chunk->save(nullptr));
    EXPECT_EQ(fake.store->calls, (std::vector<std::string>{"loadChunk -1", "saveChunk -1"}));

    // Frames made unloaded by a reader are read when the chunk hands them out.
    const auto frame = chunk->addFrameWithKey(0);
    frame->setLoaded(false);
    fake.store->calls.clear();
    // framesWithoutLoading() must come first: frames() loads what it returns, after which the
    // unloaded state could no longer be seen.
    EXPECT_FALSE(chunk->framesWithoutLoading().front()->isLoaded());
    EXPECT_TRUE(chunk->frames().front()->isLoaded());
    EXPECT_EQ(fake.store->calls, std::vector<std::string>{"loadFrame 0"});
}

TEST(Chunk, KeyedAddsRaiseTheCountersAndPlainAddsLabel) {
    const auto chunk = Chunk::create();
    chunk->addFrame();
    chunk->addFrame();
    // The counter becomes the larger of its value and key + 1: with 3 set here, key 10 lifts it to
    // 11, which the plain add then uses.
    chunk->nextCameraKey = 3;
    ChunkSignals signals(chunk.get());
    EXPECT_EQ(chunk->addCameraWithKey(10)->key(), 10);
    EXPECT_EQ(chunk->nextCameraKey, 11u);
    const auto camera = chunk->addCamera();
    EXPECT_EQ(camera->key(), 11);
    // One signal per added camera, not one per frame, although both frames receive it.
    EXPECT_EQ(signals.seen, (std::vector<std::string>{"m4", "m4"}));
    for (const auto& frame : chunk->frames())
        EXPECT_EQ(frame->cameraCount(), 2u);
    EXPECT_EQ(chunk->frameAt(1)->addCamera()->key(), 12) << "a frame adds through its chunk";

    const auto g0 = chunk->addCameraGroup();
    EXPECT_EQ(g0->label(), "Group 1");
    // Removing the group does not free its key. Keys run 0, 1, 2 and the label shows key + 1, so
    // the third group is "Group 3" with only two left.
    chunk->removeCameraGroup(g0->key());
    chunk->addCameraGroup();
    EXPECT_EQ(chunk->addCameraGroup()->label(), "Group 3") << "the number follows the key";

    // Marker numbers come from the existing labels, not from keys. "point 2" counts as 2 and
    // "point 5b" as 5; "Point 9" differs in case and "point x" has no number. The largest is 5, so
    // the next is "point 6", though its key is 4.
    for (const char* label : {"point 2", "Point 9", "point x", "point 5b"})
        chunk->addMarker()->setLabel(label);
    EXPECT_EQ(chunk->addMarker()->label(), "point 6");
    EXPECT_EQ(chunk->frameAt(0)->markerCount(), 5u);

    const auto a = chunk->camera(10), b = chunk->camera(11);
    a->setLabel("a");
    b->setLabel("b");
    EXPECT_EQ(chunk->addCameraScalebar(a, b)->label(), "a_b");
    // The same pair in reverse order is accepted as a second bar, and the label follows the order
    // of the arguments.
    EXPECT_EQ(chunk->addCameraScalebar(b, a)->label(), "b_a");
    EXPECT_EQ(chunk->frameAt(1)->scalebarCount(), 2u);
    // Per-frame objects answer with their record's label.
    EXPECT_EQ(chunk->frameAt(1)->matchingCamera(b)->label(), "b");
    EXPECT_EQ(chunk->frameAt(1)->markerAt(4)->label(), "point 6");
    EXPECT_EQ(chunk->frameAt(1)->scalebarAt(1)->label(), "b_a");
    const auto frame = chunk->frameAt(0);
    EXPECT_EQ(frame->addMarkerScalebar(frame->markerAt(0), frame->markerAt(1))->base()->label(),
              "point 2_Point 9");
}

TEST(Chunk, RemovalsCascadeInOrder) {
    const auto chunk = Chunk::create();
    chunk->addFrame();
    const auto sensor = chunk->addSensor();
    const auto group = chunk->addCameraGroup();
    const auto a = chunk->addCamera(), b = chunk->addCamera(), c = chunk->addCamera();
    a->setGroup(group);
    a->setSensor(sensor);
    chunk->addCameraScalebar(a, b);
    const auto m0 = chunk->addMarker(), m1 = chunk->addMarker();
    chunk->addMarkerScalebar(m0, m1);
    // Sets up the check further down that removing camera b also removes the projections on it
    // from each marker in the frame.
    chunk->frame()->marker(m0->key())->setProjectionByKey(b->key(), {1, 2, false});

    ChunkSignals signals(chunk.get());
    chunk->removeSensors({sensor->key()});
    EXPECT_EQ(a->sensor(), sensor) << "cameras keep a removed sensor";
    chunk->removeCameraGroups({group->key()});
    // The sensor gives m1. Removing the group takes its camera a along, and with it the bar a to
    // b, so the order is bar (m16), camera (m4), group (m2). Listeners thus hear of dependents
    // before what they depended on. The marker bar stays.
    EXPECT_EQ(signals.seen, (std::vector<std::string>{"m1", "m16", "m4", "m2"}));
    EXPECT_EQ(chunk->cameraKeys(), (std::set<int32_t>{b->key(), c->key()}));
    EXPECT_EQ(chunk->scalebarCount(), 1u);
    EXPECT_EQ(chunk->frame()->cameraCount(), 2u);

    signals.seen.clear();
    chunk->removeCamera(b->key());
    chunk->addCameraGroup();
    chunk->removeCameraGroup(1);
    chunk->removeMarkers({m1->key()});
    // Nothing was selected, yet the call still raises m4, the last entry below. Camera b had no
    // bar left and the new group no cameras, so neither removal adds dependents; marker m1 takes
    // its bar along, m16 before m8.
    chunk->removeSelectedCameras();
    EXPECT_EQ(signals.seen, (std::vector<std::string>{"m4", "m2", "m2", "m16", "m8", "m4"}));
    EXPECT_FALSE(chunk->frame()->marker(m0->key())->hasProjectionByKey(b->key()));
    EXPECT_EQ(chunk->frame()->markerCount(), 1u);
    EXPECT_EQ(chunk->scalebarCount(), 0u);
}

TEST(Chunk, SortingUsesNaturalOrderInEveryFrame) {
    const auto chunk = Chunk::create();
    chunk->addFrame();
    // Digits compare as numbers and the blank before them does not decide: 2, 9, 10 gives keys 2,
    // 1, 0. A plain text comparison would give 0, 2, 1.
    for (const char* label : {"img 10", "img9", "img 2"})
        chunk->addCamera()->setLabel(label);
    ChunkSignals signals(chunk.get());
    chunk->sortCamerasByLabel();
    EXPECT_EQ(signals.seen, std::vector<std::string>{"m4"});
    const std::vector<int32_t> expected = {2, 1, 0};
    std::vector<int32_t> chunkOrder, frameOrder;
    for (const auto& camera : chunk->cameras())
        chunkOrder.push_back(camera->key());
    for (const auto& camera : chunk->frame()->cameras())
        frameOrder.push_back(camera->key());
    EXPECT_EQ(chunkOrder, expected);
    EXPECT_EQ(frameOrder, expected);

    // The list holds keys, not positions, and it is also a filter: camera 1 is not named, so it
    // disappears from the chunk and from the frame.
    chunk->reorderCameras({0, 2});
    EXPECT_EQ(chunk->cameraCount(), 2u);
    EXPECT_EQ(chunk->frame()->cameraAt(0)->key(), 0);
    EXPECT_EQ(chunk->frame()->cameraAt(2), nullptr);
}

TEST(Chunk, ResetRegionOfElevenPointsOnALine) {
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    auto cloud = std::make_shared<PointCloud>();
    std::vector<PointCloud::Point> points;
    for (int i = 0; i <= 10; ++i)
        points.push_back(point_cloud_test::point(static_cast<float>(i), 0, 0, static_cast<uint32_t>(i)));
    cloud->setPoints(point_cloud_test::makePoints(points));
    frame->setPointCloud(cloud);

    ChunkSignals signals(chunk.get());
    chunk->setModified(false);
    chunk->resetRegion();
    // With usable points the region is replaced silently and the chunk is not marked. The clearing
    // case in the last test does both.
    EXPECT_TRUE(signals.seen.empty());
    EXPECT_FALSE(chunk->isModified());

    const Region& region = chunk->frameBase()->region();
    // The long constant is 0.2 as a float widened to double. The pad is about 0.533, giving about
    // 13.867 along the line and 1.067 across it, so the box has thickness even where the points
    // have no spread. The casts round to float as the expected sizes must, or EXPECT_DOUBLE_EQ
    // would fail.
    const double pad = 8.0 / 3 * 0.20000000298023224;
    const double along = static_cast<float>(8 + 2 * (2.4 + pad));
    const double across = static_cast<float>(2 * pad);
    // The line's axis is whichever column of the rotation points along x.
    int axis = 0;
    // The points do not spread across the line, so the order and sign of the axes are not fixed.
    // The absolute value accepts either direction.
    for (int c = 0; c < 3; ++c)
        if (std::fabs(region.rotation(0, c)) > 0.5)
            axis = c;
    const double sizes[] = {region.size.x, region.size.y, region.size.z};
    for (int c = 0; c < 3; ++c)
        EXPECT_DOUBLE_EQ(sizes[c], c == axis ? along : across) << c;
    EXPECT_NEAR(region.center.x, 5, 1e-9);
    EXPECT_NEAR(region.center.y, 0, 1e-9);
    EXPECT_NEAR(region.center.z, 0, 1e-9);
}

TEST(Chunk, ResetRegionTurnsTheThirdAxisTowardsTheCameras) {
    // Points spread in x and y; the third principal axis is ±z.
    auto cloudRegion = [](double cameraZ) {
        const auto chunk = Chunk::create();
        const auto frame = chunk->addFrame();
        auto cloud = std::make_shared<PointCloud>();
        std::vector<PointCloud::Point> points;
        // A grid of 5 by 4 points: x runs from 0 to 8, y from 0 to 3 and z only from 0 to 0.02, so
        // the spread falls clearly from x to y to z.
        for (int i = 0; i < 20; ++i)
            points.push_back(
                point_cloud_test::point(float(i % 5) * 2, float(i / 5), 0.01f * float(i % 3), uint32_t(i)));
        cloud->setPoints(point_cloud_test::makePoints(points));
        frame->setPointCloud(cloud);
        if (cameraZ != 0) {
            matrix4d T;  // looks along its third column: +z, or -z when flipped
            T(0, 0) = T(3, 3) = 1;
            // Flipping both y and z is a half turn about x, which keeps the matrix a rotation;
            // flipping z alone would mirror it.
            T(1, 1) = T(2, 2) = cameraZ > 0 ? -1 : 1;
            T(2, 3) = cameraZ;
            chunk->addCamera()->setTransform(T);
        }
        chunk->addCamera();  // unaligned: ignored
        chunk->resetRegion();
        // The lambda returns by value, so the region outlives the chunk, which is destroyed here.
        return chunk->frameBase()->region();
    };
    // A camera above looking down (-z): the third axis must point up, towards it.
    EXPECT_GT(cloudRegion(10).rotation(2, 2), 0.99);
    // A camera below looking up (+z): the third axis points down.
    EXPECT_LT(cloudRegion(-10).rotation(2, 2), -0.99);
}

TEST(Chunk, ResetRegionClearsWithoutUsablePoints) {
    auto check = [](const char* name, const std::shared_ptr<Chunk>& chunk) {
        SCOPED_TRACE(name);
        Region r;
        r.size = vector3d(1, 1, 1);
        // A non-empty region is set first, so that the clearing is a visible change. The listener
        // comes after it and does not record this step.
        chunk->frameBase()->setRegion(r);
        chunk->setModified(false);
        ChunkSignals signals(chunk.get());
        chunk->resetRegion();
        EXPECT_TRUE(chunk->frameBase()->region().isNull());
        // A cleared region keeps an identity rotation rather than an all-zero one.
        EXPECT_EQ(chunk->frameBase()->region().rotation(1, 1), 1.0);
        EXPECT_TRUE(chunk->isModified());
        EXPECT_EQ(signals.seen, std::vector<std::string>{"m512"});
    };
    check("no frame", Chunk::create());
    const auto noCloud = Chunk::create();
    noCloud->addFrame();
    check("no cloud", noCloud);
    const auto onePoint = Chunk::create();
    auto cloud = std::make_shared<PointCloud>();
    // The second point does not count as valid, which leaves a single point and therefore no
    // extent to build a box from.
    cloud->setPoints(point_cloud_test::makePoints(
        {point_cloud_test::point(1, 2, 3, 0), point_cloud_test::point(4, 5, 6, 1, 0)}));
    onePoint->addFrame()->setPointCloud(cloud);
    check("one valid point", onePoint);
}

}  // namespace
