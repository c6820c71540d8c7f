// Chunk items: adding, finding, removing and reordering sensors, camera groups, cameras,
// markers and scale bars, keeping every frame in step with the FrameBase.
#include <algorithm>
#include <string>
#include <utility>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/number_format.h"

namespace {

// The next label number after "<prefix>n" labels: the largest n read as atoi reads it (a label
// with no digits counts 0), plus 1.
template <class Item>
int32_t nextLabelNumber(const std::vector<std::shared_ptr<Item>>& items, const std::string& prefix) {
    int32_t largest = 0;
    for (const auto& item : items) {
        const std::string label = item->label();
        if (label.compare(0, prefix.size(), prefix) == 0)
            largest = std::max(largest, parseCInt(label.c_str() + prefix.size()));
    }
    return largest + 1;
}

// Keys of the items in natural label order; equal labels keep their order, so that reopening a
// project gives the order it was saved in.
template <class Item>
std::vector<int32_t> keysInLabelOrder(const std::vector<std::shared_ptr<Item>>& items) {
    std::vector<std::pair<std::string, int32_t>> labels;
    labels.reserve(items.size());
    for (const auto& item : items)
        labels.emplace_back(item->label(), item->key());
    std::stable_sort(labels.begin(), labels.end(), [](const auto& a, const auto& b) {
        return compareNatural(a.first.c_str(), b.first.c_str()) < 0;
    });
    std::vector<int32_t> keys;
    keys.reserve(labels.size());
    for (const auto& entry : labels)
        keys.push_back(entry.second);
    return keys;
}

}  // namespace

// ---- Adding ----

std::shared_ptr<Sensor> Chunk::addSensor() {
    return addSensorWithKey(static_cast<int32_t>(nextSensorKey++));
}

std::shared_ptr<Sensor> Chunk::addSensorWithKey(int32_t key) {
    raiseCounter(nextSensorKey, key);
    std::shared_ptr<Sensor> sensor = frameBase_->addSensorWithKey(key);
    emitModified(SensorsChanged);
    return sensor;
}

std::shared_ptr<CameraGroup> Chunk::addCameraGroup() {
    const int32_t key = static_cast<int32_t>(nextCameraGroupKey++);
    std::shared_ptr<CameraGroup> group = addCameraGroupWithKey(key);
    if (group)
        group->setLabel("Group " + intToString(key + 1));
    return group;
}

std::shared_ptr<CameraGroup> Chunk::addCameraGroupWithKey(int32_t key) {
    raiseCounter(nextCameraGroupKey, key);
    std::shared_ptr<CameraGroup> group = frameBase_->addCameraGroupWithKey(key);
    emitModified(CameraGroupsChanged);
    return group;
}

std::shared_ptr<CameraBase> Chunk::addCamera() {
    return addCameraWithKey(static_cast<int32_t>(nextCameraKey++));
}

std::shared_ptr<CameraBase> Chunk::addCameraWithKey(int32_t key) {
    raiseCounter(nextCameraKey, key);
    std::shared_ptr<CameraBase> camera = frameBase_->addCameraWithKey(key);
    if (camera) {
        for (const auto& frame : frames())
            frame->createCamera(camera);
    }
    emitModified(CamerasChanged);
    return camera;
}

std::shared_ptr<MarkerBase> Chunk::addMarker() {
    std::shared_ptr<MarkerBase> marker = addMarkerWithKey(static_cast<int32_t>(nextMarkerKey++));
    if (marker)
        marker->setLabel("point " + intToString(nextLabelNumber(markers(), "point ")));
    return marker;
}

std::shared_ptr<MarkerBase> Chunk::addMarkerWithKey(int32_t key) {
    raiseCounter(nextMarkerKey, key);
    std::shared_ptr<MarkerBase> marker = frameBase_->addMarkerWithKey(key);
    if (marker) {
        for (const auto& frame : frames())
            frame->createMarker(marker);
    }
    emitModified(MarkersChanged);
    return marker;
}

std::shared_ptr<ScalebarBase> Chunk::addCameraScalebar(const std::shared_ptr<CameraBase>& end0,
                                                       const std::shared_ptr<CameraBase>& end1) {
    std::shared_ptr<ScalebarBase> scalebar =
        addCameraScalebarWithKey(static_cast<int32_t>(nextScalebarKey++), end0, end1);
    if (scalebar && end0 && end1)
        scalebar->setLabel(end0->label() + "_" + end1->label());
    return scalebar;
}

std::shared_ptr<ScalebarBase> Chunk::addCameraScalebarWithKey(int32_t key,
                                                              const std::shared_ptr<CameraBase>& end0,
                                                              const std::shared_ptr<CameraBase>& end1) {
    raiseCounter(nextScalebarKey, key);
    std::shared_ptr<ScalebarBase> scalebar = frameBase_->addCameraScalebarWithKey(key, end0, end1);
    if (scalebar) {
        for (const auto& frame : frames())
            frame->createCameraScalebar(scalebar, end0, end1);
    }
    emitModified(ScalebarsChanged);
    return scalebar;
}

std::shared_ptr<ScalebarBase> Chunk::addMarkerScalebar(const std::shared_ptr<MarkerBase>& end0,
                                                       const std::shared_ptr<MarkerBase>& end1) {
    std::shared_ptr<ScalebarBase> scalebar =
        addMarkerScalebarWithKey(static_cast<int32_t>(nextScalebarKey++), end0, end1);
    if (scalebar && end0 && end1)
        scalebar->setLabel(end0->label() + "_" + end1->label());
    return scalebar;
}

std::shared_ptr<ScalebarBase> Chunk::addMarkerScalebarWithKey(int32_t key,
                                                              const std::shared_ptr<MarkerBase>& end0,
                                                              const std::shared_ptr<MarkerBase>& end1) {
    raiseCounter(nextScalebarKey, key);
    std::shared_ptr<ScalebarBase> scalebar = frameBase_->addMarkerScalebarWithKey(key, end0, end1);
    if (scalebar) {
        for (const auto& frame : frames())
            frame->createMarkerScalebar(scalebar, end0, end1);
    }
    emitModified(ScalebarsChanged);
    return scalebar;
}

// ---- Removing ----

void Chunk::removeSensors(const std::set<int32_t>& keys) {
    frameBase_->removeSensors(keys);
    emitModified(SensorsChanged);
}

void Chunk::removeCameraGroups(const std::set<int32_t>& keys) {
    std::set<int32_t> cameraKeys;
    for (const auto& camera : cameras()) {
        const std::shared_ptr<CameraGroup> group = camera->group();
        if (group && keys.count(group->key()))
            cameraKeys.insert(camera->key());
    }
    if (!cameraKeys.empty())
        removeCameras(cameraKeys);
    // A station group's tie points go with it: a save would name a group the chunk no longer has.
    for (const std::shared_ptr<Frame>& frame : frames()) {
        const std::shared_ptr<PointCloud> cloud = frame ? frame->pointCloud() : nullptr;
        if (!cloud)
            continue;
        for (int32_t key : cloud->groupIds())
            if (keys.count(key))
                cloud->removeGroupPoints(key);
    }
    frameBase_->removeCameraGroups(keys);
    emitModified(CameraGroupsChanged);
}

void Chunk::removeScalebarsEndingOn(const std::set<int32_t>& cameraKeys,
                                    const std::set<int32_t>& markerKeys) {
    auto isIn = [](const auto& end, const std::set<int32_t>& keys) { return end && keys.count(end->key()); };
    std::set<int32_t> scalebarKeys;
    for (const auto& scalebar : scalebars()) {
        if (isIn(scalebar->camera0(), cameraKeys) || isIn(scalebar->camera1(), cameraKeys) ||
            isIn(scalebar->marker0(), markerKeys) || isIn(scalebar->marker1(), markerKeys))
            scalebarKeys.insert(scalebar->key());
    }
    if (!scalebarKeys.empty())
        removeScalebars(scalebarKeys);
}

void Chunk::removeCameras(const std::set<int32_t>& keys) {
    removeScalebarsEndingOn(keys, {});
    for (const auto& frame : frames())
        frame->removeCameras(keys);
    frameBase_->removeCameras(keys);
    emitModified(CamerasChanged);
}

void Chunk::removeMarkers(const std::set<int32_t>& keys) {
    removeScalebarsEndingOn({}, keys);
    for (const auto& frame : frames())
        frame->removeMarkers(keys);
    frameBase_->removeMarkers(keys);
    emitModified(MarkersChanged);
}

void Chunk::removeScalebars(const std::set<int32_t>& keys) {
    for (const auto& frame : frames())
        frame->removeScalebars(keys);
    frameBase_->removeScalebars(keys);
    emitModified(ScalebarsChanged);
}

void Chunk::removeAllMarkers() {
    removeMarkers(markerKeys());
}

void Chunk::removeSelectedCameras() {
    removeCameras(selectedCameraKeys());
}

void Chunk::removeSelectedMarkers() {
    removeMarkers(selectedMarkerKeys());
}

void Chunk::removeSelectedScalebars() {
    removeScalebars(selectedScalebarKeys());
}

// ---- Lookups ----

std::shared_ptr<Sensor> Chunk::sensorAt(std::size_t index) const {
    return frameBase_->sensorAt(index);
}
std::shared_ptr<CameraGroup> Chunk::cameraGroupAt(std::size_t index) const {
    return frameBase_->cameraGroupAt(index);
}
std::shared_ptr<CameraBase> Chunk::cameraAt(std::size_t index) const {
    return frameBase_->cameraAt(index);
}
std::shared_ptr<MarkerBase> Chunk::markerAt(std::size_t index) const {
    return frameBase_->markerAt(index);
}
std::shared_ptr<ScalebarBase> Chunk::scalebarAt(std::size_t index) const {
    return frameBase_->scalebarAt(index);
}
std::shared_ptr<Sensor> Chunk::sensor(int32_t key) const {
    return frameBase_->sensor(key);
}
std::shared_ptr<CameraGroup> Chunk::cameraGroup(int32_t key) const {
    return frameBase_->cameraGroup(key);
}
std::shared_ptr<CameraBase> Chunk::camera(int32_t key) const {
    return frameBase_->camera(key);
}
std::shared_ptr<MarkerBase> Chunk::marker(int32_t key) const {
    return frameBase_->marker(key);
}
std::shared_ptr<ScalebarBase> Chunk::scalebar(int32_t key) const {
    return frameBase_->scalebar(key);
}
std::vector<std::shared_ptr<Sensor>> Chunk::sensors() const {
    return frameBase_->sensors();
}
std::vector<std::shared_ptr<CameraGroup>> Chunk::cameraGroups() const {
    return frameBase_->cameraGroups();
}
std::vector<std::shared_ptr<CameraBase>> Chunk::cameras() const {
    return frameBase_->cameras();
}
std::vector<std::shared_ptr<MarkerBase>> Chunk::markers() const {
    return frameBase_->markers();
}
std::vector<std::shared_ptr<ScalebarBase>> Chunk::scalebars() const {
    return frameBase_->scalebars();
}

std::vector<std::shared_ptr<Sensor>> Chunk::sensorsByKeys(const std::set<int32_t>& keys) const {
    return frameBase_->sensorsByKeys(keys);
}
std::vector<std::shared_ptr<CameraGroup>> Chunk::cameraGroupsByKeys(const std::set<int32_t>& keys) const {
    return frameBase_->cameraGroupsByKeys(keys);
}
std::vector<std::shared_ptr<CameraBase>> Chunk::camerasByKeys(const std::set<int32_t>& keys) const {
    return frameBase_->camerasByKeys(keys);
}
std::vector<std::shared_ptr<MarkerBase>> Chunk::markersByKeys(const std::set<int32_t>& keys) const {
    return frameBase_->markersByKeys(keys);
}
std::vector<std::shared_ptr<ScalebarBase>> Chunk::scalebarsByKeys(const std::set<int32_t>& keys) const {
    return frameBase_->scalebarsByKeys(keys);
}

std::set<int32_t> Chunk::sensorKeys() const {
    return frameBase_->sensorKeys();
}
std::set<int32_t> Chunk::cameraGroupKeys() const {
    return frameBase_->cameraGroupKeys();
}
std::set<int32_t> Chunk::cameraKeys() const {
    return frameBase_->cameraKeys();
}
std::set<int32_t> Chunk::markerKeys() const {
    return frameBase_->markerKeys();
}
std::set<int32_t> Chunk::scalebarKeys() const {
    return frameBase_->scalebarKeys();
}
std::set<int32_t> Chunk::stationGroupKeys() const {
    return frameBase_->stationGroupKeys();
}
std::set<int32_t> Chunk::selectedCameraGroupKeys() const {
    return frameBase_->selectedCameraGroupKeys();
}
std::set<int32_t> Chunk::selectedStationGroupKeys() const {
    return frameBase_->selectedStationGroupKeys();
}
std::set<int32_t> Chunk::selectedCameraKeys() const {
    return frameBase_->selectedCameraKeys();
}
std::set<int32_t> Chunk::enabledCameraKeys() const {
    return frameBase_->enabledCameraKeys();
}
std::set<int32_t> Chunk::alignedCameraKeys() const {
    return frameBase_->alignedCameraKeys();
}
std::set<int32_t> Chunk::selectedMarkerKeys() const {
    return frameBase_->selectedMarkerKeys();
}
std::set<int32_t> Chunk::selectedScalebarKeys() const {
    return frameBase_->selectedScalebarKeys();
}
std::size_t Chunk::sensorCount() const {
    return frameBase_->sensorCount();
}
std::size_t Chunk::cameraGroupCount() const {
    return frameBase_->cameraGroupCount();
}
std::size_t Chunk::cameraCount() const {
    return frameBase_->cameraCount();
}
std::size_t Chunk::markerCount() const {
    return frameBase_->markerCount();
}
std::size_t Chunk::scalebarCount() const {
    return frameBase_->scalebarCount();
}
std::size_t Chunk::selectedCameraCount() const {
    return frameBase_->selectedCameraCount();
}
std::size_t Chunk::selectedMarkerCount() const {
    return frameBase_->selectedMarkerCount();
}
std::size_t Chunk::selectedScalebarCount() const {
    return frameBase_->selectedScalebarCount();
}
std::size_t Chunk::alignedCameraCount() const {
    return frameBase_->alignedCameraCount();
}

// ---- Order and camera state ----

void Chunk::sortCamerasByLabel() {
    reorderCameras(keysInLabelOrder(cameras()));
}

void Chunk::sortMarkersByLabel() {
    reorderMarkers(keysInLabelOrder(markers()));
}

void Chunk::sortScalebarsByLabel() {
    reorderScalebars(keysInLabelOrder(scalebars()));
}

void Chunk::reorderCameras(const std::vector<int32_t>& keys) {
    frameBase_->reorderCameras(keys);
    for (const auto& frame : frames())
        frame->reorderCameras(keys);
    emitModified(CamerasChanged);
}

void Chunk::reorderMarkers(const std::vector<int32_t>& keys) {
    frameBase_->reorderMarkers(keys);
    for (const auto& frame : frames())
        frame->reorderMarkers(keys);
    emitModified(MarkersChanged);
}

void Chunk::reorderScalebars(const std::vector<int32_t>& keys) {
    frameBase_->reorderScalebars(keys);
    for (const auto& frame : frames())
        frame->reorderScalebars(keys);
    emitModified(ScalebarsChanged);
}

void Chunk::setCamerasEnabled(const std::set<int32_t>& keys, bool enabled) {
    frameBase_->setCamerasEnabled(keys, enabled);
}

void Chunk::enableSelectedCameras(bool enabled) {
    setCamerasEnabled(selectedCameraKeys(), enabled);
}

void Chunk::resetAlignment() {
    frameBase_->resetAlignment();
}

void Chunk::resetCameraAlignment(const std::set<int32_t>& keys) {
    if (keys.empty())
        return;
    for (const auto& camera : cameras()) {
        if (keys.count(camera->key()))
            camera->resetTransform();
    }
    for (const auto& frame : frames()) {
        if (const std::shared_ptr<PointCloud> cloud = frame->pointCloud()) {
            cloud->cleanup();
            cloud->emitModified();
        }
    }
}

void Chunk::resetSelectedCameras() {
    resetCameraAlignment(selectedCameraKeys());
}
