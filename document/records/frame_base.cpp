/*
 * Implements an object that holds the sensors, camera groups, cameras, markers and scalebars of a
 * chunk in keyed lists, next to chunk-wide values such as the coordinate system, region and
 * transform. Each access to a list holds one mutex shared by all FrameBase objects, but usually
 * for a single operation, so a sequence of calls can see changes made in between. Elements are
 * built with this object as owner and then inserted under their key; a refused insert yields null.
 * Copying follows the links between elements: sensors and groups, then cameras, then markers, and
 * scalebars last.
 */
#include "document/records/frame_base.h"

#include "document/records/camera.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/records/sensor.h"

namespace {

// The element constructors are reserved to FrameBase.
struct MakeSharedFrameBase : FrameBase {
    // std::make_shared constructs the object from library code and needs a public constructor.
    // Each of these structs adds one that forwards to its base and adds no state, so the result
    // can be handed out as a pointer to the base type.
    explicit MakeSharedFrameBase(const std::shared_ptr<Chunk>& chunk) : FrameBase(chunk) {}
};
struct MakeSharedSensor : Sensor {
    MakeSharedSensor(const std::shared_ptr<FrameBase>& owner, int32_t key) : Sensor(owner, key) {}
};
struct MakeSharedCameraGroup : CameraGroup {
    MakeSharedCameraGroup(const std::shared_ptr<FrameBase>& owner, int32_t key) : CameraGroup(owner, key) {}
};
struct MakeSharedCameraBase : CameraBase {
    MakeSharedCameraBase(const std::shared_ptr<FrameBase>& owner, int32_t key) : CameraBase(owner, key) {}
};
struct MakeSharedMarkerBase : MarkerBase {
    MakeSharedMarkerBase(const std::shared_ptr<FrameBase>& owner, int32_t key) : MarkerBase(owner, key) {}
};
struct MakeSharedScalebarBase : ScalebarBase {
    MakeSharedScalebarBase(const std::shared_ptr<FrameBase>& owner, int32_t key) : ScalebarBase(owner, key) {}
};

// The list operations of FrameBase, each under the class lock.
template <class T>
std::shared_ptr<T> lockedInsert(KeyedList<T>& list, const std::shared_ptr<T>& item) {
    MutexLock lock(FrameBase::classMutex());
    // A refused item is still held by the caller here, so it is destroyed after the lock has been
    // released.
    return list.insert(item) ? item : nullptr;
}

template <class T>
std::shared_ptr<T> lockedAt(const KeyedList<T>& list, std::size_t index) {
    MutexLock lock(FrameBase::classMutex());
    return list.at(index);
}

template <class T>
std::shared_ptr<T> lockedFind(const KeyedList<T>& list, int32_t key) {
    MutexLock lock(FrameBase::classMutex());
    return list.find(key);
}

template <class T>
std::size_t lockedCount(const KeyedList<T>& list) {
    MutexLock lock(FrameBase::classMutex());
    return list.count();
}

template <class T>
std::vector<std::shared_ptr<T>> lockedCopy(const KeyedList<T>& list) {
    // The vector holds shared pointers, so the caller can walk it without the lock, and an element
    // removed meanwhile stays alive until the vector is gone.
    MutexLock lock(FrameBase::classMutex());
    return list.copy();
}

template <class T>
std::set<int32_t> lockedKeys(const KeyedList<T>& list) {
    MutexLock lock(FrameBase::classMutex());
    return list.keys();
}

template <class T>
std::vector<std::shared_ptr<T>> lockedByKeys(const KeyedList<T>& list, const std::set<int32_t>& keys) {
    MutexLock lock(FrameBase::classMutex());
    return list.byKeys(keys);
}

template <class T>
void lockedRemove(KeyedList<T>& list, const std::set<int32_t>& keys) {
    // This drops the list's reference only; code that still holds a pointer to a removed element
    // keeps it alive.
    MutexLock lock(FrameBase::classMutex());
    list.removeKeys(keys);
}

template <class T>
void lockedReorder(KeyedList<T>& list, const std::vector<int32_t>& keys) {
    MutexLock lock(FrameBase::classMutex());
    list.reorder(keys);
}

// The keys of the elements that pass the test, walking the list in order under the lock.
template <class T, class Test>
std::set<int32_t> keysWhere(const KeyedList<T>& list, Test test) {
    std::set<int32_t> keys;
    // One lock spans the whole walk, so count and positions stay consistent. The loop calls the
    // list directly, because the locked helpers would take the mutex a second time; a test passed
    // in must not call FrameBase functions that lock, for the same reason.
    MutexLock lock(FrameBase::classMutex());
    for (std::size_t i = 0; i < list.count(); ++i) {
        const auto item = list.at(i);
        if (test(*item))
            keys.insert(item->key());
    }
    return keys;
}

bool isStation(const CameraGroup& group) {
    return group.type() == CameraGroup::Station;
}

}  // namespace

FrameBase::FrameBase(const std::shared_ptr<Chunk>& chunk)
    : crs_(CoordinateSystem::fromEpsg(0)), chunk_(chunk) {
    // The same state that resetRegion restores: a default region passed through
    // setIdentityTransform. Keep the two in step.
    setIdentityTransform(region_);
}

// Objects have to be owned by a shared_ptr before elements are added, since the add functions call
// shared_from_this, which throws std::bad_weak_ptr otherwise. For the same reason the constructor
// cannot add elements.
std::shared_ptr<FrameBase> FrameBase::create(const std::shared_ptr<Chunk>& chunk) {
    return std::make_shared<MakeSharedFrameBase>(chunk);
}

// A function-local static is initialised once, on first use, even when several threads arrive
// together. Being shared by all objects, it leaves no lock order to observe when one FrameBase is
// copied into another, at the price that work on unrelated objects also waits here.
Mutex& FrameBase::classMutex() {
    static Mutex mutex;
    return mutex;
}

// ---- Elements ----

std::shared_ptr<Sensor> FrameBase::addSensorWithKey(int32_t key) {
    // The element type is spelled out because the new pointer is to the MakeShared type, from
    // which T would be deduced differently than from the list.
    return lockedInsert<Sensor>(sensors_, std::make_shared<MakeSharedSensor>(shared_from_this(), key));
}

std::shared_ptr<CameraGroup> FrameBase::addCameraGroupWithKey(int32_t key) {
    return lockedInsert<CameraGroup>(cameraGroups_,
                                     std::make_shared<MakeSharedCameraGroup>(shared_from_this(), key));
}

std::shared_ptr<CameraBase> FrameBase::addCameraWithKey(int32_t key) {
    return lockedInsert<CameraBase>(cameras_,
                                    std::make_shared<MakeSharedCameraBase>(shared_from_this(), key));
}

std::shared_ptr<MarkerBase> FrameBase::addMarkerWithKey(int32_t key) {
    return lockedInsert<MarkerBase>(markers_,
                                    std::make_shared<MakeSharedMarkerBase>(shared_from_this(), key));
}

std::shared_ptr<ScalebarBase> FrameBase::addCameraScalebarWithKey(int32_t key,
                                                                  const std::shared_ptr<CameraBase>& end0,
                                                                  const std::shared_ptr<CameraBase>& end1) {
    auto scalebar = std::make_shared<MakeSharedScalebarBase>(shared_from_this(), key);
    // The ends are set before the insert, so no other thread can find this scalebar in the list
    // without them.
    scalebar->setCameras(end0, end1);
    return lockedInsert<ScalebarBase>(scalebars_, scalebar);
}

std::shared_ptr<ScalebarBase> FrameBase::addMarkerScalebarWithKey(int32_t key,
                                                                  const std::shared_ptr<MarkerBase>& end0,
                                                                  const std::shared_ptr<MarkerBase>& end1) {
    auto scalebar = std::make_shared<MakeSharedScalebarBase>(shared_from_this(), key);
    scalebar->setMarkers(end0, end1);
    return lockedInsert<ScalebarBase>(scalebars_, scalebar);
}

// An index is a position in the list and may mean another element after a removal or reorder. Use
// the key to refer to an element over time.
std::shared_ptr<Sensor> FrameBase::sensorAt(std::size_t index) const {
    return lockedAt(sensors_, index);
}
std::shared_ptr<CameraGroup> FrameBase::cameraGroupAt(std::size_t index) const {
    return lockedAt(cameraGroups_, index);
}
std::shared_ptr<CameraBase> FrameBase::cameraAt(std::size_t index) const {
    return lockedAt(cameras_, index);
}
std::shared_ptr<MarkerBase> FrameBase::markerAt(std::size_t index) const {
    return lockedAt(markers_, index);
}
std::shared_ptr<ScalebarBase> FrameBase::scalebarAt(std::size_t index) const {
    return lockedAt(scalebars_, index);
}

// Callers must be ready for a key with no element: copyFrom tests the result for null.
std::shared_ptr<Sensor> FrameBase::sensor(int32_t key) const {
    return lockedFind(sensors_, key);
}
std::shared_ptr<CameraGroup> FrameBase::cameraGroup(int32_t key) const {
    return lockedFind(cameraGroups_, key);
}
std::shared_ptr<CameraBase> FrameBase::camera(int32_t key) const {
    return lockedFind(cameras_, key);
}
std::shared_ptr<MarkerBase> FrameBase::marker(int32_t key) const {
    return lockedFind(markers_, key);
}
std::shared_ptr<ScalebarBase> FrameBase::scalebar(int32_t key) const {
    return lockedFind(scalebars_, key);
}

// The number can be out of date as soon as it is returned. A loop over indices has to cope with
// that, as copyElements does, or walk a copy of the list.
std::size_t FrameBase::sensorCount() const {
    return lockedCount(sensors_);
}
std::size_t FrameBase::cameraGroupCount() const {
    return lockedCount(cameraGroups_);
}
std::size_t FrameBase::cameraCount() const {
    return lockedCount(cameras_);
}
std::size_t FrameBase::markerCount() const {
    return lockedCount(markers_);
}
std::size_t FrameBase::scalebarCount() const {
    return lockedCount(scalebars_);
}

// A snapshot in list order; elements added later do not appear in it.
std::vector<std::shared_ptr<Sensor>> FrameBase::sensors() const {
    return lockedCopy(sensors_);
}
std::vector<std::shared_ptr<CameraGroup>> FrameBase::cameraGroups() const {
    return lockedCopy(cameraGroups_);
}
std::vector<std::shared_ptr<CameraBase>> FrameBase::cameras() const {
    return lockedCopy(cameras_);
}
std::vector<std::shared_ptr<MarkerBase>> FrameBase::markers() const {
    return lockedCopy(markers_);
}
std::vector<std::shared_ptr<ScalebarBase>> FrameBase::scalebars() const {
    return lockedCopy(scalebars_);
}

// The set is sorted by key, so the order of the list is lost; use the list copy where order
// matters.
std::set<int32_t> FrameBase::sensorKeys() const {
    return lockedKeys(sensors_);
}
std::set<int32_t> FrameBase::cameraGroupKeys() const {
    return lockedKeys(cameraGroups_);
}
std::set<int32_t> FrameBase::cameraKeys() const {
    return lockedKeys(cameras_);
}
std::set<int32_t> FrameBase::markerKeys() const {
    return lockedKeys(markers_);
}
std::set<int32_t> FrameBase::scalebarKeys() const {
    return lockedKeys(scalebars_);
}

std::vector<std::shared_ptr<Sensor>> FrameBase::sensorsByKeys(const std::set<int32_t>& keys) const {
    return lockedByKeys(sensors_, keys);
}
std::vector<std::shared_ptr<CameraGroup>> FrameBase::cameraGroupsByKeys(const std::set<int32_t>& keys) const {
    return lockedByKeys(cameraGroups_, keys);
}
std::vector<std::shared_ptr<CameraBase>> FrameBase::camerasByKeys(const std::set<int32_t>& keys) const {
    return lockedByKeys(cameras_, keys);
}
std::vector<std::shared_ptr<MarkerBase>> FrameBase::markersByKeys(const std::set<int32_t>& keys) const {
    return lockedByKeys(markers_, keys);
}
std::vector<std::shared_ptr<ScalebarBase>> FrameBase::scalebarsByKeys(const std::set<int32_t>& keys) const {
    return lockedByKeys(scalebars_, keys);
}

// Only the sensor list changes. Cameras are not visited, so their links to a removed sensor are
// not cleared by this call.
void FrameBase::removeSensors(const std::set<int32_t>& keys) {
    lockedRemove(sensors_, keys);
}
void FrameBase::removeCameraGroups(const std::set<int32_t>& keys) {
    lockedRemove(cameraGroups_, keys);
}
void FrameBase::removeCameras(const std::set<int32_t>& keys) {
    lockedRemove(cameras_, keys);
}
void FrameBase::removeMarkers(const std::set<int32_t>& keys) {
    lockedRemove(markers_, keys);
}
void FrameBase::removeScalebars(const std::set<int32_t>& keys) {
    lockedRemove(scalebars_, keys);
}

void FrameBase::reorderSensors(const std::vector<int32_t>& keys) {
    lockedReorder(sensors_, keys);
}
void FrameBase::reorderCameraGroups(const std::vector<int32_t>& keys) {
    lockedReorder(cameraGroups_, keys);
}
void FrameBase::reorderCameras(const std::vector<int32_t>& keys) {
    lockedReorder(cameras_, keys);
}
void FrameBase::reorderMarkers(const std::vector<int32_t>& keys) {
    lockedReorder(markers_, keys);
}
void FrameBase::reorderScalebars(const std::vector<int32_t>& keys) {
    lockedReorder(scalebars_, keys);
}

// ---- Key sets and counts ----

std::set<int32_t> FrameBase::stationGroupKeys() const {
    return keysWhere(cameraGroups_, isStation);
}

std::set<int32_t> FrameBase::selectedCameraGroupKeys() const {
    return keysWhere(cameraGroups_, [](const CameraGroup& g) { return g.selected(); });
}

std::set<int32_t> FrameBase::selectedStationGroupKeys() const {
    // Both conditions are tested in one walk. Intersecting the two separate key sets would combine
    // states from two different moments.
    return keysWhere(cameraGroups_, [](const CameraGroup& g) { return g.selected() && isStation(g); });
}

std::set<int32_t> FrameBase::selectedCameraKeys() const {
    return keysWhere(cameras_, [](const CameraBase& c) { return c.selected(); });
}

std::set<int32_t> FrameBase::enabledCameraKeys() const {
    return keysWhere(cameras_, [](const CameraBase& c) { return c.enabled(); });
}

std::set<int32_t> FrameBase::alignedCameraKeys() const {
    return keysWhere(cameras_, [](const CameraBase& c) { return c.aligned(); });
}

std::set<int32_t> FrameBase::selectedMarkerKeys() const {
    return keysWhere(markers_, [](const MarkerBase& m) { return m.selected(); });
}

std::set<int32_t> FrameBase::selectedScalebarKeys() const {
    return keysWhere(scalebars_, [](const ScalebarBase& s) { return s.selected(); });
}

std::size_t FrameBase::selectedCameraCount() const {
    // Builds the full key set on each call just to take its size, so store the result rather than
    // calling this in a loop condition.
    return selectedCameraKeys().size();
}
std::size_t FrameBase::alignedCameraCount() const {
    return alignedCameraKeys().size();
}
std::size_t FrameBase::selectedMarkerCount() const {
    return selectedMarkerKeys().size();
}
std::size_t FrameBase::selectedScalebarCount() const {
    return selectedScalebarKeys().size();
}

// ---- Bulk operations ----

void FrameBase::setCamerasEnabled(const std::set<int32_t>& keys, bool enabled) {
    // Targets are picked from a snapshot and changed afterwards, with the class mutex not held by
    // this function during setEnabled. Keys without a camera are ignored: {2, 9} on cameras 1, 2
    // and 3 touches only camera 2.
    std::vector<std::shared_ptr<CameraBase>> targets;
    for (const auto& camera : cameras())
        if (keys.count(camera->key()))
            targets.push_back(camera);
    for (const auto& camera : targets)
        camera->setEnabled(enabled);
}

void FrameBase::resetAlignment() {
    // Both snapshots are taken before the first reset, so the resets run without this function
    // holding the mutex. An element added after this point is not reset.
    const auto sensorList = sensors();
    const auto cameraList = cameras();
    for (const auto& sensor : sensorList)
        sensor->resetCalibration();
    for (const auto& camera : cameraList)
        camera->resetTransform();
}

void FrameBase::clear() {
    // One lock covers all five lists, so no other thread sees, say, cameras gone while their
    // markers remain. The chunk-wide values are left as they are.
    MutexLock lock(classMutex());
    sensors_.clear();
    cameraGroups_.clear();
    cameras_.clear();
    markers_.clear();
    scalebars_.clear();
}

// Both the list and the add function come as member pointers, so one body serves the element types
// that can be created from a key alone. The list is read from source, while add runs on this
// object, which becomes the owner of the new elements.
template <class T>
void FrameBase::copyElements(const FrameBase& source, KeyedList<T> FrameBase::*list,
                             std::shared_ptr<T> (FrameBase::*add)(int32_t)) {
    // The count is read again at each step: the lock is taken per access, not over the copy.
    for (std::size_t j = 0; j < lockedCount(source.*list); ++j) {
        // The list may have shrunk since the count was read; a null here ends the copy.
        const auto from = lockedAt(source.*list, j);
        if (!from)
            break;
        // Null means the insert was refused. The source element is then skipped, not merged into
        // what this object holds.
        if (const auto to = (this->*add)(from->key()))
            to->copyFrom(*from);
    }
}

// Scalebars need their two ends at creation, so copyElements cannot handle them. The ends are
// looked up here by the keys of the source's ends, which ties the copy to this object's markers or
// cameras and not to the source's; these must therefore have been copied first. A scalebar with a
// full marker pair is treated as a marker scalebar, and one with no full pair of either kind is
// not copied.
void FrameBase::copyScalebars(const FrameBase& source) {
    for (const auto& from : source.scalebars()) {
        std::shared_ptr<ScalebarBase> to;
        if (from->marker0() && from->marker1())
            to = addMarkerScalebarWithKey(from->key(), marker(from->marker0()->key()),
                                          marker(from->marker1()->key()));
        else if (from->camera0() && from->camera1())
            to = addCameraScalebarWithKey(from->key(), camera(from->camera0()->key()),
                                          camera(from->camera1()->key()));
        // Null both for a scalebar without a full pair of ends and for a refused insert.
        if (to)
            to->copyFrom(*from);
    }
}

// The lists are not cleared first, so elements already present stay and the copies are added to
// them. Call clear() beforehand for a plain replacement.
void FrameBase::copyFrom(const FrameBase& source) {
    region_ = source.region_;
    // The argument is complete before setCrs starts, so the mutex is taken twice in turn and never
    // nested.
    setCrs(source.crs());
    cameraOffset_ = source.cameraOffset_;
    transform_ = source.transform_;
    masterChannel_ = source.masterChannel_;
    accuracyTiepoints = source.accuracyTiepoints;
    accuracyCameras = source.accuracyCameras;
    accuracyMarkers = source.accuracyMarkers;
    accuracyScalebars = source.accuracyScalebars;
    accuracyProjections = source.accuracyProjections;

    // Sensors and groups come before the cameras because the relink loop below finds them in this
    // object by key.
    copyElements(source, &FrameBase::sensors_, &FrameBase::addSensorWithKey);
    copyElements(source, &FrameBase::cameraGroups_, &FrameBase::addCameraGroupWithKey);
    copyElements(source, &FrameBase::cameras_, &FrameBase::addCameraWithKey);
    // Relink each copied camera to this FrameBase's sensor and group of the same keys; one the
    // target lacks leaves the camera without.
    for (const auto& from : source.cameras()) {
        const auto to = camera(from->key());
        if (!to)
            continue;
        // Only a link that exists in the source is carried over; without one, setSensor is not
        // called.
        if (const auto s = from->sensor())
            to->setSensor(sensor(s->key()));
        if (const auto g = from->group())
            to->setGroup(cameraGroup(g->key()));
    }
    // Markers have to be in place before copyScalebars looks up its ends.
    copyElements(source, &FrameBase::markers_, &FrameBase::addMarkerWithKey);
    copyScalebars(source);
}

// ---- Chunk-wide values ----

CoordinateSystem FrameBase::crs() const {
    // The return value is copied while the lock is held, so a concurrent setCrs cannot change it
    // halfway through.
    MutexLock lock(classMutex());
    return crs_;
}

void FrameBase::setCrs(const CoordinateSystem& crs) {
    MutexLock lock(classMutex());
    crs_ = crs;
}

void FrameBase::resetRegion() {
    region_ = Region();
    setIdentityTransform(region_);
}

void FrameBase::resetTransform() {
    // The stored numbers remain, so turning a flag on again brings the old value back. Until then
    // matrix() gives the identity.
    transform_.translationSet = false;
    transform_.rotationSet = false;
    transform_.scaleSet = false;
}
