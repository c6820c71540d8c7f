/*
 * Exercises the keyed list first on its own, with a minimal item type, and then FrameBase built on
 * top of it. The list cases edit a fresh list and compare list order, key set and lookups, so a
 * vector and map that drift apart show up. The FrameBase cases create one through a chunk where
 * the owner or its modified flag matters and with a null chunk elsewhere, then add elements by key
 * and read them back by index, key, key set and flag. Bulk edits are observed through a signal
 * listener that tests the class lock from a second thread, and copying is checked by comparing
 * pointers as well as values.
 */
#include "document/records/frame_base.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "document/chunk.h"
#include "document/records/camera.h"
#include "document/records/keyed_list.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/records/sensor.h"

namespace {

// Carries just what KeyedList asks of its element type: a key() that converts to int32_t.
struct Item {
    explicit Item(int32_t k) : k(k) {}
    int32_t key() const { return k; }
    int32_t k;
};

// Returns a vector rather than a set so that comparisons also check the order.
std::vector<int32_t> keysOf(const std::vector<std::shared_ptr<Item>>& items) {
    std::vector<int32_t> keys;
    for (const auto& item : items)
        keys.push_back(item->key());
    return keys;
}

// Works for any element type with key(); every pointer must be non-null, since it is dereferenced
// without a check.
template <class T>
std::vector<int32_t> keysInOrder(const std::vector<std::shared_ptr<T>>& items) {
    std::vector<int32_t> keys;
    for (const auto& item : items)
        keys.push_back(item->key());
    return keys;
}

// Each case starts from items 5, 2, 9 inserted in that order.
TEST(KeyedList, Operations) {
    // One row of the table. edit is a plain function pointer, so its lambdas cannot capture
    // anything; list is the expected order and keys the expected content of the map.
    struct Case {
        const char* name;
        void (*edit)(KeyedList<Item>&);
        std::vector<int32_t> list;
        std::set<int32_t> keys;
    } cases[] = {
        {"insert order", [](KeyedList<Item>&) {}, {5, 2, 9}, {2, 5, 9}},
        {"remove",
         [](KeyedList<Item>& l) {
             // Key 7 has no item: erasing it from the map does nothing, while 2 leaves both the
             // vector and the map.
             l.removeKeys({2, 7});
         },
         {5, 9},
         {5, 9}},
        {"reorder",
         [](KeyedList<Item>& l) {
             // Key 2 is not listed, so it is dropped from the map as well as from the order.
             l.reorder({9, 5});
         },
         {9, 5},
         {5, 9}},
        {"reorder skips unknown and repeated keys",
         [](KeyedList<Item>& l) {
             // 2 is taken, 4 is not found, the second 2 is already in the rebuilt map, then 9 and
             // 5 follow: the result is 2, 9, 5.
             l.reorder({2, 4, 2, 9, 5});
         },
         {2, 9, 5},
         {2, 5, 9}},
        {"clear", [](KeyedList<Item>& l) { l.clear(); }, {}, {}},
        {"duplicate refused",
         [](KeyedList<Item>& l) {
             // Both refused inserts must leave the list as it was, so the expected order gains
             // just the last item.
             EXPECT_FALSE(l.insert(std::make_shared<Item>(2)));
             EXPECT_FALSE(l.insert(nullptr));
             // Negative keys are ordinary keys: -1 goes to the end of the list but sorts first in
             // the key set.
             EXPECT_TRUE(l.insert(std::make_shared<Item>(-1)));
         },
         {5, 2, 9, -1},
         {-1, 2, 5, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new list for each row, so no edit carries over into the next one.
        KeyedList<Item> list;
        std::vector<std::shared_ptr<Item>> items;
        for (int32_t key : {5, 2, 9}) {
            items.push_back(std::make_shared<Item>(key));
            // Stops the test at once, because the later comparisons mean nothing if the starting
            // items are not in place.
            ASSERT_TRUE(list.insert(items.back()));
        }
        c.edit(list);
        EXPECT_EQ(keysOf(list.copy()), c.list);
        EXPECT_EQ(list.keys(), c.keys);
        EXPECT_EQ(list.count(), c.list.size());
        // The map and the vector agree.
        for (std::size_t i = 0; i < list.count(); ++i)
            EXPECT_EQ(list.find(list.at(i)->key()), list.at(i));
        // One past the last index gives an empty pointer, also for the cleared list, where that
        // index is 0.
        EXPECT_EQ(list.at(list.count()), nullptr);
    }

    KeyedList<Item> list;
    // Kept in a variable because the check after the refused duplicate compares pointers; equal
    // keys alone would not tell the two items apart.
    const auto first = std::make_shared<Item>(2);
    list.insert(std::make_shared<Item>(5));
    list.insert(first);
    list.insert(std::make_shared<Item>(9));
    EXPECT_FALSE(list.insert(std::make_shared<Item>(2)));
    EXPECT_EQ(list.find(2), first);  // the stored item stays the one found
    EXPECT_EQ(list.find(7), nullptr);
    EXPECT_EQ(keysOf(list.byKeys({9, 5, 7})), (std::vector<int32_t>{5, 9}));  // key order
}

TEST(FrameBase, DefaultsOfANewChunk) {
    const auto chunk = Chunk::create();
    const auto frameBase = chunk->frameBase();
    EXPECT_EQ(frameBase->chunk(), chunk);
    // The counts are unsigned, so a single zero sum stands for five empty lists.
    EXPECT_EQ(frameBase->sensorCount() + frameBase->cameraGroupCount() + frameBase->cameraCount() +
                  frameBase->markerCount() + frameBase->scalebarCount(),
              0u);
    const Region& region = frameBase->region();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(region.rotation(i, j), i == j ? 1.0 : 0.0);
        EXPECT_EQ(region.center[i], 0.0);
        EXPECT_EQ(region.size[i], 0.0);
    }
    const CoordinateSystem crs = frameBase->crs();
    EXPECT_TRUE(crs.isLocal());
    EXPECT_EQ(crs.name(), "Local Coordinates");
    EXPECT_FALSE(frameBase->cameraOffset().locationSet || frameBase->cameraOffset().rotationSet);
    const ChunkTransform& transform = frameBase->transform();
    // With no flag set the stored numbers do not count, which is why the matrix below starts with
    // 1.
    EXPECT_FALSE(transform.translationSet || transform.rotationSet || transform.scaleSet);
    EXPECT_EQ(transform.matrix()(0, 0), 1.0);
    EXPECT_EQ(frameBase->masterChannel(), -1);
    // Exact comparison of doubles is fine here: both sides come from the same literals with no
    // arithmetic between.
    EXPECT_EQ(frameBase->accuracyTiepoints, 4.0);
    EXPECT_EQ(frameBase->accuracyCameras, 10.0);
    EXPECT_EQ(frameBase->accuracyMarkers, 0.005);
    EXPECT_EQ(frameBase->accuracyScalebars, 0.001);
    EXPECT_EQ(frameBase->accuracyProjections, 0.1);
}

TEST(FrameBase, ElementListsByIndexKeyAndKeySet) {
    // A null chunk is allowed; the lists and the elements' links back to the FrameBase work
    // without an owner.
    const auto frameBase = FrameBase::create(nullptr);
    for (int32_t key : {5, 2, 9})
        frameBase->addCameraWithKey(key);
    EXPECT_EQ(frameBase->addCameraWithKey(2), nullptr);  // a key read twice from a file
    EXPECT_EQ(keysInOrder(frameBase->cameras()), (std::vector<int32_t>{5, 2, 9}));
    EXPECT_EQ(frameBase->cameraKeys(), (std::set<int32_t>{2, 5, 9}));
    EXPECT_EQ(keysInOrder(frameBase->camerasByKeys({9, 5, 7})), (std::vector<int32_t>{5, 9}));
    // Index and key differ on purpose: index 1 is the second camera inserted, which has key 2.
    EXPECT_EQ(frameBase->cameraAt(1)->key(), 2);
    EXPECT_EQ(frameBase->cameraAt(3), nullptr);
    EXPECT_EQ(frameBase->camera(7), nullptr);
    EXPECT_EQ(frameBase->camera(9)->frameBase(), frameBase);
    frameBase->removeCameras({2});
    EXPECT_EQ(keysInOrder(frameBase->cameras()), (std::vector<int32_t>{5, 9}));
    EXPECT_EQ(frameBase->camera(2), nullptr);

    for (int32_t key : {1, 2, 3})
        frameBase->addMarkerWithKey(key);
    // Marker 2 is not listed and is dropped, so the scale bar added further down uses the
    // remaining markers 1 and 3.
    frameBase->reorderMarkers({3, 1});
    EXPECT_EQ(keysInOrder(frameBase->markers()), (std::vector<int32_t>{3, 1}));
    EXPECT_EQ(frameBase->marker(2), nullptr);

    frameBase->addSensorWithKey(0);
    EXPECT_EQ(frameBase->sensorAt(frameBase->sensorCount()), nullptr);
    EXPECT_NE(frameBase->sensorAt(0), nullptr);
    frameBase->addCameraGroupWithKey(4);
    // An empty order lists nothing, so it empties the list.
    frameBase->reorderCameraGroups({});
    EXPECT_EQ(frameBase->cameraGroupCount(), 0u);
    frameBase->addMarkerScalebarWithKey(0, frameBase->marker(1), frameBase->marker(3));
    EXPECT_EQ(frameBase->scalebarKeys(), (std::set<int32_t>{0}));
    frameBase->removeScalebars({0});
    frameBase->removeSensors({0});
    EXPECT_EQ(frameBase->scalebarCount() + frameBase->sensorCount(), 0u);
}

TEST(FrameBase, KeySetsAndCountsByFlag) {
    const auto frameBase = FrameBase::create(nullptr);
    // Indexed by group key. With groups 0 and 2 selected, group 0 is a selected folder, 1 an
    // unselected station and 2 a selected station, so the three queries must give different sets.
    const int32_t types[] = {CameraGroup::Folder, CameraGroup::Station, CameraGroup::Station};
    for (int32_t key = 0; key < 3; ++key)
        frameBase->addCameraGroupWithKey(key)->setType(types[key]);
    frameBase->cameraGroup(0)->setSelected(true);
    frameBase->cameraGroup(2)->setSelected(true);
    EXPECT_EQ(frameBase->stationGroupKeys(), (std::set<int32_t>{1, 2}));
    EXPECT_EQ(frameBase->selectedCameraGroupKeys(), (std::set<int32_t>{0, 2}));
    EXPECT_EQ(frameBase->selectedStationGroupKeys(), (std::set<int32_t>{2}));

    matrix4d T;
    T(0, 0) = T(1, 1) = T(2, 2) = T(3, 3) = 1.0;
    for (int32_t key = 0; key < 4; ++key)
        frameBase->addCameraWithKey(key);
    // Selection, enabling and alignment are set on different cameras, so their key sets differ and
    // a query reading the wrong flag fails.
    frameBase->camera(1)->setSelected(true);
    frameBase->camera(3)->setSelected(true);
    frameBase->camera(2)->setEnabled(false);
    // Setting a transform is what makes a camera count as aligned; 1 and 2 never get one.
    frameBase->camera(0)->setTransform(T);
    frameBase->camera(3)->setTransform(T);
    EXPECT_EQ(frameBase->selectedCameraKeys(), (std::set<int32_t>{1, 3}));
    EXPECT_EQ(frameBase->enabledCameraKeys(), (std::set<int32_t>{0, 1, 3}));
    EXPECT_EQ(frameBase->alignedCameraKeys(), (std::set<int32_t>{0, 3}));
    EXPECT_EQ(frameBase->selectedCameraCount(), 2u);
    EXPECT_EQ(frameBase->alignedCameraCount(), 2u);

    frameBase->addMarkerWithKey(0);
    frameBase->addMarkerWithKey(1)->setSelected(true);
    frameBase->addCameraScalebarWithKey(7, frameBase->camera(0), frameBase->camera(1))->setSelected(true);
    EXPECT_EQ(frameBase->selectedMarkerKeys(), (std::set<int32_t>{1}));
    EXPECT_EQ(frameBase->selectedMarkerCount(), 1u);
    EXPECT_EQ(frameBase->selectedScalebarKeys(), (std::set<int32_t>{7}));
    EXPECT_EQ(frameBase->selectedScalebarCount(), 1u);
}

// Notes, from inside each slot, whether another thread can take the FrameBase lock.
struct LockProbe : sigslot::has_slots {
    // The signals are static members, so the probe hears every camera and sensor, not those of one
    // FrameBase. The has_slots base disconnects it when it is destroyed.
    LockProbe() {
        CameraBase::enabledChanged.connect(this, &LockProbe::onCamera);
        CameraBase::modified.connect(this, &LockProbe::onCameraModified);
        Sensor::modified.connect(this, &LockProbe::onSensor);
    }
    void probe(const std::string& what) {
        bool free = false;
        // The attempt must come from another thread: the lock is re-entrant, so the emitting
        // thread could take it again even while holding it. The join makes free ready to read.
        std::thread([&free] {
            free = FrameBase::classMutex().tryLock();
            if (free)
                FrameBase::classMutex().unlock();
        }).join();
        log.push_back(what + (free ? "" : " under lock"));
    }
    void onCamera(CameraBase* c) { probe("enabled " + std::to_string(c->key())); }
    void onCameraModified(CameraBase* c, int flags) {
        // Logged as flags first, then key: "2 3" is flag value 2 from camera 3.
        probe(std::to_string(flags) + " " + std::to_string(c->key()));
    }
    void onSensor(Sensor* s, int flags) {
        probe("sensor " + std::to_string(flags) + " " + std::to_string(s->key()));
    }
    std::vector<std::string> log;
};

TEST(FrameBase, BulkEditsEmitWithNoLockHeld) {
    const auto chunk = Chunk::create();
    const auto frameBase = chunk->frameBase();
    matrix4d T;
    T(0, 0) = T(1, 1) = T(2, 2) = T(3, 3) = 1.0;
    // Inserted out of key order, so that list order (3, 1, 2) and ascending order can be told
    // apart in the log.
    for (int32_t key : {3, 1, 2}) {
        frameBase->addCameraWithKey(key)->setTransform(T);
        frameBase->addSensorWithKey(key)->setCalibration(Calibration());
    }
    // Camera 2 and sensor 2 start out already reset, to show that resetting them again emits
    // nothing.
    frameBase->camera(2)->resetTransform();
    frameBase->sensor(2)->resetCalibration();
    // Clears the flag raised by the setup, so that the later check proves the bulk edit itself set
    // it.
    chunk->setModified(false);

    // Created after the setup so that none of its signals reach the log.
    LockProbe probe;
    // Key 8 has no camera and is ignored. The set iterates as 1, 3, but the signals must come as
    // 3, 1.
    frameBase->setCamerasEnabled({1, 3, 8}, false);
    EXPECT_EQ(probe.log, (std::vector<std::string>{"enabled 3", "enabled 1"}));  // list order
    EXPECT_TRUE(chunk->isModified());
    EXPECT_EQ(frameBase->enabledCameraKeys(), (std::set<int32_t>{2}));

    probe.log.clear();
    frameBase->resetAlignment();
    // Sensors 3 and 1 come first, then cameras 3 and 1, each with flag value 2; no entry ends in "
    // under lock", so the lock was free in every slot.
    EXPECT_EQ(probe.log, (std::vector<std::string>{"sensor 2 3", "sensor 2 1", "2 3", "2 1"}));
    EXPECT_TRUE(frameBase->alignedCameraKeys().empty());
    EXPECT_FALSE(frameBase->sensor(1)->calibrationSet);
}

TEST(FrameBase, ClearKeepsTheChunkWideValues) {
    const auto frameBase = FrameBase::create(nullptr);
    frameBase->addSensorWithKey(0);
    frameBase->addCameraGroupWithKey(0);
    frameBase->addCameraWithKey(0);
    frameBase->addMarkerWithKey(0);
    // Both ends are the same camera, which is enough to give the scale-bar list an element to
    // clear.
    frameBase->addCameraScalebarWithKey(0, frameBase->camera(0), frameBase->camera(0));
    Region region;
    region.size = {1, 2, 3};
    frameBase->setRegion(region);
    ChunkTransform transform;
    transform.storedScale = 3.0;
    // Without this flag scale() would give 1.0 whatever storedScale holds, as the check after
    // resetTransform shows.
    transform.scaleSet = true;
    frameBase->setTransform(transform);
    frameBase->setMasterChannel(2);
    frameBase->clear();
    EXPECT_EQ(frameBase->sensorCount() + frameBase->cameraGroupCount() + frameBase->cameraCount() +
                  frameBase->markerCount() + frameBase->scalebarCount(),
              0u);
    EXPECT_EQ(frameBase->region().size.z, 3.0);
    EXPECT_EQ(frameBase->transform().scale(), 3.0);
    EXPECT_EQ(frameBase->masterChannel(), 2);

    // Reset of the transform clears the flags and keeps the numbers; reset of the region gives
    // the null region.
    frameBase->resetTransform();
    EXPECT_EQ(frameBase->transform().scale(), 1.0);
    EXPECT_EQ(frameBase->transform().storedScale, 3.0);
    frameBase->resetRegion();
    EXPECT_EQ(frameBase->region().size.z, 0.0);
    EXPECT_EQ(frameBase->region().rotation(2, 2), 1.0);
}

TEST(FrameBase, CopyFromRelinksToItsOwnElements) {
    const auto source = FrameBase::create(nullptr);
    // Sensor, group and camera get different keys (3, 1, 7), so a link resolved with the wrong key
    // cannot pass by chance.
    const auto sensor = source->addSensorWithKey(3);
    sensor->setLabel("lens");
    const auto group = source->addCameraGroupWithKey(1);
    group->setLabel("station");
    const auto camera = source->addCameraWithKey(7);
    camera->setSensor(sensor);
    camera->setGroup(group);
    camera->setLabel("IMG_7");
    // Has neither sensor nor group, so the copy must cope with empty links; it also serves as the
    // second end of scale bar 5.
    const auto unlinked = source->addCameraWithKey(8);
    source->addMarkerWithKey(4)->setLabel("point 4");
    source->addMarkerWithKey(6);
    source->addMarkerScalebarWithKey(2, source->marker(4), source->marker(6))->setLabel("bar");
    source->addCameraScalebarWithKey(5, camera, unlinked);
    source->addMarkerScalebarWithKey(9, source->marker(4), nullptr);  // incomplete: not copied
    source->setMasterChannel(1);
    source->accuracyMarkers = 0.02;
    source->cameraOffset().location = {0, 0, 1};
    source->cameraOffset().locationSet = true;
    ChunkTransform transform;
    transform.storedScale = 4.0;
    transform.scaleSet = true;
    source->setTransform(transform);

    const auto target = FrameBase::create(nullptr);
    target->copyFrom(*source);
    const auto copied = target->camera(7);
    // The copy is dereferenced below, so a missing camera has to end the test here.
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, camera);
    EXPECT_EQ(copied->label(), "IMG_7");
    // Pointer comparison against the target's own list: a copy still linked to the source's sensor
    // would have the right key but fail.
    EXPECT_EQ(copied->sensor(), target->sensor(3));
    EXPECT_EQ(copied->group(), target->cameraGroup(1));
    EXPECT_EQ(copied->frameBase(), target);
    EXPECT_EQ(target->sensor(3)->label(), "lens");
    EXPECT_EQ(target->cameraGroup(1)->label(), "station");
    EXPECT_EQ(target->camera(8)->sensor(), nullptr);
    EXPECT_EQ(target->marker(4)->label(), "point 4");

    // Bar 9 has a single end and is left out; 2 and 5 keep their keys.
    EXPECT_EQ(target->scalebarKeys(), (std::set<int32_t>{2, 5}));
    const auto bar = target->scalebar(2);
    EXPECT_EQ(bar->label(), "bar");
    EXPECT_EQ(bar->marker0(), target->marker(4));
    EXPECT_EQ(bar->marker1(), target->marker(6));
    // Camera ends are relinked in the same way as marker ends, here to the copies of cameras 7 and
    // 8.
    EXPECT_EQ(target->scalebar(5)->camera0(), copied);
    EXPECT_EQ(target->scalebar(5)->camera1(), target->camera(8));

    EXPECT_EQ(target->masterChannel(), 1);
    EXPECT_EQ(target->accuracyMarkers, 0.02);
    EXPECT_TRUE(target->cameraOffset().locationSet);
    // Gives 4.0 only if the set flag was copied along with the number.
    EXPECT_EQ(target->transform().scale(), 4.0);

    // A camera keeps a removed sensor; a copy, lacking that sensor, is left without one.
    source->removeSensors({3});
    EXPECT_EQ(camera->sensor(), sensor);
    // A second target, because copyFrom expects a new, empty FrameBase.
    const auto partial = FrameBase::create(nullptr);
    partial->copyFrom(*source);
    EXPECT_EQ(partial->camera(7)->sensor(), nullptr);
    // The group is still in the source's list, so losing the sensor link does not affect the group
    // link.
    EXPECT_EQ(partial->camera(7)->group(), partial->cameraGroup(1));
}

}  // namespace
